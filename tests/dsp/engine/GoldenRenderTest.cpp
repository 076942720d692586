// Golden renders: the engine's output for a fixed input, kept as a hash of its bits, so that any
// change meant to make the engine faster can prove it changed nothing audible, or nothing at all.
//
// Every case renders 2 s of the same input (an impulse, a burst of seeded noise, a chord, silence)
// through ReverbEngine at the plug-in's default parameters, the case's own changes on top, in host
// blocks of varying size. A case is checked one of two ways:
//  - bit for bit (the rule): the FNV-1a hash of every output sample's bits equals the recorded one;
//  - within a bound (only where a library call such as sinf or expf has been replaced by a faster
//    form, which cannot match bit for bit): the difference from a stored reference render stays
//    below maxDifferenceDb, relative to the reference's own level.
//
// To move a case to a bound: on the commit before the change, run
//   QN_GOLDEN_WRITE_REFERENCES=tests/dsp/golden build-dsp/tests/dsp/quenor_dsp_tests
//       --gtest_filter='*GoldenRender*/<case name>'
// (from the project's root) which writes golden/<case name>.f32 (every 8th frame of the render,
// little-endian float32, left then right; 88 or 96 kB), commit that file, and give the case a
// maxDifferenceDb (-100). A failing bound prints the measured difference.
//
// Every case renders once per path (baseline, AVX2, AVX-512) the processor runs, the engine
// prepared with that path forced: each path must give the recorded bits, the path only changes the
// speed. (Debug builds render on the baseline only: see goldenPaths.)

#include "EngineTestSupport.h"
#include "PathSuite.h"

#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
constexpr double renderSeconds = 2.0;
constexpr double noiseFromSeconds = 0.25;
constexpr double noiseToSeconds = 0.75;
constexpr double chordToSeconds = 1.25;
constexpr double freezeFromSeconds = 1.5;
constexpr float noiseAmplitude = 0.5f;
// A major triad (A3, C#4, E4): noise alone gives Harmony no pitch class to tune to.
constexpr double chordHz[] { 220.0, 277.1826309768721, 329.6275569128699 };
constexpr double chordAmplitude = 0.15;
constexpr uint32_t noiseSeed = 0x600d5eedu;
constexpr uint64_t fathomSeed = 0x5eed0f0fa7480000ull;

// Hosts do not always send 512: odd and one-sample blocks catch work that assumes a block shape.
const std::vector<int> blockSizes { 512, 480, 1, 127, 64, 333 };

// Every 8th frame goes into a reference file: enough to measure a difference level, small enough
// to commit.
constexpr size_t referenceStride = 8;

// The plug-in's parameters at their defaults, as the processor hands them to the engine: Focus is
// 100 % there (the engine's own default is 0), and Harmony tunes itself from the input.
EngineParameters pluginDefaults (ReverbCharacter character)
{
    EngineParameters p;
    p.character = static_cast<int32_t> (character);
    p.mix = 0.35f;
    p.decay = 5.0f;
    p.sizeFactor = 1.0f;
    p.preDelay = 20.0f;
    p.lowCut = 80.0f;
    p.highDamping = 9000.0f;
    p.evolution = 0.35f;
    p.width = 1.0f;
    p.focus = 1.0f;
    p.harmony = 0.0f;
    p.manualProfile = {};
    p.autoHarmony = true;
    p.freeze = false;
    p.monoSafe = false;
    return p;
}

enum class Variant
{
    defaults,
    harmony100,
    focus0,
    freeze, // engaged from freezeFromSeconds, after the input has died down
    monoSafe
};

struct GoldenCase
{
    const char* name;
    ReverbCharacter character;
    Variant variant;
    double sampleRate;
    uint64_t hash;                // FNV-1a of the output bits, left then right per frame
    double maxDifferenceDb = 0.0; // 0: bit for bit; below 0: bound against golden/<name>.f32
};

// gtest names a failing case by this rather than by its bytes.
[[maybe_unused]] void PrintTo (const GoldenCase& c, std::ostream* os)
{
    *os << c.name;
}

EngineParameters parametersFor (const GoldenCase& c, bool frozenNow)
{
    auto p = pluginDefaults (c.character);
    switch (c.variant)
    {
        case Variant::defaults: break;
        case Variant::harmony100: p.harmony = 1.0f; break;
        case Variant::focus0: p.focus = 0.0f; break;
        case Variant::freeze: p.freeze = frozenNow; break;
        case Variant::monoSafe: p.monoSafe = true; break;
    }
    return p;
}

