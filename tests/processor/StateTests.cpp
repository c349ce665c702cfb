// The plug-in state block: its bytes, the round trip, and what a restore
// accepts, refuses and repairs.
#include "ProcessorTestSupport.h"
#include "StateLimits.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using prismel::test::internals;

namespace
{
// Takes a state block as a host would save it.
juce::MemoryBlock saveState (PrismelAudioProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation (block);
    return block;
}

void restore (PrismelAudioProcessor& proc, const juce::MemoryBlock& block)
{
    // Hands over the raw pointer and the size as an int, the way a host calls setStateInformation.
    proc.setStateInformation (block.getData(), (int) block.getSize());
}

// A block with the magic, any length field and any text, as a host might hand it over.
juce::MemoryBlock rawBlock (const juce::String& text, int lengthField, bool terminate = true)
{
    // Block layout: 4 magic bytes, a 4-byte length field (MemoryOutputStream::writeInt writes it
    // little-endian), the UTF-8 text, then an optional zero byte. The length field can be set to
    // anything, so the tests can make it disagree with the text.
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
    // A well-formed block: for "this is not xml" the length field is 15, and the block is 4 + 4 +
    // 15 + 1 = 24 bytes.
    return rawBlock (xmlText, (int) xmlText.getNumBytesAsUTF8());
}

// Plain values as the parameters hold them (a bool set to 0.75 is on).
std::vector<float> valuesOf (PrismelAudioProcessor& proc)
{
    // Converts each normalised value to its plain range and snaps it, so comparisons see what the
    // parameter really holds, not float noise in the normalised value.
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
    // Parameters whose default is below 0.5 go to 0.8 − jitter, the others to 0.2 + jitter. jitter
    // grows by 0.01 per parameter, so no two share a value: the 13th gets 0.68 or 0.32.
    float jitter = 0.0f;
    for (auto* param : proc.getParameters())
    {
        param->setValueNotifyingHost (param->getDefaultValue() < 0.5f ? 0.8f - jitter : 0.2f + jitter);
        jitter += 0.01f;
    }
}

const juce::String awkwardBlob()
{
    // Mixes XML specials, both quote kinds, non-ASCII text and raw line breaks, all of which must
    // survive escaping in the saved XML.
    return juce::String::fromUTF8 ("{\"look\":\"a & b <c> 'd'\",\"name\":\"Gr\xc3\xbc\xc3\x9f \xe4\xb8\xad \xf0\x9f\x8e\xb5\","
                                   "\"lines\":\"one\ntwo\r\n\tthree\"}");
}
} // namespace

TEST (State, RoundTripIntoAFreshInstance)
{
    PrismelAudioProcessor a;
    changeEveryParameter (a);
    a.setUiBlob (awkwardBlob());
    // 1333 × 777 lies inside the size bounds that AcceptedVariants shows (width 520–4096, height
    // 180–2400), so no clamping hides a lost value.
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
        // Each restored value must also differ from the default, so a restore that did nothing
        // cannot pass by chance.
        EXPECT_NE (got[i], param->convertFrom0to1 (param->getDefaultValue())) << param->getName (100);
    }
    EXPECT_EQ (b.getUiBlob(), awkwardBlob());
    EXPECT_EQ (internals (b).uiWidth.load(), 1333);
    EXPECT_EQ (internals (b).uiHeight.load(), 777);
    // A restore raises both flags, so the page picks up the new state and parameters.
    EXPECT_TRUE (internals (b).stateDirty.load());
    EXPECT_TRUE (internals (b).paramsDirty.load());

    // Saving again gives the same bytes: nothing drifts through a round trip.
    EXPECT_EQ (saveState (b), saveState (a));
}

TEST (State, BlockFormat)
{
    PrismelAudioProcessor proc;
    // Normalised 0.5 is saved as the plain 180 that is checked below.
    internals (proc).apvts.getParameter ("hue")->setValueNotifyingHost (0.5f);
    proc.setUiBlob ("x\"y");
    const auto block = saveState (proc);

    // The block must hold more than the 8-byte header plus the terminating zero, so the text
    // cannot be empty.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length field counts only the text: the block size minus 4 magic bytes, 4 length bytes
    // and the final zero.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) block.getSize() - 9);
    // The saved XML is written on a single line.
    EXPECT_FALSE (text.containsChar ('\n')) << "one line";

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PRISMEL");
    // The embedded quote is escaped on save and read back unchanged.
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
            // react was not touched, so it saves its plain default of 85.
            EXPECT_EQ (child->getDoubleAttribute ("value"), 85.0);
        }
    }
    // Sorting both lists case-sensitively compares the saved ids as a set, ignoring order; each id
    // must appear exactly once.
    ids.sort (false);
    auto want = prismel::paramIds();
    want.sort (false);
    EXPECT_EQ (ids, want);
}

