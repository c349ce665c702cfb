/*
 * Tests the processor's user preset store: saving, listing, loading and deleting preset files in a
 * per-user folder under a temporary HOME. PresetHome gives each test a fresh HOME and reads the
 * listing back from the processor's JSON text. PresetSandbox also clears XDG_DATA_HOME and moves
 * the working folder, so strayFiles can show any file that lands outside the preset folder or the
 * trash. The tests check that saved text gets CR LF line ends, that hostile or random names become
 * a legal base name inside the folder, and that only plain files within a size limit are read.
 * They also check that deletes follow the desktop trash layout with a .trashinfo, or delete
 * outright when the trash is unusable.
 */
#include "PluginProcessor.h"
#include "Trash.h"
#include "support/Processes.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Presets live under the user's folders; each test gets a fresh HOME.
struct PresetHome : testing::Test
{
    // A unique name under the temp folder; the folder itself is only created in SetUp.
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("prismel-home-" + juce::Uuid().toString(), {}, false);
    // Optional, so HOME is changed only once the folder exists and is restored in TearDown before
    // the folder is removed.
    std::optional<prismel::test::ScopedEnv> homeEnv;
    // Constructed before SetUp points HOME at the fresh folder, so the tests rely on the processor
    // finding its preset folder only when asked; FolderUnderTheUsersConfig checks that the folder
    // first appears on presetDir().
    PrismelAudioProcessor proc;

    void SetUp() override
    {
        home.createDirectory();
        homeEnv.emplace ("HOME", home.getFullPathName().toRawUTF8());
    }

    void TearDown() override
    {
        homeEnv.reset();
        home.deleteRecursively();
    }

    // The place the processor is expected to use, relative to HOME's .config.
    juce::File folder() const { return home.getChildFile (".config/Halvorin/PRISMEL/Presets"); }

    juce::StringArray listed() const
    {
        juce::StringArray names;
        // listUserPresets gives JSON array text; anything that does not parse as an array yields
        // an empty list.
        const auto parsed = juce::JSON::parse (proc.listUserPresets());
        if (auto* array = parsed.getArray())
            for (const auto& v : *array)
                names.add (v.toString());
        // Sorted case-sensitively, so comparisons do not depend on the order the processor lists
        // in.
        names.sort (false);
        return names;
    }

    int filesInFolder() const
    {
        // Directories count too, so a leftover temporary folder or stray entry shows up in the
        // count.
        return folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    }
};

using prismel::test::ScopedEnv;

// A fresh HOME, no XDG_DATA_HOME, and a working folder of its own, so that a
// file that escapes the preset folder is seen wherever it lands.
struct PresetSandbox : PresetHome
{
    // Unset for the whole test, so the trash resolves from HOME alone.
    ScopedEnv dataHome { "XDG_DATA_HOME", nullptr };
    // Saved so TearDown can return to it.
    juce::File oldWorkingDir = juce::File::getCurrentWorkingDirectory();
    // A sibling of HOME, not a child, so wiping HOME inside a test leaves the working folder in
    // place.
    juce::File work = home.getSiblingFile (home.getFileName() + "-work");

    void SetUp() override
    {
        // HOME must be set up before the working folder is moved.
        PresetHome::SetUp();
        work.createDirectory();
        work.setAsCurrentWorkingDirectory();
    }

    void TearDown() override
    {
        // Leave the working folder before deleting it.
        oldWorkingDir.setAsCurrentWorkingDirectory();
        work.deleteRecursively();
        PresetHome::TearDown();
    }

    // The trash under the default data folder, since XDG_DATA_HOME is unset.
    juce::File trash() const { return home.getChildFile (".local/share/Trash"); }

    // Joined as text: getChildFile reads a name that starts with "~" as a home folder.
    juce::File inFolder (const juce::String& name) const { return juce::File (folder().getFullPathName() + "/" + name); }

