/*
 * Replaces the global allocation and deallocation operators so a test can count the heap
 * allocations made on its own thread, then uses that count to check that the audio path and reset
 * allocate nothing. Every form of operator new goes through allocate or allocateAligned, and these
 * add to the count only while a ScopedAllocationCounter is alive on the calling thread. One test
 * shows that the counter does see an allocation, so a zero count elsewhere means something. The
 * other tests run all eight characters and wrap only the calls under test in a counter.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "ProcessorFixture.h"

// Every C++ allocation in this test program goes through these replacements; they count only on a
// thread that has asked for counting, so JUCE's own threads and the test's set-up never show up.
namespace
{
thread_local bool countingAllocations = false;
// Each new counter zeroes this, so a count covers only that counter's lifetime.
thread_local long allocationsCounted = 0;

// A zero-byte request becomes one byte because malloc(0) may return null, which would be read as
// failure and throw; operator new must return a non-null pointer even for size 0.
void* allocate(std::size_t size)
{
    if (countingAllocations)
        ++allocationsCounted;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    // Plain new must throw on failure; the nothrow forms below catch this and return null instead.
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (countingAllocations)
        ++allocationsCounted;
    void* p = nullptr;
    // posix_memalign needs an alignment that is a power of two and a multiple of sizeof(void*), so
    // a smaller request such as 4 is raised to 8 on a 64-bit build.
    const auto align = std::max(sizeof(void*), static_cast<std::size_t>(alignment));
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

// Counters do not nest: an inner one zeroes the shared count, and its destructor switches counting
// off for the outer one too.
struct ScopedAllocationCounter
{
    ScopedAllocationCounter()
    {
        allocationsCounted = 0;
        countingAllocations = true;
    }
    ~ScopedAllocationCounter() { countingAllocations = false; }
    long count() const { return allocationsCounted; }
};
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
// Every delete form calls std::free, which releases memory from both malloc and posix_memalign;
// the size and alignment arguments go unused.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace
{
namespace ids = quenor::parameterIds;

// Reports a transport playing at 128 BPM, with a ppq the test moves forward, so tempo-dependent
// code runs as it would under a host.
struct PlayingHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(128.0);
        info.setPpqPosition(ppq);
        info.setIsPlaying(true);
        return info;
    }
    double ppq = 0.0;
};

// A vector of 100 ints makes exactly one allocation. Writing through a volatile pointer stops the
// compiler from removing the unused allocation.
TEST(AllocationCounter, SeesAnAllocation)
{
    ScopedAllocationCounter counter;
    std::vector<int> values(100);
    volatile int* escaped = values.data();
    escaped[0] = 1;
    EXPECT_EQ(counter.count(), 1);
}

// Parameter changes (made between blocks, as a host's automation would) and every character,
// cross-fades included, run on the audio path without a single allocation.
TEST(RealTimeSafety, ProcessBlockNeverAllocates)
{
    ProcessorFixture f;
    PlayingHead playHead;
    f.processor.setPlayHead(&playHead);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // A fixed seed makes the noise repeatable, and with it any block that fails.
    juce::Random random(3);

    for (int character = 0; character < 8; ++character)
    {
        SCOPED_TRACE(character);
        f.setRawValue(ids::algorithm, static_cast<float>(character));
        // Freeze is on only for character 5.
        f.setRawValue(ids::freeze, character == 5 ? 1.0f : 0.0f);
        f.setRawValue(ids::harmony, 50.0f);
        // Size steps through 0, 25, ... 175 across the characters.
        f.setRawValue(ids::size, static_cast<float>(character * 25));

        // Thirty 512-sample blocks at the fixture's 48 kHz give about 0.32 s per character, so the
        // first counted blocks run just after the settings change.
        for (int block = 0; block < 30; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample(ch, i, random.nextFloat() - 0.5f);

            // Only processBlock and the two reads after it are counted; filling the buffer and
            // gtest's reporting fall outside the counter.
            long allocations = 0;
            {
                ScopedAllocationCounter counter;
                f.processor.processBlock(buffer, midi);
                (void) f.processor.readTelemetry();
                (void) f.processor.getTailLengthSeconds();
                allocations = counter.count();
            }
            // The assertion stops at the first block that allocates; the block index and the
            // traced character locate it.
            ASSERT_EQ(allocations, 0) << "block " << block;
            playHead.ppq += 1.0;
        }
    }
    // Detached before playHead leaves scope, so the processor keeps no pointer to a dead object.
    f.processor.setPlayHead(nullptr);
}

// Hosts reset on the audio thread (CLAP) or from setProcessing (VST3): on every character, with a
// parameter change pending and with Freeze holding a tail, reset allocates nothing.
TEST(RealTimeSafety, ResetNeverAllocates)
{
    ProcessorFixture f;
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    juce::Random random(5);

    for (int character = 0; character < 8; ++character)
    {
        SCOPED_TRACE(character);
        f.setRawValue(ids::algorithm, static_cast<float>(character));
        // Freeze is on for the odd characters, so half of the resets meet a frozen tail.
        f.setRawValue(ids::freeze, character % 2 == 1 ? 1.0f : 0.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, random.nextFloat() - 0.5f);
        // One block of noise first, so reset has state to clear.
        f.processor.processBlock(buffer, midi);
        // Decay gets a different value, 1 to 8 s, for each character, so each setting really
        // changes.
        f.setRawValue(ids::decay, 1.0f + static_cast<float>(character));

        long allocations = 0;
        {
            ScopedAllocationCounter counter;
            f.processor.reset();
            allocations = counter.count();
        }
        ASSERT_EQ(allocations, 0);
    }
}
} // namespace
