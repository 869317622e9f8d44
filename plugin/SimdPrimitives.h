#pragma once

// The few vector types and operations the engine's steps are written with,
// for the form being compiled: every processor-specific line of the steps is
// in this file. Included through EngineSteps.h by each form's translation
// unit, which defines first:
//
//   TOVO_ENGINE_FORM   the form's namespace: sse2, avx2 or portable
//   TOVO_ENGINE_SSE    1 where the 128-bit SSE intrinsics may be used
//   TOVO_ENGINE_AVX2   1 where AVX2 may be used (its unit is built with -mavx2)

#include <xsimd/xsimd.hpp>

#include <algorithm>
#include <limits>
#include <utility>

#if ! defined (TOVO_ENGINE_FORM) || ! defined (TOVO_ENGINE_SSE) || ! defined (TOVO_ENGINE_AVX2)
 #error "a form's translation unit defines TOVO_ENGINE_FORM, TOVO_ENGINE_SSE and TOVO_ENGINE_AVX2"
#endif

#if TOVO_ENGINE_SSE
 #include <immintrin.h>
#endif

#if defined (__aarch64__)
 #include <arm_neon.h>
#endif

namespace tovo::engine::TOVO_ENGINE_FORM::simd
{
   #if TOVO_ENGINE_AVX2
    // Eight lanes. AVX2 without FMA: the arithmetic is the other forms', operation for operation.
    using Batch = xsimd::batch<float, xsimd::avx2>;
   #elif TOVO_ENGINE_SSE
    // Four lanes on every x86-64 machine, whatever else the compiler may use.
    using Batch = xsimd::batch<float, xsimd::sse2>;
   #else
    using Batch = xsimd::batch<float>;
   #endif

    constexpr int lanes = (int) Batch::size;
    static_assert (lanes == 4 || lanes == 8, "the stereo steps interleave two channels of four or eight lanes");

    inline Batch load (const float* p) noexcept           { return Batch::load_aligned (p); }
    inline void store (float* p, const Batch& v) noexcept { v.store_aligned (p); }

    // The partial loads and stores below go lane by lane in registers: a
    // local array would give every function they are inlined into a stack
    // guard to set up and check on each call.

   #if TOVO_ENGINE_AVX2
    /** Lanes below count set, for the masked loads and stores. */
    inline __m256i firstLanes (int count) noexcept
    {
        return _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
    }
   #endif

    /** The first count values from p, zeros in the other lanes. */
    inline Batch loadFirst (const float* p, int count) noexcept
    {
        if (count == lanes)
            return Batch::load_unaligned (p);

       #if TOVO_ENGINE_AVX2
        return _mm256_maskload_ps (p, firstLanes (count));
       #elif TOVO_ENGINE_SSE
        const auto* pairs = reinterpret_cast<const __m64*> (p);

        switch (count)
        {
            case 1:  return _mm_load_ss (p);
            case 2:  return _mm_loadl_pi (_mm_setzero_ps(), pairs);
            default: return _mm_movelh_ps (_mm_loadl_pi (_mm_setzero_ps(), pairs), _mm_load_ss (p + 2));
        }
       #else
        alignas (32) float values[lanes] {};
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

       #if TOVO_ENGINE_AVX2
        _mm256_maskstore_ps (destination, firstLanes (count), v);
       #elif TOVO_ENGINE_SSE
        auto* pairs = reinterpret_cast<__m64*> (destination);

        switch (count)
        {
            case 1:  _mm_store_ss (destination, v); break;
            case 2:  _mm_storel_pi (pairs, v); break;
            default: _mm_storel_pi (pairs, v); _mm_store_ss (destination + 2, _mm_movehl_ps (v, v)); break;
        }
       #else
        alignas (32) float values[lanes];
        store (values, v);
        std::copy (values, values + count, destination);
       #endif
    }

    /** [l0 l1 ...], [r0 r1 ...] -> [l0 r0 l1 r1 ...], the rest of the frames in the second. */
    inline std::pair<Batch, Batch> interleave (const Batch& left, const Batch& right) noexcept
    {
       #if TOVO_ENGINE_AVX2
        // Unpacking works within each half; the halves are then put in order.
        const auto low = _mm256_unpacklo_ps (left, right), high = _mm256_unpackhi_ps (left, right);
        return { _mm256_permute2f128_ps (low, high, 0x20), _mm256_permute2f128_ps (low, high, 0x31) };
       #else
        return { xsimd::zip_lo (left, right), xsimd::zip_hi (left, right) };
       #endif
    }

