#include <fstream>
#include "NativeWindows.h"
#include "WebViewSupport.h"
#include "support/ProcessorInternals.h"

#include <cerrno>
#include <cmath>
#include <csignal>

using prismel::test::internals;

using namespace prismel::test;

namespace
{
struct WebView : testing::Test
{
    TemporaryHome home;
    PrismelAudioProcessor proc;
    std::unique_ptr<EditorHarness> ui;

    void open()
    {
        ui = std::make_unique<EditorHarness> (proc);
        ui->show();
        ASSERT_TRUE (ui->waitForPage()) << "the test page did not load";
    }

    void TearDown() override { ui.reset(); }
};
} // namespace

TEST_F (WebView, PageLoadsFromTheUiFolderAndFramesArrive)
{
    open();
    EXPECT_EQ (ui->editor->getUiDir(), fixture ("webview-ui"));
    EXPECT_EQ (ui->eval ("prismelTest.search")->toString(), "?edition=lite");

    ASSERT_TRUE (ui->waitFor ("prismelTest.frames >= 25"));
    EXPECT_EQ (static_cast<int> (*ui->eval ("prismelTest.badFrames")), 0);

    // Nothing is pushed before the page announces itself; "uiHello" brings both.
    proc.setUiBlob ("stored \"state\"");
    pumpFor (100);
    EXPECT_EQ (static_cast<int> (*ui->eval ("prismelTest.states.length")), 0);
    ui->eval ("prismelTest.emit('uiHello', {})");
    ASSERT_TRUE (ui->waitFor ("prismelTest.params.length >= 1 && prismelTest.states.length >= 1"));
    EXPECT_EQ (ui->eval ("prismelTest.states[0]")->toString(), "stored \"state\"");
    EXPECT_EQ (ui->eval ("prismelTest.params[0]")->toString(), proc.paramsJSON());
    EXPECT_TRUE (internals (proc).uiReady.load());
}

namespace
{
struct Call
{
    const char* name;
    const char* params;
    const char* kind;  // "null", "string" or "boolean"
    const char* exact; // the exact reply for strings and booleans, or nullptr
};

juce::String kindOf (const juce::var& v)
{
    if (v.isVoid() || v.isUndefined()) return "null";
    if (v.isString()) return "string";
    if (v.isBool()) return "boolean";
    return "other: " + juce::JSON::toString (v, true);
}

const char* const kBadArgs = R"({"ok":false,"err":"bad args"})";
const char* const kNoDataArgs = R"({"ok":false,"err":"bad args: no data, or a call over the 32 MiB limit"})";

// Each native with missing, wrongly typed and good arguments. Recording
// calls with good arguments are left to the recording tests.
const Call kCalls[] = {
    { "getInit", "[]", "string", nullptr },
    { "getInit", "[1, 'x']", "string", nullptr },
    { "setParam", "[]", "null", nullptr },
    { "setParam", "['hue']", "null", nullptr },
    { "setParam", "[{}, [1]]", "null", nullptr },
    { "setParam", "['hue', '90']", "null", nullptr },
    { "saveState", "[]", "null", nullptr },
    { "saveState", "[42]", "null", nullptr },
    { "uiReady", "['ignored']", "null", nullptr },
    { "hostFocus", "[]", "null", nullptr },
    { "savePresetFile", "[]", "null", nullptr },
    { "savePresetFile", "['only a name']", "null", nullptr },
    { "savePresetFile", "[7, 8]", "boolean", "true" },
    { "listUserPresets", "['ignored']", "string", "[\"7\"]" },
    { "loadUserPreset", "[]", "string", "" },
    { "loadUserPreset", "[7]", "string", "8" },
    { "loadUserPreset", "[null]", "string", "" },
    { "deletePresetFile", "[]", "boolean", "false" },
    { "deletePresetFile", "[{}]", "boolean", "false" },
    { "beginGesture", "[]", "null", nullptr },
    { "beginGesture", "[3]", "null", nullptr },
    { "endGesture", "[]", "null", nullptr },
    { "endGesture", "['never begun']", "null", nullptr },
    { "exportProbe", "['ignored']", "string", nullptr },
    { "exportAppend", "[]", "string", kNoDataArgs },
    { "exportAppend", "['session']", "string", kNoDataArgs },
    { "exportAudioStart", "[]", "string", kBadArgs },
    { "exportStill", "[]", "string", kNoDataArgs },
    { "exportFinish", "['ignored']", "string", nullptr },
    { "windowCanDrag", "[]", "boolean", "false" },
    { "windowDragStart", "[]", "null", nullptr },
    { "windowDragTo", "[10, 10]", "null", nullptr },
    { "windowDragTo", "[10]", "null", nullptr },
    { "windowDragEnd", "[]", "null", nullptr },
    { "windowToggleMax", "[]", "null", nullptr },
    { "windowOptions", "[]", "null", nullptr },
    { "windowClose", "[]", "null", nullptr },
};
} // namespace

TEST_F (WebView, EveryNativeAnswersExactlyOnceWithItsReplyKind)
{
    open();

    std::vector<int> ids;
    for (const auto& c : kCalls)
        ids.push_back (ui->call (c.name, c.params));

    ASSERT_TRUE (ui->waitFor ("Object.keys(prismelTest.completions).length >= " + juce::String ((int) ids.size())));
    pumpFor (300); // room for a second, wrong completion

    const auto all = ui->eval ("prismelTest.completions");
    ASSERT_TRUE (all.has_value());
    EXPECT_EQ (all->getDynamicObject()->getProperties().size(), (int) ids.size());

    for (size_t i = 0; i < ids.size(); ++i)
    {
        const auto& c = kCalls[i];
        const auto replies = (*all)[juce::Identifier (juce::String (ids[i]))];
        ASSERT_EQ (replies.size(), 1) << c.name << " " << c.params;
        const auto reply = replies[0];
        EXPECT_EQ (kindOf (reply), c.kind) << c.name << " " << c.params;
        if (c.exact != nullptr)
        {
            EXPECT_EQ (reply.isBool() ? juce::JSON::toString (reply) : reply.toString(), c.exact) << c.name << " " << c.params;
        }
    }

    // What the good calls did.
    EXPECT_NEAR (proc.paramValue ("hue"), 90.0f, 1e-3f);
    EXPECT_EQ (proc.getUiBlob(), "42");
    EXPECT_TRUE (internals (proc).uiReady.load());
    EXPECT_TRUE (internals (proc).openGestures.isEmpty()); // "3" names no parameter
    EXPECT_FALSE (proc.presetDir().getChildFile ("only a name.json").exists());
}