Stereo goldenInput (double sampleRate)
{
    const auto n = static_cast<size_t> (renderSeconds * sampleRate);
    Stereo x (n);
    x.left[0] = 1.0f;
    x.right[0] = 0.5f;
    Noise noise (noiseSeed);
    const auto from = static_cast<size_t> (noiseFromSeconds * sampleRate);
    const auto to = static_cast<size_t> (noiseToSeconds * sampleRate);
    for (size_t i = from; i < to; ++i)
    {
        x.left[i] = noise.next (noiseAmplitude);
        x.right[i] = noise.next (noiseAmplitude);
    }
    const auto chordTo = static_cast<size_t> (chordToSeconds * sampleRate);
    for (size_t i = to; i < chordTo; ++i)
    {
        const double t = static_cast<double> (i - to) / sampleRate;
        double sum = 0.0;
        for (double hz : chordHz)
            sum += chordAmplitude * std::sin (6.283185307179586 * hz * t);
        x.left[i] = x.right[i] = static_cast<float> (sum);
    }
    return x;
}

// The plug-in's order per block: parameters, transport, process; the engine prepared on path (and
// so kept on it to the end).
Stereo render (const GoldenCase& c, simd::Path path)
{
    ReverbEngine engine;
    engine.setSeed (fathomSeed);
    engine.setParameters (parametersFor (c, false));
    {
        const simd::ScopedPath force { path };
        engine.prepare (c.sampleRate);
    }

    Stereo x = goldenInput (c.sampleRate);
    const auto freezeFrom = static_cast<size_t> (freezeFromSeconds * c.sampleRate);
    run (engine, x, blockSizes, [&] (size_t start) {
        engine.setParameters (parametersFor (c, start >= freezeFrom));
        engine.setTransport (TransportInfo {});
        return SIZE_MAX;
    });
    return x;
}

std::string referencePath (const std::string& directory, const GoldenCase& c)
{
    return directory + "/" + c.name + ".f32";
}

// Little-endian on every platform this builds for; the file is read back the same way.
std::vector<float> sampledFrames (const Stereo& s)
{
    std::vector<float> frames;
    for (size_t i = 0; i < s.size(); i += referenceStride)
    {
        frames.push_back (s.left[i]);
        frames.push_back (s.right[i]);
    }
    return frames;
}

bool writeReference (const std::string& path, const Stereo& s)
{
    const auto frames = sampledFrames (s);
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (frames.data()), static_cast<std::streamsize> (frames.size() * sizeof (float)));
    return static_cast<bool> (out);
}

std::vector<float> readReference (const std::string& path)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        return {};
    const auto bytes = static_cast<size_t> (in.tellg());
    std::vector<float> frames (bytes / sizeof (float));
    in.seekg (0);
    in.read (reinterpret_cast<char*> (frames.data()), static_cast<std::streamsize> (frames.size() * sizeof (float)));
    return frames;
}

// The difference's RMS relative to the reference's RMS, in dB, over the sampled frames.
double differenceDb (const std::vector<float>& reference, const std::vector<float>& actual)
{
    double signal = 0.0, difference = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        const double r = reference[i];
        const double d = static_cast<double> (actual[i]) - r;
        signal += r * r;
        difference += d * d;
    }
    if (difference == 0.0)
        return -400.0;
    return 10.0 * std::log10 (difference / signal);
}

std::string hex (uint64_t h)
{
    char text[32];
    std::snprintf (text, sizeof text, "0x%016llxull", static_cast<unsigned long long> (h));
    return text;
}

using C = ReverbCharacter;
using V = Variant;

