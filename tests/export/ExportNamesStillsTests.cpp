/*
 * Checks how export names are chosen and how stills and the probe report back. prismelStamp is
 * called directly with a fixed minute and a seeded random generator, so its suffixes and its
 * random fallback come out the same on every run. The other tests drive a RecorderRig inside a
 * ScopedExportHome, which keeps the export folder under a temporary home, and read its JSON
 * replies with parseReply. The still tests check two things: refused or failed writes leave the
 * folder as it was, and a written still holds exactly the decoded bytes.
 */
#include "RecorderRig.h"
#include "ExportTestEnv.h"
#include "export/ExportTools.h"

#include <gtest/gtest.h>

using prismel::test::parseReply;
using prismel::test::ScopedExportHome;

namespace
{
// A fixed local time, so every stamp in these tests falls in the one minute that kBase names.
const juce::Time kMinute (2026, 2, 7, 9, 5, 30, 0, true); // 7 March 2026, 09:05 local
const juce::String kBase = "PRISMEL-2026-03-07-0905";

// Creates a one-byte file so the name counts as taken. If the write fails the test is marked
// failed, though the ASSERT only returns from this helper.
void touch (const juce::File& folder, const juce::String& name)
{
    ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x"));
}
} // namespace

TEST (ExportNames, SuffixesWithinOneMinute)
{
    ScopedExportHome home;
    const auto dir = home.folder();
    ASSERT_TRUE (dir.createDirectory());
    juce::Random rng (1);
    // All calls share rng, so any random draw moves its sequence on for the stamps that follow.
    const auto stamp = [&] (juce::StringArray exts) { return prismel::prismelStamp (dir, exts, kMinute, rng); };

    // Same-minute stills count up.
    EXPECT_EQ (stamp ({ ".png" }), kBase);
    touch (dir, kBase + ".png");
    // With the plain name taken, the first suffix tried is -2, not -1.
    EXPECT_EQ (stamp ({ ".png" }), kBase + "-2");
    touch (dir, kBase + "-2.png");
    EXPECT_EQ (stamp ({ ".png" }), kBase + "-3");

    // An open recording (.mp4 and .wav, no -final yet) leaves the still its
    // plain name free, and a still leaves a recording's free.
    ASSERT_TRUE (dir.deleteRecursively() && dir.createDirectory());
    touch (dir, kBase + ".mp4");
    touch (dir, kBase + ".wav");
    EXPECT_EQ (stamp ({ ".png" }), kBase);
    ASSERT_TRUE (dir.deleteRecursively() && dir.createDirectory());
    touch (dir, kBase + ".png");
    EXPECT_EQ (stamp ({ ".mp4", ".wav" }), kBase);

    // A muxed result takes its name for everyone; an empty list takes nothing.
    ASSERT_TRUE (dir.deleteRecursively() && dir.createDirectory());
    touch (dir, kBase + "-final.mp4");
    // A -final.mp4 takes the plain name whatever extensions are asked for.
    EXPECT_EQ (stamp ({ ".png" }), kBase + "-2");
    EXPECT_EQ (stamp ({ ".mp4", ".wav" }), kBase + "-2");
    // With no extensions to check, the plain name comes back even though the -final.mp4 exists.
    EXPECT_EQ (stamp ({}), kBase);

    // Only one of the two recording files is enough to take a name.
    touch (dir, kBase + "-2.wav");
    // The -2.wav alone blocks -2 for a recording, so the count moves on to -3.
    EXPECT_EQ (stamp ({ ".mp4", ".wav" }), kBase + "-3");
}

TEST (ExportNames, RandomFallbackDrawsAgainWhenTaken)
{
    ScopedExportHome home;
    const auto dir = home.folder();
    ASSERT_TRUE (dir.createDirectory());

    touch (dir, kBase + ".png");
    // Every numbered suffix from 2 to 9999 is taken, so the counting runs out and a random number
    // has to be drawn.
    for (int n = 2; n <= 9999; ++n)
        touch (dir, kBase + "-" + juce::String (n) + ".png");

    // The same seed gives the same draws: the first one is taken.
    juce::Random probe (42);
    // The final expectation holds only if prismelStamp draws with this same bound from a seed-42
    // generator. These two values therefore predict its first two picks.
    const auto firstDraw = probe.nextInt (99999);
    const auto secondDraw = probe.nextInt (99999);
    ASSERT_NE (firstDraw, secondDraw);
    // Only the first draw is blocked, and by a -final.mp4 rather than a .png, so a muxed result
    // also takes random names away from stills.
    touch (dir, kBase + "-" + juce::String (firstDraw) + "-final.mp4");

    juce::Random rng (42);
    EXPECT_EQ (prismel::prismelStamp (dir, { ".png" }, kMinute, rng), kBase + "-" + juce::String (secondDraw));
}

TEST (ExportNames, ExportFolderFromVideosOrHome)
{
    {
        ScopedExportHome home;
        prismel::test::RecorderRig proc;
        EXPECT_FALSE (home.folder().exists());
        // Building the rig does not create the folder. exportDir gives the child of the videos
        // folder and creates it on the way.
        EXPECT_EQ (proc.exportDir(), home.videos.getChildFile ("PRISMEL"));
        EXPECT_TRUE (home.folder().isDirectory());
    }
    {
        // No videos folder at all: "Movies" in the home folder, created with it.
        ScopedExportHome home (false);
        prismel::test::RecorderRig proc;
        const auto expected = home.home.getChildFile ("Movies/PRISMEL");
        EXPECT_EQ (proc.exportDir(), expected);
        EXPECT_TRUE (expected.isDirectory());
    }
}

