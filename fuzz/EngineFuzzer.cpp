// Drives one ReverbEngine with whatever a host could make of it: snapshots full of NaN, infinities,
// huge and tiny values, any input samples, blocks of 0..4096 samples, sample rates from 0 to 10 MHz
// with prepare in between, transports of any finite position and tempo. It holds the engine to its
// contract, not to its sound:
// - every stored parameter is finite and inside its range, whatever the snapshot;
// - every output sample is finite and within +-8;
// - a null channel, an empty block or an unprepared engine leaves the buffers as they were;
// - after reset, silence in gives exact silence out.
// One input is a list of steps; the budget below bounds what one input may ask, 10 MHz included.
//
// Each input plays as on a new engine, but the engines are kept from one input to the next: making
// and preparing a new one takes about 0.2 s under the sanitizers, nearly all of it the first touch
// of its memory, while a kept one prepares again in a few milliseconds. The steps before the first
// prepare run on an engine that is never prepared, its parameters set back to the defaults for
// each input; each prepare hands the stored snapshot and any pending transport to a kept engine
// and prepares that. A prepare rebuilds every state from the stored snapshot, so nothing of an
// earlier input is heard (EngineFreshStart.ResetOrRepreparePlaysAsANewEngine holds the engine to
// it) and a failing input fails again on its own. A reset would not do: it leaves most parameter
// ramps running. With QUENOR_FUZZ_COMPARE_FRESH set in the environment, every input also runs on
// a new engine, and any difference in what the two played is a failure.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/engine/DelayLengths.h"
#include "dsp/engine/ReverbEngine.h"