TEST_F (WebView, SetParamEventReadsIdAndV)
{
    open();

    struct Case
    {
        const char* payload;
        const char* id;
        float expected;
    };
    const Case cases[] = {
        { "{id: 'hue', v: 90}", "hue", 90.0f },
        { "{id: 'hue'}", "hue", 0.0f },
        { "{id: 'react', v: '50'}", "react", 50.0f },
        { "{id: 'react', value: 70}", "react", 0.0f },
        { "'react'", "react", 0.0f },
        { "{id: 'Hue', v: 200}", "hue", 0.0f },
        { "[1, 2]", "react", 0.0f },
        { "{id: 'sensitivity', v: -40}", "sensitivity", -24.0f },
    };

    for (const auto& c : cases)
    {
        ui->eval (juce::String ("prismelTest.emit('setParam', ") + c.payload + ")");
        // Events and calls travel in order: a reply means the event was handled.
        ASSERT_TRUE (ui->reply (ui->call ("uiReady")).has_value());
        EXPECT_NEAR (proc.paramValue (c.id), c.expected, 1e-3f) << c.payload;
    }
}

TEST_F (WebView, SaveStateThenGetInitWithoutAStateEvent)
{
    open();
    ui->reply (ui->call ("uiReady"));
    internals (proc).stateDirty.store (false);

    const juce::String text ("{\"look\":\"dark\",\n\"name\":\"it's\"} \\ & <b>");
    ASSERT_TRUE (ui->reply (ui->call ("saveState", "[" + juce::JSON::toString (text) + "]")).has_value());
    EXPECT_EQ (proc.getUiBlob(), text);

    const auto init = ui->reply (ui->call ("getInit"));
    ASSERT_TRUE (init.has_value());
    const auto parsed = juce::JSON::parse (init->toString());
    EXPECT_EQ (parsed["state"].toString(), text);
    EXPECT_TRUE (parsed["params"].hasProperty ("beatSource"));

    pumpFor (200);
    EXPECT_EQ (static_cast<int> (*ui->eval ("prismelTest.states.length")), 0);
}

// JUCE 8.0.6's Linux web view framed its pipe messages by character count
// instead of byte count, so non-ASCII text in either direction was cut short
// and the messages after it misread; packaging/juce-patches mends that.
TEST_F (WebView, NonAsciiTextCrossesTheBridge)
{
    open();
    ASSERT_TRUE (ui->reply (ui->call ("saveState", "['caf' + String.fromCharCode(233)]")).has_value());
    EXPECT_EQ (proc.getUiBlob(), juce::String::fromUTF8 ("caf\xc3\xa9"));

    proc.setUiBlob (juce::String::fromUTF8 ("na\xc3\xafve"));
    ui->eval ("prismelTest.emit('uiHello', {})");
    ASSERT_TRUE (ui->waitFor ("prismelTest.states.length >= 1"));
    EXPECT_EQ (ui->eval ("prismelTest.states[0].charCodeAt(2)")->toString(), "239");
    EXPECT_TRUE (ui->reply (ui->call ("uiReady")).has_value());
}

TEST_F (WebView, StateRestoredBeforeReadyArrivesOnceAfterReady)
{
    open();

    PrismelAudioProcessor other;
    other.setUiBlob ("restored");
    juce::MemoryBlock block;
    other.getStateInformation (block);
    proc.setStateInformation (block.getData(), (int) block.getSize());

    pumpFor (200);
    EXPECT_EQ (static_cast<int> (*ui->eval ("prismelTest.states.length")), 0);
    EXPECT_TRUE (internals (proc).stateDirty.load());

    ui->reply (ui->call ("uiReady"));
    ASSERT_TRUE (ui->waitFor ("prismelTest.states.length >= 1"));
    pumpFor (200);
    EXPECT_EQ (static_cast<int> (*ui->eval ("prismelTest.states.length")), 1);
    EXPECT_EQ (ui->eval ("prismelTest.states[0]")->toString(), "restored");

    // With the web view's visible flag cleared a change is consumed unseen.
    const auto paramsBefore = static_cast<int> (*ui->eval ("prismelTest.params.length"));
    ui->editor->getWebView()->setVisible (false);
    proc.uiSetParam ("hue", 33.0);
    ASSERT_TRUE (pumpUntil ([&] { return ! internals (proc).paramsDirty.load(); }, kReplyTimeoutMs));
    ui->editor->getWebView()->setVisible (true);
    pumpFor (200);
    EXPECT_EQ (static_cast<int> (*ui->eval ("prismelTest.params.length")), paramsBefore);
    proc.uiSetParam ("hue", 34.0);
    ASSERT_TRUE (ui->waitFor ("prismelTest.params.length == " + juce::String (paramsBefore + 1)));
}

