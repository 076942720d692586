// The audio thread never allocates: process, with everything a host throws at it, counted by a
// malloc of this test program's own that every library in the process (the module's JUCE too) calls.

#include <malloc.h>

#include <atomic>
#include <cstdlib>

#include "ClapPluginFixture.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);

namespace
{
// Static TLS: reading it can never allocate, even inside malloc.
__thread bool countingThisThread = false;
std::atomic<int> allocationsCounted { 0 };

void note()
{
    if (countingThisThread)
    {
        allocationsCounted.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

extern "C"
{
void* malloc(size_t size)
{
    note();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    note();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    note();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    note();
    *result = __libc_memalign(alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
}

namespace quenor::clap::test
{

class ClapRealtimeTest : public ClapPluginFixture
{
protected:
    int countAllocations(const clap_process_t& process)
    {
        allocationsCounted = 0;
        countingThisThread = true;
        const auto status = plugin->process(plugin, &process);
        countingThisThread = false;
        EXPECT_NE(status, CLAP_PROCESS_ERROR);
        return allocationsCounted.load();
    }
};

TEST_F(ClapRealtimeTest, CountingSeesAnAllocation)
{
    countingThisThread = true;
    auto* p = std::malloc(16);
    countingThisThread = false;
    std::free(p);
    EXPECT_GE(allocationsCounted.load(), 1);
}

TEST_F(ClapRealtimeTest, ProcessAllocatesNothing)
{
    activate(48000.0, 512);
    const auto* parameters = params();
    std::vector<clap_id> ids;

    for (uint32_t i = 0; i < parameters->count(plugin); ++i)
    {
        clap_param_info_t info {};
        ASSERT_TRUE(parameters->get_info(plugin, i, &info));
        ids.push_back(info.id);
    }

    double beats = 0.0;

    for (uint32_t blockIndex = 0; blockIndex < 64; ++blockIndex)
    {
        // Every parameter moves in every block, at scattered frames, some values out of range or
        // non-finite; the character walks through all eight; the transport runs and jumps.
        InputEvents events;

        for (size_t i = 0; i < ids.size(); ++i)
        {
            const auto frame = (uint32_t) ((i * 37 + blockIndex * 11) % 512);
            const double value = i == 0 ? (double) (blockIndex % 8) : (blockIndex % 5 == 4 ? std::nan("") : (double) (blockIndex * 7 % 100));
            events.addParameterValue(frame, ids[i], value);
        }

        std::sort(ids.begin(), ids.end());  // scatter differently next time
        auto transport = makePlayingTransport(90.0 + blockIndex, beats, beats / 1.5);
        auto jump = makePlayingTransport(140.0, beats + 16.0, beats);
        jump.header.time = 400;
        events.addTransport(jump);
        beats += 512.0 / 48000.0 * 1.5;

        OutputEvents out;
        out.events.reserve(1024);
        StereoBlock block(512, blockIndex % 2 == 0);
        block.fillInput(blockIndex);
        const auto process = block.makeProcess(&events, &out, &transport);
        ASSERT_EQ(countAllocations(process), 0) << "block " << blockIndex;
    }
}

TEST_F(ClapRealtimeTest, FlushAndBadBlocksAllocateNothing)
{
    activate(48000.0, 256);
    StereoBlock block(256, false);
    block.fillInput(1);

    auto process = block.makeProcess(nullptr, nullptr);
    process.audio_outputs_count = 0;
    InputEvents events;
    events.addParameterValue(0, 0x0001A65C, 50.0);
    OutputEvents out;
    out.events.reserve(16);

    allocationsCounted = 0;
    countingThisThread = true;
    EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_ERROR);
    params()->flush(plugin, events.get(), out.get());
    countingThisThread = false;
    EXPECT_EQ(allocationsCounted.load(), 0);
}

// Hosts reset on the audio thread: on every character, with Freeze holding a tail and the
// parameters just moved, reset allocates nothing.
TEST_F(ClapRealtimeTest, ResetAllocatesNothing)
{
    activate(48000.0, 256);
    for (uint32_t character = 0; character < 8; ++character)
    {
        InputEvents events;
        events.addParameterValue(0, 0x0D70B46F, (double) character);   // Character
        events.addParameterValue(0, 0xB4843A97, character % 2 == 1 ? 1.0 : 0.0); // Freeze
        events.addParameterValue(100, 0x05B097BA, 2.0 + character);   // Decay
        StereoBlock block(256, false);
        block.fillInput(character);
        const auto process = block.makeProcess(&events, nullptr);
        ASSERT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);

        allocationsCounted = 0;
        countingThisThread = true;
        plugin->reset(plugin);
        countingThisThread = false;
        EXPECT_EQ(allocationsCounted.load(), 0) << "character " << character;
    }
}

}  // namespace quenor::clap::test
