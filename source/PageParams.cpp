// The page's side of the parameters: plain values in, gestures kept open
// across drags, and the JSON texts the page reads.
#include "PluginProcessor.h"

#include <cmath>

// Takes a plain value from the page and sets the parameter from it. It is clamped to the range
// while still a double, normalised, then clamped to 0..1 again. Example: hue 400 becomes 360,
// which normalises to 1.0. If beginGesture already opened a gesture for this id, the value joins
// that drag. Otherwise the single change gets its own begin and end, so the host records it as one
// edit.
void PrismelAudioProcessor::uiSetParam (const juce::String& id, double value)
{
    auto* param = apvts.getParameter (id);
    if (param == nullptr)
        return;

    // NaN passes every clamp; a value that is not a number is ignored and the
    // parameter keeps its current value.
    if (! std::isfinite (value))
        return;

    const auto& range = param->getNormalisableRange();
    // Clamping before the float cast keeps a huge double such as 1e40 from having no float value.
    // On the skewed ranges, convertTo0to1 applies the skew.
    const auto normalised = range.convertTo0to1 (prismel::plainInRange (range, value));
    if (! std::isfinite (normalised))
        return;

    const bool inGesture = openGestures.contains (id);

    if (! inGesture)
        param->beginChangeGesture();

    const auto clamped = juce::jlimit (0.0f, 1.0f, normalised);
    param->setValue (clamped);
    // setValue alone tells no one; listeners, the host among them, hear of the change only through
    // this call.
    param->sendValueChangedMessageToListeners (clamped);

    if (! inGesture)
        param->endChangeGesture();
}

// Opens one gesture per id and drag. A repeated begin is ignored, so the host never sees two
// begins for one parameter. Unknown ids are not recorded.
void PrismelAudioProcessor::beginGesture (const juce::String& id)
{
    if (openGestures.contains (id))
        return;

    auto* param = apvts.getParameter (id);
    if (param == nullptr)
        return;

    openGestures.add (id);
    param->beginChangeGesture();
}

// Ends only a gesture this code opened; an end with no begin, or a second end, does nothing.
void PrismelAudioProcessor::endGesture (const juce::String& id)
{
    const int index = openGestures.indexOf (id);
    if (index < 0)
        return;

    openGestures.remove (index);

    if (auto* param = apvts.getParameter (id))
        param->endChangeGesture();
}

// The list is copied and cleared before any gesture is ended, so every open gesture is ended
// exactly once and the list is left empty.
void PrismelAudioProcessor::endAllGestures()
{
    const auto open = openGestures;
    openGestures.clear();
    openGestures.minimiseStorageOverheads();

    for (const auto& id : open)
        if (auto* param = apvts.getParameter (id))
            param->endChangeGesture();
}

namespace
{
// One property per parameter id, in layout order, holding the plain value from paramValue as a
// double.
juce::var paramsObject (const PrismelAudioProcessor& proc)
{
    auto object = new juce::DynamicObject();
    for (const auto& id : prismel::paramIds())
        object->setProperty (id, static_cast<double> (proc.paramValue (id)));
    return juce::var (object);
}
} // namespace

juce::String PrismelAudioProcessor::paramsJSON() const
{
    return juce::JSON::toString (paramsObject (*this), true);
}

juce::String PrismelAudioProcessor::initJSON() const
{
    auto outer = new juce::DynamicObject();
    outer->setProperty ("params", paramsObject (*this));

    const auto blob = getUiBlob();
    // An empty blob becomes a void var, which the JSON writer emits as null, so the page can tell
    // "no saved state" apart from a text.
    outer->setProperty ("state", blob.isEmpty() ? juce::var() : juce::var (blob));
    return juce::JSON::toString (juce::var (outer), true);
}
