/*
 * Drives the recording export through RecorderRig. exportAppend writes the page's base64 video
 * chunks to a file, exportAudioStart arms a WAV that processBlock feeds through the export FIFO,
 * exportPumpAudio hands the FIFO's audio to a threaded writer, and finishSession or
 * finishSessionAsync closes both and may mux them with ffmpeg. Helpers make real H.264 videos with
 * ffmpeg, 24-bit noise, fake ffmpeg scripts and stalls of the export thread, so each outcome can
 * be reached. Replies are JSON text, often compared whole, so key order and number format are
 * checked too. The offset rule, the mux command line, the MP4 frame rate, runChild and the ffmpeg
 * lookup are tested directly.
 */
#include "RecorderRig.h"
#include "ExportTestEnv.h"
#include "export/ExportTools.h"
#include "support/Processes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <sys/resource.h>

using prismel::test::parseReply;
using prismel::test::ScopedExportHome;

namespace
{
struct ToolRun
{
    juce::uint32 exitCode = 0;
    juce::String output;
};

// Runs a tool to its end. start uses JUCE's default streams, so output holds stdout and stderr
// together, and readAllProcessOutput reads until the child closes them, which leaves the timed
// wait as only a bound.
ToolRun runTool (const juce::StringArray& args)
{
    juce::ChildProcess child;
    ToolRun r;
    if (! child.start (args))
    {
        // 999 cannot be mistaken for the 0 that the callers expect, so a tool that never started
        // fails their checks.
        r.exitCode = 999;
        return r;
    }
    r.output = child.readAllProcessOutput();
    (void) child.waitForProcessToFinish (60000);
    r.exitCode = child.getExitCode();
    return r;
}

// Two seconds of H.264 as the web view's encoder makes it: no B-frames, and a
// stream that says it runs at one frame a second whatever the container's
// timing. Fragmented MP4, the way a page streams it, unless told otherwise.
juce::MemoryBlock makeVideo (const juce::String& rate, const juce::StringArray& extra = {}, bool fragmented = true)
{
    // A fresh temporary file for each call, deleted once read, so several videos can be made in
    // one test.
    const auto file = prismel::test::uniqueTempFile ("prismel-source", ".mp4");
    juce::StringArray args { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error",
                             "-f", "lavfi", "-i", "testsrc=size=160x120:rate=" + rate, "-t", "2" };
    args.addArray (extra);
    // Extra arguments that pick their own codec replace the H.264 settings. Otherwise libx264 runs
    // without B-frames and with a stream-level rate of 1 fps, which the final file's raw stream is
    // later expected not to keep.
    if (! extra.contains ("-c:v"))
        args.addArray ({ "-c:v", "libx264", "-bf", "0", "-x264-params", "fps=1:force-cfr=1", "-pix_fmt", "yuv420p" });
    if (fragmented)
        args.addArray ({ "-movflags", "frag_keyframe+empty_moov+default_base_moof" });
    args.addArray ({ "-f", "mp4", file.getFullPathName() });

    const auto run = runTool (args);
    juce::MemoryBlock block;
    // A failed run leaves the block empty, and later size and content checks fail on it.
    EXPECT_EQ (run.exitCode, 0u) << run.output;
    (void) file.loadFileAsData (block);
    (void) file.deleteFile();
    return block;
}

// The page's video at 30 frames a second, made once.
const juce::MemoryBlock& sourceVideo()
{
    // Made on first use and kept for the whole run, so every test shares one encode.
    static const juce::MemoryBlock data = makeVideo ("30");
    return data;
}

// Appends the video in chunks of chunkBytes and checks each reply's running byte count, then
// returns the last reply. For example, 25000 bytes in 6000-byte chunks make five appends reporting
// 6000, 12000, 18000, 24000 and 25000.
juce::String appendVideo (prismel::test::RecorderRig& proc, const juce::String& id, int chunkBytes = 6000,
                          const juce::MemoryBlock& video = sourceVideo())
{
    juce::String last;
    double expected = 0.0;

    for (size_t pos = 0; pos < video.getSize(); pos += (size_t) chunkBytes)
    {
        const auto n = std::min ((size_t) chunkBytes, video.getSize() - pos);
        last = proc.exportAppend (id, juce::Base64::toBase64 (static_cast<const char*> (video.getData()) + pos, n));
        expected += (double) n;
        const auto reply = parseReply (last);
        EXPECT_TRUE ((bool) reply["ok"]) << last;
        EXPECT_EQ ((double) reply["bytes"], expected);
    }
    return last;
}

// Noise on the 24-bit grid, different on each channel.
juce::AudioBuffer<float> knownAudio (int numSamples, int seed = 7)
{
    // Each value is a whole multiple of 1/8388608, one step of 24-bit audio, within about ±0.477.
    // A 24-bit WAV therefore stores the values exactly.
    juce::AudioBuffer<float> b (2, numSamples);
    juce::Random rng (seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, (float) (rng.nextInt ({ -4000000, 4000000 }) / 8388608.0));
    return b;
}

// Feeds the audio through processBlock in blocks of blockSize; the last block may be shorter. With
// sleepEveryBlocks set, it pauses 1 ms after that many blocks so a pump on another thread keeps
// up.
void pushThrough (prismel::test::RecorderRig& proc, const juce::AudioBuffer<float>& audio, int blockSize, int sleepEveryBlocks = 0)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, blockSize);
    int blocks = 0;

    for (int pos = 0; pos < audio.getNumSamples(); pos += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - pos);
        // avoidReallocating keeps the buffer's memory when the last block is shorter, and the copy
        // below overwrites every sample kept.
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, audio, ch, pos, n);
        proc.processBlock (block, midi);

        if (sleepEveryBlocks > 0 && ++blocks % sleepEveryBlocks == 0)
            juce::Thread::sleep (1);
    }
}

// Reads a whole WAV into a buffer. An unreadable file gives an empty buffer, which has zero
// channels and so fails expectSameAudio's first check.
juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr, unsigned int* bits = nullptr)
{
    juce::WavAudioFormat wav;
    // On success the reader owns the stream, and the true argument has it deleted if opening
    // fails, so release hands the stream over in both cases.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};

    if (rate != nullptr)
        *rate = reader->sampleRate;
    if (bits != nullptr)
        *bits = reader->bitsPerSample;

    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, (int) reader->lengthInSamples, 0, true, true);
    return b;
}

// Sample for sample within one step of the 24-bit grid.
void expectSameAudio (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& want, int wantSamples)
{
    ASSERT_EQ (got.getNumChannels(), 2);
    ASSERT_EQ (got.getNumSamples(), wantSamples);
    // 1.5 steps of 2^-23 leaves room for one step of rounding but catches any larger change.
    const float tolerance = 1.5f / 8388608.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < wantSamples; ++i)
            ASSERT_NEAR (got.getSample (ch, i), want.getSample (ch, i), tolerance) << "channel " << ch << " sample " << i;
}

