#include "../PluginProcessor.h"
#include "ExportTools.h"

juce::String PrismelAudioProcessor::finishSession (bool mux)
{
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();

    if (session == nullptr)
    {
        reply->setProperty ("ok", false);
        reply->setProperty ("err", "no recording");
        return juce::JSON::toString (juce::var (reply.get()), true);
    }

    // No further block may enter the FIFO for this recording.
    exportArmed.store (false, std::memory_order_release);
    exportPumpAudio();

    // Only a session that armed its own capture has FIFO figures to report;
    // the counters otherwise belong to an earlier recording.
    const bool armed = session->audioWriter != nullptr;
    std::uint64_t notHandedOver = 0;

    if (armed)
    {
        // The writer's buffer may be full after a stall: give the export thread
        // a moment to make room instead of losing the tail of the recording.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + prismel::kFinishDrainMs;

        while (exportTap.available() > 0 && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            juce::Thread::sleep (1);
            exportPumpAudio();
        }

        notHandedOver = exportTap.available();
    }

    const auto dropped = armed ? static_cast<std::uint64_t> (exportTap.droppedSamples()) + notHandedOver : 0;
    const auto blockTicks = armed ? firstBlockTime.load (std::memory_order_relaxed) : juce::int64 { 0 };

    auto s = std::move (session);

    // Writes out what the threaded writer still holds and completes the WAV header.
    s->audioWriter.reset();

    if (s->videoStream != nullptr)
    {
        s->videoStream->flush();

        // The last buffered bytes reach the disk only here.
        if (! s->failed && s->videoStream->getStatus().failed())
        {
            s->failed = true;
            s->error = "disk write failed (full?)";
        }

        s->videoStream.reset();
    }

    reply->setProperty ("ok", ! s->failed && s->videoBytes > 0);
    reply->setProperty ("video", s->videoFile.getFullPathName());
    reply->setProperty ("bytes", static_cast<double> (s->videoBytes));
    reply->setProperty ("dropped", static_cast<double> (dropped));
    reply->setProperty ("droppedMs", prismel::samplesToMs (static_cast<double> (dropped), s->sampleRate));

    if (s->audioSamples > 0)
        reply->setProperty ("audio", s->audioFile.getFullPathName());

    if (s->failed)
        reply->setProperty ("err", s->error);

    const auto tps = static_cast<double> (juce::Time::getHighResolutionTicksPerSecond());
    const bool measured = blockTicks != 0 && s->createdTicks != 0;
    const double delta = measured ? prismel::ticksToMs (blockTicks - s->createdTicks, tps) : 0.0;
    const double offset = prismel::avOffsetMs (delta);

    reply->setProperty ("avMeasured", measured);
    reply->setProperty ("avDeltaMs", delta);
    reply->setProperty ("avOffsetMs", offset);

    if (s->armTicks != 0)
        reply->setProperty ("avArmMs", prismel::ticksToMs (s->armTicks - s->createdTicks, tps));

    if (s->firstChunkTicks != 0)
        reply->setProperty ("avChunk0Ms", prismel::ticksToMs (s->firstChunkTicks - s->createdTicks, tps));

    if (mux && ! s->failed && s->videoBytes > 0 && s->audioSamples > 0)
    {
        const auto ffmpeg = exportFindFfmpeg();

        if (ffmpeg.isNotEmpty())
        {
            const auto out = s->videoFile.getSiblingFile (s->videoFile.getFileNameWithoutExtension() + "-final.mp4");
            const auto result = prismel::runChild (prismel::muxArguments (ffmpeg, s->videoFile, s->audioFile, out, offset),
                                                   prismel::kMuxTimeoutMs);

            if (result.started && result.finished && result.exitCode == 0 && out.existsAsFile())
                reply->setProperty ("final", out.getFullPathName());
            else
                reply->setProperty ("muxErr", result.output.trim().substring (0, 200));
        }
    }

    return juce::JSON::toString (juce::var (reply.get()), true);
}
