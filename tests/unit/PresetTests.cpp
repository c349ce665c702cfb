/*
 * Exercises the processor's user preset store: saving text files, listing them as a JSON array of
 * names, loading them and deleting them. Each test gets its own temporary directory as HOME, so
 * the preset folder under .config resolves inside it and is removed afterwards. The processor is
 * built before SetUp changes HOME, so these tests pass only if the folder is looked up on each
 * call. The cases cover line endings, overwriting, empty, illegal and path-like names, stray
 * entries in the folder, the desktop trash, and a plain file taking the folder's path.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Presets live under the user's folders; each test gets a fresh HOME.
struct PresetHome : testing::Test
{
    // A child name that does not exist yet, so separate runs never share or clobber a home.
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("prismel-home", {}, false);
    // getenv may return null; an empty string is kept in that case.
    std::string oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    PrismelAudioProcessor proc;

    void SetUp() override
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        ::setenv ("HOME", oldHome.c_str(), 1);
        home.deleteRecursively();
    }

    juce::File folder() const { return home.getChildFile (".config/Halvorin/PRISMEL/Presets"); }

    juce::StringArray listed() const
    {
        juce::StringArray names;
        const auto parsed = juce::JSON::parse (proc.listUserPresets());
        if (auto* array = parsed.getArray())
            for (const auto& v : *array)
                names.add (v.toString());
        // Sorted so that comparisons do not depend on the order the directory is read in.
        names.sort (false);
        return names;
    }

    int filesInFolder() const
    {
        return folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    }
};
} // namespace

TEST_F (PresetHome, FolderUnderTheUsersConfig)
{
    // The folder is absent until presetDir() is called, and that call creates it.
    EXPECT_FALSE (folder().exists());
    EXPECT_EQ (proc.presetDir(), folder());
    EXPECT_TRUE (folder().isDirectory());
    EXPECT_EQ (proc.listUserPresets(), "[]");
}

TEST_F (PresetHome, SaveListLoadWithCrLf)
{
    // On save, bare newlines become CRLF, an existing CRLF stays single, and no byte-order mark is
    // written.
    proc.savePresetFile ("Night Drive.json", juce::String::fromUTF8 ("{\"a\":1,\n\"b\":\"\xc3\xa9\"}\r\nend\n"));
    EXPECT_EQ (listed(), juce::StringArray ("Night Drive"));

    const auto file = folder().getChildFile ("Night Drive.json");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), juce::String::fromUTF8 ("{\"a\":1,\r\n\"b\":\"\xc3\xa9\"}\r\nend\r\n"));
    EXPECT_NE (static_cast<unsigned char> (bytes[0]), 0xef); // no byte-order mark

    const auto expected = juce::String::fromUTF8 ("{\"a\":1,\r\n\"b\":\"\xc3\xa9\"}\r\nend\r\n");
    // All three spellings reach the same file, Night Drive.json.
    for (const auto* name : { "Night Drive", "Night Drive.json", "Night Drive.JSON.bak" })
        EXPECT_EQ (proc.loadUserPreset (name), expected) << name;

    // Same base again overwrites, and no temporary file stays behind.
    proc.savePresetFile ("Night Drive", "second");
    EXPECT_EQ (proc.loadUserPreset ("Night Drive"), "second");
    EXPECT_EQ (filesInFolder(), 1);
    // A missing preset loads as an empty string rather than failing.
    EXPECT_EQ (proc.loadUserPreset ("Missing"), "");
}

TEST_F (PresetHome, EmptyBaseNames)
{
    // None of these leaves a usable base name; "?" has no legal character at all. So save writes
    // nothing and delete reports false.
    for (const auto* name : { "", ".json", ".JSON", "?" })
    {
        proc.savePresetFile (name, "text");
        EXPECT_FALSE (proc.deletePresetFile (name)) << name;
    }
    EXPECT_EQ (filesInFolder(), 0);

    // A file named .json is listed whole and read by that name.
    EXPECT_EQ (proc.loadUserPreset (".json"), "");
    folder().getChildFile (".json").replaceWithText ("dot");
    EXPECT_EQ (proc.loadUserPreset (".json"), "dot");
    EXPECT_EQ (listed(), juce::StringArray (".json"));
}

TEST_F (PresetHome, NamesThatAreNoLegalFileNamesOrLookLikePaths)
{
    // Separators, reserved characters, dot names and a leading tilde; each must map to its own
    // file inside the folder.
    const char* names[] = { "a/b:c*d?", "../../escape", "~root", "~", "..", "back\\slash", "semi;colon" };

    for (const auto* name : names)
    {
        proc.savePresetFile (name, juce::String ("text of ") + name);
        EXPECT_EQ (proc.loadUserPreset (name), juce::String ("text of ") + name) << name;
    }

    // Everything stayed inside the preset folder.
    EXPECT_EQ (filesInFolder(), (int) std::size (names));
    // Had "../../escape" been followed as a path, it would have climbed from Presets past PRISMEL
    // into .config/Halvorin.
    EXPECT_FALSE (home.getChildFile (".config/Halvorin/escape.json").exists());
    // "a/b:c*d?" keeps only its legal characters, so it is stored as abcd.
    EXPECT_TRUE (listed().contains ("abcd"));
    // A leading tilde is kept as text, not expanded to a home folder.
    EXPECT_TRUE (listed().contains ("~root"));

    for (const auto* name : names)
        EXPECT_TRUE (proc.deletePresetFile (name)) << name;
    EXPECT_EQ (filesInFolder(), 0);
}

TEST_F (PresetHome, ListingSkipsOtherFilesAndFolders)
{
    proc.savePresetFile ("one", "1");
    folder().getChildFile ("a.txt").replaceWithText ("x");
    // A directory named like a preset must not be listed, loaded or deleted, and a .json file
    // inside a subfolder is not listed either.
    folder().getChildFile ("b.json").createDirectory();
    folder().getChildFile ("sub").getChildFile ("c.json").create();

    EXPECT_EQ (listed(), juce::StringArray ("one"));
    EXPECT_FALSE (proc.deletePresetFile ("b"));
    EXPECT_EQ (proc.loadUserPreset ("b"), "");
    EXPECT_TRUE (folder().getChildFile ("b.json").isDirectory());
}

TEST_F (PresetHome, DeleteMovesToTrashOrDeletes)
{
    // Without a trash folder the file is deleted.
    proc.savePresetFile ("gone", "1");
    EXPECT_TRUE (proc.deletePresetFile ("gone"));
    EXPECT_FALSE (folder().getChildFile ("gone.json").exists());
    // Nothing is left under that name, so the second call reports false.
    EXPECT_FALSE (proc.deletePresetFile ("gone"));

    // With the desktop trash it lands there and can be restored.
    const auto trash = home.getChildFile (".local/share/Trash/files");
    // With this folder present under HOME, delete moves the file into it instead of removing it,
    // and it accepts the name with its .json extension.
    trash.createDirectory();
    proc.savePresetFile ("kept", "keep me");
    EXPECT_TRUE (proc.deletePresetFile ("kept.json"));
    EXPECT_EQ (listed(), juce::StringArray());
    EXPECT_EQ (trash.getChildFile ("kept.json").loadFileAsString(), "keep me");
}

TEST_F (PresetHome, UnusableFolderChangesNothing)
{
    // A plain file where the folder should be: saves vanish, the listing is empty.
    folder().getParentDirectory().createDirectory();
    // Creating the parent first lets a plain file take the preset folder's path, so the processor
    // cannot make the directory there.
    folder().replaceWithText ("not a folder");

    proc.savePresetFile ("x", "text");
    EXPECT_EQ (proc.listUserPresets(), "[]");
    EXPECT_EQ (proc.loadUserPreset ("x"), "");
    EXPECT_FALSE (proc.deletePresetFile ("x"));
    // The blocking file keeps its content, so none of the calls wrote through it.
    EXPECT_EQ (folder().loadFileAsString(), "not a folder");
}
