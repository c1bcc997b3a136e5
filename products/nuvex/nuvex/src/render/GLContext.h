// What the texture code asks before GL work: the UI thread traces aside, GL
// calls make something only where a context is current, which on this
// platform is the UI thread that initialised the stage.
#pragma once

#include <EGL/egl.h>

namespace nuvex {

inline bool HasCurrentGLContext() {
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

// Forgets errors that earlier GL calls left, so that the next glGetError
// speaks of the call that follows. Bounded: GL keeps at most one flag a kind.
void ClearGLErrors();

// Traces the text when the calling thread is not the UI thread.
void TraceOffUIThread(const char16_t* text);

}  // namespace nuvex
