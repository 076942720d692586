// The delay network's kernels run with the eight lines as two float4 on the baseline path and as
// one float8 on the wider ones: every path must give the baseline's bits in every branch (controls
// moving sample by sample or holding still, Current's moving damping, Drift's active steps, Bloom,
// freeze, Mono Safe and the character changes between them).

#include "EngineTestSupport.h"

#include "dsp/simd/Path.h"

#include <memory>

using namespace quenor::dsp;

namespace
{
using enginetest::Stereo;

struct Scene
{
    const char* name;
    ReverbCharacter first;
    ReverbCharacter later; // from the middle of the run, with the other changes below
    bool freezeLater;
    bool monoSafe;
    float sizeLater;
};

namespace simd = quenor::dsp::simd;

Stereo render (const Scene& scene, simd::Path path, double rate)
{
    const simd::ScopedPath force { path };
    auto engine = std::make_unique<ReverbEngine>();
    EngineParameters p = enginetest::parametersFor (scene.first);
    p.monoSafe = scene.monoSafe;
    p.evolution = 0.8f;
    p.decay = 8.0f;
    enginetest::prepareWith (*engine, p, rate);

    const size_t half = static_cast<size_t> (rate * 0.6);
    Stereo signal = Stereo::noise (2 * half, 0.4f, 777u);
    // A stretch of silence before the change, so decaying tails (and the flushes) run too.
    for (size_t i = half / 2; i < half; ++i)
        signal.left[i] = signal.right[i] = 0.0f;

    enginetest::run (*engine, signal, 480, 0, half);
    p.character = static_cast<int32_t> (scene.later);
    p.freeze = scene.freezeLater;
    p.sizeFactor = scene.sizeLater;
    p.highDamping = 4000.0f;
    engine->setParameters (p);
    enginetest::run (*engine, signal, 333, half, signal.size());
    return signal;
}
} // namespace

TEST (NetworkWideLoop, SameBitsAsTheBaselineLoop)
{
    if (! simd::runs (simd::Path::avx2))
        GTEST_SKIP() << "this processor runs the baseline path only";

    const Scene scenes[] {
        { "Default to Current", ReverbCharacter::Default, ReverbCharacter::Current, false, false, 0.6f },
        { "Drift to Bloom", ReverbCharacter::Drift, ReverbCharacter::Bloom, false, false, 1.7f },
        { "Current frozen", ReverbCharacter::Current, ReverbCharacter::Current, true, false, 1.0f },
        { "Veil to Drift, mono safe", ReverbCharacter::Veil, ReverbCharacter::Drift, false, true, 0.3f },
        { "Bloom frozen, mono safe", ReverbCharacter::Bloom, ReverbCharacter::Default, true, true, 2.0f },
    };
    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const Scene& scene : scenes)
        {
            const Stereo narrow = render (scene, simd::Path::baseline, rate);
            for (simd::Path p : simd::allPaths)
            {
                if (p == simd::Path::baseline || ! simd::runs (p))
                    continue;
                const Stereo wide = render (scene, p, rate);
                EXPECT_EQ (enginetest::hashOf (narrow), enginetest::hashOf (wide)) << scene.name << " at " << rate << " on " << simd::nameOf (p);
            }
            double energy = 0.0;
            for (size_t i = 0; i < narrow.size(); ++i)
                energy += static_cast<double> (narrow.left[i]) * narrow.left[i];
            EXPECT_GT (energy, 1.0) << scene.name; // the network rang
        }
    }
}
