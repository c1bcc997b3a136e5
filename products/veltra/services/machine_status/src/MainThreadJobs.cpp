#include "veltra/services/MainThreadJobs.h"

#include <exception>
#include <string>

#include "platform/debug_output.h"

namespace Veltra::Services {

JobId NewMainThreadJobId() {
    return CThreadDispatcher::GetMain()->ReserveJobId();
}

void PostChangeToMainThread(JobId id, boost::function<void()> job, const char16_t* source) {
    if (CThreadDispatcher::PostToMain(id, std::move(job))) return;
    std::u16string line = source;
    line += u": registry change dropped, no UI-thread dispatcher\n";
    OutputDebugString(line.c_str());
}

void CancelMainThreadJobs(JobId id) {
    if (CThreadDispatcher* dispatcher = CThreadDispatcher::FindMain()) dispatcher->Cancel(id);
}

}  // namespace Veltra::Services