TEST_F (WebView, GesturesReachTheHostAsBeginValueEnd)
{
    struct Recorder : juce::AudioProcessorListener
    {
        juce::StringArray events;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float) override { events.add ("value " + prismel::paramIds()[i]); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { events.add ("begin " + prismel::paramIds()[i]); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { events.add ("end " + prismel::paramIds()[i]); }
    } host;

    open();
    proc.addListener (&host);

    for (const auto& [name, params] : { std::pair { "beginGesture", "['hue']" }, { "beginGesture", "['hue']" }, { "setParam", "['hue', 10]" }, { "setParam", "['hue', 20]" }, { "endGesture", "['hue']" }, { "endGesture", "['hue']" }, { "setParam", "['react', 40]" }, { "beginGesture", "['wMid']" } })
        ASSERT_TRUE (ui->reply (ui->call (name, params)).has_value()) << name;

    EXPECT_EQ (host.events, juce::StringArray ({ "begin hue", "value hue", "value hue", "end hue",
                                                 "begin react", "value react", "end react", "begin wMid" }));

    // Closing the editor ends what the page left open.
    ui.reset();
    EXPECT_EQ (host.events[host.events.size() - 1], "end wMid");
    EXPECT_TRUE (internals (proc).openGestures.isEmpty());
    proc.removeListener (&host);
}

TEST_F (WebView, PresetsThroughThePage)
{
    open();

    const auto saved = ui->reply (ui->call ("savePresetFile", "['Night Drive.json', 'line 1\\nline 2']"));
    ASSERT_TRUE (saved.has_value() && saved->isBool());
    EXPECT_TRUE (static_cast<bool> (*saved));
    EXPECT_EQ (ui->reply (ui->call ("listUserPresets"))->toString(), "[\"Night Drive\"]");
    EXPECT_EQ (ui->reply (ui->call ("loadUserPreset", "['Night Drive']"))->toString(), "line 1\r\nline 2");
    EXPECT_TRUE (home.dir.getChildFile (".config/Halvorin/PRISMEL/Presets/Night Drive.json").existsAsFile());

    const auto removed = ui->reply (ui->call ("deletePresetFile", "['Night Drive']"));
    ASSERT_TRUE (removed.has_value() && removed->isBool());
    EXPECT_TRUE (static_cast<bool> (*removed));
    EXPECT_EQ (ui->reply (ui->call ("listUserPresets"))->toString(), "[]");
    EXPECT_FALSE (static_cast<bool> (*ui->reply (ui->call ("deletePresetFile", "['Night Drive']"))));

    // A save that stored nothing says so: here the folder cannot be made.
    const auto folder = home.dir.getChildFile (".config/Halvorin/PRISMEL");
    ASSERT_TRUE (folder.deleteRecursively() && folder.replaceWithText ("not a folder"));
    const auto refused = ui->reply (ui->call ("savePresetFile", "['Night Drive', 'text']"));
    ASSERT_TRUE (refused.has_value() && refused->isBool());
    EXPECT_FALSE (static_cast<bool> (*refused));
}

TEST_F (WebView, KeysReachThePageAndF5Reloads)
{
    open();
    auto& editor = *ui->editor;
    using KP = juce::KeyPress;
    const juce::ModifierKeys none, shift (juce::ModifierKeys::shiftModifier), ctrl (juce::ModifierKeys::ctrlModifier);

    struct Case
    {
        KP key;
        const char* code;
    };
    const Case cases[] = {
        { KP (KP::returnKey), "Enter" },
        { KP (KP::escapeKey), "Escape" },
        { KP (KP::leftKey), "ArrowLeft" },
        { KP (KP::upKey), "ArrowUp" },
        { KP (KP::rightKey), "ArrowRight" },
        { KP (KP::downKey), "ArrowDown" },
        { KP ('q', none, 3), "Enter" },
        { KP (KP::numberPad7), "Numpad7" },
        { KP (KP::numberPad1), "Numpad1" },
        { KP ('2', none, '2'), "Digit2" },
        { KP ('9', none, '9'), "Digit9" },
        { KP ('/', none, '/'), "Slash" },
        { KP ('a', ctrl, 0), "KeyA" },
        { KP ('B', none, 'B'), "KeyB" },
        { KP ('f', none, 'f'), "KeyF" },
        { KP ('h', none, 'h'), "KeyH" },
        { KP ('r', none, 'r'), "KeyR" },
        { KP ('s', shift, 'S'), "KeyS" },
        { KP ('0', none, '0'), nullptr },
        { KP (KP::numberPad0), nullptr },
        { KP ('s', none, 's'), nullptr },
        { KP ('x', none, 'x'), nullptr },
        { KP (KP::F4Key), nullptr },
        { KP ('7', shift, '/'), "Digit7" }, // the key code decides first
        { KP (KP::numberPadDivide, none, '/'), "Slash" },
    };

    juce::StringArray expected;
    for (const auto& c : cases)
    {
        EXPECT_EQ (editor.keyPressed (c.key), c.code != nullptr) << c.key.getTextDescription();
        if (c.code != nullptr)
            expected.add (c.code);
    }

    ASSERT_TRUE (ui->waitFor ("prismelTest.keys.length >= " + juce::String (expected.size())));
    pumpFor (100);
    const auto keys = ui->eval ("prismelTest.keys");
    ASSERT_EQ (keys->size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ ((*keys)[i]["code"].toString(), expected[i]);
        EXPECT_EQ ((*keys)[i].getDynamicObject()->getProperties().size(), 1);
    }

    // F5, with or without modifiers, loads the page again at a new address.
    for (int n = 1; n <= 3; ++n)
    {
        EXPECT_TRUE (editor.keyPressed (KP (KP::F5Key, n == 2 ? ctrl : none, 0)));
        EXPECT_TRUE (ui->waitFor ("window.prismelTest && prismelTest.search == '?edition=lite&r=" + juce::String (n) + "'",
                                  kPageTimeoutMs))
            << n;
    }

    // A new editor counts from 1 again.
    ui.reset();
    open();
    EXPECT_TRUE (ui->editor->keyPressed (KP (KP::F5Key)));
    EXPECT_TRUE (ui->waitFor ("window.prismelTest && prismelTest.search == '?edition=lite&r=1'", kPageTimeoutMs));
}

TEST_F (WebView, SizeLimitsAndWriteBack)
{
    internals (proc).uiWidth = 300;
    internals (proc).uiHeight = 100;
    {
        EditorHarness small (proc);
        EXPECT_EQ (small.editor->getWidth(), 520);
        EXPECT_EQ (small.editor->getHeight(), 180);
        EXPECT_EQ (internals (proc).uiWidth.load(), 520);
        EXPECT_EQ (internals (proc).uiHeight.load(), 180);
        EXPECT_EQ (small.editor->getWebView()->getBounds(), juce::Rectangle<int> (0, 0, 520, 180));
    }

    internals (proc).uiWidth = 5000;
    internals (proc).uiHeight = 3000;
    EditorHarness big (proc);
    auto& editor = *big.editor;
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 4096, 2400));
    EXPECT_EQ (internals (proc).uiWidth.load(), 4096);

    editor.setSize (900, 500);
    EXPECT_EQ (internals (proc).uiWidth.load(), 900);
    EXPECT_EQ (internals (proc).uiHeight.load(), 500);

    // A host forcing a smaller size past the limits changes nothing stored.
    editor.setBounds (0, 0, 400, 150);
    EXPECT_EQ (internals (proc).uiWidth.load(), 900);
    EXPECT_EQ (internals (proc).uiHeight.load(), 500);

    // Without the standalone inset nothing is painted.
    juce::Image image (juce::Image::ARGB, 520, 180, true);
    editor.setSize (520, 180);
    {
        juce::Graphics g (image);
        editor.paint (g);
    }
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 520; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0u) << x << "," << y;
    EXPECT_EQ (editor.getBrowserInset(), 0);
}

