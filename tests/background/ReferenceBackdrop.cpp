// A copy of the backdrop's first renderer, drawn with juce::Graphics, kept only as the reference that
// the fast renderer is compared with.

#include "ReferenceBackdrop.h"

#include <cmath>

namespace quenor::test
{
namespace
{
    // 2π in double, for the time phases, and in float, for per-point angles.
    constexpr double twoPi = 6.283185307179586;
    constexpr float twoPiF = 6.2831855f;

    constexpr int numWaveLines = 13;
    constexpr int pointsPerWaveLine = 97;
    constexpr int numContourLoops = 15;
    constexpr int pointsPerLoop = 105;

    // A soft elliptical glow: the unit circle mapped onto the ellipse, filled with a radial fade.
    void drawGlowBlob(juce::Graphics& g, juce::Point<float> centre, float radiusX, float radiusY,
                      juce::Colour colour, float alpha)
    {
        // Restores the caller's transform and fill when the blob is done.
        juce::Graphics::ScopedSaveState save(g);
        // Maps the unit circle onto the ellipse: the point (1, 0) lands at centre.x + radiusX,
        // centre.y.
        g.addTransform(juce::AffineTransform::scale(radiusX, radiusY).translated(centre));
        // A radial fade from full alpha at the centre to none at radius 1, with a stop at 0.48 of
        // the way at 0.54 × alpha.
        juce::ColourGradient gradient(colour.withAlpha(alpha), 0.0f, 0.0f,
                                      colour.withAlpha(0.0f), 1.0f, 0.0f, true);
        gradient.addColour(0.48, colour.withAlpha(0.54f * alpha));
        g.setGradientFill(gradient);
        g.fillEllipse(-1.0f, -1.0f, 2.0f, 2.0f);
    }

    void strokeWithGlow(juce::Graphics& g, const juce::Path& path, juce::Colour colour, float alpha,
                        float glowAlphaShare, float glowWidth, float lineWidth)
    {
        const auto stroke = [&](float a, float width)
        {
            g.setColour(colour.withAlpha(a));
            g.strokePath(path, juce::PathStrokeType(width, juce::PathStrokeType::curved,
                                                    juce::PathStrokeType::rounded));
        };
        // The wide faint stroke goes down first and the thin line over it; for alpha 0.05 and
        // share 0.18 the glow is drawn at 0.009.
        stroke(glowAlphaShare * alpha, glowWidth);
        stroke(alpha, lineWidth);
    }

    // Adds to the path the point that each character would draw, weighted by the characters' weights.
void addBlendedPoint(juce::Path& path, bool first, const float* weights, const float* xs, const float* ys)
{
    // A weighted sum of the eight characters' points, indexed as weights; with one weight at 1 and
    // the rest at 0 it is exactly that character's point.
    auto x = 0.0f, y = 0.0f;
    for (int n = 0; n < 8; ++n)
    {
        x += weights[n] * xs[n];
        y += weights[n] * ys[n];
    }

    if (first)
        path.startNewSubPath(x, y);
    else
        path.lineTo(x, y);
}


// Members are initialised in declaration order, so st must stay first for the others to read from
// it. blendWeights points into the state, which must outlive the renderer.
struct ReferenceRenderer
{
    const BackdropState& st;
    juce::Image image;
    const float* blendWeights = st.weights;
    double time = st.time;
    float evolution = st.evolution;
    float flowX = st.flowX, flowY = st.flowY, strength = st.strength;
    float focalX = st.focalX, focalY = st.focalY;

