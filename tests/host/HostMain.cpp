// One JUCE GUI environment for the host tests: VST3 hosting, like the plug-in
// inside a real host, needs a message manager on the main thread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
