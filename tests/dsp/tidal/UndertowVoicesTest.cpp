// The Undertow voices on their own at the internal 44.1 kHz rate: where segments start, what they
// play back, the shifters' pitch, the levels and what counts as history.

#include "dsp/tidal/UndertowVoices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace quenor::dsp;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double unitBeats[3] { 1.3333333730697632, 2.0, 2.6666667461395264 };

std::unique_ptr<UndertowVoices> makeVoices (double evolution)
{
    auto v = std::make_unique<UndertowVoices>();
    v->setEvolution (evolution, true);
    v->prepare (1, 1, 0);
    return v;
}

// Runs n internal samples of one host block each (no rate conversion), calling back with the
// internal time before each sample. The transport, when given, arrives once per 512 samples.
template <typename Input, typename Output>
void run (UndertowVoices& v, int64_t n, const TransportInfo* transport, Input input, Output output)
{
    for (int64_t i = 0; i < n; ++i)
    {
        if (transport != nullptr && v.internalTime() % 512 == 0)
            v.setTransport (*transport);
        const auto t = v.internalTime();
        double l = 0.0, r = 0.0;
        const double x = input (t);
        v.hostTick();
        v.process (x, x, 1.0, l, r);
        output (t, l, r);
    }
}

// Times at which each voice started a new segment during n samples. Idle: the grid and the
// segments run exactly as while processing, at a fraction of the cost.
std::array<std::vector<double>, 3> segmentStarts (UndertowVoices& v, int64_t n, const TransportInfo* transport)
{
    std::array<std::vector<double>, 3> starts;
    double last[3] { v.segmentStart (0), v.segmentStart (1), v.segmentStart (2) };
    for (int64_t i = 0; i < n; ++i)
    {
        if (transport != nullptr && v.internalTime() % 512 == 0)
            v.setTransport (*transport);
        v.hostTick();
        v.idleTick();
        for (int voice = 0; voice < 3; ++voice)
            if (const double s = v.segmentStart (voice); s != last[voice])
                starts[voice].push_back (last[voice] = s);
    }
    return starts;
}