namespace
{
using quenor::dsp::EngineParameters;
using quenor::dsp::ReverbEngine;
using quenor::dsp::sanitiseSampleRate;
using quenor::dsp::TransportInfo;

constexpr float outputBound = 8.0f;
constexpr int maxBlockSamples = 4096;
constexpr int maxSilenceSamples = 512;
constexpr int maxSamplesPerInput = 4096;
constexpr int maxPreparesPerInput = 3;
// Preparing at 10 MHz takes over a second under the sanitizers: once per input is enough.
constexpr double highRate = 400000.0;
constexpr int maxStepsPerInput = 64;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

[[noreturn]] void fail(const char* what, long detail)
{
    std::fprintf(stderr, "engine contract broken: %s (%ld)\n", what, detail);
    std::abort();
}

float bitsToFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A value for one snapshot field: a special, any bit pattern, anything finite, or a value in range.
float pickFloat(FuzzedDataProvider& in, float lo, float hi)
{
    static constexpr float specials[] { nan, inf, -inf, 0.0f, -0.0f, 1e30f, -1e30f, 1e-30f, -1e-30f,
                                        std::numeric_limits<float>::denorm_min(), FLT_MIN, FLT_MAX, -FLT_MAX,
                                        1.0f, -1.0f, 0.5f, 2.0f, 100.0f, 1e6f };
    switch (in.ConsumeIntegralInRange<int>(0, 3))
    {
        case 0: return specials[in.ConsumeIntegralInRange<size_t>(0, std::size(specials) - 1)];
        case 1: return bitsToFloat(in.ConsumeIntegral<uint32_t>());
        case 2: return in.ConsumeFloatingPoint<float>();
        default: return in.ConsumeFloatingPointInRange<float>(lo, hi);
    }
}

EngineParameters pickSnapshot(FuzzedDataProvider& in)
{
    EngineParameters p;
    p.character = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(-1, 8);
    p.mix = pickFloat(in, 0.0f, 1.0f);
    p.decay = pickFloat(in, 0.2f, 30.0f);
    p.sizeFactor = pickFloat(in, 0.15f, 2.0f);
    p.preDelay = pickFloat(in, 0.0f, 250.0f);
    p.lowCut = pickFloat(in, 20.0f, 1000.0f);
    p.highDamping = pickFloat(in, 1000.0f, 20000.0f);
    p.evolution = pickFloat(in, 0.0f, 1.0f);
    p.width = pickFloat(in, 0.0f, 2.0f);
    p.focus = pickFloat(in, 0.0f, 1.0f);
    p.harmony = pickFloat(in, 0.0f, 1.0f);
    if (in.ConsumeBool())
    {
        for (auto& weight : p.manualProfile.weights)
            weight = pickFloat(in, 0.0f, 1.0f);
        p.manualProfile.strength = pickFloat(in, 0.0f, 1.0f);
    }
    p.autoHarmony = in.ConsumeBool();
    p.freeze = in.ConsumeBool();
    p.monoSafe = in.ConsumeBool();
    return p;
}

// Rates a host may hand over, the impossible ones the engine takes as 48 kHz included.
constexpr double hostRates[] { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1000.0, 1000.0000001, 1001.0, 8000.0, 22050.0,
                               44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 };
constexpr double extremeRates[] { 768000.0, 1e6, 1e7 };

// Nearly always one of hostRates; in one pick in 64 any rate up to highRate, and in one in about 75
// a rate far above any host's, up to 10 MHz. The fuzzer keeps a prepared engine for each host rate,
// while preparing at a new odd rate costs some 100 ms under the sanitizers and at 10 MHz several
// times that: at these shares the fuzzer still meets about as many odd rates a second as it did when
// every other pick was one, and everything else far more often. The rare picks sit inside the
// ranges, away from the zeros of a short input and the 0 and 0xff bytes that mutations favour. The
// bytes read are the ones the picker has always read, so a kept input keeps its steps.
double pickSampleRate(FuzzedDataProvider& in)
{
    if (in.ConsumeBool())
    {
        constexpr unsigned firstExtremePick = 100;
        const unsigned pick = in.ConsumeIntegral<uint8_t>();
        if (pick - firstExtremePick < std::size(extremeRates))
            return extremeRates[pick - firstExtremePick];
        return hostRates[pick % std::size(hostRates)];
    }
    constexpr double oddFrom = 0.5, oddShare = 1.0 / 32.0, wideFrom = 0.75, wideShare = 1.0 / 64.0;
    const double p = in.ConsumeProbability<double>();
    if (p >= oddFrom && p < oddFrom + oddShare)
        return (p - oddFrom) / oddShare * highRate;
    if (p >= wideFrom && p < wideFrom + wideShare)
        return (p - wideFrom) / wideShare * 1e7;
    return hostRates[static_cast<size_t>(p * static_cast<double>(std::size(hostRates))) % std::size(hostRates)];
}

// Transports of the shape the processor hands over: a tempo only when finite and above 0, a play
// state only with a finite position; the values themselves anything.
TransportInfo pickTransport(FuzzedDataProvider& in)
{
    TransportInfo t;
    if (in.ConsumeBool())
    {
        t.hasBpm = true;
        t.bpm = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(1e-300, 1e300)
                                 : in.ConsumeFloatingPointInRange<double>(1.0, 1000.0);
        if (! (t.bpm > 0.0))
            t.bpm = 120.0;
    }
    if (in.ConsumeBool())
    {
        t.ppq = in.ConsumeFloatingPoint<double>();
        t.isPlaying = in.ConsumeBool();
    }
    return t;
}

void fillInput(FuzzedDataProvider& in, std::vector<float>& left, std::vector<float>& right, int n)
{
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    const float amplitude = pickFloat(in, 0.0f, 1.0f);
    uint32_t noise = in.ConsumeIntegral<uint32_t>() | 1u;
    for (int i = 0; i < n; ++i)
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        float l = 0.0f, r = 0.0f;
        switch (kind)
        {
            case 0: l = amplitude * white; r = -l; break;                           // noise, any level
            case 1: l = r = (i == 0 ? amplitude : 0.0f); break;                      // an impulse
            case 2: l = pickFloat(in, -1.0f, 1.0f); r = pickFloat(in, -1.0f, 1.0f); break; // sample by sample
            default: l = white; r = (noise & 0x100u) != 0 ? amplitude : white; break; // noise with odd values in
        }
        left[static_cast<size_t>(i)] = l;
        right[static_cast<size_t>(i)] = r;
    }
}

void checkStoredParameters(const EngineParameters& p)
{
    const auto inside = [](float x, float lo, float hi) { return std::isfinite(x) && x >= lo && x <= hi; };
    if (p.character < 0 || p.character > 7) fail("character outside 0..7", p.character);
    if (! inside(p.mix, 0.0f, 1.0f)) fail("mix", 0);
    if (! inside(p.decay, 0.2f, 30.0f)) fail("decay", 0);
    if (! inside(p.sizeFactor, 0.15f, 2.0f)) fail("sizeFactor", 0);
    if (! inside(p.preDelay, 0.0f, 250.0f)) fail("preDelay", 0);
    if (! inside(p.lowCut, 20.0f, 1000.0f)) fail("lowCut", 0);
    if (! inside(p.highDamping, 1000.0f, 20000.0f)) fail("highDamping", 0);
    if (! inside(p.evolution, 0.0f, 1.0f)) fail("evolution", 0);
    if (! inside(p.width, 0.0f, 2.0f)) fail("width", 0);
    if (! inside(p.focus, 0.0f, 1.0f)) fail("focus", 0);
    if (! inside(p.harmony, 0.0f, 1.0f)) fail("harmony", 0);
    for (float weight : p.manualProfile.weights)
        if (! inside(weight, 0.0f, 1.0f)) fail("profile weight", 0);
    if (! inside(p.manualProfile.strength, 0.0f, 1.0f)) fail("profile strength", 0);
}