    /** [l0 r0 l1 r1 ...], [the rest of the frames] -> [l0 l1 ...], [r0 r1 ...] */
    inline std::pair<Batch, Batch> deinterleave (const Batch& first, const Batch& second) noexcept
    {
       #if TOVO_ENGINE_AVX2
        const auto low = _mm256_permute2f128_ps (first, second, 0x20), high = _mm256_permute2f128_ps (first, second, 0x31);
        return { _mm256_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0)), _mm256_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1)) };
       #else
        const auto low = xsimd::zip_lo (first, second), high = xsimd::zip_hi (first, second);
        return { xsimd::zip_lo (low, high), xsimd::zip_hi (low, high) };
       #endif
    }

    /** a > b ? a : b and a < b ? a : b per lane, as SSE's maxps and minps
        compute them: NEON's own max and min differ on NaNs and on -0 against +0. */
    inline Batch max (const Batch& a, const Batch& b) noexcept
    {
       #if defined (__aarch64__)
        return xsimd::select (a > b, a, b);
       #else
        return xsimd::max (a, b);
       #endif
    }

    inline Batch min (const Batch& a, const Batch& b) noexcept
    {
       #if defined (__aarch64__)
        return xsimd::select (a < b, a, b);
       #else
        return xsimd::min (a, b);
       #endif
    }

    /** a / b, correctly rounded: xsimd divides on AArch64 by a refined
        reciprocal estimate, which is off by an ulp now and then. */
    inline Batch divide (const Batch& a, const Batch& b) noexcept
    {
       #if defined (__aarch64__)
        return vdivq_f32 (a, b);
       #else
        return a / b;
       #endif
    }

    //==============================================================================
    // tanh as xsimd's generic code computes it on x86-64 (the Cephes
    // polynomials), written out with every multiply and add apart. xsimd's
    // own uses fma, which NEON fuses into one rounding and SSE2 does not: this
    // one gives the same bits on every CPU, and those of the x86-64 releases.

    /** e^a for the tanh below: a reduced by k ln 2 in two parts, a polynomial,
        then scaled by 2^k. */
    inline Batch exp (const Batch& a) noexcept
    {
        const auto k = xsimd::nearbyint (Batch (0x1.715476p+0f) * a); // 1 / ln 2
        auto x = a - k * Batch (0x1.63p-1f);                             // ln 2, its high part
        x = x - k * Batch (-0x1.bd0106p-13f);                             // and the rest

        auto y = Batch (0x1.6ef19ep-10f);
        y = x * y + Batch (0x1.131b16p-7f);
        y = x * y + Batch (0x1.5552aep-5f);
        y = x * y + Batch (0x1.55534ap-3f);
        y = x * y + Batch (0x1.0p-1f);

        x = (y * (x * x) + x) + Batch (1.0f);
        x = xsimd::select (a <= Batch (-0x1.61814ap+6f), Batch (0.0f), xsimd::ldexp (x, xsimd::to_int (k)));
        return xsimd::select (a >= Batch (0x1.61814ap+6f), Batch (std::numeric_limits<float>::infinity()), x);
    }

    inline Batch tanh (const Batch& v) noexcept
    {
        const Batch one (1.0f);
        const auto x = xsimd::abs (v);
        const auto sign = xsimd::bitofsign (v);
        const auto small = x < Batch (0.625f);
        auto z = one;

        if (xsimd::any (small))
        {
            // An odd polynomial below 5/8.
            const auto s = x * x;
            auto p = Batch (-0x1.75e1d4p-8f);
            p = s * p + Batch (0x1.52269cp-6f);
            p = s * p + Batch (-0x1.b83c5ap-5f);
            p = s * p + Batch (0x1.110726p-3f);
            p = s * p + Batch (-0x1.555532p-2f);
            z = (p * s) * x + x;

            if (xsimd::all (small))
                return z ^ sign;
        }

        // 1 - 2 / (1 + e^2x) above.
        const auto r = Batch (-2.0f) * divide (one, one + exp (x + x)) + one;
        return xsimd::select (small, z, r) ^ sign;
    }

    //==============================================================================
    /** The largest and the smallest of every value seen, lane by lane. */
    class Extremes
    {
    public:
        void include (const Batch& v) noexcept
        {
            highest = simd::max (highest, v);
            lowest = simd::min (lowest, v);
        }

        /** The largest magnitude seen (0 when nothing was). */
        float magnitude() const noexcept
        {
            const auto m = simd::max (highest, -lowest);
           #if TOVO_ENGINE_SSE
            #if TOVO_ENGINE_AVX2
             const auto quarter = _mm_max_ps (_mm256_castps256_ps128 (m), _mm256_extractf128_ps (m, 1));
            #else
             const __m128 quarter = m;
            #endif
            const auto halves = _mm_max_ps (quarter, _mm_movehl_ps (quarter, quarter));
            return _mm_cvtss_f32 (_mm_max_ss (halves, _mm_shuffle_ps (halves, halves, 1)));
           #else
            alignas (32) float values[lanes];
            store (values, m);
            return *std::max_element (values, values + lanes);
           #endif
        }

    private:
        Batch highest = Batch (0.0f), lowest = Batch (0.0f);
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
