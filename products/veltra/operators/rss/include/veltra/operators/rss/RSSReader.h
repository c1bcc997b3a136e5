// The home screen's news ticker: one ticker object over any of three sources
// of items (the operator's ticker library, the outside ticker's library, or
// the registry values its program writes). A page creates one, calls Init,
// listens to onMessageInfoChange, calls Start, and Launch on a tap.
#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "corvane/BString.h"
#include "corvane/RegistryKey.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/event.h"
#include "corvane/timer.h"
#include "platform/loader.h"
#include "veltra/services/machine_status/RegistryValue.h"

namespace Veltra::Operators::RSS {

using Veltra::Services::MachineStatus::RegistryValue;
typedef boost::shared_ptr<RegistryKey> KeyPtr;

// The ticker's current item; it belongs to its ticker object, and script
// handles to it go stale with that object.
class RSSInfo {
public:
    explicit RSSInfo(corvane::ScriptTracked* owner) : m_owner(owner) {}
    RSSInfo(const RSSInfo&) = delete;
    RSSInfo& operator=(const RSSInfo&) = delete;

    corvane::ScriptLifeline* GetScriptLifeline() { return m_owner->GetScriptLifeline(); }

    Bstrlib::BString strTitle;
    Bstrlib::BString strDescription;
    Bstrlib::BString strOtherInfo;
    Bstrlib::BString strImagePath;
    int nScrollSpeed = 0;
    int IsRed = 0;
    // Seconds one pass of the item takes.
    int iScrollTime = 0;

    // The script type record, set by the module that registers the class.
    static void* s_pvSwigType;

private:
    corvane::ScriptTracked* m_owner;
};

// The settings key every ticker and source shares (HKCU).
extern const char16_t kTickerSettingsKey[];

// Removes every markup tag: from each "<" to the next ">" after it, both
// included, or to the end of the text when no ">" follows.
Bstrlib::BString StripTags(const Bstrlib::BString& text);

// Seconds one pass of an item takes at a scroll speed: speed / 100, rounded up.
int ScrollTimeForSpeed(int speed);

// What the two library sources share: the poll timer, the "Timer" setting
// that overrides its interval, and the change event.
class PolledSource {
public:
    // Seconds between polls until an item or "Timer" says otherwise; a
    // second at the least.
    explicit PolledSource(int seconds);
    virtual ~PolledSource();
    PolledSource(const PolledSource&) = delete;
    PolledSource& operator=(const PolledSource&) = delete;

    void Stop();
    int GetPollSeconds() const;

    // Raised when a new item is in the RSSInfo.
    corvane::event<void()> OnDataChanged;

protected:
    // Binds the source to the ticker's item and follows "Timer".
    void Attach(RSSInfo* info);
    // Connects the tick and starts the timer (nothing more when it runs).
    void StartPolling();
    void SetPollSeconds(unsigned int seconds);

    virtual void Poll() = 0;

    KeyPtr m_settingsKey;
    corvane::timer m_timer;
    RSSInfo* m_info = nullptr;
    RegistryValue<unsigned int> m_timerSetting;

private:
    void OnTick(corvane::timer*, corvane::LuaObjectRef);
    void OnTimerSettingChanged();
};

// The operator's ticker library "ravloddcddll.dll": items by ordinal 1, the
// scroll speed by ordinal 2, the tap by ordinal 4; it polls at the pace of
// each item.
class RSSReader_API : public PolledSource {
public:
    static constexpr size_t kRecordSize = 2052;

    RSSReader_API();
    ~RSSReader_API() override;

    bool Init(RSSInfo* info);
    void Start();
    void Launch();

private:
    typedef int (*GetItemFunction)(void* record);
    typedef int (*GetSpeedFunction)();
    typedef int (*LaunchFunction)(char* argument);

    void Poll() override;