    void render(juce::Colour accent)
    {
        // An invalid image makes rendering a no-op.
        if (! image.isValid())
            return;
    
        // The ARGB image is cleared to transparent before drawing.
        image.clear(image.getBounds());
        juce::Graphics g(image);
    
        const auto W = (float) image.getWidth();
        const auto H = (float) image.getHeight();
        const auto e = evolution;
        const auto* b = blendWeights;
        const auto T = time;
    
        // Phases that each complete one cycle every 43, 67 and 89 time units, moving the blobs
        // slowly and out of step.
        const auto p43 = twoPi * T / 43.0;
        const auto p67 = twoPi * T / 67.0;
        const auto p89 = twoPi * T / 89.0;
    
        const auto B = 1.0f - 0.12f * b[3] - 0.16f * b[6] + 0.14f * b[7];
        // Glow size grows with evolution: 0.96 at 0, 1.04 at 1.
        const auto G = 0.96f + 0.08f * e;
        const auto glowAlpha = 0.038f * B;
    
        const auto glowAt = [&](double cx, double cy) { return juce::Point<float>(W * (float) cx, H * (float) cy); };
    
        drawGlowBlob(g, glowAt(0.48 + 0.24 * std::sin(p67), 0.31 + 0.16 * std::cos(p89)),
                     0.68f * W * G, 0.48f * H * G,
                     juce::Colour(42, 99, 104).interpolatedWith(accent.darker(0.36f), 0.55f), glowAlpha);
        drawGlowBlob(g, glowAt(0.18 + 0.12 * std::cos(p89 + 1.7), 0.66 + 0.13 * std::sin(p43)),
                     0.54f * W * G, 0.42f * H * G, accent.darker(0.58f), glowAlpha * 0.82f);
        drawGlowBlob(g, glowAt(0.82 + 0.1 * std::sin(p43 + 2.4), 0.52 + 0.15 * std::cos(p67 + 0.6)),
                     0.5f * W * G, 0.44f * H * G,
                     juce::Colour(28, 74, 82).interpolatedWith(accent, 0.24f), glowAlpha * 0.76f);
    
        // Blobs, then wave lines, then contour loops, so each layer is drawn over the one before.
        drawWaveLines(g, accent);
        drawContourLoops(g, accent);
    }

    void drawWaveLines(juce::Graphics& g, juce::Colour accent) const
    {
        const auto W = (float) image.getWidth();
        const auto H = (float) image.getHeight();
        // Scale relative to 480×300, limited by the tighter axis: 960×600 gives u = 2, and 960×300
        // gives u = 1.
        const auto u = std::min(H / 300.0f, W / 480.0f);
        const auto e = evolution;
        // Maps evolution 0..1 onto 0.12..1, so the waves never flatten completely.
        const auto E = 0.12f + 0.88f * e;
        const auto* b = blendWeights;
        const auto T = time;
        const auto fx = flowX, fy = flowY, fs = strength;
    
        const auto Bw = 1.0f - 0.1f * b[3] - 0.16f * b[6] + 0.14f * b[7];
        const auto colour = juce::Colour(48, 91, 96).interpolatedWith(accent, 0.6f);
    
        const auto A0 = (8.0f * E + 3.0f) * u, A1 = (11.0f * E + 4.0f) * u, A2 = (6.0f * E + 3.0f) * u;
        const auto A3 = (15.0f * E + 5.0f) * u, A4 = (10.0f * E + 4.0f) * u, A5 = (12.0f * E + 4.0f) * u;
        const auto A6 = (10.0f * E + 3.5f) * u, A7 = (3.2f * E + 1.4f) * u;
        // Flow amplitude: strength 0 gives (0.18 × 13 + 4) u ≈ 6.3 u, strength 1 gives 17 u.
        const auto F = ((0.82f * fs + 0.18f) * 13.0f + 4.0f) * u;
    
        // Time terms are formed in double so that they stay precise over long sessions.
        const auto t072 = (float) (0.072 * T), t041 = (float) (0.041 * T), t083 = (float) (0.083 * T);
        const auto t068 = (float) (0.068 * T), t096 = (float) (0.096 * T), t054 = (float) (0.054 * T);
        const auto t037 = (float) (0.037 * T), t19 = (float) (0.19 * T);
    
        for (int i = 0; i < numWaveLines; ++i)
        {
            const auto v = ((float) i + 0.34f) / 12.68f;
            const auto yb = v * H;
            const auto phi = 0.73f * (float) i;
            const auto c = v - 0.5f;
            const auto f = 1.02f + 0.025f * (float) i;
    
            juce::Path path;
            for (int j = 0; j < pointsPerWaveLine; ++j)
            {
                // xn runs from -0.08 at j = 0 to 1.08 at j = 96, so each line starts and ends
                // beyond the sides.
                const auto xn = ((float) j / 96.0f) * 1.16f - 0.08f;
                const auto X = xn * W;
                const auto theta = twoPiF * xn * f + phi;
    
                const auto sA = std::sin(t072 + theta);
                const auto sB = std::sin(2.17f * theta - t041 + 0.61f * phi);
                const auto sC = std::sin(t083 + phi);
                const auto sD = std::sin(t068 + 2.4f * xn + 0.17f * phi);
                const auto sE = std::sin(t096 + 0.84f * theta + 0.24f * phi);
                const auto sF = std::sin(2.6f * xn - t054);
                const auto sG = std::sin(t037);
                const auto sH = std::sin(t041 + 2.6f * xn);
                const auto sI = std::sin(26.0f * xn + 3.1f * phi - t19);
    
                // One candidate point for each character, in the same order as the blend weights.
                const float xs[] = {
                    X + 1.8f * u * sB,
                    X + 2.2f * u * sA,
                    X + A2 * sC,
                    X + 2.6f * u * sB,
                    X + F * (0.26f * sB + 0.74f * fx),
                    X + 1.6f * u * sB,
                    X + 1.6f * u * sB,
                    X + 1.2f * u * sB,
                };
                const float ys[] = {
                    yb + A0 * (0.78f * sA + 0.22f * sB),
                    yb + A1 * (0.58f * sA + 0.22f * sB) + 0.075f * E * c * H * sD,
                    yb + A3 * sE,
                    yb + A4 * (0.52f * sA + 0.48f * sB),
                    yb + F * (0.38f * c * sA + 0.62f * fy),
                    yb + A5 * (0.78f * sF + 0.22f * sA) + 0.055f * E * c * H * sG,
                    yb + A6 * (0.82f * sH + 0.18f * sA),
                    yb + A7 * (0.64f * sI + 0.36f * sB),
                };
    
                addBlendedPoint(path, j == 0, b, xs, ys);
            }
    
            // Lines fade toward the edges: c = 0 keeps the full 0.054 × Bw, and c near ±0.47 keeps
            // about 0.89 of it.
            const auto alpha = (1.0f - 0.12f * 2.0f * std::abs(c)) * 0.054f * Bw;
            strokeWithGlow(g, path, colour, alpha, 0.18f, 5.4f * u, 0.58f * u);
        }
    }

