// The composed frame reaches the window by a row copy straight into the software renderer's image
// where that is exact; it must leave every pixel as juce::Graphics::drawImageAt would, under any
// clip, origin or opacity the editor's paint may be called with.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ui/background/BackdropRaster.h"
#include "ui/background/SoftwareBackground.h"

namespace
{
    // An RGB image of noise, so that a shifted or swapped channel shows.
    juce::Image noiseImage(int width, int height)
    {
        // The image has no alpha channel, and OR-ing 0xff000000 into each random value makes every
        // colour fully opaque, so only the RGB bytes carry the noise.
        juce::Image image(juce::Image::RGB, width, height, false, juce::SoftwareImageType());
        // A fixed seed gives the same noise on every run, so a pixel reported as wrong can be
        // found again.
        std::mt19937 random(7);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt(x, y, juce::Colour((juce::uint32) random() | 0xff000000u));
        return image;
    }

    juce::Image windowOf(juce::Image::PixelFormat format, int width, int height)
    {
        // The half-transparent ellipse over the solid fill leaves a window whose pixels vary from
        // place to place, so a copy that writes rows or columns it should have left alone, or that
        // ignores the clip, changes visible pixels.
        juce::Image window(format, width, height, true, juce::SoftwareImageType());
        juce::Graphics g(window);
        g.fillAll(juce::Colour(0xff405060));
        g.setColour(juce::Colour(0x80c0a020));
        g.fillEllipse(10.0f, 5.0f, (float) width * 0.6f, (float) height * 0.7f);
        return window;
    }

    // One scenario: the window's format, the size of the noise image, where its top-left corner
    // goes, what is done to the Graphics before drawing, and the value copyOpaqueImage is expected
    // to return.
    struct Case
    {
        const char* name;
        juce::Image::PixelFormat windowFormat;
        int imageWidth, imageHeight;
        juce::Point<int> topLeft;
        std::function<void(juce::Graphics&)> prepare;
        bool direct;  // whether the row copy applies
    };
} // namespace

TEST(FrameCopy, LeavesThePixelsDrawImageAtWould)
{
    const auto noClip = [](juce::Graphics&) {};
    // Traced examples: "offset, partly outside" puts the 101×67 image at columns -13..87 and rows
    // 9..75, so its left 13 columns and its rows past 66 fall outside the window; "origin moved"
    // lands it at 10,-2 in window pixels; "nothing visible" clips to a rectangle wholly outside
    // the 101×67 window, and the copy is still expected to report success. Opacity, scaling and a
    // curved clip are the cases left to drawImageAt.
    const Case cases[] = {
        { "whole ARGB window", juce::Image::ARGB, 101, 67, { 0, 0 }, noClip, true },
        { "whole RGB window", juce::Image::RGB, 101, 67, { 0, 0 }, noClip, true },
        { "offset, partly outside", juce::Image::ARGB, 101, 67, { -13, 9 }, noClip, true },
        { "origin moved", juce::Image::ARGB, 90, 60, { 3, 2 }, [](juce::Graphics& g) { g.setOrigin(7, -4); }, true },
        { "clip of rectangles", juce::Image::ARGB, 101, 67, { 0, 0 },
          [](juce::Graphics& g)
          {
              juce::RectangleList<int> region;
              region.add({ 5, 3, 17, 20 });
              region.add({ 40, 30, 50, 11 });
              region.add({ 1, 60, 100, 7 });
              g.reduceClipRegion(region);
          },
          true },
        { "clip excluding a hole", juce::Image::RGB, 101, 67, { 2, 1 },
          [](juce::Graphics& g) { g.excludeClipRegion({ 20, 10, 31, 23 }); }, true },
        { "nothing visible", juce::Image::ARGB, 101, 67, { 0, 0 },
          [](juce::Graphics& g) { g.reduceClipRegion({ 200, 200, 5, 5 }); }, true },
        { "half opaque", juce::Image::ARGB, 101, 67, { 0, 0 }, [](juce::Graphics& g) { g.setOpacity(0.5f); }, false },
        { "scaled", juce::Image::ARGB, 50, 30, { 0, 0 },
          [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::scale(2.0f)); }, false },
        { "curved clip", juce::Image::ARGB, 101, 67, { 0, 0 },
          [](juce::Graphics& g)
          {
              juce::Path p;
              p.addEllipse(10.0f, 10.0f, 70.0f, 40.0f);
              g.reduceClipRegion(p);
          },
          false },
    };

    // Both windows start as identical copies; expected is drawn by JUCE alone, while actual goes
    // through copyOpaqueImage and falls back to drawImageAt only when the copy declines.
    for (const auto& c : cases)
    {
        const auto image = noiseImage(c.imageWidth, c.imageHeight);
        auto expected = windowOf(c.windowFormat, 101, 67);
        auto actual = expected.createCopy();
        {
            // Each Graphics lives in its own block, so it is gone before any pixel is read back.
            juce::Graphics g(expected);
            c.prepare(g);
            g.drawImageAt(image, c.topLeft.x, c.topLeft.y);
        }
        {
            juce::Graphics g(actual);
            c.prepare(g);
            const auto copied = quenor::ui::raster::copyOpaqueImage(g, image, c.topLeft);
            // The return value is checked as well as the pixels: a case meant to be copied that
            // quietly falls back to drawImageAt still fails here.
            EXPECT_EQ(copied, c.direct) << c.name;
            if (! copied)
                g.drawImageAt(image, c.topLeft.x, c.topLeft.y);
        }
        // Comparison stops at the first differing pixel, so each failing case reports exactly one
        // pixel.
        auto same = true;
        for (int y = 0; y < 67 && same; ++y)
            for (int x = 0; x < 101 && same; ++x)
                if (actual.getPixelAt(x, y) != expected.getPixelAt(x, y))
                {
                    same = false;
                    ADD_FAILURE() << c.name << ": pixel " << x << "," << y << " is "
                                  << actual.getPixelAt(x, y).toDisplayString(true) << ", not "
                                  << expected.getPixelAt(x, y).toDisplayString(true);
                }
    }
}

