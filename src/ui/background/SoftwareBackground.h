#pragma once

#include <functional>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "ui/background/BackdropRaster.h"

namespace quenor::ui
{

/** The editor's animated backdrop drawn by the CPU: three drifting glows, thirteen wave lines and
    fifteen contour loops around a focal point, shaped by the eight characters through smoothed
    blend weights, so that a change of character morphs the picture over about a second.

    The image is at most 1200 x 750 pixels with the editor's aspect ratio and is stretched over
    the window, so a large editor costs no more to render than that. Given an underlay (what the
    editor paints beneath the backdrop), the backdrop laid over it makes an opaque frame of the
    editor's size, which painting composes straight into the window's pixels where it can, so that
    every pixel is written once. Message thread only.
*/
class SoftwareBackground
{
public:
    static constexpr int numCharacters = 8;

    SoftwareBackground() = default;

    /** Jumps to a state without smoothing; a non-finite startTime starts at 0. */
    void reset(int character, float newEvolution, bool freeze, double startTime);

    /** New targets for the flow smoothing; a non-finite value leaves its target unchanged. */
    void setFlowTargets(float x, float y, float newStrength);

    /** Focal point of the contour loops as fractions of the editor's width and height. */
    void setFocalPoint(float x, float y);

    /** (Re)creates the image for an editor of that size in pixels; a null image for an empty size. */
    void resizeImage(int width, int height);

    /** What lies beneath the backdrop in the editor, painted over the whole frame; it is painted
        once per editor size and kept. Without one, no frame is composed. */
    void setUnderlay(std::function<void(juce::Graphics&, juce::Rectangle<float>)> painter);

    /** One smoothing step of dt seconds (0 when negative or non-finite, at most 0.1) towards the
        given state. Returns true when anything moved. */
    bool advance(double dt, int character, float newEvolution, bool freeze);

    /** Paints the backdrop into the image, tinted by the accent colour; the frame follows it
        (when there is an underlay). */
    void render(juce::Colour accent);

    /** Draws the image stretched over area (copied, when area has the image's size). */
    void draw(juce::Graphics& g, juce::Rectangle<float> area) const;

    /** Draws the last rendered frame (underlay and backdrop) over area: composed into the pixels
        g draws on, or copied, when area has the frame's size; stretched roughly while a resize
        waits for the next render. Returns false, drawing nothing, when there is no frame. */
    bool drawFrame(juce::Graphics& g, juce::Rectangle<float> area) const;

    double getTime() const noexcept { return time; }
    float getEvolution() const noexcept { return evolution; }
    float getSpeed() const noexcept { return speed; }
    float getFlowX() const noexcept { return flowX; }
    float getFlowY() const noexcept { return flowY; }
    float getFlowStrength() const noexcept { return strength; }
    const float* getBlendWeights() const noexcept { return blendWeights; }
    const juce::Image& getImage() const noexcept { return image; }
    /** The last rendered frame (composed when first asked for: a paint that can write the
        window's pixels composes it there instead). */
    const juce::Image& getFrame() const;

private:
    void prepareGlows(juce::Colour accent);
    void addWaveLines(juce::Colour accent);
    void addContourLoops(juce::Colour accent);
    void prepareFrame();
    void composeFrame() const;
    void composeInto(const juce::Image::BitmapData& out) const;

    juce::Image image;
    float blendWeights[numCharacters] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    double time = 0.0;
    float evolution = 0.0f;
    float speed = 1.0f;
    float flowX = 0.0f, flowY = 0.0f, strength = 0.0f;
    float targetFlowX = 0.0f, targetFlowY = 0.0f, targetStrength = 0.0f;
    float focalX = 0.5f, focalY = 0.48f;

    int frameWidth = 0, frameHeight = 0;  // the editor's size
    std::function<void(juce::Graphics&, juce::Rectangle<float>)> underlayPainter;
    juce::Image underlay;  // the editor's size
    mutable juce::Image frame;  // the editor's size, RGB; composed from image and underlay on demand
    mutable bool frameIsComposed = false;
    std::vector<bool> uniformUnderlayRows;
    raster::GlowFiller glows;
    raster::PolylineStroker stroker;
    mutable raster::FrameComposer composer;
    std::vector<juce::Point<float>> points;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SoftwareBackground)
};

} // namespace quenor::ui