void checkOutput(const std::vector<float>& left, const std::vector<float>& right, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float l = left[static_cast<size_t>(i)], r = right[static_cast<size_t>(i)];
        if (! std::isfinite(l) || ! std::isfinite(r))
            fail("non-finite output at sample", i);
        if (std::fabs(l) > outputBound || std::fabs(r) > outputBound)
            fail("output beyond +-8 at sample", i);
    }
}

// The kept engines: one for each host rate, two for other rates up to highRate and one for the rates
// above, each found again by the rate it was last prepared at (as the engine takes it: an
// impossible rate is 48 kHz). An odd rate takes over the least recently used engine of its kind;
// its buffers whose length changes are allocated anew at exactly their length, so AddressSanitizer
// guards their ends as in a new engine.
class KeptEngines
{
public:
    // The engine for the steps before the first prepare: never prepared, back on the defaults.
    ReverbEngine& start()
    {
        unprepared.setParameters(EngineParameters {});
        return unprepared;
    }

    // The engine for the rate, prepared afresh with the stored parameters and the pending transport
    // of the one the steps ran on.
    ReverbEngine& prepare(ReverbEngine&, double requestedRate, EngineParameters stored, TransportInfo pending)
    {
        const double rate = sanitiseSampleRate(requestedRate);
        const Kind kind = kindOf(rate);
        Kept* chosen = nullptr;
        size_t ofKind = 0;
        for (auto& k : kept)
            if (k.kind == kind)
            {
                ++ofKind;
                if (k.rate == rate)
                {
                    chosen = &k;
                    break;
                }
                if (chosen == nullptr || k.lastUse < chosen->lastUse)
                    chosen = &k;
            }
        if (chosen == nullptr || (chosen->rate != rate && ofKind < maxOfKind[kind]))
            chosen = &kept.emplace_back();
        chosen->kind = kind;
        chosen->rate = rate;
        chosen->lastUse = ++clock;
        ReverbEngine& engine = chosen->engine;
        engine.setParameters(stored);
        engine.setTransport(pending);
        engine.prepare(requestedRate);
        return engine;
    }

private:
    enum Kind { host, odd, high };
    static constexpr size_t maxOfKind[] { std::size(hostRates), 2, 1 };

    static Kind kindOf(double rate)
    {
        if (rate > highRate)
            return high;
        for (double hostRate : hostRates)
            if (sanitiseSampleRate(hostRate) == rate)
                return host;
        return odd;
    }

    struct Kept
    {
        Kind kind = host;
        double rate = 0.0;
        ReverbEngine engine;
        uint64_t lastUse = 0;
    };

    ReverbEngine unprepared;
    std::deque<Kept> kept; // never moves an engine
    uint64_t clock = 0;
};

// For the comparison only: one new engine for the whole input, prepared in place, as a host would.
class NewEngine
{
public:
    ReverbEngine& start()
    {
        engine = std::make_unique<ReverbEngine>();
        return *engine;
    }

    ReverbEngine& prepare(ReverbEngine& current, double rate, const EngineParameters&, const TransportInfo&)
    {
        current.prepare(rate);
        return current;
    }

private:
    std::unique_ptr<ReverbEngine> engine;
};

// FNV-1a over what an input played: every block and every stored snapshot, bit for bit.
class Digest
{
public:
    void add(const void* data, size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i)
            hash = (hash ^ p[i]) * 0x100000001b3ull;
    }

    // Field by field: the padding of the struct holds nothing the engine chose.
    void add(const EngineParameters& p)
    {
        const float values[] { p.mix, p.decay, p.sizeFactor, p.preDelay, p.lowCut, p.highDamping, p.evolution,
                               p.width, p.focus, p.harmony, p.manualProfile.strength };
        const bool flags[] { p.autoHarmony, p.freeze, p.monoSafe };
        add(&p.character, sizeof p.character);
        add(values, sizeof values);
        add(p.manualProfile.weights, sizeof p.manualProfile.weights);
        add(flags, sizeof flags);
    }

    uint64_t value() const { return hash; }

