// The built VST3, loaded the way a host loads it: through JUCE's own VST3
// hosting, across the plug-in's real module boundary.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <limits>

namespace
{
// Built once, on first call, from the PRISMEL_VST3_BUNDLE macro's path; every test then shares
// this one File by reference.
const juce::File& bundle()
{
    static const juce::File file { juce::String (PRISMEL_VST3_BUNDLE) };
    return file;
}

// Asks JUCE's VST3 format for every plug-in type in the bundle. Each call scans anew, and the
// array is empty when the bundle is missing or holds no plug-in.
juce::OwnedArray<juce::PluginDescription> scan()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle().getFullPathName());
    return found;
}

// Returns null, without failing the test itself, when the scan finds nothing, so each caller
// asserts on the pointer. A non-empty error string adds a non-fatal failure, but whatever instance
// was made is still returned.
std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
{
    const auto found = scan();
    if (found.isEmpty())
        return {};
    // The instance keeps its module loaded; the manager may go.
    juce::AudioPluginFormatManager formats;
    // The manager owns the format created with new and deletes it with itself when this function
    // returns.
    formats.addFormat (new juce::VST3PluginFormat());
    juce::String error;
    // Only the first description is used; BundleIsFoundWithItsIdentity asserts that the bundle
    // holds exactly one.
    auto instance = formats.createPluginInstance (*found[0], rate, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// One input bus and one output bus, matching the plug-in's single main buses, so setBusesLayout
// and checkBusesLayoutSupported judge only the channel sets.
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// The 13 parameters as the host must see them, in host index order.
struct ParamRow
{
    // Compared, after JUCE's hashing, with the host's parameter ID, and used as the PARAM id
    // attribute when reading the saved state.
    const char* id;
    const char* name;
    float defaultValue; // normalised
    // Must equal the text of the value a freshly loaded instance holds.
    const char* defaultText;
    // A value whose text must read as probeText. HostileValuesNeverReachTheParameters also sends
    // it before each case, so it becomes the last good value there.
    float probe; // normalised
    const char* probeText;
};

// Tests index this table and the host's parameters by the same position, so row i describes host
// parameter i. For example, scene's probe 1.0 must read "34", its last step.
const ParamRow kParams[] = {
    { "scene", "Scene", 0.0f, "1", 1.0f, "34" },
    { "hue", "Hue", 0.0f, "0 \xc2\xb0", 1.0f, "360 \xc2\xb0" },
    { "hue2", "Hue 2", 0.0f, "0 \xc2\xb0", 0.5f, "180 \xc2\xb0" },
    { "react", "React", 0.85f, "85 %", 0.0f, "0 %" },
    { "colour", "Colour Mode", 0.0f, "Colour", 0.75f, "Black & White" },
    { "autoPilot", "Auto Pilot", 0.0f, "Off", 1.0f, "On" },
    { "sensitivity", "Sensitivity", 0.5f, "0.0 dB", 0.0f, "-24.0 dB" },
    { "attack", "React Attack", 0.45399f, "10 ms", 0.5f, "14 ms" },
    { "release", "React Release", 0.35574f, "150 ms", 0.5f, "316 ms" },
    { "wBass", "Bass Weight", 0.5f, "1.00", 1.0f, "2.00" },
    { "wMid", "Mid Weight", 0.5f, "1.00", 0.0f, "0.00" },
    { "wHigh", "High Weight", 0.5f, "1.00", 0.25f, "0.50" },
    { "beatSource", "Beat Source", 1.0f, "Hybrid", 0.5f, "Auto" },
};

// Reads the rows' multibyte sequences as UTF-8, so that they compare equal to the text the plug-in
// returns.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
} // namespace

TEST (Host, BundleIsFoundWithItsIdentity)
{
    ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
    // The module must sit at the Linux x86_64 path inside the bundle, beside its page under
    // Resources.
    EXPECT_TRUE (bundle().getChildFile ("Contents/x86_64-linux/Halvorin Prismel.so").existsAsFile());
    EXPECT_TRUE (bundle().getChildFile ("Contents/Resources/ui/index.html").existsAsFile())
        << "the page must travel inside the bundle";

    juce::VST3PluginFormat format;
    EXPECT_TRUE (format.fileMightContainThisPluginType (bundle().getFullPathName()));

    const auto found = scan();
    // Exactly one type, so found[0] in load() names the only plug-in.
    ASSERT_EQ (found.size(), 1);
    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Halvorin Prismel");
    EXPECT_EQ (d.manufacturerName, "Halvorin");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (Host, InstanceReportsThePluginsFacts)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "Halvorin Prismel");
    EXPECT_EQ (instance->getPluginDescription().manufacturerName, "Halvorin");
    EXPECT_EQ (instance->getPluginDescription().version, "1.0.0");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);

    // Latency is read after prepareToPlay, and the instance is released again before the bus
    // checks.
    instance->prepareToPlay (44100.0, 256);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    instance->releaseResources();

    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
}