TEST_F (WebView, FrameDeliveryOverTenSeconds)
{
    open();
    ASSERT_TRUE (ui->waitFor ("prismelTest.frames >= 10"));

    ui->eval ("(prismelTest.frameTimes = [], prismelTest.keepTimes = true)");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    pumpFor (10000);
    ui->eval ("(prismelTest.keepTimes = false)");
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    const auto times = ui->eval ("prismelTest.frameTimes");
    ASSERT_TRUE (times.has_value() && times->isArray());
    const auto n = times->size();
    ASSERT_GT (n, 1);

    std::vector<double> gaps;
    for (int i = 1; i < n; ++i)
        gaps.push_back (static_cast<double> ((*times)[i]) - static_cast<double> ((*times)[i - 1]));
    std::sort (gaps.begin(), gaps.end());
    const auto p99 = gaps[std::min (gaps.size() - 1, static_cast<size_t> (0.99 * static_cast<double> (gaps.size())))];
    const auto median = gaps[gaps.size() / 2];
    const auto nominalTicks = elapsed / 8.0;

    std::cout << "[ frames   ] " << n << " frames in " << juce::String (elapsed / 1000.0, 2) << " s: "
              << juce::String (100.0 * n / nominalTicks, 1) << " % of the nominal 8 ms ticks; gap median "
              << juce::String (median, 2) << " ms, p99 " << juce::String (p99, 2) << " ms, max "
              << juce::String (gaps.back(), 2) << " ms" << std::endl;
    RecordProperty ("frames", n);
    RecordProperty ("p99GapMs", juce::String (p99, 2).toStdString());
    EXPECT_EQ (static_cast<int> (*ui->eval ("prismelTest.badFrames")), 0);
}

namespace
{
juce::File writeScript (const juce::File& dir, const juce::String& name, const juce::String& body)
{
    const auto f = dir.getChildFile (name);
    (void) f.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    (void) f.setExecutePermission (true);
    return f;
}

// A recording with video and audio, ready to finish with the given ffmpeg.
void record (PrismelAudioProcessor& proc, const juce::File& ffmpeg)
{
    internals (proc).ffmpegSearched = true;
    internals (proc).ffmpegPath = ffmpeg.getFullPathName();
    proc.exportAppend ("rec", juce::Base64::toBase64 ("some video bytes", 16));
    proc.exportAudioStart ("rec");

    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 480; ++s)
                block.setSample (ch, s, 0.25f * std::sin (0.05f * (float) (i * 480 + s)));
        proc.processBlock (block, midi);
    }
    proc.exportPumpAudio();
}

bool processExists (int pid)
{
    return pid > 0 && (::kill (pid, 0) == 0 || errno != ESRCH);
}

// The files of record(), closed as they were when it ended without a mux.
void expectRecordedFilesKept (const juce::File& video, const juce::File& wav)
{
    EXPECT_EQ (video.getSize(), 16);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 20 * 480);
    EXPECT_FALSE (video.getSiblingFile (video.getFileNameWithoutExtension() + "-final.mp4").exists());
}
} // namespace

TEST_F (WebView, FramesAndCallsGoOnWhileTheMuxRuns)
{
    open();
    ASSERT_TRUE (ui->waitFor ("prismelTest.frames >= 10"));
    record (proc, writeScript (home.dir, "ffmpeg", "sleep 5; for a; do out=$a; done; echo muxed > \"$out\""));
    const auto video = internals (proc).session->videoFile;

    ui->eval ("(prismelTest.frameTimes = [], prismelTest.keepTimes = true)");
    pumpFor (1500);
    const auto finish = ui->call ("exportFinish");

    // While it runs: another finish finds nothing to finish, parameters are set.
    pumpFor (500);
    const auto second = ui->reply (ui->call ("exportFinish"));
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->toString(), "{\"ok\": false, \"err\": \"no recording\"}");
    ASSERT_TRUE (ui->reply (ui->call ("setParam", "['hue', 77]")).has_value());
    EXPECT_NEAR (proc.paramValue ("hue"), 77.0f, 1e-3f);
    EXPECT_EQ (ui->completionsOf (finish).size(), 0);

    const auto reply = ui->reply (finish);
    ui->eval ("(prismelTest.keepTimes = false)");
    ASSERT_TRUE (reply.has_value());
    pumpFor (300);
    EXPECT_EQ (ui->completionsOf (finish).size(), 1);
    EXPECT_EQ (juce::JSON::parse (reply->toString())["final"].toString(),
               video.getSiblingFile (video.getFileNameWithoutExtension() + "-final.mp4").getFullPathName());

    const double called = *ui->eval ("prismelTest.callTimes[" + juce::String (finish) + "]");
    const double answered = *ui->eval ("prismelTest.completionTimes[" + juce::String (finish) + "]");
    const auto times = ui->eval ("prismelTest.frameTimes");
    ASSERT_TRUE (times.has_value() && times->isArray());

    int before = 0, during = 0;
    double first = -1.0, last = called, maxGap = 0.0;
    for (const auto& t : *times->getArray())
    {
        const double ms = t;
        if (first < 0.0)
            first = ms;
        if (ms < called)
            ++before;
        else if (ms <= answered)
        {
            ++during;
            maxGap = juce::jmax (maxGap, ms - last);
            last = ms;
        }
    }
    maxGap = juce::jmax (maxGap, answered - last);

    const auto muxMs = answered - called;
    const auto usualRate = before / juce::jmax (1.0, called - first);
    std::cout << "[ mux      ] " << during << " frames in " << juce::String (muxMs, 0) << " ms of mux ("
              << juce::String (1000.0 * during / muxMs, 1) << "/s, before " << juce::String (1000.0 * usualRate, 1)
              << "/s), longest gap " << juce::String (maxGap, 0) << " ms" << std::endl;

    EXPECT_GT (muxMs, 4500.0);
    EXPECT_GT (during / muxMs, 0.5 * usualRate);
    EXPECT_LT (maxGap, 1000.0);
}

TEST_F (WebView, ClosingTheEditorDuringAMuxEndsItAndKeepsTheFiles)
{
    open();
    const auto pidFile = home.dir.getChildFile ("pid");
    record (proc, writeScript (home.dir, "ffmpeg", "echo $$ > " + pidFile.getFullPathName().quoted() + "; exec sleep 60"));
    const auto video = internals (proc).session->videoFile;
    const auto wav = internals (proc).session->audioFile;

    const auto finish = ui->call ("exportFinish");
    int pid = 0;
    ASSERT_TRUE (pumpUntil ([&] { return (pid = pidFile.loadFileAsString().trim().getIntValue()) > 0; }, kReplyTimeoutMs));
    pumpFor (200);
    EXPECT_TRUE (processExists (pid));
    EXPECT_EQ (ui->completionsOf (finish).size(), 0);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    ui.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    EXPECT_FALSE (processExists (pid));

    // The late answer finds no editor and does nothing.
    pumpFor (300);
    EXPECT_EQ (internals (proc).session, nullptr);
    expectRecordedFilesKept (video, wav);

    // A new editor records and finishes as before.
    open();
    record (proc, writeScript (home.dir, "ffmpeg2", "for a; do out=$a; done; echo muxed > \"$out\""));
    const auto again = ui->reply (ui->call ("exportFinish"));
    ASSERT_TRUE (again.has_value());
    EXPECT_TRUE (juce::JSON::parse (again->toString()).hasProperty ("final")) << again->toString();
}

