#pragma once
// What a test needs to see about processes and file systems: the zombies this
// process leaves unreaped, whether a process still runs, a call that hangs,
// a small file system that can be filled, what children hold, and
// descriptors that a careless host would pass to every child.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

struct ChildInfo
{
    int pid;
    char state; // as /proc shows it: 'Z' for a zombie
    juce::String name;
};

// The processes whose parent is ppid.
inline std::vector<ChildInfo> childrenOf (int ppid)
{
    std::vector<ChildInfo> found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        // "pid (comm) state ppid ...": comm may hold blanks and brackets.
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() >= 2 && fields[1].getIntValue() == ppid)
            found.push_back ({ entry.getFileName().getIntValue(), (char) fields[0][0],
                               stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false) });
    }
    return found;
}

// pid and every process below it.
inline std::vector<ChildInfo> processTreeOf (const ChildInfo& root)
{
    std::vector<ChildInfo> tree { root };
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& child : childrenOf (tree[i].pid))
            tree.push_back (child);
    return tree;
}

// What each open descriptor of a process refers to, as /proc shows it
// ("pipe:[1234]", a path).
inline juce::StringArray descriptorTargets (int pid)
{
    juce::StringArray targets;
    for (const auto& fd : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
    {
        char target[4096] {};
        if (::readlink (fd.getFullPathName().toRawUTF8(), target, sizeof (target) - 1) > 0)
            targets.add (target);
    }
    return targets;
}

// A pipe and a file opened as a careless host opens them: without
// close-on-exec, so every child inherits them unless it is kept from it.
class InheritableDescriptors
{
public:
    explicit InheritableDescriptors (const juce::File& file) : path (file)
    {
        (void) path.replaceWithText ("the host's own file");
        ok = ::pipe (pipeEnds) == 0;
        fileFd = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY);
        ok = ok && fileFd >= 0;

        struct stat info
        {
        };
        if (ok && ::fstat (pipeEnds[0], &info) == 0)
            pipeTarget = "pipe:[" + juce::String ((juce::int64) info.st_ino) + "]";
    }

    ~InheritableDescriptors()
    {
        for (const auto fd : { pipeEnds[0], pipeEnds[1], fileFd })
            if (fd >= 0)
                ::close (fd);
        (void) path.deleteFile();
    }

    bool isOpen() const { return ok && pipeTarget.isNotEmpty(); }

    // Which of them the targets hold, in words; empty when none.
    juce::String foundIn (const juce::StringArray& targets) const
    {
        juce::StringArray held;
        if (targets.contains (pipeTarget))
            held.add ("the host's pipe");
        if (targets.contains (path.getFullPathName()))
            held.add ("the host's file");
        return held.joinIntoString (" and ");
    }

    InheritableDescriptors (const InheritableDescriptors&) = delete;
    InheritableDescriptors& operator= (const InheritableDescriptors&) = delete;

private:
    juce::File path;
    int pipeEnds[2] { -1, -1 };
    int fileFd = -1;
    bool ok = false;
    juce::String pipeTarget;
};
} // namespace prismel::test
