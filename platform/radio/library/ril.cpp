// The radio's library "ril.dll": its exports by name are the radio of the
// process that loads it, which provides them (the loader keeps a name away
// from the host's search path, and a library has no radio of its own).
#include "platform/radio.h"

// The exported names are the plain ones; the process's functions keep theirs.
extern "C" {
HRESULT ExportInitialize(DWORD index, RILRESULTCALLBACK resultCallback, RILNOTIFYCALLBACK notifyCallback,
                         DWORD notificationClasses, DWORD param, HRIL* ril) __asm__("RIL_Initialize");
HRESULT ExportDeinitialize(HRIL ril) __asm__("RIL_Deinitialize");
HRESULT ExportGetUserIdentity(HRIL ril) __asm__("RIL_GetUserIdentity");
HRESULT ExportDevSpecific(HRIL ril, const BYTE* params, DWORD size) __asm__("RIL_DevSpecific");
}

HRESULT ExportInitialize(DWORD index, RILRESULTCALLBACK resultCallback, RILNOTIFYCALLBACK notifyCallback,
                         DWORD notificationClasses, DWORD param, HRIL* ril) {
    return RIL_Initialize(index, resultCallback, notifyCallback, notificationClasses, param, ril);
}

HRESULT ExportDeinitialize(HRIL ril) {
    return RIL_Deinitialize(ril);
}

HRESULT ExportGetUserIdentity(HRIL ril) {
    return RIL_GetUserIdentity(ril);
}

HRESULT ExportDevSpecific(HRIL ril, const BYTE* params, DWORD size) {
    return RIL_DevSpecific(ril, params, size);
}
