// MainThread: how workers get work done on the program's main thread.
//
// The Qt programs implement Post() with a queued invocation on the main
// event loop; tests and the command-line check use MainThreadPump, which the
// main thread drains itself. One instance is installed for the process with
// SetMainThread() before any worker runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class MainThread {
public:
    virtual ~MainThread() = default;
    // Any thread: `fn` runs later on the main thread, in posting order.
    virtual void Post(std::function<void()> fn) = 0;
    // Any thread: `fn` runs on the main thread once `delay` has passed.
    virtual void PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual bool IsMainThread() const = 0;
};

// The installed instance, or nullptr (then posted work is dropped: an engine
// without a main thread, as in plain unit tests).
MainThread* GetMainThread();
void SetMainThread(MainThread* mainThread);

// Runs `fn` on the main thread and waits until it has run there. On the main
// thread itself `fn` runs at once. Gives up (returns false) when `cancel`
// becomes true while waiting, so a worker that is being ended never holds up
// the main thread that ends it; `fn` then runs later or not at all, and must
// not touch the caller's stack. Without a main thread, returns false.
bool InvokeAndWait(std::function<void()> fn, const std::function<bool()>& cancel);

// A queue the main thread drains itself.
class MainThreadPump final : public MainThread {
public:
    MainThreadPump();  // the constructing thread is the main thread
    void Post(std::function<void()> fn) override;
    void PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
    bool IsMainThread() const override;
    // Any thread: a RunFor() waiting now (or the next one) returns at once.
    void Wake();
    // Main thread: runs everything posted so far and the delayed work that is
    // due; returns how many ran.
    int RunPending();
    // Main thread: waits up to `timeout` for posted work, due delayed work or
    // a Wake(), then runs what there is.
    int RunFor(std::chrono::milliseconds timeout);

private:
    using Clock = std::chrono::steady_clock;
    struct Delayed {
        Clock::time_point due;
        std::function<void()> fn;
    };
    bool ReadyLocked(Clock::time_point now) const;

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    std::vector<Delayed> delayed_;             // guarded by mutex_, in posting order
    bool woken_ = false;                       // guarded by mutex_
    std::thread::id mainId_;
};
