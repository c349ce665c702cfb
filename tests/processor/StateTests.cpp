// The plug-in state block: its bytes, the round trip, and what a restore
// accepts, refuses and repairs.
#include "ProcessorTestSupport.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using prismel::test::internals;

namespace
{
juce::MemoryBlock saveState (PrismelAudioProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation (block);
    return block;
}

void restore (PrismelAudioProcessor& proc, const juce::MemoryBlock& block)
{
    proc.setStateInformation (block.getData(), (int) block.getSize());
}

// A block with the magic, any length field and any text, as a host might hand it over.
juce::MemoryBlock rawBlock (const juce::String& text, int lengthField, bool terminate = true)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt (lengthField);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (terminate)
        out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock blockOf (const juce::String& xmlText)
{
    return rawBlock (xmlText, (int) xmlText.getNumBytesAsUTF8());
}

// Plain values as the parameters hold them (a bool set to 0.75 is on).
std::vector<float> valuesOf (PrismelAudioProcessor& proc)
{
    std::vector<float> v;
    for (auto* p : proc.getParameters())
    {
        const auto& range = dynamic_cast<juce::RangedAudioParameter&> (*p).getNormalisableRange();
        v.push_back (range.snapToLegalValue (range.convertFrom0to1 (p->getValue())));
    }
    return v;
}

// Moves every parameter well away from its default, each to its own value.
void changeEveryParameter (PrismelAudioProcessor& proc)
{
    float jitter = 0.0f;
    for (auto* param : proc.getParameters())
    {
        param->setValueNotifyingHost (param->getDefaultValue() < 0.5f ? 0.8f - jitter : 0.2f + jitter);
        jitter += 0.01f;
    }
}

const juce::String awkwardBlob()
{
    return juce::String::fromUTF8 ("{\"look\":\"a & b <c> 'd'\",\"name\":\"Gr\xc3\xbc\xc3\x9f \xe4\xb8\xad \xf0\x9f\x8e\xb5\","
                                   "\"lines\":\"one\ntwo\r\n\tthree\"}");
}
} // namespace

TEST (State, RoundTripIntoAFreshInstance)
{
    PrismelAudioProcessor a;
    changeEveryParameter (a);
    a.setUiBlob (awkwardBlob());
    internals (a).uiWidth.store (1333);
    internals (a).uiHeight.store (777);

    PrismelAudioProcessor b;
    restore (b, saveState (a));

    const auto want = valuesOf (a), got = valuesOf (b);
    ASSERT_EQ (got.size(), 13u);
    for (size_t i = 0; i < got.size(); ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (b.getParameters()[(int) i]);
        EXPECT_NEAR (got[i], want[i], 1e-4f) << param->getName (100);
        EXPECT_NE (got[i], param->convertFrom0to1 (param->getDefaultValue())) << param->getName (100);
    }
    EXPECT_EQ (b.getUiBlob(), awkwardBlob());
    EXPECT_EQ (internals (b).uiWidth.load(), 1333);
    EXPECT_EQ (internals (b).uiHeight.load(), 777);
    EXPECT_TRUE (internals (b).stateDirty.load());
    EXPECT_TRUE (internals (b).paramsDirty.load());

    // Saving again gives the same bytes: nothing drifts through a round trip.
    EXPECT_EQ (saveState (b), saveState (a));
}

TEST (State, BlockFormat)
{
    PrismelAudioProcessor proc;
    internals (proc).apvts.getParameter ("hue")->setValueNotifyingHost (0.5f);
    proc.setUiBlob ("x\"y");
    const auto block = saveState (proc);

    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) block.getSize() - 9);
    EXPECT_FALSE (text.containsChar ('\n')) << "one line";

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PRISMEL");
    EXPECT_EQ (xml->getStringAttribute ("uiblob"), "x\"y");
    EXPECT_EQ (xml->getStringAttribute ("uiw"), "1100");
    EXPECT_EQ (xml->getStringAttribute ("uih"), "680");

    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
        if (ids.strings.getLast() == "hue")
        {
            EXPECT_EQ (child->getDoubleAttribute ("value"), 180.0) << "plain value, not normalised";
        }
        if (ids.strings.getLast() == "react")
        {
            EXPECT_EQ (child->getDoubleAttribute ("value"), 85.0);
        }
    }
    ids.sort (false);
    auto want = prismel::paramIds();
    want.sort (false);
    EXPECT_EQ (ids, want);
}

