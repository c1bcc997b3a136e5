// A window for the drawing benchmarks, on the calling thread, which becomes
// the engine's UI thread: a real one on an X11 display, a headless one
// without.
#pragma once

#include "nuvex/Movie.h"
#include "platform/display.h"
#include "platform/window.h"

namespace bench {

inline HWND OpenBenchWindow(const char16_t* className, int width, int height) {
    platform::KeepHeapForRendering();
    nuvex::Movie::SetUIThread(GetCurrentThreadId());
    WNDCLASS cls{};
    cls.lpfnWndProc = DefWindowProc;
    cls.lpszClassName = className;
    RegisterClass(&cls);
    return CreateWindow(className, className, WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, nullptr,
                        nullptr);
}

}  // namespace bench
