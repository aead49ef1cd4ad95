// WorkerThread: a thread with the life cycle of our net items.
//
// - Created suspended: Execute() does not start before the first Resume().
// - Resume() from any thread: wakes a suspended worker; while the worker runs
//   it is lost, not queued.
// - SuspendSelf() from inside Execute(): sleeps until the next Resume() or
//   until termination is asked.
// - SuspendSelfFor() sleeps the same way, but at most a given time.
// - A Resume() that finds the worker running is remembered for
//   TakeMissedResume(), for a worker that waits on something else than
//   SuspendSelf() (a server that pushes news) and must still hear it.
// - Terminate() from any thread asks the worker to stop; Execute() polls
//   Terminated(). Wake happens at once for a suspended worker.
// - WaitFor() (not from the worker itself) joins the thread.
//
// The owner must call End() (Terminate + wake + WaitFor) before the derived
// object's members go away, since Execute() uses them; the destructor of
// WorkerThread only checks that this happened and joins as a last resort.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class WorkerThread {
public:
    WorkerThread();
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void Resume();
    void Terminate();
    bool Terminated() const;
    void WaitFor();
    void End();  // Terminate(), wake, WaitFor()

    // True while the worker sleeps in SuspendSelf() or before its first start.
    bool Suspended() const;
    // True once Execute() has returned (or the thread never ran and was ended).
    bool Finished() const;
    // Waits until the worker is suspended or finished, at most `timeoutMs`;
    // returns whether it is.
    bool WaitIdle(int timeoutMs) const;
    // Called on the worker each time it goes idle (suspends itself or ends),
    // after Suspended()/Finished() turned true, so a waiting main loop can
    // wake at once instead of polling. Set before the first Resume(); it must
    // not block or call back into this object.
    void SetIdleNotice(std::function<void()> notice);

protected:
    virtual void Execute() = 0;
    // From Execute() only. Returns when resumed or when termination is asked.
    void SuspendSelf();
    // From Execute() only. Like SuspendSelf(), but returns after `time` at
    // the latest; true when resumed or asked to terminate, false when the
    // time ran out. A resume missed since the last TakeMissedResume() ends
    // it at once.
    bool SuspendSelfFor(std::chrono::milliseconds time);
    // From Execute() only: whether a Resume() came while the worker ran since
    // the last call (and forgets it).
    bool TakeMissedResume();

private:
    void Run();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool suspended_ = true;             // guarded by mutex_
    bool terminated_ = false;           // guarded by mutex_
    bool finished_ = false;             // guarded by mutex_
    bool started_ = false;              // guarded by mutex_: Execute() was entered
    bool missedResume_ = false;         // guarded by mutex_
    std::function<void()> idleNotice_;  // guarded by mutex_
    std::thread thread_;
};
