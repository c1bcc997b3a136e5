// What the HTTP clients over the platform's HTTP layer share: the table by
// which the layer's thread finds the client and the UI-thread job id of a
// handle's notifications, the server port of a URL, and the response headers
// of a request.
#pragma once

#include <initializer_list>

#include "corvane/ThreadDispatcher.h"
#include "corvane/WebURL.h"
#include "veltra/services/http/RequestModel.h"

namespace Veltra::Services::HTTP {

struct InternetRoute {
    unsigned int client;  // the client's serial number
    JobId jobId;
};

// A serial number for a new client, never given twice; UI thread.
unsigned int NewInternetClientSerial();
// Written on the UI thread, read on the layer's thread.
void SetInternetRoute(void* handle, const InternetRoute& route);
bool FindInternetRoute(void* handle, InternetRoute& route);
void ClearInternetRoutes(std::initializer_list<void*> handles);

// The URL's port; an https URL without one goes to 443.
unsigned int ServerPort(corvane::WebURL& url);

// Leading decimal digits, as the headers' numbers are read.
long long ReadHeaderDecimal(const BString& text);

// The final response's status code and headers (each within 4096 bytes);
// nothing but a zero status when no status line could be read.
ResponseHeaders QueryResponseHeaders(void* request);

}  // namespace Veltra::Services::HTTP
