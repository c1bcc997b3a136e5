/*
 * Mirrors registry values of the Kin5 application in members and turns changes of watched values
 * into events fired on the UI thread. The constructor reads the settings, starts the watches and
 * then loads the five records. A change travels from RegistryNotify::OnNotify on the broker's
 * thread through a static callback, which posts a job under m_JobId, to a MainThread method that
 * rereads what it needs and fires. In the other direction, NotifyKin5Service starts the launcher
 * or resets a missed-call counter. A failed read through Key leaves its target untouched, so
 * defaults and earlier values survive. Ellipse is independent of all this and only computes
 * positions.
 */
#include "veltra/operators/kinring/NTQKinring.h"

#include <boost/bind/bind.hpp>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "corvane/DebugPrint.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

namespace Veltra::Operators::Kinring {

namespace {

// Holds the settings as values and the five records as subkeys named 0 to 4.
constexpr char16_t kVeltraKey[] = u"\\Software\\NTQ\\Kin5\\Veltra";
constexpr char16_t kCustomizedKey[] = u"\\Software\\NTQ\\Kin5\\CustomizedKey";
constexpr char16_t kTodayItemKey[] = u"\\Software\\Microsoft\\Today\\Items\\Palmora 3D";
constexpr char16_t kOverridesKey[] = u"nls\\overrides";
// Maps positions to contacts in values such as Pos_3; each contact's counters lie below it in
// Contact_<id>\Data.
constexpr char16_t kKin5AppKey[] = u"\\Software\\NTQ\\Kin5\\Kin5App";
// Used when the settings key opens but has no ContactCardLaunch text. If the key itself cannot be
// opened, the path stays empty and nothing is launched.
constexpr char16_t kDefaultLauncher[] = u"\\Windows\\kinringLauncher.exe";
// Texts are read into a buffer of this many bytes.
constexpr DWORD kTextBytes = 8192;
// The counters of the Kin5 application are texts of which this many
// characters count.
constexpr size_t kCounterUnits = 10;
// Tries after the first one: a watch is registered at most three times, with up to 400 ms of sleep
// on the calling thread.
constexpr int kRetries = 2;
constexpr DWORD kRetryDelayMs = 200;

// A key of HKEY_LOCAL_MACHINE, created when missing; closed with the object.
class Key {
public:
    // Opening creates a missing key, so even a caller that only reads may add an empty key. On
    // failure m_key is null, which callers test through operator bool before they use the object.
    explicit Key(const Bstrlib::BString& path) {
        DWORD disposition = 0;
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                           &disposition) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    explicit operator bool() const { return m_key != nullptr; }

