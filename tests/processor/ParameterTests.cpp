#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

using prismel::test::internals;

namespace
{
juce::String textAt (PrismelAudioProcessor& proc, const char* id, float plain, int maxLength = 1024)
{
    auto* param = internals (proc).apvts.getParameter (id);
    return param->getText (param->convertTo0to1 (plain), maxLength);
}
} // namespace

// Hosts keep automation and saved sessions by parameter index, so the order
// is a contract: the listeners and the page's texts walk the same list.
TEST (Parameters, HostIndicesKeepTheirIds)
{
    const juce::StringArray fixed { "scene", "hue", "hue2", "react", "colour", "autoPilot", "sensitivity",
                                    "attack", "release", "wBass", "wMid", "wHigh", "beatSource" };
    PrismelAudioProcessor proc;
    const auto& params = proc.getParameters();
    ASSERT_EQ (params.size(), fixed.size());

    for (int i = 0; i < fixed.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), fixed[i]) << i;
        EXPECT_EQ (params[i]->getParameterIndex(), i);
    }
    EXPECT_EQ (prismel::paramIds(), fixed);
    EXPECT_EQ (&prismel::paramIds(), &prismel::paramIds());
}

TEST (Parameters, ValueTexts)
{
    PrismelAudioProcessor proc;
    const auto degree = juce::String::fromUTF8 ("360 \xc2\xb0");

    struct Case
    {
        const char* id;
        float plain;
        juce::String text;
    };
    const Case cases[] = {
        { "attack", 1.0f, "1 ms" },
        { "attack", 200.0f, "200 ms" },
        { "release", 316.0f, "316 ms" },
        { "sensitivity", -24.0f, "-24.0 dB" },
        { "sensitivity", 0.0f, "0.0 dB" },
        { "wMid", 2.0f, "2.00" },
        { "wBass", 1.0f, "1.00" },
        { "hue", 360.0f, degree },
        { "colour", 3.0f, "Black & White" },
        { "beatSource", 2.0f, "Hybrid" },
        { "scene", 34.0f, "34" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textAt (proc, c.id, c.plain), c.text) << c.id << " " << c.plain;

    // Halves go to the even neighbour.
    EXPECT_EQ (prismel::roundedValueText (10.5f, " ms"), "10 ms");
    EXPECT_EQ (prismel::roundedValueText (11.5f, " ms"), "12 ms");

    // A host asking for a short text still gets all of it.
    EXPECT_EQ (textAt (proc, "react", 85.0f, 2), "85 %");

    // The degree sign reaches the host as UTF-8.
    EXPECT_STREQ (textAt (proc, "hue", 360.0f).toRawUTF8(), "360 \xc2\xb0");
}

TEST (Parameters, SkewedRangesCentreAndDefaults)
{
    PrismelAudioProcessor proc;
    auto* attack = internals (proc).apvts.getParameter ("attack");
    auto* release = internals (proc).apvts.getParameter ("release");

    EXPECT_NEAR (attack->convertFrom0to1 (0.5f), 14.14f, 1e-3f);
    EXPECT_EQ (attack->getText (0.5f, 100), "14 ms");
    EXPECT_NEAR (release->convertFrom0to1 (0.5f), 316.0f, 1e-2f);
    EXPECT_NEAR (attack->getDefaultValue(), 0.45399f, 1e-4f);
    EXPECT_NEAR (release->getDefaultValue(), 0.35574f, 1e-4f);
    EXPECT_NEAR (attack->getNormalisableRange().skew, 0.25505447f, 1e-6f);
    EXPECT_NEAR (release->getNormalisableRange().skew, 0.34795f, 1e-5f);
}

namespace
{
// The page's parameter table and what the page makes of it (tests/page/print-params.mjs).
juce::var pageParameters()
{
#if defined(PRISMEL_NODE) && defined(PRISMEL_PAGE_PARAMS_SCRIPT)
    juce::ChildProcess node;
    if (! node.start (juce::StringArray { PRISMEL_NODE, PRISMEL_PAGE_PARAMS_SCRIPT }, juce::ChildProcess::wantStdOut))
        return {};
    const auto out = node.readAllProcessOutput();
    if (! node.waitForProcessToFinish (30000) || node.getExitCode() != 0)
        return {};
    return juce::JSON::parse (out);
#else
    return {};
#endif
}

double num (const juce::var& v) { return static_cast<double> (v); }

const juce::Array<juce::var>& listOf (const juce::var& v)
{
    static const juce::Array<juce::var> none;
    auto* list = v.getArray();
    return list != nullptr ? *list : none;
}

// A list of texts as one line, so a difference reads plainly.
juce::String joined (const juce::var& v)
{
    juce::StringArray texts;
    for (const auto& text : listOf (v))
        texts.add (text.toString());
    return texts.joinIntoString (" | ");
}
} // namespace

// The page shows, clamps and slides the parameters with its own copy of their
// table; any difference would show or send values the host does not have.
TEST (Parameters, PageTableMatchesTheProgramsParameters)
{
#if ! defined(PRISMEL_NODE)
    GTEST_SKIP() << "no node";
#endif
    const auto page = pageParameters();
    const auto* entries = page["params"].getArray();
    ASSERT_NE (entries, nullptr) << "the page's parameter module could not be read";

    PrismelAudioProcessor proc;
    const auto& params = proc.getParameters();
    ASSERT_EQ (entries->size(), params.size());

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& entry = entries->getReference (i);
        auto& param = dynamic_cast<juce::RangedAudioParameter&> (*params[i]);
        const auto& range = param.getNormalisableRange();
        const auto span = static_cast<double> (range.end - range.start);
        const auto tolerance = 1e-4 * span;
        SCOPED_TRACE (param.getParameterID().toStdString());

        EXPECT_EQ (entry["id"].toString(), param.getParameterID());
        EXPECT_EQ (entry["name"].toString(), param.getName (100));
        EXPECT_NEAR (num (entry["min"]), range.start, 1e-6);
        EXPECT_NEAR (num (entry["max"]), range.end, 1e-6);
        EXPECT_NEAR (num (entry["step"]), range.interval, 1e-6);
        EXPECT_NEAR (num (entry["skew"]), range.skew, 1e-5);
        EXPECT_NEAR (num (entry["def"]), range.convertFrom0to1 (param.getDefaultValue()), tolerance);
        EXPECT_NEAR (num (entry["sliderAtDefault"]), param.getDefaultValue(), 1e-4);

        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param);
        const auto kind = choice != nullptr                                             ? "choice"
                          : dynamic_cast<juce::AudioParameterBool*> (&param) != nullptr ? "bool"
                          : dynamic_cast<juce::AudioParameterInt*> (&param) != nullptr  ? "int"
                                                                                        : "";
        EXPECT_EQ (entry["kind"].toString(), kind);
        if (choice != nullptr)
        {
            EXPECT_EQ (joined (entry["choices"]), choice->choices.joinIntoString (" | "));
        }

        // The page's text of a value is the host's text of it.
        EXPECT_FALSE (listOf (entry["texts"]).isEmpty());
        for (const auto& pair : listOf (entry["texts"]))
        {
            const auto plain = static_cast<float> (num (pair[0]));
            EXPECT_EQ (pair[1].toString(), param.getText (param.convertTo0to1 (plain), 100)) << plain;
        }

        // A slider position means the same plain value to the page as to the host.
        EXPECT_FALSE (listOf (entry["fromSlider"]).isEmpty());
        for (const auto& pair : listOf (entry["fromSlider"]))
        {
            const auto position = static_cast<float> (num (pair[0]));
            EXPECT_NEAR (num (pair[1]), range.snapToLegalValue (range.convertFrom0to1 (position)), tolerance) << position;
        }
    }

    // The palette names the colour modes after the "colour" parameter's choices.
    EXPECT_EQ (joined (page["colourModes"]),
               dynamic_cast<juce::AudioParameterChoice&> (*internals (proc).apvts.getParameter ("colour")).choices.joinIntoString (" | "));
}
