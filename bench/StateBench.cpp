// A host's restore of the plug-in state: the longest page state, the costliest block the
// limits still let through to the parser, and a hostile one refused unparsed.
// Each must stay far below the 100 ms a host allows.
#include "PluginProcessor.h"
#include "StateLimits.h"

#include <benchmark/benchmark.h>

namespace
{
juce::MemoryBlock blockOf (const juce::String& xmlText)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) xmlText.getNumBytesAsUTF8());
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

void restoreRun (benchmark::State& state, const juce::MemoryBlock& block)
{
    PrismelAudioProcessor proc;
    for (auto _ : state)
        proc.setStateInformation (block.getData(), (int) block.getSize());
}

void BM_RestoreLongestPageState (benchmark::State& state)
{
    PrismelAudioProcessor source;
    source.setUiBlob (juce::String::repeatedString ("\"", prismel::StateLimits::maxPageStateChars));
    juce::MemoryBlock block;
    source.getStateInformation (block);
    restoreRun (state, block);
}

void BM_RestoreCostliestAccepted (benchmark::State& state)
{
    // JUCE's parser copies an attribute's text so far at every reference in it.
    const auto refs = prismel::StateLimits::maxReferences - 1;
    restoreRun (state, blockOf ("<PRISMEL uiblob=\"c\" x=\"" + juce::String::repeatedString ("y", 15000)
                                + juce::String::repeatedString ("&amp;y", refs) + "\"/>"));
}

void BM_RefuseDeepState (benchmark::State& state)
{
    const int levels = 100000;
    restoreRun (state, blockOf ("<PRISMEL>" + juce::String::repeatedString ("<a>", levels)
                                + juce::String::repeatedString ("</a>", levels) + "</PRISMEL>"));
}
} // namespace

BENCHMARK (BM_RestoreLongestPageState)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RestoreCostliestAccepted)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RefuseDeepState)->Unit (benchmark::kMicrosecond);
