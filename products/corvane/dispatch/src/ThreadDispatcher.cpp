#include "corvane/ThreadDispatcher.h"

#include <pthread.h>

#include <exception>
#include <map>
#include <utility>

namespace {

constexpr int kMainDispatcher = 0;

// The registry map exists only while something is registered; its mutex
// lives for the whole process so that late unregistrations stay safe.
boost::mutex& RegistryLock() {
    static boost::mutex* lock = new boost::mutex;  // outlives static destructors
    return *lock;
}

std::map<int, CThreadDispatcher*>* g_registry = nullptr;

// Posts PostToMain is making right now, counted under the registry lock.
int g_mainPostsUnderway = 0;
boost::condition_variable& MainPostsDone() {
    static auto* done = new boost::condition_variable;  // outlives static destructors
    return *done;
}

}  // namespace

CThreadDispatcher::CThreadDispatcher() : nextId(0) {}

CThreadDispatcher::~CThreadDispatcher() = default;

void CThreadDispatcher::RegisterMain(CThreadDispatcher* dispatcher) {
    if (!dispatcher) return;
    boost::mutex::scoped_lock lock(RegistryLock());
    if (!g_registry) g_registry = new std::map<int, CThreadDispatcher*>;
    g_registry->emplace(kMainDispatcher, dispatcher);
}

void CThreadDispatcher::UnregisterMain() {
    boost::unique_lock<boost::mutex> lock(RegistryLock());
    if (!g_registry) return;
    g_registry->erase(kMainDispatcher);
    if (g_registry->empty()) {
        delete g_registry;
        g_registry = nullptr;
    }
    while (g_mainPostsUnderway > 0) MainPostsDone().wait(lock);
}

CThreadDispatcher* CThreadDispatcher::FindMain() {
    boost::mutex::scoped_lock lock(RegistryLock());
    if (!g_registry) return nullptr;
    auto it = g_registry->find(kMainDispatcher);
    return it == g_registry->end() ? nullptr : it->second;
}

CThreadDispatcher* CThreadDispatcher::GetMain() {
    CThreadDispatcher* dispatcher = FindMain();
    if (!dispatcher) throw std::exception();
    return dispatcher;
}

bool CThreadDispatcher::PostToMain(JobId id, boost::function<void()> call) {
    CThreadDispatcher* dispatcher = nullptr;
    {
        boost::mutex::scoped_lock lock(RegistryLock());
        if (!g_registry) return false;
        auto it = g_registry->find(kMainDispatcher);
        if (it == g_registry->end()) return false;
        dispatcher = it->second;
        ++g_mainPostsUnderway;
    }
    struct Underway {
        ~Underway() {
            boost::mutex::scoped_lock lock(RegistryLock());
            if (--g_mainPostsUnderway == 0) MainPostsDone().notify_all();
        }
    } underway;
    dispatcher->Post(id, std::move(call));
    return true;
}

JobId CThreadDispatcher::Post(boost::function<void()> call) {
    JobId id;
    {
        boost::mutex::scoped_lock lock(queueLock);
        id = nextId++;
        Enqueue(id, std::move(call));
    }
    // Outside the lock: a slot may call back into this dispatcher.
    jobPosted();
    return id;
}

void CThreadDispatcher::Post(JobId id, boost::function<void()> call) {
    {
        boost::mutex::scoped_lock lock(queueLock);
        Enqueue(id, std::move(call));
    }
    jobPosted();
}

void CThreadDispatcher::Enqueue(JobId id, boost::function<void()> call) {
    jobs.get<ByOrder>().push_back(Job{id, true, std::move(call)});
    // Notified under the lock, so that a worker that has just found the table
    // empty is already waiting and cannot miss this job.
    wake.notify_all();
}

JobId CThreadDispatcher::ReserveJobId() {
    boost::mutex::scoped_lock lock(queueLock);
    return nextId++;
}

bool CThreadDispatcher::RunOne() {
    boost::function<void()> call;
    {
        boost::mutex::scoped_lock lock(queueLock);
        auto& order = jobs.get<ByOrder>();
        if (order.empty()) return false;
        auto oldest = order.begin();
        if (oldest->active) call.swap(oldest->call);
        order.erase(oldest);
    }
    // Outside the lock: the job may post or cancel jobs itself.
    if (call) call();
    return true;
}

void CThreadDispatcher::RunPending() {
    RunOne();
}

void CThreadDispatcher::RunAll() {
    while (RunOne()) {
    }
}

void CThreadDispatcher::Cancel(JobId id) {
    boost::mutex::scoped_lock lock(queueLock);
    auto range = jobs.get<ById>().equal_range(id);
    for (auto it = range.first; it != range.second; ++it) it->active = false;
}

CWorkerThread::CWorkerThread() : m_running(true) {}

CWorkerThread::~CWorkerThread() {
    boost::mutex::scoped_lock lock(m_threadLock);
    {
        boost::mutex::scoped_lock queue(queueLock);
        m_running = false;
        wake.notify_all();
    }
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
}

void CWorkerThread::Start() {
    boost::mutex::scoped_lock lock(m_threadLock);
    if (m_thread) return;
    {
        boost::mutex::scoped_lock queue(queueLock);
        m_running = true;
    }
    m_thread = std::make_unique<boost::thread>([this] { Run(); });
}

void CWorkerThread::Run() {
    pthread_setname_np(pthread_self(), "Dispatcher");
    boost::mutex::scoped_lock worker(workerLock);
    for (;;) {
        {
            // The table is checked under the lock that every post holds while
            // it notifies, so a job posted while the previous ones ran is
            // seen here rather than waiting for the next post.
            boost::unique_lock<boost::mutex> queue(queueLock);
            while (m_running && jobs.empty()) wake.wait(queue);
            if (!m_running) return;
        }
        RunAll();
    }
}
