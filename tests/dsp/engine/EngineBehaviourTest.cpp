#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double rate = 48000.0;
} // namespace

TEST (EngineLifecycle, ProcessBeforePrepareLeavesBufferAlone)
{
    ReverbEngine engine;
    engine.setParameters (EngineParameters {});
    float left[4] { 1, 2, 3, 4 }, right[4] { 4, 3, 2, 1 };
    engine.process (left, right, 4);
    EXPECT_EQ (left[0], 1.0f);
    EXPECT_EQ (right[3], 1.0f);
    EXPECT_FALSE (engine.isPrepared());
}

TEST (EngineLifecycle, NullChannelsOrNoSamplesDoNothing)
{
    ReverbEngine engine;
    engine.prepare (rate);
    float left[4] { 1, 2, 3, 4 }, right[4] { 4, 3, 2, 1 };
    engine.process (nullptr, right, 4);
    engine.process (left, nullptr, 4);
    engine.process (left, right, 0);
    engine.process (left, right, -5);
    EXPECT_EQ (left[1], 2.0f);
    EXPECT_EQ (right[1], 3.0f);
}

// Nothing may ramp right after activation: prepare takes the stored snapshot as it is.
TEST (EngineLifecycle, PrepareStartsOnTheStoredParameters)
{
    EngineParameters p;
    p.mix = 1.0f;
    p.preDelay = 250.0f;
    for (double sampleRate : { 44100.0, 96000.0 })
    {
        ReverbEngine engine;
        prepareWith (engine, p, sampleRate);
        const auto preDelaySamples = static_cast<size_t> (0.25 * sampleRate);
        Stereo x (preDelaySamples + static_cast<size_t> (0.2 * sampleRate));
        x.left[0] = x.right[0] = 1.0f;
        run (engine, x);
        // Fully wet from the first sample, and the wet waits for the whole pre-delay.
        ASSERT_TRUE (isExactSilence (x, 0, preDelaySamples)) << sampleRate << " Hz";
        EXPECT_GT (rms (x.left, preDelaySamples, x.size()), 1e-3);
    }
}

TEST (EngineLifecycle, SilenceInGivesExactSilenceOut)
{
    EngineParameters variants[2];
    variants[1].freeze = true;
    variants[1].monoSafe = true;
    variants[1].width = 2.0f;
    variants[1].mix = 1.0f;
    variants[1].evolution = 1.0f;
    variants[1].harmony = 1.0f;
    variants[1].focus = 1.0f;
    for (auto character : allCharacters)
        for (auto p : variants)
        {
            p.character = static_cast<int32_t> (character);
            ReverbEngine engine;
            prepareWith (engine, p);
            Stereo x (static_cast<size_t> (0.1 * rate));
            run (engine, x);
            // A character change on the way must not disturb the silence either.
            p.character = (p.character + 3) % numReverbCharacters;
            engine.setParameters (p);
            Stereo y (static_cast<size_t> (0.25 * rate));
            run (engine, y);
            ASSERT_TRUE (isExactSilence (x)) << "character " << static_cast<int> (character);
            ASSERT_TRUE (isExactSilence (y)) << "after the change";
        }
}

// Fully dry, the Default character passes the input limited to +-4, with tiny values flushed.
TEST (EngineSignal, DryDefaultIsTheClampedInput)
{
    EngineParameters p;
    p.mix = 0.0f;
    ReverbEngine engine;
    prepareWith (engine, p);

    const struct { float in, expected; } cases[] {
        { 0.5f, 0.5f }, { -3.9f, -3.9f }, { 10.0f, 4.0f }, { -10.0f, -4.0f }, { 1.0e30f, 4.0f },
        { 1.0e-21f, 0.0f }, { 2.0e-20f, 2.0e-20f }, { nanF, 0.0f }, { inf, 0.0f }, { -inf, 0.0f },
    };
    // Run them as one block after some sound, so the tail is busy while the dry passes.
    Stereo warm = Stereo::noise (4800, 0.5f);
    run (engine, warm);
    std::vector<float> left, right;
    for (const auto& c : cases)
    {
        left.push_back (c.in);
        right.push_back (-c.in);
    }
    engine.process (left.data(), right.data(), static_cast<int> (left.size()));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        EXPECT_EQ (left[i], cases[i].expected) << "input " << cases[i].in;
        EXPECT_EQ (right[i], -cases[i].expected) << "input " << -cases[i].in;
    }
}

