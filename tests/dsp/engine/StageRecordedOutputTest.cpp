// Focus, Harmony's resonator bank and the pitch-class analyser over scripted runs that reach their
// edges (non-finite and huge inputs, silence, tiny values, focus and amount ramps, freeze, profile
// changes, a reset), kept as hashes of every output bit. The hashes were recorded from the plain
// one-lane form of each stage; the lane form must reproduce them exactly. Like the golden renders
// they hold for this platform's compiler and maths library.

#include "dsp/focus/FocusStage.h"
#include "dsp/harmony/ChromaAnalyser.h"
#include "dsp/harmony/HarmonyResonatorBank.h"
#include "Noise.h"
#include "PathSuite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace quenor::dsp;

namespace
{
// Folds each float's raw bit pattern into a 64-bit value by xor and then multiply by a fixed
// constant. Any single changed bit, including a NaN payload or the sign of a zero, changes the
// result, and so does the order of values.
struct BitHash
{
    uint64_t value = 1469598103934665603ull;

    void add (float x)
    {
        uint32_t b;
        // memcpy copies the float's bytes into an integer without breaking aliasing rules.
        std::memcpy (&b, &x, sizeof b);
        value ^= b;
        value *= 1099511628211ull;
    }
};

using quenor::test::Noise;

constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Every path the processor runs keeps the same bits: the stages are prepared with the path forced.
class StageRecordedOutput : public ::testing::TestWithParam<simd::Path>
{
};

TEST_P (StageRecordedOutput, FocusReproducesItsRecordedBits)
{
    QN_SKIP_UNLESS_RUNS (GetParam());
    const simd::ScopedPath force { GetParam() };
    BitHash hash;
    Noise noise { 1u };
    // One hash spans every rate and scene (4 × 8 = 32 runs), so a single recorded value covers all
    // of them.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 22050.0 })
    {
        for (int scene = 0; scene < 8; ++scene)
        {
            FocusStage stage;
            // Scene 1 differs from the plain noise run only by this second prepare argument of 0.
            stage.prepare (rate, scene == 1 ? 0.0f : 1.0f);
            // Reseeding per scene keeps each scene's input independent of the scenes before it.
            noise = Noise { 17u + static_cast<uint32_t> (scene) };
            for (int i = 0; i < 40000; ++i)
            {
                float dl = 0.5f * noise.next(), dr = 0.5f * noise.next();
                float wl = 0.5f * noise.next(), wr = 0.5f * noise.next();
                // Integer division alternates the level every 3000 samples: i = 4500 gives 1
                // (odd), and i = 7000 gives 0.02.
                const float level = (i / 3000) % 2 ? 1.0f : 0.02f;
                switch (scene)
                {
                    case 0: dl *= level; dr *= level; break;
                    case 2: dr = dl; wl *= 3.0f; break; // mono dry
                    case 3: dr = 0.0f; break;           // left-only dry
                    case 4: if (i > 20000) dl = dr = 0.0f; break;
                    case 5:
                        if (i % 997 == 0) dl = nanF;
                        if (i % 1013 == 0) wl = inf;
                        if (i % 333 == 0) wr = 50.0f;
                        break;
                    case 6:
                        dl = std::sin (static_cast<float> (i) * 0.0573f) * level * 2.0f;
                        dr = std::sin (static_cast<float> (i) * 0.0571f) * 0.3f;
                        wl *= 10.0f;
                        wr *= 10.0f;
                        break;
                    case 7: dl *= 1.0e-12f; dr *= 8.0f; wl *= 1.0e-20f; break;
                    default: break;
                }
                // Focus steps at i = 2500, 7500, 12500 and onwards through ((i / 5000) % 3) × 0.5:
                // 0, 0.5, 1, 0, and so on.
                if (scene == 0 && i % 5000 == 2500)
                    stage.setFocus (static_cast<float> ((i / 5000) % 3) * 0.5f);
                if (scene == 6 && i % 7000 == 0)
                    stage.setFocus ((i / 7000) % 2 ? 0.0f : 1.0f);
                if (scene == 3 && i == 30000)
                    stage.reset();

                const auto out = stage.tick (dl, dr, wl, wr);
                hash.add (out.left);
                hash.add (out.right);
                // Every 64 samples the band and transient cut readings are hashed too, so the
                // metering state is held to the recorded bits as well.
                if (i % 64 == 0)
                {
                    for (size_t side = 0; side < 2; ++side)
                    {
                        for (size_t band = 0; band < FocusStage::numBands; ++band)
                            hash.add (stage.getBandCutDb (side, band));
                        hash.add (stage.getTransientCutDb (side));
                    }
                }
            }
        }
    }
    EXPECT_EQ (hash.value, 0x67b7b27ace1157b9ull);
}

TEST_P (StageRecordedOutput, HarmonyAndTheAnalyserReproduceTheirRecordedBits)
{
    QN_SKIP_UNLESS_RUNS (GetParam());
    const simd::ScopedPath force { GetParam() };
    BitHash hash;
    Noise noise { 1u };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        HarmonyResonatorBank bank;
        PitchClassProfile profile;
        // Classes 0, 5 and 10 get weight 1; each other class k gets 0.1 × k / 12, for example k =
        // 6 gives 0.05.
        for (int k = 0; k < 12; ++k)
            profile.weights[k] = (k % 5 == 0) ? 1.0f : 0.1f * static_cast<float> (k) / 12.0f;
        profile.strength = 0.8f;
        bank.prepare (rate, profile, 0.8f);
        for (int i = 0; i < 60000; ++i)
        {
            float l = noise.next(), r = noise.next();
            // From i = 100, every 7000 samples the weights are redrawn and one is set to NaN, and
            // every third retune has strength 0.
            if (i % 7000 == 100)
            {
                for (float& w : profile.weights)
                    w = noise.next() * 0.5f + 0.5f;
                profile.weights[i % 12] = nanF;
                profile.strength = (i / 7000) % 3 ? 0.9f : 0.0f;
                bank.retune (profile, profile.strength);
            }
            if (i % 9001 == 5)
                l = 1.0e9f;
            if (i % 9103 == 5)
                r = nanF;
            // From 50001 on, the inputs are scaled far down so the bank's decay into tiny values
            // is exercised.
            if (i > 50000)
            {
                l *= 1.0e-25f;
                r *= 3.0e-22f;
            }
            // In each 5000-sample block the amount rises over 2000 samples and then holds at 1;
            // for example i = 1000 gives 0.5. Every fourth block (i / 5000 % 4 == 3) holds 0.
            const float amount = (i / 5000) % 4 == 3 ? 0.0f : std::fmin (1.0f, static_cast<float> (i % 5000) / 2000.0f);
            // Freeze toggles every 11000 samples.
            const float freeze = (i / 11000) % 2 ? 1.0f : 0.0f;
            const auto out = bank.tick (l * 3.0f, r * 2.0f, amount, freeze);
            hash.add (out.left);
            hash.add (out.right);
            if (i % 50 == 0)
            {
                hash.add (bank.getSmoothedStrength());
                for (const float w : bank.getSmoothedWeights())
                    hash.add (w);
            }
        }

        ChromaAnalyser analyser;
        analyser.prepare (rate);
        for (int i = 0; i < 100000; ++i)
        {
            const float t = static_cast<float> (i) / static_cast<float> (rate);
            float x = 0.3f * std::sin (6.2831853f * 261.63f * t) + 0.2f * std::sin (6.2831853f * 392.0f * t) + 0.05f * noise.next();
            if (i % 30011 == 7)
                x = nanF;
            // The profile is hashed only when push returns true, so the points at which a profile
            // is produced are part of the recorded bits.
            if (analyser.push (x, x * 0.7f + 0.01f * noise.next()))
            {
                for (const float w : analyser.getProfile().weights)
                    hash.add (w);
                hash.add (analyser.getProfile().strength);
            }
        }
    }
    EXPECT_EQ (hash.value, 0x41bfca2f3a35eaedull);
}

// One instance per entry of allPaths, named by pathName.
INSTANTIATE_TEST_SUITE_P (EveryPath, StageRecordedOutput, ::testing::ValuesIn (simd::allPaths), quenor::test::pathName);
} // namespace
