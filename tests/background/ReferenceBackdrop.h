#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quenor::test
{

/** Everything the backdrop's picture depends on. */
struct BackdropState
{
    float weights[8] {};
    double time = 0.0;
    float evolution = 0.0f;
    float flowX = 0.0f, flowY = 0.0f, strength = 0.0f;
    float focalX = 0.5f, focalY = 0.48f;
};

/** The backdrop layer drawn entirely with juce::Graphics (radial gradients under a transform, stroked
    paths): slow, but the picture the fast renderer has to reproduce. */
juce::Image renderReferenceBackdrop(const BackdropState& state, int width, int height, juce::Colour accent);

/** The layer stretched over area with JUCE's high-quality resampling. */
void drawReferenceBackdrop(juce::Graphics& g, const juce::Image& layer, juce::Rectangle<float> area);

} // namespace quenor::test