// The delay network, Focus and the mix hear the input limited to +-4: louder input sounds exactly
// like input held at +-4.
TEST (EngineSignal, LoudInputIsHeardAtFour)
{
    for (auto character : { ReverbCharacter::Default, ReverbCharacter::Bloom, ReverbCharacter::Drift,
                            ReverbCharacter::Veil, ReverbCharacter::Current })
    {
        auto p = parametersFor (character);
        p.mix = 0.5f;
        ReverbEngine loud, held;
        prepareWith (loud, p);
        prepareWith (held, p);
        Stereo x = Stereo::noise (static_cast<size_t> (0.2 * rate), 12.0f), y = x;
        for (auto* channel : { &y.left, &y.right })
            for (float& v : *channel)
                v = std::clamp (v, -4.0f, 4.0f);
        run (loud, x);
        run (held, y);
        EXPECT_EQ (x.left, y.left) << "character " << static_cast<int> (character);
        EXPECT_EQ (x.right, y.right) << "character " << static_cast<int> (character);
    }
}

// The tidal characters soft-clip after the mix, dry included.
TEST (EngineSignal, DryTidalCharacterIsSoftClipped)
{
    for (auto character : { ReverbCharacter::Fathom, ReverbCharacter::Undertow, ReverbCharacter::Spume })
    {
        auto p = parametersFor (character);
        p.mix = 0.0f;
        ReverbEngine engine;
        prepareWith (engine, p);
        float left[] { 3.0f, 2.0f, 10.0f, -3.0f, nanF };
        float right[] { -3.0f, 2.5f, -10.0f, 4.0f, inf };
        engine.process (left, right, 5);
        EXPECT_FLOAT_EQ (left[0], 2.959458f);
        EXPECT_FLOAT_EQ (right[0], -2.959458f);
        EXPECT_EQ (left[1], 2.0f);
        EXPECT_EQ (right[1], 2.5f);
        EXPECT_FLOAT_EQ (left[2], 3.6231785f); // 10 is seen as 4
        EXPECT_FLOAT_EQ (right[2], -3.6231785f);
        EXPECT_FLOAT_EQ (left[3], -2.959458f);
        EXPECT_FLOAT_EQ (right[3], 3.6231785f);
        EXPECT_EQ (left[4], 0.0f);
        EXPECT_EQ (right[4], 0.0f);
    }
}

// Bad input never reaches the output as anything but bounded finite samples, and leaves the
// engine working: its tail dies away to exact silence and it answers the next sound.
TEST (EngineSignal, BadInputIsAbsorbedAndTheEngineRecovers)
{
    const float bad[] { nanF, inf, -inf, 1.0e30f, -1.0e30f, std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::denorm_min(), 1.0e-38f };
    for (auto character : allCharacters)
    {
        auto p = parametersFor (character);
        p.mix = 1.0f;
        p.decay = 0.2f;
        p.preDelay = 0.0f;
        // Undertow's voices replay what they recorded for seconds: here only its network is asked
        // to recover; the voices' own handling of bad input is tested with them.
        if (character == ReverbCharacter::Undertow)
            p.evolution = 0.0f;
        ReverbEngine engine;
        prepareWith (engine, p);

        Stereo x = Stereo::noise (static_cast<size_t> (0.2 * rate), 0.5f);
        Noise pick (99);
        for (size_t i = 0; i < x.size(); i += 7)
        {
            x.left[i] = bad[static_cast<size_t> (std::fabs (pick.next (1.0f)) * 7.99f)];
            x.right[(i * 3) % x.size()] = bad[static_cast<size_t> (std::fabs (pick.next (1.0f)) * 7.99f)];
        }
        for (size_t i = 1000; i < 1500; ++i)
            x.left[i] = x.right[i] = (i % 2 == 0) ? 1.0e30f : -1.0e30f;
        run (engine, x);
        for (size_t i = 0; i < x.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (x.left[i]) && std::isfinite (x.right[i])) << "sample " << i;
            ASSERT_LE (std::fabs (x.left[i]), 8.0f) << "sample " << i;
            ASSERT_LE (std::fabs (x.right[i]), 8.0f) << "sample " << i;
        }

        // At a 0.2 s decay (300 dB/s) the tail of a full-scale burst is below the 1e-20 flush
        // after about 1.4 s. Fathom and Undertow flush only below the smallest normal float, so
        // their tail takes about 2 s to reach exact silence; Spume's diffuser rings for longer
        // (its longest all-pass loses about 28 dB a second), so there the tail only has to fall.
        const bool tidal = character == ReverbCharacter::Fathom || character == ReverbCharacter::Undertow
                           || character == ReverbCharacter::Spume;
        Stereo quiet (static_cast<size_t> ((tidal ? 2.6 : 1.7) * rate));
        run (engine, quiet);
        const auto tailStart = quiet.size() - static_cast<size_t> (0.25 * rate);
        if (character == ReverbCharacter::Spume)
        {
            const auto secondEarlier = tailStart - static_cast<size_t> (rate);
            EXPECT_LT (rms (quiet.left, tailStart, quiet.size()), 0.1 * rms (quiet.left, secondEarlier, secondEarlier + (quiet.size() - tailStart)));
        }
        else
        {
            ASSERT_TRUE (isExactSilence (quiet, tailStart)) << "character " << static_cast<int> (character);
        }

        Stereo ping (static_cast<size_t> (0.1 * rate));
        ping.left[0] = ping.right[0] = 1.0f;
        run (engine, ping);
        EXPECT_GT (rms (ping.left, 1, ping.size()), 1e-4) << "character " << static_cast<int> (character);
    }
}

