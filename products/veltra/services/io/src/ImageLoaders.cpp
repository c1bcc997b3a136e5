/*
 * Loads pictures into engine images, or writes them out again in another format, away from the UI
 * thread. The music and factory loaders store their parameters and start a thread of their own;
 * the queued loader hands a request to ImageLoader, whose two workers take requests in order. Both
 * image loaders meet in ImageLoadTask::Load. A queued request moves from the list to the
 * in-progress map under one lock, and its task reference travels back to the UI thread with the
 * finishing job.
 */
#include <pthread.h>

#include <exception>
#include <new>

#include "corvane/fixed.h"
#include "nuvex/Debug.h"
#include "platform/thread_priority.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/services/io/ImagingDecoder.h"

namespace Veltra::Services::IO {

namespace {

// Sides from which the queued loader and the music loader decode a picture
// with the Imaging factory, fitted into the largest texture.
constexpr int kQueuedLargeSide = nuvex::Image::kMaxTextureSize;
// Load compares with >=, so the extra 1 lets a side of exactly the largest texture size go to the
// engine here, while the queued loader sends it to the factory.
constexpr int kMusicLargeSide = nuvex::Image::kMaxTextureSize + 1;

HWND OwnerWindow() {
    return Services::Host::ServiceHost::GetMainWindow();
}

}  // namespace

void* AsyncImageLoader::s_pvSwigType = nullptr;
void* MusicAsyncImageLoader::s_pvSwigType = nullptr;
void* AsyncImageFactoryLoader::s_pvSwigType = nullptr;

// These members have no lock and the load reads them on another thread, so callers must first make
// sure that no load of this task is going on.
void ImageLoadTask::Prepare(const char16_t* path, bool rescale, bool resize) {
    m_path = path;
    m_rescale = rescale && !resize;
    m_resize = resize;
    m_owner = OwnerWindow();
}

// A false result after decoding can leave m_Image holding the new picture without its fitting, so
// the image is only to be used after a success.
bool ImageLoadTask::Load(int largeSide, bool stopWhenCancelled) {
    ImagingDecoder decoder(m_owner);
    ImageInfo info{};
    // A failure here does not end the load: info stays zero, large stays false, and unless the
    // factory was asked for, the engine tries the file.
    const bool opened = SUCCEEDED(decoder.OpenFile(m_path)) && SUCCEEDED(decoder.GetImageInfo(&info));
    const bool large =
        opened && (info.Width >= static_cast<UINT>(largeSide) || info.Height >= static_cast<UINT>(largeSide));
    // The engine reads no protected file: those go through the factory too.
    const bool byFactory = m_UseImagingFactory.load() || large || decoder.IsDrmFile();
    const bool loaded = byFactory ? SUCCEEDED(decoder.DecodeToImage(m_Image)) : m_Image.LoadFile(m_path);
    if (!loaded) return false;

    // Reset on each load, since a loader can be used again and may still hold the smaller part of
    // an earlier picture.
    m_TextureCoords = nuvex::RectF(corvane::FixedFromInt(0), corvane::FixedFromInt(0),
                                   corvane::FixedFromInt(1), corvane::FixedFromInt(1));
    if (m_rescale || m_resize) {
        if (stopWhenCancelled && IsCancelled()) return false;
        bool rescale = m_rescale;
        if (m_resize) {
            // Taken before ResizeForTexture, which changes the sizes the image reports.
            const int width = m_Image.GetWidth();
            const int height = m_Image.GetHeight();
            if (m_Image.ResizeForTexture()) {
                const int textureWidth = m_Image.GetWidth();
                const int textureHeight = m_Image.GetHeight();
                if (textureWidth > 0 && textureHeight > 0) {
                    // A 300 x 200 picture on a 512 x 256 canvas covers 300/512 = 0.586 of the
                    // width and 200/256 = 0.781 of the height.
                    m_TextureCoords.width =
                        corvane::FixedFromFloat(static_cast<float>(width) / static_cast<float>(textureWidth));
                    m_TextureCoords.height = corvane::FixedFromFloat(static_cast<float>(height) /
                                                                     static_cast<float>(textureHeight));
                }
            } else {
                // No canvas was made, so the picture is scaled instead and the coordinates stay at
                // the whole texture.
                rescale = true;
            }
        }
        if (rescale && !m_Image.RescaleForTexture()) return false;
    }
    // Must come before Close, which uses the display right only for a picture marked as shown. The
    // failing returns above leave closing to the destructor, without the mark.
    decoder.SetShown();
    decoder.Close();
    return true;
}

bool AsyncImageLoader::BeginLoadFile(const char16_t* path, bool rescale, bool resize) {
    ImageLoader& loader = ImageLoader::Instance();
    const uint64_t previous = m_requestId.load();
    // One request at a time; a cancelled one still loading writes the
    // picture too, so it is waited for as well.
    if (previous && loader.IsActiveOrLoading(previous)) return false;
    if (!path) return false;
    CThreadDispatcher* ui = CThreadDispatcher::FindMain();
    if (!ui) return false;
    Prepare(path, rescale, resize);
    // The old id belongs to a request that was cancelled while queued. Workers clear the id only
    // after a load, so a dropped request leaves it to be cleared here.
    if (previous) {
        loader.Cancel(previous);
        m_requestId.store(0);
    }
    loader.Queue(*this, ui->ReserveJobId());
    return true;
}

corvane::SwigScriptObject AsyncImageLoader::CreateScriptObject() {
    return corvane::SwigScriptObject(s_pvSwigType, this, 0);
}

bool MusicAsyncImageLoader::BeginLoadFile(const char16_t* path, bool rescale, bool resize) {
    // Start refuses a second run too, but only after Prepare would have overwritten what the
    // running thread reads.
    if (IsRunning() || !path) return false;
    Prepare(path, rescale, resize);
    return Start();
}

int MusicAsyncImageLoader::Run() {
    // Cancel clears the handle and then waits for this thread, so leaving early shortens that
    // wait.
    if (IsCancelled()) return 0;
    return Load(kMusicLargeSide, true) ? 1 : 0;
}

corvane::SwigScriptObject MusicAsyncImageLoader::CreateScriptObject() {
    return corvane::SwigScriptObject(s_pvSwigType, this, 0);
}

bool AsyncImageFactoryLoader::ResizeImage(const char16_t* source, const char16_t* target, EncoderType type,
                                          int width, int height, bool keepAspect, bool allowUpscale) {
    if (IsRunning() || !source || !target) return false;
    m_source = source;
    m_target = target;
    m_type = type;
    m_width = width;
    m_height = height;
    m_keepAspect = keepAspect;
    m_allowUpscale = allowUpscale;
    m_owner = OwnerWindow();
    return Start();
}

int AsyncImageFactoryLoader::Run() {
    if (IsCancelled()) return 0;
    ImagingDecoder decoder(m_owner);
    if (FAILED(decoder.OpenFile(m_source)) ||
        FAILED(decoder.ScaleAndEncodeToFile(m_target, MimeTypeOf(m_type), m_width, m_height, m_keepAspect,
                                            m_allowUpscale, m_Quality.load())))
        return 0;
    // The decoder's destructor closes the file on return and uses the display right then; a failed
    // encoding has returned before the mark.
    decoder.SetShown();
    return 1;
}

corvane::SwigScriptObject AsyncImageFactoryLoader::CreateScriptObject() {
    return corvane::SwigScriptObject(s_pvSwigType, this, 0);
}

ImageLoader& ImageLoader::Instance() {
    static ImageLoader loader;
    return loader;
}

ImageLoader::ImageLoader() {
    // Started in the body, when the lock, the condition and the queue the workers use are already
    // constructed.
    for (std::thread& worker : m_workers) worker = std::thread(&ImageLoader::WorkerThread, this);
}

ImageLoader::~ImageLoader() {
    {
        // Set under the lock: otherwise a worker that has just tested the condition but is not yet
        // asleep could miss the notification and the join would hang.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_work.notify_all();
    // A load is finite: each worker is waited for, never stopped by force.
    for (std::thread& worker : m_workers) {
        if (worker.joinable()) worker.join();
    }
}

bool ImageLoader::IsActive(uint64_t id) {
    if (id == 0) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Request& request : m_requests) {
        // A cancelled request still in the list will not be loaded, so it does not hold up a new
        // one; once in the map it counts even when cancelled.
        if (request.id == id) return !request.cancelled;
    }
    auto loading = m_inProgress.find(id);
    return loading != m_inProgress.end() && !loading->second;
}

bool ImageLoader::IsActiveOrLoading(uint64_t id) {
    if (id == 0) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Request& request : m_requests) {
        if (request.id == id) return !request.cancelled;
    }
    return m_inProgress.count(id) != 0;
}

