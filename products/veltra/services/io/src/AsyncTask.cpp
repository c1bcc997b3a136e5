#include <pthread.h>

#include <exception>
#include <system_error>

#include "nuvex/Debug.h"
#include "platform/thread_priority.h"
#include "veltra/services/io/imageloader.h"

namespace Veltra::Services::IO {

namespace {

// Where the priority assertion is reported, as the system reports it.
constexpr char16_t kHeaderName[] = u"io/imageloader";
constexpr int kPriorityAssertionLine = 69;

}  // namespace

struct AsyncTask::TaskThread {
    std::thread thread;
};

namespace {

// Waits for a run's thread to end and forgets it. A run that ends its own
// task (only where no UI thread took its end) cannot wait for itself.
template <class Handle>
void EndThread(Handle* handle) {
    if (handle->thread.get_id() == std::this_thread::get_id()) {
        handle->thread.detach();
    } else if (handle->thread.joinable()) {
        handle->thread.join();
    }
    delete handle;
}

}  // namespace

AsyncTask::~AsyncTask() {
    if (TaskThread* handle = m_hTaskThread.exchange(nullptr)) EndThread(handle);
}

void AsyncTask::Cancel() {
    if (TaskThread* handle = m_hTaskThread.exchange(nullptr)) EndThread(handle);
}

void AsyncTask::SetPriority(TaskPriority priority) {
    if (IsRunning()) nuvex::Debug::AssertFailure(u"!m_hTaskThread", kHeaderName, kPriorityAssertionLine);
    m_priority = priority;
}

bool AsyncTask::Start() {
    if (IsRunning()) return false;
    CThreadDispatcher* ui = CThreadDispatcher::FindMain();
    if (!ui) return false;
    const JobId job = ui->ReserveJobId();
    auto* handle = new TaskThread;
    // The run's reference, and the handle the thread finds when it ends.
    intrusive_ptr_add_ref(this);
    m_hTaskThread.store(handle);
    try {
        handle->thread = std::thread(&AsyncTask::ThreadBody, this, m_priority, job);
    } catch (const std::system_error&) {
        m_hTaskThread.store(nullptr);
        delete handle;
        intrusive_ptr_release(this);
        return false;
    }
    return true;
}

void AsyncTask::ThreadBody(AsyncTask* task, TaskPriority priority, JobId job) {
    pthread_setname_np(pthread_self(), "AsyncTask");
    if (priority != TaskPriority_Normal) platform::SetCurrentThreadPriority(priority);
    int result = 0;
    try {
        result = task->Run();
    } catch (const std::exception& e) {
        nuvex::Debug::Trace("AsyncTask: the run failed: %s\n", e.what());
    }
    // The run's reference goes with the job, so that the task is let go on
    // the UI thread whether or not the run was cancelled meanwhile: nothing
    // here holds a copy once the job is posted. Without a UI thread any more
    // (the program is ending) it is let go here.
    boost::function<void()> complete = [run = boost::intrusive_ptr<AsyncTask>(task, false), result]() {
        try {
            run->Complete(result);
        } catch (const std::exception& e) {
            nuvex::Debug::Trace("AsyncTask: a completion handler failed: %s\n", e.what());
        } catch (...) {
            nuvex::Debug::Trace("AsyncTask: a completion handler failed\n");
        }
    };
    CThreadDispatcher::PostToMain(job, std::move(complete));
}

void AsyncTask::Complete(int result) {
    TaskThread* handle = m_hTaskThread.exchange(nullptr);
    if (!handle) return;
    EndThread(handle);
    OnComplete.Fire(this, result != 0);
}

void intrusive_ptr_add_ref(AsyncTask* task) {
    task->AddRef();
}

void intrusive_ptr_release(AsyncTask* task) {
    task->Release();
}

}  // namespace Veltra::Services::IO
