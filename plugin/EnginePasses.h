#pragma once

#include "TptLowpass.h"

#include <juce_audio_basics/juce_audio_basics.h> // JUCE_USE_SSE_INTRINSICS
#include <xsimd/xsimd.hpp>

#include <algorithm>
#include <utility>

#ifndef TOVO_ENGINE_SSE
 // Set to 0 to build the portable forms of the passes on an x86 machine too.
 #define TOVO_ENGINE_SSE JUCE_USE_SSE_INTRINSICS
#endif

#if TOVO_ENGINE_SSE
 #include <xmmintrin.h>
#endif

/** The passes processBlock makes over each chunk of a block: serial loops for
    the recurrences, vector loops for everything that has no memory. Every
    pass keeps the engine's order of operations, so each value rounds as it
    would sample by sample; only tanh comes from a vector library.
*/
namespace tovo::engine
{
   #if TOVO_ENGINE_SSE
    // Four lanes on every x86-64 machine, whatever else the compiler may use.
    using Batch = xsimd::batch<float, xsimd::sse2>;
   #else
    using Batch = xsimd::batch<float>;
   #endif

    constexpr int lanes = (int) Batch::size;
    constexpr int chunkSize = 128;
    constexpr int cutoffInterval = 8;
    constexpr int groupsPerChunk = chunkSize / cutoffInterval;

    static_assert (lanes == 4, "the stereo passes interleave two channels in four lanes");
    static_assert (chunkSize % cutoffInterval == 0 && chunkSize % lanes == 0,
                   "chunks start on a cutoff update and a whole vector");

    enum GainIndex { dryIndex, octaveIndex, subIndex, squareIndex, outputIndex, numGains };

    /** One chunk's worth of every intermediate signal, on the audio thread's
        stack. Arrays read by vector passes hold zeros past the chunk's last
        sample, up to a whole vector. */
    struct ChunkScratch
    {
        // Each channel's input from index `lanes` on; just before it, the
        // magnitude of the sample before the chunk, for the octave voice.
        alignas (16) float input[2][lanes + chunkSize];

        alignas (16) float mono[chunkSize];
        alignas (16) float level[chunkSize];
        alignas (16) float envelope[chunkSize];
        alignas (16) float flipFlop[chunkSize];
        alignas (16) float ramp[chunkSize];
        alignas (16) float gate[chunkSize];
        alignas (16) float subTarget[chunkSize];
        alignas (16) float sub[chunkSize];
        alignas (16) float square[chunkSize];
        alignas (16) float gains[numGains][chunkSize];

        // One channel, or two interleaved: the rectifier's steps, the octave
        // voice, the filter's input and its output.
        alignas (16) float rectifiedStep[2 * chunkSize];
        alignas (16) float octave[2 * chunkSize];
        alignas (16) float mixed[2 * chunkSize];
        alignas (16) float filtered[2 * chunkSize];

        // Per run of cutoffInterval samples: the sweep position at its first
        // sample, and the filter's coefficients for it.
        float sweep[groupsPerChunk];
        TptLowpass::Coefficients coefficients[groupsPerChunk];
    };

    inline void zeroTail (float* values, int from, int to) noexcept
    {
        for (int i = from; i < to; ++i)
            values[i] = 0.0f;
    }

    inline Batch load (const float* p) noexcept           { return Batch::load_aligned (p); }
    inline void store (float* p, const Batch& v) noexcept { v.store_aligned (p); }

    /** [l0 r0 l1 r1], [l2 r2 l3 r3] -> [l0 l1 l2 l3], [r0 r1 r2 r3] */
    inline std::pair<Batch, Batch> deinterleave (const Batch& first, const Batch& second) noexcept
    {
        const auto low = xsimd::zip_lo (first, second), high = xsimd::zip_hi (first, second);
        return { xsimd::zip_lo (low, high), xsimd::zip_hi (low, high) };
    }

    /** Stores the first count lanes. */
    inline void storePartial (float* destination, const Batch& v, int count) noexcept
    {
        if (count == lanes)
        {
            v.store_unaligned (destination);
            return;
        }

        alignas (16) float values[lanes];
        v.store_aligned (values);
        std::copy (values, values + count, destination);
    }

    /** tanh, with the square voice's common case taken first: from |x| = 9.011
        on, tanh (x) rounds to exactly +1 or -1. */
    inline Batch saturatingTanh (const Batch& x) noexcept
    {
        if (xsimd::all (xsimd::abs (x) >= Batch (9.1f)))
            return xsimd::copysign (Batch (1.0f), x);

        return xsimd::tanh (x);
    }

