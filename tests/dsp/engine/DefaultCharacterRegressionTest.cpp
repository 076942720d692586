// The Default character must not hear the other characters' stages: they run every sample at
// weight 0, and their work must leave the delay network's output bit for bit as it was. The hashes
// were recorded from renders made before those stages did anything.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <algorithm>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{

struct Render
{
    const char* name;
    double sampleRate;
    EngineParameters parameters;
    uint64_t expectedHash;       // the render as it is
    uint64_t expectedFrozenHash; // the same with Freeze for its last 0.1 s
};

EngineParameters plainDefault()
{
    return EngineParameters {};
}

EngineParameters movingDefault()
{
    EngineParameters p;
    p.mix = 1.0f;
    p.evolution = 1.0f;
    p.width = 2.0f;
    p.decay = 12.0f;
    p.highDamping = 16000.0f;
    return p;
}

EngineParameters monoSafeDefault()
{
    EngineParameters p;
    p.mix = 0.7f;
    p.evolution = 0.6f;
    p.monoSafe = true;
    p.sizeFactor = 0.4f;
    return p;
}

// Noise for 0.3 s, then 0.2 s of tail; the second render freezes for its last 0.1 s.
Stereo render (const Render& r, bool freezeAtTheEnd)
{
    ReverbEngine engine;
    prepareWith (engine, r.parameters, r.sampleRate);
    const auto n = static_cast<size_t> (0.5 * r.sampleRate);
    Stereo x = Stereo::noise (n, 0.5f);
    for (size_t i = static_cast<size_t> (0.3 * r.sampleRate); i < n; ++i)
        x.left[i] = x.right[i] = 0.0f;

    const auto freezeFrom = static_cast<size_t> (0.4 * r.sampleRate);
    run (engine, x, { 480 }, [&] (size_t start) {
        if (freezeAtTheEnd && start >= freezeFrom)
        {
            auto p = r.parameters;
            p.freeze = true;
            engine.setParameters (p);
        }
        return SIZE_MAX;
    });
    return x;
}
} // namespace

TEST (DefaultCharacter, OutputIsBitIdenticalToTheRecordedRenders)
{
    const Render renders[] {
        { "plain 48 kHz", 48000.0, plainDefault(), 0x17f163b233b6c49cull, 0xbd6fe41169880355ull },
        { "evolving, wide, 44.1 kHz", 44100.0, movingDefault(), 0x297bd88bc5cb29e4ull, 0x2767831deeffba51ull },
        { "mono safe, small, 96 kHz", 96000.0, monoSafeDefault(), 0x81a69f5b6b6820feull, 0x8a81376e2ac259a6ull },
    };
    for (const auto& r : renders)
    {
        for (bool freeze : { false, true })
        {
            const auto h = hashOf (render (r, freeze));
            EXPECT_EQ (h, freeze ? r.expectedFrozenHash : r.expectedHash) << r.name << (freeze ? ", frozen" : "");
        }
    }
}
