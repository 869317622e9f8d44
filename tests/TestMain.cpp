#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "WindowManagerAtoms.h"

int main (int argc, char** argv)
{
    const WindowManagerAtoms windowManagerAtoms;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