TEST (EngineSignal, WidthZeroIsMono)
{
    for (bool monoSafe : { false, true })
        for (float width : { 0.0f, 1.0f })
        {
            EngineParameters p;
            p.mix = 1.0f;
            p.width = width;
            p.monoSafe = monoSafe;
            ReverbEngine engine;
            prepareWith (engine, p);
            Stereo x = Stereo::noise (static_cast<size_t> (0.5 * rate), 0.5f);
            x.right = x.left; // a mono source: the reverb itself makes the stereo
            run (engine, x);
            size_t differing = 0;
            for (size_t i = 0; i < x.size(); ++i)
                differing += x.left[i] != x.right[i] ? 1 : 0;
            if (width == 0.0f)
            {
                EXPECT_EQ (differing, 0u) << "mono safe " << monoSafe;
            }
            else
            {
                EXPECT_GT (differing, x.size() / 2) << "mono safe " << monoSafe;
            }
        }
}

TEST (EngineSignal, FreezeHoldsTheTailAndShutsTheInput)
{
    EngineParameters p;
    p.mix = 1.0f;
    p.decay = 1.0f;
    p.preDelay = 0.0f;
    // Both feedback filters at 1 kHz would take 6 dB from the 1 kHz band on every pass; frozen,
    // the loop bypasses them.
    p.lowCut = 1000.0f;
    p.highDamping = 1000.0f;
    ReverbEngine fed, starved, unfrozen;
    for (auto* e : { &fed, &starved, &unfrozen })
        prepareWith (*e, p);

    // Build the same tail in all three, then freeze two of them and let the ramp finish.
    Stereo excite = Stereo::noise (static_cast<size_t> (0.5 * rate), 0.5f);
    for (auto* e : { &fed, &starved, &unfrozen })
    {
        Stereo copy = excite;
        run (*e, copy);
    }
    auto frozen = p;
    frozen.freeze = true;
    fed.setParameters (frozen);
    starved.setParameters (frozen);
    Stereo ramp = Stereo::noise (static_cast<size_t> (0.06 * rate), 0.5f, 777);
    for (auto* e : { &fed, &starved, &unfrozen })
    {
        Stereo copy = ramp;
        run (*e, copy);
    }

    const auto n = static_cast<size_t> (3.0 * rate);
    Stereo noise = Stereo::noise (n, 0.5f, 4242), silence (n), silenceUnfrozen (n);
    run (fed, noise);
    run (starved, silence);
    run (unfrozen, silenceUnfrozen);

    // No input reaches a frozen tail: fed or starved, the output is the same tail.
    for (size_t i = 0; i < n; ++i)
    {
        ASSERT_NEAR (noise.left[i], silence.left[i], 1e-5f) << "sample " << i;
        ASSERT_NEAR (noise.right[i], silence.right[i], 1e-5f) << "sample " << i;
    }

    // The interpolated delay taps slowly wear away the highest frequencies of a frozen tail, so its
    // level is judged in the band around 1 kHz.
    const auto band = octaveBandPass (silence.left, 1000.0, rate);
    const auto bandUnfrozen = octaveBandPass (silenceUnfrozen.left, 1000.0, rate);
    const size_t window = static_cast<size_t> (0.25 * rate);
    const double start = rms (band, 0, window);
    const double end = rms (band, n - window, n);
    EXPECT_GT (start, 1e-3);
    // Frozen, the loop gain of 0.9995 per pass costs about 0.1 dB per second and the interpolated
    // taps about 0.4 dB more at 1 kHz (1.6 dB in 3 s in all); a loop gain of 0.998 would lose
    // 2.3 dB, and the 1 s decay 180 dB.
    const double movedDb = 20.0 * std::log10 (end / start);
    std::printf ("[ FREEZE   ] the frozen 1 kHz band moved by %+.2f dB in 3 s\n", movedDb);
    EXPECT_GT (movedDb, -2.0) << "the frozen tail fades";
    EXPECT_LT (movedDb, 0.5) << "the frozen tail grows";
    EXPECT_LT (rms (bandUnfrozen, n - window, n), start * 1e-6) << "the unfrozen tail should have died";
}