// Goertzel power of x at frequency hz under a Hann window.
double power (const std::vector<double>& x, double hz)
{
    const double w = 2.0 * pi * hz / 44100.0;
    const double c = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    const auto n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (i) / static_cast<double> (n));
        const double s0 = x[i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double strongestFrequency (const std::vector<double>& x, double from, double to, double step)
{
    double best = from, bestPower = -1.0;
    for (double f = from; f <= to; f += step)
        if (const double p = power (x, f); p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    return best;
}
} // namespace

TEST (UndertowVoices, SegmentSpacingFollowsTheTempo)
{
    struct Case
    {
        bool hasTempo;
        double bpm;
        double usedBpm;
    };
    const Case cases[] { { false, 0.0, 120.0 }, { true, 60.0, 60.0 }, { true, 120.0, 120.0 },
                         { true, 10.0, 20.0 }, { true, 2000.0, 999.0 } };

    for (const auto& c : cases)
    {
        auto v = makeVoices (1.0);
        const TransportInfo transport { 0.0, c.bpm, false, c.hasTempo };
        const auto starts = segmentStarts (*v, static_cast<int64_t> (3.2 * unitBeats[2] * 60.0 / c.usedBpm * 44100.0), &transport);
        for (int voice = 0; voice < 3; ++voice)
        {
            const double spacing = unitBeats[voice] * 60.0 / c.usedBpm * 44100.0;
            ASSERT_GE (starts[voice].size(), 3u) << c.bpm << " voice " << voice;
            for (size_t k = 1; k < starts[voice].size(); ++k)
                EXPECT_NEAR (starts[voice][k] - starts[voice][k - 1], spacing, 1.0) << c.bpm << " voice " << voice << " segment " << k;
        }
    }

    // Without any transport the spacing is the 120 BPM one: about 29400, 44100 and 58800 samples,
    // and the echo is two beats long.
    auto v = makeVoices (1.0);
    const auto starts = segmentStarts (*v, 200000, nullptr);
    const double expected[3] { 29400.0, 44100.0, 58800.0 };
    for (int voice = 0; voice < 3; ++voice)
    {
        ASSERT_GE (starts[voice].size(), 3u);
        EXPECT_NEAR (starts[voice][2] - starts[voice][1], expected[voice], 1.0);
    }
    EXPECT_EQ (v->echoDelaySamples(), 44100);
}

TEST (UndertowVoices, SegmentsStartOnTheHostsBeatsWhilePlaying)
{
    // The host plays from beat 5.3 at 100 BPM; grid points of voice i lie on multiples of its unit.
    const double bpm = 100.0, ppq0 = 5.3;
    const double beatLength = 60.0 / bpm * 44100.0;

    for (int voice = 0; voice < 3; ++voice)
    {
        auto v = makeVoices (1.0);
        int64_t n = 0;
        std::vector<double> starts;
        double last = v->segmentStart (voice);
        for (; n < 300000; ++n)
        {
            if (n % 512 == 0)
                v->setTransport ({ ppq0 + static_cast<double> (n) / beatLength, bpm, true, true });
            double l, r;
            v->hostTick();
            v->process (0.0, 0.0, 1.0, l, r);
            if (v->segmentStart (voice) != last)
                starts.push_back (last = v->segmentStart (voice));
        }

        ASSERT_GE (starts.size(), 3u);
        // The first segment started before any grid point (at the transport's arrival); every later
        // one starts one sample before its grid point, give or take the point's fraction.
        for (size_t k = 1; k < starts.size(); ++k)
        {
            const double beats = ppq0 + (starts[k] + 1.0) / beatLength;
            const double units = beats / unitBeats[voice];
            EXPECT_NEAR (units, std::round (units), 1.0 / beatLength / unitBeats[voice]) << "voice " << voice << " segment " << k;
        }
    }
}

TEST (UndertowVoices, AnImpulseComesBackReversedWhereTheGridSays)
{
    // Only the direct voice (Evolution 0.3), free grid at 120 BPM: the segment that starts at the
    // grid point 29400.0008 plays the recording of 0 .. 29399 backwards. Two impulses, at 1000
    // (1.0) and 1100 (0.5), come back in the other order: 1100 first.
    auto v = makeVoices (0.3);
    std::vector<double> left;
    run (*v, 60000, nullptr, [] (int64_t t) { return t == 1000 ? 1.0 : (t == 1100 ? 0.5 : 0.0); },
         [&] (int64_t, double l, double) { left.push_back (l); });

    const double pos = unitBeats[0] * 22050.0;              // grid point 1 of voice 0
    const double e = std::floor (pos / 44.0) * 44.0;
    const double anchor = (2.0 * e - 2.0) + (pos - e) + std::floor (pos - e);
    const double start = anchor * 0.5;
    const auto heardAt = [&] (double recorded) { return anchor - recorded; }; // reads anchor - t

    for (size_t t = 0; t < 29400; ++t)
        ASSERT_EQ (left[t], 0.0) << "nothing recorded before 0 is heard: " << t;

    // Window value where each impulse is heard (inside the fade-out), times the path's gain.
    const auto windowAt = [&] (double t) {
        const double x = t - start, length = 29400.05, fadeOut = 2075.5;
        return x > length - fadeOut ? 0.5 + 0.5 * std::cos ((x - (length - fadeOut)) / fadeOut * pi) : 1.0;
    };
    for (const auto& [recorded, amplitude] : { std::pair { 1000.0, 1.0 }, std::pair { 1100.0, 0.5 } })
    {
        const auto t = static_cast<size_t> (std::floor (heardAt (recorded)));
        const double frac = heardAt (recorded) - static_cast<double> (t); // read just past the impulse
        EXPECT_NEAR (left[t], 0.6927952 * amplitude * (1.0 - frac) * windowAt (static_cast<double> (t)), 1e-6) << recorded;
        EXPECT_NEAR (left[t + 1], 0.6927952 * amplitude * frac * windowAt (static_cast<double> (t + 1)), 1e-6) << recorded;
    }
    EXPECT_LT (heardAt (1100.0), heardAt (1000.0));

    // Nothing else in the segment: the rest of it reads silence.
    double elsewhere = 0.0;
    for (size_t t = 29400; t < left.size(); ++t)
        if (std::fabs (static_cast<double> (t) - heardAt (1000.0)) > 2.0 && std::fabs (static_cast<double> (t) - heardAt (1100.0)) > 2.0)
            elsewhere = std::max (elsewhere, std::fabs (left[t]));
    EXPECT_EQ (elsewhere, 0.0);
}

TEST (UndertowVoices, ShiftersMoveASineByTheirRatios)
{
    // A reversed sine is still the same sine, so with every path in (Evolution 1) the output holds
    // the input's frequency direct, and that frequency times 1 + depth x increment from each
    // shifter: 1.9926 octave up left, 2.0130 right, 0.4990 octave down. Each shifter is measured
    // at an input whose cycles fit its depth a whole number of times, so its read jumps back in
    // phase and its line sits exactly at the shifted frequency, not a window rate beside it.
    struct Shifter
    {
        const char* name;
        double depth;
        float increment;
        int channel;
        double ratio;
    };
    const Shifter shifters[] {
        { "up left", 5268.90989, 0.00018839189f, 0, 1.9926 },
        { "up right", 5346.74391, 0.00018945732f, 1, 2.0130 },
        { "down", 5313.13373, -9.4301766e-05f, 0, 0.4990 },
    };

    for (const auto& s : shifters)
    {
        const double ratio = 1.0 + s.depth * static_cast<double> (s.increment);
        EXPECT_NEAR (ratio, s.ratio, 1e-4) << s.name;

        // An even number of cycles, so the shifter's two taps (half its depth apart) agree in phase.
        const double hz = 2.0 * std::round (441.0 * s.depth / 88200.0) * 44100.0 / s.depth;
        auto v = makeVoices (1.0);
        std::vector<double> out;
        run (*v, 3 * 44100, nullptr, [hz] (int64_t t) { return 0.25 * std::sin (2.0 * pi * hz * static_cast<double> (t) / 44100.0); },
             [&] (int64_t t, double l, double r) {
                 if (t >= 3 * 44100 / 2)
                     out.push_back (s.channel == 0 ? l : r);
             });

        const double coarse = strongestFrequency (out, ratio * hz - 20.0, ratio * hz + 20.0, 1.0);
        const double fine = strongestFrequency (out, coarse - 1.0, coarse + 1.0, 0.02);
        EXPECT_NEAR (fine / hz, ratio, 0.002) << s.name; // a quarter of the way to an exact octave
    }
}

TEST (UndertowVoices, LevelsFollowEvolution)
{
    EXPECT_NEAR (UndertowVoices::levelCoefficient(), 0.0022650, 1e-7);

    struct Case
    {
        double evolution;
        double levels[3];
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] {
        { 0.0, { 0.0, 0.0, 0.0 } },     { 0.15, { 0.5, (0.15 - 0.1461) / 0.3135, 0.0 } },
        { 0.1461, { 0.1461 / 0.3, 0.0, 0.0 } }, { 0.3, { 1.0, (0.3 - 0.1461) / 0.3135, 0.0 } },
        { 0.4596, { 1.0, 1.0, 0.0 } },   { 0.6041, { 1.0, 1.0, 0.0 } },
        { 0.8, { 1.0, 1.0, (0.8 - 0.6041) / 0.3959 } }, { 1.0, { 1.0, 1.0, 1.0 } },
        { 2.0, { 1.0, 1.0, 1.0 } },      { -1.0, { 0.0, 0.0, 0.0 } }, { nan, { 0.0, 0.0, 0.0 } },
    };
    for (const auto& c : cases)
    {
        UndertowVoices v; // the targets are taken before prepare too
        v.setEvolution (c.evolution, true);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR (v.levelTarget (i), c.levels[i], 1e-12) << c.evolution << " path " << i;
            EXPECT_EQ (v.level (i), v.levelTarget (i));
        }
    }

    // Just above each threshold a path comes in; at it, it is still silent.
    UndertowVoices v;
    v.setEvolution (0.1462, true);
    EXPECT_GT (v.levelTarget (1), 0.0);
    v.setEvolution (0.6042, true);
    EXPECT_GT (v.levelTarget (2), 0.0);

    // Once running, a change glides with a 441-sample time constant instead of jumping.
    auto running = makeVoices (0.3);
    double l, r;
    running->process (0.0, 0.0, 1.0, l, r);
    running->setEvolution (0.0, false);
    EXPECT_EQ (running->level (0), 1.0);
    for (int i = 0; i < 441; ++i)
        running->process (0.0, 0.0, 1.0, l, r);
    EXPECT_NEAR (running->level (0), std::exp (-1.0), 1e-3);
}

