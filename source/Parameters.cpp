#include "Parameters.h"

#include <array>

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
enum class Kind
{
    integer,
    real,
    choice,
    toggle
};

// One row per parameter, in the order the host sees them. The page keeps
// its own copy in ui/js/params.js; a test compares the two entry by entry.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval;
    float centre;       // the value at the middle of the range; 0 for a linear range
    float defaultValue; // plain value, or the index of a choice
    int decimals;       // places of the value text; rounded when below 0
    const char* suffix; // UTF-8
    std::array<const char*, 5> choices;
};

constexpr int kRounded = -1;
constexpr auto kDegrees = " \xc2\xb0";

constexpr Row integer (const char* id, const char* name, float start, float end, float defaultValue)
{
    return { id, name, Kind::integer, start, end, 1.0f, 0.0f, defaultValue, 0, "", {} };
}

constexpr Row linear (const char* id, const char* name, float start, float end, float interval, float defaultValue,
                      int decimals, const char* suffix)
{
    return { id, name, Kind::real, start, end, interval, 0.0f, defaultValue, decimals, suffix, {} };
}

// Continuous, with the centre value at the middle of the range.
constexpr Row skewed (const char* id, const char* name, float start, float end, float centre, float defaultValue,
                      const char* suffix)
{
    return { id, name, Kind::real, start, end, 0.0f, centre, defaultValue, kRounded, suffix, {} };
}

constexpr Row choice (const char* id, const char* name, std::array<const char*, 5> choices, float defaultIndex)
{
    return { id, name, Kind::choice, 0.0f, 0.0f, 1.0f, 0.0f, defaultIndex, 0, "", choices };
}

constexpr Row toggle (const char* id, const char* name, bool defaultValue)
{
    return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, 0.0f, defaultValue ? 1.0f : 0.0f, 0, "", {} };
}

constexpr Row kParameters[] = {
    integer ("scene", "Scene", 1, 34, 1),
    linear ("hue", "Hue", 0.0f, 360.0f, 1.0f, 0.0f, kRounded, kDegrees),
    linear ("hue2", "Hue 2", 0.0f, 360.0f, 1.0f, 0.0f, kRounded, kDegrees),
    linear ("react", "React", 0.0f, 100.0f, 1.0f, 85.0f, kRounded, " %"),
    choice ("colour", "Colour Mode", { "Colour", "Light B&W", "Body B&W", "Black & White", "Spectrum" }, 0),
    toggle ("autoPilot", "Auto Pilot", false),
    linear ("sensitivity", "Sensitivity", -24.0f, 24.0f, 0.1f, 0.0f, 1, " dB"),
    skewed ("attack", "React Attack", 1.0f, 200.0f, 14.14f, 10.0f, " ms"),
    skewed ("release", "React Release", 50.0f, 2000.0f, 316.0f, 150.0f, " ms"),
    linear ("wBass", "Bass Weight", 0.0f, 2.0f, 0.01f, 1.0f, 2, ""),
    linear ("wMid", "Mid Weight", 0.0f, 2.0f, 0.01f, 1.0f, 2, ""),
    linear ("wHigh", "High Weight", 0.0f, 2.0f, 0.01f, 1.0f, 2, ""),
    choice ("beatSource", "Beat Source", { "Host", "Auto", "Hybrid" }, 2),
};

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

// JUCE's int reports itself as continuous, so a VST3 host would get no steps,
// show a smooth slider and glide automation through the values in between.
class StepParameter final : public juce::AudioParameterInt
{
public:
    using AudioParameterInt::AudioParameterInt;

private:
    bool isDiscrete() const override { return true; }
};

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const Row& row)
{
    const juce::ParameterID id { row.id, 1 };

    switch (row.kind)
    {
        case Kind::integer:
            return std::make_unique<StepParameter> (id, row.name, juce::roundToInt (row.start), juce::roundToInt (row.end),
                                                    juce::roundToInt (row.defaultValue));

        case Kind::choice:
        {
            juce::StringArray choices;
            for (const auto* text : row.choices)
                if (text != nullptr)
                    choices.add (text);
            return std::make_unique<juce::AudioParameterChoice> (id, row.name, choices,
                                                                 juce::roundToInt (row.defaultValue));
        }

        case Kind::toggle:
            return std::make_unique<SwitchParameter> (id, row.name, row.defaultValue > 0.5f);

        case Kind::real:
            break;
    }

    const auto range = row.centre > 0.0f ? skewedForCentre (row.start, row.end, row.centre)
                                         : juce::NormalisableRange<float> (row.start, row.end, row.interval, 1.0f);
    const auto suffix = juce::String::fromUTF8 (row.suffix);
    return std::make_unique<juce::AudioParameterFloat> (
        id, row.name, range, row.defaultValue,
        row.decimals == kRounded ? roundedAttributes (suffix) : decimalAttributes (row.decimals, suffix));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : kParameters)
        layout.add (makeParameter (row));
    return layout;
}

const juce::StringArray& paramIds()
{
    static const juce::StringArray ids = [] {
        juce::StringArray list;
        for (const auto& row : kParameters)
            list.add (row.id);
        return list;
    }();
    return ids;
}

} // namespace prismel
