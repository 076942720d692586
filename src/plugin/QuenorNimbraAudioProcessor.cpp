#include "plugin/QuenorNimbraAudioProcessor.h"
#include "ui/QuenorNimbraAudioProcessorEditor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <random>

#include "plugin/ParameterMapping.h"
#include "plugin/UntrustedText.h"

using quenor::dsp::EngineParameters;
using quenor::dsp::TransportInfo;

namespace
{
namespace ids = quenor::parameterIds;

const juce::Identifier stateType { "QuenorNimbraState" };

std::atomic<std::uint64_t> instanceCounter { 0 };

// The SplitMix64 finaliser: a bijection on 64-bit words that spreads every input bit over the output.
std::uint64_t splitMix64(std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Mixes the system random source, the clock and the instance count, so that two instances differ even
// when the random source fails or both are made at the same clock reading.
std::uint64_t makeInstanceSeed()
{
    std::uint64_t randomPart = 0;
    try
    {
        std::random_device device;
        const std::uint64_t upper = device();
        const std::uint64_t lower = device();
        randomPart = (upper << 32) | (lower & 0xffffffffull);
    }
    catch (const std::exception&)
    {
        randomPart = 0;
    }

    auto s = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto n = instanceCounter.fetch_add(1);
    s = splitMix64(s + splitMix64(randomPart));
    s = s + (n + 1) * 0x9E3779B97F4A7C15ull;
    return splitMix64(s);
}

// The state to load from a saved tree: for each parameter the first child that names it, with its
// value, in the order the block has them (so a state passes through unchanged). Only these reach the
// value tree state, so anything else in the block (a second value attribute, a second child for one
// parameter, unknown or nested children) cannot leave the tree saying one thing while the parameter
// holds another. A saved "nan" or "inf" would otherwise reach the parameter as it is (JUCE parses
// both) and from there the tail length, which the wrappers round to samples; a number with an
// exponent of ten or more digits overflows JUCE's number reader. Such values become the default.
juce::ValueTree stateToLoad(const juce::ValueTree& saved, juce::AudioProcessorValueTreeState& valueTreeState)
{
    static const juce::Identifier idProperty { "id" };
    static const juce::Identifier valueProperty { "value" };
    static const juce::Identifier parameterType { "PARAM" };

    juce::ValueTree state(saved.getType());
    for (const auto& child : saved)
    {
        const auto id = child.getProperty(idProperty).toString();
        const bool known = std::any_of(ids::all.begin(), ids::all.end(), [&id](const char* name) { return id == name; });
        if (! known || ! child.hasProperty(valueProperty) || state.getChildWithProperty(idProperty, id).isValid())
            continue; // a parameter no child names keeps its value, as before

        auto value = child.getProperty(valueProperty);
        const auto text = value.toString();
        if (quenor::hasOverlongExponent(text.toRawUTF8(), text.getNumBytesAsUTF8())
            || ! std::isfinite(static_cast<double>(value)))
        {
            auto* parameter = valueTreeState.getParameter(id);
            value = parameter->convertFrom0to1(parameter->getDefaultValue());
        }

        state.appendChild(juce::ValueTree(parameterType, { { idProperty, id }, { valueProperty, value } }), nullptr);
    }
    return state;
}

float load(const std::atomic<float>* value) noexcept { return value->load(std::memory_order_relaxed); }
} // namespace

QuenorNimbraAudioProcessor::QuenorNimbraAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState(*this, nullptr, stateType, createParameterLayout()),
      instanceSeed(makeInstanceSeed())
{
    engine.setSeed(instanceSeed);

    algorithmParam = valueTreeState.getRawParameterValue(ids::algorithm);
    mixParam = valueTreeState.getRawParameterValue(ids::mix);
    decayParam = valueTreeState.getRawParameterValue(ids::decay);
    sizeParam = valueTreeState.getRawParameterValue(ids::size);
    preDelayParam = valueTreeState.getRawParameterValue(ids::preDelay);
    lowCutParam = valueTreeState.getRawParameterValue(ids::lowCut);
    highDampingParam = valueTreeState.getRawParameterValue(ids::highDamping);
    evolutionParam = valueTreeState.getRawParameterValue(ids::evolution);
    widthParam = valueTreeState.getRawParameterValue(ids::width);
    focusParam = valueTreeState.getRawParameterValue(ids::focus);
    freezeParam = valueTreeState.getRawParameterValue(ids::freeze);
    harmonyParam = valueTreeState.getRawParameterValue(ids::harmony);
    monoSafeParam = valueTreeState.getRawParameterValue(ids::monoSafe);
}

QuenorNimbraAudioProcessor::~QuenorNimbraAudioProcessor() = default;

const juce::String QuenorNimbraAudioProcessor::getName() const { return "Quenor Nimbra"; }

void QuenorNimbraAudioProcessor::prepareToPlay(double sampleRate, int)
{
    engine.setParameters(makeEngineParameters());
    engine.prepare(sampleRate);
}

void QuenorNimbraAudioProcessor::releaseResources() { engine.reset(); }

// The tail goes and the ramps land on the current parameters, so the next block sounds exactly as
// the first block after prepareToPlay would.
void QuenorNimbraAudioProcessor::reset()
{
    engine.setParameters(makeEngineParameters());
    engine.restart();
}

void QuenorNimbraAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear(channel, 0, numSamples);

