// The "Contacts" log of the shell, through the services' host (none while no
// host is set).
#pragma once

#include "corvane/Log.h"
#include "veltra/services/host/ServiceHost.h"

namespace Veltra::Services::Contacts {

inline boost::intrusive_ptr<Log::IScopedLog> ContactsLog() {
    return Services::Host::ServiceHost::GetScopedLog(u"Contacts");
}

}  // namespace Veltra::Services::Contacts