// Keys come out in the order the parsed object holds them, so the tests can compare the replies'
// key order.
juce::StringArray keysOf (const juce::var& obj)
{
    juce::StringArray keys;
    if (auto* o = obj.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// Writes an executable shell script that stands in for ffmpeg. Its body gets the mux's arguments
// as $@, and the for-loops in the cases keep the last of them, the output path.
juce::File fakeFfmpeg (const juce::File& dir, const juce::String& name, const juce::String& body)
{
    const auto f = dir.getChildFile (name);
    (void) f.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    (void) f.setExecutePermission (true);
    return f;
}

// Stalls the export thread, so the threaded writer's buffer fills up.
struct ExportThreadBlocker final : juce::TimeSliceClient
{
    explicit ExportThreadBlocker (int holdMs) : hold (holdMs) {}
    // Runs on the export thread. It signals that it holds the thread, then blocks it until release
    // is signalled or hold ms pass. Returning -1 takes it off the thread's client list.
    int useTimeSlice() override
    {
        entered.signal();
        release.wait (hold);
        return -1;
    }
    int hold;
    juce::WaitableEvent entered, release;
};
} // namespace

// A whole session: the page's video, then 2 s of audio at 44.1 kHz in 441-sample blocks from a
// second thread, then a finish with mux.
TEST (ExportRecording, WholeRecordingIsMuxedWithItsAudio)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;
    proc.prepareToPlay (44100.0, 441);
    ASSERT_GT (sourceVideo().getSize(), 10000u);

    appendVideo (proc, "rec-1");
    const auto videoFile = proc.session->videoFile;

    // The audio starts well inside the range in which the mux delays it.
    juce::Thread::sleep (30);
    // The audio start names the video file that the appends already opened, as the recording it
    // joins.
    const auto start = parseReply (proc.exportAudioStart ("rec-1"));
    ASSERT_TRUE ((bool) start["ok"]);
    EXPECT_EQ (start["video"].toString(), videoFile.getFullPathName());

    const int total = 88200;
    const auto audio = knownAudio (total);
    std::atomic<bool> fed { false };
    // The audio thread stands in for the host while this thread pumps every 8 ms; the audio
    // thread's 1 ms pause every fourth block lets the pump keep pace, and the reply is expected to
    // show nothing dropped.
    std::thread audioThread ([&] { pushThrough (proc, audio, 441, 4); fed = true; });

    while (! fed)
    {
        proc.exportPumpAudio();
        juce::Thread::sleep (8);
    }
    audioThread.join();

    // true asks for the mux, and the session is gone by the time the reply is made.
    const auto text = proc.finishSession (true);
    const auto reply = parseReply (text);
    EXPECT_EQ (proc.session, nullptr);

    // The exact keys, in order, of a reply for a muxed recording with audio.
    EXPECT_EQ (keysOf (reply), juce::StringArray ({ "ok", "video", "bytes", "dropped", "droppedMs", "audio", "avMeasured",
                                                    "avDeltaMs", "avOffsetMs", "avArmMs", "avChunk0Ms", "final" }))
        << text;
    EXPECT_TRUE (text.startsWith ("{\"ok\": true, \"video\": \"" + videoFile.getFullPathName() + "\", \"bytes\": ")) << text;
    EXPECT_TRUE (text.contains ("\"dropped\": 0.0, \"droppedMs\": 0.0")) << text;
    EXPECT_EQ ((double) reply["bytes"], (double) sourceVideo().getSize());
    EXPECT_TRUE ((bool) reply["avMeasured"]);

    // The delta grows with the 30 ms sleep between the appends and exportAudioStart, hence the
    // bound of 25.
    const double delta = reply["avDeltaMs"];
    EXPECT_GT (delta, 25.0);
    // The offset reported is avOffsetMs of that delta, the rule checked case by case in
    // OffsetRuleAndMuxCommandLine.
    EXPECT_EQ ((double) reply["avOffsetMs"], prismel::avOffsetMs (delta));
    EXPECT_GT ((double) reply["avOffsetMs"], 0.0);
    EXPECT_LT ((double) reply["avChunk0Ms"], (double) reply["avArmMs"]);

    // The page's bytes reach the video file exactly.
    juce::MemoryBlock written;
    ASSERT_TRUE (videoFile.loadFileAsData (written));
    EXPECT_TRUE (written == sourceVideo());

    // The WAV holds every block, at 24 bits and the processor's rate.
    double rate = 0;
    unsigned int bits = 0;
    const auto wav = readWav (juce::File (reply["audio"].toString()), &rate, &bits);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (bits, 24u);
    expectSameAudio (wav, audio, total);

    // ffmpeg copied the H.264 stream and added AAC.
    const auto final = juce::File (reply["final"].toString());
    // The result sits beside the page's video, with -final added to its name.
    EXPECT_EQ (final, videoFile.getSiblingFile (videoFile.getFileNameWithoutExtension() + "-final.mp4"));
    const auto probe = runTool ({ "ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_type",
                                  "-of", "csv=p=0", final.getFullPathName() });
    EXPECT_EQ (probe.exitCode, 0u) << probe.output;
    EXPECT_TRUE (probe.output.contains ("h264,video")) << probe.output;
    EXPECT_TRUE (probe.output.contains ("aac,audio")) << probe.output;

    // Both sources stay beside the result.
    EXPECT_TRUE (videoFile.existsAsFile());
    EXPECT_TRUE (videoFile.withFileExtension (".wav").existsAsFile());
}

// Checks that one pump hands everything over in fixed chunks, and that a repeated exportAudioStart
// for the same identifier changes nothing.
TEST (ExportRecording, PumpHandsOverInChunksAndStartIsIdempotent)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;
    proc.prepareToPlay (0.0, 512); // no usable rate: the WAV is written at 48000

    const auto first = proc.exportAudioStart ("a");
    const auto* s = proc.session.get();
    // An audio start with no appends yet still opens the video file. Its reply lists video, ok and
    // audio in that order.
    EXPECT_EQ (first, "{\"video\": \"" + s->videoFile.getFullPathName() + "\", \"ok\": true, \"audio\": \""
                          + s->audioFile.getFullPathName() + "\"}");
    EXPECT_TRUE (s->videoFile.existsAsFile());
    const auto armTicks = s->armTicks;

    // 40000 waiting: one pump hands over 16384, 16384 and 7232.
    const auto audio = knownAudio (40000);
    // A single 40000-sample block puts everything into the FIFO before any pump.
    pushThrough (proc, audio, 40000);

    // A second start changes nothing: same reply, FIFO and arm time kept.
    EXPECT_EQ (proc.exportAudioStart ("a"), first);
    EXPECT_EQ (proc.exportTap.available(), 40000u);
    EXPECT_EQ (s->armTicks, armTicks);

    // One call empties the FIFO, so a pump goes on handing over chunks until nothing is left or
    // the writer refuses.
    proc.exportPumpAudio();
    EXPECT_EQ (s->audioSamples, 40000);
    EXPECT_EQ (proc.exportTap.available(), 0u);
    const auto wavA = s->audioFile;

    // Exactly 32768 waiting, into a new recording's writer: two full chunks.
    proc.exportAudioStart ("b");
    // Starting b finished a's session, so the session pointer is fetched again. The FIFO was
    // emptied above, so b's WAV holds only what follows.
    s = proc.session.get();
    const auto more = knownAudio (32768, 8);
    // Eight blocks of 4096 make 32768, exactly two chunks with no remainder.
    pushThrough (proc, more, 4096);
    proc.exportPumpAudio();
    EXPECT_EQ (s->audioSamples, 32768);
    EXPECT_EQ (proc.exportTap.available(), 0u);

    const auto wavB = s->audioFile;
    // A mux is asked for, but b never had video bytes.
    const auto reply = parseReply (proc.finishSession (true));

    // Audio only: "ok" false with zero bytes, the audio named, no mux tried.
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ ((double) reply["bytes"], 0.0);
    EXPECT_EQ (reply["audio"].toString(), wavB.getFullPathName());
    EXPECT_FALSE (reply.hasProperty ("err"));
    EXPECT_FALSE (reply.hasProperty ("final"));
    EXPECT_FALSE (reply.hasProperty ("muxErr"));
    EXPECT_FALSE (reply.hasProperty ("avChunk0Ms"));
    // avArmMs is reported even here, while avChunk0Ms is left out because no video chunk ever
    // came.
    EXPECT_TRUE (reply.hasProperty ("avArmMs"));

    double rate = 0;
    expectSameAudio (readWav (wavA, &rate), audio, 40000);
    EXPECT_EQ (rate, 48000.0);
    expectSameAudio (readWav (wavB), more, 32768);
}

TEST (ExportRecording, RefusedChunksAreHandedOverLater)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;
    ASSERT_TRUE ((bool) parseReply (proc.exportAudioStart ("a"))["ok"]);
    const auto& s = *proc.session;

    // Holds the export thread for up to 10 s so the writer's buffer cannot empty. Waiting on
    // entered makes sure the thread is held before any audio is fed.
    ExportThreadBlocker blocker (10000);
    proc.exportThread.addTimeSliceClient (&blocker);
    ASSERT_TRUE (blocker.entered.wait (5000));

    const auto audio = knownAudio (524288, 11);
    // 524288 samples fill the FIFO exactly, so nothing is dropped yet.
    pushThrough (proc, audio, 4096);
    EXPECT_EQ (proc.exportTap.available(), 524288u);

    // The writer's buffer takes three chunks and refuses the fourth; what it
    // refused is neither counted nor lost.
    proc.exportPumpAudio();
    // 3 × 16384 = 49152 samples are taken, and 524288 − 49152 = 475136 stay in the FIFO.
    EXPECT_EQ (s.audioSamples, 3 * 16384);
    EXPECT_EQ (proc.exportTap.available(), (juce::uint64) (524288 - 3 * 16384));

    blocker.release.signal();
    // Up to 2000 rounds of 2 ms, about 4 s, for the released thread to drain the writer while the
    // pump hands over the rest.
    for (int i = 0; i < 2000 && proc.exportTap.available() > 0; ++i)
    {
        juce::Thread::sleep (2);
        proc.exportPumpAudio();
    }
    proc.exportThread.removeTimeSliceClient (&blocker);
    EXPECT_EQ (s.audioSamples, 524288);

    const auto wavFile = s.audioFile;
    const auto reply = parseReply (proc.finishSession (false));
    // Everything reached the WAV, so nothing counts as dropped.
    EXPECT_EQ ((double) reply["dropped"], 0.0);
    expectSameAudio (readWav (wavFile), audio, 524288);
}

