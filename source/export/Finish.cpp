#include "Recorder.h"
#include "ExportTools.h"

#include <juce_events/juce_events.h>

namespace
{
juce::String noRecording()
{
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    reply->setProperty ("ok", false);
    reply->setProperty ("err", "no recording");
    return juce::JSON::toString (juce::var (reply.get()), true);
}

// Every failure is named; a fuller account of the first one replaces it.
void failSession (prismel::ExportSession& s, const juce::String& error)
{
    if (! s.failed || error.startsWith (s.error))
        s.error = error;
    else
        s.error << "; " << error;

    s.failed = true;
}

juce::String seconds (juce::int64 samples, double rate)
{
    return juce::String (prismel::samplesToMs (static_cast<double> (samples), rate) / 1000.0, 2) + " s";
}
} // namespace

namespace prismel
{
namespace
{
// The data chunk's declared size and the bytes of it that the file holds;
// a declared size of -1 when the file is no WAV file.
std::pair<juce::int64, juce::int64> wavData (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return { -1, 0 };

    const auto riff = in.readInt();
    (void) in.readInt();
    const bool rf64 = riff == (int) juce::ByteOrder::littleEndianInt ("RF64");

    if ((riff != (int) juce::ByteOrder::littleEndianInt ("RIFF") && ! rf64)
        || in.readInt() != (int) juce::ByteOrder::littleEndianInt ("WAVE"))
        return { -1, 0 };

    juce::int64 bigDataSize = -1;

    while (! in.isExhausted())
    {
        const auto id = in.readInt();
        const auto size = static_cast<juce::uint32> (in.readInt());
        const auto start = in.getPosition();

        if (rf64 && id == (int) juce::ByteOrder::littleEndianInt ("ds64"))
        {
            (void) in.readInt64();
            bigDataSize = in.readInt64();
        }
        else if (id == (int) juce::ByteOrder::littleEndianInt ("data"))
        {
            const auto dataSize = (rf64 && size == 0xffffffffu) ? bigDataSize : static_cast<juce::int64> (size);
            return { dataSize, juce::jlimit<juce::int64> (0, juce::jmax<juce::int64> (0, dataSize), in.getTotalLength() - start) };
        }

        if (! in.setPosition (start + size + (size & 1)))
            return { -1, 0 };
    }

    return { -1, 0 };
}
} // namespace

bool wavHoldsFrames (const juce::File& file, juce::int64 frames, int channels, int bitsPerSample)
{
    const auto expected = frames * channels * (bitsPerSample / 8);
    const auto [declared, present] = wavData (file);
    return declared == expected && present == expected;
}

juce::int64 wavFramesOnDisk (const juce::File& file, int channels, int bitsPerSample)
{
    const auto frameBytes = channels * (bitsPerSample / 8);
    const auto [declared, present] = wavData (file);
    return declared < 0 || frameBytes <= 0 ? 0 : present / frameBytes;
}
} // namespace prismel

std::unique_ptr<prismel::FinishJob> prismel::Recorder::takeFinishJob (bool mux)
{
    jassert (session != nullptr);

    // No further block may enter the FIFO for this recording.
    exportArmed.store (false, std::memory_order_release);
    exportPumpAudio();

    auto job = std::make_unique<prismel::FinishJob>();

    // Only a session that armed its own capture has FIFO figures to report;
    // the counters otherwise belong to an earlier recording.
    job->armed = session->audioWriter != nullptr;

    if (job->armed)
    {
        // What the writer had no room for is taken out now, so the FIFO is
        // free for the next recording while this one is still being written.
        if (const auto left = static_cast<int> (exportTap.available()); left > 0)
        {
            job->leftover.setSize (2, left);
            auto* const* ptrs = job->leftover.getArrayOfWritePointers();
            job->leftover.setSize (2, exportTap.read (ptrs[0], ptrs[1], left), true);
        }

        job->fifoDropped = exportTap.droppedSamples();
        job->blockTicks = firstBlockTime.load (std::memory_order_relaxed);
    }

    job->session = std::move (session);
    job->mux = mux;

    const auto& s = *job->session;
    if (mux && ! s.failed && s.videoBytes > 0 && (s.audioSamples > 0 || job->leftover.getNumSamples() > 0))
        job->ffmpeg = exportFindFfmpeg();

    return job;
}

