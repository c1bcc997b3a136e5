/*
 * Fills the ticker's item from a library whose functions are looked up by ordinal, and defines the
 * program starter that the other two sources call. Init binds the item only after the library and
 * its three functions are there, so ticks before that do nothing. A successful poll decodes a
 * fixed-layout record into the item, works out the pass time from the scroll speed, sets the next
 * interval from it and then raises the change event. The record is kept, since Launch takes its
 * argument from there.
 */
#include <cstring>

#include "Trace.h"
#include "platform/process.h"
#include "veltra/operators/rss/RSSReader.h"

namespace Veltra::Operators::RSS {

namespace {

// Fields of the item record that ordinal 1 fills.
constexpr size_t kPictureOffset = 0;
constexpr size_t kTitleOffset = 510;
constexpr size_t kSummaryOffset = 765;
constexpr size_t kUrgentOffset = 1792;
constexpr size_t kLaunchOffset = 1796;
constexpr size_t kTextField = 255;
constexpr size_t kSummaryField = 1024;

// Zero-padded UTF-8 text of at most `size` bytes.
Bstrlib::BString Utf8Field(const unsigned char* record, size_t offset, size_t size) {
    const char* text = reinterpret_cast<const char*>(record + offset);
    // The length is bounded by the field, so a text that fills it needs no terminator and reading
    // never runs into the next field.
    return Bstrlib::BString::__UTF8ToBString(text, static_cast<int>(strnlen(text, size)));
}

constexpr int kDefaultSpeed = 100;
constexpr int kPollSecondsAfterPass = 2;

}  // namespace

void StartTickerProgram(const Bstrlib::BString& path, const Bstrlib::BString& commandLine) {
    constexpr DWORD kCreateNewConsole = 0x10;
    CreateProcess(path, commandLine, nullptr, nullptr, FALSE, kCreateNewConsole, nullptr, nullptr, nullptr,
                  nullptr);
}

RSSReader_API::RSSReader_API() : PolledSource(2) {}

RSSReader_API::~RSSReader_API() {
    if (m_library) FreeLibrary(m_library);
}

bool RSSReader_API::Init(RSSInfo* info) {
    if (!m_library) m_library = LoadLibrary(u"ravloddcddll.dll");
    if (!m_library) return false;
    m_getItem = reinterpret_cast<GetItemFunction>(GetProcAddress(m_library, MAKEINTRESOURCEW(1)));
    m_getSpeed = reinterpret_cast<GetSpeedFunction>(GetProcAddress(m_library, MAKEINTRESOURCEW(2)));
    m_launch = reinterpret_cast<LaunchFunction>(GetProcAddress(m_library, MAKEINTRESOURCEW(4)));
    // On this failure the library stays loaded for a later Init or the destructor, and the item is
    // not attached.
    if (!m_getItem || !m_getSpeed || !m_launch) return false;
    Attach(info);
    return true;
}

void RSSReader_API::Start() {
    StartPolling();
    // Asks at once instead of waiting out the first interval. The ticker connects to OnDataChanged
    // before it calls this, so the first item is announced too.
    if (m_info) Poll();
}

// The item comes in a cleared record of its own: a zero answer keeps the
// record of the item shown, whose argument Launch still hands over.
void RSSReader_API::Poll() {
    std::array<unsigned char, kRecordSize> record{};
    if (!m_getItem(record.data())) return;
    m_record = record;

    const Bstrlib::BString title = Utf8Field(m_record.data(), kTitleOffset, kTextField);
    const Bstrlib::BString summary = Utf8Field(m_record.data(), kSummaryOffset, kSummaryField);
    int32_t urgent = 0;
    // Copied as bytes because the record is a byte array with no promise of alignment for an
    // int32_t.
    std::memcpy(&urgent, m_record.data() + kUrgentOffset, sizeof urgent);
    Trace(u"[RSSReader] - get data\r\n");
    Trace(u"\t\tTitle : (%s)\r\n", static_cast<const char16_t*>(title));
    Trace(u"\t\tSum   : (%s)\r\n", static_cast<const char16_t*>(summary));
    Trace(u"\t\tIsRed : (%d)\r\n", urgent);

    m_info->strTitle = title;
    m_info->strImagePath = Utf8Field(m_record.data(), kPictureOffset, kTextField);
    m_info->strDescription = summary;
    m_info->strOtherInfo = Bstrlib::BString();
    m_info->IsRed = urgent;

    const int speed = m_getSpeed();
    m_info->nScrollSpeed = speed == 0 ? kDefaultSpeed : speed;
    Trace(u"\t\tSpeed : (%d)\r\n", m_info->nScrollSpeed);
    m_info->iScrollTime = ScrollTimeForSpeed(m_info->nScrollSpeed);
    Trace(u"\t\tScrollTime : (%d)\r\n", m_info->iScrollTime);

    // A speed of 250 gives a pass of 3 seconds and a next poll after 5; a speed of 0 counts as 100
    // and gives 1 and 3. This replaces an interval taken from "Timer" until that value changes
    // again.
    SetPollSeconds(static_cast<unsigned int>(m_info->iScrollTime + kPollSecondsAfterPass));
    OnDataChanged.Fire();
}

void RSSReader_API::Launch() {
    const Bstrlib::BString argument = Utf8Field(m_record.data(), kLaunchOffset, kTextField);
    Trace(u"[RSSReader] - launch application(%s)\r\n", static_cast<const char16_t*>(argument));
    // The library gets the raw bytes inside m_record, not the decoded copy made for the trace.
    // Before the first item they are all zero, an empty argument.
    if (m_launch) m_launch(reinterpret_cast<char*>(m_record.data() + kLaunchOffset));
}

}  // namespace Veltra::Operators::RSS
