#pragma once

// The steps the engine takes over each chunk of a block, one function per
// step, and the loop that runs a block's chunks through them. A form's
// translation unit (EngineSse2.cpp, EngineAvx2.cpp, EnginePortable.cpp)
// defines which instruction set they are written for and includes this file
// once: everything here lands in that form's namespace, so no two forms ever
// share a compiled function.

#include "EngineCore.h"
#include "EngineForms.h"
#include "SimdPrimitives.h"
#include "SweepRules.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

/** Serial loops for the recurrences, vector loops for everything that has no
    memory. Each step keeps the engine's order of operations, so every value
    rounds as it would sample by sample, tanh included (SimdPrimitives.h
    writes it out), on every CPU. Each step zero-fills what it
    writes past the chunk's last sample, up to a whole vector, so the vector
    steps after it read silence there.
*/
namespace tovo::engine::TOVO_ENGINE_FORM
{
    using simd::Batch;
    using simd::lanes;
    using simd::load;
    using simd::store;
    using simd::Pair;

    static_assert (maxLanes % lanes == 0, "the buffers are padded and aligned for every form");

    /** Where a chunk lies in its block. */
    struct Chunk
    {
        Chunk (int offsetInBlock, int blockLength) noexcept
            : offset (offsetInBlock),
              length (std::min (chunkSize, blockLength - offsetInBlock)),
              padded ((length + lanes - 1) / lanes * lanes)
        {
        }

        int offset; // of its first sample in the block
        int length; // samples
        int padded; // samples the vector steps cover: length, rounded up to a whole vector
    };

    //==============================================================================
    /** Runs step (i, count) for each vector of the chunk: count samples of it
        are the chunk's, the rest padding. */
    template <typename Step>
    void forEachVector (Chunk chunk, Step&& step) noexcept
    {
        int i = 0;

        for (; i + lanes <= chunk.length; i += lanes)
            step (i, lanes);

        if (i < chunk.length)
            step (i, chunk.length - i);
    }

    template <int count>
    using Count = std::integral_constant<int, count>;

    template <typename Step, int... j>
    void unrolled (int first, Step& step, std::integer_sequence<int, j...>) noexcept
    {
        (step (first + j), ...);
    }

    /** Runs step (i) for count samples from first: written out count times
        when count is a compile-time Count, a loop otherwise. */
    template <int count, typename Step>
    void forEachIn (int first, Count<count>, Step&& step) noexcept
    {
        unrolled (first, step, std::make_integer_sequence<int, count>());
    }

    template <typename Step>
    void forEachIn (int first, int count, Step&& step) noexcept
    {
        for (int i = first; i < first + count; ++i)
            step (i);
    }

    template <int count> constexpr Count<count - 1> oneLess (Count<count>) noexcept { return {}; }
    constexpr int oneLess (int count) noexcept { return count - 1; }

    /** Runs run (index, first, count) for each run of cutoffInterval samples
        of the chunk. count is a compile-time Count for every whole run, so
        its steps are written out; only a chunk's last run may be shorter. */
    template <typename Run>
    void forEachRun (Chunk chunk, Run&& run) noexcept
    {
        const auto wholeRuns = chunk.length / cutoffInterval;

        for (int r = 0; r < wholeRuns; ++r)
            run (r, r * cutoffInterval, Count<cutoffInterval>());

        if (const auto rest = chunk.length % cutoffInterval; rest != 0)
            run (wholeRuns, wholeRuns * cutoffInterval, rest);
    }

    /** Runs step (i) for each sample of the chunk, one after another. */
    template <typename Step>
    void forEachSample (Chunk chunk, Step&& step) noexcept
    {
        forEachRun (chunk, [&] (int, int first, auto count) { forEachIn (first, count, step); });
    }

    inline void zeroPadding (float* values, Chunk chunk, int channels = 1) noexcept
    {
        if (chunk.padded != chunk.length)
            std::fill (values + channels * chunk.length, values + channels * chunk.padded, 0.0f);
    }