TEST (State, RefusedBlocksChangeNothing)
{
    const auto good = [] { PrismelAudioProcessor p; return saveState (p); }();
    auto noMagic = good;
    static_cast<char*> (noMagic.getData())[0] = 'X';

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        { "empty", {} },
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "no magic", noMagic },
        { "zero length", rawBlock ("<PRISMEL uiw=\"900\"/>", 0) },
        { "negative length", rawBlock ("<PRISMEL uiw=\"900\"/>", -20) },
        { "not XML", blockOf ("this is not xml") },
        { "another plug-in's root", blockOf ("<OTHERSYNTH uiblob=\"theirs\" uiw=\"900\"><PARAM id=\"hue\" value=\"90\"/></OTHERSYNTH>") },
        { "truncated text behind a large length", rawBlock ("<PRISMEL uiblob=\"cut", 4000, false) },
    };

    for (const auto& c : cases)
    {
        PrismelAudioProcessor proc;
        changeEveryParameter (proc);
        proc.setUiBlob ("kept");
        internals (proc).uiWidth.store (1234);
        internals (proc).uiHeight.store (567);
        internals (proc).paramsDirty.store (false);
        const auto before = valuesOf (proc);

        restore (proc, c.block);
        EXPECT_EQ (valuesOf (proc), before) << c.what;
        EXPECT_EQ (proc.getUiBlob(), "kept") << c.what;
        EXPECT_EQ (internals (proc).uiWidth.load(), 1234) << c.what;
        EXPECT_EQ (internals (proc).uiHeight.load(), 567) << c.what;
        EXPECT_FALSE (internals (proc).stateDirty.load()) << c.what;
        EXPECT_FALSE (internals (proc).paramsDirty.load()) << c.what;
    }

    PrismelAudioProcessor proc;
    proc.setStateInformation (nullptr, 0);
    EXPECT_FALSE (internals (proc).stateDirty.load());
}

TEST (State, AcceptedVariants)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        juce::String blob;
        int width, height;
        float hue; // plain
    };

    const juce::String params = "<PARAM id=\"hue\" value=\"90\"/>";
    const Case cases[] = {
        { "lower-case root", blockOf ("<prismel uiblob=\"lc\" uiw=\"800\" uih=\"600\">" + params + "</prismel>"), "lc", 800, 600, 90.0f },
        { "mixed-case root", blockOf ("<Prismel uiblob=\"mc\">" + params + "</Prismel>"), "mc", 1100, 680, 90.0f },
        { "length larger than the data", rawBlock ("<PRISMEL uiblob=\"big\" uiw=\"900\">" + params + "</PRISMEL>", 1 << 20), "big", 900, 680, 90.0f },
        { "no uiblob empties it", blockOf ("<PRISMEL uiw=\"700\" uih=\"500\"/>"), "", 700, 500, 0.0f },
        { "narrow and tall", blockOf ("<PRISMEL uiw=\"300\" uih=\"5000\"/>"), "", 520, 2400, 0.0f },
        { "width not a number, height absent", blockOf ("<PRISMEL uiw=\"wide\"/>"), "", 520, 680, 0.0f },
        { "leading number is taken", blockOf ("<PRISMEL uiw=\"900px\" uih=\"-3\"/>"), "", 900, 180, 0.0f },
        { "bounds kept", blockOf ("<PRISMEL uiw=\"4096\" uih=\"180\"/>"), "", 4096, 180, 0.0f },
        { "just past the bounds", blockOf ("<PRISMEL uiw=\"4097\" uih=\"2401\"/>"), "", 4096, 2400, 0.0f },
        { "lower bounds", blockOf ("<PRISMEL uiw=\"519\" uih=\"179\"/>"), "", 520, 180, 0.0f },
    };

    for (const auto& c : cases)
    {
        PrismelAudioProcessor proc;
        proc.setUiBlob ("old");
        internals (proc).uiWidth.store (1500);
        internals (proc).uiHeight.store (1000);

        restore (proc, c.block);
        EXPECT_EQ (proc.getUiBlob(), c.blob) << c.what;
        EXPECT_EQ (internals (proc).uiWidth.load(), c.width) << c.what;
        EXPECT_EQ (internals (proc).uiHeight.load(), c.height) << c.what;
        EXPECT_NEAR (proc.paramValue ("hue"), c.hue, 1e-3f) << c.what;
        EXPECT_TRUE (internals (proc).stateDirty.load()) << c.what;
        EXPECT_TRUE (internals (proc).paramsDirty.load()) << c.what;
    }
}

TEST (State, RestoreSetsBothFlagsEvenWithoutChanges)
{
    PrismelAudioProcessor proc;
    const auto block = saveState (proc);
    internals (proc).paramsDirty.store (false);

    restore (proc, block);
    EXPECT_TRUE (internals (proc).stateDirty.load());
    EXPECT_TRUE (internals (proc).paramsDirty.load());
}

TEST (State, UiBlobIsReadAndReplacedWhole)
{
    // The page stores its text on one thread while a host saves and restores
    // on another; every text seen must be one that was stored, never a mix.
    PrismelAudioProcessor proc;
    const juce::String texts[] = { juce::String::repeatedString ("a", 3000), juce::String::repeatedString ("b", 17),
                                   awkwardBlob() };
    const auto isKnown = [&texts] (const juce::String& s) { return s == texts[0] || s == texts[1] || s == texts[2]; };
    proc.setUiBlob (texts[0]);

    std::atomic<bool> stop { false };
    std::thread page ([&] {
        for (int i = 0; ! stop.load(); ++i)
            proc.setUiBlob (texts[i % 3]);
    });

    int bad = 0;
    for (int i = 0; i < 300; ++i)
    {
        const auto block = saveState (proc);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (xml == nullptr || ! isKnown (xml->getStringAttribute ("uiblob")))
            ++bad;
        restore (proc, block);
        if (! isKnown (proc.getUiBlob()))
            ++bad;
    }
    stop.store (true);
    page.join();
    EXPECT_EQ (bad, 0);
}