TEST (Host, ThirteenParametersInLayoutOrder)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    const auto& params = instance->getParameters();

    // JUCE's VST3 wrapper adds its own bypass after the plug-in's parameters.
    ASSERT_EQ (params.size(), 14);
    // The wrapper's bypass comes last, so indices 0 to 12 are the plug-in's own and line up with
    // kParams.
    EXPECT_EQ (params[13], instance->getBypassParameter());

    for (int i = 0; i < 13; ++i)
    {
        const auto& row = kParams[i];
        auto* param = params[i];
        SCOPED_TRACE (row.id);

        EXPECT_EQ (param->getName (100), row.name);
        // Only the hosted parameter type exposes an ID. An ASSERT inside this loop ends the whole
        // test at the first parameter that fails it.
        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (param);
        ASSERT_NE (withId, nullptr);
        // JUCE's wrapper hashes the ID (Studio One compatible, its default).
        EXPECT_EQ (withId->getParameterID(),
                   juce::String (juce::VST3ClientExtensions::convertJuceParameterId (row.id, true)));
        // A fresh instance must both report its default and hold it.
        EXPECT_NEAR (param->getDefaultValue(), row.defaultValue, 1e-4f);
        EXPECT_NEAR (param->getValue(), row.defaultValue, 1e-4f);
        EXPECT_EQ (param->getCurrentValueAsText(), utf8 (row.defaultText));
        // 128 characters is far above any probe text in the table, so no expected text is cut
        // short.
        EXPECT_EQ (param->getText (row.probe, 128), utf8 (row.probeText));
        // (A host's own length limit is JUCE's hosting side: it cuts the text itself.)
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getLabel(), "");
    }
}

// A host interpolates automation between the values of a parameter without
// steps: a ramp from one scene to another would pass through every scene between.
TEST (Host, StepwiseParametersReportTheirSteps)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    const auto& params = instance->getParameters();

    // index points into kParams and the host's parameters; steps 0 marks a continuous parameter,
    // for which JUCE reports its default step count.
    const struct
    {
        int index;
        int steps; // 0: continuous
    } cases[] = { { 0, 34 }, { 4, 5 }, { 5, 2 }, { 12, 3 }, { 1, 0 }, { 7, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (kParams[c.index].id);
        auto* param = params[c.index];
        EXPECT_EQ (param->isDiscrete(), c.steps > 0);
        // For example, colour (index 4) must report 5 steps, autoPilot 2, beatSource 3, while hue
        // and attack report JUCE's default.
        EXPECT_EQ (param->getNumSteps(), c.steps > 0 ? c.steps : juce::AudioProcessor::getDefaultNumParameterSteps());
    }

    auto* scene = params[0];
    // Step k sits at k/33: step 11 is 0.333..., which must read "12" and parse back to within
    // 1e-6.
    for (int step = 0; step < 34; ++step)
    {
        const auto normalised = (float) step / 33.0f;
        EXPECT_EQ (scene->getText (normalised, 128), juce::String (step + 1)) << step;
        EXPECT_NEAR (scene->getValueForText (juce::String (step + 1)), normalised, 1e-6f) << step;
    }
}

namespace
{
// Audio must come out byte for byte as it went in, while MIDI arrives in every block.
void expectBitExactPassThrough (const juce::AudioChannelSet& set)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    // The same set on both sides; a mismatched pair is refused, as MismatchedLayoutsAreRefused
    // checks.
    ASSERT_TRUE (instance->setBusesLayout (layoutOf (set, set)));
    const int channels = set.size();
    ASSERT_EQ (instance->getTotalNumInputChannels(), channels);
    ASSERT_EQ (instance->getTotalNumOutputChannels(), channels);

