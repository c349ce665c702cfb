#include "Parameters.h"

namespace prismel
{

juce::String roundedValueText (float value, const juce::String& suffix)
{
    // roundToInt sends halves to the even neighbour: 10.5 shows as 10.
    return juce::String (juce::roundToInt (value)) + suffix;
}

juce::String decimalValueText (float value, int decimals, const juce::String& suffix)
{
    return juce::String (static_cast<double> (value), decimals, false) + suffix;
}

namespace
{
    juce::AudioParameterFloatAttributes roundedAttributes (juce::String suffix)
    {
        return juce::AudioParameterFloatAttributes {}.withStringFromValueFunction (
            [suffix] (float value, int) { return roundedValueText (value, suffix); });
    }

    juce::AudioParameterFloatAttributes decimalAttributes (int decimals, juce::String suffix)
    {
        return juce::AudioParameterFloatAttributes {}.withStringFromValueFunction (
            [decimals, suffix] (float value, int) { return decimalValueText (value, decimals, suffix); });
    }

    juce::NormalisableRange<float> skewedForCentre (float start, float end, float centre)
    {
        juce::NormalisableRange<float> range (start, end, 0.0f, 1.0f);
        range.setSkewForCentre (centre);
        return range;
    }

    // JUCE's bool keeps whatever normalised value a host hands it (0.36, say)
    // while the state stores only 0 or 1; reporting the raw value back would
    // let a host read something other than what it restores. The host only
    // ever sees the switch's position.
    class SwitchParameter final : public juce::AudioParameterBool
    {
    public:
        using AudioParameterBool::AudioParameterBool;

    private:
        float getValue() const override { return get() ? 1.0f : 0.0f; }
    };
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Range = juce::NormalisableRange<float>;

    const auto degrees = juce::String::fromUTF8 (" \xc2\xb0");

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "scene", 1 }, "Scene", 1, 34, 1));
    layout.add (std::make_unique<Float> (juce::ParameterID { "hue", 1 }, "Hue", Range (0.0f, 360.0f, 1.0f, 1.0f), 0.0f,
                                         roundedAttributes (degrees)));
    layout.add (std::make_unique<Float> (juce::ParameterID { "hue2", 1 }, "Hue 2", Range (0.0f, 360.0f, 1.0f, 1.0f), 0.0f,
                                         roundedAttributes (degrees)));
    layout.add (std::make_unique<Float> (juce::ParameterID { "react", 1 }, "React", Range (0.0f, 100.0f, 1.0f, 1.0f), 85.0f,
                                         roundedAttributes (" %")));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "colour", 1 }, "Colour Mode",
        juce::StringArray { "Colour", "Light B&W", "Body B&W", "Black & White", "Spectrum" }, 0));
    layout.add (std::make_unique<SwitchParameter> (juce::ParameterID { "autoPilot", 1 }, "Auto Pilot", false));
    layout.add (std::make_unique<Float> (juce::ParameterID { "sensitivity", 1 }, "Sensitivity", Range (-24.0f, 24.0f, 0.1f, 1.0f),
                                         0.0f, decimalAttributes (1, " dB")));
    layout.add (std::make_unique<Float> (juce::ParameterID { "attack", 1 }, "React Attack", skewedForCentre (1.0f, 200.0f, 14.14f),
                                         10.0f, roundedAttributes (" ms")));
    layout.add (std::make_unique<Float> (juce::ParameterID { "release", 1 }, "React Release",
                                         skewedForCentre (50.0f, 2000.0f, 316.0f), 150.0f, roundedAttributes (" ms")));
    layout.add (std::make_unique<Float> (juce::ParameterID { "wBass", 1 }, "Bass Weight", Range (0.0f, 2.0f, 0.01f, 1.0f), 1.0f,
                                         decimalAttributes (2, {})));
    layout.add (std::make_unique<Float> (juce::ParameterID { "wMid", 1 }, "Mid Weight", Range (0.0f, 2.0f, 0.01f, 1.0f), 1.0f,
                                         decimalAttributes (2, {})));
    layout.add (std::make_unique<Float> (juce::ParameterID { "wHigh", 1 }, "High Weight", Range (0.0f, 2.0f, 0.01f, 1.0f), 1.0f,
                                         decimalAttributes (2, {})));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "beatSource", 1 }, "Beat Source",
                                                              juce::StringArray { "Host", "Auto", "Hybrid" }, 2));
    return layout;
}

const juce::StringArray& paramIds()
{
    static const juce::StringArray ids { "scene", "hue",  "hue2", "react", "colour", "autoPilot", "sensitivity",
                                         "attack", "release", "wBass", "wMid", "wHigh", "beatSource" };
    return ids;
}

} // namespace prismel
