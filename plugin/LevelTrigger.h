#pragma once

#include "SoundConstants.h"

#include <cmath>

namespace tovo::engine
{
    /** The level follower's one-pole coefficients at a sample rate. */
    struct FollowerCoefficients
    {
        explicit FollowerCoefficients (float sampleRate) noexcept
            : attack (1.0f - std::exp (-1.0f / (sound::followerAttackSeconds * sampleRate))),
              release (1.0f - std::exp (-1.0f / (sampleRate * sound::followerReleaseSeconds)))
        {
        }

        float attack, release;
    };

    /** The level follower and the trigger, one sample at a time: what decides
        where tovo's sweeps start. The engine steps it inside its detector;
        tovo-render runs the same steps on a file's input to mark where the
        plug-in triggered. The level is the magnitude of the mono sum of the
        first two channels, (left + right) * 0.5. */
    struct LevelTrigger
    {
        float envelope = 0.0f;
        bool armed = true;

        /** Follows one sample's level; true when a trigger fires on it.
            Always inlined, like every function the engine's forms share. */
        [[gnu::always_inline]] bool follow (float level, const FollowerCoefficients& k, float trigger, float rearmLevel) noexcept
        {
            const auto coefficient = level > envelope ? k.attack : k.release;
            envelope = envelope + (level - envelope) * coefficient;

            if (armed && envelope >= trigger)
            {
                armed = false;
                return true;
            }

            if (! armed && envelope < rearmLevel)
                armed = true;

            return false;
        }

        static float rearmLevelFor (float trigger) noexcept { return sound::rearmFraction * trigger; }
    };
}