    /** One frame of one or two channels: a float, or a Pair stepped together. */
    template <int channels> struct Frame;

    template <> struct Frame<1>
    {
        static float load (const float* p) noexcept         { return *p; }
        static void store (float* p, float v) noexcept      { *p = v; }
        static float broadcast (float x) noexcept           { return x; }
    };

    template <> struct Frame<2>
    {
        static Pair load (const float* p) noexcept          { return Pair::load (p); }
        static void store (float* p, Pair v) noexcept       { v.store (p); }
        static Pair broadcast (float x) noexcept            { return Pair::broadcast (x); }
    };

    /** A vector per channel stored as frames: one channel as it is, two interleaved. */
    template <int channels>
    void storeFrames (float* destination, int i, const Batch& left, const Batch& right) noexcept
    {
        if constexpr (channels == 1)
        {
            store (destination + i, left);
        }
        else
        {
            const auto [first, second] = simd::interleave (left, right);
            store (destination + 2 * i, first);
            store (destination + 2 * i + lanes, second);
        }
    }

    /** The output fade-in and the sweep position, which climb to 1 side by side. */
    class Ramps
    {
    public:
        Ramps (float ramp, float sweep, float rampIncrement, float sweepIncrement) noexcept
            : values (ramp, sweep), increments (rampIncrement, sweepIncrement)
        {
        }

        void restart() noexcept { values = Pair::broadcast (0.0f); }
        void advance() noexcept { values = min (values + increments, Pair::broadcast (1.0f)); }

        float ramp() const noexcept  { return values.first(); }
        float sweep() const noexcept { return values.second(); }

    private:
        Pair values, increments;
    };

    /** tanh, with the square voice's common case taken first: from |x| = 9.011
        on, tanh (x) rounds to exactly +1 or -1. */
    inline Batch saturatingTanh (const Batch& x) noexcept
    {
        if (xsimd::all (xsimd::abs (x) >= Batch (sound::tanhSaturatesFrom)))
            return xsimd::copysign (Batch (1.0f), x);

        return simd::tanh (x);
    }

    //==============================================================================
    // The steps, in the order they run.

    /** Each processed channel's input, and the mono sum of the first two (with
        one input channel, the sum takes it twice) with its magnitude, which
        the level follower follows. */
    template <int channels>
    void readInput (ChunkScratch& s, Chunk chunk, const BlockSettings& block) noexcept
    {
        const auto* left = block.sources[0] + chunk.offset;
        const auto* right = block.sources[1] + chunk.offset;

        forEachVector (chunk, [&] (int i, int count)
        {
            const auto l = simd::loadFirst (left + i, count), r = simd::loadFirst (right + i, count);
            store (s.input[0] + maxLanes + i, l);

            if constexpr (channels == 2)
                store (s.input[1] + maxLanes + i, r);

            const auto mono = (l + r) * Batch (0.5f);
            store (s.mono + i, mono);
            store (s.level + i, xsimd::abs (mono));
        });
    }

