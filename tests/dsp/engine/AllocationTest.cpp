// Counts every call of the global allocation functions, so the test can prove that the audio-thread
// calls never allocate. Replacing them here affects only this test program.

#include "EngineTestSupport.h"

#include "dsp/blocks/RateConverter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

using namespace quenor::dsp;

namespace
{
std::atomic<long> allocations { 0 };
std::atomic<long long> allocatedBytes { 0 }; // requested, never decremented

void* countedAllocate (std::size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    allocatedBytes.fetch_add (static_cast<long long> (size), std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    allocatedBytes.fetch_add (static_cast<long long> (size), std::memory_order_relaxed);
    const auto a = static_cast<std::size_t> (alignment);
    const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

using namespace enginetest;

TEST (EngineAllocation, CounterSeesAllocations)
{
    const long before = allocations.load();
    auto* p = new std::vector<float> (100);
    delete p;
    EXPECT_GE (allocations.load() - before, 2);
}

TEST (EngineAllocation, AudioThreadCallsNeverAllocate)
{
    ReverbEngine engine;
    EngineParameters p;
    p.autoHarmony = true;
    engine.setParameters (p);
    engine.prepare (48000.0);

    // Every buffer and parameter set is made before counting starts.
    Stereo x = Stereo::noise (2048, 0.5f);
    EngineParameters variants[numReverbCharacters];
    for (int32_t c = 0; c < numReverbCharacters; ++c)
    {
        variants[c].character = c;
        variants[c].decay = 1.0f + static_cast<float> (c);
        variants[c].freeze = c == 3;
        variants[c].monoSafe = c % 2 == 1;
        variants[c].autoHarmony = c % 3 != 0;
        variants[c].width = 0.25f * static_cast<float> (c);
        variants[c].mix = std::numeric_limits<float>::quiet_NaN();
    }
    TransportInfo transport { 16.0, 97.0, true, true };

    const long before = allocations.load();
    for (int round = 0; round < 3; ++round)
        for (const auto& v : variants)
        {
            engine.setParameters (v);
            engine.setTransport (transport);
            engine.process (x.left.data(), x.right.data(), 512);
            engine.process (x.left.data() + 512, x.right.data() + 512, 1);
            engine.process (x.left.data() + 513, x.right.data() + 513, 1535);
            (void) engine.getFlowState();
            (void) engine.getCurrentStrength();
        }
    const long during = allocations.load() - before;
    EXPECT_EQ (during, 0);
}

// A host may restart the engine on its audio thread (a transport jump, a stop): with every
// character's state to clear, a pending character change and Freeze held, nothing is allocated.
TEST (EngineAllocation, RestartNeverAllocates)
{
    ReverbEngine engine;
    EngineParameters p;
    p.autoHarmony = true;
    p.harmony = 0.5f;
    engine.setParameters (p);
    engine.prepare (96000.0);

    Stereo x = Stereo::noise (1024, 0.5f);
    const long before = allocations.load();
    for (int32_t c = 0; c < numReverbCharacters; ++c)
    {
        p.character = c;
        p.freeze = c % 2 == 1;
        engine.setParameters (p);
        engine.process (x.left.data(), x.right.data(), 1024);
        engine.restart();
        engine.reset();
        engine.process (x.left.data(), x.right.data(), 1024);
    }
    const long during = allocations.load() - before;
    EXPECT_EQ (during, 0);
}

// What one instance holds: the engine object itself plus every byte requested while constructing
// and preparing it (the first prepare of a new engine allocates each buffer once). The shared
// converter prototype (272 KiB, once per process) is built beforehand and not counted.
TEST (EngineAllocation, InstanceMemory)
{
    (void) RateConverter::sharedPrototype();
    for (double rate : { 48000.0, 192000.0 })
    {
        const long long before = allocatedBytes.load();
        auto engine = std::make_unique<ReverbEngine>();
        engine->prepare (rate);
        const long long bytes = allocatedBytes.load() - before;
        const double mebibytes = static_cast<double> (bytes) / (1024.0 * 1024.0);
        std::printf ("[ MEMORY   ] one instance at %.0f Hz: %.2f MiB\n", rate, mebibytes);
        if (rate == 192000.0)
        {
            EXPECT_LT (mebibytes, 32.0);
        }
    }
}

// Harmony at work: the analyser finishing estimates on a chord, the resonators running and
// retuning, Freeze holding them.
TEST (EngineAllocation, HarmonyNeverAllocates)
{
    ReverbEngine engine;
    EngineParameters p;
    p.autoHarmony = true;
    p.harmony = 1.0f;
    p.mix = 1.0f;
    engine.setParameters (p);
    engine.prepare (44100.0);

    Stereo x (4096);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / 44100.0;
        x.left[i] = x.right[i] = static_cast<float> (0.2 * (std::sin (1643.8 * t) + std::sin (2071.1 * t) + std::sin (2463.0 * t)));
    }
    EngineParameters frozen = p;
    frozen.freeze = true;

    const long before = allocations.load();
    for (int round = 0; round < 20; ++round)
    {
        engine.setParameters (round % 5 == 4 ? frozen : p);
        engine.process (x.left.data(), x.right.data(), 4096);
    }
    const long during = allocations.load() - before;
    EXPECT_EQ (during, 0);
}