// The finish gives up on audio it cannot hand over in time and counts it as dropped, in samples
// and in milliseconds.
TEST (ExportRecording, AudioNotHandedOverByTheEndCountsAsDropped)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;
    proc.prepareToPlay (48000.0, 512);
    ASSERT_TRUE ((bool) parseReply (proc.exportAudioStart ("a"))["ok"]);
    const auto wavFile = proc.session->audioFile;

    // Held longer than finishing waits for room in the writer.
    ExportThreadBlocker blocker (prismel::kFinishDrainMs + 1000);
    proc.exportThread.addTimeSliceClient (&blocker);
    ASSERT_TRUE (blocker.entered.wait (5000));

    const auto audio = knownAudio (524288, 3);
    pushThrough (proc, audio, 4096);
    proc.exportPumpAudio();

    // The blocker outlasts the time the finish waits for room, so the audio left in the FIFO is
    // given up.
    const auto reply = parseReply (proc.finishSession (false));
    // Removed only after the finish, so the thread stays held throughout it.
    proc.exportThread.removeTimeSliceClient (&blocker);

    // 524288 − 3 × 16384 = 475136 samples, about 9898.7 ms at 48 kHz.
    const double lost = 524288 - 3 * 16384;
    EXPECT_EQ ((double) reply["dropped"], lost);
    EXPECT_DOUBLE_EQ ((double) reply["droppedMs"], lost * 1000.0 / 48000.0);
    expectSameAudio (readWav (wavFile), audio, 3 * 16384);
}

TEST (ExportRecording, SessionWithoutArmingReportsNoMeasurement)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;
    proc.prepareToPlay (48000.0, 512);

    // An earlier recording that lost audio: 4800 samples dropped at 48 kHz.
    ASSERT_TRUE ((bool) parseReply (proc.exportAudioStart ("a"))["ok"]);
    const auto first = proc.session->videoFile;
    // 524188 silent samples leave 100 free in the 524288-sample FIFO, so the 4800-sample block
    // that follows is dropped whole.
    juce::AudioBuffer<float> fill (2, 524288 - 100), tooBig (2, 4800);
    fill.clear();
    tooBig.clear();
    pushThrough (proc, fill, fill.getNumSamples());
    pushThrough (proc, tooBig, 4800);

    // Another identifier finishes "a" without a mux and starts a new name.
    const auto chunk = juce::Base64::toBase64 (sourceVideo().getData(), 3000);
    proc.exportAppend ("b", chunk);
    // ffmpegSearched stays false, which shows that the switch to b did not even look for ffmpeg.
    EXPECT_FALSE (proc.ffmpegSearched);
    EXPECT_FALSE (first.getSiblingFile (first.getFileNameWithoutExtension() + "-final.mp4").exists());
    EXPECT_TRUE (first.existsAsFile());
    EXPECT_TRUE (first.withFileExtension (".wav").existsAsFile());
    EXPECT_NE (proc.session->videoFile, first);

    // Session b had only video and was never armed. Its reply leaves out audio and avArmMs and
    // gives avMeasured false with zero delta and offset. Its dropped count starts from zero
    // instead of carrying a's 4800.
    const auto text = proc.finishSession (true);
    const auto reply = parseReply (text);
    EXPECT_EQ (keysOf (reply), juce::StringArray ({ "ok", "video", "bytes", "dropped", "droppedMs", "avMeasured",
                                                    "avDeltaMs", "avOffsetMs", "avChunk0Ms" }))
        << text;
    EXPECT_TRUE (text.startsWith ("{\"ok\": true, ")) << text;
    EXPECT_TRUE (text.contains ("\"bytes\": 3000.0, \"dropped\": 0.0, \"droppedMs\": 0.0, \"avMeasured\": false, "
                                "\"avDeltaMs\": 0.0, \"avOffsetMs\": 0.0"))
        << text;

    // The armed recording itself reports its loss.
    proc.exportAudioStart ("c");
    pushThrough (proc, fill, fill.getNumSamples());
    pushThrough (proc, tooBig, 4800);
    // Armed this time, the same overflow shows up: 4800 samples dropped, and 4800 / 48000 s = 100
    // ms.
    const auto armed = parseReply (proc.finishSession (false));
    EXPECT_EQ ((double) armed["dropped"], 4800.0);
    EXPECT_EQ ((double) armed["droppedMs"], 100.0);
    EXPECT_TRUE ((bool) armed["avMeasured"]);
}

TEST (ExportRecording, FailuresAreReportedAndSticky)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;

    // No session, also right after a finished one.
    const juce::String none = "{\"ok\": false, \"err\": \"no recording\"}";
    EXPECT_EQ (proc.finishSession (true), none);
    EXPECT_EQ (proc.finishSession (true), none);

    // An empty chunk is taken but brings no bytes and no first-chunk mark.
    EXPECT_EQ (proc.exportAppend ("e", ""), "{\"ok\": true, \"bytes\": 0.0}");
    // A firstChunkTicks of 0 means no chunk with bytes has been seen yet.
    EXPECT_EQ (proc.session->firstChunkTicks, 0);
    // QUJD decodes to three bytes, the count shown here and used throughout these tests.
    EXPECT_EQ (proc.exportAppend ("e", "QUJD"), "{\"ok\": true, \"bytes\": 3.0}");
    // No audio was started, so no mux is tried and no final is reported.
    EXPECT_FALSE (parseReply (proc.finishSession (true)).hasProperty ("final"));
    EXPECT_EQ (proc.finishSession (true), none);

    // Refused texts: one with a newline, one with a data: prefix, one of three characters, one
    // that begins with padding, and one with a space.
    const char* corrupt[] = { "QUJD\nREVG", "data:video/mp4;base64,QUJD", "QUJ", "=AAA", "QU JD" };
    int n = 0;
    for (auto* bad : corrupt)
    {
        const auto id = "bad" + juce::String (n++);
        // One good chunk opens each session with 3 bytes before the bad one.
        proc.exportAppend (id, "QUJD");
        EXPECT_EQ (proc.exportAppend (id, bad), "{\"ok\": false, \"err\": \"corrupt chunk\"}") << bad;
        // The failure sticks: a good chunk after it gets the same refusal, and the byte count
        // stays at 3.
        EXPECT_EQ (proc.exportAppend (id, "QUJD"), "{\"ok\": false, \"err\": \"corrupt chunk\"}") << bad;
        EXPECT_EQ (proc.session->videoBytes, 3);
    }

    // Only the last session, bad4, is still open. Its reply keeps the first error and the bytes
    // taken before it.
    const auto reply = parseReply (proc.finishSession (true));
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (reply["err"].toString(), "corrupt chunk");
    EXPECT_EQ ((double) reply["bytes"], 3.0);
    EXPECT_FALSE (reply.hasProperty ("final"));
    EXPECT_FALSE (reply.hasProperty ("muxErr"));
}

TEST (ExportRecording, FullDiskFailsTheVideo)
{
    // /dev/full opens but fails every write for lack of space, as a full disk would.
    if (! juce::File ("/dev/full").exists())
        GTEST_SKIP() << "no /dev/full";

    ScopedExportHome home;
    prismel::test::RecorderRig proc;
    // Larger than the stream's buffer (the source video may be smaller); the bytes do not matter.
    juce::MemoryBlock bigChunk (20000, true);
    const auto big = juce::Base64::toBase64 (bigChunk.getData(), bigChunk.getSize());

    // A chunk larger than the stream's buffer reaches the full disk at once.
    proc.exportAppend ("full", "QUJD");
    // Swaps the session's stream for one on /dev/full with a 16384-byte buffer, after the first
    // chunk has already gone to the real file.
    proc.session->videoStream = std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full"), 16384);
    // The 20000-byte chunk is larger than the buffer, so it reaches the device at once. The reply
    // keeps the 3 bytes taken before.
    EXPECT_EQ (proc.exportAppend ("full", big), "{\"ok\": false, \"bytes\": 3.0, \"err\": \"disk write failed (full?)\"}");
    // Once failed, later appends are refused too, and their replies carry no bytes field.
    EXPECT_EQ (proc.exportAppend ("full", "QUJD"), "{\"ok\": false, \"err\": \"disk write failed (full?)\"}");
    EXPECT_FALSE ((bool) parseReply (proc.finishSession (true))["ok"]);

    // Small chunks too: a chunk is taken only once it is written out, not
    // while it waits in the stream's buffer.
    proc.exportAppend ("late", "QUJD");
    proc.session->videoStream = std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full"), 16384);
    // Three bytes would fit the 16384-byte buffer many times over, yet this append is refused, at
    // the append itself and not later at the finish.
    EXPECT_EQ (proc.exportAppend ("late", "QUJD"), "{\"ok\": false, \"bytes\": 3.0, \"err\": \"disk write failed (full?)\"}");
    const auto reply = parseReply (proc.finishSession (true));
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (reply["err"].toString(), "disk write failed (full?)");
}

