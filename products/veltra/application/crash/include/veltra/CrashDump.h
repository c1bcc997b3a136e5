// Crash dump files: a small comma-separated text file, written when the
// program dies, that names the exception, every readable process, every
// module loaded in this one, the call stack and the memory use, so that the
// addresses can be matched to program images afterwards.
//
// Everything here runs inside a fatal-signal handler as well as on an
// ordinary thread: it only opens, reads and writes files, formats into
// buffers of its own and takes the call stack with a warmed-up backtrace.
// PrepareCrashDump must have run once (the crash guard does it at start-up).
// The writers keep their buffers in static storage, off the small alternate
// stack a handler may run on, so one dump is written at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

namespace Veltra {

// The exception code of a C++ exception that left the program.
constexpr uint32_t kNativeExceptionCode = 0xE06D7363u;
// The system's out-of-memory code; a crash of this kind is not traced.
constexpr uint32_t kSystemOutOfMemoryCode = 0xC0000017u;

// What the guard knows of an exception: for a C++ exception the exception
// object (where it was thrown is not known once it reached the guard, so the
// address stays 0); for a fatal signal the signal number is the code and
// `address` the instruction at which it happened. `inSignalHandler` marks the signal path,
// where only async-signal-safe work may be done.
struct CrashExceptionPointers {
    std::exception_ptr exception;
    uintptr_t address = 0;
    bool inSignalHandler = false;
};

struct CrashGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

// "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}" in lower case.
constexpr size_t kGuidTextSize = 39;  // with the terminator
void FormatGuid(char (&buffer)[kGuidTextSize], const CrashGuid& guid);

// The debug identity of an image. Images here carry no CodeView record; an
// ELF image with a GNU build-id note is identified by it instead: signature
// kBuildIdSignature ("GNU" read as a little-endian word), the build-id's
// first 16 bytes in order as the GUID, its length in bytes as the age, and
// the image's own path as the debug file (the file that holds its symbols
// unless they were split off under the build-id). An image without one has
// signature 0, age 0, the zero GUID and an empty path.
constexpr uint32_t kBuildIdSignature = 0x00554E47u;

// Caches what the signal path cannot work out safely: the dump folder's host
// path ("\NTQLog" in the device root), this program's path, the local time
// offset and the page size; also warms up the backtrace. Safe to call again
// (the crash guard calls it at start-up; WriteCrashDump outside a signal
// handler refreshes it).
void PrepareCrashDump();

// Writes "\NTQLog\Veltra_YYYYMMDD_hhmmss.dmp" (local time, the folder created
// when missing, a file of the same name in any case replaced; a folder or
// file that is a symbolic link is refused). True when it was written.
bool WriteCrashDump(uint32_t code, const CrashExceptionPointers* pointers);

// The line groups of a dump, written to an open file descriptor.
void WriteProcessLines(int file);
void WriteModuleLines(int file);
// Each memory line is also written to the debug output.
void WriteMemoryLines(int file);

}  // namespace Veltra
