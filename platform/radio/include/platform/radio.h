// The radio interface. There is no radio here; a test hook delivers the
// radio's unsolicited notifications, such as an operator's broadcast text,
// and the device-specific commands are kept with the state they change.
// As on the phone, each open handle gets its notifications on the radio's own
// thread, never on the caller's.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

typedef struct RilHandle__* HRIL;
typedef void (*RILRESULTCALLBACK)(DWORD code, HRESULT commandId, const void* data, DWORD dataSize,
                                  DWORD param);
typedef void (*RILNOTIFYCALLBACK)(DWORD code, const void* data, DWORD dataSize, DWORD param);

// A notification code is its class (a bit of the high half) and a number.
#define RIL_NCLASS_ALL 0xFFFF0000u
#define RIL_NCLASS_DEVSPECIFIC 0x80000000u
#define RIL_NOTIFY_BROADCASTMESSAGE 0x80000004u

// Opens the radio on a port for the notification classes of the mask;
// E_FAIL, with a null handle, while a test keeps the radio unavailable.
HRESULT RIL_Initialize(DWORD index, RILRESULTCALLBACK resultCallback, RILNOTIFYCALLBACK notifyCallback,
                       DWORD notificationClasses, DWORD param, HRIL* ril);
// Closes the handle. Once it returns, its callbacks are not running and will
// not run again.
HRESULT RIL_Deinitialize(HRIL ril);
// Asks the SIM for the subscriber's identity. This radio has no SIM to ask:
// the identities of the device are kept in the registry (HKLM
// "Software\NTQ\PhoneInfo") and its number on the telephony lines, so the
// command answers E_NOTIMPL, and E_INVALIDARG for a handle that is not open.
HRESULT RIL_GetUserIdentity(HRIL ril);

namespace platform {

// Delivers a notification to every open handle whose class mask takes it,
// each on its radio thread; `text` goes out as a NUL-terminated wide string
// (its size in bytes includes the NUL). Answers how many handles take it.
size_t DeliverRadioNotification(DWORD code, const std::u16string& text);
// Waits at most timeoutMs for every delivered notification to have run.
bool WaitForRadioIdle(DWORD timeoutMs);
void SetRadioAvailable(bool available);
size_t OpenRadioHandles();

}  // namespace platform

// Sends a device-specific command. The command takes effect before the call
// returns and answers a positive command id; no result callback follows. The
// parameter block {1337, 1} (two 32-bit words) turns the data services off
// and {1337, 0} back on, shown in HKLM "System\State\Phone"
// "DataServicesDisabled" (1 while off). E_INVALIDARG for a handle that is
// not open or a null block.
HRESULT RIL_DevSpecific(HRIL ril, const BYTE* params, DWORD size);

namespace platform {

// Whether the handle is open now.
bool IsRadioHandleOpen(HRIL ril);

// The parameter blocks of every device-specific command this process sent,
// oldest first, also those refused.
std::vector<std::vector<BYTE>> RadioDevSpecificCommands();
// Device-specific commands answer `result` and change nothing while it is a
// failure (E_NOTIMPL: a radio without the command); S_OK restores. Also
// forgets the commands sent.
void SetRadioDevSpecificResult(HRESULT result);

// Installs the radio's library "ril.dll" on the device, or removes it (a
// phone without the radio library). Its exports RIL_Initialize,
// RIL_Deinitialize, RIL_GetUserIdentity and RIL_DevSpecific are the radio of
// this process: a program that loads it must export these functions to its
// libraries (linked with platform_radio_library and ENABLE_EXPORTS).
bool SetRadioLibraryPresent(bool present);

}  // namespace platform
