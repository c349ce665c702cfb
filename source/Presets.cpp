// The page's presets as one file per preset in the user's preset folder. The
// text is the page's own; only its line ends are written as CR LF.
#include "PluginProcessor.h"
#include "RegularFile.h"
#include "Trash.h"

#include <optional>

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
// Far above what the page writes (a few kilobytes); a larger file is no
// preset of ours and is neither listed nor read.
constexpr juce::int64 kMaxPresetBytes = 1 << 20;

juce::String presetBase (const juce::String& name)
{
    return juce::File::createLegalFileName (name).upToFirstOccurrenceOf (".json", false, true);
}

// The file named base + ".json" directly inside dir. Built by hand because
// getChildFile reads a leading "~" as someone's home folder (and a "~" that
// names nobody as a path in the working folder).
juce::File presetFile (const juce::File& dir, const juce::String& base)
{
    return juce::File (juce::File::addTrailingSeparator (dir.getFullPathName()) + base + ".json");
}

// A regular file of at most kMaxPresetBytes, as the listing sees it. A FIFO,
// a link to a device or a huge file is skipped.
bool looksLikePreset (const juce::File& f)
{
#if JUCE_WINDOWS
    return f.existsAsFile() && f.getSize() <= kMaxPresetBytes;
#else
    struct stat st
    {
    };
    return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode) && st.st_size <= kMaxPresetBytes;
#endif
}

// The whole file, or nothing when it is not a regular file within the limit.
std::optional<juce::String> readPreset (const juce::File& f)
{
    const auto data = prismel::readRegularFile (f, kMaxPresetBytes);
    if (! data)
        return std::nullopt;

    return juce::String::createStringFromData (data->getData(), (int) data->getSize());
}

// A CR already before an LF stays single.
juce::String withCrLf (const juce::String& text)
{
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}
} // namespace

juce::File PrismelAudioProcessor::presetDir() const
{
    const auto dir = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                         .getChildFile ("Halvorin")
                         .getChildFile ("PRISMEL")
                         .getChildFile ("Presets");

    if (! dir.isDirectory())
        dir.createDirectory();

    return dir;
}

bool PrismelAudioProcessor::savePresetFile (const juce::String& name, const juce::String& text) const
{
    const auto base = presetBase (name);
    if (base.isEmpty())
        return false;

    // A file that the listing and the loading would pass over is not saved.
    const auto converted = withCrLf (text);
    const auto size = (juce::int64) converted.getNumBytesAsUTF8();
    if (size > kMaxPresetBytes)
        return false;

    const auto target = presetFile (presetDir(), base);
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    bool written = false;
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (out.openedOk())
        {
            written = out.write (converted.toRawUTF8(), (size_t) size);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    // A full disk may take part of the text without an error: only a whole
    // file replaces the preset.
    return written && temp.getFile().getSize() == size && temp.overwriteTargetFileWithTemporary();
}

juce::String PrismelAudioProcessor::listUserPresets() const
{
    juce::Array<juce::var> names;
    for (const auto& f : presetDir().findChildFiles (juce::File::findFiles, false, "*.json"))
        if (looksLikePreset (f))
            names.add (f.getFileNameWithoutExtension());

    return juce::JSON::toString (juce::var (names), true);
}

juce::String PrismelAudioProcessor::loadUserPreset (const juce::String& name) const
{
    const auto f = presetFile (presetDir(), presetBase (name));
    if (! f.existsAsFile())
        return {};

    return readPreset (f).value_or (juce::String());
}

bool PrismelAudioProcessor::deletePresetFile (const juce::String& name) const
{
    const auto base = presetBase (name);
    if (base.isEmpty())
        return false;

    // Only what the listing shows: moving a FIFO or a device to a trash on
    // another file system would try to copy it.
    const auto f = presetFile (presetDir(), base);
    if (! looksLikePreset (f))
        return false;

    // Not File::moveToTrash: on Linux it writes no .trashinfo, so the desktop
    // cannot put the file back, and it names the file in the trash through
    // getChildFile, which sends a name starting with "~" to the working folder.
    return prismel::moveFileToTrash (f) || f.deleteFile();
}
