#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "StateLimits.h"
#include "analysis/FrameJson.h"

#include <cmath>

PrismelAudioProcessor::PrismelAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, juce::Identifier ("PRISMEL"), prismel::makeParameterLayout())
{
    for (const auto& id : prismel::paramIds())
        apvts.addParameterListener (id, this);

    // JUCE's parameter listener lists allocate on their first notification;
    // let that happen here, not on the audio thread at the first automation.
    for (auto* param : getParameters())
        param->sendValueChangedMessageToListeners (param->getValue());
    paramsDirty.store (false);
}

PrismelAudioProcessor::~PrismelAudioProcessor()
{
    shutdownExport();

    for (const auto& id : prismel::paramIds())
        apvts.removeParameterListener (id, this);
}

const juce::String PrismelAudioProcessor::getName() const { return "Halvorin Prismel"; }

void PrismelAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate.store (newSampleRate);
    recorder.endCaptureOnRateChange (newSampleRate);
    setLatencySamples (0);
}

void PrismelAudioProcessor::releaseResources() {}

void PrismelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    readTransport();
    readNoteOns (midi);

    const int n = buffer.getNumSamples();
    const int ch = buffer.getNumChannels();

    if (n > 0 && ch > 0)
    {
        const float* left = buffer.getReadPointer (0);
        const float* right = ch >= 2 ? buffer.getReadPointer (1) : nullptr;
        captureAudio (left, right, ch, n);
        captureForExport (left, right, n);
    }
}

void PrismelAudioProcessor::readTransport()
{
    bool hasBpm = false, hasPpq = false, hasBarStart = false, playing = false;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
            {
                hostBpm.store (*bpm);
                hasBpm = *bpm > 0.0;
            }

            if (const auto ppq = position->getPpqPosition())
            {
                hostPpq.store (*ppq);
                hasPpq = true;
            }

            playing = position->getIsPlaying();

            if (const auto sig = position->getTimeSignature(); sig && sig->numerator > 0 && sig->denominator > 0)
            {
                hostTimeSigNum.store (sig->numerator);
                hostTimeSigDen.store (sig->denominator);
            }

            if (const auto barStart = position->getPpqPositionOfLastBarStart())
            {
                hostBarStartPpq.store (*barStart);
                hasBarStart = true;
            }
        }
    }

    hostHasBpm.store (hasBpm);
    hostHasPpq.store (hasPpq);
    hostHasBarStart.store (hasBarStart);
    hostPlaying.store (playing);
}

void PrismelAudioProcessor::readNoteOns (const juce::MidiBuffer& midi)
{
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isNoteOn (false))
        {
            lastNote.store (message.getNoteNumber());
            lastVelocity.store (message.getVelocity());
            noteCount.fetch_add (1);
        }
    }
}

void PrismelAudioProcessor::captureAudio (const float* left, const float* right, int numChannels, int numSamples) noexcept
{
    tap.push (left, right, numChannels, numSamples);
}

void PrismelAudioProcessor::captureForExport (const float* left, const float* right, int numSamples) noexcept
{
    recorder.captureBlock (left, right, numSamples);
}

double PrismelAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool PrismelAudioProcessor::acceptsMidi() const { return true; }
bool PrismelAudioProcessor::producesMidi() const { return false; }
bool PrismelAudioProcessor::isMidiEffect() const { return false; }

void PrismelAudioProcessor::reset() { resetRequested.store (true); }

juce::AudioProcessorEditor* PrismelAudioProcessor::createEditor() { return new PrismelAudioProcessorEditor (*this); }
bool PrismelAudioProcessor::hasEditor() const { return true; }

int PrismelAudioProcessor::getNumPrograms() { return 1; }
int PrismelAudioProcessor::getCurrentProgram() { return 0; }
void PrismelAudioProcessor::setCurrentProgram (int) {}
const juce::String PrismelAudioProcessor::getProgramName (int) { return "PRISMEL"; }
void PrismelAudioProcessor::changeProgramName (int, const juce::String&) {}

bool PrismelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (out != juce::AudioChannelSet::stereo() && out != juce::AudioChannelSet::mono())
        return false;

    return in == out;
}

void PrismelAudioProcessor::parameterChanged (const juce::String&, float) { paramsDirty.store (true); }

//==============================================================================
void PrismelAudioProcessor::pageSaidHello()
{
    uiReady.store (true);
    paramsDirty.store (true);
    stateDirty.store (true);
}

void PrismelAudioProcessor::pageIsReady() { uiReady.store (true); }

bool PrismelAudioProcessor::takeParamsDirty() { return paramsDirty.exchange (false); }

std::optional<juce::String> PrismelAudioProcessor::takeStateWhenPageReady()
{
    // Held back until the page can take it, so a restore before then is not lost.
    if (uiReady.load() && stateDirty.exchange (false))
        return getUiBlob();

    return std::nullopt;
}

int PrismelAudioProcessor::editorWidth() const { return uiWidth.load(); }
int PrismelAudioProcessor::editorHeight() const { return uiHeight.load(); }

void PrismelAudioProcessor::storeEditorSize (int width, int height)
{
    uiWidth.store (width);
    uiHeight.store (height);
}

juce::String PrismelAudioProcessor::getUiBlob() const
{
    const juce::SpinLock::ScopedLockType lock (uiBlobLock);
    return uiBlob;
}

