#pragma once

#include "dsp/engine/ReverbEngine.h"
#include "Noise.h"
#include "SignalMeasures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

// Shared by the engine tests: a reproducible noise source and a stereo buffer run through an
// engine in host-sized blocks.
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

inline double rms (const std::vector<double>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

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

// input through a new engine with parameters p, prepared at sampleRate, in blocks of blockSize.
inline Stereo render (const quenor::dsp::EngineParameters& p, Stereo input, double sampleRate, int blockSize = 512)
{
    quenor::dsp::ReverbEngine engine;
    prepareWith (engine, p, sampleRate);
    run (engine, input, blockSize);
    return input;
}

// FNV-1a over the bit patterns of both channels, left then right per sample: equal hashes mean
// equal output, to the bit.
inline uint64_t hashOf (const Stereo& s)
{
    uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h] (float x)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &x, sizeof bits);
        for (int byte = 0; byte < 4; ++byte)
        {
            h ^= (bits >> (8 * byte)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    };
    for (size_t i = 0; i < s.size(); ++i)
    {
        add (s.left[i]);
        add (s.right[i]);
    }
    return h;
}
} // namespace enginetest
