/*
 * Passes a service's questions on to the one host pointer kept here, and answers null or false
 * itself while none is set. The pointer is read afresh on each call, so a host put in by Set
 * answers from then on; the visibility event does not depend on it and keeps its connections.
 */
#include "veltra/services/host/ServiceHost.h"

#include <utility>

namespace Veltra::Services::Host::ServiceHost {

namespace {
IServiceHost* g_host = nullptr;
}  // namespace

IServiceHost* Set(IServiceHost* host) {
    return std::exchange(g_host, host);
}

IServiceHost* Get() {
    return g_host;
}

HWND GetMainWindow() {
    return g_host ? g_host->GetMainWindow() : nullptr;
}

bool GetVisibility() {
    return g_host && g_host->GetVisibility();
}

nuvex::Movie* GetRootMovie() {
    return g_host ? g_host->GetRootMovie() : nullptr;
}

boost::intrusive_ptr<Log::IScopedLog> GetScopedLog(const Bstrlib::BString& category) {
    return g_host ? g_host->GetScopedLog(category) : nullptr;
}

corvane::event<void()>& OnVisibilityChanged() {
    // Never destroyed, so that a late handler never meets a destroyed event.
    static auto* event = new corvane::event<void()>;
    return *event;
}

}  // namespace Veltra::Services::Host::ServiceHost
