#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace prismel
{
// Runs the end of recordings one after another on a thread of its own, so the
// wait for the last audio and for the mux never holds the message thread.
class FinishWorker final
{
public:
    // A job is told through cancel when it should give up waiting for a child.
    using Job = std::function<void (const std::atomic<bool>& cancel)>;

    FinishWorker() = default;
    ~FinishWorker() { stop(); }

    void add (Job job);

    // Tells the running job to give up its child, runs what is still queued
    // (each told the same at once), and waits until all of it has run.
    void stop();

    bool isIdle() const;

private:
    void run();

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool busy = false;                  // guarded by lock
    bool stopping = false;              // guarded by lock
    std::atomic<bool> cancel { false }; // written by stop(), read by the jobs
    std::thread thread;                 // started and joined by the owner's thread only

    FinishWorker (const FinishWorker&) = delete;
    FinishWorker& operator= (const FinishWorker&) = delete;
};
} // namespace prismel