    void drawContourLoops(juce::Graphics& g, juce::Colour accent) const
    {
        const auto W = (float) image.getWidth();
        const auto H = (float) image.getHeight();
        const auto u = std::min(H / 300.0f, W / 480.0f);
        const auto e = evolution;
        const auto E = 0.12f + 0.88f * e;
        const auto* b = blendWeights;
        const auto T = time;
        const auto fx = flowX, fy = flowY, fs = strength;
        const auto px = focalX, py = focalY;
    
        const auto B = 1.0f - 0.12f * b[3] - 0.16f * b[6] + 0.14f * b[7];
        const auto colour = juce::Colour(48, 88, 92).interpolatedWith(accent, 0.6f);
    
        const auto p67 = twoPi * T / 67.0;
        const auto p89 = twoPi * T / 89.0;
        // The centre drifts slightly around the focal point.
        const auto cx = (px + (float) (0.035 * std::sin(p67 + 0.4))) * W;
        const auto cy = (py + (float) (0.028 * std::cos(p89 + 1.2))) * H;
    
        // The outermost loop reaches past the farthest edge from the focal point.
        const auto R = std::max(std::max(1.0f - py, py) / 0.52f, 2.0f * std::max(1.0f - px, px));
        const auto Rx = 0.585f * R;
        const auto Ry = 0.435f * R;
    
        const auto t072 = (float) (0.072 * T), t047 = (float) (0.047 * T), t083 = (float) (0.083 * T);
        const auto t054 = (float) (0.054 * T), t041 = (float) (0.041 * T), t19 = (float) (0.19 * T);
        const auto t094 = (float) (0.094 * T), t071 = (float) (0.071 * T);
    
        for (int k = 0; k < numContourLoops; ++k)
        {
            // q runs from 0 to 1 over the 15 loops; the innermost loop has radii of 0.085 W and
            // 0.052 H.
            const auto q = (float) k / 14.0f;
            const auto rx = (Rx * q + 0.085f) * W;
            const auto ry = (Ry * q + 0.052f) * H;
    
            const auto a0 = (5.2f * q + 1.2f) * u * E, a1 = (9.0f * q + 2.0f) * u * E;
            const auto a2 = (11.5f * q + 2.5f) * u * E, a3 = (8.5f * q + 1.8f) * u * E;
            const auto a4 = (12.0f * q + 2.8f) * u;
            const auto a5 = (9.5f * q + 2.0f) * u * E, a6 = (8.0f * q + 1.8f) * u * E;
            const auto a7 = (2.8f * q + 0.9f) * u * E;
            const auto a4f = (0.82f * fs + 0.18f) * a4;
    
            const auto s3 = std::sin(t083 + 5.3f * q);
            const auto s4 = std::sin(t054 - 1.2f * q);
            const auto s5 = std::sin(t041 + 1.2f * q);
    
            juce::Path path;
            for (int m = 0; m < pointsPerLoop; ++m)
            {
                // m = 104 reaches 2π, repeating the first point; closeSubPath then joins the loop.
                const auto ang = (float) m * twoPiF / 104.0f;
                const auto ca = std::cos(ang), sa = std::sin(ang);
                const auto x = cx + rx * ca;
                const auto y = cy + ry * sa;
                const auto s1 = std::sin(t072 + 3.0f * ang + 2.2f * q);
                const auto s2 = std::sin(5.0f * ang - t047 + 4.1f * q);
                const auto s6 = std::sin(7.0f * ang + 9.0f * q - t19);
                const auto s7 = std::sin(2.0f * ang + t094);
                const auto s8 = std::sin(3.0f * ang - t071);
    
                const float xs[] = {
                    x + a0 * s1,
                    x + a1 * ca * s3 + 0.24f * a1 * s1,
                    x + a2 * s7,
                    x + 0.52f * a3 * s2,
                    x + a4f * (0.72f * fx + 0.28f * s1),
                    x + a5 * ca * s4,
                    x + a6 * ca * s5,
                    x + a7 * ca * s6,
                };
                const float ys[] = {
                    y + 0.42f * a0 * s2,
                    y + 0.7f * a1 * sa * s3 - 0.62f * a1 * (0.5f * sa + 0.5f),
                    y + 0.36f * a2 * s8,
                    cy + (0.93f - 0.055f * e) * (y - cy) + a3 * s1,
                    y + a4f * (0.68f * fy + 0.32f * s2),
                    y - 0.62f * a5 * sa * s4 + 0.16f * a5 * s2,
                    y - 0.62f * a6 * sa * s5 + 0.16f * a6 * s2,
                    y + a7 * sa * s6,
                };
    
                addBlendedPoint(path, m == 0, b, xs, ys);
            }
            path.closeSubPath();
    
            // Outer loops are fainter: q = 1 keeps 0.72 of the alpha of q = 0.
            const auto alpha = (1.0f - 0.28f * q) * 0.056f * B;
            strokeWithGlow(g, path, colour, alpha, 0.24f, 2.5f * u, 0.68f * u);
        }
    }

};

} // namespace

juce::Image renderReferenceBackdrop(const BackdropState& state, int width, int height, juce::Colour accent)
{
    // Aggregate initialisation sets st and image, and the other members take their values from the
    // state; true gives an image cleared to transparent.
    ReferenceRenderer r { state, juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType()) };
    r.render(accent);
    // juce::Image is reference-counted, so returning it shares the rendered pixels.
    return r.image;
}

void drawReferenceBackdrop(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    // Nothing is drawn for an invalid image or an area with no width or height.
    if (! image.isValid() || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    juce::Graphics::ScopedSaveState save(g);
    // The scoped state puts the caller's resampling quality back after the stretched draw.
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(image, area, juce::RectanglePlacement::stretchToFit, false);
}

} // namespace quenor::test
