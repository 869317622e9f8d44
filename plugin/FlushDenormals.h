#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

namespace tovo::engine
{
    /** Denormals flushed to zero, on input and on output, for its lifetime:
        what juce::ScopedNoDenormals does, inlined on x86. The framework's
        calls out of line and takes its own address, which costs every audio
        callback a stack guard besides the two calls. MXCSR rules the SSE and
        the AVX instructions alike, so every form of the engine runs under it. */
    class ScopedFlushDenormals
    {
    public:
       #if JUCE_USE_SSE_INTRINSICS
        ScopedFlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | flushAndTreatAsZero); }
        ~ScopedFlushDenormals() noexcept { _mm_setcsr (saved); }
       #else
        ScopedFlushDenormals() noexcept = default;
       #endif

    private:
       #if JUCE_USE_SSE_INTRINSICS
        static constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040; // MXCSR's FTZ and DAZ
        static constexpr unsigned int flushAndTreatAsZero = flushToZero | denormalsAreZero;
        unsigned int saved;
       #else
        juce::ScopedNoDenormals framework;
       #endif

        JUCE_DECLARE_NON_COPYABLE (ScopedFlushDenormals)
    };
}