TEST (UndertowVoices, HistoryBeforeAResumeIsSilence)
{
    // Loud input into every path, then the network idles (clearing once) and resumes on silence:
    // nothing recorded before the resume may be heard, though the grid carried on.
    auto v = makeVoices (1.0);
    const auto noise = [] (int64_t t) { return std::sin (static_cast<double> (t) * 0.37) * 0.5; };
    double peak = 0.0;
    run (*v, 150000, nullptr, noise, [&] (int64_t, double l, double r) { peak = std::max ({ peak, std::fabs (l), std::fabs (r) }); });
    ASSERT_GT (peak, 0.01);

    for (int i = 0; i < 1000; ++i)
    {
        v->hostTick();
        v->idleTick();
    }
    EXPECT_EQ (v->internalTime(), 151000);

    double after = 0.0;
    run (*v, 150000, nullptr, [] (int64_t) { return 0.0; },
         [&] (int64_t, double l, double r) { after = std::max ({ after, std::fabs (l), std::fabs (r) }); });
    EXPECT_EQ (after, 0.0);

    // The same after a reset: the first segments read before the recording began.
    v->reset();
    after = 0.0;
    run (*v, 100000, nullptr, [] (int64_t) { return 0.0; },
         [&] (int64_t, double l, double r) { after = std::max ({ after, std::fabs (l), std::fabs (r) }); });
    EXPECT_EQ (after, 0.0);
}

