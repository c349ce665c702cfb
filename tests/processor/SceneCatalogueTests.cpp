#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

using prismel::test::internals;

// The scene parameter's range is written in C++; the scene numbers live in the
// page's catalogue. A scene added on one side only fails here.
TEST (SceneCatalogue, SceneParameterSpansThePageCatalogue)
{
    const auto file = juce::File (PRISMEL_TEST_FIXTURES).getChildFile ("../../ui/js/scenes.js");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

    // the catalogue's entries: "  [number, scene, VARIANT],", numbered 1 up
    int entries = 0;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        const auto t = line.trim();
        if (! t.startsWith ("[") || ! t.endsWith ("],") || t.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf (",", false, false).getIntValue() != entries + 1)
            continue;
        ++entries;
    }
    ASSERT_GT (entries, 0);

    PrismelAudioProcessor proc;
    auto* scene = dynamic_cast<juce::RangedAudioParameter*> (internals (proc).apvts.getParameter ("scene"));
    ASSERT_NE (scene, nullptr);
    EXPECT_EQ (scene->getNormalisableRange().start, 1.0f);
    EXPECT_EQ (static_cast<int> (scene->getNormalisableRange().end), entries);
}
