#pragma once

#include <juce_audio_basics/juce_audio_basics.h> // JUCE_USE_SSE_INTRINSICS
#include <xsimd/xsimd.hpp>

#include <algorithm>
#include <utility>

#ifndef TOVO_ENGINE_SSE
 // Set to 0 to build the portable forms on an x86 machine too.
 #define TOVO_ENGINE_SSE JUCE_USE_SSE_INTRINSICS
#endif

#if TOVO_ENGINE_SSE
 #include <xmmintrin.h>
#endif

/** The few vector types and operations the engine is written with. Every
    processor-specific line of the engine is in this file.
*/
namespace tovo::simd
{
   #if TOVO_ENGINE_SSE
    // Four lanes on every x86-64 machine, whatever else the compiler may use.
    using Batch = xsimd::batch<float, xsimd::sse2>;
   #else
    using Batch = xsimd::batch<float>;
   #endif

    constexpr int lanes = (int) Batch::size;
    static_assert (lanes == 4, "the stereo steps interleave two channels in four lanes");

    inline Batch load (const float* p) noexcept           { return Batch::load_aligned (p); }
    inline void store (float* p, const Batch& v) noexcept { v.store_aligned (p); }

    // The partial loads and stores below go lane by lane in registers: a
    // local array would give every function they are inlined into a stack
    // guard to set up and check on each call.

    /** The first count values from p, zeros in the other lanes. */
    inline Batch loadFirst (const float* p, int count) noexcept
    {
        if (count == lanes)
            return Batch::load_unaligned (p);

       #if TOVO_ENGINE_SSE
        const auto* pairs = reinterpret_cast<const __m64*> (p);

        switch (count)
        {
            case 1:  return _mm_load_ss (p);
            case 2:  return _mm_loadl_pi (_mm_setzero_ps(), pairs);
            default: return _mm_movelh_ps (_mm_loadl_pi (_mm_setzero_ps(), pairs), _mm_load_ss (p + 2));
        }
       #else
        alignas (16) float values[lanes] {};
        std::copy (p, p + count, values);
        return load (values);
       #endif
    }

    /** Stores the first count lanes. */
    inline void storeFirst (float* destination, const Batch& v, int count) noexcept
    {
        if (count == lanes)
        {
            v.store_unaligned (destination);
            return;
        }

       #if TOVO_ENGINE_SSE
        auto* pairs = reinterpret_cast<__m64*> (destination);

        switch (count)
        {
            case 1:  _mm_store_ss (destination, v); break;
            case 2:  _mm_storel_pi (pairs, v); break;
            default: _mm_storel_pi (pairs, v); _mm_store_ss (destination + 2, _mm_movehl_ps (v, v)); break;
        }
       #else
        alignas (16) float values[lanes];
        store (values, v);
        std::copy (values, values + count, destination);
       #endif
    }

    /** [l0 l1 l2 l3], [r0 r1 r2 r3] -> [l0 r0 l1 r1], [l2 r2 l3 r3] */
    inline std::pair<Batch, Batch> interleave (const Batch& left, const Batch& right) noexcept
    {
        return { xsimd::zip_lo (left, right), xsimd::zip_hi (left, right) };
    }

    /** [l0 r0 l1 r1], [l2 r2 l3 r3] -> [l0 l1 l2 l3], [r0 r1 r2 r3] */
    inline std::pair<Batch, Batch> deinterleave (const Batch& first, const Batch& second) noexcept
    {
        const auto low = xsimd::zip_lo (first, second), high = xsimd::zip_hi (first, second);
        return { xsimd::zip_lo (low, high), xsimd::zip_hi (low, high) };
    }

    /** The largest and the smallest of every value seen, lane by lane. */
    class Extremes
    {
    public:
        void include (const Batch& v) noexcept
        {
            highest = xsimd::max (highest, v);
            lowest = xsimd::min (lowest, v);
        }

        /** The largest magnitude seen (0 when nothing was). */
        float magnitude() const noexcept
        {
            const auto m = xsimd::max (highest, -lowest);
           #if TOVO_ENGINE_SSE
            const auto halves = _mm_max_ps (m, _mm_movehl_ps (m, m));
            return _mm_cvtss_f32 (_mm_max_ss (halves, _mm_shuffle_ps (halves, halves, 1)));
           #else
            alignas (16) float values[lanes];
            store (values, m);
            return std::max ({ values[0], values[1], values[2], values[3] });
           #endif
        }

