/*
 * Renders the backdrop on the CPU. advance eases the character weights, evolution, flow and play
 * speed towards their targets and moves a backdrop clock. render then draws three drifting glows,
 * thirteen wave lines and fifteen contour loops into an ARGB layer no larger than 1200 by 750.
 * Each line point is the weighted mix of the points every character would draw, so a change of
 * character morphs the shapes rather than swapping them. The layer is then composed, lazily and at
 * most once per render, over an underlay painted by the setUnderlay callback into an editor-sized
 * RGB frame, and drawFrame can instead compose straight into the paint target. resizeImage must
 * set a valid size before render draws anything.
 */
#include "ui/background/SoftwareBackground.h"

#include <algorithm>
#include <cmath>

namespace quenor::ui
{
namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr float twoPiF = 6.2831855f;

    // Largest backdrop image; bigger editors stretch it.
    constexpr float maxImageWidth = 1200.0f;
    constexpr float maxImageHeight = 750.0f;

    // Time constants of the smoothing, in seconds.
    constexpr double blendSeconds = 0.8;
    constexpr double evolutionSeconds = 0.3;
    constexpr double flowSeconds = 0.12;
    // Freezing eases the speed to 0 faster than unfreezing brings it back to 1.
    constexpr double freezingSeconds = 0.36;
    constexpr double unfreezingSeconds = 0.55;

    constexpr int numWaveLines = 13;
    // Each wave line is sampled at 97 points, which makes 96 steps across its width.
    constexpr int pointsPerWaveLine = 97;
    constexpr int numContourLoops = 15;
    constexpr int pointsPerLoop = 105;  // the last lands on the first

    float clamp01(float v) noexcept { return v < 0.0f ? 0.0f : std::min(1.0f, v); }
    float clampSym(float v) noexcept { return v < -1.0f ? -1.0f : std::min(1.0f, v); }
    int clampCharacter(int c) noexcept { return c < 0 ? 0 : std::min(7, c); }

    // 1 - exp(-dt / tau): the share of the remaining distance covered in one step of dt.
    float stepFactor(double dt, double tau) noexcept
    {
        // Example: dt 0.1 s with tau 0.8 s gives 1 - e^-0.125 ≈ 0.118, so a value at 0 moves 0.118
        // towards a target of 1. A dt of 0 or less moves nothing.
        return dt > 0.0 ? (float) (1.0 - std::exp(-dt / tau)) : 0.0f;
    }

    // The point that each character would draw, weighted by the characters' weights.
    juce::Point<float> blendedPoint(const float* weights, const float* xs, const float* ys)
    {
        auto x = 0.0f, y = 0.0f;
        // Because advance keeps the weights summing to 1, the result lies between the characters'
        // own points.
        for (int n = 0; n < SoftwareBackground::numCharacters; ++n)
        {
            x += weights[n] * xs[n];
            y += weights[n] * ys[n];
        }
        return { x, y };
    }
} // namespace

// Snaps to a state without easing: one character at full weight, the given evolution and clock, a
// speed of 0 or 1, and flow already at its targets.
void SoftwareBackground::reset(int character, float newEvolution, bool freeze, double startTime)
{
    character = clampCharacter(character);
    for (auto& w : blendWeights)
        w = 0.0f;
    blendWeights[character] = 1.0f;
    evolution = clamp01(newEvolution);
    speed = freeze ? 0.0f : 1.0f;
    // A non-finite start time restarts the clock at 0.
    time = std::isfinite(startTime) ? startTime : 0.0;
    flowX = targetFlowX;
    flowY = targetFlowY;
    strength = targetStrength;
}

// Only sets targets, which advance then eases towards; a non-finite argument leaves its target
// unchanged.
void SoftwareBackground::setFlowTargets(float x, float y, float newStrength)
{
    if (std::isfinite(x))
        targetFlowX = clampSym(x);
    if (std::isfinite(y))
        targetFlowY = clampSym(y);
    if (std::isfinite(newStrength))
        targetStrength = clamp01(newStrength);
}