    // Every file and folder under HOME and the working folder, except the
    // preset folder and the trash with their contents.
    juce::StringArray strayFiles() const
    {
        juce::StringArray stray;
        addStray (home, stray);
        addStray (work, stray);
        return stray;
    }

    void addStray (const juce::File& dir, juce::StringArray& stray) const
    {
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            // The preset folder and the trash are where files may land, so neither they nor their
            // contents count.
            if (f == folder() || f == trash())
                continue;
            // Ancestors of those two are walked into rather than reported, so HOME/.config itself
            // is not stray but a file beside the preset folder's parent is.
            if (folder().isAChildOf (f) || trash().isAChildOf (f))
                addStray (f, stray);
            else
                stray.add (f.getFullPathName());
        }
    }
};

// A name with a NUL inside, as far as a juce::String can hold one.
juce::String withNul()
{
    // Ten bytes with the array's own terminator, and a NUL after "nul".
    static const char raw[] = "nul\0after";
    // The end pointer drops only the final terminator, so the inner NUL and "after" are inside the
    // given range.
    return juce::String (juce::CharPointer_UTF8 (raw), juce::CharPointer_UTF8 (raw + sizeof (raw) - 1));
}

juce::String unescaped (const juce::String& trashPath)
{
    // Path= values in a .trashinfo are percent-escaped; this turns one back into a plain path.
    return juce::URL::removeEscapeChars (trashPath);
}

// The files/ entries of a trash folder whose .trashinfo names a path.
juce::StringArray trashedFrom (const juce::File& trash, const juce::String& originalPath)
{
    juce::StringArray names;
    for (const auto& info : trash.getChildFile ("info").findChildFiles (juce::File::findFiles, false, "*.trashinfo"))
    {
        juce::StringArray lines;
        info.readLines (lines);
        // Matched with the processor's own escaping, so the check does not depend on a second
        // escaping rule.
        if (lines.contains ("Path=" + prismel::escapedTrashPath (originalPath)))
            names.add (info.getFileNameWithoutExtension());
    }
    // Each entry is a .trashinfo name without its extension, which is the matching files/ name,
    // such as "gone.json".
    return names;
}

// Runs a program with its arguments and returns its output, or nothing when it could not start.
std::optional<juce::String> outputOf (const juce::StringArray& args)
{
    juce::ChildProcess child;
    if (! child.start (args))
        return std::nullopt;
    // Output is read before waiting; the wait's result is not checked.
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish (20000);
    return out;
}
} // namespace

TEST_F (PresetHome, FolderUnderTheUsersConfig)
{
    // The folder is only made when presetDir() is first called.
    EXPECT_FALSE (folder().exists());
    EXPECT_EQ (proc.presetDir(), folder());
    EXPECT_TRUE (folder().isDirectory());
    // An empty folder lists as the text of an empty JSON array.
    EXPECT_EQ (proc.listUserPresets(), "[]");
}

TEST_F (PresetHome, SaveListLoadWithCrLf)
{
    // The text mixes bare LF and one CR LF; on disk every line end becomes CR LF and the existing
    // CR LF is not doubled.
    proc.savePresetFile ("Night Drive.json", juce::String::fromUTF8 ("{\"a\":1,\n\"b\":\"\xc3\xa9\"}\r\nend\n"));
    EXPECT_EQ (listed(), juce::StringArray ("Night Drive"));

    const auto file = folder().getChildFile ("Night Drive.json");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), juce::String::fromUTF8 ("{\"a\":1,\r\n\"b\":\"\xc3\xa9\"}\r\nend\r\n"));
    // A UTF-8 byte-order mark would start with this byte.
    EXPECT_NE (static_cast<unsigned char> (bytes[0]), 0xef); // no byte-order mark

    const auto expected = juce::String::fromUTF8 ("{\"a\":1,\r\n\"b\":\"\xc3\xa9\"}\r\nend\r\n");
    // Each of these names reaches the same file.
    for (const auto* name : { "Night Drive", "Night Drive.json", "Night Drive.JSON.bak" })
        EXPECT_EQ (proc.loadUserPreset (name), expected) << name;

    // Same base again overwrites, and no temporary file stays behind.
    proc.savePresetFile ("Night Drive", "second");
    EXPECT_EQ (proc.loadUserPreset ("Night Drive"), "second");
    // Exactly one file: the old preset was replaced and no temporary file is left.
    EXPECT_EQ (filesInFolder(), 1);
    // A missing preset loads as empty text.
    EXPECT_EQ (proc.loadUserPreset ("Missing"), "");
}

