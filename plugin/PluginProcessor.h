#pragma once

#include "TptLowpass.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <limits>
#include <memory>

namespace tovo::engine
{
    struct BlockSettings;
    struct Chunk;
    struct Workspace;
}

namespace tovo::simd
{
    class Extremes;
}

//==============================================================================
/** The tovo audio processor: an envelope-triggered resonant sweep filter with
    octave-up, sub-octave and square voices.
*/
class TovoAudioProcessor : public juce::AudioProcessor
{
public:
    TovoAudioProcessor();
    ~TovoAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    /** Decaying peak of the processed output (linear, may exceed 1). Written
        once per block by the audio thread, read by the editor's timer. */
    std::atomic<float> meterLevel { 0.0f };

private:
    // Lets the unit tests inspect the engine without widening the interface.
    friend struct TovoProcessorProbe;

    void resetEngineState() noexcept;
    bool engineStateIsFinite (const float (&lastFiltered)[2], int numChannels) const noexcept;
    float outputGainFor (float decibels) noexcept;
    void setSweptCutoff (float phase, float start, float sweepRatio) noexcept;

    /** The block's chunks, one after another, for one or two channels. Every
        step of a chunk is inlined here, as if written out: left to itself GCC
        keeps some of them as calls and their loops' state goes through
        memory. One function for all of them enters and leaves once a block. */
    template <int channels>
    [[gnu::flatten]] void processChunks (const tovo::engine::BlockSettings&, int numSamples,
                                         tovo::simd::Extremes& output, float (&lastFiltered)[2]) noexcept;

    /** One chunk of a block, step by step. */
    template <int channels>
    void processChunk (const tovo::engine::BlockSettings&, tovo::engine::Chunk,
                       tovo::simd::Extremes& output, float (&lastFiltered)[2]) noexcept;

    /** The filter's coefficients for each run of eight samples of the chunk. */
    void sweepCutoff (const tovo::engine::BlockSettings&, tovo::engine::Chunk) noexcept;

    //==============================================================================
    double sampleRate = 44100.0;

    float envelope = 0.0f;
    float envAttackCoeff = 0.0f;
    float envReleaseCoeff = 0.0f;
    bool triggerArmed = true;

    float sweepPhase = 1.0f;
    float attackRamp = 1.0f;

    float trackLowpass = 0.0f;
    float trackPrevious = 0.0f;
    float flipFlop = 1.0f;
    float subVoice = 0.0f;

    float rectPrevious[2] {};
    float octaveVoice[2] {};

    TptLowpass filter;      // its step runs inline in the engine's filter step
    int filterChannels = 0; // channels of state the filter was prepared with

    juce::SmoothedValue<float> dryGain, octaveGain, subGain, squareGain;
    juce::SmoothedValue<float> outputGain;

    // Pure functions of the sample rate or of a parameter, kept while their
    // inputs are unchanged. They hold no state a listener could hear.
    float trackCoeff = 0.0f, subCoeff = 0.0f, dcPole = 0.0f, cutoffCeiling = 0.0f;
    float cachedOutDecibels = std::numeric_limits<float>::quiet_NaN(), cachedOutGain = 0.0f;
    float cachedSweepRatio = std::numeric_limits<float>::quiet_NaN();
    float cachedSweepPhase = std::numeric_limits<float>::quiet_NaN(), cachedSweepPower = 0.0f;

    // The chunk's signals and the gains' runs: allocated here, not on the
    // audio thread or its stack.
    std::unique_ptr<tovo::engine::Workspace> workspace;

    //==============================================================================
    std::atomic<float>* triggerParam = nullptr;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* dryParam = nullptr;
    std::atomic<float>* octParam = nullptr;
    std::atomic<float>* subParam = nullptr;
    std::atomic<float>* sqrParam = nullptr;
    std::atomic<float>* resParam = nullptr;
    std::atomic<float>* startParam = nullptr;
    std::atomic<float>* stopParam = nullptr;
    std::atomic<float>* rateParam = nullptr;
    std::atomic<float>* outParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovoAudioProcessor)
};
