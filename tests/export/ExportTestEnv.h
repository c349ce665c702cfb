#pragma once

// A private home folder for recording tests: HOME points at a temporary folder
// whose XDG user-dirs file names a videos folder, so the export folder lies in
// it and nothing touches the real user's files.

#include "support/ScopedEnv.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace prismel::test
{
// Unique across the test processes that ctest runs side by side.
inline juce::File uniqueTempFile (const juce::String& prefix, const juce::String& suffix)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile (prefix + "-" + juce::String ((int) ::getpid()) + "-"
                       + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + suffix);
}

class ScopedExportHome
{
public:
    explicit ScopedExportHome (bool withVideosFolder = true)
    {
        root = uniqueTempFile ("prismel-export-test", "");
        home = root.getChildFile ("home");
        videos = home.getChildFile ("Vids");
        (void) home.createDirectory();

        if (withVideosFolder)
        {
            (void) videos.createDirectory();
            (void) home.getChildFile (".config").createDirectory();
            (void) home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_VIDEOS_DIR=\"$HOME/Vids\"\n", false, false, "\n");
        }

        homeEnv.emplace ("HOME", home.getFullPathName().toRawUTF8());
    }

    ~ScopedExportHome()
    {
        homeEnv.reset();
        makeWritable (folder());
        (void) root.deleteRecursively();
    }

    juce::File folder() const { return videos.getChildFile ("PRISMEL"); }

    // A folder nothing can be created in. Permissions do not stop root, so
    // there the folder's name is taken by a plain file instead.
    void makeFolderUnwritable() const
    {
        const auto f = folder();
        (void) f.createDirectory();
        ::chmod (f.getFullPathName().toRawUTF8(), 0555);

        const auto probe = f.getChildFile ("probe");
        if (probe.create())
        {
            (void) probe.deleteFile();
            ::chmod (f.getFullPathName().toRawUTF8(), 0755);
            (void) f.deleteRecursively();
            (void) f.replaceWithText ("not a folder");
        }
    }

    static void makeWritable (const juce::File& f)
    {
        if (f.isDirectory())
            ::chmod (f.getFullPathName().toRawUTF8(), 0755);
    }

    juce::File root, home, videos;

private:
    std::optional<ScopedEnv> homeEnv;
};

inline juce::var parseReply (const juce::String& text)
{
    auto v = juce::JSON::parse (text);
    EXPECT_TRUE (v.isObject()) << text;
    return v;
}

inline juce::String stampOf (const juce::File& f)
{
    return f.getFileNameWithoutExtension();
}

// Names carry the minute; wait out a minute that is about to turn so two
// calls in one test see the same one.
inline void avoidMinuteTurn()
{
    const auto now = juce::Time::getCurrentTime();
    if (now.getSeconds() >= 55)
        juce::Thread::sleep ((61 - now.getSeconds()) * 1000);
}
} // namespace prismel::test