    /** Level follower, trigger, ramps, zero-crossing tracker and flip-flop, one
        sample after another. Keeps the sweep position at the first sample of
        every run of cutoffInterval samples; chunks start on a multiple of it. */
    inline void detect (ChunkScratch& s, Chunk chunk, const BlockSettings& block, const Coefficients& k, State& state) noexcept
    {
        // Locals, so that the compiler need not read them again after every
        // store to the scratch.
        const auto trigger = block.trigger, rearmLevel = block.rearmLevel;
        const auto follower = k.follower;
        const auto trackingCoeff = k.tracking;

        auto levelTrigger = state.trigger;
        auto track = state.trackLowpass, flip = state.flipFlop;
        Ramps ramps (state.attackRamp, state.sweepPhase, block.attackIncrement, block.sweepIncrement);

        const auto step = [&] (int i)
        {
            if (levelTrigger.follow (s.level[i], follower, trigger, rearmLevel))
                ramps.restart();

            ramps.advance();

            const auto trackBefore = track;
            track = track + (s.mono[i] - track) * trackingCoeff;

            if (trackBefore <= 0.0f && track > 0.0f)
                flip = -flip;

            s.envelope[i] = levelTrigger.envelope;
            s.flipFlop[i] = flip;
            s.ramp[i] = ramps.ramp();
        };

        forEachRun (chunk, [&] (int run, int first, auto count)
        {
            step (first);
            s.sweep[run] = ramps.sweep();
            forEachIn (first + 1, oneLess (count), step);
        });

        zeroPadding (s.envelope, chunk);
        zeroPadding (s.flipFlop, chunk);
        zeroPadding (s.ramp, chunk);

        state.trigger = levelTrigger;
        state.attackRamp = ramps.ramp();
        state.sweepPhase = ramps.sweep();
        state.trackLowpass = track;
        state.flipFlop = flip;
    }

    /** The filter's coefficients for each run of cutoffInterval samples of the
        chunk, from the sweep positions the detector left. */
    inline void sweepCutoff (ChunkScratch& s, Chunk chunk, SweepPower& cache, TptLowpass& filter,
                             const BlockSettings& block, float ceiling) noexcept
    {
        for (int run = 0; run * cutoffInterval < chunk.length; ++run)
        {
            const auto phase = s.sweep[run];

            if (! juce::exactlyEqual (phase, cache.phase) || ! juce::exactlyEqual (block.sweepRatio, cache.ratio))
            {
                cache.phase = phase;
                cache.ratio = block.sweepRatio;
                cache.power = std::pow (block.sweepRatio, phase);
            }

            filter.setCutoffFrequency (sweptCutoffFor (block.start, cache.power, ceiling));
            s.coefficients[run] = filter.getCoefficients();
        }
    }

    /** The gate, which shuts the derived voices while the level is very low,
        and the sub voice: the flip-flop's square at the level, smoothed. */
    inline void gateAndSubVoice (ChunkScratch& s, Chunk chunk, float& subVoice, float smoothing) noexcept
    {
        for (int i = 0; i < chunk.padded; i += lanes)
        {
            const auto envelope = load (s.envelope + i);
            const auto slope = (envelope - Batch (sound::gateThreshold)) * Batch (sound::gateSlope);
            const auto gate = xsimd::select (slope < Batch (0.0f), Batch (0.0f), simd::min (Batch (1.0f), slope));
            store (s.gate + i, gate);
            store (s.subTarget + i, load (s.flipFlop + i) * envelope * Batch (sound::subLevel) * gate);
        }

        auto sub = subVoice;

        forEachSample (chunk, [&] (int i)
        {
            sub = sub + (s.subTarget[i] - sub) * smoothing;
            s.sub[i] = sub;
        });

        zeroPadding (s.sub, chunk);
        subVoice = sub;
    }

    /** The square voice: the input driven hard into tanh, at the level, gated. */
    inline void squareVoice (ChunkScratch& s, Chunk chunk) noexcept
    {
        for (int i = 0; i < chunk.padded; i += lanes)
            store (s.square + i, saturatingTanh (Batch (sound::squareDrive) * load (s.mono + i)) * load (s.envelope + i)
                                     * Batch (sound::squareLevel) * load (s.gate + i));
    }