    instance->prepareToPlay (48000.0, 512);

    // The seed depends on the channel count, so mono and stereo see different signals, and each
    // run repeats its own.
    juce::Random random (99 + channels);
    // Cycled over 400 blocks, so each size runs 50 times, including single samples, odd lengths
    // and blocks shorter than the prepared 512.
    const int sizes[] = { 512, 1, 37, 256, 511, 64, 480, 7 };
    for (int block = 0; block < 400; ++block)
    {
        // Block 9 uses sizes[1], a one-sample buffer, where nextInt (1) puts all three events at
        // sample 0.
        const int n = sizes[block % (int) std::size (sizes)];
        juce::AudioBuffer<float> buffer (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        // A copy taken before processing, because processBlock works in place.
        const juce::AudioBuffer<float> before (buffer);

        juce::MidiBuffer midi;
        // Cycles the channel over 1 to 16, the note over 0 to 127 and the velocity over 1 to 127,
        // so the velocity is never 0.
        midi.addEvent (juce::MidiMessage::noteOn (1 + block % 16, block % 128, (juce::uint8) (1 + block % 127)), random.nextInt (n));
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), random.nextInt (n));
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, block % 128), random.nextInt (n));

        instance->processBlock (buffer, midi);

        // memcmp compares bit patterns, so a flipped sign on zero or a changed NaN payload fails
        // where float == might not.
        for (int c = 0; c < channels; ++c)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), before.getReadPointer (c), sizeof (float) * (size_t) n), 0)
                << "block " << block << ", channel " << c;
    }
    instance->releaseResources();
}
} // namespace

TEST (Host, StereoPassesAudioBitExact) { expectBitExactPassThrough (juce::AudioChannelSet::stereo()); }
TEST (Host, MonoPassesAudioBitExact) { expectBitExactPassThrough (juce::AudioChannelSet::mono()); }

TEST (Host, MismatchedLayoutsAreRefused)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    using Set = juce::AudioChannelSet;
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::mono())));
    // 5.1 is refused even when both sides match; only equal mono or stereo pairs pass.
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (Set::create5point1(), Set::create5point1())));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutOf (Set::mono(), Set::mono())));
}

namespace
{
// The host's state block wraps the plug-in's own block (the IComponent
// state); these helpers unwrap it and wrap a crafted one.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    // Stays empty when the host state is not JUCE's binary XML or has no IComponent child;
    // pluginXml of an empty block then gives null, which the tests assert against.
    juce::MemoryBlock mem;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            mem.fromBase64Encoding (child->getAllSubText());
    return mem;
}

