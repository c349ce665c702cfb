#include "Recorder.h"
#include "ExportTools.h"

namespace
{
juce::String replyText (const juce::DynamicObject::Ptr& reply)
{
    return juce::JSON::toString (juce::var (reply.get()), true);
}
} // namespace

prismel::Recorder::Recorder (const std::atomic<double>& hostSampleRate)
    : sampleRate (hostSampleRate)
{
    exportTap.prepare (524288);
    exportScratch.setSize (2, 16384);
}

prismel::Recorder::~Recorder()
{
    shutdownExport();
}

void prismel::Recorder::captureBlock (const float* left, const float* right, int numSamples) noexcept
{
    if (! exportArmed.load (std::memory_order_acquire))
        return;

    if (firstBlockTime.load (std::memory_order_relaxed) == 0)
        firstBlockTime.store (juce::Time::getHighResolutionTicks(), std::memory_order_relaxed);

    exportTap.write (left, right, numSamples);
}

void prismel::Recorder::exportPumpAudio()
{
    // A change reported after this recording was armed at the new rate is not its own.
    const bool rateChanged = exportRateChanged.exchange (false)
                             && ! juce::exactlyEqual (exportChangedRate.load(), exportRate.load());

    if (session == nullptr || session->audioWriter == nullptr)
        return;

    // The capture has ended already; what it took before the change is still
    // handed over below and stays in the WAV.
    if (rateChanged && ! session->failed)
    {
        session->failed = true;
        session->error = "sample rate changed during the recording ("
                         + juce::String (juce::roundToInt (exportRate.load())) + " Hz to "
                         + juce::String (juce::roundToInt (exportChangedRate.load())) + " Hz): the audio ends there";
    }

    const int chunk = exportScratch.getNumSamples();
    if (chunk <= 0)
        return;

    auto* const* ptrs = exportScratch.getArrayOfWritePointers();

    for (;;)
    {
        const int k = exportTap.peek (ptrs[0], ptrs[1], chunk);
        if (k <= 0)
            break;

        // A refused chunk stays in the FIFO and is handed over again on a later
        // pump, once the export thread has made room in the writer's buffer.
        if (! session->audioWriter->write (ptrs, k))
            break;

        exportTap.consume (k);
        session->audioSamples += k;

        if (k < chunk)
            break;
    }
}

prismel::ExportSession& prismel::Recorder::ensureSession (const juce::String& id)
{
    if (session != nullptr && session->name != id)
        (void) finishSession (false);

    if (session != nullptr)
        return *session;

    const auto folder = exportDir();
    const auto base = prismel::prismelStamp (folder, { ".mp4", ".wav" });

    auto s = std::make_unique<prismel::ExportSession>();
    s->name = id;
    s->sampleRate = sampleRate.load();
    s->createdTicks = juce::Time::getHighResolutionTicks();

    if (base.isEmpty())
    {
        // Every name of this minute is taken; nothing existing is touched.
        s->failed = true;
        s->error = "cannot open " + folder.getFullPathName();
    }
    else
    {
        s->videoFile = folder.getChildFile (base + ".mp4");
        s->audioFile = folder.getChildFile (base + ".wav");
        s->videoStream = std::make_unique<juce::FileOutputStream> (s->videoFile, 16384);

        if (s->videoStream->failedToOpen())
        {
            s->failed = true;
            s->error = "cannot open " + s->videoFile.getFullPathName();
        }
        else
        {
            s->videoFileId = s->videoFile.getFileIdentifier();
        }
    }

    session = std::move (s);
    return *session;
}

