/*
 * Fills the ticker's item from registry values, with no timer of its own. Init starts the outside
 * program and reads what is already there; after Start, each change of "Id" causes another read. A
 * read clears the item's texts, refills them from the values that are present, and raises the
 * change event only if there is a description to show. Launch starts the same program again, this
 * time with the identifier as its command line.
 */
#include "Trace.h"
#include "platform/broker.h"
#include "platform/device.h"
#include "veltra/operators/rss/RSSReader.h"

namespace Veltra::Operators::RSS {

namespace {

constexpr char16_t kProgramKey[] = u"Software\\Jeyo\\MobileRssTicker.VNR";
// The picture's path is read with a buffer of this many units, terminator
// included.
constexpr UINT kImagePathUnits = 255;

}  // namespace

RSSReader_Registry::RSSReader_Registry()
    : m_settingsKey(new RegistryKey(HKEY_CURRENT_USER, kTickerSettingsKey)),
      m_programKey(new RegistryKey(HKEY_LOCAL_MACHINE, kProgramKey)),
      m_title(m_settingsKey, u"Title"),
      m_description(m_settingsKey, u"Description"),
      m_dateTime(m_settingsKey, u"DateTime"),
      m_image(m_settingsKey, u"Image"),
      m_channel(m_settingsKey, u"Channel"),
      m_id(m_settingsKey, u"Id"),
      m_enable(m_settingsKey, u"Enable"),
      m_launch(m_programKey, u"launch") {}

RSSReader_Registry::~RSSReader_Registry() = default;

bool RSSReader_Registry::Init(RSSInfo* info) {
    StartTickerProgram(m_launch.GetValue(), u"hidden");
    m_info = info;
    // When Init comes before Start, this read fills the item silently, because the ticker connects
    // to OnDataChanged only in Start.
    ReadItem();
    return true;
}

void RSSReader_Registry::Start() {
    // Connected before "Enable" is set, so an "Id" written in response is not missed; Stop goes
    // the opposite way. The other values are not followed, so new text is picked up only with a
    // change of "Id".
    m_id.OnValueChanged.Connect(this, &RSSReader_Registry::ReadItem);
    m_enable.SetValue(1);
}

void RSSReader_Registry::Stop() {
    m_enable.SetValue(0);
    m_id.OnValueChanged.Disconnect(this, &RSSReader_Registry::ReadItem);
}

void RSSReader_Registry::Launch() {
    Bstrlib::BString id;
    // An "Id" of 42 gives the command line "42", where Init passes "hidden".
    id.format(u"%d", static_cast<int>(m_id.GetValue()));
    StartTickerProgram(m_launch.GetValue(), id);
}

// A change of "Id" before Init has no item to fill.
void RSSReader_Registry::ReadItem() {
    if (!m_info) return;
    // Cleared first so that a value now missing or empty does not leave the previous item's text
    // behind.
    m_info->strTitle = Bstrlib::BString();
    m_info->strDescription = Bstrlib::BString();
    m_info->strOtherInfo = Bstrlib::BString();
    m_info->strImagePath = Bstrlib::BString();

    const Bstrlib::BString channel = m_channel.GetValue();
    if (channel.length() > 0) m_info->strTitle = channel;
    const Bstrlib::BString title = m_title.GetValue();
    const Bstrlib::BString description = m_description.GetValue();
    // The headline goes into the description, since strTitle holds the channel. The two texts are
    // joined with nothing between them, and either may be empty.
    if (title.length() > 0 || description.length() > 0) m_info->strDescription = title + description;
    const Bstrlib::BString dateTime = m_dateTime.GetValue();
    if (dateTime.length() > 0) m_info->strOtherInfo = dateTime;

    char16_t image[kImagePathUnits] = {};
    if (SUCCEEDED(
            RegistryGetString(HKEY_CURRENT_USER, kTickerSettingsKey, u"Image", image, kImagePathUnits))) {
        // The path is passed on only if it names an existing file; for a missing one or a
        // directory strImagePath stays empty.
        const DWORD attributes = GetFileAttributes(image);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            m_info->strImagePath = Bstrlib::BString(image);
    }

    Trace(u"[RSSReader] - get data\r\n");
    Trace(u"\t\tTitle\t\t: (%s)\r\n", static_cast<const char16_t*>(m_info->strTitle));
    Trace(u"\t\tSum\t\t\t: (%s)\r\n", static_cast<const char16_t*>(m_info->strDescription));
    Trace(u"\t\tOtherInfo   : (%s)\r\n", static_cast<const char16_t*>(m_info->strOtherInfo));
    Trace(u"\t\tImage\t\t: (%s)\r\n", static_cast<const char16_t*>(m_info->strImagePath));
    // A channel, time or picture alone raises no event, although the item has already been changed
    // by then.
    if (m_info->strDescription.length() > 0) OnDataChanged.Fire();
}

}  // namespace Veltra::Operators::RSS
