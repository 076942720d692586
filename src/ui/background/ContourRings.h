#pragma once

#include <juce_graphics/juce_graphics.h>

#include "ui/background/SoftwareBackground.h"

namespace quenor::ui
{

/** The software mode's ten contour rings around the Evolution dial. Their shape blends the eight
    characters' shapes by the backdrop's blend weights and moves with its time and flow; evolution
    scales the motion. area is the clipped band they live in (its width / 960 is the scale). */
void drawContourRings(juce::Graphics& g, juce::Rectangle<float> area, juce::Point<float> centre, float evolution,
                      const SoftwareBackground& backdrop, juce::Colour accent);

} // namespace quenor::ui
