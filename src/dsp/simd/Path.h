#pragma once

#include <cstdint>

// Which instruction set the engine's kernels run on: picked once per process, in one place.
//
// The contract:
//  - bestPath() is the widest path the processor (and the operating system) runs, asked of cpuid
//    once and kept.
//  - activePath() is the path a kernel is to take: the best path unless a ScopedPath forces
//    another. Engines read it when they prepare (prepare() or construction) and keep what they
//    read, a stage's path or its kernels' function pointers, until the next prepare: the audio
//    thread never asks again, so one render runs on one path from its prepare to its end.
//  - A golden render runs once per path as
//        for (Path p : allPaths)
//            if (runs (p)) { ScopedPath force { p }; prepare, render, compare; }
//  - Every path gives the same bits (see Lanes.h); a path only changes the speed.
//
// The switch is process-wide (one atomic), not per thread: a test forces the path of whatever
// thread the engine prepares on, and the plug-in hosts' threads with it. Only tests force a path,
// from one thread, with ScopedPaths nested in scope order; engines never do.
namespace quenor::dsp::simd
{
enum class Path : uint8_t
{
    baseline, // x86-64's SSE2 (and any processor without the wider sets)
    avx2,     // AVX2, 256-bit registers, no FMA
    avx512,   // AVX-512 F, DQ, VL and BW kept to 256-bit registers: 32 registers, mask registers
};

inline constexpr Path allPaths[] = { Path::baseline, Path::avx2, Path::avx512 };

const char* nameOf (Path path) noexcept;

// The widest path this processor runs (cpuid once, then a load).
Path bestPath() noexcept;

// Whether this processor runs path.
bool runs (Path path) noexcept;

// The path kernels are to take now: the best one, or the one a ScopedPath forces.
Path activePath() noexcept;

// Forces activePath() for its lifetime, then gives back the path forced before (if any). A path
// above bestPath() is not taken: the processor would stop at its first instruction. Forced so, the
// switch forces bestPath() instead and says so in granted() (tests skip such a path: see runs()).
class ScopedPath
{
public:
    explicit ScopedPath (Path wanted) noexcept;
    ~ScopedPath();

    ScopedPath (const ScopedPath&) = delete;
    ScopedPath& operator= (const ScopedPath&) = delete;

    // The path in force: the one wanted, or bestPath() where the processor lacks it.
    Path granted() const noexcept { return taken; }

private:
    Path taken = Path::baseline;
    int previous = -1; // the forced path before this one, -1 for none
};
} // namespace quenor::dsp::simd