    /** Runs step (i) for i in [first, end), unrolled when that is a whole
        run of count samples. */
    template <int count, typename Step>
    void forEachIn (int first, int end, Step&& step) noexcept
    {
        if (end - first == count)
        {
           #pragma GCC unroll 8
            for (int i = first; i < first + count; ++i)
                step (i);
        }
        else
        {
            for (int i = first; i < end; ++i)
                step (i);
        }
    }

    /** Runs step (i) for i in [0, n), and atGroupStart (group) right after
        the step of each group's first sample. */
    template <typename Step, typename GroupStart>
    void forEachSampleInGroups (int n, Step&& step, GroupStart&& atGroupStart) noexcept
    {
        for (int first = 0, group = 0; first < n; first += cutoffInterval, ++group)
        {
            step (first);
            atGroupStart (group);
            forEachIn<cutoffInterval - 1> (first + 1, std::min (n, first + cutoffInterval), step);
        }
    }

    /** Runs step (i, coefficients) for i in [0, n), with each group's filter coefficients. */
    template <typename Step>
    void forEachSampleWithCoefficients (int n, const ChunkScratch& scratch, Step&& step) noexcept
    {
        for (int first = 0, group = 0; first < n; first += cutoffInterval, ++group)
        {
            const auto k = scratch.coefficients[group];
            forEachIn<cutoffInterval> (first, std::min (n, first + cutoffInterval), [&] (int i) { step (i, k); });
        }
    }

