// The recording's children inside a host that opened a pipe and a file
// without close-on-exec: the real ffmpeg, started as the mux and the lookup
// start it, holds neither.
#include "ExportTestEnv.h"
#include "export/ExportTools.h"
#include "support/Processes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (ExportChildren, FfmpegHoldsNoneOfTheHostsDescriptors)
{
    const auto ffmpeg = prismel::findFfmpeg (prismel::ffmpegCandidates(), prismel::ffmpegLookupCommand());
    ASSERT_TRUE (ffmpeg.isNotEmpty()) << "the recording tests need ffmpeg";

    const prismel::test::InheritableDescriptors hostOwn (prismel::test::uniqueTempFile ("prismel-host-file", ".txt"));
    ASSERT_TRUE (hostOwn.isOpen());

    // Silence at its own pace: ffmpeg runs until it is cancelled.
    std::atomic<bool> cancel { false };
    prismel::ChildResult result;
    std::thread runner ([&] {
        result = prismel::runChild ({ ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                                      "-i", "anullsrc", "-f", "null", "-" },
                                    120000, &cancel);
    });

    // Its name is ffmpeg's once it has been executed, with what it inherited.
    juce::StringArray held;
    bool seen = false;
    for (const auto end = juce::Time::getMillisecondCounterHiRes() + 30000.0; ! seen && juce::Time::getMillisecondCounterHiRes() < end;)
    {
        for (const auto& child : prismel::test::childrenOf ((int) ::getpid()))
        {
            if (child.name == "ffmpeg" && child.state != 'Z')
            {
                seen = true;
                held = prismel::test::descriptorTargets (child.pid);
            }
        }
        juce::Thread::sleep (10);
    }

    cancel = true;
    runner.join();

    ASSERT_TRUE (seen) << "ffmpeg never ran: " << result.output;
    EXPECT_EQ (hostOwn.foundIn (held), "") << "ffmpeg's descriptors: " << held.joinIntoString (", ");
}
