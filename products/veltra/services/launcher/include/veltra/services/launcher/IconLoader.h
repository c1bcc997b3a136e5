// The launcher's icons: one background thread, "IconThread", draws the system
// icon of a program or shortcut once and serves it again from a bounded cache
// of ready pixels; scripts ask for one through an AsyncIconLoader and hear of
// it through its OnComplete on the UI thread. The loader is made on the UI
// thread before the first frame, and preloads the start menu's icons then.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/BString.h"
#include "corvane/ThreadDispatcher.h"
#include "nuvex/Image.h"
#include "platform/window.h"
#include "veltra/services/io/imageloader.h"

// As platform/gdi.h declares it.
typedef struct HBITMAP__* HBITMAP;

namespace Veltra::Services::Launcher {

// A script's request for one icon. Every BeginLoadIcon is answered by exactly
// one OnComplete with this request's own outcome; a failed request keeps the
// image an earlier one delivered.
class AsyncIconLoader : public Veltra::Services::IO::AsyncTask {
public:
    AsyncIconLoader();

    // Asks the icon loader for the path's icon; always true.
    bool BeginLoadIcon(const Bstrlib::BString& path);
    // The delivered icon, a part of this loader; null until one was delivered.
    nuvex::Image* GetImage() { return m_HasImage ? &m_Image : nullptr; }

    corvane::SwigScriptObject CreateScriptObject() override;
    static void* s_pvSwigType;

protected:
    // The icon thread does the work: a task thread never runs.
    int Run() override { return 1; }

private:
    friend class IconLoader;
    // Fills the image from bottom-up 32-bit pixels (UI thread); false when
    // they cannot be copied.
    bool Deliver(const uint32_t* pixels, int width, int height);

    nuvex::Image m_Image;
    bool m_HasImage = false;
};

// A queued request: the requester (null for a preload) holds a reference
// until its completion has run.
struct IconRequest {
    boost::intrusive_ptr<AsyncIconLoader> requester;
    Bstrlib::BString path;
};

// A drawn icon: width x height pixels, rows bottom-up, bytes B, G, R, A, in a
// paging-file mapping of its own (outside the heap) that the entry owns.
struct IconCacheEntry {
    DWORD tick;  // last use, GetTickCount
    int width;
    int height;
    HANDLE mapping;
    uint32_t* pixels;
};

using IconCache = std::map<Bstrlib::BString, IconCacheEntry>;

// The entry to evict: the one used least recently (unsigned tick order), the
// first in key order among equals; end() for an empty cache.
IconCache::iterator LeastRecentlyUsed(IconCache& cache);

class IconLoader {
public:
    static constexpr size_t kMaxCacheEntries = 80;
    static constexpr DWORD kFirstStartDelayMs = 4000;
    static constexpr DWORD kIdleTimeoutMs = 10000;
    static constexpr DWORD kPauseAfterRequestMs = 10;

    // The process's loader, made (and preloading) on the first call; UI thread.
    static IconLoader& Instance();
    // Deletes the loader: the exit handler, which Instance registers. A later
    // Instance makes a new one.
    static void DestroyInstance();

    IconLoader(const IconLoader&) = delete;
    IconLoader& operator=(const IconLoader&) = delete;

    // Serves a cached icon at once (a requester's completion still comes as
    // a UI-thread job) or queues the path for the icon thread, starting one
    // when none runs. Always true.
    bool LoadIcon(AsyncIconLoader* requester, const Bstrlib::BString& path);
    // Starts the icon thread unless one runs; false when none can be made.
    bool StartThread();
    // The completion on the UI thread: OnComplete with the request's outcome.
    static void NotifyLoaded(AsyncIconLoader* requester, bool success);

    bool IsThreadRunning();
    size_t GetCacheSize();
    bool IsCached(const Bstrlib::BString& path);
    // How many icons the thread has drawn.
    unsigned GetDrawCount() const { return m_DrawCount.load(); }

private:
    IconLoader();
    ~IconLoader();

    void ThreadProc();
    // Serves one request off the queue; the requester's outcome is posted.
    void Serve(IconRequest& request);
    // Draws the icon into the DIB pair and copies the pixels into a new
    // mapping; false when a surface or the mapping cannot be made.
    bool RenderIcon(HICON icon, int width, int height, HANDLE& mapping, uint32_t*& pixels);
    void DeleteDibs();
    void EvictLeastRecentlyUsed();
    // The one job id of every completion, drawn on first use.
    JobId CompletionJobId();

    HANDLE m_StopEvent = nullptr;
    HANDLE m_WorkEvent = nullptr;
    std::thread m_Thread;
    bool m_ThreadRunning = false;  // under the queue lock
    // The first thread of the process waits until this tick.
    bool m_DelayFirstRequest = false;
    DWORD m_FirstRequestTick = 0;
    HBITMAP m_MaskBitmap = nullptr;
    HBITMAP m_ColorBitmap = nullptr;
    uint32_t* m_MaskBits = nullptr;
    uint32_t* m_ColorBits = nullptr;
    int m_DibWidth = 0;
    int m_DibHeight = 0;
    int m_PixelCount = 0;
    std::deque<IconRequest> m_Queue;
    std::mutex m_QueueLock;
    IconCache m_Cache;
    std::mutex m_CacheLock;
    std::mutex m_JobIdLock;
    std::atomic<bool> m_HaveJobId{false};
    JobId m_JobId = 0;
    std::atomic<unsigned> m_DrawCount{0};
};

// A system icon as a new engine image of width x height, transparent where
// the icon's mask is set; null on any failure. Any thread.
std::shared_ptr<nuvex::Image> IconToImage(HICON icon, int width, int height);

}  // namespace Veltra::Services::Launcher