// Takes effect at the next render without easing; a non-finite coordinate is ignored.
void SoftwareBackground::setFocalPoint(float x, float y)
{
    if (std::isfinite(x))
        focalX = clamp01(x);
    if (std::isfinite(y))
        focalY = clamp01(y);
}

void SoftwareBackground::resizeImage(int width, int height)
{
    // A zero or negative size drops both the layer and the frame. Until a valid size arrives,
    // render and draw do nothing and drawFrame returns false.
    if (width <= 0 || height <= 0)
    {
        image = {};
        frame = {};
        frameWidth = frameHeight = 0;
        return;
    }
    // The frame keeps the full editor size even when the layer is capped.
    frameWidth = width;
    frameHeight = height;

    // Example: a 2400 by 1000 editor gives scale min(1, 0.5, 0.75) = 0.5, so the layer is 1200 by
    // 500. A 600 by 400 editor stays at scale 1.
    const auto scale = std::min({ 1.0f, maxImageWidth / (float) width, maxImageHeight / (float) height });
    const auto imageWidth = std::max(1, juce::roundToInt(scale * (float) width));
    const auto imageHeight = std::max(1, juce::roundToInt(scale * (float) height));

    // An unchanged layer size returns before reallocating; a change in frame size alone is picked
    // up by prepareFrame at the next render.
    if (image.isValid() && image.getWidth() == imageWidth && image.getHeight() == imageHeight)
        return;

    // The frame of the last render is shown until the next one; its layer goes now.
    composeFrame();

    // The new layer starts transparent and is filled only at the next render.
    image = juce::Image(juce::Image::ARGB, imageWidth, imageHeight, true, juce::SoftwareImageType());
}

// Eases every animated value one step and reports whether any of them moved beyond a tiny
// threshold, so the caller can skip re-rendering an unchanged picture.
bool SoftwareBackground::advance(double dt, int character, float newEvolution, bool freeze)
{
    // Copies of each value from before the step, compared at the end to decide the return value.
    const auto oldTime = time;
    const auto oldEvolution = evolution, oldSpeed = speed;
    const auto oldFlowX = flowX, oldFlowY = flowY, oldStrength = strength;
    float oldWeights[numCharacters];
    std::copy(std::begin(blendWeights), std::end(blendWeights), oldWeights);

    // A non-finite or negative dt counts as 0, and a long stall counts as at most 0.1 s, so
    // neither the clock nor the easing jumps.
    dt = (! std::isfinite(dt) || dt < 0.0) ? 0.0 : std::min(0.1, dt);
    character = clampCharacter(character);

    const auto kBlend = stepFactor(dt, blendSeconds);
    auto sum = 0.0f;
    for (int i = 0; i < numCharacters; ++i)
    {
        const auto target = i == character ? 1.0f : 0.0f;
        blendWeights[i] += (target - blendWeights[i]) * kBlend;
        sum += blendWeights[i];
    }
    // Restores a sum of 1 whatever the weights summed to before. The guard skips the division when
    // every weight is still about 0, as when dt is 0 and the weights start at zero.
    if (sum > 1.0e-6f)
        for (auto& w : blendWeights)
            w /= sum;

    // A non-finite evolution becomes a target equal to the current value, so evolution stays where
    // it is.
    const auto evolutionTarget = std::isfinite(newEvolution) ? clamp01(newEvolution) : evolution;
    evolution += (evolutionTarget - evolution) * stepFactor(dt, evolutionSeconds);

    const auto kFlow = stepFactor(dt, flowSeconds);
    flowX += (targetFlowX - flowX) * kFlow;
    flowY += (targetFlowY - flowY) * kFlow;
    strength += (targetStrength - strength) * kFlow;

    const auto speedTarget = freeze ? 0.0f : 1.0f;
    speed += (speedTarget - speed) * stepFactor(dt, freeze ? freezingSeconds : unfreezingSeconds);
    // The exponential approach would never reach 0 on its own. Snapping below 0.015 lets the clock
    // stop, so advance can report no change once everything has settled.
    if (freeze && speed < 0.015f)
        speed = 0.0f;

    // The clock runs at the eased speed, so freezing slows the motion down rather than cutting it
    // off.
    time += (double) speed * dt;

    const auto moved = [](float a, float b) { return std::abs(a - b) > 1.0e-6f; };
    auto changed = std::abs(time - oldTime) > 1.0e-9
                || moved(evolution, oldEvolution) || moved(speed, oldSpeed)
                || moved(flowX, oldFlowX) || moved(flowY, oldFlowY) || moved(strength, oldStrength);
    for (int i = 0; i < numCharacters; ++i)
        changed = changed || moved(blendWeights[i], oldWeights[i]);
    return changed;
}

