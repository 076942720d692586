#pragma once

#include "dsp/engine/ReverbEngine.h"
#include "SignalMeasures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// Shared by the engine tests: a reproducible noise source and a stereo buffer run through an
// engine in host-sized blocks.
namespace enginetest
{
// Uniform noise in [-amplitude, amplitude) from a fixed seed, the same on every platform.
class Noise
{
public:
    explicit Noise (uint32_t seed = 12345u) : state (seed) {}

    float next (float amplitude)
    {
        state = state * 1664525u + 1013904223u;
        return amplitude * (static_cast<float> (state >> 8) / 8388608.0f - 1.0f);
    }

private:
    uint32_t state;
};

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

// Processes the buffer in place in blocks of blockSize, the way a host does.
inline void run (quenor::dsp::ReverbEngine& engine, Stereo& buffer, int blockSize = 512)
{
    const auto n = static_cast<int> (buffer.size());
    for (int start = 0; start < n; start += blockSize)
    {
        const int count = start + blockSize <= n ? blockSize : n - start;
        engine.process (buffer.left.data() + start, buffer.right.data() + start, count);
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
