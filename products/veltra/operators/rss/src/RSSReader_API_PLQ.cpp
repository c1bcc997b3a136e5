/*
 * Fills the ticker's item from a library that works alongside a separate program. Init starts that
 * program, loads the library, resolves two functions by name and binds the item only when both are
 * found. Each tick reads an entry into a buffer the object keeps: the texts are copied to the
 * item, while the identifier stays in the buffer until Launch needs it. The item's scroll speed,
 * scroll time and IsRed are not touched by this source.
 */
#include <cstring>

#include "Trace.h"
#include "veltra/operators/rss/RSSReader.h"

namespace Veltra::Operators::RSS {

namespace {

constexpr char16_t kProgramKey[] = u"Software\\Jeyo\\MobileRssTicker.PLQ";

// Fields of the entry record that "GetNextEntry" fills: four texts of 255
// UTF-16 units each, then the entry's identifier.
constexpr size_t kTitleOffset = 0;
constexpr size_t kDescriptionOffset = 510;
constexpr size_t kOtherInfoOffset = 1020;
constexpr size_t kPictureOffset = 1530;
constexpr size_t kIdOffset = 2040;
constexpr size_t kTextUnits = 255;

// Copied unit by unit: the record need not be aligned for char16_t.
Bstrlib::BString Utf16Field(const unsigned char* record, size_t offset) {
    char16_t text[kTextUnits];
    // Takes the whole field, 255 units or 510 bytes; the length then ends at the first zero or at
    // 255, so a full field needs no terminator.
    std::memcpy(text, record + offset, sizeof text);
    size_t length = 0;
    while (length < kTextUnits && text[length] != 0) ++length;
    return Bstrlib::BString(std::u16string_view(text, length));
}

}  // namespace

RSSReader_API_PLQ::RSSReader_API_PLQ()
    : PolledSource(3),
      m_programKey(new RegistryKey(HKEY_LOCAL_MACHINE, kProgramKey)),
      m_launch(m_programKey, u"launch") {}

// The outside library stays loaded: its program may still call into it.
RSSReader_API_PLQ::~RSSReader_API_PLQ() = default;

bool RSSReader_API_PLQ::Init(RSSInfo* info) {
    // No result comes back from the start, so Init goes on to the library whether or not the
    // program runs.
    StartTickerProgram(m_launch.GetValue(), u"hidden");
    if (!m_library) m_library = LoadLibrary(u"mQuaRssInterface.dll");
    if (!m_library) return false;
    m_getNextEntry = reinterpret_cast<GetNextEntryFunction>(GetProcAddress(m_library, u"GetNextEntry"));
    m_detailClick = reinterpret_cast<DetailClickFunction>(GetProcAddress(m_library, u"OnDetailClick"));
    if (!m_getNextEntry || !m_detailClick) return false;
    Attach(info);
    return true;
}

void RSSReader_API_PLQ::Start() {
    // Makes no immediate poll: the first entry is asked for after one full interval, 3 seconds by
    // default.
    StartPolling();
}

void RSSReader_API_PLQ::Poll() {
    if (!m_getNextEntry(m_MsgInfo.data())) {
        Trace(u"[RSSReader] - m_fGetNextEntry get data fail\r\n");
        // The library writes straight into the kept buffer, so after a failed call the identifier
        // is cleared and Launch passes 0. The item keeps its previous texts and no event is
        // raised.
        std::memset(m_MsgInfo.data() + kIdOffset, 0, sizeof(uint32_t));
        return;
    }
    const Bstrlib::BString description = Utf16Field(m_MsgInfo.data(), kDescriptionOffset);
    Trace(u"[RSSReader] - m_MsgInfo.Description\t\t: (%s)\r\n", static_cast<const char16_t*>(description));

    m_info->strTitle = Utf16Field(m_MsgInfo.data(), kTitleOffset);
    m_info->strImagePath = Utf16Field(m_MsgInfo.data(), kPictureOffset);
    // Only the description loses its markup: "<b>Rain</b> today" becomes "Rain today". The other
    // texts are taken as they come.
    m_info->strDescription = StripTags(description);
    m_info->strOtherInfo = Utf16Field(m_MsgInfo.data(), kOtherInfoOffset);

    Trace(u"[RSSReader] - get data\r\n");
    Trace(u"\t\tTitle\t\t: (%s)\r\n", static_cast<const char16_t*>(m_info->strTitle));
    Trace(u"\t\tSum\t\t\t: (%s)\r\n", static_cast<const char16_t*>(m_info->strDescription));
    Trace(u"\t\tOtherInfo   : (%s)\r\n", static_cast<const char16_t*>(m_info->strOtherInfo));
    Trace(u"\t\tImage\t\t: (%s)\r\n", static_cast<const char16_t*>(m_info->strImagePath));
    OnDataChanged.Fire();
}

void RSSReader_API_PLQ::Launch() {
    uint32_t id = 0;
    std::memcpy(&id, m_MsgInfo.data() + kIdOffset, sizeof id);
    // The pointer is null until Init has resolved it, so an early Launch does nothing.
    if (m_detailClick) m_detailClick(id);
}

}  // namespace Veltra::Operators::RSS
