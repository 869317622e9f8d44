/*
 * Builds each chunk's five gain arrays and sets the engine up for a form and a sample rate. A
 * requested form the machine cannot run is replaced by the best form, and its chunk loops for one
 * and two channels are taken once. prepare must come before processing: it derives every
 * coefficient from the rate, prepares the filter, and puts the state and gains back at rest.
 */
#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace tovo
{
namespace engine
{
    //==============================================================================
    // The parts of the engine every form calls out of line: compiled here,
    // for the baseline instruction set only.

    GainRuns::GainRuns() noexcept
    {
        // NaN equals no target, so each gain's resting run is filled on its first step.
        std::fill (std::begin (filledWith), std::end (filledWith), std::numeric_limits<float>::quiet_NaN());
    }

    void GainRuns::reset (double sampleRate) noexcept
    {
        for (auto& gain : gains)
            gain.reset (sampleRate, sound::gainGlideSeconds);
    }

    const Gains& GainRuns::step (int chunkLength) noexcept
    {
        // Decided before the gains move: a gain that reaches 0 in this
        // chunk is still heard in it.
        const auto isHeard = [&] (int k)
        {
            return gains[k].isSmoothing() || ! juce::exactlyEqual (gains[k].getTargetValue(), 0.0f);
        };

        const VoicesHeard heard { isHeard (octaveIndex), isHeard (subIndex), isHeard (squareIndex) };
        // Rounds up to whole vectors: chunkLength 100 with maxLanes 8 gives 104, and samples 100
        // to 103 of a gliding run are zeroed.
        const auto padded = (chunkLength + maxLanes - 1) / maxLanes * maxLanes;
        auto anyGliding = false;

        for (int k = 0; k < numGains; ++k)
        {
            auto& gain = gains[k];

            if (gain.isSmoothing())
            {
                for (int i = 0; i < chunkLength; ++i)
                    gliding[k][i] = gain.getNextValue();

                std::fill (gliding[k] + chunkLength, gliding[k] + padded, 0.0f);
                values[k] = gliding[k];
                anyGliding = true;
                continue;
            }

            // Refilled only when the target differs from the last fill, so an unchanged resting
            // gain costs no writes.
            if (! juce::exactlyEqual (gain.getTargetValue(), filledWith[k]))
            {
                filledWith[k] = gain.getTargetValue();
                std::fill (resting[k], resting[k] + chunkSize, filledWith[k]);
            }

            values[k] = resting[k];
        }

        answer = { values[dryIndex], values[octaveIndex], values[subIndex], values[squareIndex], values[outputIndex], heard };
        // A gain that ended its glide in this chunk still forces one more step, which switches it
        // to its resting run before the answer may hold.
        answerHolds = ! anyGliding;
        return answer;
    }
}

//==============================================================================
Engine::Engine() : Engine (engine::chosenForm()) {}

Engine::Engine (engine::Form formToUse)
    : form (engine::canRun (formToUse) ? formToUse : engine::bestForm()),
      chunkLoops { engine::chunkLoopOf (form, 1), engine::chunkLoopOf (form, 2) },
      core (std::make_unique<engine::Core>())
{
    // Only debug builds catch it; otherwise the form is silently replaced by bestForm().
    jassert (form == formToUse); // a form this machine cannot run was asked for
}

Engine::~Engine() = default;

void Engine::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    // At least one channel, so channelsProcessed never returns 0 after prepare.
    channels = std::max (1, numChannels);

    auto& k = core->k;
    const auto fs = (float) sampleRate;
    k.follower = engine::FollowerCoefficients (fs);
    k.tracking = 1.0f - std::exp (-sound::trackerCornerRadiansPerSecond / fs);
    k.subSmoothing = 1.0f - std::exp (-sound::subSmoothingRadiansPerSecond / fs);
    k.dcPole = 1.0f + (-sound::dcBlockerRadiansPerSecond / fs);
    k.cutoffCeiling = engine::cutoffCeilingFor (fs);

    core->state.filter.prepare (sampleRate);
    core->state.reset();
    core->gains.reset (sampleRate);
}

void Engine::reset() noexcept
{
    core->state.reset();
}

}