TEST (UndertowVoices, EvolutionZeroIsExactSilenceOnceDrained)
{
    auto v = makeVoices (0.7);
    const auto noise = [] (int64_t t) { return std::sin (static_cast<double> (t) * 0.11) * 0.5; };
    run (*v, 100000, nullptr, noise, [] (int64_t, double, double) {});
    EXPECT_FALSE (v->isSilent());

    v->setEvolution (0.0, false);
    int64_t silentAfter = -1;
    run (*v, 30000, nullptr, noise, [&] (int64_t t, double, double) {
        if (silentAfter < 0 && v->isSilent())
            silentAfter = t;
    });
    ASSERT_GE (silentAfter, 0) << "the levels and both shifters must drain";

    double out = 0.0;
    run (*v, 5000, nullptr, noise, [&] (int64_t, double l, double r) { out = std::max ({ out, std::fabs (l), std::fabs (r) }); });
    EXPECT_TRUE (v->isSilent());
    EXPECT_EQ (out, 0.0);
}

TEST (UndertowVoices, AMissedGridPointRestartsTheVoice)
{
    // A tempo that changes every block is never a restart by itself, and a host that reports the
    // position of its fast new tempo is no jump. Here one 4410-sample block at 999 BPM moves the
    // grid 1.6 beats on: voice 0's next point is left behind and the voice restarts off the grid.
    auto v = makeVoices (0.3);
    double ppq = 0.0;
    bool first = true;
    double l, r;
    // The host reports each block's position as if the block before had run at the new tempo.
    const auto block = [&] (double bpm) {
        if (! first)
            ppq += 4410.0 * bpm / 60.0 / 44100.0;
        first = false;
        v->setTransport ({ ppq, bpm, true, true });
        for (int i = 0; i < 4410; ++i)
        {
            v->hostTick();
            v->process (0.0, 0.0, 1.0, l, r);
        }
    };

    for (int b = 0; b < 20; ++b)
        block (b % 2 == 0 ? 20.0 : 21.0);
    const auto clockRestarts = v->beatClock().restartCount();
    const auto voiceRestarts = v->voiceRestartCount (0);
    EXPECT_EQ (clockRestarts, 0u);

    block (999.0);
    block (998.0);
    EXPECT_EQ (v->beatClock().restartCount(), clockRestarts) << "the grid itself asked for nothing";
    EXPECT_EQ (v->voiceRestartCount (0), voiceRestarts + 1);
}

TEST (UndertowVoices, TheReplaysEndWithinTheTailThePlugInReports)
{
    // The plug-in adds 800 s / BPM to the tail for Undertow: by then the reversed replays of a
    // burst and its two-beat echo (0.198 a pass) are 60 dB down.
    for (const double bpm : { 60.0, 120.0, 240.0 })
    {
        auto v = makeVoices (1.0);
        const TransportInfo transport { 0.0, bpm, false, true };
        const int64_t burst = 22050;
        const auto total = burst + static_cast<int64_t> (799.9999999999999 / bpm * 44100.0);
        std::vector<double> out;
        out.reserve (static_cast<size_t> (total));
        run (*v, total, &transport, [] (int64_t t) { return t < burst ? std::sin (static_cast<double> (t) * 0.3) * 0.5 : 0.0; },
             [&] (int64_t, double l, double) { out.push_back (l); });

        const auto rmsOf = [&] (size_t from) {
            double sum = 0.0;
            for (size_t i = from; i < from + 4410; ++i)
                sum += out[i] * out[i];
            return std::sqrt (sum / 4410.0);
        };
        double loudest = 0.0;
        for (size_t from = 0; from + 4410 <= out.size(); from += 4410)
            loudest = std::max (loudest, rmsOf (from));
        EXPECT_LT (rmsOf (out.size() - 4410), 1e-3 * loudest) << bpm << " BPM";
    }
}