// Only an image JUCE's software renderer draws on can be written to directly.
TEST(FrameCopy, DeclinesAnythingButTheSoftwareRendererAndRgbImages)
{
    // The window is a software image, so g is a software-renderer context; any refusal below comes
    // from the source image alone.
    auto window = windowOf(juce::Image::ARGB, 40, 30);
    juce::Graphics g(window);
    const juce::Image argb(juce::Image::ARGB, 40, 30, true, juce::SoftwareImageType());
    EXPECT_FALSE(quenor::ui::raster::copyOpaqueImage(g, argb, { 0, 0 }));
    // A null image is declined instead of being treated as nothing to draw.
    EXPECT_FALSE(quenor::ui::raster::copyOpaqueImage(g, juce::Image(), { 0, 0 }));
}

// A paint that can write the window's pixels composes the frame there rather than copying it; what
// it leaves must be the frame composed on its own, drawn by JUCE.
TEST(FrameCopy, FrameComposedInTheWindowIsTheFrame)
{
    // Fills the underlay with the same two end colours BackdropHost uses for its software
    // gradient, from the top of b to its bottom.
    const auto paintGradient = [](juce::Graphics& g, juce::Rectangle<float> b)
    {
        juce::ColourGradient gradient(juce::Colour(13, 26, 29), b.getX(), b.getY(), juce::Colour(5, 11, 13), b.getX(),
                                      b.getBottom(), false);
        g.setGradientFill(gradient);
        g.fillRect(b);
    };
    struct Paint
    {
        const char* name;
        juce::Image::PixelFormat format;
        int width, height;
        std::function<void(juce::Graphics&)> prepare;
    };
    // The 1440×960 case gives the backdrop a frame much larger than the other paints; the last two
    // move the origin and shrink the clip, and the composed frame must follow both.
    const Paint paints[] = {
        { "ARGB window", juce::Image::ARGB, 320, 213, [](juce::Graphics&) {} },
        { "RGB window", juce::Image::RGB, 320, 213, [](juce::Graphics&) {} },
        { "stretched layer", juce::Image::ARGB, 1440, 960, [](juce::Graphics&) {} },
        { "origin moved", juce::Image::ARGB, 320, 213, [](juce::Graphics& g) { g.setOrigin(-5, 3); } },
        { "part of the window", juce::Image::ARGB, 320, 213,
          [](juce::Graphics& g) { g.reduceClipRegion({ 10, 20, 100, 50 }); } },
    };
    for (const auto& p : paints)
    {
        quenor::ui::SoftwareBackground backdrop;
        backdrop.setUnderlay(paintGradient);
        // Set up as BackdropHost sets up its software backdrop, here with character 3, evolution
        // 0.8 and no freeze.
        backdrop.reset(3, 0.8f, false, 21.0);
        backdrop.resizeImage(p.width, p.height);
        backdrop.render(juce::Colour(0xffe07f2f));

        auto actual = windowOf(p.format, p.width, p.height);
        auto expected = actual.createCopy();
        {
            juce::Graphics g(actual);
            p.prepare(g);
            // drawFrame must report that it composed the frame into the window itself; the
            // expected window gets the stand-alone frame drawn at 0,0 under the same prepare.
            EXPECT_TRUE(backdrop.drawFrame(g, actual.getBounds().toFloat())) << p.name;
        }
        {
            juce::Graphics g(expected);
            p.prepare(g);
            g.drawImageAt(backdrop.getFrame(), 0, 0);
        }
        // Every differing pixel is counted, and any count above zero fails the paint.
        auto differing = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                differing += actual.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << p.name;
    }
}
