/*
 * Tests the parameter calls the page makes, against a listener that records the gestures and value
 * changes a host would receive. uiSetParam takes plain values, clamps them, and wraps a lone edit
 * in begin, value and end. An edit made while a beginGesture is open sends only the value, and
 * endAllGestures closes open gestures in the order they began. initJSON and paramsJSON list
 * parameters in paramIds() order, and initJSON adds a "state" entry holding the UI blob.
 */
#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

using prismel::test::internals;

namespace
{
// Stands in for the host: records gestures and values as the host sees them.
struct HostRecorder final : juce::AudioProcessorListener
{
    juce::StringArray events;
    // Maps the callback's parameter index to its id through paramIds(), so the recorded strings
    // can be compared by id.
    const juce::StringArray& ids = prismel::paramIds();

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        events.add ("value " + ids[index]);
    }
    // Required override; structural changes are not recorded.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + ids[index]);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + ids[index]);
    }
};

struct PageParams : testing::Test
{
    PrismelAudioProcessor proc;
    HostRecorder host;
    void SetUp() override { proc.addListener (&host); }
    // Removed before the members are destroyed, host first, so proc is never left holding a
    // dangling listener.
    void TearDown() override { proc.removeListener (&host); }

    juce::String text (const char* id)
    {
        auto* p = internals (proc).apvts.getParameter (id);
        // The text the parameter shows for its current normalized value, up to 100 characters.
        return p->getText (p->getValue(), 100);
    }
};
} // namespace

TEST_F (PageParams, PlainValuesAreClampedAndReachTheHostAsOneGesture)
{
    proc.uiSetParam ("react", 150.0);
    // 150 clamps to the top of the range, 100. Further down, -40 clamps to -24, and colour 3 shows
    // as "Black & White".
    EXPECT_FLOAT_EQ (proc.paramValue ("react"), 100.0f);
    EXPECT_EQ (host.events, juce::StringArray ({ "begin react", "value react", "end react" }));
    // exchange also clears the flag for whatever follows.
    EXPECT_TRUE (internals (proc).paramsDirty.exchange (false));

    proc.uiSetParam ("sensitivity", -40.0);
    EXPECT_FLOAT_EQ (proc.paramValue ("sensitivity"), -24.0f);
    proc.uiSetParam ("colour", 3.0);
    EXPECT_EQ (text ("colour"), "Black & White");
    proc.uiSetParam ("autoPilot", 1.0);
    EXPECT_FLOAT_EQ (proc.paramValue ("autoPilot"), 1.0f);
    proc.uiSetParam ("hue", 90.0);
    EXPECT_NEAR (proc.paramValue ("hue"), 90.0f, 1e-3f);
}

// Ids are case-sensitive, so "Hue" is unknown. An unknown id produces no events, no open gesture
// and no dirty flag, and paramValue returns 0 for it.
TEST_F (PageParams, UnknownIdsDoNothing)
{
    internals (proc).paramsDirty.store (false);
    for (const auto* id : { "Hue", "nothing", "" })
    {
        proc.uiSetParam (id, 1.0);
        proc.beginGesture (id);
        proc.endGesture (id);
    }
    EXPECT_TRUE (host.events.isEmpty());
    EXPECT_TRUE (internals (proc).openGestures.isEmpty());
    EXPECT_FALSE (internals (proc).paramsDirty.load());
    EXPECT_FLOAT_EQ (proc.paramValue ("Hue"), 0.0f);
}

TEST_F (PageParams, OpenGesturesCarryEditsWithoutExtraBeginOrEnd)
{
    // A second begin on an open gesture sends nothing. Edits inside the gesture send only values,
    // and only the first end is passed on.
    proc.beginGesture ("hue");
    proc.beginGesture ("hue");
    proc.uiSetParam ("hue", 10.0);
    proc.uiSetParam ("hue", 20.0);
    proc.endGesture ("hue");
    proc.endGesture ("hue");
    EXPECT_EQ (host.events, juce::StringArray ({ "begin hue", "value hue", "value hue", "end hue" }));
    EXPECT_TRUE (internals (proc).openGestures.isEmpty());
}

TEST_F (PageParams, EndAllGesturesEndsThemInOrder)
{
    // With nothing open, no end is sent.
    proc.endAllGestures();
    EXPECT_TRUE (host.events.isEmpty());

    for (const auto* id : { "wMid", "hue", "scene" })
        proc.beginGesture (id);
    // Drops the three begin events, so only the ends are compared.
    host.events.clear();

    proc.endAllGestures();
    EXPECT_EQ (host.events, juce::StringArray ({ "end wMid", "end hue", "end scene" }));
    EXPECT_TRUE (internals (proc).openGestures.isEmpty());
}

TEST_F (PageParams, JsonTexts)
{
    const auto init = proc.initJSON();
    // The fixed prefix stops just before the attack value and the suffix starts after release.
    // Those two are compared numerically below with a tolerance, not as text.
    EXPECT_TRUE (init.startsWith (R"({"params": {"scene": 1.0, "hue": 0.0, "hue2": 0.0, "react": 85.0, "colour": 0.0, )"
                                  R"("autoPilot": 0.0, "sensitivity": 0.0, "attack": )"))
        << init;
    EXPECT_TRUE (init.endsWith (R"(, "wBass": 1.0, "wMid": 1.0, "wHigh": 1.0, "beatSource": 2.0}, "state": null})")) << init;

    const auto parsed = juce::JSON::parse (init);
    EXPECT_NEAR (static_cast<double> (parsed["params"]["attack"]), 10.0, 1e-3);
    EXPECT_NEAR (static_cast<double> (parsed["params"]["release"]), 150.0, 1e-2);

    // The params text is the inner object alone, keys in the fixed order.
    const auto params = proc.paramsJSON();
    EXPECT_TRUE (init.contains (params));
    int last = -1;
    for (const auto& id : prismel::paramIds())
    {
        // Quotes and the colon are part of the search, so "hue" cannot match inside "hue2".
        const auto at = params.indexOf ("\"" + id + "\":");
        EXPECT_GT (at, last) << id;
        last = at;
    }

    // Quote, backslash, newline, tab, a multi-byte UTF-8 character and markup characters must
    // survive escaping and parse back unchanged. The escaped text must contain \n and no raw
    // newline.
    const auto blob = juce::String::fromUTF8 ("say \"hi\" \\ back\nslash\t\xe2\x9c\x93 & <b>");
    proc.setUiBlob (blob);
    const auto withState = proc.initJSON();
    EXPECT_EQ (juce::JSON::parse (withState)["state"].toString(), blob);
    EXPECT_TRUE (withState.contains ("\\n"));
    EXPECT_FALSE (withState.contains ("\n"));
}
