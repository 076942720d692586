#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

// Flush-to-zero and denormals-are-zero on the calling thread while in scope: the floating-point
// mode the plug-ins run the engine in (JUCE's ScopedNoDenormals sets the same bits), so the
// benchmark times the work a host sees. Without it, a subnormal kept alive in a feedback path
// (the input all-passes under silence) costs far more than on the audio thread.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(_M_X64)
        saved = _mm_getcsr();
        _mm_setcsr (static_cast<unsigned int> (saved | ftzDazMask));
#elif defined(__aarch64__)
        uint64_t fpcr = 0;
        asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
        saved = fpcr;
        asm volatile ("msr fpcr, %0" : : "r"(fpcr | flushToZeroBit));
#endif
    }

    ~ScopedFlushDenormals()
    {
#if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr (static_cast<unsigned int> (saved));
#elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(saved));
#endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

    // False on CPUs where this build knows no such mode: the figures then include subnormal work.
    static constexpr bool isSupported() noexcept
    {
#if defined(__SSE__) || defined(_M_X64) || defined(__aarch64__)
        return true;
#else
        return false;
#endif
    }

private:
    static constexpr uint64_t ftzDazMask = 0x8040;           // MXCSR FTZ (bit 15) | DAZ (bit 6)
    static constexpr uint64_t flushToZeroBit = 1ull << 24;   // FPCR FZ
    uint64_t saved = 0;
};