    /** The octave-up voice of each channel: the rectified input, its DC
        blocked. rectPrevious carries each channel's last magnitude across
        chunks, voice the blocker's state. */
    template <int channels>
    void octaveUp (ChunkScratch& s, Chunk chunk, float (&voice)[2], float (&rectPrevious)[2], float pole) noexcept
    {
        for (int c = 0; c < channels; ++c)
            s.input[c][maxLanes - 1] = rectPrevious[c];

        const auto stepOf = [&] (int c, int i)
        {
            const auto* input = s.input[c] + maxLanes;
            return xsimd::abs (load (input + i)) - xsimd::abs (Batch::load_unaligned (input + i - 1));
        };

        for (int i = 0; i < chunk.padded; i += lanes)
        {
            const auto left = stepOf (0, i);
            storeFrames<channels> (s.rectifiedStep, i, left, channels == 2 ? stepOf (1, i) : left);
        }

        for (int c = 0; c < channels; ++c)
            rectPrevious[c] = std::abs (s.input[c][maxLanes + chunk.length - 1]);

        using F = Frame<channels>;
        const auto poles = F::broadcast (pole);
        auto v = F::load (voice);

        forEachSample (chunk, [&] (int i)
        {
            v = F::load (s.rectifiedStep + channels * i) + v * poles;
            F::store (s.octave + channels * i, v);
        });

        F::store (voice, v);
        zeroPadding (s.octave, chunk, channels);
    }

    /** One channel of the filter's input: its own signal and the voices,
        summed in the engine's order. */
    template <bool octaveHeard, bool subHeard, bool squareHeard>
    Batch mixOne (const ChunkScratch& s, Gains gains, const float* input, const Batch& octave, int i) noexcept
    {
        auto sum = load (gains.dry + i) * load (input + i);

        if constexpr (octaveHeard)
            sum = sum + load (gains.octave + i) * (Batch (sound::octaveLevel) * octave * load (s.gate + i));

        if constexpr (subHeard)
            sum = sum + load (gains.sub + i) * load (s.sub + i);

        if constexpr (squareHeard)
            sum = sum + load (gains.square + i) * load (s.square + i);

        return sum;
    }

    template <int channels, bool octaveHeard, bool subHeard, bool squareHeard>
    [[gnu::flatten]] void mixVoices (ChunkScratch& s, Gains gains, Chunk chunk) noexcept
    {
        for (int i = 0; i < chunk.padded; i += lanes)
        {
            if constexpr (channels == 1)
            {
                store (s.mixed + i, mixOne<octaveHeard, subHeard, squareHeard> (s, gains, s.input[0] + maxLanes, load (s.octave + i), i));
            }
            else
            {
                const auto octave = simd::deinterleave (load (s.octave + 2 * i), load (s.octave + 2 * i + lanes));
                storeFrames<2> (s.mixed, i,
                                mixOne<octaveHeard, subHeard, squareHeard> (s, gains, s.input[0] + maxLanes, octave.first, i),
                                mixOne<octaveHeard, subHeard, squareHeard> (s, gains, s.input[1] + maxLanes, octave.second, i));
            }
        }
    }

    /** The filter's input: the dry signal and the voices heard, each at its
        gain. The form for the set of voices heard is chosen once per chunk. */
    template <int channels>
    void mix (ChunkScratch& s, Gains gains, Chunk chunk) noexcept
    {
        const auto heard = gains.heard;

        switch ((heard.octave ? 4 : 0) + (heard.sub ? 2 : 0) + (heard.square ? 1 : 0))
        {
            case 0:  mixVoices<channels, false, false, false> (s, gains, chunk); break;
            case 1:  mixVoices<channels, false, false, true>  (s, gains, chunk); break;
            case 2:  mixVoices<channels, false, true,  false> (s, gains, chunk); break;
            case 3:  mixVoices<channels, false, true,  true>  (s, gains, chunk); break;
            case 4:  mixVoices<channels, true,  false, false> (s, gains, chunk); break;
            case 5:  mixVoices<channels, true,  false, true>  (s, gains, chunk); break;
            case 6:  mixVoices<channels, true,  true,  false> (s, gains, chunk); break;
            default: mixVoices<channels, true,  true,  true>  (s, gains, chunk); break;
        }
    }