   #if TOVO_ENGINE_SSE
    // Two channels in lanes 0 and 1 of one register; the upper lanes stay at zero.
    inline __m128 loadPair (const float* p) noexcept    { return _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)); }
    inline void storePair (float* p, __m128 v) noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (p), v); }

    /** The output fade-in and the sweep position, which climb to 1 side by side. */
    class Ramps
    {
    public:
        Ramps (float ramp, float sweep, float rampIncrement, float sweepIncrement) noexcept
            : values (_mm_setr_ps (ramp, sweep, 0.0f, 0.0f)),
              increments (_mm_setr_ps (rampIncrement, sweepIncrement, 0.0f, 0.0f))
        {
        }

        void restart() noexcept { values = _mm_setzero_ps(); }

        // minps (1, x) is 1 where 1 < x and x elsewhere, NaN included: std::min (x, 1.0f).
        void advance() noexcept { values = _mm_min_ps (_mm_set1_ps (1.0f), _mm_add_ps (values, increments)); }

        float ramp() const noexcept  { return _mm_cvtss_f32 (values); }
        float sweep() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (values, values, 1)); }

    private:
        __m128 values, increments;
    };
   #else
    class Ramps
    {
    public:
        Ramps (float ramp, float sweep, float rampIncrement, float sweepIncrement) noexcept
            : rampValue (ramp), sweepValue (sweep), rampStep (rampIncrement), sweepStep (sweepIncrement)
        {
        }

        void restart() noexcept { rampValue = sweepValue = 0.0f; }

        void advance() noexcept
        {
            sweepValue = std::min (sweepValue + sweepStep, 1.0f);
            rampValue = std::min (rampValue + rampStep, 1.0f);
        }

        float ramp() const noexcept  { return rampValue; }
        float sweep() const noexcept { return sweepValue; }

    private:
        float rampValue, sweepValue, rampStep, sweepStep;
    };
   #endif

    /** The octave voice's DC blocker over a chunk for one channel. */
    inline void octaveMono (float& voice, float pole, const float* steps, float* out, int n) noexcept
    {
        auto v = voice;

        forEachIn<chunkSize> (0, n, [&] (int i)
        {
            v = steps[i] + v * pole;
            out[i] = v;
        });

        voice = v;
    }

    /** The octave voice's DC blocker for both channels at once, interleaved. */
    inline void octaveStereo (float* voice, float pole, const float* steps, float* out, int n) noexcept
    {
       #if TOVO_ENGINE_SSE
        const auto poles = _mm_set1_ps (pole);
        auto v = loadPair (voice);

        forEachIn<chunkSize> (0, n, [&] (int i)
        {
            v = loadPair (steps + 2 * i) + v * poles;
            storePair (out + 2 * i, v);
        });

        storePair (voice, v);
       #else
        forEachIn<chunkSize> (0, n, [&] (int i)
        {
            for (int c = 0; c < 2; ++c)
                out[2 * i + c] = voice[c] = steps[2 * i + c] + voice[c] * pole;
        });
       #endif
    }

    /** One channel of the filter. Returns the last output. */
    inline float filterMono (TptLowpass& filter, const ChunkScratch& scratch, float* filtered, int n) noexcept
    {
        auto s1 = filter.s1[0], s2 = filter.s2[0], y = 0.0f;

        forEachSampleWithCoefficients (n, scratch, [&] (int i, const TptLowpass::Coefficients& k)
        {
            y = TptLowpass::step (scratch.mixed[i], s1, s2, k.g, k.gPlusR2, k.h);
            filtered[i] = y;
        });

        filter.s1[0] = s1;
        filter.s2[0] = s2;
        return y;
    }

    /** Both channels of the filter at once, interleaved. Leaves the last
        output of each channel in last. */
    inline void filterStereo (TptLowpass& filter, const ChunkScratch& scratch, float* filtered, int n, float* last) noexcept
    {
       #if TOVO_ENGINE_SSE
        auto s1 = loadPair (filter.s1), s2 = loadPair (filter.s2), y = _mm_setzero_ps();

        // A loop of its own, the broadcasts hoisted by hand: through the
        // shared group helpers GCC 12 stops keeping them in registers (15
        // instructions per frame more on the callgrind workload).
        for (int first = 0, group = 0; first < n; first += cutoffInterval, ++group)
        {
            const auto& k = scratch.coefficients[group];
            const auto g = _mm_set1_ps (k.g), gPlusR2 = _mm_set1_ps (k.gPlusR2), h = _mm_set1_ps (k.h);

            forEachIn<cutoffInterval> (first, std::min (n, first + cutoffInterval), [&] (int i)
            {
                y = TptLowpass::step (loadPair (scratch.mixed + 2 * i), s1, s2, g, gPlusR2, h);
                storePair (filtered + 2 * i, y);
            });
        }

        storePair (filter.s1, s1);
        storePair (filter.s2, s2);
        storePair (last, y);
       #else
        forEachSampleWithCoefficients (n, scratch, [&] (int i, const TptLowpass::Coefficients& k)
        {
            for (int c = 0; c < 2; ++c)
                filtered[2 * i + c] = TptLowpass::step (scratch.mixed[2 * i + c], filter.s1[c], filter.s2[c], k.g, k.gPlusR2, k.h);
        });

        last[0] = filtered[2 * (n - 1)];
        last[1] = filtered[2 * (n - 1) + 1];
       #endif
    }

    /** The filter's input for one channel: its own signal and the voices,
        summed in the engine's order. A voice that is not heard is left out. */
    template <bool octaveHeard, bool subHeard, bool squareHeard>
    Batch mix (const ChunkScratch& scratch, const float* input, const Batch& octave, int i) noexcept
    {
        auto sum = load (scratch.gains[dryIndex] + i) * load (input + i);

        if constexpr (octaveHeard)
            sum = sum + load (scratch.gains[octaveIndex] + i) * (Batch (2.0f) * octave * load (scratch.gate + i));

        if constexpr (subHeard)
            sum = sum + load (scratch.gains[subIndex] + i) * load (scratch.sub + i);

        if constexpr (squareHeard)
            sum = sum + load (scratch.gains[squareIndex] + i) * load (scratch.square + i);

        return sum;
    }

    /** Writes the filter's input for a chunk: one channel, or two interleaved. */
    template <bool octaveHeard, bool subHeard, bool squareHeard>
    void mixChunk (ChunkScratch& scratch, int numChannels, int padded) noexcept
    {
        const auto* left = scratch.input[0] + lanes;
        const auto* right = scratch.input[1] + lanes;

        if (numChannels == 1)
        {
            for (int i = 0; i < padded; i += lanes)
                store (scratch.mixed + i, mix<octaveHeard, subHeard, squareHeard> (scratch, left, load (scratch.octave + i), i));

            return;
        }

        for (int i = 0; i < padded; i += lanes)
        {
            const auto octave = deinterleave (load (scratch.octave + 2 * i), load (scratch.octave + 2 * i + lanes));
            const auto l = mix<octaveHeard, subHeard, squareHeard> (scratch, left, octave.first, i);
            const auto r = mix<octaveHeard, subHeard, squareHeard> (scratch, right, octave.second, i);
            store (scratch.mixed + 2 * i, xsimd::zip_lo (l, r));
            store (scratch.mixed + 2 * i + lanes, xsimd::zip_hi (l, r));
        }
    }

    /** mixChunk for the voices that are heard, chosen once per chunk. */
    inline void mixChunk (ChunkScratch& scratch, int numChannels, int padded,
                          bool octaveHeard, bool subHeard, bool squareHeard) noexcept
    {
        using MixChunk = void (*) (ChunkScratch&, int, int) noexcept;

        static constexpr MixChunk forVoices[8] {
            mixChunk<false, false, false>, mixChunk<false, false, true>, mixChunk<false, true, false>, mixChunk<false, true, true>,
            mixChunk<true, false, false>,  mixChunk<true, false, true>,  mixChunk<true, true, false>,  mixChunk<true, true, true>,
        };

        forVoices[(octaveHeard ? 4 : 0) + (subHeard ? 2 : 0) + (squareHeard ? 1 : 0)] (scratch, numChannels, padded);
    }
}