TEST (ExportRecording, UnwritableExportFolder)
{
    ScopedExportHome home;
    home.makeFolderUnwritable();
    prismel::test::RecorderRig proc;

    // The first append picks the video's name and fails to open it in the unwritable folder, yet
    // the session is kept with its names.
    const auto append = parseReply (proc.exportAppend ("r", "QUJD"));
    const auto video = proc.session->videoFile.getFullPathName();
    EXPECT_FALSE ((bool) append["ok"]);
    EXPECT_EQ (append["err"].toString(), "cannot open " + video);
    EXPECT_EQ (proc.exportAppend ("r", "QUJD"), "{\"ok\": false, \"err\": \"cannot open " + video + "\"}");

    const auto start = proc.exportAudioStart ("r");
    // The audio start reuses the session's video name and fails on the WAV, so the audio is left
    // unarmed.
    EXPECT_EQ (start, "{\"video\": \"" + video + "\", \"ok\": false, \"err\": \"could not open "
                          + proc.session->audioFile.getFullPathName() + "\"}");
    EXPECT_FALSE (proc.exportArmed.load());
    // The failed session still counts as a recording until it is finished.
    EXPECT_TRUE ((bool) parseReply (proc.exportProbe())["recording"]);

    const auto reply = parseReply (proc.finishSession (true));
    EXPECT_FALSE ((bool) reply["ok"]);
    // The finish reports the first failure, the video's, and names no audio because none was
    // opened.
    EXPECT_EQ (reply["err"].toString(), "cannot open " + video);
    EXPECT_FALSE (reply.hasProperty ("audio"));
    EXPECT_FALSE ((bool) parseReply (proc.exportProbe())["recording"]);
}

TEST (ExportRecording, MuxOutcomes)
{
    ScopedExportHome home;
    const auto tools = home.root.getChildFile ("tools");
    (void) tools.createDirectory();
    const auto pidFile = home.root.getChildFile ("pid");
    // Shell text that writes the pid of the last background job into pidFile, so the test can
    // check afterwards that it no longer runs.
    const auto pidOut = "echo $! > " + pidFile.getFullPathName().quoted() + "; ";
    // Walks the arguments and keeps the last in out, the output path the mux passes last.
    const juce::String outArg = "for a; do out=$a; done; ";

    // 500 digits, more than the 200 characters of a script's error that muxErr keeps.
    juce::String digits;
    for (int i = 0; i < 50; ++i)
        digits << "0123456789";

    struct Case
    {
        const char* name;
        juce::String path; // empty: no ffmpeg found
        bool expectFinal;
        bool expectMuxErr;
        juce::String muxErr;
        bool killIt = false; // the test kills it, as the OOM killer would
    };

    // Each case sets the path the processor takes as ffmpeg and the reply it expects. A final file
    // is expected only where the script writes a whole output and exits cleanly, and a muxErr in
    // every other case but "not found". In "long errors" the leading blank line is trimmed and
    // only the first 200 digits stay.
    const Case cases[] = {
        { "not found", {}, false, false, {} },
        { "long errors", fakeFfmpeg (tools, "long", "printf '  \\n%s\\n' '" + digits + "' >&2; exit 1").getFullPathName(),
          false, true, "ffmpeg exited with code 1: " + digits.substring (0, 200) },
        // Far more than a pipe holds: it must not stall until the time limit.
        { "chatty", fakeFfmpeg (tools, "chatty", "head -c 400000 /dev/zero | tr '\\000' 'e' >&2; exit 3").getFullPathName(),
          false, true, "ffmpeg exited with code 3: " + juce::String::repeatedString ("e", 200) },
        { "no output file", fakeFfmpeg (tools, "silent", "exit 0").getFullPathName(), false, true, "ffmpeg wrote nothing" },
        { "empty output file", fakeFfmpeg (tools, "empty", outArg + ": > \"$out\"; exit 0").getFullPathName(), false, true, "ffmpeg wrote nothing" },
        { "cannot start", tools.getChildFile ("missing").getFullPathName(), false, true, "ffmpeg could not be started" },
        // A crash or a kill after part of the output was written: its exit
        // code reads 0 through juce::ChildProcess.
        { "crashes", fakeFfmpeg (tools, "crashes", "ulimit -c 0; " + outArg + "echo partial > \"$out\"; "
                                                                              "echo 'about to crash' >&2; kill -SEGV $$")
                         .getFullPathName(),
          false, true, "ffmpeg crashed by signal 11: about to crash" },
        { "kills itself", fakeFfmpeg (tools, "killed", outArg + "echo partial > \"$out\"; kill -KILL $$").getFullPathName(), false, true,
          "ffmpeg was killed by signal 9" },
        { "killed", fakeFfmpeg (tools, "victim", outArg + "echo partial > \"$out\"; echo $$ > " + pidFile.getFullPathName().quoted() + "; exec sleep 30").getFullPathName(),
          false, true, "ffmpeg was killed by signal 9", true },
        // What it leaves running ends with it and writes nothing more.
        { "leaves a sleeper", fakeFfmpeg (tools, "sleeper", outArg + "sleep 60 & " + pidOut + "echo muxed > \"$out\"").getFullPathName(), true, false, {} },
        { "leaves a writer", fakeFfmpeg (tools, "writer", outArg + "echo muxed > \"$out\"; (sleep 0.5; echo more >> \"$out\") & " + pidOut).getFullPathName(), true, false, {} },
        { "real", "/usr/bin/ffmpeg", true, false, {} },
    };

    // One processor runs all the cases; each case finishes its own session before the next appends
    // under a new name.
    prismel::test::RecorderRig proc;
    const auto audio = knownAudio (48000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // With ffmpegSearched true the finish takes this path as found without looking, and an
        // empty path means none was found.
        proc.ffmpegSearched = true;
        proc.ffmpegPath = c.path;
        (void) pidFile.deleteFile();

        appendVideo (proc, c.name, 20000);
        proc.exportAudioStart (c.name);
        // 48000 samples in 512-sample blocks, handed over before the finish.
        pushThrough (proc, audio, 512);
        proc.exportPumpAudio();

        std::thread killer;
        // For the killed case, a second thread waits up to 30 s for the script's pid, then 100 ms
        // more so the script reaches its sleep. It sends SIGKILL while the finish is waiting.
        if (c.killIt)
            killer = std::thread ([&] {
                for (int i = 0; i < 3000 && pidFile.loadFileAsString().trim().getIntValue() <= 0; ++i)
                    juce::Thread::sleep (10);
                juce::Thread::sleep (100);
                ::kill (pidFile.loadFileAsString().trim().getIntValue(), SIGKILL);
            });

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto text = proc.finishSession (true);
        const auto reply = parseReply (text);
        // The finish must end well within 30 s, even when a script floods stderr or leaves a child
        // sleeping.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 30000.0);
        if (killer.joinable())
            killer.join();

        // ok stays true when only the mux fails, since the recording itself was written.
        EXPECT_TRUE ((bool) reply["ok"]) << text;
        EXPECT_EQ (reply.hasProperty ("final"), c.expectFinal) << text;
        EXPECT_EQ (reply.hasProperty ("muxErr"), c.expectMuxErr) << text;
        if (c.expectMuxErr)
        {
            EXPECT_EQ (reply["muxErr"].toString(), c.muxErr) << text;
        }

        // Nothing the mux started runs on, and nothing writes any more.
        const auto left = pidFile.loadFileAsString().trim().getIntValue();
        // For scripts that wrote a pid, that process must be gone by the time the finish returns.
        EXPECT_FALSE (left > 0 && prismel::test::processRuns (left)) << left;
        // 800 ms lets a left-behind writer's 0.5 s sleep pass, so a late append to the final file
        // would show up below.
        juce::Thread::sleep (c.killIt || left > 0 ? 800 : 0);

        // Only a whole mux carries the final name, and no part of one is left.
        const auto video = juce::File (reply["video"].toString());
        const auto final = video.getSiblingFile (video.getFileNameWithoutExtension() + "-final.mp4");
        EXPECT_EQ (final.existsAsFile(), c.expectFinal);
        if (c.expectFinal)
        {
            EXPECT_GT (final.getSize(), 0);
        }
        // A fake mux's output must read exactly muxed, without the more that a left-behind writer
        // would add.
        if (c.path.startsWith (tools.getFullPathName()) && c.expectFinal)
        {
            EXPECT_EQ (final.loadFileAsString(), "muxed\n");
        }
        // Whatever the outcome, no -final.part.mp4 is left beside the recording.
        EXPECT_FALSE (video.getSiblingFile (video.getFileNameWithoutExtension() + "-final.part.mp4").exists());
    }
}

