// One JUCE GUI environment for the whole test run: the processor, the editor
// and the web view all need a message manager on the main thread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstring>

#if JUCE_LINUX || JUCE_BSD
// JUCE's web view runs WebKitGTK in a child process started from this same
// program with this flag, as it does for a standalone application.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);
#endif

int main (int argc, char** argv)
{
#if JUCE_LINUX || JUCE_BSD
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    // Counts as a standalone application, so the web view re-runs this
    // program for its child instead of loading it as a library.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
#endif

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