TEST_F (WebView, AFinishReplyIsNotHandedToAReloadedPage)
{
    open();
    // F5 reaches the program, or the page reloads itself where the web view
    // keeps the keyboard; the new page says hello as the real one does.
    const std::function<void (EditorHarness&)> reloads[] = {
        [] (EditorHarness& h) {
            EXPECT_TRUE (h.editor->keyPressed (juce::KeyPress (juce::KeyPress::F5Key)));
            ASSERT_TRUE (h.waitFor ("window.prismelTest && prismelTest.search == '?edition=lite&r=1'", kPageTimeoutMs));
        },
        [] (EditorHarness& h) {
            h.eval ("setTimeout(() => location.replace('?edition=lite&r=7'), 0), 1");
            ASSERT_TRUE (h.waitFor ("window.prismelTest && prismelTest.search == '?edition=lite&r=7'", kPageTimeoutMs));
            h.eval ("prismelTest.emit('uiHello', null), 1");
        },
    };

    for (const auto& reload : reloads)
    {
        SCOPED_TRACE (&reload == reloads ? "F5" : "the page itself");
        record (proc, writeScript (home.dir, "ffmpeg", "sleep 3; for a; do out=$a; done; echo muxed > \"$out\""));

        // The first call of each page has the same number.
        ui->eval ("prismelTest.nextId = 1000000");
        const auto finish = ui->call ("exportFinish");
        pumpFor (300);
        reload (*ui);
        EXPECT_EQ (ui->call ("uiReady"), finish);

        ASSERT_TRUE (pumpUntil ([&] { return internals (proc).finishWorker.isIdle(); }, kReplyTimeoutMs));
        pumpFor (500);
        const auto completions = ui->completionsOf (finish);
        ASSERT_EQ (completions.size(), 1);
        EXPECT_TRUE (completions[0].isVoid());
    }
}

TEST_F (WebView, AReloadedPageEndsTheRecordingOfThePageBefore)
{
    open();
    // F5, or the page reloading itself; the new page says hello as the real one does.
    const std::function<void (EditorHarness&, int)> reloads[] = {
        [] (EditorHarness& h, int n) {
            EXPECT_TRUE (h.editor->keyPressed (juce::KeyPress (juce::KeyPress::F5Key)));
            ASSERT_TRUE (h.waitFor ("window.prismelTest && prismelTest.search == '?edition=lite&r=" + juce::String (n) + "'", kPageTimeoutMs));
        },
        [] (EditorHarness& h, int) {
            h.eval ("setTimeout(() => location.replace('?edition=lite&r=reloaded'), 0), 1");
            ASSERT_TRUE (h.waitFor ("window.prismelTest && prismelTest.search == '?edition=lite&r=reloaded'", kPageTimeoutMs));
        },
    };

    int f5 = 0;
    for (const auto& reload : reloads)
    {
        SCOPED_TRACE (&reload == reloads ? "F5" : "the page itself");
        record (proc, writeScript (home.dir, "ffmpeg", "for a; do out=$a; done; echo muxed > \"$out\""));
        const auto video = internals (proc).session->videoFile;
        const auto wav = internals (proc).session->audioFile;

        reload (*ui, &reload == reloads ? ++f5 : 0);
        ui->eval ("prismelTest.emit('uiHello', null), 1");
        pumpFor (300);

        // Nothing runs or is armed; the new page's probe says so.
        EXPECT_EQ (internals (proc).session, nullptr);
        EXPECT_FALSE (internals (proc).exportArmed.load());
        const auto probe = ui->reply (ui->call ("exportProbe"));
        ASSERT_TRUE (probe.has_value());
        EXPECT_FALSE (static_cast<bool> (juce::JSON::parse (probe->toString())["recording"])) << probe->toString();

        // Its files are closed and kept as they were, and no more audio reaches them.
        juce::AudioBuffer<float> block (2, 480);
        block.clear();
        juce::MidiBuffer midi;
        for (int i = 0; i < 20; ++i)
            proc.processBlock (block, midi);
        pumpFor (300);

        expectRecordedFilesKept (video, wav);
    }
}

TEST_F (WebView, AClickOnThePageHandsTheKeysToTheEditor)
{
    open();
    clickThePageThenPressKeys (*ui->editor->getWebView());
}

// On a busy machine the X server may pass on the web view's own request for
// the keyboard, sent on the same click, only after the page's call: the keys
// still go to the editor. A later request (a click into a text field) wins.
TEST_F (WebView, TheClicksLateKeyboardRequestLeavesTheKeysWithTheEditor)
{
    open();
    auto& view = *ui->editor->getWebView();
    auto& peer = *ui->editor->getPeer();
    const auto centre = view.getScreenBounds().getCentre();
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y), "click", "1" }));
    ASSERT_TRUE (waitForIn (view, "prismelTest.focusCall && prismelTest.completions[prismelTest.focusCall]"));

    ASSERT_TRUE (sendKeyboardRequestOfTheWebView (peer));
    pumpFor (300);
    EXPECT_TRUE (ui->editor->hasKeyboardFocus (false));
    ASSERT_TRUE (xdotool ({ "key", "2" }));
    EXPECT_TRUE (waitForIn (view, "prismelTest.keys.some((k) => k.code == 'Digit2')")) << "2 did not arrive as prismel-key";

    pumpFor (1200);
    ASSERT_TRUE (sendKeyboardRequestOfTheWebView (peer));
    EXPECT_TRUE (pumpUntil ([&] { return view.hasKeyboardFocus (true); }, kReplyTimeoutMs)) << "the web view's own request was refused";
}

// Its process may send the click's own request for the keyboard seconds
// after the page's call: one not seen by then is still taken back.
TEST_F (WebView, TheClicksRequestSecondsLateLeavesTheKeysWithTheEditor)
{
    open();
    auto& view = *ui->editor->getWebView();
    ui->editor->grabKeyboardFocus();
    ASSERT_FALSE (view.hasKeyboardFocus (true));
    // The page's call as its click makes it, the click's request still to come.
    ASSERT_TRUE (ui->reply (ui->call ("hostFocus")).has_value());

    pumpFor (2000);
    ASSERT_TRUE (sendKeyboardRequestOfTheWebView (*ui->editor->getPeer()));
    pumpFor (300);
    EXPECT_TRUE (ui->editor->hasKeyboardFocus (false)) << "the click's late request took the keyboard";
    EXPECT_FALSE (view.hasKeyboardFocus (true));
}

