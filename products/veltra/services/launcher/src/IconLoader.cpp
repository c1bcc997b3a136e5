/*
 * Serves icon requests from a cache of drawn pixels or, on a miss, through a queue that a single
 * icon thread works off. LoadIcon copies a cached icon into the requester at once, while a queued
 * one is drawn by the thread and delivered in a job on the UI thread; in both cases OnComplete
 * fires from such a job. The thread ends itself when it has been idle for long enough, and the
 * next miss starts it again. m_CacheLock guards the cache, m_QueueLock guards the queue and the
 * running flag, and the two are not held together.
 */
#include "veltra/services/launcher/IconLoader.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "IconDrawing.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/process.h"
#include "platform/shell_icons.h"
#include "platform/sync.h"
#include "veltra/services/launcher/Managers.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

namespace Veltra::Services::Launcher {

using Bstrlib::BString;

namespace {

// Only the first icon thread of the process waits before its first request,
// so that the start-up is not slowed.
std::atomic<bool> g_FirstStart{true};

IconLoader* g_Instance = nullptr;

constexpr char16_t kCompletionSource[] = u"IconLoader::NotifyLoaded";

// The view is unmapped before its mapping is closed. Clearing both fields makes a second call on
// the same entry do nothing.
void FreeEntry(IconCacheEntry& entry) {
    if (entry.pixels) UnmapViewOfFile(entry.pixels);
    if (entry.mapping) CloseHandle(entry.mapping);
    entry.pixels = nullptr;
    entry.mapping = nullptr;
}

}  // namespace

void* AsyncIconLoader::s_pvSwigType = nullptr;

AsyncIconLoader::AsyncIconLoader() {
    SetPriority(Veltra::Services::IO::TaskPriority_AboveNormal);
}

bool AsyncIconLoader::BeginLoadIcon(const BString& path) {
    return IconLoader::Instance().LoadIcon(this, path);
}

bool AsyncIconLoader::Deliver(const uint32_t* pixels, int width, int height) {
    // The image copies the pixels; it keeps what it had when it cannot.
    if (!m_Image.LoadMemory(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels)), width, height,
                            32))
        return false;
    // Set only after a successful copy, and a later failed delivery does not take it back, because
    // the earlier image is still there.
    m_HasImage = true;
    return true;
}

corvane::SwigScriptObject AsyncIconLoader::CreateScriptObject() {
    return corvane::SwigScriptObject(s_pvSwigType, this, 0);
}

// With ticks 300, 100 and 200 the entry with 100 is returned; of equal ticks the first in map
// order wins. An empty cache gives end(), which must not be dereferenced.
IconCache::iterator LeastRecentlyUsed(IconCache& cache) {
    auto oldest = cache.begin();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->second.tick < oldest->second.tick) oldest = it;
    }
    return oldest;
}

IconLoader& IconLoader::Instance() {
    // The static local makes the exit handler register once, however often Instance is called.
    static const bool registered = std::atexit(&IconLoader::DestroyInstance) == 0;
    (void)registered;
    if (!g_Instance) g_Instance = new IconLoader;
    return *g_Instance;
}

void IconLoader::DestroyInstance() {
    delete g_Instance;
    g_Instance = nullptr;
}

IconLoader::IconLoader() {
    // Both events are manual-reset. The stop event therefore stays set after it has cut the
    // start-up wait short, and the main loop's wait sees it again and ends the thread.
    m_WorkEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_StopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    StartThread();
    auto items = ProgramFolderManager::Instance()->GetLaunchItems();
    NKDbgPrintfW(u"Preload Icons. count = %d\n", items->GetCount());
    for (int i = 0; i < items->GetCount(); ++i) {
        ProgramFolderItem* item = items->GetItem(i);
        NKDbgPrintfW(u"Icon : %s\n", static_cast<const char16_t*>(item->GetName()));
        // A null requester only warms the cache: the icon is drawn and stored, and no completion
        // is posted.
        LoadIcon(nullptr, item->GetPath());
    }
}

IconLoader::~IconLoader() {
    // The thread ends after the request it is serving; nothing is killed.
    SetEvent(m_StopEvent);
    if (m_Thread.joinable()) m_Thread.join();
    // Comes after the join, because the icon thread uses the drawing surfaces without a lock.
    DeleteDibs();
    CloseHandle(m_WorkEvent);
    CloseHandle(m_StopEvent);
    for (auto& [path, entry] : m_Cache) FreeEntry(entry);
    m_Cache.clear();
    // Requests never served let their requesters go.
    m_Queue.clear();
}