    private:
        Batch highest = Batch (0.0f), lowest = Batch (0.0f);
    };

    /** Denormals flushed to zero, on input and on output, for its lifetime:
        what juce::ScopedNoDenormals does, inlined. The framework's calls out
        of line and takes its own address, which costs every audio callback a
        stack guard besides the two calls. */
    class ScopedFlushDenormals
    {
    public:
       #if TOVO_ENGINE_SSE
        ScopedFlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | flushAndTreatAsZero); }
        ~ScopedFlushDenormals() noexcept { _mm_setcsr (saved); }
       #else
        ScopedFlushDenormals() noexcept = default;
       #endif

    private:
       #if TOVO_ENGINE_SSE
        static constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040; // MXCSR's FTZ and DAZ
        static constexpr unsigned int flushAndTreatAsZero = flushToZero | denormalsAreZero;
        unsigned int saved;
       #else
        juce::ScopedNoDenormals framework;
       #endif

        JUCE_DECLARE_NON_COPYABLE (ScopedFlushDenormals)
    };

    //==============================================================================
    /** Two values side by side, one per channel: the state of a stereo
        recurrence stepped for both channels at once. */
    class Pair
    {
    public:
        static Pair load (const float* p) noexcept
        {
           #if TOVO_ENGINE_SSE
            return Pair (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)));
           #else
            return Pair (p[0], p[1]);
           #endif
        }

        void store (float* p) const noexcept
        {
           #if TOVO_ENGINE_SSE
            _mm_storel_pi (reinterpret_cast<__m64*> (p), v);
           #else
            p[0] = v[0];
            p[1] = v[1];
           #endif
        }

        static Pair broadcast (float x) noexcept
        {
           #if TOVO_ENGINE_SSE
            return Pair (_mm_set1_ps (x));
           #else
            return Pair (x, x);
           #endif
        }

        Pair (float first, float second) noexcept
           #if TOVO_ENGINE_SSE
            : v (_mm_setr_ps (first, second, 0.0f, 0.0f))
           #else
            : v { first, second }
           #endif
        {
        }

        float first() const noexcept
        {
           #if TOVO_ENGINE_SSE
            return _mm_cvtss_f32 (v);
           #else
            return v[0];
           #endif
        }

        float second() const noexcept
        {
           #if TOVO_ENGINE_SSE
            return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1));
           #else
            return v[1];
           #endif
        }

       #if TOVO_ENGINE_SSE
        friend Pair operator+ (Pair a, Pair b) noexcept { return Pair (_mm_add_ps (a.v, b.v)); }
        friend Pair operator- (Pair a, Pair b) noexcept { return Pair (_mm_sub_ps (a.v, b.v)); }
        friend Pair operator* (Pair a, Pair b) noexcept { return Pair (_mm_mul_ps (a.v, b.v)); }

        /** Per lane b < a ? b : a, so a NaN in a stays: std::min (a, b). */
        friend Pair min (Pair a, Pair b) noexcept { return Pair (_mm_min_ps (b.v, a.v)); }
       #else
        friend Pair operator+ (Pair a, Pair b) noexcept { return { a.v[0] + b.v[0], a.v[1] + b.v[1] }; }
        friend Pair operator- (Pair a, Pair b) noexcept { return { a.v[0] - b.v[0], a.v[1] - b.v[1] }; }
        friend Pair operator* (Pair a, Pair b) noexcept { return { a.v[0] * b.v[0], a.v[1] * b.v[1] }; }
        friend Pair min (Pair a, Pair b) noexcept       { return { std::min (a.v[0], b.v[0]), std::min (a.v[1], b.v[1]) }; }
       #endif

    private:
       #if TOVO_ENGINE_SSE
        explicit Pair (__m128 value) noexcept : v (value) {}
        __m128 v; // the upper two lanes carry zeros, or copies, unused
       #else
        float v[2];
       #endif
    };
}