TEST (ExportRecording, OffsetRuleAndMuxCommandLine)
{
    struct Case
    {
        double delta;
        double offset;
        const char* text;
    };
    // A delta above 0.5 ms and below 250 ms is used as the offset, while 0.5, 250, negatives and
    // zero give 0 and no -itsoffset. The offset is written in seconds with six decimals, so 12.5
    // ms becomes 0.012500.
    const Case cases[] = {
        { 12.5, 12.5, "0.012500" },
        { 0.5, 0.0, nullptr },
        { 0.51, 0.51, "0.000510" },
        { 250.0, 0.0, nullptr },
        { 249.9, 249.9, "0.249900" },
        { -3.0, 0.0, nullptr },
        { 0.0, 0.0, nullptr },
    };

    const juce::File video ("/x/PRISMEL-2026-03-07-0905.mp4"), wav ("/x/PRISMEL-2026-03-07-0905.wav"),
        out ("/x/PRISMEL-2026-03-07-0905-final.mp4");

    for (const auto& c : cases)
    {
        const auto offset = prismel::avOffsetMs (c.delta);
        EXPECT_EQ (offset, c.offset) << c.delta;

        const auto args = prismel::muxArguments ("/usr/bin/ffmpeg", video, wav, out, offset);
        juce::StringArray expected { "/usr/bin/ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-i", video.getFullPathName() };
        if (c.text != nullptr)
            expected.addArray ({ "-itsoffset", c.text });
        expected.addArray ({ "-i", wav.getFullPathName(), "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac",
                             "-b:a", "320k", "-movflags", "+faststart", "-shortest", out.getFullPathName() });
        EXPECT_EQ (args, expected) << c.delta;
    }

    // H.264 counts two ticks a frame; the stream is still copied.
    struct RateCase
    {
        std::optional<prismel::FrameRate> rate;
        const char* filter; // nullptr: none
    };
    // The tick rate is twice the frame rate, kept as a fraction and reduced: 30/1 gives 60/1,
    // 30000/1001 gives 60000/1001, and 25/2 gives 50/2, written as 25/1.
    const RateCase rates[] = {
        { std::nullopt, nullptr },
        { prismel::FrameRate { 30, 1 }, "h264_metadata=tick_rate=60/1" },
        { prismel::FrameRate { 60, 1 }, "h264_metadata=tick_rate=120/1" },
        { prismel::FrameRate { 30000, 1001 }, "h264_metadata=tick_rate=60000/1001" },
        { prismel::FrameRate { 25, 2 }, "h264_metadata=tick_rate=25/1" },
    };
    for (const auto& r : rates)
    {
        // With a zero offset no -itsoffset appears, and the bitstream filter follows -c:v copy
        // directly.
        const auto args = prismel::muxArguments ("/usr/bin/ffmpeg", video, wav, out, 0.0, r.rate);
        juce::StringArray expected { "/usr/bin/ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-i", video.getFullPathName(),
                                     "-i", wav.getFullPathName(), "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy" };
        if (r.filter != nullptr)
            expected.addArray ({ "-bsf:v", r.filter });
        expected.addArray ({ "-c:a", "aac", "-b:a", "320k", "-movflags", "+faststart", "-shortest", out.getFullPathName() });
        EXPECT_EQ (args, expected) << (r.filter != nullptr ? r.filter : "no rate");
    }
}

TEST (ExportRecording, TheMp4sOwnTimingGivesTheFrameRate)
{
    ScopedExportHome home;
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::optional<prismel::FrameRate> rate;
    };

    const auto text = juce::String ("no video here");
    // Built once and used twice: whole for the 30 fps case, and cut to its first 200 bytes for the
    // truncated one.
    const auto fragmented = makeVideo ("30");
    // Expected rates come from the MP4's own timing. The 30000/1001 file is not fragmented, and
    // the file missing every third frame still reads as 30/1. A non-H.264 stream, a file cut
    // before its fragments and plain text give no rate.
    const Case cases[] = {
        { "30 fps", fragmented, prismel::FrameRate { 30, 1 } },
        { "60 fps", makeVideo ("60"), prismel::FrameRate { 60, 1 } },
        { "not fragmented", makeVideo ("30000/1001", {}, false), prismel::FrameRate { 30000, 1001 } },
        // Each frame left out makes its neighbour last two steps.
        { "frames left out", makeVideo ("30", { "-vf", "select=not(eq(mod(n\\,3)\\,1))", "-fps_mode", "passthrough" }), prismel::FrameRate { 30, 1 } },
        { "no H.264", makeVideo ("30", { "-c:v", "mpeg4" }), std::nullopt },
        { "cut before its fragments", juce::MemoryBlock (fragmented.getData(), 200), std::nullopt },
        { "no MP4", juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home.root.getChildFile ("video.mp4");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto rate = prismel::mp4VideoFrameRate (file);
        ASSERT_EQ (rate.has_value(), c.rate.has_value());
        if (rate)
        {
            EXPECT_EQ (rate->num, c.rate->num);
            EXPECT_EQ (rate->den, c.rate->den);
        }
    }
    // A missing file gives no rate either.
    EXPECT_FALSE (prismel::mp4VideoFrameRate (home.root.getChildFile ("missing.mp4")));
}

TEST (ExportRecording, TheFinalVideoStreamStatesTheRecordingsFrameRate)
{
    ScopedExportHome home;
    // Prints one ffprobe field of the first video stream as bare text.
    const auto probe = [] (const juce::File& f, const char* entries) {
        const auto r = runTool ({ "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", f.getFullPathName() });
        EXPECT_EQ (r.exitCode, 0u) << r.output;
        return r.output.trim();
    };
    // What the pictures decode to, one hash a frame: a stream encoded again would differ.
    const auto pictures = [] (const juce::File& f) {
        juce::StringArray hashes;
        // framemd5 output starts with lines beginning with #, and each other line ends in the
        // frame's hash after its last comma.
        for (const auto& line : juce::StringArray::fromLines (runTool ({ "ffmpeg", "-v", "error", "-i", f.getFullPathName(), "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-" }).output))
            if (line.isNotEmpty() && ! line.startsWith ("#"))
                hashes.add (line.fromLastOccurrenceOf (",", false, false).trim());
        return hashes;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock video;
        const char* rate;
        bool gaps;
    };
    const Case cases[] = {
        { "30 fps", sourceVideo(), "30/1", false },
        { "60 fps", makeVideo ("60"), "60/1", false },
        { "frames left out", makeVideo ("30", { "-vf", "select=not(eq(mod(n\\,3)\\,1))", "-fps_mode", "passthrough" }), "30/1", true },
    };

    prismel::test::RecorderRig proc;
    proc.ffmpegSearched = true;
    proc.ffmpegPath = "/usr/bin/ffmpeg";
    // 2.5 s of audio, so the audio outlasts the 2 s videos.
    const auto audio = knownAudio (48000 * 5 / 2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        appendVideo (proc, c.name, 20000, c.video);
        proc.exportAudioStart (c.name);
        pushThrough (proc, audio, 512);
        proc.exportPumpAudio();

        const auto text = proc.finishSession (true);
        const auto reply = parseReply (text);
        ASSERT_TRUE (reply.hasProperty ("final")) << text;
        const auto page = juce::File (reply["video"].toString());
        const auto final = juce::File (reply["final"].toString());

        // The stream itself, taken out of the container, keeps the recording's rate.
        const auto raw = home.root.getChildFile (juce::String (c.name) + ".h264");
        const auto again = home.root.getChildFile (juce::String (c.name) + "-again.mp4");
        EXPECT_EQ (runTool ({ "ffmpeg", "-y", "-v", "error", "-i", final.getFullPathName(), "-an", "-c", "copy", raw.getFullPathName() }).exitCode, 0u);
        EXPECT_EQ (runTool ({ "ffmpeg", "-y", "-v", "error", "-i", raw.getFullPathName(), "-c", "copy", again.getFullPathName() }).exitCode, 0u);
        EXPECT_EQ (probe (raw, "stream=r_frame_rate"), juce::String (c.rate));

        // Without timestamps a frame left out is lost time, so only a whole
        // recording comes back at its length.
        if (! c.gaps)
        {
            const auto frame = 1.0 / juce::StringArray::fromTokens (c.rate, "/", "")[0].getDoubleValue();
            // Allows one frame's length plus 1 ms, for example 1/30 s at 30 fps.
            EXPECT_NEAR (probe (again, "stream=duration").getDoubleValue(), probe (page, "stream=duration").getDoubleValue(), frame + 1e-3);
        }

        const auto before = pictures (page);
        // 2 s at 30 or 60 fps gives 60 or 120 pictures. With one in three left out of 60, 40
        // remain.
        EXPECT_EQ (before.size(), c.gaps ? 40 : juce::StringArray::fromTokens (c.rate, "/", "")[0].getIntValue() * 2);
        EXPECT_EQ (pictures (final), before) << "the video is copied, not encoded again";
    }
}

