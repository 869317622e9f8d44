#pragma once

#include "Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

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
    /** The signal engine: its state, and the steps a block goes through. */
    tovo::Engine engine;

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
