// The engine's UI thread, the one thread that runs scene, script and GL work,
// and the GL texture names that other threads hand back for it to delete.
// Kept apart from Movie so that the render area reaches it without the movie.
#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <vector>

#include "platform/types.h"

namespace nuvex {

class UIThread {
public:
    // Nonzero when the calling thread is the named UI thread.
    static int IsCurrent();
    static void Set(DWORD threadId);
    // Names the calling thread unless a thread is named already.
    static void ClaimIfUnnamed();

    // Deletes the texture now on the UI thread, else queues it for the UI
    // thread's next frame.
    static void DeleteTexture(unsigned int name);
    // Deletes the queued names (none: nothing); UI thread only.
    static void DeleteQueuedTextures();

    // Read from loader threads: set it through Set.
    static std::atomic<DWORD> s_dwThreadId;
    static std::vector<unsigned int> s_FreeTexture;
    // Guards s_FreeTexture.
    static boost::mutex s_csLocker;
};

}  // namespace nuvex