TEST_F (PresetHome, EmptyBaseNames)
{
    // Each of these names has an empty legal base ("?" loses its only character), so nothing is
    // written or deleted.
    for (const auto* name : { "", ".json", ".JSON", "?" })
    {
        proc.savePresetFile (name, "text");
        EXPECT_FALSE (proc.deletePresetFile (name)) << name;
    }
    EXPECT_EQ (filesInFolder(), 0);

    // A file named .json is listed whole and read by that name.
    EXPECT_EQ (proc.loadUserPreset (".json"), "");
    // Written directly, since saving under this name writes nothing.
    folder().getChildFile (".json").replaceWithText ("dot");
    EXPECT_EQ (proc.loadUserPreset (".json"), "dot");
    // The whole name is kept in the listing, not stripped to an empty base.
    EXPECT_EQ (listed(), juce::StringArray (".json"));
}

TEST_F (PresetHome, NamesThatAreNoLegalFileNamesOrLookLikePaths)
{
    // Slashes, colons and wildcards are dropped from the names, and dots and tildes are kept, so
    // all seven stay distinct files.
    const char* names[] = { "a/b:c*d?", "../../escape", "~root", "~", "..", "back\\slash", "semi;colon" };

    for (const auto* name : names)
    {
        proc.savePresetFile (name, juce::String ("text of ") + name);
        EXPECT_EQ (proc.loadUserPreset (name), juce::String ("text of ") + name) << name;
    }

    // Everything stayed inside the preset folder.
    EXPECT_EQ (filesInFolder(), (int) std::size (names));
    // "../../escape" becomes a name inside the folder rather than climbing out of it.
    EXPECT_FALSE (home.getChildFile (".config/Halvorin/escape.json").exists());
    // "a/b:c*d?" loses its slash, colon and wildcards.
    EXPECT_TRUE (listed().contains ("abcd"));
    EXPECT_TRUE (listed().contains ("~root"));

    for (const auto* name : names)
        EXPECT_TRUE (proc.deletePresetFile (name)) << name;
    EXPECT_EQ (filesInFolder(), 0);
}

TEST_F (PresetHome, ListingSkipsOtherFilesAndFolders)
{
    // Only plain .json files at the top level of the folder are presets.
    proc.savePresetFile ("one", "1");
    folder().getChildFile ("a.txt").replaceWithText ("x");
    folder().getChildFile ("b.json").createDirectory();
    folder().getChildFile ("sub").getChildFile ("c.json").create();

    EXPECT_EQ (listed(), juce::StringArray ("one"));
    // A directory named b.json is neither deletable nor loadable, and it stays as it was.
    EXPECT_FALSE (proc.deletePresetFile ("b"));
    EXPECT_EQ (proc.loadUserPreset ("b"), "");
    EXPECT_TRUE (folder().getChildFile ("b.json").isDirectory());
}

