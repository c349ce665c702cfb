// The audio thread allocates nothing and takes no lock. Allocations are counted
// by tests/support/AllocCounter; locks by the pthread_mutex hooks below, which
// count the mutex calls made on the calling thread while a scope is open
// (JUCE's CriticalSection and std::mutex both end there).
#include "ProcessorTestSupport.h"
#include "support/AllocCounter.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

using prismel::test::internals;

namespace
{
// Nesting depth of open ScopedLockCount scopes on this thread. The hooks count only while it is
// above zero, so mutex calls made by other threads, such as the one that joins the audio thread,
// never reach a scope's count.
thread_local int lockCountDepth = 0;
// Tally that each ScopedLockCount constructor resets. Being thread_local, a count read on the
// audio thread holds only that thread's mutex calls.
thread_local long locksTaken = 0;

using MutexFn = int (*) (pthread_mutex_t*);

// Looks up the next definition of the named pthread function after this one, then caches the
// pointer so later calls skip dlsym. Two threads racing on first use may both look it up and both
// store the pointer they found.
MutexFn realMutexFn (std::atomic<MutexFn>& cache, const char* name)
{
    auto fn = cache.load (std::memory_order_acquire);
    if (fn == nullptr)
    {
        // RTLD_NEXT skips the overrides defined in this file, so the call goes to the library's
        // function instead of coming back into the hook.
        fn = reinterpret_cast<MutexFn> (dlsym (RTLD_NEXT, name));
        cache.store (fn, std::memory_order_release);
    }
    return fn;
}

// One cache per hooked function; both start null and are filled on first use.
std::atomic<MutexFn> realLock { nullptr }, realTryLock { nullptr };

// Opening a scope raises the depth and zeroes the tally; closing it lowers the depth. Nested
// scopes share one tally, so opening an inner scope wipes what the outer scope had counted.
struct ScopedLockCount
{
    ScopedLockCount()
    {
        ++lockCountDepth;
        locksTaken = 0;
    }
    ~ScopedLockCount() { --lockCountDepth; }
    long count() const { return locksTaken; }
};
} // namespace

// Replaces the library symbol for the whole test binary, so every pthread_mutex_lock on any thread
// passes through here. The call is counted only when its thread has a scope open, and it is then
// forwarded to the real function.
extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (lockCountDepth > 0)
        ++locksTaken;
    return realMutexFn (realLock, "pthread_mutex_lock") (m);
}

// A trylock is counted before it is forwarded, so a failed attempt still counts.
extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    if (lockCountDepth > 0)
        ++locksTaken;
    return realMutexFn (realTryLock, "pthread_mutex_trylock") (m);
}

using prismel::test::FakePlayHead;
using prismel::test::ScopedAllocationCount;

namespace
{
// Both fields stay -1 unless the audio thread's body gets past fn() and records them.
struct AudioThreadResult
{
    long allocations = -1, locks = -1;
};

// Runs fn on a thread of its own, as a host's audio thread, and counts what
// it allocates and locks there.
template <typename Fn>
AudioThreadResult onAudioThread (Fn&& fn)
{
    // The lambda writes this by reference; join() below makes those writes visible before the
    // result is returned.
    AudioThreadResult result;
    std::thread audio ([&] {
        // Both scopes open before fn runs and are read before they close. Creating and joining the
        // thread happen on the caller's thread, outside the count.
        const ScopedLockCount locks;
        const ScopedAllocationCount allocations;
        fn();
        result.allocations = allocations.count();
        result.locks = locks.count();
    });
    audio.join();
    return result;
}
} // namespace

// Checks the counters themselves. One lock_guard and one operator new must show as exactly one
// lock and one allocation, so the zero counts in the other tests mean nothing happened rather than
// a counter that sees nothing.
TEST (AudioThread, CountersSeeAllocationsAndLocks)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer owns malloc: allocations are not counted";
#endif
    std::mutex mutex;
    const auto result = onAudioThread ([&mutex] {
        const std::lock_guard<std::mutex> lock (mutex);
        void* p = ::operator new (16);
        ::operator delete (p);
    });
    EXPECT_EQ (result.allocations, 1);
    EXPECT_EQ (result.locks, 1);
}