// True means that the request was taken, not that an icon was found; the outcome arrives through
// OnComplete.
bool IconLoader::LoadIcon(AsyncIconLoader* requester, const BString& path) {
    {
        std::unique_lock<std::mutex> lock(m_CacheLock);
        auto cached = m_Cache.find(path);
        if (cached != m_Cache.end()) {
            cached->second.tick = GetTickCount();
            if (!requester) return true;
            boost::intrusive_ptr<AsyncIconLoader> held(requester);
            const IconCacheEntry& entry = cached->second;
            // Delivered under the lock, so that the icon thread cannot evict the entry and unmap
            // its pixels during the copy. The lock is released before the job is posted.
            const bool success = requester->Deliver(entry.pixels, entry.width, entry.height);
            lock.unlock();
            // Even a cached icon is reported later, as a job.
            Veltra::Services::MachineStatus::PostChangeToMainThread(
                CompletionJobId(), [held, success] { NotifyLoaded(held.get(), success); }, kCompletionSource);
            return true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Queue.push_back({boost::intrusive_ptr<AsyncIconLoader>(requester), path});
        // Set while the queue lock is held. ThreadProc tests for an empty queue and resets the
        // event under the same lock, so its reset cannot wipe out the signal of a request just
        // added.
        SetEvent(m_WorkEvent);
    }
    // Restarts a thread that ended when it was idle.
    StartThread();
    return true;
}

bool IconLoader::StartThread() {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    if (m_ThreadRunning) return true;
    // A thread that ended when it was idle has left the lock for good.
    if (m_Thread.joinable()) m_Thread.join();
    ResetEvent(m_StopEvent);
    // The exchange lets one thread start per process see true. The delay fields are written before
    // the thread is created, so the thread can read them without a lock.
    if (g_FirstStart.exchange(false)) {
        m_DelayFirstRequest = true;
        m_FirstRequestTick = GetTickCount() + kFirstStartDelayMs;
    }
    try {
        m_Thread = std::thread(&IconLoader::ThreadProc, this);
    } catch (const std::system_error&) {
        // The running flag stays false and queued requests stay where they are, so the next
        // LoadIcon that misses the cache tries to start a thread again.
        return false;
    }
    m_ThreadRunning = true;
    return true;
}

void IconLoader::NotifyLoaded(AsyncIconLoader* requester, bool success) {
    requester->OnComplete.Fire(requester, success);
}

bool IconLoader::IsThreadRunning() {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return m_ThreadRunning;
}

size_t IconLoader::GetCacheSize() {
    std::lock_guard<std::mutex> lock(m_CacheLock);
    return m_Cache.size();
}

bool IconLoader::IsCached(const BString& path) {
    std::lock_guard<std::mutex> lock(m_CacheLock);
    return m_Cache.count(path) != 0;
}

JobId IconLoader::CompletionJobId() {
    // Drawn once a UI-thread dispatcher is there; without one the completion
    // is dropped (and traced) anyway.
    if (!m_HaveJobId.load()) {
        std::lock_guard<std::mutex> lock(m_JobIdLock);
        if (!m_HaveJobId.load()) {
            try {
                m_JobId = Veltra::Services::MachineStatus::NewMainThreadJobId();
                // The flag is set after the id is written, so a caller that sees it set can read
                // m_JobId without the lock. If no id could be drawn the flag stays clear and the
                // next call tries again.
                m_HaveJobId.store(true);
            } catch (const std::exception&) {
                return 0;
            }
        }
    }
    return m_JobId;
}

void IconLoader::ThreadProc() {
    pthread_setname_np(pthread_self(), "IconThread");
    if (m_DelayFirstRequest) {
        // Counted from the start on the process clock and cut short when the
        // loader goes. What is left is worked out afresh before each wait: a
        // thread that starts late waits only the rest, and one that starts
        // after a test clock has moved past the start-up does not wait.
        m_DelayFirstRequest = false;
        for (;;) {
            // The signed difference also works across the wrap of the tick count: with a target of
            // 0x10 and a clock at 0xFFFFFFF0, 32 ms are left. Once the target has passed, the
            // result is negative.
            const auto left = static_cast<int32_t>(m_FirstRequestTick - GetTickCount());
            if (left <= 0) break;
            if (WaitForSingleObject(m_StopEvent, static_cast<DWORD>(left)) == WAIT_OBJECT_0) break;
        }
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            // The event is reset only when nothing is queued, so it stays signalled while requests
            // remain and the loop takes them one per pass without a new SetEvent.
            if (m_Queue.empty()) ResetEvent(m_WorkEvent);
        }
        HANDLE events[2] = {m_StopEvent, m_WorkEvent};
        const DWORD woke = WaitForMultipleObjects(2, events, FALSE, kIdleTimeoutMs);
        // The stop event is first in the array, and the wait reports the lowest signalled index,
        // so stopping wins over requests still in the queue.
        if (woke == WAIT_OBJECT_0) break;
        if (woke != WAIT_OBJECT_0 + 1) {
            NKDbgPrintfW(u"IconThread: Stop thread automatically\n");
            std::lock_guard<std::mutex> lock(m_QueueLock);
            // A request that came with the time-out is served all the same.
            if (!m_Queue.empty()) continue;
            // The flag is cleared and the surfaces are freed under the queue lock. StartThread
            // needs that lock, so a new thread cannot begin drawing while this one is still
            // deleting them.
            m_ThreadRunning = false;
            DeleteDibs();
            break;
        }
        IconRequest request;
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            if (m_Queue.empty()) continue;
            request = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        Serve(request);
        Sleep(kPauseAfterRequestMs);
    }
}