TEST (ExportRecording, ChildIsStoppedAfterTheTimeLimit)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // A 300 ms limit on a 30 s sleep: the child is stopped early, counts as started but not
    // finished, and keeps the output read so far.
    const auto r = prismel::runChild ({ "/bin/sh", "-c", "echo partial; exec sleep 30" }, 300);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    EXPECT_TRUE (r.started);
    EXPECT_FALSE (r.finished);
    EXPECT_EQ (r.output, "partial\n");

    const auto ok = prismel::runChild ({ "/bin/sh", "-c", "echo done; exit 4" }, 10000);
    EXPECT_TRUE (ok.finished);
    EXPECT_EQ (ok.exitCode, 4u);
    EXPECT_EQ (ok.output, "done\n");
    EXPECT_FALSE (ok.succeeded());

    // ulimit -c 0 keeps the crash from writing a core file, and the shell's own SIGSEGV shows up
    // as endSignal.
    const auto crashed = prismel::runChild ({ "/bin/sh", "-c", "ulimit -c 0; kill -SEGV $$" }, 10000);
    EXPECT_TRUE (crashed.finished);
    EXPECT_EQ (crashed.endSignal, SIGSEGV);
    EXPECT_FALSE (crashed.succeeded());

    // Standard input is empty, not the host's.
    const auto read = prismel::runChild ({ "/bin/sh", "-c", "cat; echo end" }, 10000);
    // cat returns at once only on empty input, so the child succeeds with just end printed.
    EXPECT_TRUE (read.succeeded());
    EXPECT_EQ (read.output, "end\n");

    // Cancelled: stopped at once, with what it started.
    const std::atomic<bool> cancel { true };
    const auto before = juce::Time::getMillisecondCounterHiRes();
    // cancel is already set, so the child and its background sleep are stopped within 5 s instead
    // of 30.
    const auto cancelled = prismel::runChild ({ "/bin/sh", "-c", "sleep 30 & sleep 30" }, 60000, &cancel);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 5000.0);
    EXPECT_FALSE (cancelled.succeeded());
}

TEST (ExportRecording, FfmpegLookup)
{
    ScopedExportHome home;
    const auto bin = home.root.getChildFile ("bin");
    const auto emptyBin = home.root.getChildFile ("empty");
    (void) emptyBin.createDirectory();
    (void) bin.createDirectory();
    const auto fake = fakeFfmpeg (bin, "ffmpeg", "exit 0");

    // PATH is saved here so it can be restored after the lookups below change it.
    const juce::String oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    const juce::StringArray shellLookup { "/bin/sh", "-c", "command -v ffmpeg" };

    // A fixed candidate that is a file wins; a folder or a missing file does not.
    EXPECT_EQ (prismel::findFfmpeg ({ emptyBin.getFullPathName(), fake.getFullPathName() }, {}), fake.getFullPathName());
    // A folder and a missing path give no answer, so the result is empty.
    EXPECT_EQ (prismel::findFfmpeg ({ emptyBin.getFullPathName(), "/nonexistent/ffmpeg" }, {}), "");

    ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
    // With the fixed candidate missing, the answer of command -v under the new PATH is used.
    EXPECT_EQ (prismel::findFfmpeg ({ "/nonexistent/ffmpeg" }, shellLookup), fake.getFullPathName());
    ::setenv ("PATH", emptyBin.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (prismel::findFfmpeg ({ "/nonexistent/ffmpeg" }, shellLookup), "");
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);

    // Only the first line counts, trimmed; relative answers are refused.
    EXPECT_EQ (prismel::findFfmpeg ({}, { "/bin/sh", "-c", "printf '%s\\r\\n/bin/sh\\n' " + fake.getFullPathName() }),
               fake.getFullPathName());
    // Above, the lookup printed the fake's path with a CR and a second line, and only the trimmed
    // first line was taken. Here a bare name is refused, as is an absolute path with no file
    // behind it.
    EXPECT_EQ (prismel::findFfmpeg ({}, { "/bin/sh", "-c", "echo ffmpeg" }), "");
    EXPECT_EQ (prismel::findFfmpeg ({}, { "/bin/sh", "-c", "echo /nonexistent/ffmpeg" }), "");

    // The processor searches once and keeps the answer.
    prismel::test::RecorderRig proc;
    // On its first call the rig finds the system ffmpeg and marks the search as done.
    EXPECT_EQ (proc.exportFindFfmpeg(), "/usr/bin/ffmpeg");
    EXPECT_TRUE (proc.ffmpegSearched);
    proc.ffmpegPath = fake.getFullPathName();
    // Once the search is done, the stored path comes back as it stands, with no new lookup.
    EXPECT_EQ (proc.exportFindFfmpeg(), fake.getFullPathName());
}

TEST (ExportRecording, ShutdownFinishesWithoutMuxAndStopsTheThread)
{
    ScopedExportHome home;
    juce::File video, wav;
    {
        prismel::test::RecorderRig proc;
        appendVideo (proc, "s", 30000);
        proc.exportAudioStart ("s");
        pushThrough (proc, knownAudio (4800), 480);
        video = proc.session->videoFile;
        wav = proc.session->audioFile;

        // shutdownExport finishes the open session without a mux, disarms the audio, stops the
        // export thread and clears the finished search.
        proc.shutdownExport();
        EXPECT_EQ (proc.session, nullptr);
        EXPECT_FALSE (proc.exportArmed.load());
        EXPECT_FALSE (proc.exportThread.isThreadRunning());
        EXPECT_FALSE (proc.ffmpegSearched);

        // A later start runs the thread again; destroying the processor ends it.
        proc.exportAudioStart ("t");
        EXPECT_TRUE (proc.exportThread.isThreadRunning());
    }

    // After the rig is gone, the video holds every appended byte and the WAV holds the 4800
    // samples fed before shutdown, although no pump was called.
    EXPECT_EQ (video.getSize(), (juce::int64) sourceVideo().getSize());
    EXPECT_EQ (readWav (wav).getNumSamples(), 4800);
    EXPECT_FALSE (video.getSiblingFile (video.getFileNameWithoutExtension() + "-final.mp4").exists());
}

namespace juce::detail
{
// Declared here so the tests can step JUCE's message loop by hand while they wait for an
// asynchronous finish to answer.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
// Dispatches messages one at a time until the condition holds, sleeping 2 ms whenever none are
// waiting. Returns false once timeoutMs has passed.
bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
    return true;
}

// What an asynchronous finish answered; shared, as the answer may come late.
struct FinishReplies
{
    juce::StringArray texts;
};

// The callback holds its own share of the replies, so a late answer still has somewhere to go
// after the test's scope has ended.
std::function<void (const juce::String&)> collectInto (const std::shared_ptr<FinishReplies>& replies)
{
    return [replies] (const juce::String& text) { replies->texts.add (text); };
}

bool processExists (int pid)
{
    // kill with signal 0 only checks for the process. Any error other than ESRCH, such as EPERM,
    // still means the process exists.
    return pid > 0 && (::kill (pid, 0) == 0 || errno != ESRCH);
}

int readPid (const juce::File& f)
{
    return f.loadFileAsString().trim().getIntValue();
}

// Limits the size of any file this process writes, as a full disk or a quota
// would; a write past it comes back short, then fails (SIGXFSZ ignored).
struct ScopedFileSizeLimit
{
    // Only the soft limit is lowered, and the previous limit and SIGXFSZ action are saved so the
    // destructor can put them back.
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        struct sigaction ignore
        {
        };
        ignore.sa_handler = SIG_IGN;
        ::sigaction (SIGXFSZ, &ignore, &previousAction);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limit);
    }

    // The limit is restored before the signal action, so no write can meet the limit while SIGXFSZ
    // has its default action again.
    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        ::sigaction (SIGXFSZ, &previousAction, nullptr);
    }

    rlimit previous {};
    struct sigaction previousAction
    {
    };
};
} // namespace

