// The phone's connection manager: programs ask it for a network connection to
// a destination network before they open sockets. There is no radio here: the
// destinations, what establishing each of them gives, their proxies and a
// desktop pass-through are a configuration kept in the device root, which
// tests write and every process of the device reads. Every establish and
// release call is recorded there too.
//
// By default every URL maps to the Internet destination, which connects at
// once without a proxy; the other standard destinations do not connect.
#pragma once

#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/types.h"
#include "platform/window.h"

// The standard destination networks and the proxy provider. The values are
// this platform's own.
inline constexpr GUID IID_DestNetInternet = {0x7a1c0001, 0x5e4b, 0x4c2a, {0x9d, 0x10, 0, 0, 0, 0, 0, 1}};
inline constexpr GUID IID_DestNetCorp = {0x7a1c0001, 0x5e4b, 0x4c2a, {0x9d, 0x10, 0, 0, 0, 0, 0, 2}};
inline constexpr GUID IID_DestNetWAP = {0x7a1c0001, 0x5e4b, 0x4c2a, {0x9d, 0x10, 0, 0, 0, 0, 0, 3}};
inline constexpr GUID IID_DestNetSecureWAP = {0x7a1c0001, 0x5e4b, 0x4c2a, {0x9d, 0x10, 0, 0, 0, 0, 0, 4}};
inline constexpr GUID IID_ConnPrv_IProxyExtension = {
    0x7a1c0002, 0x5e4b, 0x4c2a, {0x9d, 0x10, 0, 0, 0, 0, 0, 1}};

#define CONNMGR_PARAM_GUIDDESTNET 0x1u

#define CONNMGR_FLAG_PROXY_HTTP 0x1u
#define CONNMGR_FLAG_PROXY_WAP 0x2u
#define CONNMGR_FLAG_PROXY_SOCKS4 0x4u
#define CONNMGR_FLAG_PROXY_SOCKS5 0x8u

#define CONNMGR_PRIORITY_USERINTERACTIVE 0x08000u

#define CONNMGR_STATUS_UNKNOWN 0x00u
#define CONNMGR_STATUS_CONNECTED 0x10u
#define CONNMGR_STATUS_SUSPENDED 0x11u
#define CONNMGR_STATUS_DISCONNECTED 0x20u
#define CONNMGR_STATUS_CONNECTIONFAILED 0x21u
#define CONNMGR_STATUS_CONNECTIONCANCELED 0x22u
#define CONNMGR_STATUS_CONNECTIONDISABLED 0x23u
#define CONNMGR_STATUS_NOPATHTODESTINATION 0x24u
#define CONNMGR_STATUS_WAITINGFORPATH 0x25u
#define CONNMGR_STATUS_WAITINGFORPHONE 0x26u
#define CONNMGR_STATUS_PHONEOFF 0x27u
#define CONNMGR_STATUS_WAITINGCONNECTION 0x40u
#define CONNMGR_STATUS_WAITINGFORNETWORK 0x42u
#define CONNMGR_STATUS_WAITINGDISCONNECTION 0x80u

// Connection types of the detailed status.
#define CM_CONNTYPE_UNKNOWN 0u
#define CM_CONNTYPE_CELLULAR 1u
#define CM_CONNTYPE_NIC 2u
#define CM_CONNTYPE_BLUETOOTH 3u
#define CM_CONNTYPE_UNIMODEM 4u
#define CM_CONNTYPE_PC 7u

#ifndef WAIT_OBJECT_0
#define WAIT_OBJECT_0 0x00000000u
#endif
#ifndef WAIT_TIMEOUT
#define WAIT_TIMEOUT 0x00000102u
#endif

struct CONNMGR_CONNECTIONINFO {
    DWORD cbSize;
    DWORD dwParams;
    DWORD dwFlags;
    DWORD dwPriority;
    BOOL bExclusive;
    BOOL bDisabled;
    GUID guidDestNet;
    HWND hWnd;
    UINT uMsg;
    LPARAM lParam;
    ULONG ulMaxCost;
    ULONG ulMinRcvBw;
    ULONG ulMaxConnLatency;
};

// A connection's proxy as the proxy provider answers it.
struct PROXY_CONFIG {
    DWORD dwType;  // CONNMGR_FLAG_PROXY_*
    BOOL dwEnable;
    WCHAR szProxyServer[256];
    WCHAR szUsername[32];
    WCHAR szPassword[32];
    WCHAR szProxyOverride[64];
    WCHAR szExtraInfo[256];
};

struct CONNMGR_CONNECTION_IPADDR {
    DWORD cIPAddr;
    BYTE IPAddr[1][16];
};