// Nothing of the character stages sounds yet, but the tidal weight already fades the delay network
// out: the output of a tidal character is the Default output scaled by 1 - its weight.
TEST (EngineCharacters, ChangeCrossFadesOverAFifthOfASecond)
{
    EngineParameters p;
    p.mix = 1.0f;
    p.preDelay = 250.0f;
    ReverbEngine stays, changes;
    prepareWith (stays, p);
    prepareWith (changes, p);
    for (auto* e : { &stays, &changes })
    {
        Stereo warm = Stereo::noise (static_cast<size_t> (rate), 0.25f);
        run (*e, warm);
    }

    auto fathom = p;
    fathom.character = static_cast<int32_t> (ReverbCharacter::Fathom);
    changes.setParameters (fathom);

    // Fathom starts from silence and, behind the longest pre-delay, stays silent for longer than
    // the cross-fade, so what is heard is the fading Default output alone.
    const auto n = static_cast<size_t> (0.26 * rate);
    Stereo a = Stereo::noise (n, 0.25f, 555), b = a;
    run (stays, a);
    run (changes, b);

    const int rampSamples = 9600;
    for (size_t k = 0; k < n; ++k)
    {
        const float weight = k + 1 >= rampSamples ? 0.0f : 1.0f - static_cast<float> (k + 1) / rampSamples;
        // The ramp's float steps may stray by up to about 6e-4 before its exact last step.
        ASSERT_NEAR (b.left[k], a.left[k] * weight, std::fabs (a.left[k]) * 6.5e-4f + 1e-6f) << "sample " << k;
        ASSERT_NEAR (b.right[k], a.right[k] * weight, std::fabs (a.right[k]) * 6.5e-4f + 1e-6f) << "sample " << k;
        if (k + 1 >= rampSamples)
        {
            ASSERT_EQ (b.left[k], 0.0f);
        }
    }
    EXPECT_GT (rms (a.left, 0, n), 1e-3);
}

TEST (EngineCharacters, ResetMakesTheChangeImmediate)
{
    EngineParameters p;
    p.mix = 1.0f;
    ReverbEngine engine;
    prepareWith (engine, p);
    Stereo warm = Stereo::noise (static_cast<size_t> (rate), 0.25f);
    run (engine, warm);

    // Fathom restarts from silence and stays silent behind its pre-delay: nothing of Default is left.
    p.character = static_cast<int32_t> (ReverbCharacter::Fathom);
    p.preDelay = 250.0f;
    engine.setParameters (p);
    engine.reset();
    Stereo x = Stereo::noise (static_cast<size_t> (0.25 * rate), 0.25f, 555);
    run (engine, x);
    ASSERT_TRUE (isExactSilence (x));
    Stereo later = Stereo::noise (static_cast<size_t> (0.1 * rate), 0.25f, 556);
    run (engine, later);
    EXPECT_GT (rms (later.left, 0, later.size()), 1e-4);
}

