#pragma once

/** Every constant of tovo's sound, with its unit: the engine computes with
    these, and the tools that draw what it does (tovo-render's level plot and
    spectrogram) use the same ones.

    Each value is the float the engine has computed with since 0.1.0, written
    out digit for digit: where a value derives from another (2 pi times a
    corner frequency, say), the comment says from what, and the literal keeps
    its rounding, which a recomputation need not give. Changing any of them
    changes the sound (tests/golden/engine-output.txt).
*/
namespace tovo::sound
{
    //==============================================================================
    // The level follower and the trigger.

    /** The follower's time constants: it rises towards a louder level in 1 ms
        and falls in 80 ms (one-pole, coefficient 1 - exp (-1 / (time * rate))). */
    inline constexpr float followerAttackSeconds = 0.001f;
    inline constexpr float followerReleaseSeconds = 0.08f;

    /** After a trigger the level must fall below this fraction of the
        threshold before the next trigger can fire. */
    inline constexpr float rearmFraction = 0.4f;

    //==============================================================================
    // The sub-octave voice.

    /** The zero-crossing tracker's low-pass corner, 600 Hz, in rad/s (2 pi x 600);
        the flip-flop changes sign where the tracked input crosses zero upwards. */
    inline constexpr float trackerCornerRadiansPerSecond = 3769.9114f;

    /** The sub voice's smoothing corner, 1200 Hz, in rad/s (2 pi x 1200). */
    inline constexpr float subSmoothingRadiansPerSecond = 7539.8228f;

    /** The sub voice's square, as a multiple of the followed level. */
    inline constexpr float subLevel = 1.6f;

    //==============================================================================
    // The gate that shuts the derived voices while the level is very low.

    /** Shut at and below this level; fully open 1 / gateSlope above it (0.0025). */
    inline constexpr float gateThreshold = 0.002f;
    inline constexpr float gateSlope = 400.0f;

    //==============================================================================
    // The square and octave-up voices.

    /** The square voice: tanh of the input times this drive... */
    inline constexpr float squareDrive = 40.0f;

    /** ...as a multiple of the followed level. */
    inline constexpr float squareLevel = 1.2f;

    /** From this magnitude on, tanh rounds to exactly +1 or -1 in single
        precision (it does from 9.011). */
    inline constexpr float tanhSaturatesFrom = 9.1f;

    /** The octave-up voice: the full-wave-rectified input's steps, this many times. */
    inline constexpr float octaveLevel = 2.0f;

    /** The octave voice's DC blocker, a one-pole high-pass at 20 Hz: its pole
        is 1 - 2 pi x 20 / rate, 2 pi x 20 in rad/s here. */
    inline constexpr float dcBlockerRadiansPerSecond = 125.66371f;

    //==============================================================================
    // The sweep and the filter.

    /** The cutoff is worked out again every this many samples, counted from
        each block's first sample. */
    inline constexpr int cutoffInterval = 8;

    /** The swept cutoff stays within 20 Hz and 0.45 times the sample rate. */
    inline constexpr float lowestCutoffHz = 20.0f;
    inline constexpr float cutoffCeilingFraction = 0.45f;

    //==============================================================================
    // Output.

    /** The gains (signal, voices and output level) glide to a new value over 20 ms. */
    inline constexpr double gainGlideSeconds = 0.02;

    /** The meter's peak falls to this fraction of itself every block. */
    inline constexpr float meterDecayPerBlock = 0.82f;
}
