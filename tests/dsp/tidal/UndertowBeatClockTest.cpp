// The Undertow beat grid against a host transport: which transport changes restart the voices
// (counted), how the grid follows, drifts and unlocks.

#include "dsp/tidal/UndertowBeatClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quenor::dsp;

namespace
{
// A host at 44.1 kHz (no rate conversion) that sends one transport per block of blockSize samples.
class Host
{
public:
    explicit Host (int blockSizeIn = 512) : blockSize (blockSizeIn)
    {
        clock.configure (1, 1, 0);
        clock.reset();
    }

    // One block: the transport, then its samples. Returns whether the voices must restart.
    bool block (const TransportInfo& t)
    {
        const bool restart = clock.setTransport (t);
        for (int i = 0; i < blockSize; ++i)
            clock.hostTick();
        return restart;
    }

    // A playing host at a fixed tempo, its position moving on exactly with the samples.
    bool playing (double bpm, int blocks = 1)
    {
        bool any = false;
        for (int b = 0; b < blocks; ++b)
        {
            any = block ({ ppq, bpm, true, true }) || any;
            ppq += blockSize * bpm / 60.0 / 44100.0;
        }
        return any;
    }

    bool stopped (double bpm, int blocks = 1)
    {
        bool any = false;
        for (int b = 0; b < blocks; ++b)
            any = block ({ ppq, bpm, false, true }) || any;
        return any;
    }

    uint64_t restarts() const { return clock.restartCount(); }

    UndertowBeatClock clock;
    int blockSize;
    double ppq = 0.0;
};

// Blocks that a quarter second (11025 samples) of steady tempo needs.
constexpr int quarterSecondBlocks = 11025 / 512 + 1;
} // namespace

TEST (UndertowBeatClock, TempoWithoutHostAndClamped)
{
    struct Case
    {
        TransportInfo transport;
        double bpm;
    };
    const Case cases[] {
        { { 0.0, 120.0, false, false }, 120.0 },
        { { 0.0, 75.0, false, false }, 120.0 }, // a tempo the host did not flag is not used
        { { 0.0, 60.0, false, true }, 60.0 },
        { { 0.0, 120.0, true, true }, 120.0 },
        { { 0.0, 10.0, false, true }, 20.0 },
        { { 0.0, 2000.0, false, true }, 999.0 },
        { { 0.0, std::numeric_limits<double>::quiet_NaN(), false, true }, 120.0 },
        { { 0.0, std::numeric_limits<double>::infinity(), false, true }, 120.0 },
    };

    for (const auto& c : cases)
    {
        Host host;
        host.block (c.transport);
        EXPECT_EQ (host.clock.tempo(), c.bpm) << c.transport.bpm;
        EXPECT_DOUBLE_EQ (host.clock.samplesPerBeat(), 60.0 / c.bpm * 44100.0);
        EXPECT_EQ (host.restarts(), 0u) << "the first transport is taken as it is";
    }

    // Without any transport the free grid runs at 120 BPM from beat 0 at time 0.
    UndertowBeatClock fresh;
    fresh.configure (1, 1, 0);
    fresh.reset();
    EXPECT_EQ (fresh.currentBeats (22050.0), 1.0);
    EXPECT_EQ (fresh.beatTime (1, 3), 6.0 * 22050.0);
    EXPECT_EQ (fresh.twoBeatSamples(), 44100);
}

TEST (UndertowBeatClock, RestartsOnTheTransportChangesThatMoveTheGrid)
{
    // Each case: a history of blocks, then the number of restarts it must have asked for.
    struct Case
    {
        const char* name;
        void (*run) (Host&);
        uint64_t restarts;
    };

    const Case cases[] {
        { "steady playing", [] (Host& h) { h.playing (120.0, 100); }, 0 },
        { "start", [] (Host& h) { h.stopped (120.0, 5); h.playing (120.0, 20); }, 1 },
        { "start and stop", [] (Host& h) { h.stopped (120.0, 5); h.playing (120.0, 20); h.stopped (120.0, 5); }, 2 },
        { "120 to 125 after a steady quarter second",
          [] (Host& h) { h.playing (120.0, quarterSecondBlocks + 2); h.playing (125.0, quarterSecondBlocks + 2); }, 1 },
        { "120 to 125 while stopped",
          [] (Host& h) { h.stopped (120.0, quarterSecondBlocks + 2); h.stopped (125.0, quarterSecondBlocks + 2); }, 1 },
        { "120 to 121 is under 1 %",
          [] (Host& h) { h.playing (120.0, quarterSecondBlocks + 2); h.playing (121.0, quarterSecondBlocks + 2); }, 0 },
        { "a ramp over consecutive blocks",
          [] (Host& h) {
              h.playing (120.0, quarterSecondBlocks + 2);
              for (int i = 1; i <= 20; ++i)
                  h.playing (120.0 + i);
              h.playing (140.0, quarterSecondBlocks + 2);
          },
          0 },
        { "a step back before the quarter second is up",
          [] (Host& h) { h.playing (120.0, quarterSecondBlocks + 2); h.playing (125.0, 3); h.playing (120.0, 40); }, 0 },
        { "a loop jump",
          [] (Host& h) {
              h.playing (120.0, 40);
              h.ppq -= 8.0;
              h.playing (120.0, 40);
          },
          1 },
        { "a jump forward while stopped is no jump",
          [] (Host& h) {
              h.stopped (120.0, 10);
              h.ppq += 50.0;
              h.stopped (120.0, 10);
          },
          0 },
    };

    for (const auto& c : cases)
    {
        Host host;
        c.run (host);
        EXPECT_EQ (host.restarts(), c.restarts) << c.name;
    }
}