// Reset lands a pending character change at once, but a mix change keeps its 20 ms ramp.
TEST (EngineCharacters, ResetKeepsTheMixRamp)
{
    EngineParameters p;
    p.mix = 0.0f;
    ReverbEngine engine;
    prepareWith (engine, p);
    p.mix = 1.0f;
    engine.setParameters (p);
    engine.reset();

    Stereo x (960);
    std::fill (x.left.begin(), x.left.end(), 1.0f);
    std::fill (x.right.begin(), x.right.end(), -1.0f);
    run (engine, x);
    // The wet has not arrived yet (pre-delay and line lengths), so the output is the fading dry.
    for (size_t k = 0; k < x.size(); ++k)
    {
        const float expected = 1.0f - static_cast<float> (k + 1) / 960.0f;
        ASSERT_NEAR (x.left[k], expected, 1e-4f) << "sample " << k;
        ASSERT_NEAR (x.right[k], -expected, 1e-4f) << "sample " << k;
    }
    EXPECT_EQ (x.left.back(), 0.0f);
}

// The engine is a pure function of its inputs: two engines agree bit for bit, whatever the host's
// block sizes, through parameter and character changes.
TEST (EngineDeterminism, TwoEnginesAgreeBitForBit)
{
    ReverbEngine a, b;
    EngineParameters p;
    p.mix = 0.8f;
    p.evolution = 0.9f;
    prepareWith (a, p);
    prepareWith (b, p);

    const auto n = static_cast<size_t> (0.1 * rate);
    for (int step = 0; step < 10; ++step)
    {
        p.character = step % numReverbCharacters;
        p.width = 0.2f * static_cast<float> (step);
        p.monoSafe = step % 3 == 0;
        p.freeze = step == 5;
        p.sizeFactor = 0.5f + 0.1f * static_cast<float> (step);
        a.setParameters (p);
        b.setParameters (p);
        Stereo x = Stereo::noise (n, 0.5f, static_cast<uint32_t> (step + 1)), y = x;
        run (a, x, 512);
        run (b, y, 37);
        ASSERT_EQ (x.left, y.left) << "step " << step;
        ASSERT_EQ (x.right, y.right) << "step " << step;
    }
}

TEST (EngineTelemetry, CurrentStrengthFollowsTheCurrentWeight)
{
    auto p = parametersFor (ReverbCharacter::Current);
    for (float evolution : { 0.0f, 1.0f })
    {
        p.evolution = evolution;
        ReverbEngine engine;
        prepareWith (engine, p);
        Stereo x (64);
        run (engine, x);
        EXPECT_FLOAT_EQ (engine.getCurrentStrength(), evolution == 0.0f ? 0.06f : 1.0f);

        engine.setParameters (parametersFor (ReverbCharacter::Default));
        Stereo y (static_cast<size_t> (0.2 * rate));
        run (engine, y);
        EXPECT_EQ (engine.getCurrentStrength(), 0.0f);
        EXPECT_EQ (engine.getFlowState().flowX, 0.0f);
    }
}

// A snapshot of non-finite values changes nothing that can be heard.
TEST (EngineParametersInFlight, NonFiniteSnapshotKeepsTheSound)
{
    EngineParameters p;
    p.mix = 0.7f;
    p.decay = 1.5f;
    p.width = 1.6f;
    ReverbEngine plain, disturbed;
    prepareWith (plain, p);
    prepareWith (disturbed, p);

    auto bad = p;
    for (float* field : { &bad.mix, &bad.decay, &bad.sizeFactor, &bad.preDelay, &bad.lowCut, &bad.highDamping,
                          &bad.evolution, &bad.width, &bad.focus, &bad.harmony })
        *field = nanF;
    bad.sizeFactor = inf;
    bad.decay = -inf;

    Stereo x = Stereo::noise (static_cast<size_t> (0.3 * rate), 0.5f), y = x;
    for (size_t start = 0; start < x.size(); start += 512)
    {
        const int count = static_cast<int> (std::min<size_t> (512, x.size() - start));
        plain.setParameters (p);
        disturbed.setParameters ((start / 512) % 2 == 0 ? bad : p);
        plain.process (x.left.data() + start, x.right.data() + start, count);
        disturbed.process (y.left.data() + start, y.right.data() + start, count);
    }
    EXPECT_EQ (x.left, y.left);
    EXPECT_EQ (x.right, y.right);
}