TEST_F (PresetHome, DeleteMovesToTrashOrDeletes)
{
    // Without a trash folder one is made, and the file lands there.
    proc.savePresetFile ("gone", "1");
    // With no trash yet, the delete makes one and still succeeds.
    EXPECT_TRUE (proc.deletePresetFile ("gone"));
    EXPECT_FALSE (folder().getChildFile ("gone.json").exists());
    // Gone from the folder, so a second delete reports nothing done.
    EXPECT_FALSE (proc.deletePresetFile ("gone"));
    EXPECT_EQ (home.getChildFile (".local/share/Trash/files/gone.json").loadFileAsString(), "1");

    // With the desktop trash it lands there and can be restored.
    const auto trash = home.getChildFile (".local/share/Trash/files");
    trash.createDirectory();
    proc.savePresetFile ("kept", "keep me");
    // The .json suffix in the name is accepted.
    EXPECT_TRUE (proc.deletePresetFile ("kept.json"));
    EXPECT_EQ (listed(), juce::StringArray());
    EXPECT_EQ (trash.getChildFile ("kept.json").loadFileAsString(), "keep me");
}

TEST_F (PresetHome, OnlyPlainFilesWithinTheLimitAreListedOrRead)
{
    // A megabyte: far above what the page writes.
    const int limit = 1 << 20;
    const auto outside = home.getChildFile ("outside.txt");
    outside.replaceWithText ("linked");

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
        juce::String text; // what a load gives; empty: refused or missing
    };

    // Links get absolute targets; false means no existing file is replaced.
    const auto link = [] (const char* target) {
        return [target] (const juce::File& f) { return juce::File::createSymbolicLink (f, target, false); };
    };
    const auto filled = [] (int bytes) {
        return [bytes] (const juce::File& f) { return f.replaceWithText (juce::String::repeatedString ("x", bytes)); };
    };

    // Only "at the limit", "plain" and "link to a file" are readable; fifos, device links,
    // dangling links and a file one byte over are refused.
    const Case cases[] = {
        { "fifo", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; }, {} },
        { "zero", link ("/dev/zero"), {} },
        { "urandom", link ("/dev/urandom"), {} },
        { "null", link ("/dev/null"), {} },
        { "dangling", link ("/nonexistent/preset"), {} },
        { "too big", filled (limit + 1), {} },
        { "at the limit", filled (limit), juce::String::repeatedString ("x", limit) },
        { "plain", [] (const juce::File& f) { return f.replaceWithText ("{\"a\":1}"); }, "{\"a\":1}" },
        { "link to a file", [&] (const juce::File& f) { return outside.createSymbolicLink (f, false); }, "linked" },
    };

    (void) proc.presetDir();
    juce::StringArray expectedList;
    for (const auto& c : cases)
    {
        // Each file is made as NAME.json in the folder; a case that cannot be set up stops the
        // test.
        ASSERT_TRUE (c.make (folder().getChildFile (juce::String (c.name) + ".json"))) << c.name;
        // Empty expected text marks a refused file, which must not be listed either.
        if (c.text.isNotEmpty())
            expectedList.add (c.name);
    }
    expectedList.sort (false);

    // Wrapped in returnsWithin because reading a fifo could block and /dev/zero never ends.
    EXPECT_EQ (prismel::test::returnsWithin (5000, "the listing", [&] { return listed(); }), expectedList);

    for (const auto& c : cases)
    {
        const auto text = prismel::test::returnsWithin (5000, juce::String ("loading ") + c.name, [&] { return proc.loadUserPreset (c.name); });
        EXPECT_EQ (text, c.text) << c.name;
    }

    // What is not listed cannot be deleted either, and stays as it was.
    EXPECT_FALSE (prismel::test::returnsWithin (5000, "deleting the fifo", [&] { return proc.deletePresetFile ("fifo"); }));
    // lstat does not follow links, so this checks the entry itself is still the fifo.
    struct stat st
    {
    };
    ASSERT_EQ (::lstat (folder().getChildFile ("fifo.json").getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE (S_ISFIFO (st.st_mode));
}

TEST_F (PresetHome, SaveTellsWhetherTheFileWasStored)
{
    struct Case
    {
        const char* name;
        std::function<bool()> spoil; // false: cannot be set up here
        bool stored;
    };

    // Outlives the loop, so a mounted filesystem stays until all cases are done.
    std::unique_ptr<prismel::test::ScopedTmpfs> disk;
    const Case cases[] = {
        { "a usable folder", [] { return true; }, true },
        // Holds for root too, which permissions would not stop.
        { "the folder's parent is a plain file", [&] {
             folder().getParentDirectory().deleteRecursively();
             return folder().getParentDirectory().replaceWithText ("not a folder");
         },
          false },
        { "a full disk", [&] {
             // Removes the plain file the previous case left.
             folder().getParentDirectory().deleteFile();
             // A 64 KiB filesystem at the preset folder, which fill() then uses up.
             disk = std::make_unique<prismel::test::ScopedTmpfs> (folder(), 64 * 1024);
             if (! disk->ok())
                 return false;
             // Written before the disk is filled, so a failed save must keep it.
             folder().getChildFile ("kept.json").replaceWithText ("old text");
             disk->fill();
             return true;
         },
          false },
    };

    // 2000 lines of 11 bytes, 24000 bytes once LF becomes CR LF: far below the reading limit, so
    // only the folder or disk can refuse it.
    const auto text = juce::String::repeatedString ("{\"look\":1}\n", 2000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        (void) proc.presetDir();
        // A case that cannot be prepared is reported and skipped.
        if (! c.spoil())
        {
            std::cout << "[   SKIP   ] " << c.name << ": cannot mount a tmpfs here" << std::endl;
            continue;
        }

        EXPECT_EQ (proc.savePresetFile ("kept", text), c.stored);
        // A stored save reads back with CR LF line ends.
        EXPECT_EQ (proc.loadUserPreset ("kept") == text.replace ("\n", "\r\n"), c.stored);

        // A refused save leaves the old preset as it was and nothing beside it.
        if (! c.stored && folder().isDirectory())
        {
            EXPECT_EQ (proc.loadUserPreset ("kept"), "old text");
            // A temporary file left beside the preset would be a hidden name.
            EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
        }
    }
    disk.reset();
}

TEST_F (PresetHome, ASaveOverTheReadingLimitWritesNothing)
{
    // The limit counts the file as written, with its line ends as CR LF.
    const int limit = 1 << 20;
    struct Case
    {
        const char* name;
        juce::String text;
        bool stored;
    };
    // Third case: limit − 20 letters plus 20 LF is exactly the limit as text but limit + 20 bytes
    // on disk, so it is refused; fourth: limit − 40 plus 20 LF writes limit − 40 + 40 = limit
    // bytes and is kept.
    const Case cases[] = {
        { "at the limit", juce::String::repeatedString ("x", limit), true },
        { "one byte over", juce::String::repeatedString ("x", limit + 1), false },
        { "over once its line ends are CR LF", juce::String::repeatedString ("x", limit - 20) + juce::String::repeatedString ("\n", 20), false },
        { "at the limit with CR LF", juce::String::repeatedString ("x", limit - 40) + juce::String::repeatedString ("\n", 20), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a stored old preset.
        ASSERT_TRUE (proc.savePresetFile ("kept", "old text"));
        EXPECT_EQ (proc.savePresetFile ("kept", c.text), c.stored);
        // A refused save leaves the old text.
        EXPECT_EQ (proc.loadUserPreset ("kept"), c.stored ? c.text.replace ("\n", "\r\n") : juce::String ("old text"));
        EXPECT_EQ (listed(), juce::StringArray ({ "kept" }));
        EXPECT_EQ (filesInFolder(), 1);
    }
}

TEST_F (PresetHome, UnusableFolderChangesNothing)
{
    // A plain file where the folder should be: saves vanish, the listing is empty.
    folder().getParentDirectory().createDirectory();
    // The folder's parent exists, but the folder itself is a plain file.
    folder().replaceWithText ("not a folder");

    proc.savePresetFile ("x", "text");
    EXPECT_EQ (proc.listUserPresets(), "[]");
    EXPECT_EQ (proc.loadUserPreset ("x"), "");
    EXPECT_FALSE (proc.deletePresetFile ("x"));
    // The plain file is left untouched.
    EXPECT_EQ (folder().loadFileAsString(), "not a folder");
}

TEST_F (PresetSandbox, HostileNamesNeverReachOutsideTheFolder)
{
    // With a trash folder present, so that deletes take the trash path too.
    trash().getChildFile ("files").createDirectory();
    trash().getChildFile ("info").createDirectory();

    const juce::String emoji = juce::String::fromUTF8 ("\xf0\x9f\x8e\x9b\xef\xb8\x8f");
    struct Case
    {
        juce::String name;
        juce::String base;
    };
    // Each name maps to its base: path separators, colons and wildcards are dropped, dots, tildes
    // and spaces are kept, and a long name is cut to 128 characters; "../../x" becomes "....x".
    const Case cases[] = {
        { "~", "~" },
        { "~x", "~x" },
        { "~root", "~root" },
        { "~nobody", "~nobody" },
        { "~/evil", "~evil" },
        { "~root/.bashrc", "~root.bashrc" },
        { "~~", "~~" },
        { ".", "." },
        { "..", ".." },
        { "...", "..." },
        { ".hidden", ".hidden" },
        { "../../x", "....x" },
        { "a/../../b", "a....b" },
        { "/etc/passwd", "etcpasswd" },
        { "\\..\\..\\y", "....y" },
        { "C:\\Windows", "CWindows" },
        { withNul(), "nul" },
        { juce::String::repeatedString ("n", 300), juce::String::repeatedString ("n", 128) },
        { emoji + " Night", emoji + " Night" },
        { "  spaced  ", "  spaced  " },
        { "~*?:", "~" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        const auto text = "text of " + c.base;
        proc.savePresetFile (c.name, text);
        // inFolder, not getChildFile, because many of these bases start with "~".
        EXPECT_TRUE (inFolder (c.base + ".json").existsAsFile());
        EXPECT_EQ (proc.loadUserPreset (c.name), text);
        EXPECT_TRUE (listed().contains (c.base));
        EXPECT_TRUE (proc.deletePresetFile (c.name));
        EXPECT_EQ (proc.loadUserPreset (c.name), "");
        // After each case nothing is left outside the preset folder and the trash.
        EXPECT_EQ (strayFiles().joinIntoString ("\n"), "");
    }

    // Names that differ only in what the legal-name step removes are one preset.
    proc.savePresetFile ("a:b", "first");
    proc.savePresetFile ("a?b", "second");
    EXPECT_EQ (proc.loadUserPreset ("ab"), "second");
    EXPECT_EQ (listed(), juce::StringArray ("ab"));
    EXPECT_TRUE (proc.deletePresetFile ("a*b"));
    // "a*b" already removed the one file.
    EXPECT_FALSE (proc.deletePresetFile ("ab"));
    EXPECT_EQ (filesInFolder(), 0);
    EXPECT_EQ (strayFiles().joinIntoString ("\n"), "");
}

TEST_F (PresetSandbox, RandomNamesNeverReachOutsideTheFolder)
{
    // Path characters appear several times, so they are drawn more often.
    const juce::String alphabet = juce::String::fromUTF8 ("~~~...//\\\\:*?\"<>|#@,;^ \t-_aZ09"
                                                          "\xc3\xa9\xe2\x82\xac\xe6\x97\xa5\xf0\x9f\x8e\xb5");
    // A fixed seed gives the same names on every run.
    juce::Random random (20261215);
    int saved = 0;

    for (int i = 0; i < 1000; ++i)
    {
        // In turns no trash yet and an existing one.
        if (i % 125 == 0)
        {
            trash().deleteRecursively();
            if (i % 250 != 0)
                trash().getChildFile ("files").createDirectory();
        }

        juce::String name;
        // About one name in ten is 200 to 399 characters; the rest are 0 to 23, so an empty name
        // can occur.
        const auto length = random.nextInt (10) == 0 ? 200 + random.nextInt (200) : random.nextInt (24);
        for (int k = 0; k < length; ++k)
            name << alphabet[random.nextInt (alphabet.length())];

        SCOPED_TRACE (name.toStdString());
        const auto text = "preset " + juce::String (i);
        proc.savePresetFile (name, text);
        // Only names with a non-empty legal base make a preset.
        if (proc.loadUserPreset (name) == text)
        {
            ++saved;
            // The listed name leads back to the same preset.
            const auto names = listed();
            // The folder is emptied after every name, so exactly one preset is listed.
            ASSERT_EQ (names.size(), 1);
            EXPECT_EQ (proc.loadUserPreset (names[0]), text);
            EXPECT_TRUE (proc.deletePresetFile (name));
        }
        // After each name the folder is empty and nothing is stray.
        ASSERT_EQ (filesInFolder(), 0);
        ASSERT_EQ (strayFiles().joinIntoString ("\n"), "") << "after " << i << " names";
    }

    // Most names make a preset at all (an empty legal name makes none).
    EXPECT_GT (saved, 750);
}

TEST_F (PresetSandbox, DeletedPresetsGoToTheDesktopTrash)
{
    struct Case
    {
        const char* what;
        const char* dataHome; // XDG_DATA_HOME, relative to HOME when not absolute
        bool absoluteDataHome;
        bool trashExists;
        const char* alreadyTrashed; // file names already in files/ (with .trashinfo when ending in "+")
        const char* expectedName;
    };
    // A clash takes the next free number: an existing NAME.json gives NAME.2.json, and a
    // NAME.2.json in files/ without info still moves the new one on to NAME.3.json.
    const Case cases[] = {
        { "fresh HOME, no trash", nullptr, false, false, "", "Night \xc3\xa9 50%.json" },
        { "existing trash", nullptr, false, true, "", "Night \xc3\xa9 50%.json" },
        { "XDG_DATA_HOME", "my data", true, false, "", "Night \xc3\xa9 50%.json" },
        { "relative XDG_DATA_HOME is ignored", "my data", false, false, "", "Night \xc3\xa9 50%.json" },
        { "name in the trash", nullptr, false, true, "Night \xc3\xa9 50%.json+", "Night \xc3\xa9 50%.2.json" },
        { "names in the trash, one without info", nullptr, false, true,
          "Night \xc3\xa9 50%.json+,Night \xc3\xa9 50%.2.json", "Night \xc3\xa9 50%.3.json" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Safe to wipe per case because the working folder is a sibling.
        home.deleteRecursively();
        home.createDirectory();

        const auto dataFolder = c.dataHome == nullptr ? home.getChildFile (".local/share")
                                                      : home.getChildFile (c.dataHome);
        // Unset, an absolute path, or a relative value that should be ignored.
        const ScopedEnv xdg ("XDG_DATA_HOME", c.dataHome == nullptr ? nullptr
                                              : c.absoluteDataHome  ? dataFolder.getFullPathName().toRawUTF8()
                                                                    : c.dataHome);
        const auto bin = c.absoluteDataHome ? dataFolder.getChildFile ("Trash") : home.getChildFile (".local/share/Trash");
        // Only an absolute XDG_DATA_HOME moves the trash.
        EXPECT_EQ (prismel::userTrashFolder(), bin);

        if (c.trashExists)
        {
            bin.getChildFile ("files").createDirectory();
            bin.getChildFile ("info").createDirectory();
        }
        for (auto name : juce::StringArray::fromTokens (juce::String::fromUTF8 (c.alreadyTrashed), ",", {}))
        {
            // A trailing "+" marks an entry that also gets a .trashinfo.
            const auto withInfo = name.endsWithChar ('+');
            name = name.trimCharactersAtEnd ("+");
            bin.getChildFile ("files").getChildFile (name).replaceWithText ("older");
            if (withInfo)
                bin.getChildFile ("info").getChildFile (name + ".trashinfo").replaceWithText ("[Trash Info]\nPath=/elsewhere/" + name + "\nDeletionDate=2020-01-01T00:00:00\n");
        }

        const auto name = juce::String::fromUTF8 ("Night \xc3\xa9 50%");
        const auto original = folder().getChildFile (name + ".json");
        // The name holds a space, non-ASCII letters and a percent sign, which the Path= line must
        // escape.
        proc.savePresetFile (name, "look");
        ASSERT_TRUE (original.existsAsFile());
        ASSERT_TRUE (proc.deletePresetFile (name));
        EXPECT_FALSE (original.exists());

        // files/NAME and info/NAME.trashinfo, as the trash layout wants them.
        const auto expected = juce::String::fromUTF8 (c.expectedName);
        // Exactly one info file names the original path, under the expected name.
        EXPECT_EQ (trashedFrom (bin, original.getFullPathName()).joinIntoString ("|"), expected);
        EXPECT_EQ (bin.getChildFile ("files").getChildFile (expected).loadFileAsString(), "look");
        juce::StringArray info;
        bin.getChildFile ("info").getChildFile (expected + ".trashinfo").readLines (info);
        info.removeEmptyStrings();
        // Blank lines removed, the info is the header, Path= and DeletionDate=.
        ASSERT_EQ (info.size(), 3);
        EXPECT_EQ (info[0], "[Trash Info]");
        EXPECT_EQ (unescaped (info[1].fromFirstOccurrenceOf ("Path=", false, false)), original.getFullPathName());
        // Space becomes %20 and the percent sign %25, with the non-ASCII bytes escaped in hex.
        EXPECT_TRUE (info[1].endsWith ("/Night%20%C3%A9%2050%25.json")) << info[1];
        EXPECT_TRUE (info[2].matchesWildcard ("DeletionDate=20\?\?-\?\?-\?\?T\?\?:\?\?:\?\?", false)) << info[2];
        // With an absolute data home its folder sits in HOME and is the one stray entry.
        EXPECT_EQ (strayFiles().size(), c.absoluteDataHome ? 1 : 0); // only "my data", holding the trash

        // A desktop trash tool lists it under its original path and puts it back.
        const ScopedEnv toolDataHome ("XDG_DATA_HOME", bin.getParentDirectory().getFullPathName().toRawUTF8());
        const auto listing = outputOf ({ "trash-list" });
        ASSERT_TRUE (listing.has_value()) << "trash-list (Debian's trash-cli) is missing: run bash scripts/setup";
        EXPECT_TRUE (listing->contains (" " + original.getFullPathName() + "\n")) << *listing;
        // "$1" is the preset folder, with "sh" as $0; the piped 0 picks the first entry offered.
        outputOf ({ "/bin/sh", "-c", "printf '0\\n' | trash-restore \"$1\"", "sh", folder().getFullPathName() });
        EXPECT_EQ (proc.loadUserPreset (name), "look");
        // Restoring also removed its .trashinfo.
        EXPECT_EQ (trashedFrom (bin, original.getFullPathName()).joinIntoString ("|"), "");
    }
}

TEST_F (PresetSandbox, UnusableTrashFallsBackToDeleting)
{
    // A plain file where the trash folder should be.
    trash().getParentDirectory().createDirectory();
    // A plain file where the trash should be.
    trash().replaceWithText ("not a folder");

    proc.savePresetFile ("x", "text");
    // The delete still succeeds, by removing the file outright.
    EXPECT_TRUE (proc.deletePresetFile ("x"));
    EXPECT_EQ (filesInFolder(), 0);
    // The plain file stays as it was.
    EXPECT_EQ (trash().loadFileAsString(), "not a folder");
    EXPECT_EQ (strayFiles().joinIntoString ("\n"), "");
}
