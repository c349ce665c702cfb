// The worker that ends recordings, under ThreadSanitizer: every job runs once,
// in order, and the jobs still running or queued when it stops are told so.
#include "export/FinishWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

TEST (FinishWorkerStress, EveryJobRunsOnceInOrderAndStopCancelsTheRest)
{
    prismel::FinishWorker worker;
    std::mutex lock;
    std::vector<int> ran;
    std::vector<bool> cancelled;

    for (int round = 0; round < 50; ++round)
    {
        for (int i = 0; i < 4; ++i)
        {
            const int id = round * 4 + i;
            worker.add ([&, id] (const std::atomic<bool>& cancel) {
                // The first job of a round waits for its stop, as a mux would.
                if (id % 4 == 0)
                    while (! cancel.load())
                        std::this_thread::sleep_for (std::chrono::microseconds (50));

                const std::lock_guard<std::mutex> guard (lock);
                ran.push_back (id);
                cancelled.push_back (cancel.load());
            });
        }

        worker.stop();
        EXPECT_TRUE (worker.isIdle());
    }

    ASSERT_EQ (ran.size(), 200u);
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_EQ (ran[(size_t) i], i);
        EXPECT_TRUE (cancelled[(size_t) i]) << i;
    }

    // After a stop the worker takes jobs again, not told to stop.
    std::atomic<bool> sawCancel { true };
    worker.add ([&] (const std::atomic<bool>& cancel) { sawCancel = cancel.load(); });
    while (! worker.isIdle())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_FALSE (sawCancel.load());
}
