/*
 * Checks how a worker thread is suspended, resumed and ended, and how work from other threads
 * reaches the main thread. The counting worker does one pass per accepted resume and then suspends
 * itself, so the tests compare resumes with passes and wait for idleness in between. In the
 * main-thread tests the test's own thread runs the pump and so plays the main thread. The last
 * test joins the two: the worker's idle notice wakes the pump in which the test waits.
 */
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/MainThread.h"

namespace {

// Counts passes; each pass waits until the test opens the gate.
class CountingWorker : public WorkerThread {
public:
    // The thread runs Execute and uses passes and gate, so it must have ended before this class's
    // members are destroyed. Leaving that to the base destructor would be too late.
    ~CountingWorker() override { End(); }
    std::atomic<int> passes{0};
    std::atomic<bool> gate{true};

protected:
    void Execute() override {
        while (!Terminated()) {
            // Termination is checked here too, or End would wait for ever on a worker held at a
            // closed gate.
            while (!gate && !Terminated())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++passes;
            SuspendSelf();
        }
    }
};

TEST(WorkerThread, DoesNotRunBeforeTheFirstResume) {
    CountingWorker w;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(w.passes, 0);
    EXPECT_TRUE(w.Suspended());
    w.Resume();
    ASSERT_TRUE(w.WaitIdle(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(w.WaitIdle(5000));
    EXPECT_EQ(w.passes, 1);
}

TEST(WorkerThread, ResumeWhileRunningIsLostNotQueued) {
    CountingWorker w;
    w.gate = false;
    w.Resume();  // starts pass 1, which waits at the gate
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(w.Suspended());
    w.Resume();  // during the pass: lost
    w.Resume();
    w.gate = true;
    ASSERT_TRUE(w.WaitIdle(5000));
    // Leaves time for a wrongly queued second pass to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(w.passes, 1);
    w.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(w.WaitIdle(5000));
    // Four resumes gave two passes: the two made during the first pass left no trace.
    EXPECT_EQ(w.passes, 2);
}

TEST(WorkerThread, EndingASuspendedOrNeverStartedWorkerReturns) {
    {
        CountingWorker never;
        never.End();
        EXPECT_TRUE(never.Finished());
        EXPECT_EQ(never.passes, 0);
    }
    CountingWorker idle;
    idle.Resume();
    ASSERT_TRUE(idle.WaitIdle(5000));
    // The worker is parked in SuspendSelf, so End has to wake it to let it leave its loop. The
    // destructor calls End once more, which must therefore be harmless on a finished worker.
    idle.End();
    EXPECT_TRUE(idle.Finished());
}

class OnceWorker : public WorkerThread {
public:
    ~OnceWorker() override { End(); }
    std::atomic<int> runs{0};

protected:
    void Execute() override { ++runs; }
};

TEST(WorkerThread, AFinishedWorkerIgnoresLaterResumes) {
    OnceWorker w;
    w.Resume();
    for (int i = 0; i < 500 && !w.Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(w.Finished());
    w.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(w.runs, 1);
}

TEST(MainThread, InvokeAndWaitRunsOnTheMainThreadAndCanBeCancelled) {
    MainThreadPump pump;
    SetMainThread(&pump);
    std::thread::id ranOn;
    bool done = false;
    std::thread worker([&] {
        done = InvokeAndWait([&] { ranOn = std::this_thread::get_id(); }, [] { return false; });
    });
    // RunFor returns how many calls it ran, so this pumps until the worker's call has been served.
    // Joining first would deadlock, as the worker waits for this thread.
    while (pump.RunFor(std::chrono::milliseconds(10)) == 0) {
    }
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Nobody pumps: the waiter gives up once it is cancelled.
    std::atomic<bool> cancel{false};
    bool result = true;
    std::thread waiter([&] { result = InvokeAndWait([] {}, [&] { return cancel.load(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel = true;
    waiter.join();
    EXPECT_FALSE(result);
    pump.RunPending();  // the abandoned call may still run safely
    // The pump is a local variable, so its registration must go before it does.
    SetMainThread(nullptr);
}

TEST(MainThread, DelayedWorkRunsOnceDueAndAWakeEndsTheWait) {
    MainThreadPump pump;
    using namespace std::chrono_literals;
    std::vector<int> ran;
    pump.PostAfter(40ms, [&] { ran.push_back(2); });
    pump.Post([&] { ran.push_back(1); });
    EXPECT_EQ(pump.RunPending(), 1);  // the delayed one is not due yet
    EXPECT_EQ(ran, std::vector<int>{1});
    const auto start = std::chrono::steady_clock::now();
    while (ran.size() < 2 && std::chrono::steady_clock::now() - start < 5s) pump.RunFor(5s);
    // The 40 ms began at PostAfter, slightly before start was taken, hence the lower limit of 35
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 35ms);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // A wake from another thread ends a long wait with nothing to run.
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        pump.Wake();
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(pump.RunFor(30s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    waker.join();
    // A wake before the wait is kept for it.
    pump.Wake();
    EXPECT_EQ(pump.RunFor(30s), 0);
}

TEST(WorkerThread, TellsEachTimeItGoesIdle) {
    MainThreadPump pump;
    CountingWorker w;
    std::atomic<int> notices{0};
    std::atomic<bool> idleWhenTold{true};
    w.SetIdleNotice([&] {
        // A wait of 0 only asks for the state: the worker must already count as idle when the
        // notice is given.
        if (!w.WaitIdle(0)) idleWhenTold = false;
        ++notices;
        // Wakes the pump after counting. The other way round, the test could see the old count and
        // go back to a long wait.
        pump.Wake();
    });
    for (int pass = 1; pass <= 3; ++pass) {
        w.Resume();
        const auto start = std::chrono::steady_clock::now();
        while (notices < pass && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            pump.RunFor(std::chrono::seconds(5));
        EXPECT_EQ(notices, pass);
        EXPECT_EQ(w.passes, pass);
    }
    // The notice uses counters that are declared after the worker and so die before it. Ending it
    // here brings the last notice while they still exist.
    w.End();  // the end is an idle state too
    EXPECT_EQ(notices, 4);
    EXPECT_TRUE(idleWhenTold);
}

}  // namespace
