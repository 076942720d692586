// The CPU backdrop: its smoothing, its image sizes and what it paints.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "ui/background/SoftwareBackground.h"

using quenor::ui::SoftwareBackground;

namespace
{
    // One frame at 30 frames per second, the step used by the smoothing tests.
    constexpr double tick = 1.0 / 30.0;

    // Holds everything the background's getters expose, so two states can be compared by value. It
    // includes eight blend weights, one for each character 0..7.
    struct Snapshot
    {
        double time;
        float evolution, speed, flowX, flowY, strength;
        float weights[8];

        explicit Snapshot(const SoftwareBackground& b)
            : time(b.getTime()), evolution(b.getEvolution()), speed(b.getSpeed()),
              flowX(b.getFlowX()), flowY(b.getFlowY()), strength(b.getFlowStrength())
        {
            // getBlendWeights returns a pointer, and the eight weights are copied out of it.
            std::copy(b.getBlendWeights(), b.getBlendWeights() + 8, weights);
        }

        bool operator==(const Snapshot& o) const
        {
            return time == o.time && evolution == o.evolution && speed == o.speed && flowX == o.flowX
                && flowY == o.flowY && strength == o.strength && std::equal(weights, weights + 8, o.weights);
        }
    };

    // Sum of the eight blend weights; the morph test expects it to stay at 1.
    float weightSum(const SoftwareBackground& b)
    {
        return std::accumulate(b.getBlendWeights(), b.getBlendWeights() + 8, 0.0f);
    }

    // Only width × pixelStride bytes of each line are compared, so any padding after a line's
    // pixels in either bitmap does not affect the result.
    bool sameImage(const juce::Image& a, const juce::Image& b)
    {
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
            return false;
        const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
                return false;
        return true;
    }

    // Assumes both images have the same size and counts pixels whose colours differ.
    int countDifferentPixels(const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return n;
    }

    // reset sets the state directly, with time 12.5 by default and not frozen. Calls with the same
    // arguments therefore render from identical states, which the repeatability check depends on.
    juce::Image rendered(int character, float evolution, juce::Colour accent, double time = 12.5,
                         int w = 480, int h = 300)
    {
        SoftwareBackground b;
        b.reset(character, evolution, false, time);
        b.resizeImage(w, h);
        b.render(accent);
        return b.getImage().createCopy();
    }
} // namespace

TEST(SoftwareBackground, StepsThatAreNotPositiveAndFiniteChangeNothing)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    // Every step here is either not positive or not finite. advance must return false and leave
    // every getter value unchanged.
    for (const auto dt : { 0.0, -0.5, -inf, nan, inf })
    {
        SoftwareBackground b;
        // Targets set before reset are taken over at once, as ResetJumpsAndClamps shows. This puts
        // the state at (0.5, -0.5, 1) before the targets are moved away from it.
        b.setFlowTargets(0.5f, -0.5f, 1.0f);
        b.reset(2, 0.3f, false, 4.0);
        b.setFlowTargets(-0.5f, 0.5f, 0.0f);  // targets away from the state: any real step would move
        const Snapshot before(b);
        EXPECT_FALSE(b.advance(dt, 6, 0.9f, false)) << dt;
        EXPECT_TRUE(Snapshot(b) == before) << dt;
    }
}

// Steps of 1 s and 1e9 s must both give exactly the state that a 0.1 s step gives, including a
// time of 0.1.
TEST(SoftwareBackground, LongStepsAreCutToATenthOfASecond)
{
    for (const auto dt : { 1.0, 1.0e9 })
    {
        SoftwareBackground a, b;
        a.reset(0, 0.0f, false, 0.0);
        b.reset(0, 0.0f, false, 0.0);
        // advance returns true when the step changed the state.
        EXPECT_TRUE(a.advance(dt, 1, 1.0f, false));
        b.advance(0.1, 1, 1.0f, false);
        EXPECT_TRUE(Snapshot(a) == Snapshot(b)) << dt;
        EXPECT_DOUBLE_EQ(a.getTime(), 0.1);
    }
}