void IconLoader::Serve(IconRequest& request) {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_CacheLock);
        // Looked up again because the same path may have been queued twice before it was drawn;
        // the second request then uses the first one's pixels.
        auto cached = m_Cache.find(request.path);
        if (cached != m_Cache.end()) {
            IconCacheEntry& entry = cached->second;
            entry.tick = GetTickCount();
            // The job gets its own copy, since the entry may be evicted before the UI thread runs
            // it.
            if (request.requester) pixels.assign(entry.pixels, entry.pixels + entry.width * entry.height);
            width = entry.width;
            height = entry.height;
            found = true;
        }
    }
    SHFILEINFO info{};
    // The shell is asked and the icon drawn without the cache lock, so LoadIcon is not held up on
    // the UI thread meanwhile.
    if (!found && SHGetFileInfo(request.path, 0, &info, sizeof info, SHGFI_ICON)) {
        const int iconWidth = GetSystemMetrics(SM_CXICON);
        const int iconHeight = GetSystemMetrics(SM_CYICON);
        HANDLE mapping = nullptr;
        uint32_t* drawn = nullptr;
        const bool rendered = RenderIcon(info.hIcon, iconWidth, iconHeight, mapping, drawn);
        DestroyIcon(info.hIcon);
        if (rendered) {
            ++m_DrawCount;
            const DWORD tick = GetTickCount();
            if (request.requester) pixels.assign(drawn, drawn + iconWidth * iconHeight);
            width = iconWidth;
            height = iconHeight;
            found = true;
            std::lock_guard<std::mutex> lock(m_CacheLock);
            // The entry takes over the mapping and its view, which FreeEntry releases later. Only
            // the icon thread inserts, so a path missing in the lookup above is still missing
            // here.
            m_Cache.emplace(request.path, IconCacheEntry{tick, iconWidth, iconHeight, mapping, drawn});
        }
    }
    if (request.requester) {
        // The image is filled on the UI thread, where scripts read it; the
        // outcome reported is this request's own.
        Veltra::Services::MachineStatus::PostChangeToMainThread(
            CompletionJobId(),
            [requester = std::move(request.requester), pixels = std::move(pixels), width, height, found] {
                // When no icon was found Deliver is skipped: the requester keeps the image it had
                // and is told false.
                const bool success = found && requester->Deliver(pixels.data(), width, height);
                NotifyLoaded(requester.get(), success);
            },
            kCompletionSource);
    }
    EvictLeastRecentlyUsed();
}

bool IconLoader::RenderIcon(HICON icon, int width, int height, HANDLE& mapping, uint32_t*& pixels) {
    if (width <= 0 || height <= 0) return false;
    // The two surfaces are kept between icons and made anew only when the size changes or they
    // were deleted.
    if (width != m_DibWidth || height != m_DibHeight || !m_MaskBitmap || !m_ColorBitmap) {
        DeleteDibs();
        const BITMAPINFO info = detail::DescribeIconBitmap(width, height);
        m_MaskBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_MaskBits),
                                        nullptr, 0);
        m_ColorBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS,
                                         reinterpret_cast<void**>(&m_ColorBits), nullptr, 0);
        if (!m_MaskBitmap || !m_ColorBitmap) {
            DeleteDibs();
            return false;
        }
        m_DibWidth = width;
        m_DibHeight = height;
        m_PixelCount = width * height;
    }
    if (!detail::DrawIconPixels(icon, width, height, m_MaskBitmap, m_MaskBits, m_ColorBitmap, m_ColorBits))
        return false;
    // Room for one pixel more than is copied: a 32 by 32 icon gets (1024 + 1) * 4 = 4100 bytes, of
    // which 4096 are filled.
    const DWORD bytes = static_cast<DWORD>(m_PixelCount + 1) * 4;
    mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
    if (!mapping) return false;
    pixels = static_cast<uint32_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!pixels) {
        // A failed view gives the mapping back here, because the caller takes ownership only when
        // the result is true.
        CloseHandle(mapping);
        mapping = nullptr;
        return false;
    }
    std::memcpy(pixels, m_ColorBits, static_cast<size_t>(m_PixelCount) * 4);
    return true;
}

// Also handles a half-made pair. The sizes go back to 0 so that the next RenderIcon creates new
// surfaces.
void IconLoader::DeleteDibs() {
    if (m_MaskBitmap) DeleteObject(m_MaskBitmap);
    if (m_ColorBitmap) DeleteObject(m_ColorBitmap);
    m_MaskBitmap = nullptr;
    m_ColorBitmap = nullptr;
    m_MaskBits = nullptr;
    m_ColorBits = nullptr;
    m_DibWidth = 0;
    m_DibHeight = 0;
    m_PixelCount = 0;
}

// Serve adds at most one entry before it calls this, so removing a single one brings the cache
// back to kMaxCacheEntries.
void IconLoader::EvictLeastRecentlyUsed() {
    std::lock_guard<std::mutex> lock(m_CacheLock);
    if (m_Cache.size() <= kMaxCacheEntries) return;
    auto victim = LeastRecentlyUsed(m_Cache);
    FreeEntry(victim->second);
    m_Cache.erase(victim);
}

}  // namespace Veltra::Services::Launcher
