#include "dsp/simd/Path.h"

#include <atomic>

namespace quenor::dsp::simd
{
namespace
{
Path detectedPath() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The checks include the operating system's consent (xgetbv) to the wider registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl")
        && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx2"))
        return Path::avx512;
    if (__builtin_cpu_supports ("avx2"))
        return Path::avx2;
#endif
    return Path::baseline;
}

// -1 until first asked; asking again is harmless, so no lock guards it.
std::atomic<int> bestKnown { -1 };
// The path a ScopedPath forces, -1 for none.
std::atomic<int> forced { -1 };
} // namespace

const char* nameOf (Path path) noexcept
{
    switch (path)
    {
        case Path::baseline: return "baseline";
        case Path::avx2: return "avx2";
        case Path::avx512: return "avx512";
    }
    return "?";
}

Path bestPath() noexcept
{
    int best = bestKnown.load (std::memory_order_relaxed);
    if (best < 0)
    {
        best = static_cast<int> (detectedPath());
        bestKnown.store (best, std::memory_order_relaxed);
    }
    return static_cast<Path> (best);
}

bool runs (Path path) noexcept
{
    return path <= bestPath();
}

Path activePath() noexcept
{
    const int f = forced.load (std::memory_order_acquire);
    return f >= 0 ? static_cast<Path> (f) : bestPath();
}

ScopedPath::ScopedPath (Path wanted) noexcept
    : taken (runs (wanted) ? wanted : bestPath())
{
    previous = forced.exchange (static_cast<int> (taken), std::memory_order_acq_rel);
}

ScopedPath::~ScopedPath()
{
    forced.store (previous, std::memory_order_release);
}
} // namespace quenor::dsp::simd
