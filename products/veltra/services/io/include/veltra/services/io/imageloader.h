// Script-started background work and the image loaders. An AsyncTask runs on
// a thread of its own and reports its end to the scripts on the UI thread
// through its event OnComplete; the image loaders load picture files into
// engine images so, queued to the two workers of the ImageLoader
// (AsyncImageLoader) or on a thread of their own (MusicAsyncImageLoader), and
// AsyncImageFactoryLoader writes a picture again at another size and format.
//
// Tasks are counted; a run holds a reference of its own until its end has
// been handed to the UI thread, and every reference the runs and the queue
// hold is let go there, so a task goes on the UI thread (once no UI-thread
// dispatcher is left, as the program ends, where its last reference goes).
// Starting work needs the UI thread's dispatcher (CThreadDispatcher::FindMain).
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/Rect.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/event.h"
#include "nuvex/Image.h"
#include "platform/window.h"

namespace Veltra::Services::IO {

// The platform's thread priority levels, passed to it unchanged.
enum TaskPriority : int32_t {
    TaskPriority_TimeCritical = 0,
    TaskPriority_Highest = 1,
    TaskPriority_AboveNormal = 2,
    TaskPriority_Normal = 3,
    TaskPriority_BelowNormal = 4,
    TaskPriority_Lowest = 5,
    TaskPriority_AboveIdle = 6,
    TaskPriority_Idle = 7,
};

// The formats AsyncImageFactoryLoader writes; any other value names none.
enum EncoderType : int32_t {
    EncoderType_BMP = 0,
    EncoderType_JPEG = 1,
    EncoderType_GIF = 2,
    EncoderType_TIFF = 3,
    EncoderType_PNG = 4,
};

class AsyncTask : public corvane::ScriptOwnedObject, public corvane::ScriptTracked {
public:
    AsyncTask(const AsyncTask&) = delete;
    AsyncTask& operator=(const AsyncTask&) = delete;

    // Fired on the UI thread when a run has ended, unless Cancel ended it
    // first: the task and whether the run succeeded.
    corvane::event<void(AsyncTask*, bool)> OnComplete;

    // Ends the current run without OnComplete; blocks until its thread has
    // ended (the run is not interrupted). Nothing without a run.
    void Cancel();
    // From Start until the run's end reached the UI thread or Cancel returned.
    bool IsRunning() const { return m_hTaskThread.load() != nullptr; }
    TaskPriority GetPriority() const { return m_priority; }
    // Takes effect at the next run; set during a run it is reported as an
    // assertion failure and kept all the same.
    void SetPriority(TaskPriority priority);

    // The task as a script object of its own class, not owned by the script.
    virtual corvane::SwigScriptObject CreateScriptObject() = 0;

protected:
    AsyncTask() = default;
    ~AsyncTask() override;

    // A run on a new thread: false while one is in progress, when no thread
    // can be made, or without a UI-thread dispatcher.
    bool Start();
    // The run's work, on its own thread: non-zero for success.
    virtual int Run() = 0;
    // Whether Cancel has ended the current run: a Run that can stop early
    // asks at fixed points.
    bool IsCancelled() const { return m_hTaskThread.load() == nullptr; }

private:
    struct TaskThread;

    static void ThreadBody(AsyncTask* task, TaskPriority priority, JobId job);
    // On the UI thread, after the run: OnComplete unless it was cancelled.
    void Complete(int result);

    // Null while no run is in progress.
    std::atomic<TaskThread*> m_hTaskThread{nullptr};
    TaskPriority m_priority = TaskPriority_Normal;
};

void intrusive_ptr_add_ref(AsyncTask* task);
// The last reference deletes the task.
void intrusive_ptr_release(AsyncTask* task);

// What the two image loaders share: the file, how the picture is fitted to a
// texture, and the engine image it is loaded into. The image, the texture
// coordinates and the flags are written by the load; scripts read them after
// OnComplete.
class ImageLoadTask : public AsyncTask {
public:
    // A part of the task: it goes with the task.
    nuvex::Image* GetImage() { return &m_Image; }
    // The part of the texture the picture covers: (0, 0, 1, 1) unless the
    // canvas was enlarged to power-of-two sides.
    nuvex::RectF GetTextureCoords() const { return m_TextureCoords; }
    bool GetUseImagingFactory() const { return m_UseImagingFactory.load(); }
    // Decode every picture with the Imaging factory, fitted into 512 x 512.
    void SetUseImagingFactory(bool use) { m_UseImagingFactory.store(use); }

protected:
    // Keeps the request; rescale is dropped when resize is asked too, which
    // falls back to it. Called on the UI thread.
    void Prepare(const char16_t* path, bool rescale, bool resize);
    // The loading steps: pictures with a side of largeSide or more, and
    // protected ones, are decoded by the Imaging factory fitted into
    // 512 x 512, others by the engine. With stopWhenCancelled a cancelled
    // run stops before fitting the picture to a texture.
    bool Load(int largeSide, bool stopWhenCancelled);

private:
    Bstrlib::BString m_path;
    bool m_rescale = false;
    bool m_resize = false;
    HWND m_owner = nullptr;  // owner of the DRM rights verification
    std::atomic<bool> m_UseImagingFactory{false};
    nuvex::RectF m_TextureCoords{};
    nuvex::Image m_Image;
};

// Loads through the ImageLoader's queue; it never runs a thread of its own,
// so its IsRunning stays false, its priority has no effect and its Cancel
// does not stop a queued load.
class AsyncImageLoader : public ImageLoadTask {
public:
    AsyncImageLoader() = default;

