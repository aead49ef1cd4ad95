/*
 * Carries work from any thread to the main thread. InvokeAndWait posts through the installed
 * MainThread and blocks on a state shared with the posted call. MainThreadPump keeps immediate and
 * delayed work under one mutex, and its condition variable wakes RunFor, which leaves the running
 * to RunPending.
 */
#include "platform/MainThread.h"

#include <algorithm>
#include <memory>

namespace {
// Not owned: the installer keeps the object alive while it is in use.
std::atomic<MainThread*> g_mainThread{nullptr};
constexpr auto kCancelPoll = std::chrono::milliseconds(20);
}  // namespace

MainThread* GetMainThread() { return g_mainThread.load(); }
void SetMainThread(MainThread* mainThread) { g_mainThread.store(mainThread); }

bool InvokeAndWait(std::function<void()> fn, const std::function<bool()>& cancel) {
    MainThread* main = GetMainThread();
    if (!main) return false;
    // Posting and waiting here would block the very thread that has to run `fn`.
    if (main->IsMainThread()) {
        fn();
        return true;
    }
    // Shared with the posted call, which may outlive this frame when we give up.
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    main->Post([state, fn = std::move(fn)] {
        // Runs without the mutex, so the waiting caller can keep polling `cancel`.
        fn();
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
    // The flag is tested before `cancel`, so finished work returns true even if cancelled
    // meanwhile. Nothing signals a cancellation, hence the wait in 20 ms slices.
    while (!state->finished) {
        if (cancel && cancel()) return false;
        state->done.wait_for(lock, kCancelPoll);
    }
    return true;
}

MainThreadPump::MainThreadPump() : mainId_(std::this_thread::get_id()) {}

void MainThreadPump::Post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    posted_.notify_all();
}

void MainThreadPump::PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    delayed_.push_back({Clock::now() + delay, std::move(fn)});
    posted_.notify_all();
}

bool MainThreadPump::IsMainThread() const { return std::this_thread::get_id() == mainId_; }

void MainThreadPump::Wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    posted_.notify_all();
}

// The caller holds mutex_.
bool MainThreadPump::ReadyLocked(Clock::time_point now) const {
    if (woken_ || !queue_.empty()) return true;
    for (const Delayed& d : delayed_)
        if (d.due <= now) return true;
    return false;
}

int MainThreadPump::RunPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Taking the queue in one swap lets the functions run unlocked, so they may post again;
        // what they post waits for the next call.
        batch.swap(queue_);
        woken_ = false;
        const auto now = Clock::now();
        // Due delayed work follows the queued work in posting order, not due order: with 30 ms
        // posted before 10 ms and both due, the 30 ms one runs first.
        for (auto it = delayed_.begin(); it != delayed_.end();) {
            if (it->due <= now) {
                batch.push_back(std::move(it->fn));
                it = delayed_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& fn : batch) fn();
    return static_cast<int>(batch.size());
}

int MainThreadPump::RunFor(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        const auto end = Clock::now() + timeout;
        for (;;) {
            const auto now = Clock::now();
            if (ReadyLocked(now) || now >= end) break;
            auto until = end;
            // Sleeps no longer than the earliest due time: with a 100 ms timeout and work due in
            // 40 ms, it wakes at 40. Early wake-ups just loop again.
            for (const Delayed& d : delayed_) until = std::min(until, d.due);
            posted_.wait_until(lock, until);
        }
    }
    // Called after the lock's scope ends, because RunPending locks the same non-recursive mutex.
    return RunPending();
}
