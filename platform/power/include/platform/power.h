// Power management: message queues of fixed-size records that one side writes
// and the other reads (with a wait), the registration that delivers power
// broadcasts into such a queue, the power state of devices such as the
// backlight "BKL1:", and the system power state and unattended mode, which
// every process of the device root shares. The system's power manager is this
// stand-in: it starts with every device on (D0), and tests turn the backlight
// off and on through SetBacklightOn, which changes the state and broadcasts
// the transition.
#pragma once

#include "platform/types.h"

typedef DWORD* PDWORD;

struct MSGQUEUEOPTIONS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMaxMessages;  // 0: no limit
    DWORD cbMaxMessage;   // longest record the queue takes
    BOOL bReadAccess;
};
typedef MSGQUEUEOPTIONS* LPMSGQUEUEOPTIONS;

#define MSGQUEUE_NOPRECOMMIT 0x00000001
#define MSGQUEUE_ALLOW_BROKEN 0x00000002
#define MSGQUEUE_MSGALERT 0x00000001

// Power broadcast kinds (the first word of a record).
#define PBT_TRANSITION 0x00000001
#define PBT_RESUME 0x00000002
#define PBT_POWERSTATUSCHANGE 0x00000004
#define PBT_POWERINFOCHANGE 0x00000008
#define POWER_NOTIFY_ALL 0xFFFFFFFF

// What a power notification carries: the kind, the system power state's
// flags and its name.
struct POWER_BROADCAST {
    DWORD Message;
    DWORD Flags;
    DWORD Length;  // bytes of SystemPowerState
    WCHAR SystemPowerState[1];
};

enum CEDEVICE_POWER_STATE {
    PwrDeviceUnspecified = -1,
    D0 = 0,
    D1 = 1,
    D2 = 2,
    D3 = 3,
    D4 = 4,
    PwrDeviceMaximum = 5,
};

#define POWER_NAME 0x00000001

// A new queue, empty, for reading or for writing (name null: unnamed).
HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options);
// Takes the oldest record. Waits at most `timeout` ms (INFINITE: without
// limit); when none came, FALSE with ERROR_TIMEOUT. A record longer than the
// buffer stays queued: FALSE with ERROR_INSUFFICIENT_BUFFER.
BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, DWORD timeout,
                  DWORD* flags);
// Appends a record; FALSE with ERROR_INSUFFICIENT_BUFFER when it is longer
// than the queue's limit, ERROR_OUTOFMEMORY when the queue is full.
BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, DWORD timeout, DWORD flags);
BOOL CloseMsgQueue(HANDLE queue);

// Delivers the power broadcasts whose kind is in `flags` into the queue until
// StopPowerNotifications; null when the queue is not open.
HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags);
BOOL StopPowerNotifications(HANDLE notification);

// Device power states, by device name ("BKL1:"), without regard to case.
DWORD GetDevicePower(LPCWSTR device, DWORD flags, CEDEVICE_POWER_STATE* state);
DWORD SetDevicePower(LPCWSTR device, DWORD flags, CEDEVICE_POWER_STATE state);

#ifndef ERROR_OUTOFMEMORY
#define ERROR_OUTOFMEMORY 14L
#endif

// System power states. The current state's name and flags are the device's:
// every process of the device root sees the same, "on" (POWER_STATE_ON)
// until SetSystemPowerState changes it.
#define POWER_STATE_ON 0x00010000u
#define POWER_STATE_OFF 0x00020000u
#define POWER_STATE_CRITICAL 0x00040000u
#define POWER_STATE_BOOT 0x00080000u
#define POWER_STATE_IDLE 0x00100000u
#define POWER_STATE_SUSPEND 0x00200000u
#define POWER_STATE_RESET 0x00800000u
#define POWER_FORCE 0x00001000u

// Copies the current state's name (at most `units` characters with the
// terminator) and its flags; ERROR_INSUFFICIENT_BUFFER when the name does not
// fit.
DWORD GetSystemPowerState(LPWSTR name, DWORD units, PDWORD flags);
// Makes the named state the current one (names of up to MAX_PATH - 1
// characters); ERROR_INVALID_PARAMETER for a null or empty name.
DWORD SetSystemPowerState(LPCWSTR name, DWORD flags, DWORD options);

// Requests to the power manager's policy. Of these only unattended mode is
// offered: data non-zero asks for it, 0 gives a request back; the device
// stays unattended while any request of any process is open. Other messages
// fail with ERROR_NOT_SUPPORTED.
#define PPN_REEVALUATESTATE 0x0001u
#define PPN_POWERCHANGE 0x0002u
#define PPN_UNATTENDEDMODE 0x0003u
BOOL PowerPolicyNotify(DWORD message, DWORD data);

namespace platform {

// The backlight's device name.
inline constexpr char16_t kBacklightDevice[] = u"BKL1:";

// Turns the backlight on (D0) or off (D4) and, when that changed its state,
// broadcasts a power-state transition to every registered queue. The
// backlight is on until a caller turns it off.
void SetBacklightOn(bool on);
// Forgets every device state (all on again); registrations stay.
void ResetPowerStates();

// The open unattended-mode requests of the device root.
int UnattendedModeRequests();

}  // namespace platform
