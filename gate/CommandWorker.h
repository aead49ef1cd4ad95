// CommandWorker: one thread that runs a connection's blocking web work, one
// job at a time, in the order the jobs were posted.
//
// Post() from the main thread. Stop() asks the thread to end after the job
// it is running (jobs not started are dropped) and returns at once; the
// destructor joins, so the owner frees the worker only once Finished() is
// true, or accepts a bounded wait (the jobs' own time-outs bound it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CommandWorker {
public:
    CommandWorker();
    ~CommandWorker();
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    void Post(std::function<void()> job);
    // Ends the thread after the current job; `last` (if any) runs on the
    // worker after that job, before the thread ends.
    void Stop(std::function<void()> last = {});
    bool Finished() const { return finished_.load(); }

private:
    void Run();
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
    std::function<void()> last_;              // guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
