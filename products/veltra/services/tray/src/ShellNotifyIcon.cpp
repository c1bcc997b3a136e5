/*
 * Mirrors icon records from a named shared mapping into m_icons and posts taps back to the icons'
 * windows. Initialization opens the record and lock mappings, sets a registry watch and posts a
 * first re-read. Each registry change posts another re-read as a main-thread job, which copies the
 * slots under the shared lock and then fires OnUpdate. GetIconImage and SendEvent use only the
 * entries left by the last scan and never touch shared memory.
 */
#include "veltra/services/tray/ShellNotifyIcon.h"

#include <cstring>

#include "corvane/DebugPrint.h"
#include "platform/device.h"
#include "platform/handles.h"
#include "platform/shared_lock.h"
#include "veltra/services/launcher/IconLoader.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

#ifndef SEC_COMMIT
#define SEC_COMMIT 0x8000000u
#endif

namespace Veltra::Services::Tray {

namespace {

// Records carry handles as 32-bit words; going through uintptr_t widens them with zeros to the
// size of a pointer.
template <class T>
T* FromWord(uint32_t word) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(word));
}

}  // namespace

DWORD LockMappingSize() {
    return static_cast<DWORD>(platform::SharedLockSize());
}

CShellNotifyIcon::CShellNotifyIcon()
    : m_jobId(MachineStatus::NewMainThreadJobId()),
      m_iconWidth(GetSystemMetrics(SM_CXICON)),
      m_iconHeight(GetSystemMetrics(SM_CYICON)) {
    DebugPrint(u">> [CShellNotifyIcon::CShellNotifyIcon()] - Done(iIconWidth : %d, iIconHeight : %d)",
               m_iconWidth, m_iconHeight);
}

CShellNotifyIcon::~CShellNotifyIcon() {
    DeInitShareMemory();
    DebugPrint(u">> [CShellNotifyIcon::~CShellNotifyIcon()] - Done");
}

