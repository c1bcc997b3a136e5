/*
 * Serves the texture code with a bounded drain of GL's error flags and a thread check that traces
 * without blocking.
 */
#include "GLContext.h"

#include <GLES/gl.h>

#include "nuvex/Debug.h"
#include "nuvex/UIThread.h"

namespace nuvex {

namespace {

constexpr int kMaxErrorFlags = 16;

}  // namespace

void ClearGLErrors() {
    int flags = 0;
    while (flags < kMaxErrorFlags && glGetError() != GL_NO_ERROR) ++flags;
}

void TraceOffUIThread(const char16_t* text) {
    if (!UIThread::IsCurrent()) Debug::RawTrace(text);
}

}  // namespace nuvex
