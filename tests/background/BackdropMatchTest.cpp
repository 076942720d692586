// The fast software backdrop against the picture juce::Graphics draws for the same state: the layer
// at image size, and the frame the editor copies to the window (gradient, layer stretched over it).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ReferenceBackdrop.h"
#include "ui/background/SoftwareBackground.h"

using quenor::ui::SoftwareBackground;
using namespace quenor::test;

namespace
{
    // Result of comparing two images: the mean absolute difference for each stored channel, the
    // largest difference in any single channel, and the pixel where that largest difference first
    // appeared.
    struct Difference
    {
        double mean[4] {};  // per channel, in levels of 255
        int largest = 0;
        juce::String where;
    };

    // Channels are compared as stored: premultiplied for ARGB, plain for RGB (alpha then skipped).
    Difference compare(const juce::Image& actual, const juce::Image& expected)
    {
        Difference d;
        const juce::Image::BitmapData a(actual, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData e(expected, juce::Image::BitmapData::readOnly);
        // For an RGB image the pixel stride is 3, so only three channels are compared and mean[3]
        // stays 0. Indices follow the bytes' order in memory, not a named colour. Pixels of
        // expected are read at actual's coordinates, so expected must be at least as large and
        // have the same format.
        const auto channels = std::min(a.pixelStride, 4);
        double sums[4] {};
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
            {
                const auto* p = a.getPixelPointer(x, y);
                const auto* q = e.getPixelPointer(x, y);
                for (int c = 0; c < channels; ++c)
                {
                    const auto diff = std::abs((int) p[c] - (int) q[c]);
                    sums[c] += diff;
                    // Only a strictly larger difference replaces the previous one, so the first
                    // pixel to reach the maximum is reported. Identical images leave largest at 0
                    // and where empty.
                    if (diff > d.largest)
                    {
                        d.largest = diff;
                        d.where = juce::String(x) + "," + juce::String(y);
                    }
                }
            }
        // Divides by the whole pixel count. For example, a total of 614400 over a 960 x 640 image
        // gives a mean of 1.0 level.
        for (int c = 0; c < channels; ++c)
            d.mean[c] = sums[c] / ((double) a.width * a.height);
        return d;
    }

    // A vertical gradient from top to bottom, with an extra stop at 0.58. It serves as the
    // software backdrop's underlay and also as the reference window's background, so both frames
    // start from the same pixels.
    void paintGradient(juce::Graphics& g, juce::Rectangle<float> b)
    {
        juce::ColourGradient gradient(juce::Colour(13, 26, 29), b.getX(), b.getY(), juce::Colour(5, 11, 13), b.getX(),
                                      b.getBottom(), false);
        gradient.addColour(0.58, juce::Colour(9, 23, 26));
        g.setGradientFill(gradient);
        g.fillRect(b);
    }

    // Reads the state back after any morph, so the reference draws the smoothed weights and flow
    // the backdrop actually used rather than the case's inputs. The focal point is passed in
    // because the backdrop has no getter for it.
    BackdropState stateOf(const SoftwareBackground& b, float focalX, float focalY)
    {
        BackdropState s;
        std::copy(b.getBlendWeights(), b.getBlendWeights() + 8, s.weights);
        s.time = b.getTime();
        s.evolution = b.getEvolution();
        s.flowX = b.getFlowX();
        s.flowY = b.getFlowY();
        s.strength = b.getFlowStrength();
        s.focalX = focalX;
        s.focalY = focalY;
        return s;
    }

    struct Case
    {
        const char* name;
        int character;
        float evolution;
        double time;
        bool freeze;
        // Fields are applied in this order: character, evolution, time and freeze go to reset,
        // then morphTo drives advance, and flow goes to setFlowTargets. The accent is an ARGB
        // value.
        int morphTo;      // a character to morph towards for a few ticks, or -1
        float flowX, flowY, strength;
        juce::uint32 accent;
    };
} // namespace

TEST(BackdropMatch, FastRendererDrawsTheReferencePicture)
{
    // Each of the eight characters appears once, at times from 0 to 3600 seconds, plus two morphs,
    // one with flow and one frozen.
    const Case cases[] = {
        { "default", 0, 0.35f, 12.5, false, -1, 0.0f, 0.0f, 0.0f, 0xff81bfc7 },
        { "bloom", 1, 0.8f, 3.0, false, -1, 0.0f, 0.0f, 0.0f, 0xffc89c83 },
        { "drift", 2, 1.0f, 400.0, false, -1, 0.0f, 0.0f, 0.0f, 0xff829de0 },
        { "veil", 3, 0.5f, 77.7, false, -1, 0.0f, 0.0f, 0.0f, 0xffb3a6c4 },
        { "current", 4, 0.6f, 20.0, false, -1, 0.7f, -0.4f, 0.9f, 0xff74c6a8 },
        { "fathom frozen", 5, 0.8f, 51.0, true, -1, 0.0f, 0.0f, 0.0f, 0xff2f7fe0 },
        { "undertow", 6, 0.0f, 0.0, false, -1, 0.0f, 0.0f, 0.0f, 0xff6672f2 },
        { "spume", 7, 0.9f, 3600.0, false, -1, 0.0f, 0.0f, 0.0f, 0xff1f9be0 },
        { "default to current", 0, 0.4f, 9.0, false, 4, -0.6f, 0.5f, 0.6f, 0xff79c2b7 },
        { "veil to spume frozen", 3, 1.0f, 150.0, true, 7, 0.0f, 0.0f, 0.0f, 0xff1f9be0 },
    };
    // Both sizes are 3:2. The larger one exceeds the 1200 x 750 cap, so its layer is smaller than
    // the window and the frame has to stretch it.
    const std::pair<int, int> editorSizes[] = { { 960, 640 }, { 1440, 960 } };

    double worstMean = 0.0;
    int worstPixel = 0;
    for (const auto& [editorWidth, editorHeight] : editorSizes)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.name) + " at " + juce::String(editorWidth) + " x " + juce::String(editorHeight));
            const auto accent = juce::Colour(c.accent);
            constexpr float focalX = 0.64f, focalY = 0.497f;

            SoftwareBackground fast;
            fast.setUnderlay(paintGradient);
            fast.setFlowTargets(c.flowX, c.flowY, c.strength);
            fast.reset(c.character, c.evolution, c.freeze, c.time);
            fast.setFocalPoint(focalX, focalY);
            fast.resizeImage(editorWidth, editorHeight);
            // Fourteen ticks of 1/30 s add up to about 0.47 s, roughly half of the one-second
            // morph, so the blend weights sit between two characters.
            if (c.morphTo >= 0)
                for (int i = 0; i < 14; ++i)
                    fast.advance(1.0 / 30.0, c.morphTo, c.evolution, c.freeze);
            fast.render(accent);

            const auto& layer = fast.getImage();
            // The reference is rendered at the layer's own size, not the editor's size.
            const auto reference = renderReferenceBackdrop(stateOf(fast, focalX, focalY), layer.getWidth(),
                                                           layer.getHeight(), accent);
            const auto layerDiff = compare(layer, reference);
            for (int ch = 0; ch < 4; ++ch)
            {
                // Each channel may differ by at most 1 level on average, and no single channel
                // value by more than 8.
                EXPECT_LE(layerDiff.mean[ch], 1.0) << "layer channel " << ch;
                worstMean = std::max(worstMean, layerDiff.mean[ch]);
            }
            EXPECT_LE(layerDiff.largest, 8) << "layer, at " << layerDiff.where;

            // Built the way the editor paints its window: the gradient first, then the reference
            // layer stretched over it.
            juce::Image window(juce::Image::RGB, editorWidth, editorHeight, false, juce::SoftwareImageType());
            {
                juce::Graphics g(window);
                paintGradient(g, window.getBounds().toFloat());
                drawReferenceBackdrop(g, reference, window.getBounds().toFloat());
            }
            // Composed here on first request, because render with an underlay only prepares the
            // frame.
            const auto& frame = fast.getFrame();
            ASSERT_EQ(frame.getWidth(), editorWidth);
            ASSERT_EQ(frame.getHeight(), editorHeight);
            const auto frameDiff = compare(frame, window);
            // Three channels only, since the RGB frame stores no alpha.
            for (int ch = 0; ch < 3; ++ch)
            {
                EXPECT_LE(frameDiff.mean[ch], 1.0) << "frame channel " << ch;
                worstMean = std::max(worstMean, frameDiff.mean[ch]);
            }
            EXPECT_LE(frameDiff.largest, 8) << "frame, at " << frameDiff.where;
            worstPixel = std::max({ worstPixel, layerDiff.largest, frameDiff.largest });
        }

    // Printed so the worst case can be compared against the tolerances.
    std::cout << "largest mean difference " << worstMean << " / 255, largest pixel difference " << worstPixel
              << " / 255\n";
}