TEST (ExportNames, RecordingsAndStillsShareTheMinute)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;
    // Keeps the test away from a minute boundary, so every name compared below shares one minute
    // stamp.
    prismel::test::avoidMinuteTurn();

    proc.exportAppend ("one", "QUJD");
    const auto first = proc.session->videoFile;

    // A still beside the open recording gets its plain name.
    const auto still = parseReply (proc.exportStill ("iVBORw0KGgo="));
    // Only the names without extensions are compared, since the still ends in .png and the
    // recording in .mp4.
    EXPECT_EQ (juce::File (still["path"].toString()).getFileNameWithoutExtension(), first.getFileNameWithoutExtension());

    // Another identifier: the same minute with "-2".
    proc.exportAppend ("two", "QUJD");
    // A new identifier finishes the open recording and opens another under the next suffix.
    EXPECT_EQ (proc.session->videoFile.getFileNameWithoutExtension(), first.getFileNameWithoutExtension() + "-2");
    EXPECT_TRUE (first.existsAsFile());

    // The same identifier after a finish starts a new name too.
    proc.finishSession (false);
    proc.exportAppend ("two", "QUJD");
    EXPECT_EQ (proc.session->videoFile.getFileNameWithoutExtension(), first.getFileNameWithoutExtension() + "-3");
}

TEST (ExportStills, RefusedInputTouchesNothing)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;

    // Each text is refused before anything is written: an empty text, one with a newline or a
    // space, one with a data: prefix, or one of a length base64 cannot have.
    for (const auto* text : { "", "iVBO\nRw0K", "data:image/png;base64,iVBORw0K", "iVBORw0", "iVBO Rw0K" })
    {
        EXPECT_EQ (proc.exportStill (text), "{\"ok\": false, \"err\": \"corrupt image data\"}") << text;
        // Not even the folder is created for a refused still.
        EXPECT_FALSE (home.folder().exists()) << text;
    }
}

TEST (ExportStills, BytesAreStoredAsDecoded)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;

    juce::MemoryBlock bytes (512);
    juce::Random (5).fillBitsRandomly (bytes.getData(), bytes.getSize());
    const auto text = proc.exportStill (juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
    const auto reply = parseReply (text);
    const juce::File file (reply["path"].toString());

    // The decoded size is printed as 512.0, in the same double form the recording replies use for
    // bytes.
    EXPECT_EQ (text, "{\"ok\": true, \"path\": \"" + file.getFullPathName() + "\", \"bytes\": 512.0}");
    EXPECT_EQ (file.getParentDirectory(), home.folder());
    EXPECT_TRUE (file.hasFileExtension (".png"));
    EXPECT_TRUE (file.getFileName().startsWith ("PRISMEL-"));

    juce::MemoryBlock stored;
    ASSERT_TRUE (file.loadFileAsData (stored));
    EXPECT_TRUE (stored == bytes);

    // Nothing else lies in the folder: no temporary file was left behind.
    EXPECT_EQ (home.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counting again with hidden files included shows that no hidden temporary file was left
    // behind either.
    EXPECT_EQ (home.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (ExportStills, UnwritableFolder)
{
    ScopedExportHome home;
    // The folder exists but cannot be written, so the failure comes from the write, and the error
    // names the file it tried.
    home.makeFolderUnwritable();
    prismel::test::RecorderRig proc;

    const auto reply = parseReply (proc.exportStill ("QUJD"));
    EXPECT_FALSE ((bool) reply["ok"]);
    const auto err = reply["err"].toString();
    EXPECT_TRUE (err.startsWith ("could not write " + home.folder().getFullPathName() + "/PRISMEL-")) << err;
    EXPECT_TRUE (err.endsWith (".png")) << err;
}

TEST (ExportProbe, ReportsFolderFfmpegAndRecording)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;

    // Before any recording the probe names the folder and the ffmpeg found at /usr/bin/ffmpeg, and
    // by then the folder exists.
    const auto idle = proc.exportProbe();
    EXPECT_EQ (idle, "{\"dir\": \"" + home.folder().getFullPathName()
                         + "\", \"ffmpeg\": true, \"ffmpegPath\": \"/usr/bin/ffmpeg\", \"recording\": false}");
    EXPECT_TRUE (home.folder().isDirectory());

    proc.exportAudioStart ("p");
    EXPECT_TRUE ((bool) parseReply (proc.exportProbe())["recording"]);
    proc.exportAppend ("p", "QUJD");
    EXPECT_TRUE ((bool) parseReply (proc.exportProbe())["recording"]);
    proc.finishSession (true);
    EXPECT_FALSE ((bool) parseReply (proc.exportProbe())["recording"]);

    // No ffmpeg found.
    prismel::test::RecorderRig other;
    // Marking the search as done without setting a path makes the probe report no ffmpeg without
    // looking for one.
    other.ffmpegSearched = true;
    const auto none = parseReply (other.exportProbe());
    EXPECT_FALSE ((bool) none["ffmpeg"]);
    EXPECT_EQ (none["ffmpegPath"].toString(), "");
}