TEST(SoftwareBackground, CharacterChangeMorphsWithWeightsThatSumToOne)
{
    SoftwareBackground b;
    b.reset(0, 0.5f, false, 0.0);

    // Asking for character 1 from character 0 starts a morph. The expected values fit an old
    // weight that decays as exp(-1.25 t): 0.9592 after one 1/30 s tick, and e^-1 ≈ 0.37 after 24
    // ticks (0.8 s).
    b.advance(tick, 1, 0.5f, false);
    EXPECT_NEAR(b.getBlendWeights()[0], 0.9592f, 1e-4f);
    EXPECT_NEAR(b.getBlendWeights()[1], 0.0408f, 1e-4f);

    for (int i = 1; i < 24; ++i)
        b.advance(tick, 1, 0.5f, false);
    EXPECT_NEAR(b.getBlendWeights()[0], 0.37f, 0.01f);
    EXPECT_NEAR(b.getBlendWeights()[1], 0.63f, 0.01f);

    // Wandering between characters, including out-of-range ones, at uneven steps.
    juce::Random random(7);
    for (int i = 0; i < 2000; ++i)
    {
        // Steps go up to 0.2 s, past the 0.1 s cap. nextInt excludes its upper bound, so
        // characters range over -3..10. Evolution and freezing are random too. After every step
        // the weights must be non-negative and sum to 1 within 1e-5.
        b.advance(random.nextDouble() * 0.2, random.nextInt({ -3, 11 }), random.nextFloat(), random.nextBool());
        ASSERT_NEAR(weightSum(b), 1.0f, 1e-5f) << "step " << i;
        for (int c = 0; c < 8; ++c)
            ASSERT_GE(b.getBlendWeights()[c], 0.0f);
    }
}

TEST(SoftwareBackground, FreezeBringsTimeToRestAndUnfreezingStartsItAtOnce)
{
    SoftwareBackground b;
    b.reset(0, 0.5f, false, 0.0);
    // One second of unfrozen ticks gives the animation speed before freezing.
    for (int i = 0; i < 30; ++i)
        b.advance(tick, 0, 0.5f, false);

    int ticksToRest = 0;
    // Capped at 1000 ticks, so a speed that never reaches 0 fails the expectation instead of
    // hanging the test.
    while (b.getSpeed() > 0.0f && ticksToRest < 1000)
    {
        b.advance(tick, 0, 0.5f, true);
        ++ticksToRest;
    }
    // The expectation allows 45 ± 3 ticks of 1/30 s.
    EXPECT_NEAR(ticksToRest * tick, 1.5, 0.1) << "speed snaps to 0 once below 0.015";

    // Settled and frozen: no change is reported and the editor stops re-rendering.
    const auto restTime = b.getTime();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(b.advance(tick, 0, 0.5f, true));
    EXPECT_EQ(b.getTime(), restTime);

    // The first unfrozen tick already moves time and reports a change; there is no delay before
    // restarting.
    EXPECT_TRUE(b.advance(tick, 0, 0.5f, false));
    EXPECT_GT(b.getSpeed(), 0.0f);
    EXPECT_GT(b.getTime(), restTime);
}