    HMODULE m_library = nullptr;
    GetItemFunction m_getItem = nullptr;
    GetSpeedFunction m_getSpeed = nullptr;
    LaunchFunction m_launch = nullptr;
    std::array<unsigned char, kRecordSize> m_record{};
};

// The outside ticker's library "mQuaRssInterface.dll", fed by its program
// that Init starts; polls every 3 seconds unless "Timer" says otherwise.
class RSSReader_API_PLQ : public PolledSource {
public:
    static constexpr size_t kRecordSize = 2048;

    RSSReader_API_PLQ();
    ~RSSReader_API_PLQ() override;

    bool Init(RSSInfo* info);
    void Start();
    void Launch();

private:
    typedef int (*GetNextEntryFunction)(void* record);
    typedef int (*DetailClickFunction)(uint32_t id);

    void Poll() override;

    HMODULE m_library = nullptr;
    GetNextEntryFunction m_getNextEntry = nullptr;
    DetailClickFunction m_detailClick = nullptr;
    KeyPtr m_programKey;
    std::array<unsigned char, kRecordSize + 4> m_MsgInfo{};
    RegistryValue<Veltra::Services::MachineStatus::string> m_launch;
};

// The registry values the outside ticker's program writes; follows "Id".
class RSSReader_Registry {
public:
    RSSReader_Registry();
    ~RSSReader_Registry();
    RSSReader_Registry(const RSSReader_Registry&) = delete;
    RSSReader_Registry& operator=(const RSSReader_Registry&) = delete;

    bool Init(RSSInfo* info);
    void Start();
    void Stop();
    void Launch();

    corvane::event<void()> OnDataChanged;

private:
    void ReadItem();

    KeyPtr m_settingsKey;
    KeyPtr m_programKey;
    RSSInfo* m_info = nullptr;
    RegistryValue<Veltra::Services::MachineStatus::string> m_title;
    RegistryValue<Veltra::Services::MachineStatus::string> m_description;
    RegistryValue<Veltra::Services::MachineStatus::string> m_dateTime;
    RegistryValue<Veltra::Services::MachineStatus::string> m_image;
    RegistryValue<Veltra::Services::MachineStatus::string> m_channel;
    RegistryValue<unsigned int> m_id;
    RegistryValue<unsigned int> m_enable;
    RegistryValue<Veltra::Services::MachineStatus::string> m_launch;
};

// "EnableOnHomeScreen" is non-zero.
bool IsEnabled(const unsigned int& raw);

// A ticker object over one source; owned by the script that makes it.
template <class Source>
class RSSReaderBase : public corvane::ScriptTracked {
public:
    RSSReaderBase()
        : m_settingsKey(new RegistryKey(HKEY_CURRENT_USER, kTickerSettingsKey)),
          EnableRSS(m_settingsKey, u"EnableOnHomeScreen",
                    typename RegistryValue<unsigned int, bool>::Converter(&IsEnabled)),
          m_info(this) {}
    ~RSSReaderBase() { EndScriptLifeline(); }

    bool Init() { return m_source.Init(&m_info); }
    // A second Start adds no second connection.
    void Start() {
        m_source.OnDataChanged.Connect(this, &RSSReaderBase::Notify);
        m_source.Start();
    }
    void Stop() {
        m_source.Stop();
        m_source.OnDataChanged.Disconnect(this, &RSSReaderBase::Notify);
    }
    void Launch() { m_source.Launch(); }

    RSSInfo& GetInfo() { return m_info; }
    Source& GetSource() { return m_source; }

private:
    void Notify() { onMessageInfoChange.Fire(&m_info); }

    KeyPtr m_settingsKey;

public:
    RegistryValue<unsigned int, bool> EnableRSS;
    corvane::event<void(RSSInfo*)> onMessageInfoChange;

private:
    RSSInfo m_info;
    Source m_source;
};

}  // namespace Veltra::Operators::RSS

// The item reaches a script handler as a borrowed handle that goes stale with
// its ticker.
template <>
struct corvane::LuaEventArg<Veltra::Operators::RSS::RSSInfo*> {
    static void Push(const LuaStateData& d, Veltra::Operators::RSS::RSSInfo* value);
};
