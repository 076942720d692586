// The tidal characters through the engine prepared on each path, against the baseline (the
// two-lanes-at-a-time model, the narrow converters, diffuser and voices that processors without
// AVX2 run) bit for bit, at 48 kHz (through the converters) and at the model's own 44.1 kHz; so
// AVX2 and AVX-512 give the same bits too, and the golden renders hold on processors with either.

#include "EngineTestSupport.h"
#include "PathSuite.h"

#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace quenor::dsp;

using namespace enginetest;
using quenor::dsp::simd::Path;

namespace
{
// Noise, then silence for the tail.
struct Render
{
    double sampleRate = 48000.0;
    size_t noiseSamples = 0;
    size_t samples = 0;
    uint32_t seed = 0;
    int blockSize = 0;
};

// The character rendered wet only, with the engine prepared on path (the render keeps the path
// prepare read).
Stereo render (ReverbCharacter character, const Render& r, Path path)
{
    EngineParameters p = parametersFor (character);
    p.mix = 1.0f;
    p.preDelay = 0.0f;
    p.lowCut = 80.0f;
    p.highDamping = 9000.0f;
    p.evolution = 0.6f;
    p.autoHarmony = false;

    Stereo x = Stereo::noise (r.samples, 0.3f, r.seed);
    for (size_t i = r.noiseSamples; i < x.size(); ++i)
        x.left[i] = x.right[i] = 0.0f;
    return enginetest::render (p, std::move (x), RenderSetup { r.sampleRate, r.blockSize, std::nullopt, path });
}

constexpr ReverbCharacter tidalCharacters[] { ReverbCharacter::Fathom, ReverbCharacter::Undertow, ReverbCharacter::Spume };

class TidalEngineOnPath : public testing::TestWithParam<Path>
{
};
} // namespace

TEST_P (TidalEngineOnPath, SameOutputBitsAsTheBaseline)
{
    const Path path = GetParam();
    QN_SKIP_UNLESS_RUNS (path);
    if (path == Path::baseline)
        GTEST_SKIP() << "the reference itself";

    // Spume's diffuser warms up (0.4 s) within the noise.
    const Render renders[] { { 48000.0, 24000, 36000, 77, 333 }, { 44100.0, 20000, 30000, 41, 256 } };
    for (const Render& r : renders)
        for (const auto character : tidalCharacters)
            EXPECT_TRUE (sameBits (render (character, r, Path::baseline), render (character, r, path)))
                << static_cast<int> (character) << " at " << r.sampleRate << " Hz";
}

INSTANTIATE_TEST_SUITE_P (EveryPath, TidalEngineOnPath, testing::ValuesIn (simd::allPaths), quenor::test::pathName);