juce::String prismel::Recorder::exportAppend (const juce::String& id, const juce::String& base64)
{
    auto& s = ensureSession (id);
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();

    if (s.failed)
    {
        reply->setProperty ("ok", false);
        reply->setProperty ("err", s.error);
        return replyText (reply);
    }

    juce::MemoryOutputStream decoded (256);
    if (! juce::Base64::convertFromBase64 (decoded, base64))
    {
        s.failed = true;
        s.error = "corrupt chunk";
        reply->setProperty ("ok", false);
        reply->setProperty ("err", s.error);
        return replyText (reply);
    }

    const auto n = decoded.getDataSize();

    if (n > 0)
    {
        // Taken only once it is in the recording's own file: written out (not
        // left in the buffer for a later failure), whole, and into the file
        // still under the recording's name.
        const auto wrote = s.videoStream->write (decoded.getData(), n);
        s.videoStream->flush();
        const auto expected = s.videoBytes + static_cast<juce::int64> (n);

        juce::String failure;
        if (s.videoFileGone())
            failure = "the video file " + s.videoFile.getFullPathName() + " was removed";
        else if (! wrote || s.videoStream->getStatus().failed() || s.videoFile.getSize() != expected)
            failure = "disk write failed (full?)";

        if (failure.isNotEmpty())
        {
            s.failed = true;
            s.error = failure;
            reply->setProperty ("ok", false);
            reply->setProperty ("bytes", static_cast<double> (s.videoBytes));
            reply->setProperty ("err", s.error);
            return replyText (reply);
        }
    }

    if (s.firstChunkTicks == 0 && n > 0)
        s.firstChunkTicks = juce::Time::getHighResolutionTicks();

    s.videoBytes += static_cast<juce::int64> (n);
    reply->setProperty ("ok", true);
    reply->setProperty ("bytes", static_cast<double> (s.videoBytes));
    return replyText (reply);
}

juce::String prismel::Recorder::exportAudioStart (const juce::String& id)
{
    auto& s = ensureSession (id);
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    reply->setProperty ("video", s.videoFile.getFullPathName());

    if (s.audioWriter == nullptr)
    {
        const double rate = s.sampleRate > 0.0 ? s.sampleRate : 48000.0;

        // A session without a writer is never armed, so the FIFO is idle here.
        exportTap.reset();
        firstBlockTime.store (0, std::memory_order_relaxed);

        std::unique_ptr<juce::FileOutputStream> stream;
        if (s.audioFile != juce::File())
            stream = std::make_unique<juce::FileOutputStream> (s.audioFile, 16384);

        if (stream != nullptr && ! stream->failedToOpen())
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), rate, juce::AudioChannelSet::canonicalChannelSet (2),
                                     24, juce::StringPairArray(), 0));

            if (writer != nullptr)
            {
                (void) stream.release(); // the writer owns it now

                if (! exportThread.isThreadRunning())
                    exportThread.startThread();

                s.audioWriter = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer.release(), exportThread, 65536);
                s.armTicks = juce::Time::getHighResolutionTicks();
                exportRate.store (rate);
                exportRateChanged.store (false);
                exportArmed.store (true, std::memory_order_release);

                // A host that changed the rate since the session began, or
                // while it was being armed, has not seen the capture armed.
                endCaptureOnRateChange (sampleRate.load());
            }
        }
    }

    reply->setProperty ("ok", s.audioWriter != nullptr);

    if (s.audioWriter != nullptr)
        reply->setProperty ("audio", s.audioFile.getFullPathName());
    else
        reply->setProperty ("err", "could not open " + s.audioFile.getFullPathName());

    return replyText (reply);
}

void prismel::Recorder::endCaptureOnRateChange (double newRate) noexcept
{
    const auto rate = newRate > 0.0 ? newRate : 48000.0;
    if (juce::exactlyEqual (rate, exportRate.load()))
        return;

    // Only the one that disarms reports it.
    bool armed = true;
    if (exportArmed.compare_exchange_strong (armed, false))
    {
        exportChangedRate.store (rate);
        exportRateChanged.store (true);
    }
}

void prismel::Recorder::abandonRecording()
{
    if (session != nullptr)
        (void) finishSession (false);
}

void prismel::Recorder::shutdownExport()
{
    abandonRecording();

    // Ends a mux still running (its recording is closed on disk already).
    finishWorker.stop();

    if (exportThread.isThreadRunning())
        exportThread.stopThread (2000);
}
