/*
 * Runs queued jobs one at a time, in order, on a single thread that the first add starts; stop
 * sets the shared cancel flag, lets the thread work through what is still queued, joins it and
 * clears the flags, so a later add starts a fresh thread.
 */
#include "FinishWorker.h"

namespace prismel
{
void FinishWorker::add (Job job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        jobs.push_back (std::move (job));
    }

    if (! thread.joinable())
        thread = std::thread ([this] { run(); });

    wake.notify_one();
}

void FinishWorker::stop()
{
    if (! thread.joinable())
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        cancel.store (true);
    }

    wake.notify_one();
    thread.join();

    const std::lock_guard<std::mutex> guard (lock);
    stopping = false;
    cancel.store (false);
}

bool FinishWorker::isIdle() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return jobs.empty() && ! busy;
}

void FinishWorker::run()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        wake.wait (guard, [this] { return stopping || ! jobs.empty(); });

        // On stop, each job still queued runs with cancel set; only an empty queue ends the
        // thread.
        if (jobs.empty())
            return;

        auto job = std::move (jobs.front());
        jobs.pop_front();
        busy = true;
        // Unlocked while the job runs, so add and isIdle are not held up by it.
        guard.unlock();

        job (cancel);
        // Released before relocking, so what the job captured is destroyed outside the lock.
        job = nullptr;

        guard.lock();
        busy = false;
    }
}
} // namespace prismel