// Reset returns every piece of audio memory to silence: with no input, not one sample may sound,
// whatever was playing and whatever the settings.
TEST (EngineLifecycle, ResetReturnsToSilence)
{
    EngineParameters variants[3];
    variants[1].freeze = true;
    variants[1].mix = 1.0f;
    variants[2].monoSafe = true;
    variants[2].width = 2.0f;
    variants[2].evolution = 1.0f;
    variants[2].lowCut = 1000.0f;
    variants[2].highDamping = 1000.0f;
    for (auto character : allCharacters)
        for (auto p : variants)
        {
            p.character = static_cast<int32_t> (character);
            ReverbEngine engine;
            prepareWith (engine, p);
            Stereo loud = Stereo::noise (static_cast<size_t> (0.4 * rate), 0.8f);
            run (engine, loud);
            engine.reset();
            Stereo x (static_cast<size_t> (0.3 * rate));
            run (engine, x);
            ASSERT_TRUE (isExactSilence (x)) << "character " << p.character << ", freeze " << p.freeze;
        }
}

// Restart is a prepare without the allocation: whatever was sounding and whichever ramps were
// under way, the engine goes silent and then answers exactly as a freshly prepared one with the
// same parameters, on every character, frozen or not.
TEST (EngineLifecycle, RestartSoundsLikeAFreshPrepare)
{
    EngineParameters playing;
    playing.mix = 0.5f;
    playing.decay = 3.0f;
    playing.harmony = 0.3f;
    playing.autoHarmony = true;

    // Every continuous parameter moves away from what was playing, so every ramp is running when
    // the restart comes.
    EngineParameters next;
    next.mix = 1.0f;
    next.decay = 8.0f;
    next.sizeFactor = 0.6f;
    next.preDelay = 30.0f;
    next.lowCut = 150.0f;
    next.highDamping = 7000.0f;
    next.evolution = 0.8f;
    next.width = 1.6f;
    next.focus = 0.4f;
    next.harmony = 0.6f;
    next.monoSafe = true;
    next.autoHarmony = true;

    const struct { double sampleRate; } rates[] { { 44100.0 }, { 96000.0 } };
    for (const auto& r : rates)
        for (auto character : allCharacters)
            for (bool freeze : { false, true })
            {
                SCOPED_TRACE (::testing::Message() << "character " << static_cast<int> (character) << ", freeze "
                                                   << freeze << " at " << r.sampleRate << " Hz");
                playing.character = next.character = static_cast<int32_t> (character);
                next.freeze = freeze;
                const auto n = [&r] (double seconds) { return static_cast<size_t> (seconds * r.sampleRate); };

                ReverbEngine restarted;
                prepareWith (restarted, playing, r.sampleRate);
                Stereo loud = Stereo::noise (n (0.3), 0.8f, 7);
                run (restarted, loud);
                restarted.setParameters (next);
                Stereo rampStart = Stereo::noise (300, 0.8f, 8);
                run (restarted, rampStart);
                ASSERT_GT (rms (rampStart.left, 0, rampStart.size()), 1e-3);
                restarted.restart();

                // Silence (the old tail would sound here, frozen or not) and a burst; then Freeze
                // lets go where it was on, and a second burst rings out.
                const auto probe = [&] (ReverbEngine& engine)
                {
                    Stereo x (n (0.5));
                    const Stereo burst = Stereo::noise (n (0.05), 0.5f, 9);
                    const auto at = static_cast<std::ptrdiff_t> (n (0.2));
                    std::copy (burst.left.begin(), burst.left.end(), x.left.begin() + at);
                    std::copy (burst.right.begin(), burst.right.end(), x.right.begin() + at);
                    run (engine, x);

                    EngineParameters released = next;
                    released.freeze = false;
                    engine.setParameters (released);
                    Stereo second = Stereo::noise (n (0.3), 0.5f, 10);
                    std::fill (second.left.begin() + static_cast<std::ptrdiff_t> (n (0.05)), second.left.end(), 0.0f);
                    std::fill (second.right.begin() + static_cast<std::ptrdiff_t> (n (0.05)), second.right.end(), 0.0f);
                    run (engine, second);
                    x.left.insert (x.left.end(), second.left.begin(), second.left.end());
                    x.right.insert (x.right.end(), second.right.begin(), second.right.end());
                    return x;
                };
                const Stereo x = probe (restarted);
                ASSERT_TRUE (isExactSilence (x, 0, n (0.2)));

                ReverbEngine fresh;
                prepareWith (fresh, next, r.sampleRate);
                const Stereo y = probe (fresh);
                EXPECT_TRUE (sameBits (x, y)) << "restarted against fresh";
                EXPECT_GT (rms (y.left, n (0.5), y.size()), 1e-4);
            }
}