// Drops the cached underlay and frame, so the next render repaints the underlay with the new
// painter; until then drawFrame returns false.
void SoftwareBackground::setUnderlay(std::function<void(juce::Graphics&, juce::Rectangle<float>)> painter)
{
    underlayPainter = std::move(painter);
    underlay = {};
    frame = {};
}

// Does nothing until resizeImage has made a layer. All shapes are built first, the layer is then
// rasterised band by band, and finally the frame is marked for recomposition.
void SoftwareBackground::render(juce::Colour accent)
{
    if (! image.isValid())
        return;

    prepareGlows(accent);
    stroker.clear();
    addWaveLines(accent);
    addContourLoops(accent);
    {
        // A band of rows at a time, glows (which cover every pixel, so nothing needs clearing
        // first) then lines, while the band is in the cache.
        constexpr int rowsPerBand = 32;
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < pixels.height; y += rowsPerBand)
        {
            glows.fillRows(pixels, y, y + rowsPerBand);
            stroker.drawRows(pixels, y, y + rowsPerBand);
        }
    }
    prepareFrame();
}

// Three glows whose centres drift on periods of 43, 67 and 89 s of the backdrop clock. Their sizes
// run from 0.96 to 1.04 times the base as evolution goes from 0 to 1, and the brightness B shifts
// with the weights of characters 3, 6 and 7.
void SoftwareBackground::prepareGlows(juce::Colour accent)
{
    const auto W = (float) image.getWidth();
    const auto H = (float) image.getHeight();
    const auto e = evolution;
    const auto* b = blendWeights;
    const auto T = time;

    const auto p43 = twoPi * T / 43.0;
    const auto p67 = twoPi * T / 67.0;
    const auto p89 = twoPi * T / 89.0;

    const auto B = 1.0f - 0.12f * b[3] - 0.16f * b[6] + 0.14f * b[7];
    const auto G = 0.96f + 0.08f * e;
    const auto glowAlpha = 0.038f * B;

    const auto glowAt = [&](double cx, double cy) { return juce::Point<float>(W * (float) cx, H * (float) cy); };

    const raster::Glow list[] = {
        { glowAt(0.48 + 0.24 * std::sin(p67), 0.31 + 0.16 * std::cos(p89)), 0.68f * W * G, 0.48f * H * G,
          juce::Colour(42, 99, 104).interpolatedWith(accent.darker(0.36f), 0.55f), glowAlpha },
        { glowAt(0.18 + 0.12 * std::cos(p89 + 1.7), 0.66 + 0.13 * std::sin(p43)), 0.54f * W * G, 0.42f * H * G,
          accent.darker(0.58f), glowAlpha * 0.82f },
        { glowAt(0.82 + 0.1 * std::sin(p43 + 2.4), 0.52 + 0.15 * std::cos(p67 + 0.6)), 0.5f * W * G, 0.44f * H * G,
          juce::Colour(28, 74, 82).interpolatedWith(accent, 0.24f), glowAlpha * 0.76f },
    };
    glows.prepare(list, 3);
}

