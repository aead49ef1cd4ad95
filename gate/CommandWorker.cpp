/*
 * Runs posted jobs one after another on a thread of its own, taking each from the queue under
 * mutex_ and running it with the lock released, so that posting and stopping do not wait for a
 * running job.
 */
#include "gate/CommandWorker.h"

#include <cstdio>
#include <exception>

// thread_ is the last member declared, so the mutex, the queue and the flags exist before Run()
// uses them.
CommandWorker::CommandWorker() : thread_([this] { Run(); }) {}

CommandWorker::~CommandWorker() {
    Stop();
    if (thread_.joinable()) thread_.join();
}

void CommandWorker::Post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    posted_.notify_one();
}

void CommandWorker::Stop(std::function<void()> last) {
    std::lock_guard lock(mutex_);
    // The first call wins: the destructor's own Stop() cannot replace a `last` given earlier.
    if (stopping_) return;
    stopping_ = true;
    jobs_.clear();
    last_ = std::move(last);
    posted_.notify_one();
}

void CommandWorker::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                job = std::move(last_);
                lock.unlock();
                try {
                    if (job) job();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "connection worker: %s\n", e.what());
                }
                finished_ = true;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "connection worker: %s\n", e.what());
        }
    }
}