// A frame drawn over an area of its own size is copied pixel for pixel: no resampling.
TEST(BackdropMatch, FrameOfTheWindowSizeIsCopied)
{
    SoftwareBackground b;
    b.setUnderlay(paintGradient);
    b.reset(5, 0.7f, false, 8.0);
    b.resizeImage(960, 640);
    b.render(juce::Colour(0xff2f7fe0));

    // Cleared ARGB pixels, and an area equal to the frame's size, make drawFrame take its copying
    // path. Every seventh row and every fifth column are sampled.
    juce::Image window(juce::Image::ARGB, 960, 640, true, juce::SoftwareImageType());
    {
        juce::Graphics g(window);
        EXPECT_TRUE(b.drawFrame(g, window.getBounds().toFloat()));
    }
    const auto& frame = b.getFrame();
    for (int y = 0; y < 640; y += 7)
        for (int x = 0; x < 960; x += 5)
            ASSERT_EQ(window.getPixelAt(x, y).getARGB(), frame.getPixelAt(x, y).getARGB()) << x << "," << y;

    // With no underlay no frame is composed: drawFrame draws nothing and getFrame returns a null
    // image.
    SoftwareBackground withoutUnderlay;
    withoutUnderlay.resizeImage(960, 640);
    withoutUnderlay.render(juce::Colour(0xff2f7fe0));
    juce::Graphics g(window);
    EXPECT_FALSE(withoutUnderlay.drawFrame(g, window.getBounds().toFloat()));
    EXPECT_FALSE(withoutUnderlay.getFrame().isValid());
}