void SoftwareBackground::addWaveLines(juce::Colour accent)
{
    const auto W = (float) image.getWidth();
    const auto H = (float) image.getHeight();
    // u is the layer's scale against 480 by 300, so a 1200 by 750 layer gives u = 2.5 and
    // amplitudes and stroke sizes grow with the layer.
    const auto u = std::min(H / 300.0f, W / 480.0f);
    const auto e = evolution;
    // E runs from 0.12 to 1 as evolution goes from 0 to 1.
    const auto E = 0.12f + 0.88f * e;
    const auto* b = blendWeights;
    const auto T = time;
    const auto fx = flowX, fy = flowY, fs = strength;

    const auto Bw = 1.0f - 0.1f * b[3] - 0.16f * b[6] + 0.14f * b[7];
    const auto colour = juce::Colour(48, 91, 96).interpolatedWith(accent, 0.6f);

    const auto A0 = (8.0f * E + 3.0f) * u, A1 = (11.0f * E + 4.0f) * u, A2 = (6.0f * E + 3.0f) * u;
    const auto A3 = (15.0f * E + 5.0f) * u, A4 = (10.0f * E + 4.0f) * u, A5 = (12.0f * E + 4.0f) * u;
    const auto A6 = (10.0f * E + 3.5f) * u, A7 = (3.2f * E + 1.4f) * u;
    // F is the flow offset of character 4. Strength 0 gives (0.18 × 13 + 4)u = 6.34u, and strength
    // 1 gives 17u.
    const auto F = ((0.82f * fs + 0.18f) * 13.0f + 4.0f) * u;

    // Time terms are formed in double so that they stay precise over long sessions.
    const auto t072 = (float) (0.072 * T), t041 = (float) (0.041 * T), t083 = (float) (0.083 * T);
    const auto t068 = (float) (0.068 * T), t096 = (float) (0.096 * T), t054 = (float) (0.054 * T);
    const auto t037 = (float) (0.037 * T), t19 = (float) (0.19 * T);

    for (int i = 0; i < numWaveLines; ++i)
    {
        // Rows run from v ≈ 0.027 at i = 0 to v ≈ 0.973 at i = 12, so the outer lines sit just
        // inside the top and bottom edges.
        const auto v = ((float) i + 0.34f) / 12.68f;
        const auto yb = v * H;
        const auto phi = 0.73f * (float) i;
        const auto c = v - 0.5f;
        // f gives lower lines slightly more cycles across the width, and phi shifts each line's
        // phase.
        const auto f = 1.02f + 0.025f * (float) i;

        points.clear();
        for (int j = 0; j < pointsPerWaveLine; ++j)
        {
            // xn spans -0.08 to 1.08, so every line starts and ends outside the layer and its ends
            // are never seen.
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

            // One x and one y per character index; index 4 leans in the flow direction fx, fy
            // instead of only waving.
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

            points.push_back(blendedPoint(b, xs, ys));
        }

        // Lines near the middle row are strongest: c = 0 gets the full alpha, and the outermost
        // lines, at c ≈ ±0.47, get about 89% of it.
        const auto alpha = (1.0f - 0.12f * 2.0f * std::abs(c)) * 0.054f * Bw;
        // Each line gets two stroke layers: one at 2.7u with 18% of the alpha, and one at 0.29u
        // with the full alpha.
        const raster::StrokeLayer layers[] = { { 2.7f * u, colour.withAlpha(0.18f * alpha) },
                                               { 0.29f * u, colour.withAlpha(alpha) } };
        stroker.add(points.data(), (int) points.size(), false, layers, 2);
    }
}

