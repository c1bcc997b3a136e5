// Dial-up (RAS) connections. There is no modem here: the active connections
// are a list in the device root's registry (HKLM "Comm\RasConnections", a
// subkey per connection named by its handle), which tests seed and every
// process sees; hanging a connection up removes it.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

typedef struct HRASCONN__* HRASCONN;

#define RAS_MaxEntryName 20
#define RAS_MaxDeviceType 16
#define RAS_MaxDeviceName 128

// Device types.
#define RASDT_Modem u"modem"
#define RASDT_Isdn u"isdn"
#define RASDT_Direct u"direct"
#define RASDT_Vpn u"vpn"

struct RASCONN {
    DWORD dwSize;
    HRASCONN hrasconn;
    WCHAR szEntryName[RAS_MaxEntryName + 1];
};

enum RASCONNSTATE { RASCS_Connected = 0x2000, RASCS_Disconnected = 0x2001 };

struct RASCONNSTATUS {
    DWORD dwSize;
    RASCONNSTATE rasconnstate;
    DWORD dwError;
    WCHAR szDeviceType[RAS_MaxDeviceType + 1];
    WCHAR szDeviceName[RAS_MaxDeviceName + 1];
};

#define ERROR_BUFFER_TOO_SMALL 603L
#define ERROR_INVALID_SIZE 632L

// Fills the records (the first one's dwSize set to sizeof(RASCONN)) and the
// count; ERROR_BUFFER_TOO_SMALL with the size needed when they do not fit.
DWORD RasEnumConnections(RASCONN* connections, DWORD* size, DWORD* count);
// ERROR_INVALID_HANDLE for a connection that is not active.
DWORD RasGetConnectStatus(HRASCONN connection, RASCONNSTATUS* status);
DWORD RasHangUp(HRASCONN connection);

namespace platform {

struct RasConnection {
    std::u16string entryName;
    std::u16string deviceType;
    std::u16string deviceName;
};

// Replaces the active connections, in order.
void SetRasConnections(const std::vector<RasConnection>& connections);
std::vector<RasConnection> RasConnections();

}  // namespace platform
