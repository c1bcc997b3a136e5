// A program that dies in the way its first argument asks for, under the crash
// guard: "throw" (a runtime error "child failed"), "unknown" (an int),
// "badalloc", "fault" (a write to an inaccessible page), "twofaults" (two
// threads faulting together), "abort" or "wait" (for a signal). The
// second argument turns dumps on ("1") or off. The "veltramain" log traces
// to the debug output, which is standard error.
#include <sys/mman.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "corvane/LogListeners.h"
#include "veltra/CrashGuard.h"

extern "C" int CrashFixtureValue(int value);

namespace {

__attribute__((noinline)) void WriteToInaccessiblePage() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = CrashFixtureValue(1);
}

int ChildMain(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "throw") == 0) throw std::runtime_error("child failed");
    if (std::strcmp(mode, "unknown") == 0) throw 42;
    if (std::strcmp(mode, "badalloc") == 0) throw std::bad_alloc();
    if (std::strcmp(mode, "fault") == 0) WriteToInaccessiblePage();
    if (std::strcmp(mode, "twofaults") == 0) {
        std::barrier together(2);
        std::thread other([&] {
            together.arrive_and_wait();
            WriteToInaccessiblePage();
        });
        together.arrive_and_wait();
        WriteToInaccessiblePage();
        other.join();
    }
    if (std::strcmp(mode, "abort") == 0) std::abort();
    if (std::strcmp(mode, "wait") == 0)
        for (;;) pause();
    return CrashFixtureValue(0) - 1;
}

}  // namespace

int main(int argc, char** argv) {
    Veltra::Log::LogManager manager;
    Veltra::Log::DebugLogListener listener;
    auto log = manager.CreateScopedLog(u"veltramain");
    log->AddListener(&listener, 0);
    Veltra::SetCrashTraceLog(log);
    Veltra::SetCrashDumpsEnabled(argc > 2 && std::strcmp(argv[2], "1") == 0);
    const int result = Veltra::RunWithCrashGuard(ChildMain, argc, argv);
    Veltra::SetCrashTraceLog(nullptr);
    return result;
}
