/*
 * Checks the processor's parameter layout and the value texts it reports. The parameters must come
 * in the same order as prismel::paramIds(), and plain values must print with the expected units
 * and rounding. The skewed time ranges must also put their centres and defaults at fixed
 * normalised points.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Converts the plain value to the parameter's 0..1 range first, because getText takes a normalised
// value, as a host would pass it.
juce::String textAt (PrismelAudioProcessor& proc, const char* id, float plain, int maxLength = 1024)
{
    auto* param = proc.apvts.getParameter (id);
    return param->getText (param->convertTo0to1 (plain), maxLength);
}
} // namespace

TEST (Parameters, LayoutOrderMatchesIdList)
{
    PrismelAudioProcessor proc;
    const auto& params = proc.getParameters();
    const auto& ids = prismel::paramIds();
    ASSERT_EQ (params.size(), 13);
    ASSERT_EQ (ids.size(), 13);

    for (int i = 0; i < ids.size(); ++i)
    {
        // getParameters() holds base parameter pointers, so the cast is needed to read an ID; a
        // null result would mean a parameter without one.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), ids[i]) << i;
    }
    // The same address on a second call shows that paramIds() returns a reference to one shared
    // list each time.
    EXPECT_EQ (&ids, &prismel::paramIds());
}

TEST (Parameters, ValueTexts)
{
    PrismelAudioProcessor proc;
    const auto degree = juce::String::fromUTF8 ("360 \xc2\xb0");

    struct Case { const char* id; float plain; juce::String text; };
    const Case cases[] = {
        { "attack", 1.0f, "1 ms" },      { "attack", 200.0f, "200 ms" },   { "release", 316.0f, "316 ms" },  { "sensitivity", -24.0f, "-24.0 dB" },
        { "sensitivity", 0.0f, "0.0 dB" }, { "wMid", 2.0f, "2.00" },       { "wBass", 1.0f, "1.00" },
        { "hue", 360.0f, degree },       { "colour", 3.0f, "Black & White" }, { "beatSource", 2.0f, "Hybrid" },
        { "scene", 34.0f, "34" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textAt (proc, c.id, c.plain), c.text) << c.id << " " << c.plain;

    // Halves go to the even neighbour.
    EXPECT_EQ (prismel::roundedValueText (10.5f, " ms"), "10 ms");
    EXPECT_EQ (prismel::roundedValueText (11.5f, " ms"), "12 ms");

    // A host asking for a short text still gets all of it.
    EXPECT_EQ (textAt (proc, "react", 85.0f, 2), "85 %");
    // The four bytes of "360 ", the two escaped bytes and the terminating null give 7.
    EXPECT_TRUE (degree.toUTF8().sizeInBytes() == 7);
}

TEST (Parameters, SkewedRangesCentreAndDefaults)
{
    PrismelAudioProcessor proc;
    auto* attack = proc.apvts.getParameter ("attack");
    auto* release = proc.apvts.getParameter ("release");

    // At normalised 0.5, attack sits near 14.14, which whole-millisecond rounding prints as "14
    // ms" on the next line.
    EXPECT_NEAR (attack->convertFrom0to1 (0.5f), 14.14f, 1e-3f);
    EXPECT_EQ (attack->getText (0.5f, 100), "14 ms");
    EXPECT_NEAR (release->convertFrom0to1 (0.5f), 316.0f, 1e-2f);
    EXPECT_NEAR (attack->getDefaultValue(), 0.45399f, 1e-4f);
    EXPECT_NEAR (release->getDefaultValue(), 0.35574f, 1e-4f);
    EXPECT_NEAR (attack->getNormalisableRange().skew, 0.25505447f, 1e-6f);
    EXPECT_NEAR (release->getNormalisableRange().skew, 0.34795f, 1e-5f);
}
