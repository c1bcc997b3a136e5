// What the shell's services need of the shell, offered without a service
// including it: the main window, whether the shell shows and when that
// changes, the root movie and named logs. The Application sets the host once
// its window and root movie exist and clears it before it goes; a test sets
// its own. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "corvane/BString.h"
#include "corvane/Log.h"
#include "corvane/event.h"
#include "platform/window.h"

namespace nuvex {
class Movie;
}

namespace Veltra::Services::Host {

class IServiceHost {
public:
    virtual ~IServiceHost() = default;
    // Owner of the dialogs and programs a service opens.
    virtual HWND GetMainWindow() = 0;
    virtual bool GetVisibility() = 0;
    // The movie whose Lua states open the services' script modules.
    virtual nuvex::Movie* GetRootMovie() = 0;
    // A log of the category ("Shell", ...) on the shell's log manager.
    virtual boost::intrusive_ptr<Log::IScopedLog> GetScopedLog(const Bstrlib::BString& category) = 0;
};

namespace ServiceHost {

// Sets the host (null clears it) and returns the previous one.
IServiceHost* Set(IServiceHost* host);
IServiceHost* Get();

// The host's answers; null or false while no host is set.
HWND GetMainWindow();
bool GetVisibility();
nuvex::Movie* GetRootMovie();
boost::intrusive_ptr<Log::IScopedLog> GetScopedLog(const Bstrlib::BString& category);

// Fired by the host's owner after the shell showed or hid. Lives as long as
// the process, so a service may stay connected while hosts come and go.
corvane::event<void()>& OnVisibilityChanged();

}  // namespace ServiceHost

}  // namespace Veltra::Services::Host