TEST (ExportRecording, FinishInTheBackgroundLeavesTheProcessorFree)
{
    ScopedExportHome home;
    const auto tools = home.root.getChildFile ("tools");
    (void) tools.createDirectory();
    const auto pidFile = home.root.getChildFile ("pid");

    prismel::test::RecorderRig proc;
    proc.ffmpegSearched = true;
    // The script records its pid, sleeps a second, then writes muxed to its last argument. That
    // makes the finish slow enough to overlap the steps below.
    proc.ffmpegPath = fakeFfmpeg (tools, "slow", "echo $$ > " + pidFile.getFullPathName().quoted() + "; sleep 1; for a; do out=$a; done; echo muxed > \"$out\"").getFullPathName();

    appendVideo (proc, "a", 20000);
    proc.exportAudioStart ("a");
    const auto audio = knownAudio (9600);
    pushThrough (proc, audio, 480);
    const auto video = proc.session->videoFile;
    const auto wav = proc.session->audioFile;

    auto replies = std::make_shared<FinishReplies>();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    proc.finishSessionAsync (collectInto (replies));
    // finishSessionAsync hands the session over and returns within 500 ms, before the one-second
    // mux has answered.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 500.0);
    EXPECT_TRUE (replies->texts.isEmpty());

    // Meanwhile: a second finish has nothing to finish, and a new recording
    // starts under a new name, with its own audio.
    auto second = std::make_shared<FinishReplies>();
    proc.finishSessionAsync (collectInto (second));
    // The second finish answers at once, before returning, because the session was already handed
    // away.
    EXPECT_EQ (second->texts, juce::StringArray ({ "{\"ok\": false, \"err\": \"no recording\"}" }));
    EXPECT_FALSE ((bool) parseReply (proc.exportProbe())["recording"]);
    ASSERT_TRUE ((bool) parseReply (proc.exportAudioStart ("b"))["ok"]);
    EXPECT_NE (proc.session->videoFile, video);
    pushThrough (proc, knownAudio (4800, 9), 480);

    // The first reply comes through the message loop, so the loop is stepped by hand until it
    // arrives.
    ASSERT_TRUE (dispatchUntil ([&] { return ! replies->texts.isEmpty(); }, 30000));
    EXPECT_EQ (replies->texts.size(), 1);
    const auto reply = parseReply (replies->texts[0]);
    const auto final = video.getSiblingFile (video.getFileNameWithoutExtension() + "-final.mp4");
    EXPECT_EQ (reply["final"].toString(), final.getFullPathName()) << replies->texts[0];
    EXPECT_EQ (final.loadFileAsString(), "muxed\n");
    EXPECT_FALSE (video.getSiblingFile (video.getFileNameWithoutExtension() + "-final.part.mp4").exists());
    expectSameAudio (readWav (wav), audio, 9600);
    // The worker is idle once its answer has been delivered.
    EXPECT_TRUE (proc.finishWorker.isIdle());

    // Session b was left alone by a's mux and keeps its own 4800 samples.
    const auto b = parseReply (proc.finishSession (false));
    EXPECT_EQ (readWav (juce::File (b["audio"].toString())).getNumSamples(), 4800);
}

TEST (ExportRecording, DestroyingTheProcessorDuringAMuxEndsItAndKeepsTheFiles)
{
    ScopedExportHome home;
    const auto tools = home.root.getChildFile ("tools");
    (void) tools.createDirectory();
    const auto pidFile = home.root.getChildFile ("pid");
    auto replies = std::make_shared<FinishReplies>();
    juce::File video, wav;
    const auto audio = knownAudio (9600);
    int pid = 0;

    {
        prismel::test::RecorderRig proc;
        proc.ffmpegSearched = true;
        // exec makes the sleep take over the script's pid, so the pid written is the one that must
        // end.
        proc.ffmpegPath = fakeFfmpeg (tools, "hangs", "echo $$ > " + pidFile.getFullPathName().quoted() + "; exec sleep 60")
                              .getFullPathName();

        appendVideo (proc, "a", 20000);
        proc.exportAudioStart ("a");
        pushThrough (proc, audio, 480);
        video = proc.session->videoFile;
        wav = proc.session->audioFile;

        proc.finishSessionAsync (collectInto (replies));
        // The mux has started once the script has written its pid.
        ASSERT_TRUE (dispatchUntil ([&] { return (pid = readPid (pidFile)) > 0; }, 30000));
        EXPECT_TRUE (processExists (pid));

        const auto started = juce::Time::getMillisecondCounterHiRes();
        // The running mux is ended within 5 s instead of running its 60.
        proc.shutdownExport();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
        EXPECT_FALSE (processExists (pid));

        // The processor goes on; the next mux is not told to stop.
        proc.exportAppend ("c", "QUJD");
        proc.exportAudioStart ("c");
        pushThrough (proc, audio, 480);
        (void) pidFile.deleteFile();
        pid = 0;
        proc.finishSessionAsync (collectInto (replies));
        // Waits only until the second script starts; leaving the scope then destroys the rig while
        // it runs.
        ASSERT_TRUE (dispatchUntil ([&] { return (pid = readPid (pidFile)) > 0; }, 30000));
    }

    // Destroying the rig ended the second mux as well.
    EXPECT_FALSE (processExists (pid));
    EXPECT_EQ (video.getSize(), (juce::int64) sourceVideo().getSize());
    expectSameAudio (readWav (wav), audio, 9600);
    EXPECT_FALSE (video.getSiblingFile (video.getFileNameWithoutExtension() + "-final.mp4").exists());

    // The late answers find nobody waiting and do no harm.
    dispatchUntil ([&] { return replies->texts.size() >= 2; }, 2000);
    // Whatever replies came within those 2 s name no final file.
    for (const auto& text : replies->texts)
        EXPECT_FALSE (parseReply (text).hasProperty ("final")) << text;
}