// A host may close the editor at any moment, also while its web view is
// being resized: nothing posted by the resizes may outlive the editor.
TEST_F (WebView, DeletedAtOnceAfterAResizeStorm)
{
    open();
    auto& editor = *ui->editor;
    juce::Random random (9);

    for (int i = 0; i < 300; ++i)
    {
        editor.setSize (520 + random.nextInt (600), 180 + random.nextInt (500));
        juce::detail::dispatchNextMessageOnSystemQueue (true);
    }

    // A VST3 host runs JUCE's X connection and its message queue apart, so it
    // may close the editor between a resize's X events and the work they post.
    editor.setSize (editor.getWidth() + 1, editor.getHeight());
    handleJuceXEventsOnly();
    ui.reset();
    pumpFor (500);
}

namespace
{
// The natives in the order the editor registers them, each with the answer it
// gives when it has nothing to work with, and arguments of the wrong types
// that do no harm here (a plug-in: the window natives find no window).
struct Native
{
    const char* name;
    const char* kind;
    const char* exact;
    const char* wrongTypes;
};

const Native kNatives[] = {
    { "getInit", "string", nullptr, "[[1], {}]" },
    { "setParam", "null", nullptr, "[['hue'], {v: 3}]" },
    { "saveState", "null", nullptr, "[]" },
    { "uiReady", "null", nullptr, "[{}, []]" },
    { "hostFocus", "null", nullptr, "[{}]" },
    { "savePresetFile", "null", nullptr, "[{}]" },
    { "listUserPresets", "string", "[]", "[{}, 1]" },
    { "loadUserPreset", "string", "", "[{}]" },
    { "deletePresetFile", "boolean", "false", "[[]]" },
    { "beginGesture", "null", nullptr, "[{}]" },
    { "endGesture", "null", nullptr, "[[1, 2]]" },
    { "exportProbe", "string", nullptr, "[{}]" },
    { "exportAppend", "string", kNoDataArgs, "[{}]" },
    { "exportAudioStart", "string", kBadArgs, "[]" },
    { "exportFinish", "string", "{\"ok\": false, \"err\": \"no recording\"}", "[{}, []]" },
    { "exportStill", "string", kNoDataArgs, "[]" },
    { "windowCanDrag", "boolean", "false", "[{}]" },
    { "windowDragStart", "null", nullptr, "[{}]" },
    { "windowDragTo", "null", nullptr, "[{}, []]" },
    { "windowDragEnd", "null", nullptr, "[{}]" },
    { "windowToggleMax", "null", nullptr, "[[]]" },
    { "windowClose", "null", nullptr, "[{}]" },
    { "windowOptions", "null", nullptr, "[null]" },
};

// Posts a message to the program as the page's script would, but with the
// text given exactly; returns the call id it carries.
int postInvoke (EditorHarness& ui, const juce::String& name, const juce::String& paramsText)
{
    static int nextId = 2000000;
    const auto id = nextId++;
    const auto text = "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":" + juce::JSON::toString (name)
                      + ",\"params\":" + paramsText + ",\"resultId\":" + juce::String (id) + "}}";
    ui.eval ("window.__JUCE__.postMessage(" + juce::JSON::toString (text) + ")");
    return id;
}

// Sends every call, then checks each was answered exactly once with the kind
// of answer (and, where given, the exact text) expected.
void expectAnsweredOnce (EditorHarness& ui, const std::vector<std::pair<int, const Native*>>& calls, const juce::String& what)
{
    const auto answered = [&] {
        for (const auto& [id, native] : calls)
            if (ui.completionsOf (id).size() == 0)
                return false;
        return true;
    };
    EXPECT_TRUE (pumpUntil (answered, kReplyTimeoutMs)) << what;
    pumpFor (300); // room for a second, wrong completion

    for (const auto& [id, native] : calls)
    {
        const auto replies = ui.completionsOf (id);
        ASSERT_EQ (replies.size(), 1) << native->name << " " << what;
        EXPECT_EQ (kindOf (replies[0]), native->kind) << native->name << " " << what;
        if (native->exact != nullptr)
        {
            EXPECT_EQ (replies[0].isBool() ? juce::JSON::toString (replies[0]) : replies[0].toString(), native->exact)
                << native->name << " " << what;
        }
    }
}

} // namespace

TEST_F (WebView, EveryNativeAnswersCallsWhoseParamsAreNoArray)
{
    open();
    proc.setUiBlob ("kept");
    proc.uiSetParam ("hue", 45.0);

    const char* const shapes[] = { "undefined", "'hue'", "{0: 'hue', 1: 90, length: 2}", "null", "wrong types" };
    for (const auto* shape : shapes)
    {
        std::vector<std::pair<int, const Native*>> calls;
        for (const auto& n : kNatives)
        {
            const juce::String params = juce::String (shape) == "wrong types" ? juce::String (n.wrongTypes) : juce::String (shape);
            calls.emplace_back (ui->call (n.name, params), &n);
        }
        expectAnsweredOnce (*ui, calls, juce::String ("params ") + shape);
    }

    // None of them did any work.
    EXPECT_EQ (proc.getUiBlob(), "kept");
    EXPECT_NEAR (proc.paramValue ("hue"), 45.0f, 1e-3f);
    EXPECT_TRUE (internals (proc).openGestures.isEmpty());
    EXPECT_EQ (proc.listUserPresets(), "[]");
    EXPECT_EQ (internals (proc).session, nullptr);
    EXPECT_EQ (ui->editor->findStandaloneWindow(), nullptr);
}