// Before prepare there is nothing to restart: the engine stays unprepared and leaves buffers alone.
TEST (EngineLifecycle, RestartBeforePrepareDoesNothing)
{
    ReverbEngine engine;
    engine.restart();
    EXPECT_FALSE (engine.isPrepared());
    float left[2] { 0.5f, -0.5f }, right[2] { 0.25f, -0.25f };
    engine.process (left, right, 2);
    EXPECT_EQ (left[0], 0.5f);
    EXPECT_EQ (right[1], -0.25f);

    prepareWith (engine, EngineParameters {});
    Stereo x (512);
    run (engine, x);
    EXPECT_TRUE (isExactSilence (x));
}

// Fully wet, an impulse first sounds when it has passed the pre-delay and the shortest line (1423
// samples at 48 kHz) scaled by Size; the input diffusers answer at once.
TEST (EngineSignal, FirstEchoArrivesAfterPreDelayAndShortestLine)
{
    const struct { float size, preDelayMs; double sampleRate; double expected; } cases[] {
        { 1.0f, 0.0f, 48000.0, 1423.0 }, { 0.15f, 0.0f, 48000.0, 0.15 * 1423.0 }, { 2.0f, 0.0f, 48000.0, 2846.0 },
        { 1.0f, 100.0f, 48000.0, 4800.0 + 1423.0 }, { 0.5f, 250.0f, 48000.0, 12000.0 + 711.5 },
        { 1.0f, 10.0f, 96000.0, 960.0 + 2843.0 },
    };
    for (const auto& c : cases)
    {
        EngineParameters p;
        p.mix = 1.0f;
        p.evolution = 0.0f;
        p.sizeFactor = c.size;
        p.preDelay = c.preDelayMs;
        ReverbEngine engine;
        prepareWith (engine, p, c.sampleRate);
        Stereo x (static_cast<size_t> (c.expected) + 200);
        x.left[0] = 1.0f;
        x.right[0] = 0.5f;
        run (engine, x);
        size_t first = x.size();
        for (size_t i = 0; i < x.size() && first == x.size(); ++i)
            if (x.left[i] != 0.0f || x.right[i] != 0.0f)
                first = i;
        EXPECT_NEAR (static_cast<double> (first), c.expected, 2.0)
            << "size " << c.size << ", pre-delay " << c.preDelayMs << " ms at " << c.sampleRate << " Hz";
    }
}

// Low Cut and High Damping act on the loop, so the tail loses its lows or highs pass after pass
// while the rest of the spectrum decays as before.
TEST (EngineSignal, FeedbackFiltersShapeTheTail)
{
    auto tailLevel = [] (float lowCut, float highDamping, double bandHz)
    {
        EngineParameters p;
        p.mix = 1.0f;
        p.decay = 4.0f;
        p.preDelay = 0.0f;
        p.evolution = 0.0f;
        p.lowCut = lowCut;
        p.highDamping = highDamping;
        ReverbEngine engine;
        prepareWith (engine, p);
        Stereo x (static_cast<size_t> (0.8 * rate));
        Stereo burst = Stereo::noise (static_cast<size_t> (0.05 * rate), 0.5f);
        std::copy (burst.left.begin(), burst.left.end(), x.left.begin());
        std::copy (burst.right.begin(), burst.right.end(), x.right.begin());
        run (engine, x);
        auto band = octaveBandPass (x.left, bandHz, rate);
        band = octaveBandPass (std::vector<float> (band.begin(), band.end()), bandHz, rate);
        return rms (band, static_cast<size_t> (0.4 * rate), x.size());
    };

    const struct { const char* what; float lowCut, highDamping; double cutBand, keptBand; } cases[] {
        { "low cut at 1 kHz", 1000.0f, 20000.0f, 63.0, 8000.0 },
        { "damping at 1 kHz", 20.0f, 1000.0f, 8000.0, 250.0 },
    };
    for (const auto& c : cases)
    {
        const double cut = tailLevel (c.lowCut, c.highDamping, c.cutBand) / tailLevel (20.0f, 20000.0f, c.cutBand);
        const double kept = tailLevel (c.lowCut, c.highDamping, c.keptBand) / tailLevel (20.0f, 20000.0f, c.keptBand);
        std::printf ("[ FILTERS  ] %s: cut band %.4f, kept band %.3f\n", c.what, cut, kept);
        EXPECT_LT (cut, 0.01) << c.what;
        EXPECT_GT (kept, 0.5) << c.what;
    }
}

