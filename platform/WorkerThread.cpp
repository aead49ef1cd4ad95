/*
 * Runs Execute() on a thread of its own that can be parked, resumed and asked to end. One mutex
 * guards the flags, and one condition variable announces their changes to the worker and to those
 * waiting for it. The worker parks itself through SuspendSelf or SuspendSelfFor, others wake it
 * with Resume, and End() sets the flag and joins.
 */
#include "platform/WorkerThread.h"

#include <cstdio>
#include <utility>

// Run() may use the mutex and flags at once, so thread_ has to be initialised after them.
WorkerThread::WorkerThread() : thread_([this] { Run(); }) {}

WorkerThread::~WorkerThread() {
    // The derived part is gone by now; the owner should have ended us while
    // it still existed. Joining here at least never leaves a thread behind.
    if (thread_.joinable()) {
        std::fputs("WorkerThread destroyed without End()\n", stderr);
        End();
    }
}

void WorkerThread::Run() {
    std::unique_lock lock(mutex_);
    // Termination before the first resume skips Execute() altogether.
    changed_.wait(lock, [this] { return !suspended_ || terminated_; });
    if (terminated_) {
        finished_ = true;
        changed_.notify_all();
        return;
    }
    started_ = true;
    lock.unlock();
    try {
        Execute();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "worker ended by an error: %s\n", e.what());
    } catch (...) {
        std::fputs("worker ended by an unknown error\n", stderr);
    }
    lock.lock();
    finished_ = true;
    changed_.notify_all();
    // Copied under the lock but called without it, so the notice may call this object's methods
    // without deadlocking.
    const std::function<void()> notice = idleNotice_;
    lock.unlock();
    if (notice) notice();
}

void WorkerThread::Resume() {
    std::lock_guard lock(mutex_);
    if (suspended_ && !finished_) {
        suspended_ = false;
        changed_.notify_all();
    } else if (!finished_) {
        // The worker is still running, so the wake-up is remembered for its next SuspendSelfFor or
        // TakeMissedResume.
        missedResume_ = true;
    }
}

bool WorkerThread::SuspendSelfFor(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    if (terminated_) return true;
    // A resume between the caller's last look and this wait still counts.
    if (std::exchange(missedResume_, false)) return true;
    suspended_ = true;
    changed_.notify_all();
    if (idleNotice_) {
        const std::function<void()> notice = idleNotice_;
        lock.unlock();
        notice();
        lock.lock();
    }
    // A Resume during the notice has already cleared suspended_, so this returns at once. False
    // means the time ran out.
    const bool woken = changed_.wait_for(lock, time, [this] { return !suspended_ || terminated_; });
    // After a timeout the flag is still set; left so, WaitIdle would take a running worker for
    // idle.
    suspended_ = false;
    return woken;
}

bool WorkerThread::TakeMissedResume() {
    std::lock_guard lock(mutex_);
    return std::exchange(missedResume_, false);
}

// Unlike SuspendSelfFor, this ignores a missed resume; callers check TakeMissedResume()
// themselves.
void WorkerThread::SuspendSelf() {
    std::unique_lock lock(mutex_);
    if (terminated_) return;
    suspended_ = true;
    changed_.notify_all();
    if (idleNotice_) {
        const std::function<void()> notice = idleNotice_;
        lock.unlock();
        notice();
        lock.lock();
    }
    changed_.wait(lock, [this] { return !suspended_ || terminated_; });
}

void WorkerThread::SetIdleNotice(std::function<void()> notice) {
    std::lock_guard lock(mutex_);
    idleNotice_ = std::move(notice);
}

// Only a request: Execute() has to poll Terminated() and return.
void WorkerThread::Terminate() {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    changed_.notify_all();
}

bool WorkerThread::Terminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

void WorkerThread::WaitFor() {
    // A thread can't join itself, and a second call finds nothing left to join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WorkerThread::End() {
    Terminate();
    WaitFor();
}

bool WorkerThread::Suspended() const {
    std::lock_guard lock(mutex_);
    return suspended_ && !finished_;
}

bool WorkerThread::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool WorkerThread::WaitIdle(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return suspended_ || finished_; });
}