TEST (ExportRecording, WriteFailuresAreNeverReportedAsSuccess)
{
    ScopedExportHome home;
    prismel::test::RecorderRig proc;
    proc.ffmpegSearched = true;
    proc.ffmpegPath = "/usr/bin/ffmpeg";
    juce::MemoryBlock bytes (25000);
    juce::Random (5).fillBitsRandomly (bytes.getData(), bytes.getSize());
    const auto chunk = [&] (size_t from, size_t n) { return juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + from, n); };
    const auto audio = knownAudio (48000);

    struct Case
    {
        const char* name;
        rlim_t limit; // 0: none
        std::function<juce::String()> run;
        std::function<juce::String()> err;
    };

    juce::File file;
    // The video case allows 20000 bytes: four 5000-byte chunks fill it exactly, and the fifth is
    // refused with the 20000 bytes taken. The first WAV case allows 100000 bytes, less than 1 s of
    // stereo 24-bit audio, so its error names a partial loss. The second points the WAV at
    // /dev/full, so the whole second is lost.
    const Case cases[] = {
        // Small chunks wait in the stream's buffer; the last one is cut short.
        // Small chunks, written out one by one: the one past the limit is refused.
        { "video cut short", 20000, [&] {
              for (size_t pos = 0; pos < 20000; pos += 5000)
                  EXPECT_TRUE ((bool) parseReply (proc.exportAppend ("v", chunk (pos, 5000)))["ok"]);
              EXPECT_EQ (proc.exportAppend ("v", chunk (20000, 5000)),
                         "{\"ok\": false, \"bytes\": 20000.0, \"err\": \"disk write failed (full?)\"}");
              file = proc.session->videoFile;
              return proc.finishSession (true); },
          [] { return juce::String ("disk write failed (full?)"); } },
        { "wav cut short", 100000, [&] {
              proc.exportAppend ("w", chunk (0, 3000));
              proc.exportAudioStart ("w");
              file = proc.session->audioFile;
              pushThrough (proc, audio, 480, 4);
              proc.exportPumpAudio();
              return proc.finishSession (true); },
          [&] { return "could not write " + file.getFullPathName() + " ("; } },
        { "wav on a full disk", 0, [&] {
              proc.exportAppend ("f", chunk (0, 3000));
              // The session's audio file is pointed at /dev/full before the start, so every write
              // of the WAV fails.
              proc.session->audioFile = juce::File ("/dev/full");
              proc.exportAudioStart ("f");
              pushThrough (proc, audio, 480, 4);
              proc.exportPumpAudio();
              return proc.finishSession (true); },
          [] { return juce::String ("could not write /dev/full (1.00 s of 1.00 s of audio lost)"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String text;
        {
            // The limit applies only while the case runs and is lifted before the reply is
            // checked.
            std::unique_ptr<ScopedFileSizeLimit> limit;
            if (c.limit > 0)
                limit = std::make_unique<ScopedFileSizeLimit> (c.limit);
            text = c.run();
        }

        const auto reply = parseReply (text);
        EXPECT_FALSE ((bool) reply["ok"]) << text;
        // An error that ends in " (" is only a prefix, because the lost amount varies; only the
        // ending after it is fixed.
        if (c.err().endsWith (" ("))
        {
            EXPECT_TRUE (reply["err"].toString().startsWith (c.err())) << text;
            EXPECT_TRUE (reply["err"].toString().endsWith (" of 1.00 s of audio lost)")) << text;
        }
        else
        {
            EXPECT_EQ (reply["err"].toString(), c.err()) << text;
        }
        EXPECT_FALSE (reply.hasProperty ("final")) << text;
        EXPECT_FALSE (reply.hasProperty ("muxErr")) << text;
    }

    // A still cut short never carries its name, and leaves nothing behind.
    const auto still = chunk (0, 4000);
    juce::String text;
    {
        // 1000 bytes is less than the 4000-byte still, so its write stops partway.
        ScopedFileSizeLimit limit (1000);
        text = proc.exportStill (still);
    }
    const auto reply = parseReply (text);
    EXPECT_FALSE ((bool) reply["ok"]) << text;
    EXPECT_TRUE (reply["err"].toString().startsWith ("could not write " + home.folder().getFullPathName())) << text;
    EXPECT_EQ (home.folder().findChildFiles (juce::File::findFiles, false, "*.png", juce::File::FollowSymlinks::no).size(), 0);
    // No hidden file is left either, so no partial temporary remains.
    EXPECT_EQ (home.folder().findChildFiles (juce::File::findFiles, false, ".*", juce::File::FollowSymlinks::no).size(), 0);

    // With room again the same still is written whole.
    const auto written = parseReply (proc.exportStill (still));
    EXPECT_TRUE ((bool) written["ok"]);
    // Without the limit the still is written whole, all 4000 bytes.
    EXPECT_EQ (juce::File (written["path"].toString()).getSize(), 4000);
}

TEST (ExportRecording, AnAppendIsTakenOnlyOnceItIsInTheRecordingsFile)
{
    struct Case
    {
        const char* name;
        std::function<bool (prismel::test::ScopedTmpfs&)> spoil; // between the chunks taken and the next; false: cannot here
        const char* refusal;                                     // the next chunk's error; {V} for the video's path
        const char* finishErr;                                   // how it begins; {W} for the audio's path, {N} for the bytes taken
    };

    ScopedExportHome home;
    juce::File video;
    const Case cases[] = {
        { "folder deleted", [&] (auto&) { return home.folder().deleteRecursively(); }, "the video file {V} was removed",
          "the video file {V} was removed ({N} bytes lost); could not write {W} (1.00 s of 1.00 s of audio lost)" },
        { "file replaced", [&] (auto&) { return video.deleteFile() && video.replaceWithText ("another file"); },
          "the video file {V} was removed", "the video file {V} was removed ({N} bytes lost)" },
        // Small chunks that the stream's buffer would have held back.
        { "disk full", [&] (prismel::test::ScopedTmpfs& disk) {
             if (! disk.ok())
                 return false;
             disk.fill();
             return true; },
          "disk write failed (full?)", "disk write failed (full?); could not write {W} (1.00 s of 1.00 s of audio lost)" },
    };

    juce::MemoryBlock bytes (16000);
    juce::Random (3).fillBitsRandomly (bytes.getData(), bytes.getSize());
    // Four 4000-byte chunks: the first three, 12000 bytes, are taken before the spoil, and the
    // fourth is offered after it.
    const auto chunk = [&] (int i) { return juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + i * 4000, 4000); };
    const auto audio = knownAudio (48000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A 256 KiB tmpfs over home.videos gives a small disk that can be filled; ok reports
        // whether it could be mounted.
        prismel::test::ScopedTmpfs disk (home.videos, 256 * 1024);
        prismel::test::RecorderRig proc;
        // Marked as searched with no path, so no mux runs at the finish.
        proc.ffmpegSearched = true;

        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE ((bool) parseReply (proc.exportAppend (c.name, chunk (i)))["ok"]);
        proc.exportAudioStart (c.name);
        video = proc.session->videoFile;
        const auto wav = proc.session->audioFile;

        // The damage comes after the audio start, so the WAV is already open and only later writes
        // meet it.
        if (! c.spoil (disk))
        {
            std::cout << "[   SKIP   ] " << c.name << ": cannot mount a tmpfs here" << std::endl;
            proc.shutdownExport();
            continue;
        }

        pushThrough (proc, audio, 480, 4);
        proc.exportPumpAudio();

        // Fills in the placeholders; {N} is always the three chunks taken, 12000 bytes.
        const auto paths = [&] (juce::String t) {
            return t.replace ("{V}", video.getFullPathName()).replace ("{W}", wav.getFullPathName()).replace ("{N}", "12000");
        };
        // The fourth chunk is refused, and the reply keeps the 12000 bytes already taken.
        EXPECT_EQ (proc.exportAppend (c.name, chunk (3)),
                   "{\"ok\": false, \"bytes\": 12000.0, \"err\": \"" + paths (c.refusal) + "\"}");

        const auto text = proc.finishSession (true);
        const auto reply = parseReply (text);
        EXPECT_FALSE ((bool) reply["ok"]) << text;
        // The expected text is only the beginning. Where both files failed, the audio's error
        // follows the video's after a semicolon.
        EXPECT_TRUE (reply["err"].toString().startsWith (paths (c.finishErr))) << text;
        EXPECT_EQ (reply["audio"].toString(), wav.getFullPathName());

        // What was taken is on disk, unless the file went away with it.
        if (juce::String (c.name) == "disk full")
        {
            juce::MemoryBlock onDisk;
            // On the full disk the file keeps exactly the 12000 bytes taken before it filled.
            ASSERT_TRUE (video.loadFileAsData (onDisk));
            EXPECT_EQ (onDisk, juce::MemoryBlock (bytes.getData(), 12000));
        }
        if (juce::String (c.name) == "file replaced")
        {
            // The file put in its place is left untouched.
            EXPECT_EQ (video.loadFileAsString(), "another file");
        }
    }
}

TEST (ExportRecording, SampleRateChangeEndsTheRecordedAudio)
{
    struct Case
    {
        const char* name;
        bool changeBeforeArming;
        double newRate;
        bool ends;
    };

    const Case cases[] = {
        { "same rate again", false, 48000.0, false },
        { "while armed", false, 44100.0, true },
        { "before the audio was armed", true, 96000.0, true },
    };

    ScopedExportHome home;
    const auto first = knownAudio (4800, 1), later = knownAudio (4410, 2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        prismel::test::RecorderRig proc;
        proc.ffmpegSearched = true; // no mux: none is made of a failed recording
        // The session takes its rate when the first append opens it. So the error names 48000 Hz
        // as the rate left behind even when the change comes before exportAudioStart.
        proc.prepareToPlay (48000.0, 480);

        proc.exportAppend ("r", "QUJD");
        if (c.changeBeforeArming)
            proc.prepareToPlay (c.newRate, 480);

        proc.exportAudioStart ("r");
        const auto wav = proc.session->audioFile;

        if (! c.changeBeforeArming)
        {
            pushThrough (proc, first, 480);
            // The new rate comes with a new block size of 441, as a host would send it.
            proc.prepareToPlay (c.newRate, 441);
        }

        // These 4410 samples after the change are left out when the rate changed, and added when
        // it stayed at 48000.
        pushThrough (proc, later, 441);
        proc.exportPumpAudio();

        // roundToInt writes the new rate without decimals, for example 44100 Hz.
        const juce::String err = "sample rate changed during the recording (48000 Hz to "
                                 + juce::String (juce::roundToInt (c.newRate)) + " Hz): the audio ends there";

        // The page learns it with its next chunk and stops.
        const auto append = proc.exportAppend ("r", "QUJD");
        const auto reply = parseReply (proc.finishSession (true));

        if (c.ends)
        {
            EXPECT_EQ (append, "{\"ok\": false, \"err\": \"" + err + "\"}");
            EXPECT_FALSE ((bool) reply["ok"]);
            EXPECT_EQ (reply["err"].toString(), err);
            EXPECT_FALSE (reply.hasProperty ("final"));

            // What came before the change stays, whole and at its rate.
            double rate = 0;
            if (c.changeBeforeArming)
            {
                // Armed after the change, the WAV is still written at 48000 Hz and holds no
                // samples.
                EXPECT_EQ (readWav (wav, &rate).getNumSamples(), 0);
            }
            else
            {
                expectSameAudio (readWav (wav, &rate), first, 4800);
                EXPECT_EQ (reply["audio"].toString(), wav.getFullPathName());
            }
            EXPECT_EQ (rate, 48000.0);
        }
        else
        {
            EXPECT_TRUE ((bool) parseReply (append)["ok"]);
            EXPECT_FALSE (reply.hasProperty ("err"));
            // The same rate again keeps recording: 4800 + 4410 = 9210 samples.
            EXPECT_EQ (readWav (wav).getNumSamples(), 4800 + 4410);
        }
    }
}
