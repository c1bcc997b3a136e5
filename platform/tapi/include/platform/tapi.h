// Telephony (TAPI) line devices. There is no telephony service here: the
// line devices are a list in the device root's registry (HKLM
// "Comm\Tapi\Lines", a numbered subkey each with "LineName", "Address" and
// optionally "MaxVersion"),
// which tests seed and every process sees; each device has one address.
// Versions 0x00010004 to 0x00020002 are spoken.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

typedef struct HLINEAPP__* HLINEAPP;
typedef void* HINSTANCE;
typedef void (*LINECALLBACK)(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2, DWORD_PTR param3);

#define LINEINITIALIZEEXOPTION_USEHIDDENWINDOW 0x00000001u
#define LINEINITIALIZEEXOPTION_USEEVENT 0x00000002u
#define LINEINITIALIZEEXOPTION_USECOMPLETIONPORT 0x00000003u

#define STRINGFORMAT_UNICODE 0x00000002u

#define LINEERR_BADDEVICEID ((LONG)0x80000002)
#define LINEERR_INCOMPATIBLEAPIVERSION ((LONG)0x8000000C)
#define LINEERR_INVALADDRESSID ((LONG)0x80000015)
#define LINEERR_INVALAPPHANDLE ((LONG)0x80000016)
#define LINEERR_INVALPOINTER ((LONG)0x80000035)
#define LINEERR_STRUCTURETOOSMALL ((LONG)0x8000004D)

struct LINEINITIALIZEEXPARAMS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwOptions;
    union {
        HANDLE hEvent;
        HANDLE hCompletionPort;
    } Handles;
    DWORD dwCompletionKey;
};

struct LINEEXTENSIONID {
    DWORD dwExtensionID0;
    DWORD dwExtensionID1;
    DWORD dwExtensionID2;
    DWORD dwExtensionID3;
};

// The fixed part; the variable part (the line name) follows it in the
// caller's record of dwTotalSize bytes.
struct LINEDEVCAPS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwProviderInfoSize;
    DWORD dwProviderInfoOffset;
    DWORD dwSwitchInfoSize;
    DWORD dwSwitchInfoOffset;
    DWORD dwPermanentLineID;
    DWORD dwLineNameSize;
    DWORD dwLineNameOffset;
    DWORD dwStringFormat;
    DWORD dwAddressModes;
    DWORD dwNumAddresses;
};

struct LINEADDRESSCAPS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwLineDeviceID;
    DWORD dwAddressSize;
    DWORD dwAddressOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    DWORD dwAddressSharing;
};

// Opens a line application; *deviceCount is the number of line devices now.
LONG lineInitializeEx(HLINEAPP* lineApp, HINSTANCE instance, LINECALLBACK callback, LPCWSTR appName,
                      DWORD* deviceCount, DWORD* apiVersion, LINEINITIALIZEEXPARAMS* params);
LONG lineNegotiateAPIVersion(HLINEAPP lineApp, DWORD device, DWORD lowVersion, DWORD highVersion,
                             DWORD* apiVersion, LINEEXTENSIONID* extensionId);
// A record whose fixed part fits but whose text does not is filled without
// the text (its size 0) and answers the size it needs in dwNeededSize.
LONG lineGetDevCaps(HLINEAPP lineApp, DWORD device, DWORD apiVersion, DWORD extVersion, LINEDEVCAPS* caps);
LONG lineGetAddressCaps(HLINEAPP lineApp, DWORD device, DWORD address, DWORD apiVersion, DWORD extVersion,
                        LINEADDRESSCAPS* caps);
LONG lineShutdown(HLINEAPP lineApp);

namespace platform {

struct LineDevice {
    std::u16string name;
    std::u16string address;
    // The newest version the device's provider speaks ("MaxVersion"); a
    // device below the version a program asks for refuses to negotiate.
    DWORD highestVersion = 0x00020002;
};

// Replaces the line devices, in device order.
void SetLineDevices(const std::vector<LineDevice>& devices);
// Line applications open now in this process.
size_t OpenLineApps();

}  // namespace platform