    // Queues a load: false while this loader's request is queued or loading,
    // for a null path, or without a UI-thread dispatcher. OnComplete fires
    // with the outcome unless the request was cancelled on the queue.
    bool BeginLoadFile(const char16_t* path, bool rescale = false, bool resize = false);
    // The id of the loader's request on the queue, 0 when its load ended.
    uint64_t GetRequestId() const { return m_requestId.load(); }

    corvane::SwigScriptObject CreateScriptObject() override;
    static void* s_pvSwigType;

protected:
    int Run() override { return 0; }

private:
    friend class ImageLoader;
    std::atomic<uint64_t> m_requestId{0};
};

// Loads on a thread of its own, one per load; pictures decoded by the
// Imaging factory are those with a side over 512.
class MusicAsyncImageLoader : public ImageLoadTask {
public:
    MusicAsyncImageLoader() = default;

    // Starts the load: false while one runs or for a null path.
    bool BeginLoadFile(const char16_t* path, bool rescale = false, bool resize = false);

    corvane::SwigScriptObject CreateScriptObject() override;
    static void* s_pvSwigType;

protected:
    int Run() override;
};

// Decodes a picture file with the Imaging factory, scales it and encodes it
// into a target file in the encoder type's format. The target is replaced
// only by a complete encoding: a failed one leaves it as it was.
class AsyncImageFactoryLoader : public AsyncTask {
public:
    AsyncImageFactoryLoader() = default;

    // Starts the work: false while it runs or when a path is null.
    bool ResizeImage(const char16_t* source, const char16_t* target, EncoderType type, int width, int height,
                     bool keepAspect, bool allowUpscale);
    // JPEG quality, 100 at first.
    int GetQuality() const { return m_Quality.load(); }
    void SetQuality(int quality) { m_Quality.store(quality); }

    corvane::SwigScriptObject CreateScriptObject() override;
    static void* s_pvSwigType;

protected:
    int Run() override;

private:
    Bstrlib::BString m_source;
    Bstrlib::BString m_target;
    int m_width = 0;
    int m_height = 0;
    std::atomic<int> m_Quality{100};
    bool m_keepAspect = false;
    bool m_allowUpscale = false;
    EncoderType m_type = EncoderType_BMP;
    HWND m_owner = nullptr;
};

// The process-wide queue of AsyncImageLoader requests, served by two worker
// threads at priority above normal: made on first use, stopped at exit
// (each worker finishes the load it is on).
class ImageLoader {
public:
    static ImageLoader& Instance();

    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // A request queued and not cancelled, or loading and not cancelled.
    bool IsActive(uint64_t id);
    // Marks the request cancelled: dropped when a worker reaches it, or
    // loaded without an event. Nothing for 0 or an unknown id.
    void Cancel(uint64_t id);

private:
    friend class AsyncImageLoader;

    struct Request {
        uint64_t id;
        bool cancelled;
        JobId job;  // the UI-thread job that finishes it
        boost::intrusive_ptr<AsyncImageLoader> task;
    };

    ImageLoader();

    // Appends a request for the loader and gives the loader its id.
    void Queue(AsyncImageLoader& loader, JobId job);
    // Active, or loading though cancelled: the loader's picture may still
    // be written.
    bool IsActiveOrLoading(uint64_t id);
    void WorkerThread();
    // Hands the task to the UI thread, which fires OnComplete with the
    // outcome when fire is set and lets the task go.
    static void Finish(Request& request, bool fire, bool loaded);

    std::mutex m_lock;
    std::condition_variable m_work;
    std::list<Request> m_requests;
    std::map<uint64_t, bool> m_inProgress;  // request id -> cancelled
    uint64_t m_nextId = 1;
    bool m_stop = false;
    std::thread m_workers[2];
};

}  // namespace Veltra::Services::IO

template <>
struct corvane::LuaEventArg<Veltra::Services::IO::AsyncTask*> {
    static void Push(const LuaStateData& d, Veltra::Services::IO::AsyncTask* task) {
        if (task) {
            task->CreateScriptObject().Push(d.L);
        } else {
            lua_pushnil(d.L);
        }
    }
};