// Fifteen concentric loops around a centre that wobbles near the focal point, with each point
// blended across characters like the wave lines.
void SoftwareBackground::addContourLoops(juce::Colour accent)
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
    const auto cx = (px + (float) (0.035 * std::sin(p67 + 0.4))) * W;
    const auto cy = (py + (float) (0.028 * std::cos(p89 + 1.2))) * H;

    // The outermost loop reaches past the farthest edge from the focal point.
    const auto R = std::max(std::max(1.0f - py, py) / 0.52f, 2.0f * std::max(1.0f - px, px));
    // Example: a focal point at x 0.2, y 0.5 gives R = max(0.96, 1.6) = 1.6, so the outer loop's
    // horizontal radius is (0.585 × 1.6 + 0.085)W ≈ 1.02W, past the right edge 0.8W away.
    const auto Rx = 0.585f * R;
    const auto Ry = 0.435f * R;

    const auto t072 = (float) (0.072 * T), t047 = (float) (0.047 * T), t083 = (float) (0.083 * T);
    const auto t054 = (float) (0.054 * T), t041 = (float) (0.041 * T), t19 = (float) (0.19 * T);
    const auto t094 = (float) (0.094 * T), t071 = (float) (0.071 * T);

    for (int k = 0; k < numContourLoops; ++k)
    {
        // q runs from 0 for the innermost loop to 1 for the outermost; the 0.085 and 0.052 keep
        // the innermost loop from shrinking to a point.
        const auto q = (float) k / 14.0f;
        const auto rx = (Rx * q + 0.085f) * W;
        const auto ry = (Ry * q + 0.052f) * H;

        const auto a0 = (5.2f * q + 1.2f) * u * E, a1 = (9.0f * q + 2.0f) * u * E;
        const auto a2 = (11.5f * q + 2.5f) * u * E, a3 = (8.5f * q + 1.8f) * u * E;
        // a4 alone is not scaled by E, so the flow-following character keeps its drift at
        // evolution 0. a4f then scales it from 18% to 100% with strength.
        const auto a4 = (12.0f * q + 2.8f) * u;
        const auto a5 = (9.5f * q + 2.0f) * u * E, a6 = (8.0f * q + 1.8f) * u * E;
        const auto a7 = (2.8f * q + 0.9f) * u * E;
        const auto a4f = (0.82f * fs + 0.18f) * a4;

        // These depend only on the loop, so they are computed once per loop rather than once per
        // point.
        const auto s3 = std::sin(t083 + 5.3f * q);
        const auto s4 = std::sin(t054 - 1.2f * q);
        const auto s5 = std::sin(t041 + 1.2f * q);

        points.clear();
        for (int m = 0; m < pointsPerLoop; ++m)
        {
            // m = 104 gives an angle of 2π, the same point as m = 0, so the loop closes.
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
            // Index 3 pulls the loop's vertical radius in by 7% at evolution 0 and by 12.5% at
            // evolution 1.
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

            points.push_back(blendedPoint(b, xs, ys));
        }

        // Outer loops fade: the outermost gets 72% of the innermost loop's alpha.
        const auto alpha = (1.0f - 0.28f * q) * 0.056f * B;
        const raster::StrokeLayer layers[] = { { 1.25f * u, colour.withAlpha(0.24f * alpha) },
                                               { 0.34f * u, colour.withAlpha(alpha) } };
        stroker.add(points.data(), (int) points.size(), true, layers, 2);
    }
}

// Marks the frame as not yet composed and matches the underlay and frame to the editor size.
// Without an underlay painter or a valid size there is no frame, and drawFrame returns false.
void SoftwareBackground::prepareFrame()
{
    frameIsComposed = false;
    if (underlayPainter == nullptr || frameWidth <= 0 || frameHeight <= 0)
    {
        frame = {};
        return;
    }

    // The underlay is painted only when its size changes or after setUnderlay has cleared it, not
    // on every render.
    if (! underlay.isValid() || underlay.getWidth() != frameWidth || underlay.getHeight() != frameHeight)
    {
        underlay = juce::Image(juce::Image::ARGB, frameWidth, frameHeight, true, juce::SoftwareImageType());
        {
            juce::Graphics g(underlay);
            underlayPainter(g, underlay.getBounds().toFloat());
        }
        const juce::Image::BitmapData pixels(underlay, juce::Image::BitmapData::readOnly);
        // Flags each row in which every pixel equals the first one; the flags go to the composer
        // with each compose.
        uniformUnderlayRows.assign((size_t) frameHeight, false);
        for (int y = 0; y < frameHeight; ++y)
        {
            const auto* row = reinterpret_cast<const juce::uint32*>(pixels.getLinePointer(y));
            uniformUnderlayRows[(size_t) y] = std::all_of(row, row + frameWidth, [&](juce::uint32 p) { return p == row[0]; });
        }
    }
    // The frame is allocated only when its size changes and is reused otherwise.
    if (! frame.isValid() || frame.getWidth() != frameWidth || frame.getHeight() != frameHeight)
        frame = juce::Image(juce::Image::RGB, frameWidth, frameHeight, false, juce::SoftwareImageType());
}

