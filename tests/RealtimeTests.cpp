// The audio thread must never allocate: every heap allocation made while
// processBlock runs is counted here and fails the test.

#include "TestUtilities.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

namespace
{
    // Only the thread inside a CountAllocations scope counts, so allocations made by other threads
    // while processBlock runs are ignored.
    thread_local bool counting = false;
    // Relaxed ordering is enough because the total is only read after the processing loop has
    // finished.
    std::atomic<long> allocations { 0 };

    void noteAllocation() noexcept
    {
        if (counting)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }

    // Turns counting on for this thread for the lifetime of the object; construct it just before
    // the call being checked.
    struct CountAllocations
    {
        CountAllocations()  { counting = true; }
        ~CountAllocations() { counting = false; }
    };
}

// C++ allocations, in every build.
void* operator new (std::size_t size)
{
    noteAllocation();
    // A zero-byte request is turned into one byte, so every successful new returns a distinct
    // non-null pointer.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The array form forwards to the scalar form, so each array allocation is counted exactly once.
void* operator new[] (std::size_t size)                   { return operator new (size); }
// The nothrow forms count too, and return null instead of throwing when malloc fails.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { noteAllocation(); return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { noteAllocation(); return std::malloc (size == 0 ? 1 : size); }
// Every replacement new gets its memory from malloc, so each delete form hands it back with free.
void operator delete (void* p) noexcept                    { std::free (p); }
void operator delete[] (void* p) noexcept                  { std::free (p); }
void operator delete (void* p, std::size_t) noexcept       { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept     { std::free (p); }

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // Set when Clang reports an address or thread sanitizer, so the malloc replacements below stay
  // out of those builds.
  #define TOVO_SANITIZED 1
 #endif
#endif

#if ! defined (TOVO_SANITIZED) && ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__) && defined (__GLIBC__)
// C allocations (the framework's HeapBlock uses malloc). Sanitizers own malloc
// themselves, so this part is left to the plain build.
extern "C"
{
    // glibc's internal entry points, so the replacements can forward to the real allocator without
    // calling themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    // Each C allocation is counted before forwarding; free is left alone because releasing memory
    // is not counted.
    void* malloc (std::size_t size)                 { noteAllocation(); return __libc_malloc (size); }
    void* calloc (std::size_t n, std::size_t size)  { noteAllocation(); return __libc_calloc (n, size); }
    void* realloc (void* p, std::size_t size)       { noteAllocation(); return __libc_realloc (p, size); }
}
#endif

TEST (RealTime, ProcessBlockNeverAllocates)
{
    struct Case { double fs; int channels; int blockSize; };
    // The cases cover mono and stereo, several sample rates and block sizes from a single sample
    // up to 2048.
    const Case cases[] { { 44100.0, 2, 512 }, { 48000.0, 1, 64 }, { 96000.0, 2, 1 }, { 48000.0, 2, 2048 } };

    // A fixed seed makes the input and the parameter moves the same on every run.
    std::mt19937 random (42);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (const auto& c : cases)
    {
        TovoAudioProcessor proc;

        // Mono needs its own bus layout; the test stops if the processor refuses it.
        if (c.channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (proc.setBusesLayout (mono));
        }

        proc.prepareToPlay (c.fs, c.blockSize);

        juce::AudioBuffer<float> buffer (c.channels, c.blockSize);
        juce::MidiBuffer midi;
        auto& params = proc.getParameters();
        // Reset after prepareToPlay and the buffer setup, so their allocations are not counted.
        allocations = 0;

        // Each pass fills the buffer with noise in [-1, 1): loud (0.8) for blocks 0 to 3 of every
        // 40 and near-silent (0.001) otherwise. Every third block one parameter gets a new random
        // value, cycling through the list by block index.
        for (int block = 0; block < 3000; ++block)
        {
            // Pluck-like input so that triggers, sweeps and the gate all work.
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    buffer.setSample (ch, i, (unit (random) * 2.0f - 1.0f) * ((block % 40) < 4 ? 0.8f : 0.001f));

            // Parameters move between blocks, as under automation.
            if (block % 3 == 0)
                params[block % params.size()]->setValueNotifyingHost (unit (random));

            // Created after the parameter change and destroyed at the end of each pass, so only
            // processBlock's allocations are counted.
            const CountAllocations scope;
            proc.processBlock (buffer, midi);
        }

        // Any allocation in any of the 3000 blocks fails the case; the message names the sample
        // rate, channel count and block size.
        EXPECT_EQ (allocations.load(), 0) << c.fs << " Hz, " << c.channels << " ch, block " << c.blockSize;
    }
}
