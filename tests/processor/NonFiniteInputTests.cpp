// Values that are not finite numbers, from the page or from a stored state,
// never become parameter values: the parameter keeps the value it had.
#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using prismel::test::internals;

namespace
{
struct StateXml final : juce::AudioProcessor
{
    using juce::AudioProcessor::copyXmlToBinary;
    using juce::AudioProcessor::getXmlFromBinary;
};

// A legal value off the default for each of the 13 parameters.
const struct
{
    const char* id;
    double plain;
} kProbes[] = {
    { "scene", 7 },
    { "hue", 120 },
    { "hue2", 240 },
    { "react", 40 },
    { "colour", 2 },
    { "autoPilot", 1 },
    { "sensitivity", 6 },
    { "attack", 50 },
    { "release", 800 },
    { "wBass", 1.5 },
    { "wMid", 0.5 },
    { "wHigh", 1.75 },
    { "beatSource", 0 },
};

// The page's "v" and a state's "value" both arrive as text and go through juce::var.
const char* const kNonFinite[] = { "nan", "NaN", "-nan", "inf", "-inf", "1e999" };

void setProbes (PrismelAudioProcessor& proc)
{
    for (const auto& p : kProbes)
        proc.uiSetParam (p.id, p.plain);
}

void expectProbes (PrismelAudioProcessor& proc, const juce::String& how)
{
    for (const auto& p : kProbes)
    {
        const auto value = proc.paramValue (p.id);
        EXPECT_TRUE (std::isfinite (value)) << p.id << " after " << how;
        EXPECT_NEAR (value, p.plain, 1e-3) << p.id << " after " << how;
        EXPECT_TRUE (std::isfinite (internals (proc).apvts.getParameter (p.id)->getValue())) << p.id << " after " << how;
    }
}
} // namespace

TEST (NonFiniteInput, NeverBecomesAParameterValue)
{
    PrismelAudioProcessor proc;
    setProbes (proc);
    expectProbes (proc, "the probes");

    juce::MemoryBlock saved;
    proc.getStateInformation (saved);

    for (const auto& p : kProbes)
    {
        for (const auto* text : kNonFinite)
        {
            const auto how = juce::String (text) + " for " + p.id;

            // From the page: the "setParam" event and function hand the text over as a var.
            proc.uiSetParam (p.id, static_cast<double> (juce::var (text)));
            proc.uiSetParam (p.id, std::numeric_limits<double>::quiet_NaN());
            expectProbes (proc, "the page sent " + how);

            // From a stored state whose value is that text.
            auto xml = StateXml::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            ASSERT_NE (xml, nullptr);
            auto* param = xml->getChildByAttribute ("id", p.id);
            ASSERT_NE (param, nullptr) << p.id;
            param->setAttribute ("value", text);
            juce::MemoryBlock block;
            StateXml::copyXmlToBinary (*xml, block);
            proc.setStateInformation (block.getData(), (int) block.getSize());
            expectProbes (proc, "a state held " + how);
        }
    }

    // The analysis reads only finite parameters.
    const auto frame = proc.tickFrameJSON (0.008);
    EXPECT_FALSE (frame.containsIgnoreCase ("nan")) << frame;
}
