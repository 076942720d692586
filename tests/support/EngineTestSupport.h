#pragma once

#include "dsp/engine/ReverbEngine.h"
#include "dsp/simd/Path.h"
#include "FloatBits.h"
#include "Noise.h"
#include "SignalMeasures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Shared by the engine tests: a stereo buffer run through an engine in host-sized blocks, new
// engines set up and rendered, and the comparisons and measures taken of what comes out.
namespace enginetest
{
using quenor::test::Noise;

struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (size_t n = 0) : left (n, 0.0f), right (n, 0.0f) {}
    size_t size() const { return left.size(); }

    static Stereo noise (size_t n, float amplitude, uint32_t seed = 12345u)
    {
        Stereo s (n);
        Noise source (seed);
        for (size_t i = 0; i < n; ++i)
        {
            s.left[i] = source.next (amplitude);
            s.right[i] = source.next (amplitude);
        }
        return s;
    }
};

// Success when both channels hold exactly 0 from sample begin up to (not including) end; otherwise
// names the first sample that does not.
inline ::testing::AssertionResult isExactSilence (const Stereo& s, size_t begin = 0, size_t end = SIZE_MAX)
{
    end = std::min (end, s.size());
    for (size_t i = begin; i < end; ++i)
        if (s.left[i] != 0.0f || s.right[i] != 0.0f)
            return ::testing::AssertionFailure() << "sample " << i << " is " << s.left[i] << ", " << s.right[i];
    return ::testing::AssertionSuccess();
}

// Called before each block with the block's first sample: sets what the block needs (parameters,
// transport) and returns the sample at which the block has to end at the latest (SIZE_MAX for
// no such limit).
using BeforeBlock = std::function<size_t (size_t start)>;

// Processes the buffer in place, the way a host does: block b takes blockSizes[b % size] samples,
// fewer where the buffer or beforeBlock's limit ends it first.
inline void run (quenor::dsp::ReverbEngine& engine, Stereo& buffer, const std::vector<int>& blockSizes,
                 const BeforeBlock& beforeBlock = {})
{
    const size_t n = buffer.size();
    size_t start = 0;
    for (size_t b = 0; start < n; ++b)
    {
        const size_t limit = beforeBlock ? beforeBlock (start) : SIZE_MAX;
        size_t count = std::min (static_cast<size_t> (blockSizes[b % blockSizes.size()]), n - start);
        if (limit > start)
            count = std::min (count, limit - start);
        engine.process (buffer.left.data() + start, buffer.right.data() + start, static_cast<int> (count));
        start += count;
    }
}

// The same in blocks of blockSize.
inline void run (quenor::dsp::ReverbEngine& engine, Stereo& buffer, int blockSize = 512)
{
    run (engine, buffer, std::vector<int> { blockSize });
}

// Only the samples [from, to), in blocks of blockSize from `from` on.
inline void run (quenor::dsp::ReverbEngine& engine, Stereo& buffer, int blockSize, size_t from, size_t to)
{
    to = std::min (to, buffer.size());
    for (size_t start = from; start < to;)
    {
        const size_t count = std::min (static_cast<size_t> (blockSize), to - start);
        engine.process (buffer.left.data() + start, buffer.right.data() + start, static_cast<int> (count));
        start += count;
    }
}

// One octave around centreHz, in double.
inline std::vector<double> octaveBandPass (const std::vector<float>& x, double centreHz, double sampleRate)
{
    return quenor::test::octaveBand (x, centreHz, sampleRate);
}

// RT60 (T20) of the response from sample `from` on.
inline double schroederRt60 (const std::vector<double>& h, double sampleRate, size_t from = 0)
{
    return quenor::test::rt60FromSample (h, from, sampleRate);
}

// The root mean square of x over [from, to), summed in double.
template <typename Sample>
double rms (const std::vector<Sample>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const auto v = static_cast<double> (x[i]);
        sum += v * v;
    }
    return std::sqrt (sum / static_cast<double> (to - from));
}

// Every character, in the order of the engine's choice.
inline constexpr quenor::dsp::ReverbCharacter allCharacters[] {
    quenor::dsp::ReverbCharacter::Default,  quenor::dsp::ReverbCharacter::Bloom,   quenor::dsp::ReverbCharacter::Drift,
    quenor::dsp::ReverbCharacter::Veil,     quenor::dsp::ReverbCharacter::Current, quenor::dsp::ReverbCharacter::Fathom,
    quenor::dsp::ReverbCharacter::Undertow, quenor::dsp::ReverbCharacter::Spume,
};

