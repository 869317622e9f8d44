#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <dlfcn.h>

int main (int argc, char** argv)
{
    // The framework opens Xlib with dlopen and closes it at shutdown. Keeping it
    // loaded until exit lets the leak checker see Xlib's own bookkeeping as
    // reachable instead of as leaks from a module that is gone.
    dlopen ("libX11.so.6", RTLD_NOW | RTLD_NODELETE);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
