// The radio interface. There is no radio here; a test hook delivers the
// radio's unsolicited notifications, such as an operator's broadcast text.
// As on the phone, each open handle gets its notifications on the radio's own
// thread, never on the caller's.
#pragma once

#include <string>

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
