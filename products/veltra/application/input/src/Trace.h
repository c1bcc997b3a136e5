// Writes one message to a scoped log when the log takes its level.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "corvane/Log.h"

namespace Veltra::Input {

template <class... Parts>
void Trace(const boost::intrusive_ptr<Log::IScopedLog>& log, int level, const Parts&... parts) {
    if (!log || !log->IsEnabled(level)) return;
    const boost::intrusive_ptr<Log::LogMessage> message = log->BeginMessage(level);
    if (message) (*message << ... << parts);
}

}  // namespace Veltra::Input
