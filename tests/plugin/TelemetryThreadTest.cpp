#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "ProcessorFixture.h"

namespace
{
namespace ids = quenor::parameterIds;

using Triple = std::tuple<float, float, float>;

Triple asTriple(const CurrentTelemetry& t) { return { t.flowX, t.flowY, t.strength }; }

// The audio thread publishes after every block while the editor's thread reads as fast as it can.
// A read is whole only if it equals something that was actually published: a torn read would mix
// the fields of two blocks.
TEST(TelemetryAcrossThreads, ReadsAreNeverTorn)
{
    ProcessorFixture f;
    f.setRawValue(ids::algorithm, 4.0f); // Current: the flow moves from block to block
    f.setRawValue(ids::evolution, 100.0f);

    constexpr int blocks = 400;
    std::vector<Triple> published;
    published.reserve(blocks);
    std::atomic<bool> done { false };

    std::thread audio([&]
    {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        juce::Random random(11);
        for (int block = 0; block < blocks; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample(ch, i, random.nextFloat() - 0.5f);
            f.processor.processBlock(buffer, midi);
            published.push_back(asTriple(f.processor.readTelemetry()));
        }
        done.store(true);
    });

    std::vector<Triple> seen;
    seen.reserve(1 << 16);
    while (! done.load())
    {
        const auto t = asTriple(f.processor.readTelemetry());
        if (seen.size() < seen.capacity())
            seen.push_back(t);
    }
    audio.join();

    std::set<Triple> valid(published.begin(), published.end());
    valid.insert({ 0.0f, 0.0f, 0.0f });
    for (const auto& t : seen)
        ASSERT_TRUE(valid.count(t) == 1) << std::get<0>(t) << ", " << std::get<1>(t) << ", " << std::get<2>(t);

    EXPECT_FALSE(seen.empty());
}
} // namespace