void ImageLoader::Cancel(uint64_t id) {
    if (id == 0) return;
    std::lock_guard<std::mutex> lock(m_lock);
    for (Request& request : m_requests) {
        if (request.id == id) {
            request.cancelled = true;
            return;
        }
    }
    auto loading = m_inProgress.find(id);
    if (loading != m_inProgress.end()) loading->second = true;
}

void ImageLoader::Queue(AsyncImageLoader& loader, JobId job) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const uint64_t id = m_nextId++;
        m_requests.push_back({id, false, job, boost::intrusive_ptr<AsyncImageLoader>(&loader)});
        // Stored while the lock is held, so no worker can take the request, finish it and clear
        // the id before it is set.
        loader.m_requestId.store(id);
    }
    m_work.notify_one();
}

void ImageLoader::WorkerThread() {
    pthread_setname_np(pthread_self(), "ImageLoader");
    platform::SetCurrentThreadPriority(TaskPriority_AboveNormal);
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_work.wait(lock, [this] { return m_stop || !m_requests.empty(); });
            // Requests still queued at exit are not loaded.
            if (m_stop) return;
            request = std::move(m_requests.front());
            m_requests.pop_front();
            if (!request.cancelled) m_inProgress[request.id] = false;
        }
        if (request.cancelled) {
            Finish(request, false, false);
            continue;
        }
        bool loaded = false;
        try {
            // False is required: a queued loader has no thread handle, so its IsCancelled is
            // always true and would fail every load that asks for fitting.
            loaded = request.task->Load(kQueuedLargeSide, false);
        } catch (const std::exception& e) {
            nuvex::Debug::Trace("ImageLoader: a load failed: %s\n", e.what());
        }
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The entry is present: this worker added it, and Cancel changes only its flag.
            auto loading = m_inProgress.find(request.id);
            cancelled = loading->second;
            m_inProgress.erase(loading);
            uint64_t finished = request.id;
            // Cleared before Finish posts the job, so an OnComplete handler can already queue the
            // next load on the same loader. An id that is no longer this request's is left alone.
            request.task->m_requestId.compare_exchange_strong(finished, 0);
        }
        // A load that failed reports it, as the other loaders do; a cancelled
        // one stays silent.
        Finish(request, !cancelled, loaded);
    }
}

void ImageLoader::Finish(Request& request, bool fire, bool loaded) {
    // The task's reference goes with the job, so that it is let go on the
    // UI thread; without a UI thread any more it is let go here.
    boost::function<void()> complete = [task = std::move(request.task), fire, loaded]() {
        // A cancelled request still needs the job, to carry its reference to the UI thread.
        if (!fire) return;
        try {
            task->OnComplete.Fire(task.get(), loaded);
        } catch (const std::exception& e) {
            nuvex::Debug::Trace("ImageLoader: a completion handler failed: %s\n", e.what());
        } catch (...) {
            nuvex::Debug::Trace("ImageLoader: a completion handler failed\n");
        }
    };
    CThreadDispatcher::PostToMain(request.job, std::move(complete));
}

}  // namespace Veltra::Services::IO