inline quenor::dsp::EngineParameters parametersFor (quenor::dsp::ReverbCharacter character)
{
    quenor::dsp::EngineParameters p;
    p.character = static_cast<int32_t> (character);
    return p;
}

inline void prepareWith (quenor::dsp::ReverbEngine& engine, const quenor::dsp::EngineParameters& p, double sampleRate = 48000.0)
{
    engine.setParameters (p);
    engine.prepare (sampleRate);
}

// How render prepares its new engine and runs it.
struct RenderSetup
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::optional<uint64_t> seed;                // Fathom's seed, when not the engine's own
    std::optional<quenor::dsp::simd::Path> path; // forced while prepare reads it (the engine keeps it)
};

// input through a new engine with parameters p, set up as setup says.
inline Stereo render (const quenor::dsp::EngineParameters& p, Stereo input, const RenderSetup& setup)
{
    quenor::dsp::ReverbEngine engine;
    if (setup.seed)
        engine.setSeed (*setup.seed);
    if (setup.path)
    {
        const quenor::dsp::simd::ScopedPath force { *setup.path };
        prepareWith (engine, p, setup.sampleRate);
    }
    else
    {
        prepareWith (engine, p, setup.sampleRate);
    }
    run (engine, input, setup.blockSize);
    return input;
}

// input through a new engine with parameters p, prepared at sampleRate, in blocks of blockSize.
inline Stereo render (const quenor::dsp::EngineParameters& p, Stereo input, double sampleRate, int blockSize = 512)
{
    return render (p, std::move (input), RenderSetup { sampleRate, blockSize, std::nullopt, std::nullopt });
}

// The character fully wet, without pre-delay, with the low cut at 20 Hz and the high damping at
// highDamping, to measure its decay at 1 kHz: the feedback filters stay away from that band.
inline quenor::dsp::EngineParameters decayMeasureParameters (quenor::dsp::ReverbCharacter character, float decaySeconds, float evolution,
                                                             float highDamping)
{
    quenor::dsp::EngineParameters p = parametersFor (character);
    p.mix = 1.0f;
    p.decay = decaySeconds;
    p.preDelay = 0.0f;
    p.evolution = evolution;
    p.lowCut = 20.0f;
    p.highDamping = highDamping;
    return p;
}

// RT60 of the 1 kHz band of the left output for a unit impulse in both channels, through a new
// engine with parameters p at sampleRate; the render runs 1.1 p.decay + 0.1 s, long enough for
// the whole 60 dB so the integration's truncation does not bend the curve.
inline double impulseRt60 (const quenor::dsp::EngineParameters& p, double sampleRate)
{
    Stereo ir (static_cast<size_t> ((1.1 * p.decay + 0.1) * sampleRate));
    ir.left[0] = 1.0f;
    ir.right[0] = 1.0f;
    ir = render (p, std::move (ir), sampleRate);
    return schroederRt60 (octaveBandPass (ir.left, 1000.0, sampleRate), sampleRate);
}

// Success when a and b are as long and hold the same bits in both channels from sample `from` on;
// otherwise names the first sample that differs.
inline ::testing::AssertionResult sameBits (const Stereo& a, const Stereo& b, size_t from = 0)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "lengths " << a.size() << " and " << b.size();
    for (size_t i = from; i < a.size(); ++i)
        if (! ::sameBits (a.left[i], b.left[i]) || ! ::sameBits (a.right[i], b.right[i]))
            return ::testing::AssertionFailure() << "sample " << i << ": " << a.left[i] << ", " << a.right[i] << " against "
                                                 << b.left[i] << ", " << b.right[i];
    return ::testing::AssertionSuccess();
}

// FNV-1a over the bit patterns of both channels, left then right per sample: equal hashes mean
// equal output, to the bit.
inline uint64_t hashOf (const Stereo& s)
{
    BitHash h;
    for (size_t i = 0; i < s.size(); ++i)
    {
        h.add (s.left[i]);
        h.add (s.right[i]);
    }
    return h.value;
}
} // namespace enginetest
