/*
 * Draws ten closed, stroked outlines around a centre point, each an ellipse whose points are
 * pushed about by sums of sines. For every point it computes eight candidate positions and takes
 * their sum weighted by the backdrop's blend weights. The backdrop's time and flow and the
 * caller's evolution drive the displacements. Sizes, amplitudes and stroke width all scale with
 * the area's width over 960. Drawing is clipped to the area.
 */
#include "ui/background/ContourRings.h"

#include <cmath>

namespace quenor::ui
{

void drawContourRings(juce::Graphics& g, juce::Rectangle<float> area, juce::Point<float> centre, float evolution,
                      const SoftwareBackground& backdrop, juce::Colour accent)
{
    constexpr int numRings = 10;
    constexpr int pointsPerRing = 113;  // the last lands on the first
    constexpr float twoPi = 6.2831855f;

    // Everything is in a 960-wide design space: an area 480 wide gives k = 0.5 and halves every
    // radius, amplitude and stroke width.
    const auto k = area.getWidth() / 960.0f;
    const auto T = (float) (backdrop.getTime() * 0.096);
    const auto* w = backdrop.getBlendWeights();
    const auto fx = backdrop.getFlowX(), fy = backdrop.getFlowY(), fs = backdrop.getFlowStrength();
    const auto e = evolution;

    // Restores the caller's clip and colour on return, undoing the clip reduction and the per-ring
    // setColour.
    juce::Graphics::ScopedSaveState save(g);
    g.reduceClipRegion(juce::roundToInt(area.getX()), juce::roundToInt(area.getY()),
                       juce::roundToInt(area.getWidth()), juce::roundToInt(area.getHeight()));

    const auto c0 = 0.63f * T, c1 = 0.72f * T, c2 = 0.56f * T, c3 = 0.43f * T, c4 = 1.98f * T;
    // P shrinks the fourth candidate's vertical offset toward the centre: 0.88 at evolution 0,
    // 0.78 at evolution 1.
    const auto P = 0.88f - 0.1f * e;
    // S never falls below 0.18, so a4 keeps a flow-driven term even at zero flow strength.
    const auto S = 0.82f * fs + 0.18f;
    const auto FX = 0.82f * fx;
    const auto FY = 0.58f * fy;

    for (int i = 0; i < numRings; ++i)
    {
        // m runs from 0 on the innermost ring to 1 on the tenth. Ring 0 has radii 64k by 38k, and
        // ring 9 has 319k by 143k.
        const auto m = (float) i / 9.0f;
        const auto rx = (255.0f * m + 64.0f) * k, ry = (105.0f * m + 38.0f) * k;

        // Every amplitude except a4 is proportional to evolution, so at evolution 0 only the flow
        // term a4 still bends the ellipses.
        const auto a0 = (4.0f * m + 1.5f) * e * k;
        const auto b1 = (0.7f * m + 0.3f) * e;
        const auto a1 = (24.0f * m + 8.0f) * k * b1;
        const auto a2 = (13.0f * m + 5.0f) * e * k;
        const auto a3 = (11.0f * m + 3.0f) * e * k;
        const auto a4 = (15.0f * m + 4.0f) * S * k;
        const auto a5 = (10.0f * m + 3.0f) * e * k;
        const auto a6 = (8.5f * m + 2.6f) * e * k;
        const auto a7 = (3.0f * m + 1.0f) * e * k;
        const auto s5 = std::sin(c2 - 1.2f * m);
        const auto s6 = std::sin(1.2f * m + c3);

        juce::Path path;
        for (int j = 0; j < pointsPerRing; ++j)
        {
            // The divisor is 112, not pointsPerRing, so j = 112 gives 2π and repeats the first
            // point.
            const auto theta = (float) j * twoPi / 112.0f;
            const auto u1 = std::sin(3.0f * theta + T + 2.2f * m);
            const auto u2 = std::sin(5.0f * theta - c0 + 4.1f * m);
            const auto u3 = std::sin(7.0f * theta + 9.0f * m - c4);
            const auto u4 = std::sin(2.0f * theta + c1);
            const auto u5 = std::sin(3.0f * theta - T);
            const auto C = std::cos(theta), Sn = std::sin(theta);
            const auto X0 = centre.x + C * rx, Y0 = centre.y + Sn * ry;

            const float xs[] = {
                X0 + a0 * u1,
                X0 + k * b1 * (1.4f * u2 + 3.0f * u1),
                X0 + a2 * u4,
                X0 + 0.55f * a3 * u2,
                X0 + a4 * (0.18f * u2 + FX),
                X0 + a5 * C * s5,
                X0 + a6 * C * s6,
                X0 + a7 * C * u3,
            };
            const float ys[] = {
                Y0 + 0.45f * a0 * u2,
                Y0 - a1 * (0.5f * Sn + 0.5f),
                Y0 + 0.38f * a2 * u5,
                centre.y + (Y0 - centre.y) * P + a3 * u1,
                Y0 + a4 * (0.2f * u1 + FY),
                Y0 - 0.62f * a5 * Sn * s5 + 0.16f * a5 * u2,
                Y0 - 0.62f * a6 * Sn * s6 + 0.16f * a6 * u2,
                Y0 + a7 * Sn * u3,
            };

            // The weights are applied as given and are not renormalised here.
            auto x = 0.0f, y = 0.0f;
            for (int n = 0; n < SoftwareBackground::numCharacters; ++n)
            {
                x += w[n] * xs[n];
                y += w[n] * ys[n];
            }

            if (j == 0)
                path.startNewSubPath(x, y);
            else
                path.lineTo(x, y);
        }
        path.closeSubPath();

        // Opacity falls from 0.052 on the innermost ring to 0.7 × 0.052 ≈ 0.036 on the outermost.
        g.setColour(accent.withAlpha((1.0f - 0.3f * m) * 0.052f));
        g.strokePath(path, juce::PathStrokeType(0.98f * k, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

} // namespace quenor::ui
