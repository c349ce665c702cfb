// The page's presets as one file per preset in the user's preset folder. The
// text is the page's own; only its line ends are written as CR LF.
#include "PluginProcessor.h"
#include "Trash.h"

namespace
{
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

void PrismelAudioProcessor::savePresetFile (const juce::String& name, const juce::String& text) const
{
    const auto base = presetBase (name);
    if (base.isEmpty())
        return;

    const auto target = presetFile (presetDir(), base);
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    bool written = false;
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (out.openedOk())
        {
            const auto converted = withCrLf (text);
            written = out.write (converted.toRawUTF8(), converted.getNumBytesAsUTF8());
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    if (written)
        temp.overwriteTargetFileWithTemporary();
}

juce::String PrismelAudioProcessor::listUserPresets() const
{
    juce::Array<juce::var> names;
    for (const auto& f : presetDir().findChildFiles (juce::File::findFiles, false, "*.json"))
        names.add (f.getFileNameWithoutExtension());

    return juce::JSON::toString (juce::var (names), true);
}

juce::String PrismelAudioProcessor::loadUserPreset (const juce::String& name) const
{
    const auto f = presetFile (presetDir(), presetBase (name));
    if (! f.existsAsFile())
        return {};

    juce::FileInputStream in (f);
    return in.openedOk() ? in.readEntireStreamAsString() : juce::String();
}

bool PrismelAudioProcessor::deletePresetFile (const juce::String& name) const
{
    const auto base = presetBase (name);
    if (base.isEmpty())
        return false;

    const auto f = presetFile (presetDir(), base);
    if (! f.existsAsFile())
        return false;

    // Not File::moveToTrash: on Linux it writes no .trashinfo, so the desktop
    // cannot put the file back, and it names the file in the trash through
    // getChildFile, which sends a name starting with "~" to the working folder.
    return prismel::moveFileToTrash (f) || f.deleteFile();
}
