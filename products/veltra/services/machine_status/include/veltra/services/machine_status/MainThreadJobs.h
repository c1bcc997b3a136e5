// How the services hand registry-change reports from the broker's thread to
// the UI thread: one job per report on the UI-thread dispatcher, under an id
// that the reporting object drew for all its jobs.
#pragma once

#include <boost/function.hpp>

#include "corvane/ThreadDispatcher.h"

namespace Veltra::Services::MachineStatus {

// Draws a job id from the UI-thread dispatcher (atomically, so values may be
// made on any thread); throws std::exception when none is registered.
JobId NewMainThreadJobId();

// Queues the job under `id` on the UI-thread dispatcher. Called on the
// broker's thread, so it never throws: without a UI-thread dispatcher the
// report is dropped with a debug output line naming `source`. What the job
// throws when it runs is traced the same way and dropped. `source` is a
// literal: the job keeps it.
void PostChangeToMainThread(JobId id, boost::function<void()> job, const char16_t* source);

// Cancels the pending jobs of `id` when a UI-thread dispatcher is registered.
void CancelMainThreadJobs(JobId id);

}  // namespace Veltra::Services::MachineStatus
