/*
 * Checks the life of an AsyncTask: start, cancel, completion, priority and the thread that
 * destroys it. GateTask holds its run at a gate, so a test can act while the worker is inside Run,
 * and Events records what OnComplete reports. The end of a run is posted as a job to the UI
 * dispatcher, so events arrive when the test thread pumps its queue. Counts of runs and
 * destructions show when the last reference to a task goes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_priority.h"
#include "support/io_test.h"
#include "support/render_test.h"
#include "veltra/services/io/imageloader.h"

namespace {

using Veltra::Services::IO::AsyncTask;
using Veltra::Services::IO::TaskPriority;

// Where and how often tasks were destroyed.
std::atomic<int> g_destroyed{0};
std::thread::id g_destroyedOn;

// A task whose run waits at a gate the test opens, and records the run.
class GateTask : public AsyncTask {
public:
    using AsyncTask::IsCancelled;
    using AsyncTask::Start;

    ~GateTask() override {
        // The id is stored before the atomic count goes up, so a thread that sees the new count
        // also sees the id, though the id itself is not atomic.
        g_destroyedOn = std::this_thread::get_id();
        ++g_destroyed;
    }

    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void WaitEntered() {
        // Returns once Run has begun, and at once if it already had: m_entered stays set until
        // Close.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    // Ready for the next run.
    void Close() {
        // Both flags outlive a run, so without this the next run would pass the open gate at once
        // and WaitEntered would answer for the old run. Call it between runs, not during one.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        m_entered = false;
    }

    corvane::SwigScriptObject CreateScriptObject() override { return {}; }

    std::atomic<int> runs{0};
    std::atomic<int> result{1};
    std::atomic<int> priorityLevel{-1};

protected:
    int Run() override {
        ++runs;
        priorityLevel = platform::GetCurrentThreadPriority();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        // The predicate is checked before sleeping, so an Open that came before the run got here
        // is not lost.
        m_changed.wait(lock, [this] { return m_open; });
        // A result of 1 is reported as success and 0 as failure.
        return result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_entered = false;
};

// What OnComplete told, in order.
struct Events {
    void OnComplete(AsyncTask* task, bool success) {
        senders.push_back(task);
        results.push_back(success);
    }
    std::vector<AsyncTask*> senders;
    std::vector<bool> results;
};

class AsyncTasks : public io_test::IoTest {
public:
    bool PendingJobs() {
        // The worker posts to this queue from its own thread, so the look at it takes the
        // dispatcher's lock.
        boost::mutex::scoped_lock lock(m_ui.queueLock);
        return !m_ui.jobs.empty();
    }

protected:
    void SetUp() override {
        IoTest::SetUp();
        // The count is global and would otherwise carry over from the test before.
        g_destroyed = 0;
        // The script's reference, as the Lua constructor holds it.
        m_task.reset(new GateTask);
        m_task->OnComplete.Connect(&m_events, &Events::OnComplete);
    }
    void TearDown() override {
        // A test that stopped early may leave its run waiting at the gate. The gate opens first,
        // then the end is pumped, and the reference goes last, while the dispatcher is still
        // registered.
        if (m_task) m_task->Open();
        RunUntil([this] { return !m_task || !m_task->IsRunning(); });
        m_task.reset();
        IoTest::TearDown();
    }

    boost::intrusive_ptr<GateTask> m_task;
    Events m_events;
};

// Each case drives a fresh task through its steps, then compares the events and the number of
// runs, and drops the last reference to see the task destroyed here.
TEST_F(AsyncTasks, StatesFollowStartCancelAndCompletion) {
    struct Case {
        const char* what;
        std::function<void(AsyncTasks&, GateTask&)> steps;
        std::vector<bool> events;
        int runs;
    };
    const Case cases[] = {
        {"a second start while running is refused",
         [](AsyncTasks& t, GateTask& task) {
             EXPECT_TRUE(task.Start());
             EXPECT_TRUE(task.IsRunning());
             EXPECT_FALSE(task.Start());
             task.Open();
             EXPECT_TRUE(t.RunUntil([&] { return !task.IsRunning(); }));
         },
         {true},
         1},
        {"cancel on an idle task does nothing",
         [](AsyncTasks&, GateTask& task) {
             task.Cancel();
             EXPECT_FALSE(task.IsRunning());
             // The cancelled flag is set even though there was no run to stop.
             EXPECT_TRUE(task.IsCancelled());
         },
         {},
         0},
        {"cancel after the run returned, before its end reached the UI thread",
         [](AsyncTasks& t, GateTask& task) {
             ASSERT_TRUE(task.Start());
             task.Open();
             // The end is posted; the UI thread has not run it yet.
             while (!t.PendingJobs()) std::this_thread::yield();
             // The completion job is still in the queue at this point. Pumping for 20 ms
             // afterwards gives it the chance to fire, and the empty event list shows that it
             // stayed silent.
             task.Cancel();
             EXPECT_FALSE(task.IsRunning());
             t.RunFor(20);
         },
         {},
         1},
        {"a run that fails reports it",
         [](AsyncTasks& t, GateTask& task) {
             task.result = 0;
             ASSERT_TRUE(task.Start());
             task.Open();
             EXPECT_TRUE(t.RunUntil([&] { return !task.IsRunning(); }));
         },
         {false},
         1},
        {"a task starts again once its end was reported",
         [](AsyncTasks& t, GateTask& task) {
             ASSERT_TRUE(task.Start());
             task.Open();
             ASSERT_TRUE(t.RunUntil([&] { return !task.IsRunning(); }));
             // The first run left the gate open; closing it makes the second run wait for its own
             // Open.
             task.Close();
             ASSERT_TRUE(task.Start());
             task.Open();
             EXPECT_TRUE(t.RunUntil([&] { return !task.IsRunning(); }));
         },
         {true, true},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_task.reset(new GateTask);
        m_events = {};
        // Zeroed after the reset above, since replacing the task from SetUp destroys that one and
        // raises the count to 1.
        g_destroyed = 0;
        m_task->OnComplete.Connect(&m_events, &Events::OnComplete);
        c.steps(*this, *m_task);
        EXPECT_EQ(m_events.results, c.events);
        for (AsyncTask* sender : m_events.senders) EXPECT_EQ(sender, m_task.get());
        EXPECT_EQ(m_task->runs, c.runs);
        // The runs have let go of the task: the script's reference is the last.
        m_task.reset();
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_EQ(g_destroyedOn, std::this_thread::get_id());
    }
}

TEST_F(AsyncTasks, ATaskTheScriptDroppedMidRunStillCompletesAndGoesOnTheUIThread) {
    ASSERT_TRUE(m_task->Start());
    m_task->WaitEntered();
    // The raw pointer stays usable after the reset because the run holds a reference. Once the
    // gate is open and jobs are pumped, it must not be used again.
    GateTask* task = m_task.get();
    m_task.reset();
    EXPECT_EQ(g_destroyed, 0);  // the run holds it
    task->Open();
    ASSERT_TRUE(RunUntil([] { return g_destroyed == 1; }));
    EXPECT_EQ(m_events.results, std::vector<bool>{true});
    EXPECT_EQ(g_destroyedOn, std::this_thread::get_id());
}

TEST_F(AsyncTasks, ACancelledRunThatWasTheLastHolderIsLetGoOnTheUIThread) {
    ASSERT_TRUE(m_task->Start());
    m_task->WaitEntered();
    GateTask* task = m_task.get();
    m_task.reset();
    // Cancel waits for the run; the gate opens from elsewhere meanwhile.
    std::thread opener([task] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        task->Open();
    });
    task->Cancel();
    opener.join();
    // Cancel has returned, yet the task still lives: its release waits for the UI thread, which
    // has pumped no jobs since.
    EXPECT_EQ(g_destroyed, 0);
    ASSERT_TRUE(RunUntil([] { return g_destroyed == 1; }));
    EXPECT_TRUE(m_events.results.empty());
    EXPECT_EQ(g_destroyedOn, std::this_thread::get_id());
}

TEST_F(AsyncTasks, PriorityReachesTheRunsThreadOnlyWhenItIsNotNormal) {
    for (TaskPriority priority :
         {Veltra::Services::IO::TaskPriority_Normal, Veltra::Services::IO::TaskPriority_Idle}) {
        // The gate stays open after the first pass, so it is closed again before the second start.
        m_task->Close();
        m_task->SetPriority(priority);
        EXPECT_EQ(m_task->GetPriority(), priority);
        ASSERT_TRUE(m_task->Start());
        m_task->Open();
        ASSERT_TRUE(RunUntil([this] { return !m_task->IsRunning(); }));
        EXPECT_EQ(m_task->priorityLevel, static_cast<int>(priority));
    }

    // Set during a run: an assertion is traced, and the value is kept.
    render_test::TraceCapture traces;
    // With the gate closed the run cannot end, so SetPriority is sure to meet a running task.
    m_task->Close();
    ASSERT_TRUE(m_task->Start());
    m_task->SetPriority(Veltra::Services::IO::TaskPriority_Lowest);
    EXPECT_TRUE(
        traces.Contains(u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - !m_hTaskThread in io/imageloader at "
                        u"line 69"));
    EXPECT_EQ(m_task->GetPriority(), Veltra::Services::IO::TaskPriority_Lowest);
    m_task->Open();
    ASSERT_TRUE(RunUntil([this] { return !m_task->IsRunning(); }));
}

TEST_F(AsyncTasks, NoRunStartsWithoutAUIThreadToReportTo) {
    CThreadDispatcher::UnregisterMain();
    EXPECT_FALSE(m_task->Start());
    EXPECT_FALSE(m_task->IsRunning());
    // Registered again so that TearDown finds the dispatcher in the state SetUp left it.
    CThreadDispatcher::RegisterMain(&m_ui);
    EXPECT_EQ(m_task->runs, 0);
}

}  // namespace
