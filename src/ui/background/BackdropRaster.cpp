#include "ui/background/BackdropRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

    // The share of each pixel that a line of the given half width covers, from the squared
    // distances of the pixel centres to the line: the overlap of the pixel's width with the line's
    // across it. As the extra alpha of PixelARGB::blend: 0 leaves the pixel alone, and a full pixel
    // is 256, which blends exactly as JUCE fills a fully covered pixel. Written so that it vectorises.
    void coverageLevels(const float* distanceSquared, int count, float reachSquared, float halfWidth, int* levels)
    {
        for (int i = 0; i < count; ++i)
        {
            auto v = distanceSquared[i];
            v = v < reachSquared ? v : reachSquared;
            const auto d = std::sqrt(v);
            auto high = d + 0.5f;
            high = high < halfWidth ? high : halfWidth;
            auto low = d - 0.5f;
            low = low > -halfWidth ? low : -halfWidth;
            auto c = high - low;
            c = c > 0.0f ? c : 0.0f;
            c = c < 1.0f ? c : 1.0f;
            const auto level = (int) (c * 255.0f + 0.5f);
            levels[i] = level + (level == 255 ? 1 : 0);
        }
    }

    // out = layer over an opaque underlay, premultiplied ARGB, with PixelARGB::blend's arithmetic:
    // each channel plus the underlay's share that the layer's alpha leaves, saturated at 255.
    void blendOver(const juce::uint32* layer, const juce::uint32* underlay, juce::uint32* out, int count)
    {
        int i = 0;
#if defined(__SSE2__)
        const auto zero = _mm_setzero_si128();
        const auto full = _mm_set1_epi16(256);
        const auto over = [&](__m128i l, __m128i u)
        {
            // The alpha lane (3 of each pixel's four) copied across the pixel's lanes.
            const auto alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(l, 0xff), 0xff);
            return _mm_add_epi16(l, _mm_srli_epi16(_mm_mullo_epi16(u, _mm_sub_epi16(full, alpha)), 8));
        };
        for (; i + 4 <= count; i += 4)
        {
            const auto l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + i));
            const auto u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(underlay + i));
            const auto low = over(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(u, zero));
            const auto high = over(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(u, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
        }
#endif
        for (; i < count; ++i)
        {
            auto p = reinterpret_cast<const PixelARGB*>(underlay)[i];
            p.blend(reinterpret_cast<const PixelARGB*>(layer)[i]);
            reinterpret_cast<PixelARGB*>(out)[i] = p;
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

            for (int l = 0; l < numLayers; ++l)
                coverageLevels(distances, count, reachSquared, layers[l].halfWidth, levels[l].data());
            std::fill(distances, distances + count, std::numeric_limits<float>::infinity());

            auto* pixel = row + x0;
            for (int l = 0; l < numLayers; ++l)
            {
                const auto* level = levels[l].data();
                const auto colour = colours[l];
                for (int i = 0; i < count; ++i)
                    if (level[i] != 0)  // in runs along the row, so the branch predicts well
                        pixel[i].blend(colour, (juce::uint32) level[i]);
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
        rowAbove.resize((size_t) width);
        rowBelow.resize((size_t) width);
        stretched.resize((size_t) width * 4);
        rowAboveIndex = rowBelowIndex = -1;
    }
    blended.resize((size_t) width);

    // A source row stretched across: two channels per 32-bit word (each weighted sum stays below
    // 65536), rounded back to 8 bits. The vertical step below rounds once more, so a pixel can end
    // a level away from JUCE's single rounding.
    const auto interpolateRow = [&](int sourceRow, std::vector<juce::uint32>& out)
    {
        const auto* src = reinterpret_cast<const juce::uint32*>(layer.getLinePointer(sourceRow));
        const auto lastColumn = layer.width - 1;
        auto* o = out.data();
        for (int x = 0; x < width; ++x)
        {
            const auto hiRes = sourceX[(size_t) x];
            const auto column = hiRes >> 8;
            const auto f = (juce::uint32) (hiRes & 255);
            const auto p = src[column], q = src[std::min(column + 1, lastColumn)];
            const auto even = (p & 0x00ff00ffu) * (256u - f) + (q & 0x00ff00ffu) * f;
            const auto odd = ((p >> 8) & 0x00ff00ffu) * (256u - f) + ((q >> 8) & 0x00ff00ffu) * f;
            o[x] = (((even + 0x00800080u) >> 8) & 0x00ff00ffu) | ((odd + 0x00800080u) & 0xff00ff00u);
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

            const auto f = (juce::uint16) (hiRes & 255);
            const auto* a = reinterpret_cast<const juce::uint8*>(rowAbove.data());
            const auto* b = reinterpret_cast<const juce::uint8*>(rowBelow.data());
            auto* s = stretched.data();
            const auto n = (size_t) width * 4;
            for (size_t i = 0; i < n; ++i)
                s[i] = (juce::uint8) (((juce::uint16) (a[i] * (256 - f) + b[i] * f + 128)) >> 8);
            source = s;
        }

        const auto* under = reinterpret_cast<const juce::uint32*>(underlay.getLinePointer(y));
        blendOver(reinterpret_cast<const juce::uint32*>(source), under, blended.data(), width);

        // RGB, so that the window takes the frame with a plain copy.
        const auto* from = reinterpret_cast<const juce::uint8*>(blended.data());
        auto* out = dest.getLinePointer(y);
        const auto outStride = dest.pixelStride;
        for (int x = 0; x < width; ++x, from += 4, out += outStride)
        {
            out[PixelRGB::indexR] = from[PixelARGB::indexR];
            out[PixelRGB::indexG] = from[PixelARGB::indexG];
            out[PixelRGB::indexB] = from[PixelARGB::indexB];
        }
    }
}

} // namespace quenor::ui::raster