    /** The resonant low-pass, each run of cutoffInterval samples with its own
        coefficients. Leaves each channel's last output in last. */
    template <int channels>
    void filterChunk (ChunkScratch& s, Chunk chunk, TptLowpass& filter, float (&last)[2]) noexcept
    {
        using F = Frame<channels>;
        auto s1 = F::load (filter.s1), s2 = F::load (filter.s2), y = F::broadcast (0.0f);

        forEachRun (chunk, [&] (int run, int first, auto count)
        {
            const auto& k = s.coefficients[run];
            const auto g = F::broadcast (k.g), gPlusR2 = F::broadcast (k.gPlusR2), h = F::broadcast (k.h);

            forEachIn (first, count, [&] (int i)
            {
                y = TptLowpass::step (F::load (s.mixed + channels * i), s1, s2, g, gPlusR2, h);
                F::store (s.filtered + channels * i, y);
            });
        });

        F::store (filter.s1, s1);
        F::store (filter.s2, s2);
        F::store (last, y);
        zeroPadding (s.filtered, chunk, channels);
    }

    /** The soft clip, the fade-in and the output level, written to the
        block's channels; extremes takes in what was written. */
    template <int channels>
    void writeOutput (const ChunkScratch& s, Gains gains, Chunk chunk, const BlockSettings& block,
                      simd::Extremes& extremes) noexcept
    {
        float* const left = block.destinations[0] + chunk.offset;
        float* const right = channels == 2 ? block.destinations[1] + chunk.offset : nullptr;

        forEachVector (chunk, [&] (int i, int count)
        {
            const auto gain = load (s.ramp + i) * load (gains.output + i);

            const auto write = [&] (float* destination, const Batch& clipped)
            {
                const auto output = clipped * gain;
                extremes.include (output);
                simd::storeFirst (destination + i, output, count);
            };

            if constexpr (channels == 1)
            {
                write (left, simd::tanh (load (s.filtered + i)));
            }
            else
            {
                const auto clipped = simd::deinterleave (simd::tanh (load (s.filtered + 2 * i)),
                                                         simd::tanh (load (s.filtered + 2 * i + lanes)));
                write (left, clipped.first);
                write (right, clipped.second);
            }
        });
    }

    //==============================================================================
    /** One chunk of a block, step by step. */
    template <int channels>
    void processChunk (Core& core, Chunk chunk, simd::Extremes& output) noexcept
    {
        auto& s = core.scratch;
        auto& state = core.state;
        const auto& block = core.block;

        readInput<channels> (s, chunk, block);
        detect (s, chunk, block, core.k, state);
        sweepCutoff (s, chunk, core.sweepPower, state.filter, block, core.k.cutoffCeiling);
        gateAndSubVoice (s, chunk, state.subVoice, core.k.subSmoothing);
        const auto& gains = core.gains.next (chunk.length);

        if (gains.heard.square)
            squareVoice (s, chunk);

        octaveUp<channels> (s, chunk, state.octaveVoice, state.rectPrevious, core.k.dcPole);
        mix<channels> (s, gains, chunk);
        filterChunk<channels> (s, chunk, state.filter, core.lastFiltered);
        writeOutput<channels> (s, gains, chunk, block, output);
    }

    /** The block's chunks, one after another. */
    template <int channels>
    float processChunks (Core& core, int numSamples) noexcept
    {
        simd::Extremes output;

        for (int offset = 0; offset < numSamples; offset += chunkSize)
            processChunk<channels> (core, Chunk (offset, numSamples), output);

        return output.magnitude();
    }

    /** This form's ChunkLoops (declared in EngineForms.h). Every step of a
        chunk is inlined into each, as if written out: left to itself GCC
        keeps some of them as calls and their loops' state goes through
        memory. One function for all of them enters and leaves once a block. */
    [[gnu::flatten]] float processMono (Core& core, int numSamples) noexcept   { return processChunks<1> (core, numSamples); }
    [[gnu::flatten]] float processStereo (Core& core, int numSamples) noexcept { return processChunks<2> (core, numSamples); }
}