TEST (UndertowBeatClock, PlayingFollowsTheHostPositionAndStoppingRunsFree)
{
    Host host;
    host.ppq = 37.25;
    host.stopped (120.0, 3);
    EXPECT_FALSE (host.clock.followsHostPosition());

    // Playing anchors the grid where the host is: beat 37.25 at the block's first sample.
    EXPECT_TRUE (host.playing (120.0));
    EXPECT_TRUE (host.clock.followsHostPosition());
    EXPECT_DOUBLE_EQ (host.clock.currentBeats (3.0 * 512.0), 37.25);

    host.playing (120.0, 10);
    EXPECT_NEAR (host.clock.currentBeats (14.0 * 512.0), host.ppq, 1e-12);

    EXPECT_TRUE (host.stopped (120.0));
    EXPECT_FALSE (host.clock.followsHostPosition());
}

TEST (UndertowBeatClock, ThreeQuickJumpsUnlockUntilTheHostRunsSteadily)
{
    Host host;
    host.playing (120.0, 40);
    ASSERT_EQ (host.restarts(), 0u);

    // Three loops a few blocks apart: each restarts while following is locked; the third unlocks
    // and the grid falls back to the free clock.
    for (int jump = 0; jump < 3; ++jump)
    {
        host.ppq -= 4.0;
        host.playing (120.0, 4);
    }
    EXPECT_FALSE (host.clock.isLockedToHost());
    EXPECT_FALSE (host.clock.followsHostPosition());
    const auto afterUnlock = host.restarts();
    EXPECT_EQ (afterUnlock, 3u);

    // A fourth jump while unlocked restarts nothing; the free grid does not care.
    host.ppq -= 4.0;
    host.playing (120.0, 4);
    EXPECT_EQ (host.restarts(), afterUnlock);

    // 44100 samples without a jump lock following again, re-anchored on the host: one restart
    // for the switch back to the host's grid.
    host.playing (120.0, 44100 / 512 + 2);
    EXPECT_TRUE (host.clock.isLockedToHost());
    EXPECT_TRUE (host.clock.followsHostPosition());
    EXPECT_EQ (host.restarts(), afterUnlock + 1);
    EXPECT_NEAR (host.clock.currentBeats (static_cast<double> (host.blockSize) * (40 + 16 + 44100 / 512 + 2)), host.ppq, 1e-9);
}

TEST (UndertowBeatClock, SlowDriftReanchorsWithoutRestarting)
{
    Host host;
    host.playing (120.0, 4);

    // The host's position runs 0.5 % fast: about 2.6 samples a block, never a jump.
    for (int b = 0; b < 400; ++b)
    {
        host.block ({ host.ppq, 120.0, true, true });
        host.ppq += 512.0 * 1.005 * 2.0 / 44100.0;
    }
    EXPECT_EQ (host.restarts(), 0u);
    EXPECT_TRUE (host.clock.isLockedToHost());

    // The grid was re-anchored every block, so it sits on the host's last position.
    const double lastBlockStart = 403.0 * 512.0;
    EXPECT_NEAR (host.clock.currentBeats (lastBlockStart), host.ppq - 512.0 * 1.005 * 2.0 / 44100.0, 1e-9);

    // A sudden 200-sample jump is no drift.
    host.ppq += 200.0 / 22050.0;
    host.playing (120.0);
    EXPECT_EQ (host.restarts(), 1u);
}

TEST (UndertowBeatClock, HostTimeArrivesThroughTheInputConverter)
{
    // 48 kHz: L = 147, M = 160, input delay 4250 (1/147 host samples): host sample 0 arrives at
    // internal time 4250 / 160 = 26.5625, and one 48 kHz second is 44100 internal samples.
    UndertowBeatClock clock;
    clock.configure (147, 160, 4250);
    clock.reset();
    clock.setTransport ({ 8.0, 120.0, true, true });
    EXPECT_DOUBLE_EQ (clock.currentBeats (4250.0 / 160.0), 8.0);

    for (int i = 0; i < 48000; ++i)
        clock.hostTick();
    EXPECT_FALSE (clock.setTransport ({ 10.0, 120.0, true, true }));
    EXPECT_DOUBLE_EQ (clock.currentBeats (44100.0 + 4250.0 / 160.0), 10.0);
    EXPECT_EQ (clock.restartCount(), 0u);
}
