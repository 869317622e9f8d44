// processBlock throughput. Reports ns per sample (per frame of all channels)
// and the real-time factor: seconds of audio processed per second of CPU.

#include "PluckInput.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

// One run per combination of the argument lists below: sample rate, channel count and block size,
// read from the ranges by position.
static void processBlock (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto channels = (int) state.range (1);
    const auto blockSize = (int) state.range (2);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TovoAudioProcessor proc;

    useChannels (proc, channels);

    mixInEveryVoice (proc);

    proc.prepareToPlay (sampleRate, blockSize);

    // Ten seconds of input, cycled.
    const auto length = (int) sampleRate * 10 / blockSize * blockSize;
    juce::AudioBuffer<float> input (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, pluckSample (i, sampleRate));

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input, c, position, blockSize);

        proc.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % length;
    }

    const auto frames = (double) state.iterations() * blockSize;
    state.SetItemsProcessed ((int64_t) frames);
    // A rate of frames times 1e-9, inverted, is elapsed seconds over frames times 1e9: nanoseconds
    // per frame.
    state.counters["ns_per_sample"] = benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio divided by elapsed seconds: the real-time factor.
    state.counters["realtime_factor"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

// UseRealTime times by wall clock rather than CPU time.
BENCHMARK (processBlock)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 }, { 32, 128, 512, 2048 } })
    ->ArgNames ({ "fs", "ch", "block" })
    ->UseRealTime()
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
