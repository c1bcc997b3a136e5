/*
 * Hands work to the UI thread's dispatcher under job ids, so that its owner can later cancel what
 * is still queued. An owner reserves an id, posts each job with it and cancels by the same id.
 */
#include "veltra/services/machine_status/MainThreadJobs.h"

#include <exception>
#include <string>

#include "platform/debug_output.h"

namespace Veltra::Services::MachineStatus {

JobId NewMainThreadJobId() {
    return CThreadDispatcher::GetMain()->ReserveJobId();
}

namespace {

void Trace(const char16_t* source, const char16_t* what, const char* detail) {
    std::u16string line = source;
    line += what;
    // The step through unsigned char stops sign extension: byte 0xE9 becomes U+00E9, not U+FFE9.
    for (const char* c = detail; *c; ++c) line += static_cast<char16_t>(static_cast<unsigned char>(*c));
    line += u"\n";
    OutputDebugString(line.c_str());
}

// The dispatcher catches nothing: a job that throws is traced and dropped
// here, so that one failing read never ends the message loop.
void RunGuarded(const boost::function<void()>& job, const char16_t* source) {
    try {
        job();
    } catch (const std::exception& error) {
        Trace(source, u": change job failed: ", error.what());
    } catch (...) {
        Trace(source, u": change job failed", "");
    }
}

}  // namespace

void PostChangeToMainThread(JobId id, boost::function<void()> job, const char16_t* source) {
    // The lambda keeps source as a bare pointer, so the text must outlive the queued job, as a
    // string literal does.
    if (CThreadDispatcher::PostToMain(id, [job = std::move(job), source] { RunGuarded(job, source); }))
        return;
    Trace(source, u": registry change dropped, no UI-thread dispatcher", "");
}

void CancelMainThreadJobs(JobId id) {
    if (CThreadDispatcher* dispatcher = CThreadDispatcher::FindMain()) dispatcher->Cancel(id);
}

}  // namespace Veltra::Services::MachineStatus
