#include "../PluginProcessor.h"
#include "ExportTools.h"

#include <memory>
#include <mutex>
#include <thread>

namespace prismel
{
juce::StringArray ffmpegCandidates()
{
   #if JUCE_WINDOWS
    return { "C:\\ffmpeg\\bin\\ffmpeg.exe", "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe" };
   #elif JUCE_MAC
    return { "/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg" };
   #else
    return { "/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg" };
   #endif
}

juce::StringArray ffmpegLookupCommand()
{
   #if JUCE_WINDOWS
    return { "cmd.exe", "/c", "where ffmpeg" };
   #else
    return { "/bin/sh", "-c", "command -v ffmpeg" };
   #endif
}

juce::String findFfmpeg (const juce::StringArray& candidates, const juce::StringArray& lookupCommand)
{
    for (const auto& candidate : candidates)
        if (juce::File::isAbsolutePath (candidate) && juce::File (candidate).existsAsFile())
            return candidate;

    if (lookupCommand.isEmpty())
        return {};

    juce::ChildProcess child;
    if (! child.start (lookupCommand))
        return {};

    const auto text = child.readAllProcessOutput().trim();
    const auto line = text.upToFirstOccurrenceOf ("\n", false, false).trim();

    if (line.isNotEmpty() && juce::File::isAbsolutePath (line) && juce::File (line).existsAsFile())
        return line;

    return {};
}

juce::StringArray muxArguments (const juce::String& ffmpeg, const juce::File& video,
                                const juce::File& audio, const juce::File& output, double offsetMs)
{
    juce::StringArray args { ffmpeg, "-y", "-hide_banner", "-loglevel", "error", "-i", video.getFullPathName() };

    if (offsetMs > 0.0)
        args.addArray ({ "-itsoffset", juce::String (offsetMs / 1000.0, 6) });

    args.addArray ({ "-i", audio.getFullPathName(),
                     "-map", "0:v:0", "-map", "1:a:0",
                     "-c:v", "copy", "-c:a", "aac", "-b:a", "320k",
                     "-movflags", "+faststart", "-shortest",
                     output.getFullPathName() });
    return args;
}

ChildResult runChild (const juce::StringArray& arguments, int timeoutMs)
{
    // Shared with the reader thread, which may outlive this call when a child
    // left something holding its output open.
    struct Shared
    {
        juce::ChildProcess child;
        std::mutex lock;
        juce::MemoryOutputStream output;
        juce::WaitableEvent drained;
    };

    ChildResult result;
    auto shared = std::make_shared<Shared>();

    if (arguments.isEmpty() || ! shared->child.start (arguments))
        return result;

    result.started = true;

    std::thread reader ([shared]
    {
        char buffer[512];
        for (;;)
        {
            const auto n = shared->child.readProcessOutput (buffer, (int) sizeof (buffer));
            if (n <= 0)
                break;

            const std::lock_guard<std::mutex> guard (shared->lock);
            shared->output.write (buffer, (size_t) n);
        }
        shared->drained.signal();
    });

    result.finished = shared->child.waitForProcessToFinish (timeoutMs);

    if (result.finished)
    {
        result.exitCode = shared->child.getExitCode();
    }
    else
    {
        // Stopped, so the message thread is not held until it ends by itself.
        shared->child.kill();
        (void) shared->child.waitForProcessToFinish (1000);
    }

    if (shared->drained.wait (2000))
        reader.join();
    else
        reader.detach();

    const std::lock_guard<std::mutex> guard (shared->lock);
    result.output = shared->output.toString();
    return result;
}

double avOffsetMs (double deltaMs)
{
    return (deltaMs > 0.5 && deltaMs < 250.0) ? deltaMs : 0.0;
}

double samplesToMs (double samples, double rate)
{
    return rate > 0.0 ? samples * 1000.0 / rate : 0.0;
}

double ticksToMs (juce::int64 ticks, double ticksPerSecond)
{
    return ticksPerSecond > 0.0 ? static_cast<double> (ticks) * 1000.0 / ticksPerSecond : 0.0;
}
} // namespace prismel

juce::String PrismelAudioProcessor::exportFindFfmpeg()
{
    if (ffmpegSearched)
        return ffmpegPath;

    // One search per processor, whatever it finds.
    ffmpegSearched = true;
    ffmpegPath = prismel::findFfmpeg (prismel::ffmpegCandidates(), prismel::ffmpegLookupCommand());
    return ffmpegPath;
}
