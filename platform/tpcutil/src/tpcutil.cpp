// The library "tpcutil.dll": its save-number entry, exported by ordinal.
#include "platform/tpcutil.h"

#include "platform/loader.h"

extern "C" {

HRESULT SaveNumberToContact(HWND window, LPCWSTR number) {
    if (!number || !*number) return E_INVALIDARG;
    return platform::tpcutil::RecordSaveNumberRequest(window, number) ? S_OK : E_FAIL;
}

// (extern: a const table would otherwise stay inside the library.)
extern const DllOrdinal DllOrdinals[] = {{TPCUTIL_SAVENUMBERTOCONTACT_ORDINAL, "SaveNumberToContact"},
                                         {0, nullptr}};

}  // extern "C"