// One live connection of the device; the records form a chain in the
// caller's buffer.
struct CONNMGR_CONNECTION_DETAILED_STATUS {
    CONNMGR_CONNECTION_DETAILED_STATUS* pNext;
    DWORD dwVer;
    DWORD dwParams;
    DWORD dwType;
    DWORD dwSubtype;
    DWORD dwFlags;
    DWORD dwSecure;
    GUID guidDestNet;
    GUID guidSourceNet;
    WCHAR* szDescription;
    WCHAR* szAdapterName;
    DWORD dwConnectionStatus;
    DWORD dwSignalQuality;
    CONNMGR_CONNECTION_IPADDR* pIPAddr;
};

// An event that is set while the connection manager takes requests (always,
// unless a test holds it back); close it with CloseHandle and wait for it
// with platform::WaitForConnMgrEvent.
HANDLE ConnMgrApiReadyEvent();

// The destination network of a URL: the first mapping rule whose host suffix
// ends the URL's host, else the Internet. E_FAIL, with GUID_NULL, for a
// rule that maps to GUID_NULL or a URL without a host. The index is unused.
HRESULT ConnMgrMapURL(LPCWSTR url, GUID* destination, DWORD* index);

// Establishes a connection to info->guidDestNet and waits for the outcome at
// most timeoutMs: S_OK with CONNMGR_STATUS_CONNECTED and a connection handle,
// else E_FAIL with the destination's status (CONNMGR_STATUS_WAITINGCONNECTION
// when it did not answer in time) and INVALID_HANDLE_VALUE. The connection
// takes the destination's first proxy whose type info->dwFlags allows.
HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* info, HANDLE* connection, DWORD timeoutMs,
                                       DWORD* status);
// Releases a connection; E_INVALIDARG for one that is not open.
HRESULT ConnMgrReleaseConnection(HANDLE connection, LONG cache);
// The proxy provider's answer for a connection: IID_ConnPrv_IProxyExtension
// fills a PROXY_CONFIG (size at least sizeof(PROXY_CONFIG)); E_FAIL when the
// connection has no proxy, E_INVALIDARG for anything else.
HRESULT ConnMgrProviderMessage(HANDLE connection, const GUID* provider, DWORD* index, DWORD message1,
                               DWORD message2, BYTE* params, ULONG paramsSize);
// The live connections: the desktop pass-through (type PC, with an IP
// address) when it is up, the device's links that are up, and each open
// connection (cellular). ERROR_INSUFFICIENT_BUFFER
// as an HRESULT, with the size needed, when the buffer is too small; E_FAIL,
// writing nothing, when there is no connection.
HRESULT ConnMgrQueryDetailedStatus(CONNMGR_CONNECTION_DETAILED_STATUS* buffer, DWORD* size);

namespace platform {

// Waits at most timeoutMs milliseconds of the process clock (as
// WaitForSingleObject does) for an event of ConnMgrApiReadyEvent:
// WAIT_OBJECT_0 once it is set, else WAIT_TIMEOUT (also for a handle that is
// no such event).
DWORD WaitForConnMgrEvent(HANDLE event, DWORD timeoutMs);

// What establishing a destination gives.
struct ConnMgrProxy {
    DWORD type = CONNMGR_FLAG_PROXY_HTTP;
    bool enabled = true;
    std::u16string server;  // "host:port"
};
struct ConnMgrDestination {
    GUID id = GUID_NULL;
    DWORD status = CONNMGR_STATUS_CONNECTED;  // the outcome
    DWORD delayMs = 0;                        // before the outcome; INFINITE never answers
    std::vector<ConnMgrProxy> proxies;        // in order of preference
};
// Replaces the destination's entry (one entry per id).
void SetConnMgrDestination(const ConnMgrDestination& destination);
// A mapping rule: hosts equal to the suffix, or ending in "." and the suffix
// (without regard to case), map to the destination. Rules are tried in the
// order added.
void AddConnMgrUrlRule(const std::u16string& hostSuffix, const GUID& destination);
void SetConnMgrDesktopPassThrough(bool up);
// A link of the device that is up (a network card, Bluetooth, a modem, the
// desktop, a cellular data session), of a CM_CONNTYPE_* type, with an IP
// address or without one yet.
struct ConnMgrLink {
    DWORD type = CM_CONNTYPE_NIC;
    bool hasAddress = true;
};
// Replaces the links that are up.
void SetConnMgrLinks(const std::vector<ConnMgrLink>& links);
void SetConnMgrApiReady(bool ready);
// Back to the default configuration; the call record stays.
void ResetConnMgr();

struct ConnMgrCall {
    enum class Kind { Establish, Release };
    Kind kind;
    DWORD processId;
    GUID destination;  // Establish: the request's; Release: the connection's
    DWORD flags;       // Establish: the request's proxy flags; Release: the cache flag
    DWORD status;      // Establish: the outcome; Release: 0
};
// The calls of every process on this device root, oldest first.
std::vector<ConnMgrCall> ConnMgrCalls();
void ClearConnMgrCalls();

}  // namespace platform