TEST_F (WebView, CallsWithNulOrLoneSurrogatesAreAnsweredAndDeepOnesRefused)
{
    open();

    struct Text
    {
        const char* js;          // the string, in the page's script
        const char* json;        // the same as JSON text, sent exactly so
        const wchar_t* received; // what the program holds of it
    };
    const Text texts[] = {
        { "'a\\u0000b'", "\"a\\u0000b\"", L"a\xfffd"
                                          L"b" },
        { "'a\\ud800b'", "\"a\\ud800b\"", L"a\xfffd"
                                          L"b" },
        { "'a\\udc00b'", "\"a\\udc00b\"", L"a\xfffd"
                                          L"b" },
        { "'\\ud800'", "\"\\ud800\"", L"\xfffd" },
        { "'\\ud800\\u0041'", "\"\\ud800\\u0041\"", L"\xfffd"
                                                    L"A" },
        { "'\\ud83d\\ude00'", "\"\\ud83d\\ude00\"", L"\x1f600" },
    };

    for (const auto& t : texts)
    {
        // Through the page's own call, and as exact JSON text, every native
        // with every argument holding the string.
        std::vector<std::pair<int, const Native*>> calls;
        for (const auto& n : kNatives)
        {
            const juce::String s (t.js), j (t.json);
            if (juce::String (n.name) == "saveState" || juce::String (n.name).startsWith ("export")
                || juce::String (n.name) == "savePresetFile")
                continue; // below, on their own
            calls.emplace_back (ui->call (n.name, "[" + s + ", " + s + "]"), &n);
            calls.emplace_back (postInvoke (*ui, n.name, "[" + j + ", " + j + "]"), &n);
        }
        expectAnsweredOnce (*ui, calls, t.json);

        ASSERT_TRUE (ui->reply (postInvoke (*ui, "saveState", juce::String ("[") + t.json + "]")).has_value()) << t.json;
        EXPECT_EQ (proc.getUiBlob(), juce::String (t.received)) << t.json;
        ASSERT_TRUE (ui->reply (ui->call ("saveState", juce::String ("[") + t.js + "]")).has_value()) << t.json;
        EXPECT_EQ (proc.getUiBlob(), juce::String (t.received)) << t.json;

        const auto still = ui->reply (ui->call ("exportStill", juce::String ("[") + t.js + "]"));
        ASSERT_TRUE (still.has_value()) << t.json;
        EXPECT_FALSE (static_cast<bool> (juce::JSON::parse (still->toString())["ok"])) << t.json;
    }
    EXPECT_TRUE (internals (proc).openGestures.isEmpty());

    // Nested past what the program reads: refused without harm, and the
    // calls after it are answered as ever.
    proc.uiSetParam ("hue", 45.0);
    for (const int depth : { 100000, 1001 })
    {
        const auto opening = juce::String::repeatedString ("[", depth), closing = juce::String::repeatedString ("]", depth);
        postInvoke (*ui, "saveState", opening + closing);
        ui->eval ("window.__JUCE__.postMessage('{\"eventId\":\"setParam\",\"payload\":{\"id\":\"hue\",\"v\":' + '['.repeat("
                  + juce::String (depth) + ") + ']'.repeat(" + juce::String (depth) + ") + '}}')");
        const auto after = ui->reply (ui->call ("loadUserPreset"));
        ASSERT_TRUE (after.has_value()) << depth;
        EXPECT_EQ (after->toString(), "") << depth;
        EXPECT_NEAR (proc.paramValue ("hue"), 45.0f, 1e-3f) << depth;
    }

    // Deep, but as deep as a page could need: read as ever.
    const auto nested = juce::String::repeatedString ("[", 99) + juce::String::repeatedString ("]", 99);
    const auto init = ui->reply (postInvoke (*ui, "getInit", nested));
    ASSERT_TRUE (init.has_value());
    EXPECT_TRUE (init->isString());
}

namespace
{
// The largest message from the page that the web view's helper passes on.
constexpr juce::int64 kMaxMessageBytes = 32 << 20;
// One taken at that size is slow to encode, send and parse, the more so in
// the sanitized build.
constexpr int kBigCallTimeoutMs = 180000;

// Calls a native with the arguments given, and a last one of 'A's that makes
// the page's message exactly `bytes` long (rounded down to whole Base64
// quads when `wholeQuads`); returns the call's id and the number of 'A's.
std::pair<int, juce::int64> callOfSize (EditorHarness& ui, const juce::String& name, const juce::String& head, juce::int64 bytes,
                                        bool wholeQuads)
{
    const juce::String script = "(function (name, head, bytes, quads) {"
                                "  const T = prismelTest;"
                                "  const frame = JSON.stringify({ eventId: '__juce__invoke', payload: { name: name, params: head.concat(['']), resultId: T.nextId } }).length;"
                                "  const n = bytes - frame;"
                                "  const fill = quads ? n - n % 4 : n;"
                                "  return [T.call(name, head.concat(['A'.repeat(fill)])), fill];"
                                "})";
    const auto id = ui.eval (script + "(" + juce::JSON::toString (name) + ", " + head + ", " + juce::String (bytes) + ", "
                                 + (wholeQuads ? "true" : "false") + ")",
                             kBigCallTimeoutMs);
    if (! id || id->size() != 2)
        return { -1, 0 };
    return { static_cast<int> ((*id)[0]), static_cast<juce::int64> ((*id)[1]) };
}
} // namespace

TEST_F (WebView, OversizedAndDeepCallsAreAnsweredNoAtOnce)
{
    open();

    // Nested too deeply for the program to read: every native answers as it
    // does a call with nothing to work with.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    std::vector<std::pair<int, const Native*>> calls;
    for (const auto& n : kNatives)
        calls.emplace_back (postInvoke (*ui, n.name, "[\"rec\", " + deep + "]"), &n);
    // What it names is the call's own, not a name or id inside its arguments.
    const auto still = std::find_if (std::begin (kNatives), std::end (kNatives), [] (const Native& n) { return juce::String (n.name) == "exportStill"; });
    const auto decoyed = R"({"eventId": "__juce__invoke", "payload": {"params": [{"name": "getInit", "resultId": 7}, "\"name\":\"getInit\"", )"
                         + deep + R"(], "name": "exportStill", "resultId": 3000000}})";
    ui->eval ("window.__JUCE__.postMessage(" + juce::JSON::toString (decoyed) + ")");
    calls.emplace_back (3000000, still);
    expectAnsweredOnce (*ui, calls, "nested 100000 deep");
    EXPECT_EQ (ui->completionsOf (7).size(), 0);

    struct Case
    {
        const char* what;
        const char* name;
        const char* head; // the arguments before the long one
        juce::int64 bytes;
        bool refused;
    };
    const Case cases[] = {
        { "at the limit", "exportAppend", "['rec']", kMaxMessageBytes, false },
        { "just over", "exportAppend", "['rec']", kMaxMessageBytes + 1, true },
        { "far over", "exportStill", "[]", 50 << 20, true },
    };

    juce::File video;
    juce::int64 videoBytes = 0;
    double takenMs = 0.0;
    for (const auto& c : cases)
    {
        const auto [id, fill] = callOfSize (*ui, c.name, c.head, c.bytes, ! c.refused);
        ASSERT_GT (id, 0) << c.what;
        const auto reply = ui->reply (id, kBigCallTimeoutMs);
        ASSERT_TRUE (reply.has_value()) << c.what;
        pumpFor (100); // room for a second, wrong completion
        EXPECT_EQ (ui->completionsOf (id).size(), 1) << c.what;

        // From the message leaving the page to its answer. A refused one is
        // not encoded, sent or parsed again on the way: it is answered well
        // before one at the limit that is taken, even when it is longer.
        const double sent = *ui->eval ("prismelTest.sentTimes[" + juce::String (id) + "]");
        const double answered = *ui->eval ("prismelTest.completionTimes[" + juce::String (id) + "]");
        std::cout << "[ answered ] " << c.what << " in " << juce::String (answered - sent, 0) << " ms" << std::endl;

        if (c.refused)
        {
            EXPECT_EQ (reply->toString(), kNoDataArgs) << c.what;
            EXPECT_LT (answered - sent, takenMs) << c.what;
        }
        else
        {
            takenMs = answered - sent;
            // Taken whole, as today: every byte of the chunk is in the file.
            EXPECT_TRUE (static_cast<bool> (juce::JSON::parse (reply->toString())["ok"])) << c.what << ": " << reply->toString();
            ASSERT_NE (internals (proc).session, nullptr);
            video = internals (proc).session->videoFile;
            videoBytes = video.getSize();
            EXPECT_EQ (videoBytes, fill / 4 * 3) << c.what;
        }
    }
    EXPECT_EQ (video.getSize(), videoBytes);

    const auto after = ui->reply (ui->call ("loadUserPreset"));
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (after->toString(), "");
}

