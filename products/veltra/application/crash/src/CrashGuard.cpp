#include "veltra/CrashGuard.h"

#include <EGL/egl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "nuvex/ResourceCache.h"
#include "platform/debug_output.h"

namespace Veltra {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr size_t kAlternateStackSize = 128 * 1024;

std::atomic<bool> g_dumpsEnabled{false};
std::mutex g_logLock;
// Never destroyed: whatever ends the process, the Application may still hand
// its log back here from its own destructor, which can run after this file's
// objects when exit() is called with the Application alive.
boost::intrusive_ptr<Log::IScopedLog>& GuardLog() {
    static auto* log = new boost::intrusive_ptr<Log::IScopedLog>();
    return *log;
}
// The thread that handles the first fatal signal. Another fault on that
// thread ends the process at once; a fault on another thread waits for the
// first to finish its dump, which then ends the process.
std::atomic<pid_t> g_handlingThread{0};
// The guard's trace thread: the handler writes a code to the request pipe and
// waits for one byte on the reply pipe.
int g_requestPipe[2] = {-1, -1};
int g_replyPipe[2] = {-1, -1};

boost::intrusive_ptr<Log::IScopedLog> CurrentLog() {
    std::lock_guard<std::mutex> lock(g_logLock);
    return GuardLog();
}

void Trace(const char* text) {
    const auto log = CurrentLog();
    if (!log || !log->IsEnabled(3)) return;
    *log->BeginMessage(3) << text;
}

// The trace line of the exception's kind.
void TraceException(uint32_t code, const std::exception_ptr& exception) {
    try {
        if (code == kNativeExceptionCode) {
            if (!exception) return;
            try {
                std::rethrow_exception(exception);
            } catch (const std::bad_alloc&) {
                // Building a trace message could need the memory that ran out.
                const auto log = CurrentLog();
                if (log && log->IsEnabled(3)) OutputDebugStringA("BadAlloc");
            } catch (const std::exception& error) {
                Trace(error.what());
            } catch (...) {
                Trace("an unknown c++ exception was thrown");
            }
        } else if (code != kSystemOutOfMemoryCode) {
            Trace("Win32 exception thrown");
        }
    } catch (...) {
        // The process is ending; a trace that failed is not worth another fault.
    }
}

void ReleaseGraphics() {
    try {
        nuvex::ResourceCache::Destroy();
    } catch (...) {
    }
    const EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY) eglTerminate(display);
}

void TraceThread() {
    pthread_setname_np(pthread_self(), "CrashTrace");
    uint32_t code;
    while (read(g_requestPipe[0], &code, sizeof(code)) == static_cast<ssize_t>(sizeof(code))) {
        TraceException(code, nullptr);
        const char done = 1;
        (void)!write(g_replyPipe[1], &done, 1);
    }
}

// Hands the trace line to the trace thread and waits for it, for a bounded
// time: the thread may block on a lock the crashed thread held.
void TraceFromSignalHandler(uint32_t code) {
    if (g_requestPipe[1] < 0) return;
    if (write(g_requestPipe[1], &code, sizeof(code)) != static_cast<ssize_t>(sizeof(code))) return;
    pollfd reply{g_replyPipe[0], POLLIN, 0};
    if (poll(&reply, 1, kCrashTraceWaitMs) == 1) {
        char done;
        (void)!read(g_replyPipe[0], &done, 1);
    }
}

uintptr_t FaultingInstruction(const siginfo_t* info, const void* context) {
    const auto* user = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    if (user) return static_cast<uintptr_t>(user->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (user) return static_cast<uintptr_t>(user->uc_mcontext.pc);
#endif
    return reinterpret_cast<uintptr_t>(info->si_addr);
}

void RaiseWithDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // Blocked while the handler runs: it arrives, with its default action,
    // as the handler returns. A fault that came from an instruction also
    // happens again when that instruction runs once more.
    raise(signal);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const pid_t thread = gettid();
    pid_t handling = 0;
    if (g_handlingThread.compare_exchange_strong(handling, thread)) {
        CrashExceptionPointers pointers;
        pointers.address = FaultingInstruction(info, context);
        pointers.inSignalHandler = true;
        CrashExceptionFilter(static_cast<uint32_t>(signal), &pointers);
    } else if (handling != thread) {
        for (;;) pause();
    }
    RaiseWithDefaultAction(signal);
    errno = savedErrno;
}

void InstallOnce() {
    PrepareCrashDump();
    // The first backtrace loads the unwinder, which allocates.
    void* frames[4];
    backtrace(frames, 4);

    if (pipe2(g_requestPipe, O_CLOEXEC) == 0 && pipe2(g_replyPipe, O_CLOEXEC) == 0) {
        // A signal sent to the process goes to any thread that does not block
        // it. Handled on the trace thread, it would park the one thread that
        // writes the trace the handler then waits for; the thread is born with
        // the fatal signals blocked.
        sigset_t fatal, previous;
        sigemptyset(&fatal);
        for (int signal : kFatalSignals) sigaddset(&fatal, signal);
        pthread_sigmask(SIG_BLOCK, &fatal, &previous);
        std::thread(TraceThread).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    static char* alternateStack = new char[kAlternateStackSize];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = kAlternateStackSize;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

[[noreturn]] void EndProcess(uint32_t code) {
    std::fflush(nullptr);
    const int status = static_cast<int>(code & 0xFF);
    std::_Exit(status != 0 ? status : EXIT_FAILURE);
}

}  // namespace

void InstallCrashGuard() {
    static std::once_flag once;
    std::call_once(once, InstallOnce);
}

int RunWithCrashGuard(int (*entry)(int, char**), int argc, char** argv) {
    InstallCrashGuard();
    try {
        return entry(argc, argv);
    } catch (...) {
        CrashExceptionPointers pointers;
        pointers.exception = std::current_exception();
        CrashExceptionFilter(kNativeExceptionCode, &pointers);
    }
    EndProcess(kNativeExceptionCode);
}

void SetCrashDumpsEnabled(bool enabled) {
    g_dumpsEnabled = enabled;
}

bool CrashDumpsEnabled() {
    return g_dumpsEnabled;
}

boost::intrusive_ptr<Log::IScopedLog> SetCrashTraceLog(boost::intrusive_ptr<Log::IScopedLog> log) {
    std::lock_guard<std::mutex> lock(g_logLock);
    GuardLog().swap(log);
    return log;
}

int CrashExceptionFilter(uint32_t code, const CrashExceptionPointers* pointers) {
    try {
        if (g_dumpsEnabled) WriteCrashDump(code, pointers);
    } catch (...) {
        // Out of memory outside a handler: the trace line still follows.
    }
    if (pointers && pointers->inSignalHandler) {
        TraceFromSignalHandler(code);
        return 1;
    }
    ReleaseGraphics();
    TraceException(code, pointers ? pointers->exception : nullptr);
    return 1;
}

}  // namespace Veltra
