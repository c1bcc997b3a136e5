// The program's crash guard. The entry runs the program through it:
//
//     int main(int argc, char** argv) {
//         return Veltra::RunWithCrashGuard(VeltraMain, argc, argv);
//     }
//
// and, once the settings are read, tells it whether dumps are wanted and
// which log takes its trace line:
//
//     Veltra::SetCrashDumpsEnabled(enableCrashDumps != 0);
//     Veltra::SetCrashTraceLog(application.GetScopedLog(u"veltramain"));
//
// A C++ exception that leaves the entry, or a fatal signal on any thread
// (segmentation fault, bus error, illegal instruction, arithmetic fault,
// abort, bad system call), goes to CrashExceptionFilter: an optional dump
// (see CrashDump.h) and a trace line. An exception then ends the process with
// the exception code's low byte as exit status (0x63 for a C++ exception); a
// signal is raised again with its default action, so the process dies of it.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "corvane/Log.h"
#include "veltra/CrashDump.h"

namespace Veltra {

// Installs the fatal-signal handlers (on an alternate stack for the calling
// thread, so a stack overflow there is caught too), prepares the dump and
// warms up the backtrace. Idempotent; RunWithCrashGuard calls it.
void InstallCrashGuard();

// Runs `entry` under the guard and returns its result; an exception leaving
// it is filtered and ends the process.
int RunWithCrashGuard(int (*entry)(int, char**), int argc, char** argv);

// The crash-dumps flag, off until the entry sets it.
void SetCrashDumpsEnabled(bool enabled);
bool CrashDumpsEnabled();

// The "veltramain" log the filter traces to; returns the previous one. The
// log's manager must outlive its use here: clear it (null) before the
// manager goes away.
boost::intrusive_ptr<Log::IScopedLog> SetCrashTraceLog(boost::intrusive_ptr<Log::IScopedLog> log);

// Writes the dump when the flag is set, releases the graphics resources and
// traces the kind of exception; returns 1 (the guard handles it). On the
// signal path the resources are left to the end of the process and the
// trace line is written by the guard's own thread, waited for at most
// kCrashTraceWaitMs, because a handler may not take locks or allocate.
constexpr int kCrashTraceWaitMs = 2000;
int CrashExceptionFilter(uint32_t code, const CrashExceptionPointers* pointers);

}  // namespace Veltra