TEST_F (WebView, NumbersPastSixtyFourBitsClampToTheNearestEnd)
{
    open();

    struct Case
    {
        const char* id;
        const char* value; // as the page's script writes it, or exact JSON text
        bool exactText;
        float expected;
    };
    const Case cases[] = {
        { "hue", "1e19", false, 360.0f },
        { "hue", "-1e19", false, 0.0f },
        { "hue", "18446744073709551616", true, 360.0f },
        { "hue", "9223372036854775807", true, 360.0f },
        { "scene", "9223372036854775808", true, 34.0f },
        { "scene", "-9223372036854775809", true, 1.0f },
        { "sensitivity", "-123456789012345678901234567890", true, -24.0f },
        { "sensitivity", "123456789012345678901234567890", true, 24.0f },
        { "attack", "99999999999999999999", true, 200.0f },
        { "react", "1e300", false, 100.0f },
        { "react", "-1e300", false, 0.0f },
        { "hue", "'1e19'", false, 360.0f },
        { "hue", "'-123456789012345678901234567890'", false, 0.0f },
        { "scene", "\"9223372036854775808\"", true, 34.0f },
    };

    for (const auto& c : cases)
    {
        auto* param = internals (proc).apvts.getParameter (c.id);
        const juce::String id (c.id), v (c.value), what = id + " " + v;
        for (const auto* way : { "native", "event" })
        {
            proc.uiSetParam (id, param->getNormalisableRange().convertFrom0to1 (0.5f));
            std::optional<juce::var> reply;
            if (juce::String (way) == "native" && c.exactText)
                reply = ui->reply (postInvoke (*ui, "setParam", "[\"" + id + "\", " + v + "]"));
            else if (juce::String (way) == "native")
                reply = ui->reply (ui->call ("setParam", "['" + id + "', " + v + "]"));
            else
            {
                if (c.exactText)
                    ui->eval ("window.__JUCE__.postMessage("
                              + juce::JSON::toString ("{\"eventId\":\"setParam\",\"payload\":{\"id\":\"" + id + "\",\"v\":" + v + "}}") + ")");
                else
                    ui->eval ("prismelTest.emit('setParam', {id: '" + id + "', v: " + v + "})");
                // Events and calls travel in order: a reply means the event was handled.
                reply = ui->reply (ui->call ("uiReady"));
            }
            ASSERT_TRUE (reply.has_value()) << what << " by " << way;
            EXPECT_NEAR (proc.paramValue (id), c.expected, 1e-3f) << what << " by " << way;
        }
    }
}

namespace
{
// cmdline separates the arguments by NULs, which would end a juce::String early.
bool isWebViewHelper (const juce::File& cmdline)
{
    // A file of /proc has no size, so read it to its end.
    std::ifstream in (cmdline.getFullPathName().toStdString(), std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    return bytes.find (std::string ("--juce-gtkwebkitfork-child") + '\0') != std::string::npos;
}

// The web view's helper: the child of this process started with the helper's argument.
int webViewHelperPid()
{
    for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto rest = dir.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (rest, " ", "");
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].getIntValue() == (int) ::getpid()
            && isWebViewHelper (dir.getChildFile ("cmdline")))
            return dir.getFileName().getIntValue();
    }
    return -1;
}

// True when the view paints words on its own background: dark pixels on a
// mostly light view.
bool viewShowsText (juce::Component& view)
{
    const auto image = view.createComponentSnapshot (view.getLocalBounds(), false);
    int light = 0, dark = 0;
    for (int y = 0; y < image.getHeight(); y += 1)
        for (int x = 0; x < image.getWidth(); x += 1)
        {
            const auto b = image.getPixelAt (x, y).getBrightness();
            light += b > 0.9f ? 1 : 0;
            dark += b < 0.3f ? 1 : 0;
        }
    return dark > 0 && light > image.getWidth() * image.getHeight() / 2;
}
} // namespace

// The helper that runs the page ends under an open editor: the view says the
// page is lost, and a script sent to it now is answered at once, as failed.
TEST_F (WebView, ALostHelperIsShownAndAnswered)
{
    open();
    auto& view = *ui->editor->getWebView();
    EXPECT_FALSE (viewShowsText (view));

    const auto helper = webViewHelperPid();
    ASSERT_GT (helper, 0);
    ASSERT_EQ (::kill (helper, SIGKILL), 0);
    EXPECT_TRUE (pumpUntil ([&] { return viewShowsText (view); }, 10000)) << "the view does not say that its page was lost";

    bool answered = false, failed = false;
    view.evaluateJavascript ("1", [&] (juce::WebBrowserComponent::EvaluationResult r) {
        answered = true;
        failed = r.getError() != nullptr;
    });
    EXPECT_TRUE (pumpUntil ([&] { return answered; }, 2000));
    EXPECT_TRUE (failed);
}
