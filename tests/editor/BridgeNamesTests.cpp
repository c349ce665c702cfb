/*
 * Reads the page's name list straight from the script text and the editor's list from the running
 * page's initialisation data, sorts both, and requires them to be equal; the count check catches a
 * parse that found the wrong block.
 */
#include "WebViewSupport.h"

using namespace prismel::test;

// The native functions the editor registers are the page's list, in
// ui/js/bridge.js, which the page and its fake back end share.
TEST (WebViewBridgeNames, EditorRegistersThePageList)
{
    const auto file = fixture ("../..").getChildFile ("ui/js/bridge.js");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    // Only the text between the frozen array's opening and the first "]);" is kept, and each
    // non-blank line in it is one quoted name with a trailing comma.
    const auto block = file.loadFileAsString()
                           .fromFirstOccurrenceOf ("NATIVE_FUNCTIONS = Object.freeze([", false, false)
                           .upToFirstOccurrenceOf ("]);", false, false);
    juce::StringArray page;
    for (const auto& line : juce::StringArray::fromLines (block))
        if (line.trim().isNotEmpty())
            page.add (line.trim().trimCharactersAtEnd (",").unquoted());
    ASSERT_EQ (page.size(), 23);

    TemporaryHome home;
    PrismelAudioProcessor proc;
    EditorHarness ui (proc);
    ui.show();
    ASSERT_TRUE (ui.waitForPage());
    const auto registered = ui.eval ("JSON.stringify(window.__JUCE__.initialisationData.__juce__functions)");
    ASSERT_TRUE (registered.has_value());
    juce::StringArray editor;
    const auto list = juce::JSON::parse (registered->toString());
    if (auto* a = list.getArray())
        for (const auto& v : *a)
            editor.add (v.toString());
    editor.sort (false);
    page.sort (false);
    EXPECT_EQ (editor, page);
}
