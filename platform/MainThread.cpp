#include "platform/MainThread.h"

#include <memory>

namespace {
std::atomic<MainThread*> g_mainThread{nullptr};
constexpr auto kCancelPoll = std::chrono::milliseconds(20);
}  // namespace

MainThread* GetMainThread() { return g_mainThread.load(); }
void SetMainThread(MainThread* mainThread) { g_mainThread.store(mainThread); }

bool InvokeAndWait(std::function<void()> fn, const std::function<bool()>& cancel) {
    MainThread* main = GetMainThread();
    if (!main) return false;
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
        fn();
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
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

bool MainThreadPump::IsMainThread() const { return std::this_thread::get_id() == mainId_; }

int MainThreadPump::RunPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
    return static_cast<int>(batch.size());
}

int MainThreadPump::RunFor(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
    }
    return RunPending();
}
