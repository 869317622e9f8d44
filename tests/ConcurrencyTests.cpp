// Saves and restores on one thread while another processes audio and a third
// moves parameters, as hosts do. Meant to run under ThreadSanitizer.

#include "TestUtilities.h"

#include <atomic>
#include <chrono>
#include <thread>

// Runs three threads against one prepared processor for five seconds. The counters only show that
// each thread got through at least one round. The final check asks that no parameter value ended
// up non-finite.
TEST (Concurrency, StateCallsAudioAndAutomationRunTogether)
{
    TovoAudioProcessor proc;
    proc.prepareToPlay (48000.0, 256);

    juce::MemoryBlock initial;
    proc.getStateInformation (initial);

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 }, stateCalls { 0 }, moves { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (running)
        {
            // Each block is either a burst of a 0.7 sine, in two blocks out of every twenty, or
            // silence, so the input keeps moving between loud and quiet while parameters and state
            // change.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, (n % 20) < 2 ? 0.7f * (float) std::sin (0.03 * i) : 0.0f);
            proc.processBlock (buffer, midi);
            (void) proc.meterLevel.load();
            ++n;
            ++blocks;
        }
    });

    std::thread automation ([&] {
        auto& params = proc.getParameters();
        int n = 0;
        while (running)
        {
            // Walks through every parameter in turn with normalised values 0, 0.37, 0.74, 0.11 and
            // so on ((n × 37) mod 100, over 100), which always stay within 0 to 1.
            params[n % params.size()]->setValueNotifyingHost ((float) ((n * 37) % 100) / 100.0f);
            ++n;
            ++moves;
        }
    });

    std::thread state ([&] {
        juce::MemoryBlock block;
        while (running)
        {
            proc.getStateInformation (block);
            proc.setStateInformation (block.getData(), (int) block.getSize());
            // Restoring the just-saved state and then the initial one swings every parameter
            // between the two states on each pass.
            proc.setStateInformation (initial.getData(), (int) initial.getSize());
            ++stateCalls;
        }
    });

    std::this_thread::sleep_for (std::chrono::seconds (5));
    // The flag must go false before the joins, or each thread's loop would never end.
    running = false;
    audio.join();
    automation.join();
    state.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (stateCalls.load(), 0);
    EXPECT_GT (moves.load(), 0);

    for (auto* p : proc.getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
}