TEST (State, RefusedBlocksChangeNothing)
{
    // A valid block from a default processor, used to build the damaged variants.
    const auto good = [] { PrismelAudioProcessor p; return saveState (p); }();
    auto noMagic = good;
    // Only the first magic byte is changed; the rest stays valid.
    static_cast<char*> (noMagic.getData())[0] = 'X';

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // "8 bytes" is a header with no text; the last case claims 4000 bytes but holds an
    // unterminated fragment.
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
        // changeEveryParameter set the flag; it is cleared so that any set flag below would come
        // from the refused restore.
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
    // A null pointer with zero size is refused without touching the state.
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
    // Root names match regardless of case. Absent sizes fall back to 1100 × 680. Sizes are clamped
    // to 520–4096 wide and 180–2400 high: 300 × 5000 becomes 520 × 2400. A width of "wide" reads
    // as no number and clamps up to 520. "900px" keeps its leading 900, and −3 clamps to 180.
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
        // These values differ from both the defaults and the expected values, so each expectation
        // proves a replacement: a missing uiblob empties "old", and a missing size gives the
        // default, not 1500 × 1000.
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
    // Cleared so that the set flag below comes from the restore alone.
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
    // Three texts of very different lengths, so a text torn between two of them would match none.
    const juce::String texts[] = { juce::String::repeatedString ("a", 3000), juce::String::repeatedString ("b", 17),
                                   awkwardBlob() };
    const auto isKnown = [&texts] (const juce::String& s) { return s == texts[0] || s == texts[1] || s == texts[2]; };
    proc.setUiBlob (texts[0]);

    std::atomic<bool> stop { false };
    std::thread page ([&] {
        // The page thread cycles through the texts until stopped, racing with both the saves and
        // the restores below.
        for (int i = 0; ! stop.load(); ++i)
            proc.setUiBlob (texts[i % 3]);
    });

    int bad = 0;
    // 300 rounds, each checking the saved text and then the text after restoring it, since a
    // restore also replaces the blob while the page thread writes it.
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

namespace
{
juce::String repeated (const char* text, int times) { return juce::String::repeatedString (text, times); }

// Wraps `levels` nested <a> elements in the root, so the tree depth is levels + 1.
juce::String nested (int levels)
{
    return "<PRISMEL uiblob=\"deep\">" + repeated ("<a>", levels) + repeated ("</a>", levels) + "</PRISMEL>";
}

juce::String withParams (int count)
{
    // Places `count` identical hue PARAM children under the root, giving count + 1 elements.
    return "<PRISMEL uiblob=\"many\">" + repeated ("<PARAM id=\"hue\" value=\"90\"/>", count) + "</PRISMEL>";
}

juce::String entityBomb (int references)
{
    // Declares one entity of 1000 characters and references it `references` times: 2000 references
    // would expand to 2 000 000 characters.
    return "<?xml version=\"1.0\"?><!DOCTYPE PRISMEL [<!ENTITY e \"" + repeated ("x", 1000)
           + "\">]><PRISMEL uiblob=\"" + repeated ("&e;", references) + "\"/>";
}

double millisecondsToRestore (PrismelAudioProcessor& proc, const juce::MemoryBlock& block)
{
    // Measures wall-clock time with the high-resolution counter, so the bound includes any machine
    // load.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    restore (proc, block);
    return juce::Time::getMillisecondCounterHiRes() - start;
}

// Far above the bound a host needs (100 ms) and what these take (a few ms),
// so that a busy machine still passes; a parser left to the hostile blocks
// crashes or takes seconds. AddressSanitizer makes every byte's read
// several times dearer, so its build gets more room.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kGenerousMs = 5000.0;
#else
constexpr double kGenerousMs = 1000.0;
#endif
} // namespace

// What a crafted project file can hand a restore: nesting that overflows the
// parser's stack, declarations and references that make it work for minutes,
// sizes no state reaches. Each is refused at once and changes nothing.
TEST (State, HostileBlocksAreRefusedQuickly)
{
    using Limits = prismel::StateLimits;
    // Builds text whose whole block is exactly `bytes` long: 9 header and terminator bytes, a
    // 22-character head and a 10-character tail, so the spaces number bytes − 41.
    const auto padded = [] (int bytes) {
        const juce::String head = "<PRISMEL uiblob=\"pad\">", tail = "</PRISMEL>";
        return head + repeated (" ", bytes - 9 - head.length() - tail.length()) + tail;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // Several cases sit exactly one past a limit: nested(maxDepth) adds the root for maxDepth + 1
    // levels, withParams(maxElements) gives maxElements + 1 elements, and maxAttributes extra
    // attributes plus uiblob give maxAttributes + 1.
    const Case cases[] = {
        { "100 000 levels deep", blockOf (nested (100000)) },
        { "4 000 levels deep, within the size", blockOf (nested (4000)) },
        { "one level past the depth", blockOf (nested (Limits::maxDepth)) },
        { "2 000 references to a declared entity", blockOf (entityBomb (2000)) },
        { "a declaration alone", blockOf ("<!DOCTYPE PRISMEL><PRISMEL uiblob=\"x\"/>") },
        { "an entity declared inside", blockOf ("<PRISMEL uiblob=\"x\"><!ENTITY e \"y\"></PRISMEL>") },
        { "an undeclared entity", blockOf ("<PRISMEL uiblob=\"&e;\"/>") },
        { "references past the limit", blockOf ("<PRISMEL uiblob=\"\" x=\"" + repeated ("&amp;", Limits::maxReferences + 1) + "\"/>") },
        { "100 000 references", blockOf ("<PRISMEL uiblob=\"" + repeated ("&#65;", 100000) + "\"/>") },
        { "1 000 000 parameters", blockOf (withParams (1000000)) },
        { "elements past the limit", blockOf (withParams (Limits::maxElements)) },
        { "attributes past the limit", blockOf ("<PRISMEL uiblob=\"x\"" + repeated (" a=\"\"", Limits::maxAttributes) + "/>") },
        { "a 100 MB page state", blockOf ("<PRISMEL uiblob=\"" + repeated ("x", 100 << 20) + "\"/>") },
        { "a page state past the limit", blockOf ("<PRISMEL uiblob=\"" + repeated ("x", Limits::maxPageStateChars + 1) + "\"/>") },
        { "one byte past the block size", blockOf (padded (Limits::maxBlockBytes + 1)) },
        { "invalid UTF-8", [] {
             auto b = blockOf ("<PRISMEL uiblob=\"x\"/>");
             // Offset 8 skips the magic and the length field; text index 17 is the x inside the
             // quotes.
             static_cast<char*> (b.getData())[8 + 17] = (char) 0xc3; // a lead byte before the quote
             return b;
         }() },
        { "a reference past the last character", blockOf ("<PRISMEL uiblob=\"&#x110000;\"/>") },
    };

    for (const auto& c : cases)
    {
        PrismelAudioProcessor proc;
        changeEveryParameter (proc);
        proc.setUiBlob ("kept");
        internals (proc).uiWidth.store (1234);
        // Only the width is primed here; the checks below cover the width, not the height.
        internals (proc).paramsDirty.store (false);
        const auto before = valuesOf (proc);

        EXPECT_LT (millisecondsToRestore (proc, c.block), kGenerousMs) << c.what;
        EXPECT_EQ (valuesOf (proc), before) << c.what;
        EXPECT_EQ (proc.getUiBlob(), "kept") << c.what;
        EXPECT_EQ (internals (proc).uiWidth.load(), 1234) << c.what;
        EXPECT_FALSE (internals (proc).stateDirty.load()) << c.what;
        EXPECT_FALSE (internals (proc).paramsDirty.load()) << c.what;
    }
}

// Right at the limits a block still restores, in far less than a host allows.
TEST (State, BlocksAtTheLimitsRestoreQuickly)
{
    using Limits = prismel::StateLimits;
    const auto longest = repeated ("\"", Limits::maxPageStateChars); // each one written as &quot;
    // Each padding character needs three UTF-8 bytes, so this text presses on the block size
    // rather than on the character count.
    const auto wide = juce::String::fromUTF8 ("\xe3\x81\x82").paddedRight (0x3042, Limits::maxPageStateChars);

    // The parser appends an attribute char by char at each reference, copying
    // what it has so far: the most references in the longest attribute.
    const auto costly = "<PRISMEL uiblob=\"c\" x=\"" + repeated ("y", 15000) + repeated ("&amp;y", Limits::maxReferences - 1)
                        + "\"/>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        juce::String blob;
    };
    const Case cases[] = {
        { "the longest page state, all escaped", [&] { PrismelAudioProcessor p; p.setUiBlob (longest); return saveState (p); }(), longest },
        { "the longest page state, beyond ASCII", [&] { PrismelAudioProcessor p; p.setUiBlob (wide); return saveState (p); }(), wide },
        { "as deep as allowed", blockOf (nested (Limits::maxDepth - 1)), "deep" },
        { "as many elements as allowed", blockOf (withParams (Limits::maxElements - 1)), "many" },
        { "the costliest attribute", blockOf (costly), "c" },
    };

    for (const auto& c : cases)
    {
        // Asserted first, so a limit change that pushes a case over the block size stops the test
        // instead of making it a refused case.
        ASSERT_LE (c.block.getSize(), (size_t) Limits::maxBlockBytes) << c.what;
        PrismelAudioProcessor proc;
        EXPECT_LT (millisecondsToRestore (proc, c.block), kGenerousMs) << c.what;
        EXPECT_EQ (proc.getUiBlob(), c.blob) << c.what;
        EXPECT_TRUE (internals (proc).stateDirty.load()) << c.what;
    }

    // The page cannot store a text that its next restore would refuse.
    PrismelAudioProcessor proc;
    proc.setUiBlob ("kept");
    // A text one character over maxPageStateChars is refused whole, and the previous blob stays.
    proc.setUiBlob (longest + "x");
    EXPECT_EQ (proc.getUiBlob(), "kept");
}

// Whatever a restore accepts, saving it and restoring that gives the same
// parameters and the same page state, and saving again the same bytes.
TEST (State, AcceptedBlocksComeBackTheSame)
{
    // Wraps a raw attribute string in a hue PARAM, so malformed values reach the parser as
    // written.
    const auto hue = [] (const juce::String& value) {
        return blockOf ("<PRISMEL uiblob=\"p\"><PARAM id=\"hue\" " + value + "/></PRISMEL>");
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // Odd but accepted inputs. The test demands no particular value from them, only that whatever
    // the restore makes of them survives a save and a second restore unchanged.
    const Case cases[] = {
        { "value given twice", hue ("value=\"58\" value=\"79\"") },
        { "hexadecimal", hue ("value=\"0x10\"") },
        { "decimal comma", hue ("value=\"1,5\"") },
        { "a platform's infinity", hue ("value=\"1.#INF\"") },
        { "beyond float", hue ("value=\"1e39\"") },
        { "no value", hue ("") },
        { "trailing text", hue ("value=\"12abc\"") },
        { "the page state given twice", blockOf ("<PRISMEL uiblob=\"first\" uiblob=\"second\"/>") },
        { "the page state as binary", blockOf ("<PRISMEL base64:uiblob=\"aGVsbG8=\"/>") },
        { "one parameter twice", blockOf ("<PRISMEL><PARAM id=\"hue\" value=\"58\"/><PARAM id=\"hue\" value=\"79\"/></PRISMEL>") },
        { "a parameter under another name", blockOf ("<PRISMEL><OTHER id=\"hue\" value=\"33\"/></PRISMEL>") },
        { "nested and unknown elements", blockOf ("<PRISMEL><PARAM id=\"x\" value=\"1\"><PARAM id=\"hue\" value=\"7\"/></PARAM>text</PRISMEL>") },
        { "raw line breaks in single quotes", blockOf ("<PRISMEL uiblob='a\"b\r\nc\td'/>") },
        { "a choice between its steps", blockOf ("<PRISMEL><PARAM id=\"colour\" value=\"2.6\"/><PARAM id=\"scene\" value=\"7.5\"/></PRISMEL>") },
        { "a surrogate", blockOf ("<PRISMEL uiblob=\"&#xD800;&#233;\"/>") },
        { "lower-case root and unknown attributes", blockOf ("<prismel uiblob=\"lc\" extra=\"&lt;x&gt;\"/>") },
    };

    for (const auto& c : cases)
    {
        PrismelAudioProcessor first;
        restore (first, c.block);
        // stateDirty is set only by an accepted restore, so a refusal stops this case here.
        ASSERT_TRUE (internals (first).stateDirty.load()) << c.what << ": not accepted";
        const auto saved = saveState (first);

        PrismelAudioProcessor second;
        restore (second, saved);
        ASSERT_TRUE (internals (second).stateDirty.load()) << c.what << ": its save was refused";

        EXPECT_EQ (valuesOf (second), valuesOf (first)) << c.what;
        EXPECT_EQ (second.getUiBlob(), first.getUiBlob()) << c.what;
        // The second save must equal the first: one restore normalises the block, and later rounds
        // change nothing.
        EXPECT_EQ (saveState (second), saved) << c.what;
    }
}