TEST(SoftwareBackground, ResetJumpsAndClamps)
{
    SoftwareBackground b;
    // These targets are applied by the reset that follows. x 2.0 clamps to 1, NaN y leaves flowY
    // at 0, and strength -1 clamps to 0.
    b.setFlowTargets(2.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f);
    // Character 9 clamps to 7 with full weight and evolution 1.7 clamps to 1. frozen gives speed
    // 0, and a NaN time becomes 0.
    b.reset(9, 1.7f, true, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(b.getFlowX(), 1.0f);
    EXPECT_EQ(b.getFlowY(), 0.0f) << "a non-finite target is ignored";
    EXPECT_EQ(b.getFlowStrength(), 0.0f);
    EXPECT_EQ(b.getBlendWeights()[7], 1.0f);
    EXPECT_EQ(b.getEvolution(), 1.0f);
    EXPECT_EQ(b.getSpeed(), 0.0f);
    EXPECT_EQ(b.getTime(), 0.0);

    // Character -3 becomes 0 and evolution -1 becomes 0. A finite time is taken as given.
    b.reset(-3, -1.0f, false, 5.0);
    EXPECT_EQ(b.getBlendWeights()[0], 1.0f);
    EXPECT_EQ(b.getEvolution(), 0.0f);
    EXPECT_EQ(b.getTime(), 5.0);
}

TEST(SoftwareBackground, ImageIsCappedAtTwelveHundredBySevenFifty)
{
    struct Case { int w, h, imageW, imageH; };
    // Larger sizes shrink to fit 1200 × 750 while keeping their aspect ratio. 2400 × 1500 is
    // halved. 1440 × 960 is limited by height: 750 / 960 = 0.78125, and 1440 × 0.78125 = 1125.
    // 4000 × 10 is limited by width: 0.3 × 10 = 3.
    const Case cases[] = {
        { 960, 640, 960, 640 }, { 2400, 1500, 1200, 750 }, { 1440, 960, 1125, 750 },
        { 804, 536, 804, 536 }, { 4000, 10, 1200, 3 }, { 1, 1, 1, 1 },
    };
    for (const auto& c : cases)
    {
        SoftwareBackground b;
        b.resizeImage(c.w, c.h);
        EXPECT_EQ(b.getImage().getWidth(), c.imageW) << c.w << " x " << c.h;
        EXPECT_EQ(b.getImage().getHeight(), c.imageH) << c.w << " x " << c.h;
    }
}

TEST(SoftwareBackground, EmptySizeGivesNoImageAndNothingIsDrawn)
{
    for (const auto& [w, h] : { std::pair { 0, 500 }, std::pair { 500, 0 }, std::pair { -5, -5 } })
    {
        SoftwareBackground b;
        // Sizing to a valid image first checks that an empty size discards an existing image, not
        // merely that none is ever made.
        b.resizeImage(960, 640);
        b.resizeImage(w, h);
        EXPECT_FALSE(b.getImage().isValid());
        b.render(juce::Colours::white);

        // The canvas starts fully transparent, so an ARGB of 0 at its centre after draw means
        // nothing was painted.
        juce::Image canvas(juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g(canvas);
            b.draw(g, canvas.getBounds().toFloat());
        }
        EXPECT_EQ(canvas.getPixelAt(20, 20).getARGB(), 0u);
    }
}

TEST(SoftwareBackground, RenderIsRepeatableAndFollowsCharacterAccentAndTime)
{
    const auto accent = juce::Colour(0xff81bfc7);
    const auto reference = rendered(0, 0.5f, accent);

    EXPECT_TRUE(sameImage(reference, rendered(0, 0.5f, accent))) << "same state, same image";

    int painted = 0;
    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
            painted += reference.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    // More than half of the pixels must have non-zero alpha.
    EXPECT_GT(painted, reference.getWidth() * reference.getHeight() / 2) << "the glows cover the field";

    const auto pixels = reference.getWidth() * reference.getHeight();
    // Each other character must change more than 2% of the pixels. The second accent must change
    // more than 10%. Time 30 instead of 12.5, and evolution 1.0 instead of 0.5, must each change
    // more than 2%.
    for (int character = 1; character < 8; ++character)
        EXPECT_GT(countDifferentPixels(reference, rendered(character, 0.5f, accent)), pixels / 50)
            << "character " << character;
    EXPECT_GT(countDifferentPixels(reference, rendered(0, 0.5f, juce::Colour(0xff2f7fe0))), pixels / 10)
        << "accent";
    EXPECT_GT(countDifferentPixels(reference, rendered(0, 0.5f, accent, 30.0)), pixels / 50) << "time";
    EXPECT_GT(countDifferentPixels(reference, rendered(0, 1.0f, accent)), pixels / 50) << "evolution";
}

TEST(SoftwareBackground, DrawStretchesTheImageOverTheArea)
{
    SoftwareBackground b;
    b.reset(1, 0.8f, false, 3.0);
    b.resizeImage(480, 300);
    b.render(juce::Colour(0xffc89c83));

    // A 480 × 300 image drawn over a 960 × 600 canvas is a scale of exactly 2.
    juce::Image canvas(juce::Image::ARGB, 960, 600, true);
    {
        juce::Graphics g(canvas);
        b.draw(g, canvas.getBounds().toFloat());
    }
    // Sample away from edges: the canvas pixel at (2x, 2y) shows the image pixel at (x, y).
    int close = 0, samples = 0;
    // This gives 8 rows by 11 columns, or 88 samples. Integer division sets the bar at 79 of them
    // matching within 6 alpha levels. Only alpha is compared, because resampling blends
    // neighbouring pixels.
    for (int y = 20; y < 280; y += 37)
        for (int x = 20; x < 460; x += 41)
        {
            const auto src = b.getImage().getPixelAt(x, y);
            const auto dst = canvas.getPixelAt(2 * x, 2 * y);
            close += std::abs(src.getAlpha() - dst.getAlpha()) <= 6 ? 1 : 0;
            ++samples;
        }
    EXPECT_GE(close, samples * 9 / 10);
}
