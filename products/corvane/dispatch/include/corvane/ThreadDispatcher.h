// Hands work from any thread to the thread that drains a dispatcher: jobs are
// posted with an identifier and run later, one at a time, oldest first. The
// application registers its UI-thread dispatcher as the main one.
#pragma once

#include <boost/function.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>

// Identifies a job or a family of jobs; all bits set means "no job pending".
typedef uint32_t JobId;

class CThreadDispatcher {
public:
    struct Job {
        JobId id;
        mutable bool active;                   // cleared by Cancel; the job is then dropped unrun
        mutable boost::function<void()> call;  // moved out when the job runs
    };

    struct ById {};
    struct ByOrder {};
    // One table, two views: every job of an identifier, and posting order.
    typedef boost::multi_index_container<
        Job, boost::multi_index::indexed_by<
                 boost::multi_index::hashed_non_unique<boost::multi_index::tag<ById>,
                                                       boost::multi_index::member<Job, JobId, &Job::id>>,
                 boost::multi_index::sequenced<boost::multi_index::tag<ByOrder>>>>
        JobTable;

    CThreadDispatcher();
    virtual ~CThreadDispatcher();
    CThreadDispatcher(const CThreadDispatcher&) = delete;
    CThreadDispatcher& operator=(const CThreadDispatcher&) = delete;

    // The process-wide main (UI-thread) dispatcher, registered under 0. A
    // second registration keeps the first; a null one is ignored.
    static void RegisterMain(CThreadDispatcher* dispatcher);
    // Waits for posts that PostToMain is making to the dispatcher it removes,
    // so that the dispatcher may be destroyed as soon as this returns.
    static void UnregisterMain();
    static CThreadDispatcher* FindMain();
    // As FindMain, but throws std::exception when none is registered.
    static CThreadDispatcher* GetMain();
    // Posts to the main dispatcher from any thread, holding it registered
    // until the post is done. False when none is registered.
    static bool PostToMain(JobId id, boost::function<void()> call);

    // Posts under a new identifier and returns it.
    JobId Post(boost::function<void()> call);
    // Posts under an identifier the caller reserved, so that one Cancel drops
    // every pending job of that owner.
    void Post(JobId id, boost::function<void()> call);
    // Takes an identifier from the counter for an owner that posts repeatedly.
    JobId ReserveJobId();

    // Runs at most one job (the oldest); a cancelled one is dropped instead.
    void RunPending();
    // Runs jobs until the table is empty, including those posted meanwhile.
    void RunAll();
    // Marks every pending job of the identifier so that it is dropped unrun.
    void Cancel(JobId id);

    // Emitted on the posting thread by every post, after the job is in the
    // table and the lock is released: a slot may post, cancel or run jobs of
    // this dispatcher. The job may already have run when the slot is called.
    boost::signals2::signal<void()> jobPosted;
    // Guards jobs and nextId; held only to append, look up or remove.
    boost::mutex queueLock;
    // Held by a worker thread while it waits for and runs jobs.
    boost::mutex workerLock;
    // Notified by every post, under queueLock.
    boost::condition_variable wake;
    JobTable jobs;
    JobId nextId;

private:
    // Appends a job and wakes a waiting worker; the caller holds queueLock.
    void Enqueue(JobId id, boost::function<void()> call);
    // Takes the oldest job out and runs it; false when the table was empty.
    bool RunOne();
};

// A dispatcher drained by a thread of its own.
class CWorkerThread : public CThreadDispatcher {
public:
    CWorkerThread();
    // Stops the thread after the job it is running and waits for it; jobs
    // still waiting are dropped.
    ~CWorkerThread() override;

    void Start();

private:
    void Run();

    bool m_running;  // guarded by queueLock, so that a stop is never missed
    boost::mutex m_threadLock;
    std::unique_ptr<boost::thread> m_thread;
};