// The stages after the delay network keep no memory of mix, width or a mono-safe decoder being
// switched off, so an engine that changes one of them sounds, after exactly the ramp's length,
// bit for bit like one that always had the new value; before that it does not.
TEST (EngineRamps, OutputStageChangesRampOverTheirTimes)
{
    const struct { const char* what; double seconds; void (*from) (EngineParameters&); void (*to) (EngineParameters&); } cases[] {
        { "mix", 0.02, [] (EngineParameters& p) { p.mix = 0.3f; }, [] (EngineParameters& p) { p.mix = 0.9f; } },
        { "width down", 0.05, [] (EngineParameters& p) { p.width = 1.0f; }, [] (EngineParameters& p) { p.width = 0.3f; } },
        { "width up", 0.05, [] (EngineParameters& p) { p.width = 0.5f; }, [] (EngineParameters& p) { p.width = 2.0f; } },
        { "mono safe off", 0.03, [] (EngineParameters& p) { p.monoSafe = true; }, [] (EngineParameters& p) { p.monoSafe = false; } },
    };
    for (double sampleRate : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            EngineParameters before;
            before.mix = 1.0f;
            before.preDelay = 0.0f;
            before.evolution = 0.0f; // the line gains then do not depend on width
            c.from (before);
            auto after = before;
            c.to (after);

            ReverbEngine changed, settled;
            prepareWith (changed, before, sampleRate);
            prepareWith (settled, after, sampleRate);
            Stereo warm = Stereo::noise (static_cast<size_t> (0.1 * sampleRate), 0.5f), warmCopy = warm;
            run (changed, warm);
            run (settled, warmCopy);

            changed.setParameters (after);
            const auto ramp = static_cast<size_t> (std::lround (c.seconds * sampleRate));
            Stereo x = Stereo::noise (ramp + 500, 0.5f, 31), y = x;
            run (changed, x);
            run (settled, y);

            // The ramp's last step (its ramp-th sample, index ramp - 1) lands exactly on the value.
            size_t lastDifference = 0, differing = 0;
            for (size_t k = 0; k < x.size(); ++k)
                if (x.left[k] != y.left[k] || x.right[k] != y.right[k])
                {
                    lastDifference = k;
                    ++differing;
                }
            EXPECT_EQ (lastDifference, ramp - 2) << c.what << " at " << sampleRate << " Hz";
            EXPECT_GT (differing, ramp / 2) << c.what << " at " << sampleRate << " Hz";
        }
}

// Reset lands a pending Mono Safe change at once.
TEST (EngineRamps, ResetMakesMonoSafeImmediate)
{
    EngineParameters on;
    on.mix = 1.0f;
    on.monoSafe = true;
    auto off = on;
    off.monoSafe = false;

    ReverbEngine changed, settled;
    prepareWith (changed, on);
    prepareWith (settled, off);
    for (auto* e : { &changed, &settled })
    {
        Stereo warm = Stereo::noise (static_cast<size_t> (0.2 * rate), 0.5f, 8);
        run (*e, warm);
    }
    changed.setParameters (off);
    changed.reset();
    settled.reset();
    Stereo x = Stereo::noise (static_cast<size_t> (0.1 * rate), 0.5f), y = x;
    run (changed, x);
    run (settled, y);
    EXPECT_EQ (x.left, y.left);
    EXPECT_EQ (x.right, y.right);
}