// Harmony, Focus 0, Freeze and Mono Safe each on one delay-network character and one tidal one.
const GoldenCase goldenCases[] {
    { "Default_44k", C::Default, V::defaults, 44100.0, 0x832c97ad98f711e7ull },
    { "Default_48k", C::Default, V::defaults, 48000.0, 0xa60ade2f09c34590ull },
    { "Bloom_44k", C::Bloom, V::defaults, 44100.0, 0x1f4471f54f98bcd8ull },
    { "Bloom_48k", C::Bloom, V::defaults, 48000.0, 0x96aa1422400a3b3eull },
    { "Drift_44k", C::Drift, V::defaults, 44100.0, 0xe503d0280ecf2d3eull },
    { "Drift_48k", C::Drift, V::defaults, 48000.0, 0x86ccce5060502441ull },
    { "Veil_44k", C::Veil, V::defaults, 44100.0, 0x363ab0f3e997b7adull },
    { "Veil_48k", C::Veil, V::defaults, 48000.0, 0xdd9314355ced4566ull },
    { "Current_44k", C::Current, V::defaults, 44100.0, 0x742dbdcc88512e8aull },
    { "Current_48k", C::Current, V::defaults, 48000.0, 0x8f13cf87dcffaadaull },
    { "Fathom_44k", C::Fathom, V::defaults, 44100.0, 0x9499ebfeb2746500ull },
    { "Fathom_48k", C::Fathom, V::defaults, 48000.0, 0x37d4c80bcf079d9cull },
    { "Undertow_44k", C::Undertow, V::defaults, 44100.0, 0x87e15498098c9f3dull },
    { "Undertow_48k", C::Undertow, V::defaults, 48000.0, 0x18e567a7a426b6eeull },
    { "Spume_44k", C::Spume, V::defaults, 44100.0, 0x52406a53f4677fbcull },
    { "Spume_48k", C::Spume, V::defaults, 48000.0, 0xb7d97bd186718ffbull },

    { "Default_Harmony100_44k", C::Default, V::harmony100, 44100.0, 0x9d9c368aa4b745bcull },
    { "Default_Harmony100_48k", C::Default, V::harmony100, 48000.0, 0xbdaa0d14cec0a443ull },
    { "Fathom_Harmony100_44k", C::Fathom, V::harmony100, 44100.0, 0x8ab59bd3b1b0c78cull },
    { "Fathom_Harmony100_48k", C::Fathom, V::harmony100, 48000.0, 0xd565fa8c84ee8c48ull },

    { "Bloom_Focus0_44k", C::Bloom, V::focus0, 44100.0, 0xc6e4308bbaa1b031ull },
    { "Bloom_Focus0_48k", C::Bloom, V::focus0, 48000.0, 0xca9253502e75ff5dull },
    { "Spume_Focus0_44k", C::Spume, V::focus0, 44100.0, 0x27b4f4fe1a2eea34ull },
    { "Spume_Focus0_48k", C::Spume, V::focus0, 48000.0, 0x56c8574942a15715ull },

    { "Veil_Freeze_44k", C::Veil, V::freeze, 44100.0, 0x197bd73ac6620d8full },
    { "Veil_Freeze_48k", C::Veil, V::freeze, 48000.0, 0xbe372ef84572f026ull },
    { "Undertow_Freeze_44k", C::Undertow, V::freeze, 44100.0, 0x747338c6d51d04c3ull },
    { "Undertow_Freeze_48k", C::Undertow, V::freeze, 48000.0, 0xd3fc9f782f4de53full },

    { "Current_MonoSafe_44k", C::Current, V::monoSafe, 44100.0, 0xd195b8628454c45dull },
    { "Current_MonoSafe_48k", C::Current, V::monoSafe, 48000.0, 0x7900015a4abecf55ull },
    { "Drift_MonoSafe_44k", C::Drift, V::monoSafe, 44100.0, 0x582a778d9f34ab02ull },
    { "Drift_MonoSafe_48k", C::Drift, V::monoSafe, 48000.0, 0xadfab7d468812185ull },
};

// The paths each case renders on. The wider paths run only in optimised builds: the whole set
// takes about 20 s in a Release build, and a debug build with the sanitizers (on two cores) is
// some tens of times slower, too slow for three renders of every case; the baseline always runs.
#ifdef NDEBUG
constexpr simd::Path goldenPaths[] { simd::Path::baseline, simd::Path::avx2, simd::Path::avx512 };
#else
constexpr simd::Path goldenPaths[] { simd::Path::baseline };
#endif

class GoldenRender : public ::testing::TestWithParam<std::tuple<GoldenCase, simd::Path>>
{
};

TEST_P (GoldenRender, MatchesTheRecordedOutput)
{
    const auto& [c, path] = GetParam();
    QN_SKIP_UNLESS_RUNS (path);
    const Stereo out = render (c, path);

    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << "frame " << i;

    const char* directory = std::getenv ("QN_GOLDEN_WRITE_REFERENCES");
    if (directory != nullptr && path == simd::Path::baseline)
    {
        ASSERT_TRUE (writeReference (referencePath (directory, c), out)) << referencePath (directory, c);
    }

    if (c.maxDifferenceDb >= 0.0)
    {
        EXPECT_EQ (hex (hashOf (out)), hex (c.hash)) << c.name << " on the " << simd::nameOf (path) << " path";
        return;
    }

    const auto file = referencePath (QN_GOLDEN_DIR, c);
    const auto reference = readReference (file);
    const auto actual = sampledFrames (out);
    ASSERT_EQ (reference.size(), actual.size()) << "missing or short reference " << file;
    const double difference = differenceDb (reference, actual);
    std::printf ("%s (%s): %.1f dB from its reference\n", c.name, simd::nameOf (path), difference);
    EXPECT_LT (difference, c.maxDifferenceDb) << c.name << " on the " << simd::nameOf (path) << " path";
}

INSTANTIATE_TEST_SUITE_P (Cases, GoldenRender, ::testing::Combine (::testing::ValuesIn (goldenCases), ::testing::ValuesIn (goldenPaths)),
                          [] (const ::testing::TestParamInfo<std::tuple<GoldenCase, simd::Path>>& info) {
                              // The path first, so that a name still ends with its case's rate.
                              return std::string (simd::nameOf (std::get<1> (info.param))) + "_" + std::get<0> (info.param).name;
                          });

// Each variant must reach the output, or its goldens guard nothing: its hash differs from the same
// character's at the defaults.
TEST (GoldenRenderCases, EveryVariantChangesTheOutput)
{
    for (const auto& c : goldenCases)
    {
        if (c.variant == Variant::defaults)
            continue;
        for (const auto& plain : goldenCases)
        {
            if (plain.variant == Variant::defaults && plain.character == c.character && plain.sampleRate == c.sampleRate)
            {
                EXPECT_NE (c.hash, plain.hash) << c.name << " renders as " << plain.name;
            }
        }
    }
}
} // namespace
