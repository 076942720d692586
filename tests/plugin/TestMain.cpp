#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// The value tree state runs a timer, which needs JUCE's message manager; no window is ever opened.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