// Composes the layer over the underlay into out. It serves both the cached frame and direct writes
// into a paint target.
void SoftwareBackground::composeInto(const juce::Image::BitmapData& out) const
{
    const juce::Image::BitmapData layer(image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData beneath(underlay, juce::Image::BitmapData::readOnly);
    composer.compose(layer, beneath, out, &uniformUnderlayRows);
}

// Composes at most once per render; frameIsComposed stays true until prepareFrame clears it at the
// next render.
void SoftwareBackground::composeFrame() const
{
    if (frameIsComposed || ! frame.isValid())
        return;
    composeInto(juce::Image::BitmapData(frame, juce::Image::BitmapData::writeOnly));
    frameIsComposed = true;
}

// Returns the composed frame, or an invalid image when there is no underlay painter or valid size.
const juce::Image& SoftwareBackground::getFrame() const
{
    composeFrame();
    return frame;
}

namespace
{
    // True when area covers exactly the image's pixels, so it can be copied rather than resampled.
    bool coversPixelsExactly(const juce::Image& img, juce::Rectangle<float> area)
    {
        // The comparison is exact: an area at x 10.5, or one a pixel wider than the image, fails
        // and takes the resampled path.
        return area.getWidth() == (float) img.getWidth() && area.getHeight() == (float) img.getHeight()
            && area.getX() == std::floor(area.getX()) && area.getY() == std::floor(area.getY());
    }
} // namespace

// Draws only the layer, without the underlay. A pixel-exact area is copied, and any other area is
// stretched with high-quality resampling, since the layer may be smaller than the editor.
void SoftwareBackground::draw(juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (! image.isValid() || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    if (coversPixelsExactly(image, area))
    {
        g.drawImageAt(image, (int) area.getX(), (int) area.getY());
        return;
    }

    juce::Graphics::ScopedSaveState save(g);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(image, area, juce::RectanglePlacement::stretchToFit, false);
}

// Returns false only when there is no frame or the area is empty, so the caller can paint some
// other way.
bool SoftwareBackground::drawFrame(juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (! frame.isValid() || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return false;

    if (coversPixelsExactly(frame, area))
    {
        const auto topLeft = area.getPosition().toInt();
        if (! frameIsComposed)
        {
            // The usual paint: the whole frame visible and drawn on an image whose pixels can be
            // written, so it is composed there; nothing needs to be copied.
            auto target = raster::findDirectTarget(g, frame.getBounds() + topLeft);
            // The direct path is taken only when the whole placed area is visible; otherwise the
            // frame itself is composed once and then copied.
            if (target && target->visible.containsRectangle(target->placed))
            {
                const auto placed = target->placed;
                composeInto(juce::Image::BitmapData(target->image, placed.getX(), placed.getY(), placed.getWidth(),
                                                    placed.getHeight(), juce::Image::BitmapData::readWrite));
                // The frame stays uncomposed here, so a later getFrame still composes it itself.
                return true;
            }
            composeFrame();
        }
        // Falls back to an ordinary image draw when copyOpaqueImage reports that it could not
        // copy.
        if (! raster::copyOpaqueImage(g, frame, topLeft))
            g.drawImageAt(frame, topLeft.x, topLeft.y);
        return true;
    }

    composeFrame();

    // A frame of the previous size, shown until the next timer tick renders one of this size.
    juce::Graphics::ScopedSaveState save(g);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImage(frame, area, juce::RectanglePlacement::stretchToFit, false);
    return true;
}

} // namespace quenor::ui