// The plug-in's XML inside a component state (JUCE may append its own data after it).
std::unique_ptr<juce::XmlElement> pluginXml (const juce::MemoryBlock& component)
{
    // Parses only the XML at the start of the block, so any data JUCE appends after it is ignored.
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

// Builds the same shape componentState reads, so componentState (hostStateWrapping (x)) gives x
// back.
juce::MemoryBlock hostStateWrapping (const juce::MemoryBlock& pluginBlock)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (pluginBlock.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}

juce::MemoryBlock saveThroughHost (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

void restoreThroughHost (juce::AudioPluginInstance& instance, const juce::MemoryBlock& block)
{
    instance.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (Host, StateSurvivesSaveAndRestoreIntoAFreshInstance)
{
    // Quotes, an ampersand, angle brackets and non-ASCII UTF-8 all have to survive XML escaping
    // and the base64 round trip unchanged.
    const auto blob = juce::String::fromUTF8 ("{\"preset\":\"Night & \\\"Day\\\" <1>\",\"name\":\"Gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xb5\"}");

    // The state the page and the editor would have left: every parameter
    // off its default, the page's text and an editor size.
    juce::XmlElement crafted ("PRISMEL");
    crafted.setAttribute ("uiblob", blob);
    crafted.setAttribute ("uiw", 1234);
    crafted.setAttribute ("uih", 789);
    // plain is what the state stores and normalised what the host must then read. Scene 12 is
    // 11/33 because scene 1 sits at 0; sensitivity 12 is 0.75 on the range from -24 to 24 dB that
    // kParams implies.
    const struct
    {
        const char* id;
        double plain;
        float normalised;
    } values[] = {
        { "scene", 12, 11.0f / 33.0f },
        { "hue", 200, 200.0f / 360.0f },
        { "hue2", 45, 0.125f },
        { "react", 40, 0.4f },
        { "colour", 4, 1.0f },
        { "autoPilot", 1, 1.0f },
        { "sensitivity", 12, 0.75f },
        { "attack", 14.14, 0.5f },
        { "release", 316, 0.5f },
        { "wBass", 1.5, 0.75f },
        { "wMid", 0, 0.0f },
        { "wHigh", 2, 1.0f },
        { "beatSource", 0, 0.0f },
    };
    // Written in kParams order, because the checks below pair values[i] with host parameter i.
    for (const auto& v : values)
    {
        auto* param = crafted.createNewChildElement ("PARAM");
        param->setAttribute ("id", v.id);
        param->setAttribute ("value", v.plain);
    }
    juce::MemoryBlock pluginBlock;
    juce::AudioProcessor::copyXmlToBinary (crafted, pluginBlock);

    auto a = load();
    ASSERT_NE (a, nullptr);
    restoreThroughHost (*a, hostStateWrapping (pluginBlock));

    // The host's view of the parameters follows the restore.
    for (int i = 0; i < 13; ++i)
        EXPECT_NEAR (a->getParameters()[i]->getValue(), values[i].normalised, 1e-3f) << values[i].id;

    // A's own save goes into a fresh instance B, so the state must survive being produced by the
    // plug-in itself, not only the crafted block.
    const auto fromA = saveThroughHost (*a);
    auto b = load();
    ASSERT_NE (b, nullptr);
    restoreThroughHost (*b, fromA);
    const auto fromB = saveThroughHost (*b);

    for (int i = 0; i < 13; ++i)
        EXPECT_NEAR (b->getParameters()[i]->getValue(), values[i].normalised, 1e-3f) << values[i].id;

    const auto xmlA = pluginXml (componentState (fromA));
    const auto xmlB = pluginXml (componentState (fromB));
    ASSERT_NE (xmlA, nullptr);
    ASSERT_NE (xmlB, nullptr);
    // With false, attribute order counts as well, so A and B must save identical XML.
    EXPECT_TRUE (xmlA->isEquivalentTo (xmlB.get(), false));

    EXPECT_EQ (xmlB->getTagName(), "PRISMEL");
    EXPECT_EQ (xmlB->getStringAttribute ("uiblob"), blob);
    EXPECT_EQ (xmlB->getIntAttribute ("uiw"), 1234);
    EXPECT_EQ (xmlB->getIntAttribute ("uih"), 789);
    for (const auto& v : values)
    {
        auto* param = xmlB->getChildByAttribute ("id", v.id);
        ASSERT_NE (param, nullptr) << v.id;
        // Compared as numbers within 1e-3, since values such as attack's 14.14 pass through the
        // normalised range.
        EXPECT_NEAR (param->getDoubleAttribute ("value"), v.plain, 1e-3) << v.id;
    }
}

TEST (Host, ForeignStateLeavesTheInstanceAlone)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    // A snapshot of the untouched state; the foreign block below carries a uiw that would change
    // it if taken.
    const auto before = pluginXml (componentState (saveThroughHost (*instance)));
    ASSERT_NE (before, nullptr);

    juce::XmlElement other ("OTHERPLUGIN");
    other.setAttribute ("uiw", 2000);
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (other, foreign);
    restoreThroughHost (*instance, hostStateWrapping (foreign));

    const auto after = pluginXml (componentState (saveThroughHost (*instance)));
    ASSERT_NE (after, nullptr);
    // Unchanged means the foreign tag was refused as a whole, with no attribute applied.
    EXPECT_TRUE (after->isEquivalentTo (before.get(), false));
}

// A host may hand any parameter any normalised value: after a restore it must
// read back what it read before (pluginval's state restoration), and the
// switch only ever reads as 0 or 1.
TEST (Host, RestoringAStateGivesBackWhatTheHostRead)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    const auto& params = instance->getParameters();
    // A fixed seed keeps the scrambled values, and so any failure, repeatable.
    juce::Random random (8);

    // Values between steps for the stepped parameters, plus both ends.
    for (const float first : { 0.049f, 0.36f, 0.5f, 0.64f, 0.97f, 0.0f, 1.0f })
    {
        for (int i = 0; i < 13; ++i)
        {
            SCOPED_TRACE (juce::String (kParams[i].id) + " first set to " + juce::String (first));
            auto* param = params[i];
            param->setValue (first);
            const auto saved = saveThroughHost (*instance);
            restoreThroughHost (*instance, saved);
            // What the host reads after one save and restore; it need not equal first.
            const auto read = param->getValue();

            if (juce::String (kParams[i].id) == "autoPilot")
            {
                EXPECT_TRUE (read == 0.0f || read == 1.0f) << read;
            }

            // Scrambling and then restoring the same block must return exactly to read, so one
            // round trip already lands on a value that restores to itself.
            param->setValue (random.nextFloat());
            restoreThroughHost (*instance, saved);
            EXPECT_NEAR (param->getValue(), read, 1e-5f);
        }
    }
}

namespace
{
// The plain value the plug-in itself holds for a parameter, as its state saves it.
juce::String savedValue (juce::AudioPluginInstance& instance, const char* id)
{
    // Sentinel strings instead of a crash, so an expectation fails and prints what was missing.
    const auto xml = pluginXml (componentState (saveThroughHost (instance)));
    if (xml == nullptr)
        return "no state";
    auto* param = xml->getChildByAttribute ("id", id);
    return param != nullptr ? param->getStringAttribute ("value") : "no parameter";
}

// The host's value goes both ways a VST3 host sends one: at once to the edit
// controller (setParamNormalized) and with the next block to the processor.
void hostSends (juce::AudioPluginInstance& instance, juce::AudioProcessorParameter& param, float value)
{
    param.setValue (value);
    // Two channels of 64 samples of silence, matching the 64-sample preparation in
    // HostileValuesNeverReachTheParameters.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    // The processor picks up the new value only from a block, so one empty block follows each
    // send.
    instance.processBlock (buffer, midi);
}
} // namespace

// Whatever a host sends, the plug-in keeps a finite value within the range:
// NaN leaves the last good value, anything else is clamped.
TEST (Host, HostileValuesNeverReachTheParameters)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    // Prepared for 64-sample blocks, the size hostSends uses.
    instance->prepareToPlay (48000.0, 64);
    const auto& params = instance->getParameters();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    const struct
    {
        float sent;
        const char* keeps; // "good", "lowest" or "highest"
    } cases[] = { { nan, "good" }, { inf, "highest" }, { -inf, "lowest" }, { -1.0f, "lowest" }, { 2.0f, "highest" }, { 1e30f, "highest" } };

    for (int i = 0; i < 13; ++i)
    {
        const auto* id = kParams[i].id;
        auto& param = *params[i];

        // The bounds are read in the plug-in's own saved text, so the later comparison is exact
        // string equality.
        hostSends (*instance, param, 0.0f);
        const auto lowest = savedValue (*instance, id);
        hostSends (*instance, param, 1.0f);
        const auto highest = savedValue (*instance, id);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (id) + " sent " + juce::String (c.sent));
            // Set before each case, so the value a NaN must leave in place is known.
            hostSends (*instance, param, kParams[i].probe);
            const auto good = savedValue (*instance, id);

            hostSends (*instance, param, c.sent);
            // Picks the expected text by the case's keeps: good, lowest or highest.
            const auto want = juce::String (c.keeps) == "good" ? good : juce::String (c.keeps) == "lowest" ? lowest
                                                                                                           : highest;
            EXPECT_EQ (savedValue (*instance, id), want);
        }
    }

    const auto xml = pluginXml (componentState (saveThroughHost (*instance)));
    ASSERT_NE (xml, nullptr);
    // The final saved state, as XML text, must not spell out nan or inf in any case.
    const auto text = xml->toString();
    EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << text;
    instance->releaseResources();
}
