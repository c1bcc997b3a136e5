// The tray icons of other programs, mirrored for the shell's pages: an
// outside tray hook records each icon's latest notification call in shared
// memory and touches a registry key; the service re-reads the records, turns
// up to four icons into engine images, and passes a tap to the icon's owner.
#pragma once

#include <cstdint>
#include <memory>

#include "corvane/ScriptLifeline.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/event.h"
#include "nuvex/Image.h"
#include "platform/broker.h"
#include "platform/window.h"

namespace Veltra::Services::Tray {

// The records: four slots of 156 bytes, each the call's message and the
// owner's notification data as it passed them.
inline constexpr char16_t kDataMappingName[] = u"DataMapping_Veltra";
inline constexpr char16_t kLockMappingName[] = u"CSMapping_Veltra";
inline constexpr char16_t kChangeKey[] = u"Software\\NTQ\\SHRelay";
inline constexpr int kSlotCount = 4;
inline constexpr DWORD kRecordSize = 156;
inline constexpr DWORD kDataMappingSize = kSlotCount * kRecordSize;
inline constexpr DWORD kEmptySlot = 255;

#ifndef NIM_ADD
#define NIM_ADD 0
#define NIM_MODIFY 1
#define NIM_DELETE 2
#define NIF_MESSAGE 1
#define NIF_ICON 2
#define NIF_TIP 4
#endif

// One slot as the hook writes it (all fields little-endian).
struct ShellNotifyIconRecord {
    uint32_t dwMessage;
    uint32_t cbSize;
    uint32_t hWnd;
    uint32_t uID;
    uint32_t uFlags;
    uint32_t uCallbackMessage;
    uint32_t hIcon;
    char16_t szTip[64];
};
static_assert(sizeof(ShellNotifyIconRecord) == kRecordSize);

// The lock's mapping holds a process-shared lock, which is larger than the
// platform's own critical section record.
DWORD LockMappingSize();

// How long a scan waits for the hook to let go of the lock: a hook that
// hangs holding it cannot freeze the UI thread.
inline constexpr DWORD kLockTimeout = 500;

class CShellNotifyIcon : public corvane::ScriptTracked {
public:
    // Needs the UI thread's dispatcher (its job id is drawn from it).
    CShellNotifyIcon();
    virtual ~CShellNotifyIcon();
    CShellNotifyIcon(const CShellNotifyIcon&) = delete;
    CShellNotifyIcon& operator=(const CShellNotifyIcon&) = delete;

    // Fired on the UI thread after every re-read.
    corvane::event<void()> OnUpdate;

    // Opens the mappings and the lock, watches the change key and posts the
    // first re-read. Meant to be called once.
    void InitializeShareMemory();
    // The image of entry index; null outside 0..3 or for an entry without one.
    std::shared_ptr<nuvex::Image> GetIconImage(int index) const;
    // Posts the owner's callback message for a tap on entry index (wParam =
    // its identifier, lParam = WM_LBUTTONDOWN); nothing for an entry without
    // an image or window.
    void SendEvent(int index) const;

    // The re-read: the mirrored icons, packed from entry 0 in slot order.
    // Nothing happens before the data mapping exists, or when the lock
    // cannot be had in time.
    void GetAPIHookInfo();

private:
    struct Entry {
        std::shared_ptr<nuvex::Image> image;
        HWND hWnd = nullptr;
        UINT uCallbackMessage = 0;
        UINT uID = 0;
    };

    static void NotifyCallbackProcedure(HREGNOTIFY notification, DWORD_PTR userData, const BYTE* data,
                                        UINT size);
    void PostReread();
    void DeInitShareMemory();

    JobId m_jobId;
    int m_iconWidth;
    int m_iconHeight;
    HANDLE m_dataMapping = nullptr;
    HANDLE m_lockMapping = nullptr;
    uint8_t* m_dataView = nullptr;
    void* m_lockView = nullptr;
    HREGNOTIFY m_watch = nullptr;
    Entry m_icons[kSlotCount];
};

}  // namespace Veltra::Services::Tray
