// Hands the processor's setStateInformation whatever bytes a host might have kept, as a project file
// from elsewhere or a damaged session would. Every input starts from the same known parameters, off
// their defaults, so that:
// - a refused block (the host hears of no program change) leaves every parameter exactly as it was;
// - an accepted one leaves every parameter finite and inside its range, a few blocks of audio come
//   out finite and within +-8, and the state saved afterwards loads into another instance to the
//   very same parameters.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/ParameterIds.h"
#include "plugin/QuenorNimbraAudioProcessor.h"

namespace
{
namespace ids = quenor::parameterIds;

// Low, to keep each input cheap: the engine's contract holds at any rate.
constexpr double sampleRate = 8000.0;
constexpr int blockSize = 64;
constexpr int blocksPerInput = 3;
constexpr float outputBound = 8.0f;

using Values = std::array<float, ids::all.size()>;

[[noreturn]] void fail(const char* what, const char* parameterId = "")
{
    std::fprintf(stderr, "state contract broken: %s %s\n", what, parameterId);
    std::abort();
}

struct ProgramChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++count;
    }
    int count = 0;
};

std::unique_ptr<QuenorNimbraAudioProcessor> makeProcessor()
{
    std::unique_ptr<QuenorNimbraAudioProcessor> processor(
        dynamic_cast<QuenorNimbraAudioProcessor*>(createPluginFilter()));
    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);
    return processor;
}

Values rawValues(QuenorNimbraAudioProcessor& processor)
{
    Values values {};
    for (size_t i = 0; i < ids::all.size(); ++i)
        values[i] = processor.getValueTreeState().getRawParameterValue(ids::all[i])->load();
    return values;
}

// Bit for bit, so that a NaN sneaking in counts as a change.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

juce::MemoryBlock saveState(QuenorNimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// Made once: JUCE, the processor under test with its listener, a second instance to load its saved
// states into, and the known starting state.
struct Bench
{
    Bench()
    {
        processor->addListener(&programChanges);

        float t = 0.13f;
        for (auto* p : processor->getParameters())
        {
            p->setValueNotifyingHost(std::fmod(p->getDefaultValue() + t, 1.0f));
            t += 0.07f;
        }
        startingTree = processor->getValueTreeState().copyState();
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<QuenorNimbraAudioProcessor> processor = makeProcessor();
    std::unique_ptr<QuenorNimbraAudioProcessor> mirror = makeProcessor();
    ProgramChangeCounter programChanges;
    juce::ValueTree startingTree;
};

Bench& bench()
{
    static Bench* instance = new Bench();  // lives as long as the process: JUCE is shut down by exit
    return *instance;
}

void checkAcceptedState(Bench& b)
{
    auto& processor = *b.processor;
    const auto loaded = rawValues(processor);

    for (size_t i = 0; i < ids::all.size(); ++i)
    {
        const auto& range = processor.getValueTreeState().getParameter(ids::all[i])->getNormalisableRange();
        if (! std::isfinite(loaded[i]) || loaded[i] < range.start || loaded[i] > range.end)
            fail("loaded value not finite or outside its range:", ids::all[i]);
    }

    processor.releaseResources();
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    juce::Random noise(12345);
    for (int block = 0; block < blocksPerInput; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(channel, i, noise.nextFloat() * 2.0f - 1.0f);
        processor.processBlock(buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (const float y = buffer.getSample(channel, i); ! std::isfinite(y) || std::fabs(y) > outputBound)
                    fail("output not finite or beyond +-8 after an accepted state");
    }

    const auto saved = saveState(processor);
    if (rawValues(processor) != loaded)
        fail("saving the state moved a parameter");

    b.mirror->getValueTreeState().replaceState(b.startingTree.createCopy());
    b.mirror->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto reloaded = rawValues(*b.mirror);
    for (size_t i = 0; i < ids::all.size(); ++i)
        if (! sameBits(reloaded[i], loaded[i]))
        {
            std::fprintf(stderr, "loaded %.9g, saved and loaded again %.9g\n", static_cast<double>(loaded[i]),
                         static_cast<double>(reloaded[i]));
            fail("the saved state does not load back to the same value:", ids::all[i]);
        }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bench();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& b = bench();
    auto& processor = *b.processor;

    processor.getValueTreeState().replaceState(b.startingTree.createCopy());
    const auto before = rawValues(processor);
    b.programChanges.count = 0;

    processor.setStateInformation(data, static_cast<int>(size));

    if (b.programChanges.count == 0)
    {
        const auto after = rawValues(processor);
        for (size_t i = 0; i < ids::all.size(); ++i)
            if (! sameBits(after[i], before[i]))
                fail("a refused state changed", ids::all[i]);
        return 0;
    }

    checkAcceptedState(b);
    return 0;
}