TEST (UndertowVoices, ATempoChangeCrossFadesTheEchoDelay)
{
    // Before anything is heard the echo takes a new tempo's two beats at once.
    auto v = makeVoices (1.0);
    v->setTransport ({ 0.0, 60.0, false, true });
    EXPECT_EQ (v->echoDelaySamples(), 88200);

    // Once running, a step to 100 BPM moves the delay to 52920 samples over a 221-sample fade.
    double l, r;
    for (int i = 0; i < 1000; ++i)
        v->process (0.1, 0.1, 1.0, l, r);
    v->setTransport ({ 0.0, 100.0, false, true });
    EXPECT_EQ (v->echoDelaySamples(), 88200);
    for (int i = 0; i < 220; ++i)
        v->process (0.1, 0.1, 1.0, l, r);
    EXPECT_EQ (v->echoDelaySamples(), 88200) << "still fading";
    v->process (0.1, 0.1, 1.0, l, r);
    EXPECT_EQ (v->echoDelaySamples(), 52920);
}

TEST (UndertowVoices, EachVoicesWindowHasItsOwnFadesAndLength)
{
    // Each voice's segment envelope at 120 BPM, scaled by 120 / bpm: a raised-cosine fade-in over
    // fadeIn samples, then 1, then a raised-cosine fade-out over the last fadeOut samples of length.
    struct Shape
    {
        double fadeIn, fadeOut, length;
    };
    const Shape shapesAt120[3] { { 6036.5, 2075.5, 29400.05 }, { 12545.78, 5794.48, 44099.96 }, { 22270.67, 9006.18, 58798.07 } };

    const auto expectedWindow = [] (const Shape& s, double x) {
        double w = 1.0;
        if (s.fadeIn > x)
            w = 0.5 - 0.5 * std::cos (std::max (0.0, x) * pi / s.fadeIn);
        if (x > s.length - s.fadeOut)
            w *= 0.5 + 0.5 * std::cos (std::clamp ((x - (s.length - s.fadeOut)) / s.fadeOut, 0.0, 1.0) * pi);
        return w;
    };

    // Where on the segment to look: across the fade-in, the hold and the fade-out.
    enum class Part { fadeIn, hold, fadeOut };
    struct Point
    {
        Part part;
        double fraction;
    };
    const Point points[] { { Part::fadeIn, 0.1 },  { Part::fadeIn, 0.5 },  { Part::fadeIn, 0.9 },   { Part::hold, 0.02 },
                           { Part::hold, 0.5 },    { Part::fadeOut, 0.1 }, { Part::fadeOut, 0.5 }, { Part::fadeOut, 0.9 } };

    for (const double bpm : { 120.0, 90.0 })
    {
        const double s = 120.0 / bpm;
        const TransportInfo transport { 0.0, bpm, false, true };
        for (int voice = 0; voice < 3; ++voice)
        {
            const Shape shape { s * shapesAt120[voice].fadeIn, s * shapesAt120[voice].fadeOut, s * shapesAt120[voice].length };
            const double holdFrom = shape.fadeIn, holdTo = shape.length - shape.fadeOut;
            ASSERT_LT (holdFrom, holdTo);

            // Only the direct path is heard below Evolution 0.1461: with a constant input of 1
            // recorded from the start, voice 0's output is its level times its path gain times its
            // window.
            auto v = makeVoices (0.12);
            const auto step = [&] {
                if (v->internalTime() % 512 == 0)
                    v->setTransport (transport);
                double l = 0.0, r = 0.0;
                v->hostTick();
                v->process (1.0, 1.0, 1.0, l, r);
                return l;
            };

            // The segment that starts on the voice's first grid point after 0, whole and off the
            // restart the first transport asks for.
            const double spacing = unitBeats[voice] * 60.0 / bpm * 44100.0;
            while (v->segmentStart (voice) < 0.5 * spacing)
                step();
            const double start = v->segmentStart (voice);

            for (const auto& p : points)
            {
                const double x = p.part == Part::fadeIn ? p.fraction * shape.fadeIn
                                 : p.part == Part::hold ? holdFrom + p.fraction * (holdTo - holdFrom)
                                                        : holdTo + p.fraction * shape.fadeOut;
                while (static_cast<double> (v->internalTime()) - start < x)
                    step();
                ASSERT_EQ (v->segmentStart (voice), start) << bpm << " BPM voice " << voice;

                const double at = static_cast<double> (v->internalTime()) - start;
                const double w = expectedWindow (shape, at);
                EXPECT_NEAR (v->segmentWindow (voice), w, 1e-9) << bpm << " BPM voice " << voice << " at " << at;
                const double out = step();
                if (voice == 0)
                {
                    EXPECT_NEAR (out, v->level (0) * 0.6927952 * w, 1e-9) << bpm << " BPM heard at " << at;
                }
            }
        }
    }
}