    // Only a REG_DWORD counts.
    bool ReadDword(const char16_t* name, DWORD& value) const {
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof data;
        // The size is checked as well as the type, and value is assigned only after all checks
        // pass. Callers rely on that to keep a default they stored beforehand.
        if (RegQueryValueEx(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof data)
            return false;
        value = data;
        return true;
    }
    bool ReadInt(const char16_t* name, int& value) const {
        DWORD read = 0;
        if (!ReadDword(name, read)) return false;
        // The same 32 bits read as signed: 0xFFFFFFFF becomes -1.
        value = static_cast<int>(read);
        return true;
    }
    // Only a REG_SZ counts; at most `units` characters of it are kept.
    bool ReadText(const char16_t* name, Bstrlib::BString& value, size_t units = kTextBytes / 2) const {
        // One unit more than the query may fill, so the zeroed last unit always ends the text. A
        // value longer than 8192 bytes makes the query fail, and the text then counts as
        // unreadable.
        std::vector<char16_t> buffer(kTextBytes / 2 + 1, 0);
        DWORD type = 0;
        DWORD size = kTextBytes;
        if (RegQueryValueEx(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            return false;
        // The size comes back in bytes; halving it drops an odd last byte.
        std::u16string text(buffer.data(), std::min<size_t>(size / 2, buffer.size() - 1));
        // A stored text may or may not include its terminator, and WriteText stores none. Cutting
        // at the first zero gives the same result for both.
        const size_t end = text.find(u'\0');
        if (end != std::u16string::npos) text.resize(end);
        if (text.size() > units) text.resize(units);
        value = Bstrlib::BString(text);
        return true;
    }
    // A text without terminator, then the key flushed.
    void WriteText(const char16_t* name, std::u16string_view text) const {
        // The byte count is twice the number of UTF-16 units and leaves the terminator out;
        // ReadText copes with that.
        RegSetValueEx(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                      static_cast<DWORD>(text.size() * 2));
        RegFlushKey(m_key);
    }
    void WriteDword(const char16_t* name, DWORD value) const {
        RegSetValueEx(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        // Flushed at once, like the texts, so the change does not wait for the registry's own lazy
        // write.
        RegFlushKey(m_key);
    }

private:
    HKEY m_key = nullptr;
};

// The decimal number a text begins with; 0 without digits.
int DecimalOf(const Bstrlib::BString& text) {
    // Parses blanks, one optional sign and then digits up to the first other character: "  -12abc"
    // gives -12.
    const std::u16string_view view = text.View();
    size_t at = 0;
    while (at < view.size() && (view[at] == u' ' || view[at] == u'\t')) ++at;
    bool negative = false;
    // The increment steps over the sign, whichever it is, while the comparison remembers whether
    // it was a minus.
    if (at < view.size() && (view[at] == u'-' || view[at] == u'+')) negative = view[at++] == u'-';
    int64_t value = 0;
    for (; at < view.size() && view[at] >= u'0' && view[at] <= u'9'; ++at) {
        value = value * 10 + (view[at] - u'0');
        // Clamped after each digit, so the 64-bit value cannot overflow however many digits
        // follow. "9999999999" gives 2147483647, and the same digits after a minus give
        // -2147483647.
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

// The product of two 16.16 numbers as the carousel computes it: the larger
// factor halved, the 64-bit product shifted by 15.
int32_t Multiply(int32_t a, int32_t b) {
    // Compared in 64 bits because the magnitude of INT32_MIN does not fit in 32. Halving the
    // larger factor costs it only its lowest bit, and with the shift by 15 the total is the 16
    // bits a 16.16 product needs. For 100.0 times 0.5, 6553600 is halved to 3276800; times 32768
    // and shifted by 15 this is 3276800, or 50.0.
    if (std::abs(static_cast<int64_t>(a)) >= std::abs(static_cast<int64_t>(b)))
        a >>= 1;
    else
        b >>= 1;
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 15);
}

// The factor is 3.14 / 180, so whole degrees become radians that start at -3.14. Angle 0 gives a
// cosine near -1, 90 gives -1.57 and a sine near -1, and 180 gives 0 and a cosine of 1. The
// fraction of the angle is dropped first: 90.9 counts as 90.
void SineCosine(corvane::fixed angle, corvane::fixed& sine, corvane::fixed& cosine) {
    const int degrees = angle.Raw() / 65536;
    const double theta = degrees * 0.017444444444444446 - 3.14;
    corvane::FixedSinCos(corvane::FixedFromFloat(static_cast<float>(theta)), sine, cosine);
}

}  // namespace

// The texts are literals, so the pointer stays valid. Kin5_MOP_OPEN has no case because
// NotifyKin5Service handles it before asking for a text; "open" belongs to Kin5_MOP_ADD.
const char16_t* MenuOperationText(int operation) {
    switch (operation) {
        case Kin5_MOP_ADD:
            return u"open";
        case Kin5_MOP_CALL:
            return u"Call";
        case Kin5_MOP_SMS:
            return u"SMS";
        case Kin5_MOP_MMS:
            return u"MMS";
        case Kin5_MOP_EMAIL:
            return u"Email";
        case Kin5_MOP_ACTLOG:
            return u"ActLog";
        case Kin5_MOP_EDIT:
            return u"Edit";
        case Kin5_MOP_REPLACE:
            return u"Replace";
        case Kin5_MOP_FAVORITE:
            return u"Favourite";
        case Kin5_MOP_SETTINGS:
            return u"Settings";
        default:
            return u"";
    }
}

// Only stores the parameters, with copies of both names; nothing is watched before Start. Null
// names are refused without touching the object, while empty ones pass here and are refused by
// Start.
HRESULT RegistryNotify::Init(const char16_t* subKey, const char16_t* valueName, Callback callback,
                             void* context) {
    if (!subKey || !valueName) return E_INVALIDARG;
    m_root = HKEY_LOCAL_MACHINE;
    m_subKey = subKey;
    m_valueName = valueName;
    m_callback = callback;
    m_context = context;
    m_number = 0;
    return S_OK;
}

HRESULT RegistryNotify::Start() {
    if (!m_root || m_subKey.empty() || m_valueName.empty()) return E_INVALIDARG;
    // A second Start on a running watch succeeds without registering again.
    if (m_handle) return S_OK;
    // The broker gets this object's address as user data, so the object must stay where it is
    // until Stop. That is why the class cannot be copied.
    HRESULT result = RegistryNotifyCallback(m_root, m_subKey.c_str(), m_valueName.c_str(), &OnNotify,
                                            reinterpret_cast<DWORD_PTR>(this), nullptr, &m_handle);
    if (SUCCEEDED(result)) return result;
    // Cleared after a failure, since IsStarted and Stop take any non-null handle for a live
    // registration.
    m_handle = nullptr;
    DebugPrint(u"NTQKinring RegistryNotify::Start() error %s %s do retry", m_subKey.c_str(),
               m_valueName.c_str());
    for (int attempt = 0; attempt < kRetries && FAILED(result); ++attempt) {
        Sleep(kRetryDelayMs);
        result = RegistryNotifyCallback(m_root, m_subKey.c_str(), m_valueName.c_str(), &OnNotify,
                                        reinterpret_cast<DWORD_PTR>(this), nullptr, &m_handle);
        if (FAILED(result)) m_handle = nullptr;
    }
    if (FAILED(result))
        DebugPrint(u"NTQKinring RegistryNotify::Start() error %s %s do retry failed", m_subKey.c_str(),
                   m_valueName.c_str());
    return result;
}

// Closing the notification waits for a callback in progress, so nothing of
// the watch is used once this returns.
void RegistryNotify::Stop() {
    // The handle must be closed before the fields are cleared, as a callback still running on the
    // broker's thread reads m_callback and m_context. Clearing the root and names means a later
    // Start fails until Init is called again. A repeated Stop finds no handle and closes nothing.
    if (m_handle) RegistryCloseNotification(m_handle);
    m_handle = nullptr;
    m_root = nullptr;
    m_subKey.clear();
    m_valueName.clear();
    m_callback = nullptr;
    m_context = nullptr;
}

// Runs on the broker's thread. The data delivered with the change is not passed on; a method that
// needs the new value reads it from the registry later, on the UI thread.
void RegistryNotify::OnNotify(HREGNOTIFY, DWORD_PTR userData, const BYTE*, UINT) {
    auto* watch = reinterpret_cast<RegistryNotify*>(userData);
    if (!watch || !watch->m_callback) return;
    watch->m_callback(watch->m_context, watch->m_number);
}

// The job id exists before any watch starts, because a callback may use it as soon as its watch is
// registered.
NTQKinring::NTQKinring() : m_JobId(Veltra::Services::MachineStatus::NewMainThreadJobId()) {
    DebugPrint(u"NTQKinring NTQKinring::NTQKinring()");
    {
        // Each value is optional: a missing one, or one of the wrong type, leaves the default from
        // the class definition. The inner block closes the key before the watches are set up.
        Key settings(kVeltraKey);
        if (settings) {
            if (!settings.ReadText(u"ContactCardLaunch", m_LauncherPath)) m_LauncherPath = kDefaultLauncher;
            settings.ReadInt(u"MicroIconDuration", m_MicroIconDuration);
            settings.ReadInt(u"CarouselThreshold", m_CarouselThreshold);
            DWORD minimize = 0;
            if (settings.ReadDword(u"MinimizeEnabled", minimize)) m_MinimizeEnabled = minimize != 0;
            settings.ReadInt(u"MinimizeTimerCount", m_MinimizeTimerCount);
        }
    }
    {
        Key today(kTodayItemKey);
        DWORD enabled = 0;
        if (today && today.ReadDword(u"Enabled", enabled)) m_ShellEnabled = enabled != 0;
    }
    // Six rows for the six elements of m_Watches. Another row needs a larger array there and a
    // higher start index in the destructor's loop.
    const struct {
        const char16_t* subKey;
        const char16_t* value;
        RegistryNotify::Callback callback;
    } kWatches[] = {
        {kVeltraKey, u"LastUpdate", &Kin5Changed},      {kCustomizedKey, u"SendKey", &SendKeyChanged},
        {kCustomizedKey, u"Enabled", &GizmoChanged},    {kOverridesKey, u"STFmt", &TimeDateFmtChanged},
        {kOverridesKey, u"SSDte", &TimeDateFmtChanged}, {kVeltraKey, u"MinimizeEnabled", &MinimizeChanged},
    };
    for (size_t i = 0; i < std::size(kWatches); ++i) {
        m_Watches[i].Init(kWatches[i].subKey, kWatches[i].value, kWatches[i].callback, this);
        // The result is not examined. A watch that could not be registered has logged its failure,
        // and the object carries on without that event.
        m_Watches[i].Start();
    }
    // Loaded after the watches have started: a change made in the meantime is either part of this
    // read or posts an update of its own.
    UpdateKin5DB();
}

// The watches stop before their pending jobs are dropped, so no job for this
// object runs after it.
NTQKinring::~NTQKinring() {
    EndScriptLifeline();
    DebugPrint(u"NTQKinring NTQKinring::~NTQKinring()");
    for (int i = 5; i >= 0; --i) m_Watches[i].Stop();
    Veltra::Services::MachineStatus::CancelMainThreadJobs(m_JobId);
}

// Refreshes all five records in place. If a record's key cannot be opened, its old contents stay.
void NTQKinring::UpdateKin5DB() {
    DebugPrint(u"NTQKinring NTQKinring::UpdateKin5DB()");
    for (int n = 0; n < kFavourites; ++n) {
        Bstrlib::BString path;
        // Record 3 is read from \Software\NTQ\Kin5\Veltra\3.
        path.format(u"%s\\%d", kVeltraKey, n);
        Key key(path);
        if (!key) continue;
        // The log shows the carousel position, not the record number: record 4 appears as 1,
        // record 1 as 4 and record 0 as 0.
        DebugPrint(u"NTQKinring People === %d ===", (5 - n) % 5);
        Favourite& record = m_Favourites[n];
        key.ReadText(u"Name", record.name);
        // Only the phone is emptied when its value is missing. The other fields keep what the
        // previous update read.
        if (!key.ReadText(u"Phone", record.phone)) record.phone = Bstrlib::BString();
        key.ReadText(u"Image", record.image);
        key.ReadInt(u"MissedCallCount", record.missedCalls);
        key.ReadInt(u"MessageCount", record.messages);
        key.ReadInt(u"BirthdayDaysCount", record.birthdayDays);
        key.ReadInt(u"AnniversaryDaysCount", record.anniversaryDays);
        key.ReadInt(u"Notifications", record.notifications);
        DebugPrint(u"NTQKinring %d, %d, %d, %d, %d", record.missedCalls, record.messages, record.birthdayDays,
                   record.anniversaryDays, record.notifications);
    }
}

// The carousel counts its positions backwards from the records; -1 outside
// the positions, checked before any arithmetic on them.
int NTQKinring::IndexOf(int position) {
    if (position < 0 || position > kFavourites) return -1;
    // Position 1 gives 4 and position 4 gives 1. Position 5 gives 0, and the remainder brings
    // position 0, which would give 5, to 0 as well.
    return (kFavourites - position) % kFavourites;
}

// Points into m_Favourites, so the next UpdateKin5DB changes what the pointer shows. The getters
// therefore return copies of the fields.
NTQKinring::Favourite* NTQKinring::Record(int position) {
    const int index = IndexOf(position);
    return index < 0 ? nullptr : &m_Favourites[index];
}

// The getters log the position's index and numbers, never a favourite's
// texts.
#define KINRING_TEXT_GETTER(name, field)                                         \
    Bstrlib::BString NTQKinring::name(int position) {                            \
        Favourite* record = Record(position);                                    \
        DebugPrint(u"NTQKinring NTQKinring::" #name "() %d", IndexOf(position)); \
        return record ? record->field : Bstrlib::BString();                      \
    }
// The prefix must be a string literal, since it is joined at compile time with the getter's name
// to form the log format.
#define KINRING_COUNT_GETTER(prefix, name, field)                                      \
    int NTQKinring::name(int position) {                                               \
        Favourite* record = Record(position);                                          \
        const int value = record ? record->field : 0;                                  \
        DebugPrint(prefix u"NTQKinring::" #name "() %d %d", IndexOf(position), value); \
        return value;                                                                  \
    }

KINRING_TEXT_GETTER(GetContactName, name)
KINRING_TEXT_GETTER(GetContactPhone, phone)
KINRING_TEXT_GETTER(GetContactImagePath, image)
KINRING_COUNT_GETTER(u"NTQKinring ", GetMissedCallCount, missedCalls)
KINRING_COUNT_GETTER(u"", GetUnReadMessagesCount, messages)
KINRING_COUNT_GETTER(u"NTQKinring ", GetBirthdayDaysCount, birthdayDays)
KINRING_COUNT_GETTER(u"NTQKinring ", GetAnniversaryDayCount, anniversaryDays)
KINRING_COUNT_GETTER(u"NTQKinring ", GetNotifications, notifications)

#undef KINRING_TEXT_GETTER
#undef KINRING_COUNT_GETTER

void NTQKinring::SetKin5GizmoActive(bool active) {
    Key key(kCustomizedKey);
    if (!key) return;
    DWORD enabled = 0;
    // A missing value leaves enabled at 0, so it counts as inactive; asking for inactive then
    // writes nothing.
    key.ReadDword(u"Enabled", enabled);
    const DWORD wanted = active ? 1 : 0;
    // The value is watched by this class too, so a write can come back as OnGizmoStatusUpdate.
    // Writing only a real change avoids needless rounds.
    if (enabled != wanted) key.WriteDword(u"Enabled", wanted);
}

// Reads the registry at each call, so a changed filter takes effect without a restart. The answer
// is 10 when the key cannot be opened or the value is no DWORD.
int NTQKinring::GetWheelFilterCount() {
    Key key(kCustomizedKey);
    DWORD count = 10;
    if (key && !key.ReadDword(u"WheelMsgFilter", count)) {
        DebugPrint(u"NTQKinring NTQKinring::GetWheelFilterCount() read key REG_KIN5_WHEEL_FILTER fail");
        count = 10;
    }
    return static_cast<int>(count);
}

corvane::fixed NTQKinring::GetTickCount() {
    // The shift pushes the upper 16 bits of the count out, and bit 15 becomes the sign: 70000 ms
    // gives 4464 and 40000 ms gives -25536. The number repeats every 65536 ms, so it only suits
    // short differences. The leading :: selects the system function instead of this method.
    return corvane::fixed::FromRaw(static_cast<int32_t>(::GetTickCount() << 16));
}

int NTQKinring::ToInteger(float value) {
    // Rounds toward zero, 2.9 to 2 and -2.9 to -2. The value must lie within the range of int, as
    // the conversion is undefined outside it.
    return static_cast<int>(std::trunc(value));
}

void NTQKinring::NotifyKin5Service(int position, int operation) {
    const int index = IndexOf(position);
    DebugPrint(u"NTQKinring NTQKinring::NotifyKin5Service() %d, %d", index, operation);
    if (index < 0) return;
    if (operation == Kin5_MOP_OPEN) {
        // Turns the record index back into a position. Positions 0 and 5 share record 0, and both
        // end up as 0, so Pos_0 is consulted for either.
        AcknowledgeMissedCalls((5 - index) % 5);
        return;
    }
    Bstrlib::BString commandLine;
    // The launcher is given the record index, not the position: Kin5_MOP_CALL at position 1
    // becomes "-open 4 -mop:Call". An unknown operation still starts it, with nothing after
    // "-mop:".
    commandLine.format(u"-open %d -mop:%s", index, MenuOperationText(operation));
    // The launch table starts the program with an argument vector; a missing
    // launcher is silently not started.
    if (!m_LauncherPath.View().empty())
        CreateProcess(m_LauncherPath, commandLine, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                      nullptr, nullptr, nullptr);
    DebugPrint(u"NTQKinring NTQKinring::NotifyKin5Service() %s %s",
               static_cast<const char16_t*>(m_LauncherPath), static_cast<const char16_t*>(commandLine));
}

bool NTQKinring::GetKin5AppContactIDByPosition(int position, int& id) {
    DebugPrint(u"NTQKinring NTQKinring::GetKin5AppContactIDByPosition()");
    Key key(kKin5AppKey);
    if (!key) return false;
    Bstrlib::BString name;
    name.format(u"Pos_%d", position);
    Bstrlib::BString text;
    // A missing value leaves the text empty, and id becomes 0 while the method still returns true.
    // True therefore says only that the key was opened. On false, id is left as the caller set it.
    key.ReadText(name, text, kCounterUnits);
    id = DecimalOf(text);
    return true;
}

// Goes from the position to the contact's id and from there to its counters, for example
// Contact_12\Data for id 12. The count moves from MissedCallsSum to MissedCallsPrev.
void NTQKinring::AcknowledgeMissedCalls(int position) {
    int id = 0;
    if (!GetKin5AppContactIDByPosition(position, id)) return;
    Bstrlib::BString path;
    path.format(u"%s\\Contact_%d\\Data", kKin5AppKey, id);
    Key data(path);
    if (!data) return;
    Bstrlib::BString sum;
    data.ReadText(u"MissedCallsSum", sum, kCounterUnits);
    // Without new missed calls nothing is written. After a sum of 3 has been moved, a second call
    // finds 0 here and MissedCallsPrev keeps its 3.
    if (DecimalOf(sum) <= 0) return;
    // Saved before the sum is reset, each write being flushed, so an interruption between the two
    // leaves the count in both values instead of in neither.
    data.WriteText(u"MissedCallsPrev", sum.View());
    data.WriteText(u"MissedCallsSum", u"0");
}

// Keeps the previous setting when the value cannot be read. The minimize timer count is not
// refreshed here; it is read only in the constructor.
void NTQKinring::ReadMinimizeEnabled() {
    Key settings(kVeltraKey);
    DWORD minimize = 0;
    if (settings && settings.ReadDword(u"MinimizeEnabled", minimize)) m_MinimizeEnabled = minimize != 0;
}

void NTQKinring::MainThreadKin5Update(int number) {
    DebugPrint(u"NTQKinring NTQKinring::MainThreadKin5Update()");
    // Reloaded before the event fires, so a script handler that calls the getters already sees the
    // new records.
    UpdateKin5DB();
    OnKin5Update.Fire(number);
}

void NTQKinring::MainThreadSendKeyUpdate(int number) {
    DebugPrint(u"NTQKinring NTQKinring::MainThreadSendKeyUpdate()");
    // Nothing is reread here; the event only signals that SendKey changed.
    OnSendKeyUpdate.Fire(number);
}

void NTQKinring::MainThreadGizmoStatus(int number) {
    DebugPrint(u"NTQKinring NTQKinring::MainThreadGizmoStatus()");
    OnGizmoStatusUpdate.Fire(number);
}

// Serves two watches, STFmt and SSDte. Both post the same number, so a handler cannot tell from it
// which of the two changed.
void NTQKinring::MainThreadTimeDateFmt(int number) {
    DebugPrint(u"NTQKinring NTQKinring::MainThreadTimeDateFmt()");
    OnTimeDateFmtUpdate.Fire(number);
}

void NTQKinring::MainThreadMinimizeMode(int number) {
    DebugPrint(u"NTQKinring NTQKinring::MainThreadMinimizeMode()");
    // The flag is refreshed first, so GetMinimizedEnabled answers with the new setting inside the
    // handlers.
    ReadMinimizeEnabled();
    OnMinimizeModeUpdate.Fire(number);
}

// The watches' callbacks, on the broker's thread: they only post.
#define KINRING_POSTER(name, half)                                                  \
    void NTQKinring::name(void* context, DWORD) {                                   \
        auto* self = static_cast<NTQKinring*>(context);                             \
        if (!self) return;                                                          \
        Veltra::Services::MachineStatus::PostChangeToMainThread(                    \
            self->m_JobId, boost::bind(&NTQKinring::half, self, 1), u"NTQKinring"); \
    }

// Each poster binds the plain object pointer and the fixed number 1. The job does not keep the
// object alive; this relies on the destructor stopping the watches and then cancelling everything
// posted under m_JobId.
KINRING_POSTER(Kin5Changed, MainThreadKin5Update)
KINRING_POSTER(SendKeyChanged, MainThreadSendKeyUpdate)
KINRING_POSTER(GizmoChanged, MainThreadGizmoStatus)
KINRING_POSTER(TimeDateFmtChanged, MainThreadTimeDateFmt)
KINRING_POSTER(MinimizeChanged, MainThreadMinimizeMode)

#undef KINRING_POSTER

Ellipse::Ellipse(corvane::fixed radiusX, corvane::fixed radiusY)
    : m_RadiusX(static_cast<int32_t>(static_cast<uint32_t>(radiusX.Raw()) & 0xFFFF0000u)),
      m_RadiusY(static_cast<int32_t>(static_cast<uint32_t>(radiusY.Raw()) & 0xFFFF0000u)) {
    DebugPrint(u"NTQKinring NTQKinring::Ellipse()");
}

void Ellipse::SetCenter(corvane::fixed x, corvane::fixed y) {
    // The mask drops the 16 fraction bits, as the constructor does for the radii, so the ellipse
    // is placed on whole numbers. It rounds down, also below zero: 80.75 becomes 80 and -0.5
    // becomes -1.
    m_CenterX = static_cast<int32_t>(static_cast<uint32_t>(x.Raw()) & 0xFFFF0000u);
    m_CenterY = static_cast<int32_t>(static_cast<uint32_t>(y.Raw()) & 0xFFFF0000u);
}

// With centre 120 and radius 80, angle 0 gives about 40 and angle 180 gives 200. Until SetCenter
// is called the centre is 0, 0.
corvane::fixed Ellipse::GetPosX(corvane::fixed angle) const {
    corvane::fixed sine, cosine;
    SineCosine(angle, sine, cosine);
    return corvane::fixed::FromRaw(m_CenterX + Multiply(m_RadiusX, cosine.Raw()));
}

// The sine is negative between 0 and 180, so these angles lie above the centre on a screen whose y
// grows downwards. With centre 100 and radius 30, angle 90 gives about 70.
corvane::fixed Ellipse::GetPosY(corvane::fixed angle) const {
    corvane::fixed sine, cosine;
    SineCosine(angle, sine, cosine);
    return corvane::fixed::FromRaw(m_CenterY + Multiply(m_RadiusY, sine.Raw()));
}

}  // namespace Veltra::Operators::Kinring