private:
    uint64_t hash = 0xcbf29ce484222325ull;
};

template <typename Engines>
void runInput(const uint8_t* data, size_t size, Engines& engines, Digest* digest)
{
    FuzzedDataProvider in(data, size);
    std::vector<float> left(maxBlockSamples), right(maxBlockSamples);
    ReverbEngine* current = &engines.start();
    // What the engine holds from setTransport until a block runs: a prepare keeps it.
    TransportInfo pendingTransport;
    int samplesLeft = maxSamplesPerInput;
    int preparesLeft = maxPreparesPerInput;
    bool highRatePrepared = false;
    const auto played = [&](int n)
    {
        if (digest != nullptr && n > 0)
        {
            digest->add(left.data(), sizeof(float) * static_cast<size_t>(n));
            digest->add(right.data(), sizeof(float) * static_cast<size_t>(n));
        }
    };

    for (int step = 0; step < maxStepsPerInput && in.remaining_bytes() > 0; ++step)
    {
        ReverbEngine& engine = *current;
        switch (in.ConsumeIntegralInRange<int>(0, 6))
        {
            case 0:
            {
                double rate = pickSampleRate(in);
                if (rate > highRate && highRatePrepared)
                    rate = 48000.0;
                highRatePrepared = highRatePrepared || rate > highRate;
                if (preparesLeft-- > 0)
                    current = &engines.prepare(engine, rate, engine.getParameters(), pendingTransport);
                break;
            }

            case 1:
            case 2:
                engine.setParameters(pickSnapshot(in));
                checkStoredParameters(engine.getParameters());
                if (digest != nullptr)
                    digest->add(engine.getParameters());
                break;

            case 3:
                pendingTransport = pickTransport(in);
                engine.setTransport(pendingTransport);
                break;

            case 4:
            {
                const int n = in.ConsumeIntegralInRange<int>(0, std::min(maxBlockSamples, std::max(0, samplesLeft)));
                samplesLeft -= n;
                fillInput(in, left, right, n);
                if (engine.isPrepared())
                {
                    engine.process(left.data(), right.data(), n);
                    checkOutput(left, right, n);
                    if (n > 0)
                        pendingTransport = TransportInfo {};
                }
                else
                {
                    // Before prepare the engine leaves the buffers as they came.
                    const std::vector<float> before(left.begin(), left.begin() + n);
                    engine.process(left.data(), right.data(), n);
                    if (n > 0 && std::memcmp(before.data(), left.data(), sizeof(float) * static_cast<size_t>(n)) != 0)
                        fail("an unprepared engine changed a block", n);
                }
                played(n);
                break;
            }

            case 5:
            {
                // Nothing may be touched through the channel that is there.
                const int n = in.ConsumeIntegralInRange<int>(0, 64);
                fillInput(in, left, right, n);
                const std::vector<float> before(left.begin(), left.begin() + n);
                const bool nullLeft = in.ConsumeBool();
                engine.process(nullLeft ? nullptr : left.data(), nullLeft ? left.data() : nullptr, n);
                if (n > 0 && std::memcmp(before.data(), left.data(), sizeof(float) * static_cast<size_t>(n)) != 0)
                    fail("a block with a null channel changed the other one", n);
                break;
            }

            default:
            {
                engine.reset();
                const int n = in.ConsumeIntegralInRange<int>(1, std::max(1, std::min(maxSilenceSamples, samplesLeft)));
                samplesLeft -= n;
                std::fill_n(left.begin(), n, 0.0f);
                std::fill_n(right.begin(), n, 0.0f);
                engine.process(left.data(), right.data(), n);
                for (int i = 0; i < n; ++i)
                    if (left[static_cast<size_t>(i)] != 0.0f || right[static_cast<size_t>(i)] != 0.0f)
                        fail("sound after reset at sample", i);
                if (engine.isPrepared())
                    pendingTransport = TransportInfo {};
                break;
            }
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KeptEngines keptEngines;
    static const bool compareWithNewEngine = std::getenv("QUENOR_FUZZ_COMPARE_FRESH") != nullptr;
    if (! compareWithNewEngine)
    {
        runInput(data, size, keptEngines, nullptr);
        return 0;
    }
    Digest kept, fresh;
    runInput(data, size, keptEngines, &kept);
    NewEngine newEngine;
    runInput(data, size, newEngine, &fresh);
    if (kept.value() != fresh.value())
        fail("a kept engine played otherwise than a new one", 0);
    return 0;
}