void PrismelAudioProcessor::setUiBlob (const juce::String& text)
{
    // A text longer than a restore accepts would make every later save unusable.
    if (text.length() > prismel::StateLimits::maxPageStateChars)
        return;

    juce::String previous;
    {
        const juce::SpinLock::ScopedLockType lock (uiBlobLock);
        previous = std::exchange (uiBlob, text);
    }
    // previous is released here, outside the lock.
}

void PrismelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("uiblob", getUiBlob(), nullptr);
    state.setProperty ("uiw", uiWidth.load(), nullptr);
    state.setProperty ("uih", uiHeight.load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PrismelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Checked before any parser runs: JUCE's recurses once per level and has no
    // bound on the work an attribute or a declaration can make it do.
    if (! prismel::stateBlockWithinLimits (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    const auto blob = tree.getProperty ("uiblob", juce::String()).toString();

    // Longer than the page could have stored: the next save would hold more
    // than a restore accepts.
    if (blob.length() > prismel::StateLimits::maxPageStateChars)
        return;

    setUiBlob (blob);

    const auto readInt = [&tree] (const char* key, int fallback) {
        return tree.hasProperty (key) ? tree.getProperty (key).toString().getIntValue() : fallback;
    };

    uiWidth.exchange (juce::jlimit (520, 4096, readInt ("uiw", 1100)));
    uiHeight.exchange (juce::jlimit (180, 2400, readInt ("uih", 680)));

    apvts.replaceState (parameterTreeFrom (tree));

    stateDirty.exchange (true);
    paramsDirty.exchange (true);
}

// The parameter tree holds exactly what a save writes back: one element per
// parameter, its value as a number. Kept as read, an odd text ("0x10") or a
// repeated attribute would be read one way now and written another way, and
// the next restore would differ. The values are the ones the parameter tree
// itself takes from the block: the last element naming a parameter, the first
// of a repeated attribute, the default for a missing value.
juce::ValueTree PrismelAudioProcessor::parameterTreeFrom (const juce::ValueTree& tree)
{
    juce::ValueTree params (tree.getType());

    // From the end, so the last element naming a parameter is the one taken;
    // each goes in at the front, keeping the block's order.
    juce::StringArray taken;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        const auto id = child.getProperty ("id").toString();
        auto* param = apvts.getParameter (id);
        if (param == nullptr || taken.contains (id))
            continue;
        taken.add (id);

        const auto& range = param->getNormalisableRange();
        float value = param->convertFrom0to1 (param->getDefaultValue());
        if (child.hasProperty ("value"))
        {
            // A stored value that is not a finite number ("nan", "inf") would
            // pass every clamp into the parameter; it keeps its current value.
            const auto stored = child.getProperty ("value");
            value = std::isfinite (static_cast<double> (stored)) ? prismel::plainInRange (range, stored) : plainValue (param);
        }

        juce::ValueTree entry ("PARAM");
        entry.setProperty ("id", id, nullptr);
        entry.setProperty ("value", value, nullptr);
        params.addChild (entry, 0, nullptr);
    }
    return params;
}

float PrismelAudioProcessor::plainValue (juce::RangedAudioParameter* param) const
{
    return param->getNormalisableRange().convertFrom0to1 (param->getValue());
}

float PrismelAudioProcessor::paramValue (const juce::String& id) const
{
    if (auto* param = apvts.getParameter (id))
        return plainValue (param);
    return 0.0f;
}

PrismelAudioProcessor::AnalysisParams::AnalysisParams (juce::AudioProcessorValueTreeState& tree)
    : sensitivity (tree.getParameter ("sensitivity")),
      beatSource (tree.getParameter ("beatSource")),
      wHigh (tree.getParameter ("wHigh")),
      wMid (tree.getParameter ("wMid")),
      wBass (tree.getParameter ("wBass")),
      release (tree.getParameter ("release")),
      attack (tree.getParameter ("attack"))
{
}

juce::String PrismelAudioProcessor::tickFrameJSON (double dt)
{
    if (resetRequested.exchange (false))
        analysis.reset();

    // A parameter missing from the tree reads as 0.
    const auto plain = [this] (juce::RangedAudioParameter* param) { return param != nullptr ? plainValue (param) : 0.0f; };

    analysis.setSampleRate (sampleRate.load());
    tap.pull (analysis);

    const float gain = std::pow (10.0f, plain (analysisParams.sensitivity) / 20.0f);

    prismel::HostFacts host;
    host.playing = hostPlaying.load();
    host.hasBpm = hostHasBpm.load();
    host.hasPpq = hostHasPpq.load();
    host.hasBarStart = hostHasBarStart.load();
    host.bpm = hostBpm.load();
    host.ppq = hostPpq.load();
    host.barStartPpq = hostBarStartPpq.load();
    host.tsNum = hostTimeSigNum.load();
    host.tsDen = hostTimeSigDen.load();
    host.beatSource = juce::jlimit (0, 2, static_cast<int> (std::round (plain (analysisParams.beatSource))));

    const float wHigh = plain (analysisParams.wHigh);
    const float wMid = plain (analysisParams.wMid);
    const float wBass = plain (analysisParams.wBass);
    const float release = plain (analysisParams.release);
    const float attack = plain (analysisParams.attack);

    const auto& frame = analysis.analyse (dt, host, gain, attack, release, wBass, wMid, wHigh);

    const int note = lastNote.load();
    const int velocity = lastVelocity.load();
    const int count = noteCount.load();
    const bool playing = hostPlaying.load();
    return prismel::frameToJSON (frame, note, velocity, count, playing);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PrismelAudioProcessor();
}