// Runs 6000 blocks in stereo and then mono, with varied sizes, transports and MIDI, and turns
// recording on halfway through. The audio thread must make no allocations and take no locks.
TEST (AudioThread, ThousandsOfBlocksAllocateAndLockNothing)
{
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (juce::String (channels) + " channel(s)");
        PrismelAudioProcessor proc;
        const auto set = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        ASSERT_TRUE (proc.setBusesLayout (prismel::test::layoutOf (set, set)));
        // Prepared for 4096 samples, the largest buffer used below.
        proc.prepareToPlay (48000.0, 4096);

        FakePlayHead head;
        proc.setPlayHead (&head);

        // Everything the blocks need is made before the audio thread starts.
        juce::Random random (7);
        std::vector<juce::AudioBuffer<float>> buffers;
        // Twelve sizes, among them a zero-length block. Because 12 and 5 share no factor, each
        // buffer meets each of the five MIDI buffers as i cycles.
        for (int n : { 1, 3, 17, 64, 127, 333, 511, 1024, 2049, 4096, 0, 31 })
        {
            buffers.emplace_back (channels, n);
            prismel::test::fillSignal (buffers.back(), random);
        }

        const juce::uint8 shortSysEx[] = { 0x7e, 0x00, 0x06, 0x01 }; // 6 bytes with F0 and F7
        // Each of midis[0], [1] and [2] yields exactly one counted note. That is the per-block
        // amount that expectedNotes adds for i % 5 equal to 0, 1 or 2.
        std::vector<juce::MidiBuffer> midis (5);
        midis[0].addEvent (juce::MidiMessage (0x90, 60, 100), 0);
        midis[1].addEvent (juce::MidiMessage (0x9f, 61, 1), 0);
        midis[1].addEvent (juce::MidiMessage (0x80, 60, 0), 0);
        midis[1].addEvent (juce::MidiMessage (0x93, 62, 0), 0);
        midis[2].addEvent (juce::MidiMessage (0xb0, 7, 99), 0);
        midis[2].addEvent (juce::MidiMessage::createSysExMessage (shortSysEx, (int) sizeof (shortSysEx)), 0);
        midis[2].addEvent (juce::MidiMessage (0x92, 63, 64), 0);
        midis[3].addEvent (juce::MidiMessage::pitchWheel (1, 9000), 0);
        // midis[4] stays empty.

        const int blocks = 6000;
        // 6000 blocks give 1200 blocks for each value of i % 5, so three counted values give 3600
        // notes.
        int expectedNotes = 0;
        for (int i = 0; i < blocks; ++i)
            expectedNotes += (i % 5 == 0) + (i % 5 == 1) + (i % 5 == 2);

        const auto result = onAudioThread ([&] {
            for (int i = 0; i < blocks; ++i)
            {
                juce::AudioPlayHead::PositionInfo position;
                // Every seventh block (i = 0, 7, 14 …) gets an empty position. The others vary
                // tempo from 100 to 139, step ppq by 0.25, and use meters of 3/4 to 5/4. For
                // example, i = 10 gives ppq 2.5 and bar start floor(0.625) * 4 = 0.
                if (i % 7 != 0)
                {
                    position.setBpm (100.0 + i % 40);
                    position.setPpqPosition (i * 0.25);
                    position.setPpqPositionOfLastBarStart (std::floor (i * 0.25 / 4.0) * 4.0);
                    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3 + i % 3, 4 });
                    position.setIsPlaying (i % 3 != 0);
                    head.position = position;
                }
                else
                {
                    head.position = {};
                }

                // Recording armed for the second half: the FIFO path is covered too.
                internals (proc).exportArmed.store (i >= blocks / 2, std::memory_order_release);

                // Block i takes buffer i % 12 and MIDI buffer i % 5.
                proc.processBlock (buffers[(size_t) i % buffers.size()], midis[(size_t) i % midis.size()]);
            }
        });

        EXPECT_EQ (result.allocations, 0);
        EXPECT_EQ (result.locks, 0);
        // The note count, the samples written and the nonzero stamp show the MIDI, capture and
        // recording paths actually ran. The zero counts therefore do not come from skipped work.
        EXPECT_EQ (internals (proc).noteCount.load(), expectedNotes);
        EXPECT_GT (internals (proc).tap.samplesWritten(), 0u);
        EXPECT_NE (internals (proc).firstBlockTime.load(), 0);
        // head is destroyed before proc at the end of each iteration, so it is detached first.
        proc.setPlayHead (nullptr);
    }
}

TEST (AudioThread, OnlyALongSysExIsCopiedToTheHeap)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer owns malloc: allocations are not counted";
#endif
    // JUCE keeps events of up to 8 bytes inline; a longer one is copied to
    // the heap while processBlock looks at it: one allocation per such event.
    PrismelAudioProcessor proc;
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();

    juce::uint8 payload[20];
    for (auto& b : payload)
        b = 0x42;
    const auto longSysEx = juce::MidiMessage::createSysExMessage (payload, (int) sizeof (payload));
    // Guards the premise: if the framed message fitted in 8 bytes, the expected one allocation per
    // block would not hold.
    ASSERT_GT (longSysEx.getRawDataSize(), 8);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage (0x90, 70, 80), 0);
    midi.addEvent (longSysEx, 1);
    midi.addEvent (juce::MidiMessage (0x91, 71, 81), 2);

    const int blocks = 200;
    const auto result = onAudioThread ([&] {
        for (int i = 0; i < blocks; ++i)
            proc.processBlock (buffer, midi);
    });

    // 200 blocks with one long SysEx each give 200 allocations; the two note-ons add none.
    EXPECT_EQ (result.allocations, blocks);
    EXPECT_EQ (result.locks, 0);
    // Two note-ons per block give 400 notes. The note at sample 2 is processed last, so lastNote
    // is 71.
    EXPECT_EQ (internals (proc).noteCount.load(), 2 * blocks);
    EXPECT_EQ (internals (proc).lastNote.load(), 71);
}

TEST (AudioThread, HostAutomationSetsParamsDirtyWithoutAllocating)
{
    PrismelAudioProcessor proc;
    const auto& params = proc.getParameters();

    // As JUCE's VST3 wrapper passes automation on: setValueNotifyingHost on
    // the audio thread, one parameter after another.
    std::atomic<int> dirtyAfterEachChange { 0 };
    const auto result = onAudioThread ([&] {
        for (int round = 0; round < 50; ++round)
        {
            for (auto* param : params)
            {
                // Cleared before each call, so the flag counts only when this particular change
                // set it.
                internals (proc).paramsDirty.store (false);
                // Even rounds move to the side of 0.5 away from the default, and odd rounds move
                // back. For example, a default of 0.3 gives 0.9, 0.1, 0.9 …, so no call asks for
                // the value already held.
                param->setValueNotifyingHost ((round % 2 == 0) == (param->getDefaultValue() < 0.5f) ? 0.9f : 0.1f);
                if (internals (proc).paramsDirty.load())
                    dirtyAfterEachChange.fetch_add (1);
            }
        }
    });

    // Every parameter in all 50 rounds must set the dirty flag. Locks are not checked in this
    // test, only allocations.
    EXPECT_EQ (dirtyAfterEachChange.load(), 50 * params.size());
    EXPECT_EQ (result.allocations, 0);
}
