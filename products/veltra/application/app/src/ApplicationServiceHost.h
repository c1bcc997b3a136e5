// What the shell's services get of the Application: its main window,
// visibility, root movie and logs. Made once the engine runs, it is the
// services' host until it goes, and it passes the Application's visibility
// changes on to them.
#pragma once

#include "veltra/services/host/ServiceHost.h"

namespace Veltra {

class Application;

class ApplicationServiceHost final : public Veltra::Services::Host::IServiceHost {
public:
    explicit ApplicationServiceHost(Application& application);
    ~ApplicationServiceHost() override;
    ApplicationServiceHost(const ApplicationServiceHost&) = delete;
    ApplicationServiceHost& operator=(const ApplicationServiceHost&) = delete;

    HWND GetMainWindow() override;
    bool GetVisibility() override;
    nuvex::Movie* GetRootMovie() override;
    boost::intrusive_ptr<Log::IScopedLog> GetScopedLog(const Bstrlib::BString& category) override;

private:
    void OnVisibilityChanged();

    Application& m_application;
};

}  // namespace Veltra