juce::String prismel::Recorder::completeFinish (FinishJob& job, const std::atomic<bool>& cancel)
{
    auto& s = *job.session;
    std::uint64_t notHandedOver = 0;

    if (s.audioWriter != nullptr)
    {
        // The writer's buffer may be full after a stall: give the export thread
        // a moment to make room instead of losing the tail of the recording.
        const int total = job.leftover.getNumSamples();
        const int chunk = 16384;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + prismel::kFinishDrainMs;
        int done = 0;

        while (done < total)
        {
            const int n = juce::jmin (chunk, total - done);
            const float* ptrs[] = { job.leftover.getReadPointer (0, done), job.leftover.getReadPointer (1, done) };

            if (s.audioWriter->write (ptrs, n))
            {
                done += n;
                s.audioSamples += n;
            }
            else if (juce::Time::getMillisecondCounterHiRes() < deadline)
            {
                juce::Thread::sleep (1);
            }
            else
            {
                break;
            }
        }

        notHandedOver = static_cast<std::uint64_t> (total - done);

        // Writes out what the threaded writer still holds and completes the WAV header.
        s.audioWriter.reset();
    }

    juce::String videoLoss;
    if (s.videoStream != nullptr)
    {
        s.videoStream->flush();
        const bool streamFailed = s.videoStream->getStatus().failed();
        s.videoStream.reset();

        // A refused chunk may have landed in part: the file keeps only what was taken.
        if (! s.videoFileGone() && s.videoFile.getSize() > s.videoBytes)
        {
            juce::FileOutputStream out (s.videoFile);
            if (out.openedOk() && out.setPosition (s.videoBytes))
                (void) out.truncate();
        }

        // A short last write does not fail the stream: the length on disk tells.
        const auto onDisk = s.videoFileGone() ? 0 : s.videoFile.getSize();
        const auto path = s.videoFile.getFullPathName();

        if (onDisk != s.videoBytes && s.videoFileGone())
            videoLoss = "the video file " + path + " was removed (" + juce::String (s.videoBytes) + " bytes lost)";
        else if (onDisk != s.videoBytes)
            videoLoss = "disk write failed (full?): " + path + " holds " + juce::String (onDisk) + " of "
                        + juce::String (s.videoBytes) + " bytes";
        else if (streamFailed && ! s.failed)
            videoLoss = "disk write failed (full?)";
    }

    // The threaded writer drops its write errors: only the file tells.
    juce::String audioLoss;
    if (s.audioSamples > 0 && ! prismel::wavHoldsFrames (s.audioFile, s.audioSamples, 2, 24))
    {
        const auto kept = juce::jmin (s.audioSamples, prismel::wavFramesOnDisk (s.audioFile, 2, 24));
        audioLoss = "could not write " + s.audioFile.getFullPathName() + " (" + seconds (s.audioSamples - kept, s.sampleRate)
                    + " of " + seconds (s.audioSamples, s.sampleRate) + " of audio lost)";
    }

    for (const auto& loss : { videoLoss, audioLoss })
        if (loss.isNotEmpty())
            failSession (s, loss);

    const auto dropped = job.armed ? job.fifoDropped + notHandedOver : 0;

    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    reply->setProperty ("ok", ! s.failed && s.videoBytes > 0);
    reply->setProperty ("video", s.videoFile.getFullPathName());
    reply->setProperty ("bytes", static_cast<double> (s.videoBytes));
    reply->setProperty ("dropped", static_cast<double> (dropped));
    reply->setProperty ("droppedMs", prismel::samplesToMs (static_cast<double> (dropped), s.sampleRate));

    if (s.audioSamples > 0)
        reply->setProperty ("audio", s.audioFile.getFullPathName());

    if (s.failed)
        reply->setProperty ("err", s.error);

    const auto tps = static_cast<double> (juce::Time::getHighResolutionTicksPerSecond());
    const bool measured = job.blockTicks != 0 && s.createdTicks != 0;
    const double delta = measured ? prismel::ticksToMs (job.blockTicks - s.createdTicks, tps) : 0.0;
    const double offset = prismel::avOffsetMs (delta);

    reply->setProperty ("avMeasured", measured);
    reply->setProperty ("avDeltaMs", delta);
    reply->setProperty ("avOffsetMs", offset);

    if (s.armTicks != 0)
        reply->setProperty ("avArmMs", prismel::ticksToMs (s.armTicks - s.createdTicks, tps));

    if (s.firstChunkTicks != 0)
        reply->setProperty ("avChunk0Ms", prismel::ticksToMs (s.firstChunkTicks - s.createdTicks, tps));

    if (job.mux && ! s.failed && s.videoBytes > 0 && s.audioSamples > 0 && job.ffmpeg.isNotEmpty())
    {
        // ffmpeg writes beside the result and the result gets its name only
        // once ffmpeg has ended well, so a crashed or stopped mux leaves no
        // partial file under the final name.
        const auto base = s.videoFile.getFileNameWithoutExtension();
        const auto out = s.videoFile.getSiblingFile (base + "-final.mp4");
        const auto part = s.videoFile.getSiblingFile (base + "-final.part.mp4");
        const auto args = prismel::muxArguments (job.ffmpeg, s.videoFile, s.audioFile, part, offset,
                                                 prismel::mp4VideoFrameRate (s.videoFile));
        const auto result = prismel::runChild (args, prismel::kMuxTimeoutMs, &cancel);

        // Nothing of the mux runs any more, so the size it left is final.
        auto failure = prismel::describeFailure (result);
        const auto written = part.getSize();

        if (failure.isEmpty() && written <= 0)
            failure = "wrote nothing";

        if (failure.isEmpty() && ! part.moveFileTo (out))
            failure = "wrote its output, but it could not be named " + out.getFullPathName();

        if (failure.isEmpty() && out.getSize() != written)
        {
            failure = "wrote " + juce::String (written) + " bytes, of which " + juce::String (out.getSize()) + " stayed";
            (void) out.deleteFile();
        }

        if (failure.isEmpty())
        {
            reply->setProperty ("final", out.getFullPathName());
        }
        else
        {
            // What happened, then the start of what ffmpeg said about it.
            const auto said = result.output.trim().substring (0, 200);
            reply->setProperty ("muxErr", "ffmpeg " + failure + (said.isEmpty() ? juce::String() : ": " + said));
            (void) part.deleteFile();
        }
    }

    return juce::JSON::toString (juce::var (reply.get()), true);
}

juce::String prismel::Recorder::finishSession (bool mux)
{
    if (session == nullptr)
        return noRecording();

    const std::atomic<bool> never { false };
    auto job = takeFinishJob (mux);
    return completeFinish (*job, never);
}

void prismel::Recorder::finishSessionAsync (std::function<void (const juce::String&)> done)
{
    if (session == nullptr)
    {
        done (noRecording());
        return;
    }

    // Copyable, as std::function wants; the worker holds the only reference.
    std::shared_ptr<FinishJob> job (takeFinishJob (true));

    finishWorker.add ([job, done = std::move (done)] (const std::atomic<bool>& cancel) {
        auto reply = completeFinish (*job, cancel);
        job->session.reset();

        // Nothing of the recorder is touched from here: it may be gone by then.
        juce::MessageManager::callAsync ([done, reply = std::move (reply)] { done (reply); });
    });
}
