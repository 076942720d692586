#include "ui/background/BackdropRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenor::ui::raster
{
namespace
{
    using juce::PixelARGB;
    using juce::PixelRGB;

    // A glow reduced to what one row needs: the distances (in radii) at which its colour changes,
    // and the colour inside each of those rings. Level j lies between thresholds j - 1 and j.
    struct GlowRings
    {
        double centreX = 0.0, centreY = 0.0, radiusX = 1.0, radiusY = 1.0;
        std::vector<double> thresholds;
        std::vector<PixelARGB> colours;  // one more than thresholds; the last is transparent
    };

    // JUCE samples a gradient at pixel centres, rounds the distance to one of the lookup table's
    // entries and fills only the ellipse; the rings are where the rounded entry changes colour.
    void prepareRings(const Glow& glow, GlowRings& rings)
    {
        juce::ColourGradient gradient(glow.colour.withAlpha(glow.alpha), 0.0f, 0.0f,
                                      glow.colour.withAlpha(0.0f), 1.0f, 0.0f, true);
        gradient.addColour(0.48, glow.colour.withAlpha(0.54f * glow.alpha));
        const auto transform = juce::AffineTransform::scale(glow.radiusX, glow.radiusY)
                                   .translated(glow.centre)
                                   .translated(-0.5f, -0.5f);
        juce::HeapBlock<PixelARGB> table;
        const auto numEntries = gradient.createLookupTable(transform, table);
        const auto lastEntry = numEntries - 1;

        rings.centreX = glow.centre.x;
        rings.centreY = glow.centre.y;
        rings.radiusX = glow.radiusX;
        rings.radiusY = glow.radiusY;
        rings.thresholds.clear();
        rings.colours.clear();
        rings.colours.push_back(table[0]);
        for (int k = 1; k <= lastEntry; ++k)
            if (table[k].getNativeARGB() != table[k - 1].getNativeARGB())
            {
                rings.thresholds.push_back(((double) k - 0.5) / (double) lastEntry);
                rings.colours.push_back(table[k]);
            }
        rings.thresholds.push_back(1.0);
        rings.colours.push_back(PixelARGB(0, 0, 0, 0));
    }

    struct RowEvent
    {
        int x;
        int level;
    };

    // The places along row y where the glow's colour changes, in increasing x. Left of the first
    // event the row lies outside the glow (the last level).
    void rowEvents(const GlowRings& rings, int y, std::vector<RowEvent>& events)
    {
        events.clear();
        const auto v = ((double) y + 0.5 - rings.centreY) / rings.radiusY;
        const auto v2 = v * v;
        const auto c = rings.centreX - 0.5;
        const auto numThresholds = (int) rings.thresholds.size();

        // Entering, from the outermost ring inwards.
        for (int j = numThresholds - 1; j >= 0; --j)
        {
            const auto t = rings.thresholds[(size_t) j];
            if (t * t <= v2)
                continue;
            const auto halfWidth = rings.radiusX * std::sqrt(t * t - v2);
            events.push_back({ (int) std::floor(c - halfWidth) + 1, j });
        }
        // Leaving, from the innermost ring outwards.
        for (int j = 0; j < numThresholds; ++j)
        {
            const auto t = rings.thresholds[(size_t) j];
            if (t * t <= v2)
                continue;
            const auto halfWidth = rings.radiusX * std::sqrt(t * t - v2);
            events.push_back({ (int) std::ceil(c + halfWidth), j + 1 });
        }
    }
} // namespace

//==============================================================================
void fillGlows(const juce::Image::BitmapData& dest, const Glow* glows, int numGlows)
{
    constexpr int maxGlows = 4;
    numGlows = std::min(numGlows, maxGlows);
    GlowRings rings[maxGlows];
    std::vector<RowEvent> events[maxGlows];
    for (int i = 0; i < numGlows; ++i)
        prepareRings(glows[i], rings[i]);

    const auto width = dest.width;
    for (int y = 0; y < dest.height; ++y)
    {
        auto* row = reinterpret_cast<PixelARGB*>(dest.getLinePointer(y));
        size_t next[maxGlows] {};
        int level[maxGlows] {};
        for (int i = 0; i < numGlows; ++i)
        {
            rowEvents(rings[i], y, events[i]);
            level[i] = (int) rings[i].thresholds.size();
        }

        int x = std::numeric_limits<int>::min();
        while (x < width)
        {
            // Apply every event at x, then find the next one.
            auto nextX = width;
            for (int i = 0; i < numGlows; ++i)
            {
                auto& list = events[i];
                while (next[i] < list.size() && list[next[i]].x <= x)
                    level[i] = list[next[i]++].level;
                if (next[i] < list.size())
                    nextX = std::min(nextX, list[next[i]].x);
            }

            const auto start = std::max(0, x), end = std::min(width, nextX);
            if (end > start)
            {
                PixelARGB pixel(0, 0, 0, 0);
                for (int i = 0; i < numGlows; ++i)
                    pixel.blend(rings[i].colours[(size_t) level[i]]);
                std::fill(row + start, row + end, pixel);
            }
            x = nextX;
        }
    }
}

//==============================================================================
void PolylineStroker::stroke(const juce::Image::BitmapData& dest, const juce::Point<float>* points, int numPoints,
                             bool closed, const StrokeLayer* layers, int numLayers)
{
    if (numPoints < 1 || numLayers < 1 || dest.width <= 0 || dest.height <= 0)
        return;

    auto maxHalfWidth = 0.0f;
    for (int l = 0; l < numLayers; ++l)
        maxHalfWidth = std::max(maxHalfWidth, layers[l].halfWidth);
    const auto reach = maxHalfWidth + 0.5f;
    const auto reachSquared = reach * reach;

    segments.clear();
    const auto addSegment = [&](juce::Point<float> a, juce::Point<float> b)
    {
        if (! (std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y)))
            return;
        const auto dx = b.x - a.x, dy = b.y - a.y;
        const auto lengthSquared = dx * dx + dy * dy;
        segments.push_back({ a.x, a.y, dx, dy, lengthSquared > 1.0e-12f ? 1.0f / lengthSquared : 0.0f,
                             std::min(a.y, b.y) - reach, std::max(a.y, b.y) + reach,
                             std::min(a.x, b.x) - reach, std::max(a.x, b.x) + reach });
    };
    for (int i = 0; i + 1 < numPoints; ++i)
        addSegment(points[i], points[i + 1]);
    if (closed || numPoints == 1)
        addSegment(points[numPoints - 1], points[0]);
    if (segments.empty())
        return;

    order.resize(segments.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = (int) i;
    std::sort(order.begin(), order.end(), [this](int a, int b) { return segments[(size_t) a].top < segments[(size_t) b].top; });

    const auto width = dest.width;
    if ((int) nearest.size() < width)
        nearest.resize((size_t) width, std::numeric_limits<float>::infinity());
    for (auto& level : levels)
        if ((int) level.size() < width)
            level.resize((size_t) width);

    PixelARGB colours[4];
    numLayers = std::min(numLayers, 4);
    for (int l = 0; l < numLayers; ++l)
        colours[l] = layers[l].colour.getPixelARGB();

    auto top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();
    for (const auto& s : segments)
    {
        top = std::min(top, s.top);
        bottom = std::max(bottom, s.bottom);
    }
    const auto firstRow = std::max(0, (int) std::floor(top - 0.5f));
    const auto lastRow = std::min(dest.height - 1, (int) std::ceil(bottom - 0.5f));

    active.clear();
    size_t nextSegment = 0;
    for (int y = firstRow; y <= lastRow; ++y)
    {
        const auto py = (float) y + 0.5f;
        while (nextSegment < order.size() && segments[(size_t) order[nextSegment]].top <= py)
            active.push_back(order[nextSegment++]);
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](int i) { return segments[(size_t) i].bottom < py; }),
                     active.end());
        if (active.empty())
            continue;

        spans.clear();
        for (const auto index : active)
        {
            const auto& s = segments[(size_t) index];
            auto left = s.left, right = s.right;
            const auto ry = py - s.ay;

            // Within reach of the segment means within reach of its line: a band across the row.
            if (std::abs(s.dy) > 1.0e-6f)
            {
                const auto spread = reach * std::sqrt(s.dx * s.dx + s.dy * s.dy);
                auto a = (ry * s.dx - spread) / s.dy, b = (ry * s.dx + spread) / s.dy;
                if (a > b)
                    std::swap(a, b);
                left = std::max(left, s.ax + a);
                right = std::min(right, s.ax + b);
            }

            const auto x0 = std::max(0, (int) std::ceil(left - 0.5f));
            const auto x1 = std::min(width - 1, (int) std::floor(right - 0.5f));
            if (x0 > x1)
                continue;

            // Squared distance to the segment from each pixel centre, kept where nearer (vectorised).
            const auto dx = s.dx, dy = s.dy, inv = s.inverseLengthSquared;
            const auto firstX = (float) x0 + 0.5f - s.ax;
            const auto along = ry * dy;
            auto* out = nearest.data() + x0;
            const auto count = x1 - x0 + 1;
            for (int i = 0; i < count; ++i)
            {
                const auto rx = firstX + (float) i;
                const auto t = std::max(0.0f, std::min(1.0f, (rx * dx + along) * inv));
                const auto ex = rx - t * dx, ey = ry - t * dy;
                out[i] = std::min(out[i], ex * ex + ey * ey);
            }
            spans.emplace_back(x0, x1);
        }
        if (spans.empty())
            continue;

        std::sort(spans.begin(), spans.end());
        auto* row = reinterpret_cast<PixelARGB*>(dest.getLinePointer(y));
        const auto flush = [&](int x0, int x1)
        {
            const auto count = x1 - x0 + 1;
            auto* distances = nearest.data() + x0;

            // Coverage of every layer at every pixel of the span (vectorised), then the blends.
            for (int l = 0; l < numLayers; ++l)
            {
                auto* level = levels[l].data();
                const auto halfWidth = layers[l].halfWidth;
                for (int i = 0; i < count; ++i)
                {
                    const auto d = std::sqrt(std::min(distances[i], reachSquared));
                    const auto c = std::min(halfWidth, d + 0.5f) - std::max(-halfWidth, d - 0.5f);
                    level[i] = (int) (std::max(0.0f, std::min(1.0f, c)) * 255.0f + 0.5f);
                }
            }
            std::fill(distances, distances + count, std::numeric_limits<float>::infinity());

            auto* pixel = row + x0;
            for (int i = 0; i < count; ++i)
                for (int l = 0; l < numLayers; ++l)
                {
                    const auto level = levels[l][(size_t) i];
                    if (level == 255)
                        pixel[i].blend(colours[l]);
                    else if (level > 0)
                        pixel[i].blend(colours[l], (juce::uint32) level);
                }
        };

        auto spanStart = spans.front().first, spanEnd = spans.front().second;
        for (const auto& [x0, x1] : spans)
        {
            if (x0 > spanEnd + 1)
            {
                flush(spanStart, spanEnd);
                spanStart = x0;
                spanEnd = x1;
            }
            else
                spanEnd = std::max(spanEnd, x1);
        }
        flush(spanStart, spanEnd);
    }
}

