/*
 * Turns a base64 image from the page into a PNG in the export folder, and reports to the page
 * where exports go, whether ffmpeg was found and whether a recording is open, each as a JSON
 * reply. The still goes through writeWhole, which writes to a hidden temporary file beside the
 * target and moves it over the target only after the stream reports no failure and the size on
 * disk matches.
 */
#include "Recorder.h"
#include "ExportTools.h"

namespace prismel
{
bool writeWhole (const juce::File& target, const void* data, size_t size)
{
    // juce::File::replaceWithData moves a cut-short temporary file over the
    // target all the same; here it is checked first.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    const auto& file = temp.getFile();

    {
        juce::FileOutputStream out (file, 8192);
        if (out.failedToOpen() || ! out.write (data, size))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    // A write the stream did not flag can still come up short, so the size on disk must equal the
    // bytes given before the temporary replaces the target.
    return file.getSize() == static_cast<juce::int64> (size) && temp.overwriteTargetFileWithTemporary();
}
} // namespace prismel

juce::String prismel::Recorder::exportStill (const juce::String& base64)
{
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();

    juce::MemoryOutputStream decoded;
    // Input that decodes to nothing is refused like malformed input, so no still is ever written
    // empty.
    if (! juce::Base64::convertFromBase64 (decoded, base64) || decoded.getDataSize() == 0)
    {
        reply->setProperty ("ok", false);
        reply->setProperty ("err", "corrupt image data");
        return juce::JSON::toString (juce::var (reply.get()), true);
    }

    const auto folder = exportDir();
    const auto base = prismel::prismelStamp (folder, { ".png" });
    // When the stamp comes back empty, file stays the default File, which the write refuses; the
    // error then names the folder.
    const auto file = base.isNotEmpty() ? folder.getChildFile (base + ".png") : juce::File();

    // Written beside the target and moved over it, so a partial still never
    // carries the final name.
    const bool written = file != juce::File() && prismel::writeWhole (file, decoded.getData(), decoded.getDataSize());

    reply->setProperty ("ok", written);

    if (written)
    {
        reply->setProperty ("path", file.getFullPathName());
        reply->setProperty ("bytes", static_cast<double> (decoded.getDataSize()));
    }
    else
    {
        reply->setProperty ("err", "could not write " + (file != juce::File() ? file : folder).getFullPathName());
    }

    return juce::JSON::toString (juce::var (reply.get()), true);
}

juce::String prismel::Recorder::exportProbe()
{
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    reply->setProperty ("dir", exportDir().getFullPathName());

    const auto path = exportFindFfmpeg();
    reply->setProperty ("ffmpeg", path.isNotEmpty());
    reply->setProperty ("ffmpegPath", path);
    reply->setProperty ("recording", session != nullptr);
    return juce::JSON::toString (juce::var (reply.get()), true);
}
