// Which communications settings are available: one item per radio or
// connection feature, each enabled while all its requirements on the machine
// status are met. The manager watches the five status values the
// requirements read and re-evaluates on the UI thread after each change.
#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <vector>

#include "corvane/ScriptLifeline.h"
#include "corvane/event.h"
#include "nuvex/NotifyCollection.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace Veltra::Services::MachineStatus::CommunicationsSettings {

struct SettingType {
    enum Value : int {
        NONE = 0,
        AirplaneMode = 1,
        Phone = 2,
        Bluetooth = 3,
        WiFi = 4,
        DataConnections = 5,
        MicrosoftPush = 6,
    };
};

// Conditions on the machine status; any other value is no condition.
struct SettingsRequirements {
    enum Value : int {
        AirplaneModeOff = 0,      // FlightModeOff
        InternetAccess = 1,       // WifiOn, or else PhoneRadioOn
        ActiveSyncAvailable = 2,  // SyncConfigured
        CellularRadioOn = 3,      // PhoneRadioOn
    };
};

typedef std::vector<SettingsRequirements::Value> RequirementList;

// An item with its requirements, all of which must be met, and the state its
// last evaluation found. Scripts reach its requirements as a part of it.
class SettingsItem : public corvane::ScriptTracked {
public:
    SettingsItem() = default;
    SettingsItem(SettingType::Value type, RequirementList requirements);

    SettingType::Value Type = SettingType::NONE;
    RequirementList Requirements;
    bool Enabled = false;
};

// The manager's live items: the flags the manager updates are the ones it
// shows. It never fires its change events.
class SettingsItemCollection : public ICollection<SettingsItem>, public corvane::ScriptTracked {
public:
    explicit SettingsItemCollection(boost::shared_ptr<std::vector<SettingsItem>> items);
    ~SettingsItemCollection() override;

    int GetCount() override;
    // Null outside 0 .. GetCount()-1.
    SettingsItem* GetItem(int index) override;
    // Throws std::out_of_range ("vector") outside 0 .. GetCount()-1.
    SettingsItem& At(int index);

private:
    boost::shared_ptr<std::vector<SettingsItem>> m_items;
};

class SettingsItemManager : public corvane::ScriptTracked {
public:
    // Builds the items, starts the five watches and evaluates once (before
    // anyone can listen). Throws std::exception without a UI-thread
    // dispatcher.
    SettingsItemManager();
    // Closes the watches and cancels the re-evaluations still queued, so that
    // none runs on a manager that has gone.
    ~SettingsItemManager();
    SettingsItemManager(const SettingsItemManager&) = delete;
    SettingsItemManager& operator=(const SettingsItemManager&) = delete;

    // A new collection over the live items; the caller holds one reference.
    SettingsItemCollection* GetAllSettingsItems();
    // The flag of the first item of the type; false when there is none.
    bool GetEnabled(SettingType::Value type);
    // Re-evaluates every item in order and fires OnEnabledChanged for each
    // whose state changed, before the next item is evaluated. A status read
    // that throws leaves the items after the failing one as they were.
    void UpdateEnabled();

    // The broker's callback of the five watches: queues one UpdateEnabled
    // (a status read that throws there is traced and dropped).
    static void OnStatusChanged(HREGNOTIFY notification, DWORD_PTR userData, const BYTE* data, UINT size);

    corvane::event<void(SettingType::Value)> OnEnabledChanged;

private:
    bool IsMet(SettingsRequirements::Value requirement);
    void CloseWatches();

    boost::shared_ptr<std::vector<SettingsItem>> m_items;
    std::array<HREGNOTIFY, 5> m_notifications{};
    MachineStatus m_status;
    JobId m_jobId;
};

}  // namespace Veltra::Services::MachineStatus::CommunicationsSettings

// Lua handlers of OnEnabledChanged receive the type as a number.
template <>
struct corvane::LuaEventArg<Veltra::Services::MachineStatus::CommunicationsSettings::SettingType::Value> {
    static void Push(const LuaStateData& d,
                     Veltra::Services::MachineStatus::CommunicationsSettings::SettingType::Value value) {
        LuaEventArg<int>::Push(d, static_cast<int>(value));
    }
};