//==============================================================================
void FrameComposer::compose(const juce::Image::BitmapData& layer, const juce::Image::BitmapData& underlay,
                            const juce::Image::BitmapData& dest)
{
    const auto width = dest.width, height = dest.height;
    if (width <= 0 || height <= 0 || layer.width <= 0 || layer.height <= 0 || underlay.width < width
        || underlay.height < height)
        return;

    const auto sameSize = layer.width == width && layer.height == height;

    if (! sameSize)
    {
        // JUCE's filter: the source position of a pixel centre in 1/256 pixel, less half a pixel,
        // then bilinear weights; outside the edge pixels' centres the nearest row or column.
        const auto mapping = [](int destSize, int sourceSize, std::vector<int>& table)
        {
            table.resize((size_t) destSize);
            const auto scale = (float) sourceSize / (float) destSize;
            for (int i = 0; i < destSize; ++i)
            {
                auto hiRes = (int) (((float) i + 0.5f) * scale * 256.0f) - 128;
                if (hiRes < 0)
                    hiRes = 0;
                if ((hiRes >> 8) >= sourceSize - 1)
                    hiRes = (sourceSize - 1) << 8;
                table[(size_t) i] = hiRes;
            }
        };
        mapping(width, layer.width, sourceX);
        mapping(height, layer.height, sourceY);
        rowAbove.resize((size_t) width * 4);
        rowBelow.resize((size_t) width * 4);
        stretched.resize((size_t) width * 4);
        rowAboveIndex = rowBelowIndex = -1;
    }

    const auto interpolateRow = [&](int sourceRow, std::vector<juce::uint16>& out)
    {
        const auto* src = reinterpret_cast<const juce::uint32*>(layer.getLinePointer(sourceRow));
        const auto lastColumn = layer.width - 1;
        auto* o = out.data();
        for (int x = 0; x < width; ++x, o += 4)
        {
            const auto hiRes = sourceX[(size_t) x];
            const auto column = hiRes >> 8;
            const auto f = (juce::uint32) (hiRes & 255);
            const auto p = src[column], q = src[std::min(column + 1, lastColumn)];
            // Two channels per 32-bit word: each weighted sum stays below 65536.
            const auto even = (p & 0x00ff00ffu) * (256u - f) + (q & 0x00ff00ffu) * f;
            const auto odd = ((p >> 8) & 0x00ff00ffu) * (256u - f) + ((q >> 8) & 0x00ff00ffu) * f;
            o[0] = (juce::uint16) (even & 0xffffu);
            o[1] = (juce::uint16) (odd & 0xffffu);
            o[2] = (juce::uint16) (even >> 16);
            o[3] = (juce::uint16) (odd >> 16);
        }
    };

    for (int y = 0; y < height; ++y)
    {
        const juce::uint8* source;
        if (sameSize)
            source = layer.getLinePointer(y);
        else
        {
            const auto hiRes = sourceY[(size_t) y];
            const auto above = hiRes >> 8;
            const auto below = std::min(above + 1, layer.height - 1);
            if (rowAboveIndex != above)
            {
                if (rowBelowIndex == above)
                {
                    std::swap(rowAbove, rowBelow);
                    rowAboveIndex = above;
                    rowBelowIndex = -1;
                }
                else
                {
                    interpolateRow(above, rowAbove);
                    rowAboveIndex = above;
                }
            }
            if (rowBelowIndex != below)
            {
                interpolateRow(below, rowBelow);
                rowBelowIndex = below;
            }

            const auto f = (juce::uint32) (hiRes & 255);
            const auto* a = rowAbove.data();
            const auto* b = rowBelow.data();
            auto* s = stretched.data();
            const auto n = (size_t) width * 4;
            for (size_t i = 0; i < n; ++i)
                s[i] = (juce::uint8) (((juce::uint32) a[i] * (256u - f) + (juce::uint32) b[i] * f + 32768u) >> 16);
            source = s;
        }

        const auto* under = underlay.getLinePointer(y);
        auto* out = dest.getLinePointer(y);
        const auto underStride = underlay.pixelStride, outStride = dest.pixelStride;
        for (int x = 0; x < width; ++x, source += 4, under += underStride, out += outStride)
        {
            // PixelRGB::blend of a premultiplied pixel: its colour plus what its alpha leaves.
            const auto keep = 256u - source[PixelARGB::indexA];
            out[PixelRGB::indexR] = (juce::uint8) std::min(255u, source[PixelARGB::indexR] + ((under[PixelRGB::indexR] * keep) >> 8));
            out[PixelRGB::indexG] = (juce::uint8) std::min(255u, source[PixelARGB::indexG] + ((under[PixelRGB::indexG] * keep) >> 8));
            out[PixelRGB::indexB] = (juce::uint8) std::min(255u, source[PixelARGB::indexB] + ((under[PixelRGB::indexB] * keep) >> 8));
        }
    }
}

} // namespace quenor::ui::raster
