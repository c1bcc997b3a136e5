/*
 * Lets any thread give up a GL texture: the registered thread deletes it at once, others queue the
 * name under a mutex until DeleteQueuedTextures runs, which has to happen where the GL context is
 * current.
 */
#include "nuvex/UIThread.h"

#include <GLES/gl.h>

#include "platform/debug_output.h"
#include "platform/window.h"

namespace nuvex {

std::atomic<DWORD> UIThread::s_dwThreadId{0};
std::vector<unsigned int> UIThread::s_FreeTexture;
boost::mutex UIThread::s_csLocker;

int UIThread::IsCurrent() {
    return GetCurrentThreadId() == s_dwThreadId.load() ? 1 : 0;
}

void UIThread::Set(DWORD threadId) {
    s_dwThreadId.store(threadId);
}

void UIThread::ClaimIfUnnamed() {
    DWORD unset = 0;
    // The exchange succeeds only while the id is still 0, so the first caller wins and a thread
    // already named stays.
    s_dwThreadId.compare_exchange_strong(unset, GetCurrentThreadId());
}

void UIThread::DeleteTexture(unsigned int name) {
    if (IsCurrent()) {
        glDeleteTextures(1, &name);
        return;
    }
    {
        boost::mutex::scoped_lock lock(s_csLocker);
        s_FreeTexture.push_back(name);
    }
    OutputDebugString(u"[Veltra] Delete texture in difference thread\n");
}

void UIThread::DeleteQueuedTextures() {
    boost::mutex::scoped_lock lock(s_csLocker);
    while (!s_FreeTexture.empty()) {
        const unsigned int name = s_FreeTexture.back();
        s_FreeTexture.pop_back();
        glDeleteTextures(1, &name);
    }
}

}  // namespace nuvex
