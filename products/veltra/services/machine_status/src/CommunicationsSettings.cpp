/*
 * Decides which communication settings can be used at the moment, from the requirements listed for
 * them and the phone's status values. The manager fills one vector of items, watches five status
 * values and has a change in them re-evaluate the items through a main-thread job, which fires an
 * event for an item whose flag flips. The collections it hands out share that same vector, so they
 * show later changes too. Teardown has an order: script handles end first, then the watches close,
 * then queued jobs are cancelled.
 */
#include "veltra/services/machine_status/CommunicationsSettings.h"

#include <boost/bind/bind.hpp>
#include <stdexcept>

#include "veltra/services/machine_status/MainThreadJobs.h"

namespace Veltra::Services::MachineStatus::CommunicationsSettings {

SettingsItem::SettingsItem(SettingType::Value type, RequirementList requirements)
    : Type(type), Requirements(std::move(requirements)) {}

SettingsItemCollection::SettingsItemCollection(boost::shared_ptr<std::vector<SettingsItem>> items)
    : m_items(std::move(items)) {}

SettingsItemCollection::~SettingsItemCollection() {
    EndScriptLifeline();
}

int SettingsItemCollection::GetCount() {
    return static_cast<int>(m_items->size());
}

// The pointer leads into the vector shared with the manager. That vector gains no items after the
// manager's constructor, so the pointer stays good for as long as the vector lives.
SettingsItem* SettingsItemCollection::GetItem(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &(*m_items)[static_cast<size_t>(index)];
}

SettingsItem& SettingsItemCollection::At(int index) {
    if (index < 0 || index >= GetCount()) throw std::out_of_range("vector");
    return (*m_items)[static_cast<size_t>(index)];
}

SettingsItemManager::SettingsItemManager()
    : m_items(new std::vector<SettingsItem>), m_jobId(NewMainThreadJobId()) {
    using R = SettingsRequirements;
    m_items->reserve(5);
    m_items->emplace_back(SettingType::AirplaneMode, RequirementList{});
    m_items->emplace_back(SettingType::Phone, RequirementList{R::AirplaneModeOff});
    m_items->emplace_back(SettingType::Bluetooth, RequirementList{R::AirplaneModeOff});
    m_items->emplace_back(SettingType::WiFi, RequirementList{R::AirplaneModeOff});
    m_items->emplace_back(SettingType::MicrosoftPush,
                          RequirementList{R::InternetAccess, R::ActiveSyncAvailable, R::AirplaneModeOff});
    // DataRadioOn takes part in no requirement: its changes only re-evaluate.
    const auto self = reinterpret_cast<DWORD_PTR>(this);
    m_status.FlightModeOff.StartWatching(&OnStatusChanged, self, m_notifications[0]);
    m_status.PhoneRadioOn.StartWatching(&OnStatusChanged, self, m_notifications[1]);
    m_status.WifiOn.StartWatching(&OnStatusChanged, self, m_notifications[2]);
    m_status.DataRadioOn.StartWatching(&OnStatusChanged, self, m_notifications[3]);
    m_status.SyncConfigured.StartWatching(&OnStatusChanged, self, m_notifications[4]);
    // The destructor does not run for an object whose constructor throws, so the watches, which
    // carry this object's address, must be closed here before the exception goes on.
    try {
        UpdateEnabled();
    } catch (...) {
        CloseWatches();
        throw;
    }
}

SettingsItemManager::~SettingsItemManager() {
    EndScriptLifeline();
    CloseWatches();
}

// The watches go before the queued jobs are cancelled, so that no report
// queues another after them.
void SettingsItemManager::CloseWatches() {
    for (HREGNOTIFY& notification : m_notifications) {
        if (notification) RegistryCloseNotification(notification);
        notification = nullptr;
    }
    CancelMainThreadJobs(m_jobId);
}

SettingsItemCollection* SettingsItemManager::GetAllSettingsItems() {
    // The collection holds the vector by shared pointer and so keeps the items alive even after
    // the manager is gone.
    auto* collection = new SettingsItemCollection(m_items);
    collection->AddRef();
    return collection;
}

bool SettingsItemManager::GetEnabled(SettingType::Value type) {
    for (const SettingsItem& item : *m_items) {
        if (item.Type == type) return item.Enabled;
    }
    return false;
}

bool SettingsItemManager::IsMet(SettingsRequirements::Value requirement) {
    switch (requirement) {
        case SettingsRequirements::AirplaneModeOff:
            return m_status.FlightModeOff.GetValue();
        case SettingsRequirements::InternetAccess:
            // Either radio is enough: with WiFi off and the phone radio on, the requirement is
            // still met.
            return m_status.WifiOn.GetValue() || m_status.PhoneRadioOn.GetValue();
        case SettingsRequirements::ActiveSyncAvailable:
            return m_status.SyncConfigured.GetValue();
        case SettingsRequirements::CellularRadioOn:
            return m_status.PhoneRadioOn.GetValue();
    }
    return true;
}

void SettingsItemManager::UpdateEnabled() {
    for (SettingsItem& item : *m_items) {
        bool enabled = true;
        // Stops at the first requirement that is not met. An item without requirements, such as
        // AirplaneMode, comes out enabled.
        for (size_t i = 0; enabled && i < item.Requirements.size(); ++i)
            enabled = IsMet(item.Requirements[i]);
        if (enabled == item.Enabled) continue;
        // Set before the event fires, so that a handler calling GetEnabled reads the new state.
        item.Enabled = enabled;
        OnEnabledChanged.Fire(item.Type);
    }
}

void SettingsItemManager::OnStatusChanged(HREGNOTIFY, DWORD_PTR userData, const BYTE*, UINT) {
    auto* manager = reinterpret_cast<SettingsItemManager*>(userData);
    // The report's data is ignored because UpdateEnabled reads the status values again. Posting
    // under m_jobId lets CloseWatches cancel jobs that still hold this raw pointer.
    PostChangeToMainThread(manager->m_jobId, boost::bind(&SettingsItemManager::UpdateEnabled, manager),
                           u"SettingsItemManager");
}

}  // namespace Veltra::Services::MachineStatus::CommunicationsSettings
