// The "Contacts" log of the shell, through the services' host (none while no
// host is set).
#pragma once

#include "corvane/Log.h"
#include "veltra/services/host/ServiceHost.h"

namespace Veltra::services::contacts {

inline boost::intrusive_ptr<Log::IScopedLog> ContactsLog() {
    return Services::ServiceHost::GetScopedLog(u"Contacts");
}

}  // namespace Veltra::services::contacts
