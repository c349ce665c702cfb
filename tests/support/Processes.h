#pragma once
// What a test needs to see about processes and file systems: the zombies this
// process leaves unreaped, whether a process still runs, a call that hangs,
// and a small file system that can be filled.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

namespace prismel::test
{
// Children of this process that ended and were never reaped.
inline int zombieChildren()
{
    int zombies = 0;
    const auto self = ::getpid();

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        // "pid (comm) state ppid ...": comm may hold blanks, so read after its ")".
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() >= 2 && fields[0] == "Z" && fields[1].getIntValue() == self)
            ++zombies;
    }

    return zombies;
}

inline bool processRuns (int pid)
{
    if (pid <= 0 || (::kill (pid, 0) != 0 && errno == ESRCH))
        return false;

    // An unreaped zombie does not run.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

// Runs f on a thread of its own. A call that has not returned within the
// bound ends the test program: it would hang (and may eat memory) for ever.
template <typename F>
auto returnsWithin (int ms, const juce::String& what, F&& f)
{
    std::packaged_task<decltype (f())()> task (std::forward<F> (f));
    auto result = task.get_future();
    std::thread (std::move (task)).detach();

    if (result.wait_for (std::chrono::milliseconds (ms)) != std::future_status::ready)
    {
        ADD_FAILURE() << what << " did not return within " << ms << " ms";
        std::cout << "[  FAILED  ] " << what << " hangs" << std::endl;
        std::_Exit (1);
    }

    return result.get();
}

// A tmpfs of the given size over a folder, for as long as it lives; needs the
// right to mount (root), else ok() is false.
class ScopedTmpfs
{
public:
    ScopedTmpfs (const juce::File& folder, int bytes) : dir (folder)
    {
        (void) dir.createDirectory();
        const auto options = "size=" + juce::String (bytes);
        mounted = ::mount ("tmpfs", dir.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, options.toRawUTF8()) == 0;
    }

    ~ScopedTmpfs()
    {
        if (mounted)
            (void) ::umount2 (dir.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    bool ok() const { return mounted; }

    // Takes up what is left, so the next write into it fails.
    void fill() const
    {
        juce::FileOutputStream out (dir.getChildFile ("filler"), 0);
        const juce::MemoryBlock block (4096, true);
        while (out.write (block.getData(), block.getSize()))
        {
        }
        while (out.write (block.getData(), 1))
        {
        }
    }

    ScopedTmpfs (const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator= (const ScopedTmpfs&) = delete;

private:
    juce::File dir;
    bool mounted = false;
};
} // namespace prismel::test