    if (buffer.getNumChannels() < 2)
    {
        buffer.clear();
        return;
    }
    if (numSamples <= 0)
        return;

    engine.setParameters(makeEngineParameters());

    const auto transport = readTransport();
    engine.setTransport(transport);
    hostBpm.store(quenor::rememberedTempo(transport), std::memory_order_relaxed);

    engine.process(buffer.getWritePointer(0), buffer.getWritePointer(1), numSamples);

    publishTelemetry();
}

void QuenorNimbraAudioProcessor::publishTelemetry() noexcept
{
    const auto& flow = engine.getFlowState();
    telemetrySequence.fetch_add(1);
    // Keeps the relaxed stores below from moving ahead of the odd count: a reader that sees any of
    // them then sees the counter odd or changed (its acquire fence pairs with this one).
    std::atomic_thread_fence(std::memory_order_release);
    telemetry.flowX.store(flow.flowX, std::memory_order_relaxed);
    telemetry.flowY.store(flow.flowY, std::memory_order_relaxed);
    telemetry.strength.store(engine.getCurrentStrength(), std::memory_order_relaxed);
    telemetrySequence.fetch_add(1);
}

CurrentTelemetry QuenorNimbraAudioProcessor::readTelemetry() const noexcept
{
    for (;;)
    {
        const auto before = telemetrySequence.load(std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;

        const CurrentTelemetry copy { telemetry.flowX.load(std::memory_order_relaxed),
                                      telemetry.flowY.load(std::memory_order_relaxed),
                                      telemetry.strength.load(std::memory_order_relaxed) };

        // Keeps the three loads above from moving past the check below.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (telemetrySequence.load(std::memory_order_relaxed) == before)
            return copy;
    }
}

double QuenorNimbraAudioProcessor::getTailLengthSeconds() const
{
    constexpr float defaultDecaySeconds = 5.0f;
    float decaySeconds = decayParam != nullptr ? load(decayParam) : defaultDecaySeconds;

    // A host can still push a non-finite value in through its own text or automation; the wrappers
    // round this result to samples, which is undefined for NaN or infinity.
    if (! std::isfinite(decaySeconds))
        decaySeconds = defaultDecaySeconds;

    const double tail = static_cast<double>(decaySeconds) + 0.5;

    if (algorithmParam != nullptr)
    {
        const int character = quenor::characterIndexForValue(load(algorithmParam));
        if (character == quenor::undertowCharacter)
        {
            // Undertow's reversed voices replay up to 800 / bpm seconds (13 1/3 beats) of the past. The
            // constant is the double just below 800, so hosts keep getting the lengths they always got.
            constexpr double undertowBeatsSeconds = 799.9999999999999;
            return undertowBeatsSeconds / static_cast<double>(hostBpm.load(std::memory_order_relaxed)) + tail;
        }
        if (character == quenor::spumeCharacter)
            return tail + 4.0;
    }

    return tail;
}

bool QuenorNimbraAudioProcessor::acceptsMidi() const { return false; }
bool QuenorNimbraAudioProcessor::producesMidi() const { return false; }
bool QuenorNimbraAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QuenorNimbraAudioProcessor::createEditor()
{
    return new QuenorNimbraAudioProcessorEditor(*this);
}

bool QuenorNimbraAudioProcessor::hasEditor() const { return true; }

int QuenorNimbraAudioProcessor::getNumPrograms() { return 1; }
int QuenorNimbraAudioProcessor::getCurrentProgram() { return 0; }
void QuenorNimbraAudioProcessor::setCurrentProgram(int) {}
// Hosts list the one program in their preset menus, and VST3 validators reject a program without a
// name; the state it stands for is whatever the parameters hold.
const juce::String QuenorNimbraAudioProcessor::getProgramName(int) { return "Default"; }
void QuenorNimbraAudioProcessor::changeProgramName(int, const juce::String&) {}

void QuenorNimbraAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = valueTreeState.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void QuenorNimbraAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (! quenor::isSafeForJuceXmlReader(data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (! tree.isValid() || ! tree.hasType(valueTreeState.state.getType()))
        return;

    valueTreeState.replaceState(stateToLoad(tree, valueTreeState));
    updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true));
}

bool QuenorNimbraAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

EngineParameters QuenorNimbraAudioProcessor::makeEngineParameters() const noexcept
{
    EngineParameters p;
    p.character = quenor::characterIndexForValue(load(algorithmParam));
    p.mix = load(mixParam) * 0.01f;
    p.decay = load(decayParam);
    p.sizeFactor = quenor::sizeFactorForPercent(load(sizeParam));
    p.preDelay = load(preDelayParam);
    p.lowCut = load(lowCutParam);
    p.highDamping = load(highDampingParam);
    p.evolution = load(evolutionParam) * 0.01f;
    p.width = load(widthParam) * 0.01f;
    p.focus = load(focusParam) * 0.01f;
    p.harmony = load(harmonyParam) * 0.01f;
    p.manualProfile = {};
    p.autoHarmony = true;
    p.freeze = load(freezeParam) >= 0.5f;
    p.monoSafe = load(monoSafeParam) >= 0.5f;
    return p;
}

TransportInfo QuenorNimbraAudioProcessor::readTransport() const
{
    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead == nullptr)
        return {};
    return quenor::transportFromPosition(hostPlayHead->getPosition());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenorNimbraAudioProcessor();
}
