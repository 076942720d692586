#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace enginetest;

namespace
{
// FNV-1a over the bit patterns of both channels, so any change of any sample shows.
uint64_t hashOf (const Stereo& s)
{
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&h] (float x) {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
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

// Half a second of noise, then its tail, with every continuous control away from its default.
Stereo renderDefault (double sampleRate)
{
    EngineParameters p = parametersFor (ReverbCharacter::Default);
    p.mix = 0.8f;
    p.decay = 3.0f;
    p.evolution = 0.8f;
    p.width = 1.4f;
    p.focus = 0.3f;
    ReverbEngine engine;
    prepareWith (engine, p, sampleRate);

    const auto n = static_cast<size_t> (0.5 * sampleRate);
    Stereo x = Stereo::noise (n, 0.5f, 777u);
    x.left.resize (2 * n, 0.0f);
    x.right.resize (2 * n, 0.0f);
    run (engine, x);
    return x;
}
} // namespace

// The Bloom and Veil stages run under every character; at weight 0 they must leave the Default
// character's output exactly as it was before they existed.
TEST (EngineBloomVeil, DefaultCharacterOutputIsUnchanged)
{
    const struct
    {
        double sampleRate;
        uint64_t hash;
    } cases[] { { 44100.0, 0x73205f5a4f6de647ull }, { 48000.0, 0xe0a6c19aa6e87787ull } };
    for (const auto& c : cases)
    {
        const uint64_t h = hashOf (renderDefault (c.sampleRate));
        std::printf ("[ HASH     ] %.0f Hz: 0x%016llxull\n", c.sampleRate, static_cast<unsigned long long> (h));
        EXPECT_EQ (h, c.hash) << c.sampleRate << " Hz";
    }
}