void CShellNotifyIcon::InitializeShareMemory() {
    // A repeated call after success does nothing. A failed attempt clears this handle again, so a
    // later call can retry.
    if (m_dataMapping) return;
    // With no file behind it, the mapping is found by name alone: whichever process comes first
    // creates it and the other opens the same memory.
    m_dataMapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                      kDataMappingSize, kDataMappingName);
    m_lockMapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                      LockMappingSize(), kLockMappingName);
    if (m_dataMapping)
        m_dataView = static_cast<uint8_t*>(MapViewOfFile(m_dataMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (m_lockMapping) m_lockView = MapViewOfFile(m_lockMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    // The lock is made once, by whoever finds it first; the hook may hold
    // it already, so it is never made again.
    if (!m_dataView || !m_lockView || !platform::PrepareSharedLock(m_lockView, kLockTimeout)) {
        DeInitShareMemory();
        DebugPrint(u">> [CShellNotifyIcon::InitializeShareMemory()] - Initialize share memory error");
        return;
    }
    DebugPrint(u">> [CShellNotifyIcon::InitializeShareMemory()] - Done");
    // The watch reports changes from now on; the re-read posted after it picks up records that
    // were already there.
    RegistryNotifyCallback(HKEY_CURRENT_USER, kChangeKey, nullptr, &NotifyCallbackProcedure,
                           reinterpret_cast<DWORD_PTR>(this), nullptr, &m_watch);
    PostReread();
}

void CShellNotifyIcon::NotifyCallbackProcedure(HREGNOTIFY, DWORD_PTR userData, const BYTE*, UINT) {
    reinterpret_cast<CShellNotifyIcon*>(userData)->PostReread();
    DebugPrint(u">> [CShellNotifyIcon::NotifyCallbackProcedure()] - Done");
}

void CShellNotifyIcon::PostReread() {
    // The job runs only while the object lives: destruction cancels it.
    MachineStatus::PostChangeToMainThread(
        m_jobId,
        [this] {
            // OnUpdate fires even when the scan gave up on the lock; listeners then find the
            // entries of the previous scan.
            GetAPIHookInfo();
            OnUpdate.Fire();
        },
        u"CShellNotifyIcon");
}

void CShellNotifyIcon::GetAPIHookInfo() {
    if (!m_dataView || !platform::EnterSharedLock(m_lockView, kLockTimeout, {m_dataView, kDataMappingSize}))
        return;
    int cursor = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        // Clearing while filling is sound because cursor never exceeds slot, so filled entries lie
        // below the one cleared. With icons in slots 0 and 2, slot 2 clears entry 2 and then fills
        // entry 1.
        m_icons[slot] = Entry();
        ShellNotifyIconRecord record;
        std::memcpy(&record, m_dataView + slot * kRecordSize, sizeof record);
        if (record.dwMessage == kEmptySlot) {
            DebugPrint(u">> [CShellNotifyIcon::GetAPIHookInfo()] - (%d)No Data", slot);
            continue;
        }
        DebugPrint(u">> [CShellNotifyIcon::GetAPIHookInfo()] - (%d) - dwMessage(%d), hIcon(0x%x) ", slot,
                   static_cast<int>(record.dwMessage), record.hIcon);
        const bool shown = record.dwMessage == NIM_ADD || record.dwMessage == NIM_MODIFY;
        // A zero-filled slot in a new mapping reads as NIM_ADD, which is 0, so the message alone
        // proves nothing; the icon and flag tests reject it.
        if (!shown || record.hIcon == 0 || !(record.uFlags & NIF_ICON)) continue;
        // Entries fill in slot order; a failed conversion still takes its entry.
        Entry& entry = m_icons[cursor++];
        entry.image =
            Veltra::Services::Launcher::IconToImage(FromWord<void>(record.hIcon), m_iconWidth, m_iconHeight);
        entry.hWnd = FromWord<HWND__>(record.hWnd);
        entry.uCallbackMessage = record.uCallbackMessage;
        entry.uID = record.uID;
        DebugPrint(u">> [CShellNotifyIcon::GetAPIHookInfo()] - (%d)Get image", slot);
    }
    // Skipped slots use continue, not return, so the loop always ends here and the lock is
    // released.
    platform::LeaveSharedLock(m_lockView);
    DebugPrint(u">> [CShellNotifyIcon::GetAPIHookInfo()] - Done");
}

std::shared_ptr<nuvex::Image> CShellNotifyIcon::GetIconImage(int index) const {
    // The cast turns a negative index into a huge one, so a single comparison rejects both ends.
    if (static_cast<unsigned>(index) >= kSlotCount) return nullptr;
    return m_icons[index].image;
}

void CShellNotifyIcon::SendEvent(int index) const {
    if (static_cast<unsigned>(index) >= kSlotCount) return;
    const Entry& entry = m_icons[index];
    // An entry whose conversion failed still has its window, but without a picture it takes no
    // taps.
    if (!entry.image || !entry.hWnd) return;
    PostMessage(entry.hWnd, entry.uCallbackMessage, entry.uID, WM_LBUTTONDOWN);
}

void CShellNotifyIcon::DeInitShareMemory() {
    // The watch goes first because its callback holds a raw pointer to this object and could post
    // a job after the cancellation.
    if (m_watch) {
        RegistryCloseNotification(m_watch);
        m_watch = nullptr;
    }
    // After the watch is closed no job can be posted any more.
    MachineStatus::CancelMainThreadJobs(m_jobId);
    // The shared lock stays as it is: the hook or another reader may hold it.
    if (m_dataView) UnmapViewOfFile(m_dataView);
    if (m_lockView) UnmapViewOfFile(m_lockView);
    if (m_dataMapping) CloseHandle(m_dataMapping);
    if (m_lockMapping) CloseHandle(m_lockMapping);
    // Cleared pointers make a later scan return at once and allow another initialization.
    m_dataView = nullptr;
    m_lockView = nullptr;
    m_dataMapping = nullptr;
    m_lockMapping = nullptr;
    DebugPrint(u">> [CShellNotifyIcon::DeInitShareMemory()] - Done");
    for (Entry& entry : m_icons) entry = Entry();
}

}  // namespace Veltra::Services::Tray
