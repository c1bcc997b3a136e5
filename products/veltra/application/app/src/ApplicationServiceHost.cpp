/*
 * Forwards what the services ask for to the Application, which is held by reference and must
 * outlive this object. Visibility changes travel the other way, from the Application's signal to
 * the services' own one.
 */
#include "ApplicationServiceHost.h"

#include "veltra/Application.h"

namespace Veltra {

ApplicationServiceHost::ApplicationServiceHost(Application& application) : m_application(application) {
    m_application.OnVisibilityChanged.Connect(this, &ApplicationServiceHost::OnVisibilityChanged);
    Services::Host::ServiceHost::Set(this);
}

ApplicationServiceHost::~ApplicationServiceHost() {
    // A host set after this one stays registered, because only the object still in place clears
    // the entry.
    if (Services::Host::ServiceHost::Get() == this) Services::Host::ServiceHost::Set(nullptr);
    m_application.OnVisibilityChanged.Disconnect(this, &ApplicationServiceHost::OnVisibilityChanged);
}

HWND ApplicationServiceHost::GetMainWindow() {
    return m_application.GetHWND();
}

bool ApplicationServiceHost::GetVisibility() {
    return m_application.GetVisibility();
}

nuvex::Movie* ApplicationServiceHost::GetRootMovie() {
    return m_application.GetMovie();
}

boost::intrusive_ptr<Log::IScopedLog> ApplicationServiceHost::GetScopedLog(const Bstrlib::BString& category) {
    return m_application.GetScopedLog(category);
}

void ApplicationServiceHost::OnVisibilityChanged() {
    Services::Host::ServiceHost::OnVisibilityChanged().Fire();
}

}  // namespace Veltra
