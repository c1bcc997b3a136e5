// The platform's HTTP layer in asynchronous mode, over libcurl's multi
// interface. Sessions, connect and request handles keep the platform's
// shapes; one thread of the layer drives every transfer and calls each
// handle's status callback there: 20, 21, 30 and 40 as the request goes
// out, 110 with the new URL (UTF-16) for each redirect followed, 100 when an
// asynchronous step completes (its INTERNET_ASYNC_RESULT carries the error),
// 50 and 51 after the transfer of a request that does not keep its connection
// (which is then closed) and 70 once a handle is closed. HttpSendRequestW starts
// the transfer and fails with ERROR_IO_PENDING; the 100 that follows means the
// final response's headers are in (after redirects to http or https and after
// an authentication round); InternetReadFileExA then hands out the body as it
// arrives, or fails with ERROR_IO_PENDING and fills the caller's buffer
// before the next 100.
//
// A redirect that would send a request's body on to another scheme, host or
// port (307, 308) is not followed: the request fails with
// ERROR_HTTP_REDIRECT_FAILED. A request that failed may be sent again.
//
// The layer decodes nothing: bodies arrive as the server sent them. TLS peers
// are verified against the host's roots and the device's own
// (platform::AddTrustedRootCertificate). The user name and password of a
// connect handle go only to its own host and port. Cookies are shared by the
// sessions of the process unless a request asks for none.
#pragma once

#include <string>

#include "platform/types.h"

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;

typedef void (*INTERNET_STATUS_CALLBACK)(HINTERNET handle, DWORD_PTR context, DWORD status,
                                         LPVOID information, DWORD informationLength);
#define INTERNET_INVALID_STATUS_CALLBACK (reinterpret_cast<INTERNET_STATUS_CALLBACK>(-1))

#define INTERNET_OPEN_TYPE_PRECONFIG 0u
#define INTERNET_OPEN_TYPE_DIRECT 1u
#define INTERNET_OPEN_TYPE_PROXY 3u

#define INTERNET_FLAG_ASYNC 0x10000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_COOKIES 0x00080000u
#define INTERNET_FLAG_NO_UI 0x00000200u

#define INTERNET_SERVICE_HTTP 3u
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define INTERNET_STATUS_CONNECTING_TO_SERVER 20u
#define INTERNET_STATUS_CONNECTED_TO_SERVER 21u
#define INTERNET_STATUS_SENDING_REQUEST 30u
#define INTERNET_STATUS_RECEIVING_RESPONSE 40u
#define INTERNET_STATUS_CLOSING_CONNECTION 50u
#define INTERNET_STATUS_CONNECTION_CLOSED 51u
#define INTERNET_STATUS_HANDLE_CLOSING 70u
#define INTERNET_STATUS_REQUEST_COMPLETE 100u
#define INTERNET_STATUS_REDIRECT 110u

#define INTERNET_OPTION_RECEIVE_TIMEOUT 6u
#define INTERNET_OPTION_DATA_RECEIVE_TIMEOUT 8u
// Which client certificate a server that asks for one gets; 0 (none) is the
// only one this device has.
#define INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT 47u
#define INTERNET_OPTION_HTTP_VERSION 59u

#define HTTP_ADDREQ_FLAG_ADD 0x20000000u
#define HTTP_ADDREQ_FLAG_REPLACE 0x80000000u

#define HTTP_QUERY_CONTENT_TYPE 1u
#define HTTP_QUERY_CONTENT_DESCRIPTION 4u
#define HTTP_QUERY_CONTENT_LENGTH 5u
#define HTTP_QUERY_LAST_MODIFIED 11u
#define HTTP_QUERY_STATUS_CODE 19u
#define HTTP_QUERY_CONTENT_ENCODING 29u
#define HTTP_QUERY_SET_COOKIE 43u
#define HTTP_QUERY_CONTENT_RANGE 53u
#define HTTP_QUERY_ETAG 54u

#define IRF_ASYNC 0x00000001u

#ifndef ERROR_IO_PENDING
#define ERROR_IO_PENDING 997L
#endif
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_SEC_CERT_DATE_INVALID 12037L
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038L
#define ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED 12044L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#define ERROR_HTTP_REDIRECT_FAILED 12156L
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157L

struct INTERNET_ASYNC_RESULT {
    DWORD_PTR dwResult;
    DWORD dwError;
};

struct HTTP_VERSION_INFO {
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
};

struct INTERNET_BUFFERSA {
    DWORD dwStructSize;
    INTERNET_BUFFERSA* Next;
    LPCSTR lpcszHeader;
    DWORD dwHeadersLength;
    DWORD dwHeadersTotal;
    LPVOID lpvBuffer;
    DWORD dwBufferLength;
    DWORD dwBufferTotal;
    DWORD dwOffsetLow;
    DWORD dwOffsetHigh;
};

// A proxy is "host:port" or "http://host:port" for an HTTP proxy, and
// "socks=host:port" (SOCKS 4), "socks4://host:port" or "socks5://host:port"
// for a SOCKS proxy. Only INTERNET_FLAG_ASYNC sessions are supported.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
// Sets the callback of the handle; handles made from it later inherit it.
INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
// Host names are letters, digits, '-', '.', '_' or a bracketed IPv6 address;
// anything else fails with ERROR_INTERNET_INVALID_URL.
HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, LPCWSTR userName,
                           LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context);
HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context);
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);
// Each "Name: value" line of the text; with HTTP_ADDREQ_FLAG_REPLACE an
// existing header of that name is replaced (an empty value removes it).
BOOL HttpAddRequestHeadersW(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers);
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);
// The first occurrence of a header of the final response, as text; the
// lengths are in bytes. ERROR_HTTP_HEADER_NOT_FOUND when absent,
// ERROR_INSUFFICIENT_BUFFER (with the length needed) when it does not fit.
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
BOOL InternetReadFileExA(HINTERNET request, INTERNET_BUFFERSA* buffers, DWORD flags, DWORD_PTR context);
BOOL InternetCloseHandle(HINTERNET handle);

namespace platform {

// Adds a PEM certificate to the device's trusted roots, kept in the device
// root for every process of the device.
void AddTrustedRootCertificate(const std::string& pem);
void ClearTrustedRootCertificates();

}  // namespace platform
