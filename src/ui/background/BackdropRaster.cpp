#include "ui/background/BackdropRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// The busiest loops are also built for AVX2 (with the target attribute, not as load-time clones,
// which the sanitizers' runtimes are not ready for) and picked at run time by asking the processor.
// Both builds do the same IEEE operations (no fused multiply-add), so the pixels do not depend on
// the pick.
#if defined(__x86_64__) && defined(__GNUC__)
 #include <immintrin.h>
 #define QN_HAS_AVX2_PATH 1
#else
 #define QN_HAS_AVX2_PATH 0
#endif

namespace quenor::ui::raster
{
namespace
{
    using juce::PixelARGB;
    using juce::PixelRGB;

#if QN_HAS_AVX2_PATH
    bool hasAvx2()
    {
        static const bool has = []
        {
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") != 0;
        }();
        return has;
    }
#endif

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

    // A lookup table has at most 512 entries, so at most 511 changes of colour and the edge.
    constexpr int maxThresholds = 512;


    __attribute__((always_inline)) inline void ringHalfWidthsBody(const double* thresholds, int count, double v2, double radiusX,
                                                                  double* out)
    {
        for (int j = 0; j < count; ++j)
        {
            const auto w2 = thresholds[j] * thresholds[j] - v2;
            out[j] = w2 > 0.0 ? radiusX * std::sqrt(w2 > 0.0 ? w2 : 0.0) : -1.0;
        }
    }

    void ringHalfWidths(const double* thresholds, int count, double v2, double radiusX, double* out)
    {
        ringHalfWidthsBody(thresholds, count, v2, radiusX, out);
    }

#if QN_HAS_AVX2_PATH
    __attribute__((target("avx2"))) void ringHalfWidthsAvx2(const double* thresholds, int count, double v2,
                                                            double radiusX, double* out)
    {
        ringHalfWidthsBody(thresholds, count, v2, radiusX, out);
    }
#endif

    // The places along row y where the glow's colour changes, in increasing x. Left of the first
    // event the row lies outside the glow (the last level).
    void rowEvents(const GlowRings& rings, int y, std::vector<RowEvent>& events)
    {
        events.clear();
        const auto v = ((double) y + 0.5 - rings.centreY) / rings.radiusY;
        const auto v2 = v * v;
        const auto c = rings.centreX - 0.5;
        const auto numThresholds = std::min((int) rings.thresholds.size(), maxThresholds);

        // Each ring's half width along this row; negative where the row misses the ring.
        double halfWidths[maxThresholds];
#if QN_HAS_AVX2_PATH
        if (hasAvx2())
            ringHalfWidthsAvx2(rings.thresholds.data(), numThresholds, v2, rings.radiusX, halfWidths);
        else
#endif
            ringHalfWidths(rings.thresholds.data(), numThresholds, v2, rings.radiusX, halfWidths);

        // Entering, from the outermost ring inwards; then leaving, from the innermost outwards.
        for (int j = numThresholds - 1; j >= 0; --j)
            if (halfWidths[j] > 0.0)
                events.push_back({ (int) std::floor(c - halfWidths[j]) + 1, j });
        for (int j = 0; j < numThresholds; ++j)
            if (halfWidths[j] > 0.0)
                events.push_back({ (int) std::ceil(c + halfWidths[j]), j + 1 });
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

    // coverageLevels for two half widths at once: one square root per pixel.
    void coverageLevelsOfTwo(const float* distanceSquared, int count, float reachSquared, float halfWidthA,
                             float halfWidthB, int* levelsA, int* levelsB)
    {
        const auto levelOf = [](float d, float halfWidth)
        {
            auto high = d + 0.5f;
            high = high < halfWidth ? high : halfWidth;
            auto low = d - 0.5f;
            low = low > -halfWidth ? low : -halfWidth;
            auto c = high - low;
            c = c > 0.0f ? c : 0.0f;
            c = c < 1.0f ? c : 1.0f;
            const auto level = (int) (c * 255.0f + 0.5f);
            return level + (level == 255 ? 1 : 0);
        };
        for (int i = 0; i < count; ++i)
        {
            auto v = distanceSquared[i];
            v = v < reachSquared ? v : reachSquared;
            const auto d = std::sqrt(v);
            levelsA[i] = levelOf(d, halfWidthA);
            levelsB[i] = levelOf(d, halfWidthB);
        }
    }

    // pixels[i].blend(colour, levels[i]) along a span: PixelARGB's arithmetic, four pixels at a time.
    void blendSpan(PixelARGB* pixels, const int* levels, int count, PixelARGB colour)
    {
        int i = 0;
#if defined(__SSE2__)
        const auto zero = _mm_setzero_si128();
        const auto full = _mm_set1_epi16(256);
        const auto source = _mm_unpacklo_epi8(_mm_set1_epi32((int) colour.getNativeARGB()), zero);
        const auto blendTwo = [&](__m128i destination, __m128i level)
        {
            const auto scaled = _mm_srli_epi16(_mm_mullo_epi16(source, level), 8);
            const auto alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(scaled, 0xff), 0xff);
            return _mm_add_epi16(scaled, _mm_srli_epi16(_mm_mullo_epi16(destination, _mm_sub_epi16(full, alpha)), 8));
        };
        for (; i + 4 <= count; i += 4)
        {
            auto* p = reinterpret_cast<__m128i*>(pixels + i);
            const auto fourLevels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i));
            // A level of 0 leaves the pixel as it is, and a thin layer's row is mostly that.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(fourLevels, zero)) == 0xffff)
                continue;
            const auto paired = _mm_unpacklo_epi16(_mm_packs_epi32(fourLevels, fourLevels),
                                                   _mm_packs_epi32(fourLevels, fourLevels));
            const auto d = _mm_loadu_si128(p);
            const auto low = blendTwo(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(paired, paired));
            const auto high = blendTwo(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(paired, paired));
            _mm_storeu_si128(p, _mm_packus_epi16(low, high));
        }
#endif
        for (; i < count; ++i)
            pixels[i].blend(colour, (juce::uint32) levels[i]);
    }

#if QN_HAS_AVX2_PATH
    // The busiest steps (the two-layer stroke step here, the frame's below) in 256-bit registers,
    // eight pixels at a time. Built for AVX2 alone and called only where hasAvx2() says so.
    #define QN_AVX2 __attribute__((target("avx2"), always_inline)) inline
    #define QN_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

    // Each pixel's coverage level (coverageLevels' arithmetic) for a half width.
    QN_AVX2 __m256i levelsOfAvx2(__m256 d, __m256 halfWidth, __m256 negativeHalfWidth)
    {
        const auto half = _mm256_set1_ps(0.5f);
        const auto high = _mm256_min_ps(_mm256_add_ps(d, half), halfWidth);
        const auto low = _mm256_max_ps(_mm256_sub_ps(d, half), negativeHalfWidth);
        auto c = _mm256_max_ps(_mm256_sub_ps(high, low), _mm256_setzero_ps());
        c = _mm256_min_ps(c, _mm256_set1_ps(1.0f));
        const auto level = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), half));
        // A full level is 256; cmpeq gives -1 there.
        return _mm256_sub_epi32(level, _mm256_cmpeq_epi32(level, _mm256_set1_epi32(255)));
    }

    // blendSpan's arithmetic on four pixels of 16-bit channels per 128-bit lane, with the level of
    // each pixel repeated over its four channels; never above 255, as the colours are premultiplied.
    QN_AVX2 __m256i blendWideAvx2(__m256i destination, __m256i source, __m256i level)
    {
        const auto scaled = _mm256_srli_epi16(_mm256_mullo_epi16(source, level), 8);
        const auto alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(scaled, 0xff), 0xff);
        const auto kept = _mm256_srli_epi16(_mm256_mullo_epi16(destination, _mm256_sub_epi16(_mm256_set1_epi16(256), alpha)), 8);
        return _mm256_min_epi16(_mm256_add_epi16(scaled, kept), _mm256_set1_epi16(255));
    }

    // Pixel levels (eight 32-bit values) spread to the channels of the low and high pixel pairs of
    // each lane, as _mm256_unpacklo/hi_epi8 lay the pixels out.
    QN_AVX2 void spreadLevelsAvx2(__m256i levels, __m256i& low, __m256i& high)
    {
        const auto packed = _mm256_packs_epi32(levels, levels);           // per lane: l0 l1 l2 l3 l0 l1 l2 l3
        const auto paired = _mm256_unpacklo_epi16(packed, packed);        // l0 l0 l1 l1 l2 l2 l3 l3
        low = _mm256_unpacklo_epi32(paired, paired);                      // l0 x4, l1 x4
        high = _mm256_unpackhi_epi32(paired, paired);                     // l2 x4, l3 x4
    }

    // For a span of a row: both layers' coverage from the squared distances, both blends, and the
    // distances set back to infinity for the next row; as coverageLevelsOfTwo, then blendSpan for
    // each layer, pixel for pixel.
    __attribute__((target("avx2"))) void strokeSpanOfTwoAvx2(PixelARGB* pixels, float* distanceSquared, int count,
                                                              float reachSquared, float halfWidthA, float halfWidthB,
                                                              PixelARGB colourA, PixelARGB colourB)
    {
        const auto infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
        const auto reach = _mm256_set1_ps(reachSquared);
        const auto widthA = _mm256_set1_ps(halfWidthA), negativeWidthA = _mm256_set1_ps(-halfWidthA);
        const auto widthB = _mm256_set1_ps(halfWidthB), negativeWidthB = _mm256_set1_ps(-halfWidthB);
        const auto zero = _mm256_setzero_si256();
        const auto sourceA = _mm256_unpacklo_epi8(_mm256_set1_epi32((int) colourA.getNativeARGB()), zero);
        const auto sourceB = _mm256_unpacklo_epi8(_mm256_set1_epi32((int) colourB.getNativeARGB()), zero);

        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            auto v = _mm256_loadu_ps(distanceSquared + i);
            _mm256_storeu_ps(distanceSquared + i, infinity);
            // Out of reach leaves the pixels alone (both levels 0).
            if (_mm256_movemask_ps(_mm256_cmp_ps(v, reach, _CMP_LT_OQ)) == 0)
                continue;
            v = _mm256_min_ps(v, reach);
            const auto d = _mm256_sqrt_ps(v);
            __m256i lowA, highA, lowB, highB;
            spreadLevelsAvx2(levelsOfAvx2(d, widthA, negativeWidthA), lowA, highA);
            spreadLevelsAvx2(levelsOfAvx2(d, widthB, negativeWidthB), lowB, highB);

            auto* p = reinterpret_cast<__m256i*>(pixels + i);
            const auto eight = _mm256_loadu_si256(p);
            auto low = _mm256_unpacklo_epi8(eight, zero), high = _mm256_unpackhi_epi8(eight, zero);
            low = blendWideAvx2(blendWideAvx2(low, sourceA, lowA), sourceB, lowB);
            high = blendWideAvx2(blendWideAvx2(high, sourceA, highA), sourceB, highB);
            _mm256_storeu_si256(p, _mm256_packus_epi16(low, high));
        }
        if (i < count)
        {
            int levelsA[8], levelsB[8];
            coverageLevelsOfTwo(distanceSquared + i, count - i, reachSquared, halfWidthA, halfWidthB, levelsA, levelsB);
            for (int k = 0; k < count - i; ++k)
            {
                distanceSquared[i + k] = std::numeric_limits<float>::infinity();
                pixels[i + k].blend(colourA, (juce::uint32) levelsA[k]);
                pixels[i + k].blend(colourB, (juce::uint32) levelsB[k]);
            }
        }
    }

#endif

#if defined(__SSE2__)
    // Four ARGB pixels (blue, green, red, alpha in memory) as twelve bytes of RGB in the same order,
    // in the low twelve bytes of the result.
    inline __m128i packThreeBytes(__m128i pixels)
    {
        const auto low24 = 0x00ffffff;
        const auto p0 = _mm_and_si128(pixels, _mm_set_epi32(0, 0, 0, low24));
        const auto p1 = _mm_srli_si128(_mm_and_si128(pixels, _mm_set_epi32(0, 0, low24, 0)), 1);
        const auto p2 = _mm_srli_si128(_mm_and_si128(pixels, _mm_set_epi32(0, low24, 0, 0)), 2);
        const auto p3 = _mm_srli_si128(_mm_and_si128(pixels, _mm_set_epi32(low24, 0, 0, 0)), 3);
        return _mm_or_si128(_mm_or_si128(p0, p1), _mm_or_si128(p2, p3));
    }

    // The low twelve bytes of v at out. Where more is known to follow on the row, all sixteen are
    // written at once and the next four pixels overwrite the rest.
    inline void storeTwelveBytes(juce::uint8* out, __m128i v, bool roomForSixteen)
    {
        if (roomForSixteen)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        else
        {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
            const auto last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
            std::memcpy(out + 8, &last, 4);
        }
    }
#endif

#if QN_HAS_AVX2_PATH
    // Premultiplied pixels (16-bit channels) over one opaque colour u, as PixelARGB::blend does.
    QN_AVX2 __m256i overColourAvx2(__m256i pixels, __m256i u)
    {
        const auto alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(pixels, 0xff), 0xff);
        return _mm256_add_epi16(pixels,
                                _mm256_srli_epi16(_mm256_mullo_epi16(u, _mm256_sub_epi16(_mm256_set1_epi16(256), alpha)), 8));
    }

    // blendOverColour eight pixels a step; returns how many pixels it did (the rest is left).
    __attribute__((target("avx2"))) int blendOverColourAvx2(const juce::uint32* layer, juce::uint32 underlay,
                                                            juce::uint32* out, int count)
    {
        const auto zero = _mm256_setzero_si256();
        const auto u = _mm256_unpacklo_epi8(_mm256_set1_epi32((int) underlay), zero);
        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            const auto l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm256_packus_epi16(overColourAvx2(_mm256_unpacklo_epi8(l, zero), u),
                                                    overColourAvx2(_mm256_unpackhi_epi8(l, zero), u)));
        }
        return i;
    }

    // Two stretched rows mixed, the lower with weight f of 256 (each channel rounded to 8 bits), and
    // laid over one opaque colour: FrameComposer's common case, eight ARGB pixels a step. Returns
    // how many pixels it did.
    __attribute__((target("avx2"))) int mixOverColourAvx2(const juce::uint8* upperRow, const juce::uint8* lowerRow,
                                                          int f, juce::uint32 underlay, juce::uint32* out, int count)
    {
        const auto zero = _mm256_setzero_si256();
        const auto half = _mm256_set1_epi16(128);
        const auto weightAbove = _mm256_set1_epi16((short) (256 - f)), weightBelow = _mm256_set1_epi16((short) f);
        const auto u = _mm256_unpacklo_epi8(_mm256_set1_epi32((int) underlay), zero);
        int x = 0;
        for (; x + 8 <= count; x += 8)
        {
            const auto upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upperRow + x * 4));
            const auto lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lowerRow + x * 4));
            const auto mixLow = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(upper, zero), weightAbove),
                                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(lower, zero), weightBelow)),
                                 half),
                8);
            const auto mixHigh = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(upper, zero), weightAbove),
                                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(lower, zero), weightBelow)),
                                 half),
                8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_packus_epi16(overColourAvx2(mixLow, u), overColourAvx2(mixHigh, u)));
        }
        return x;
    }
#endif

#if QN_HAS_AVX2_PATH
    // FrameComposer's stretch of a row across, as its SSE2 loop does it, eight pixels a step: each
    // output pixel is the pair of source pixels from sourceX on, weighted by the eight 16-bit
    // weights for its column. Returns how many pixels it did.
    __attribute__((target("avx2"))) int stretchRowAvx2(const juce::uint32* src, const int* sourceX,
                                                       const juce::int16* pairWeights, juce::uint32* out, int count)
    {
        const auto half = _mm256_set1_epi16(128);
        // Pixels come out as 0 2 4 6 in the low lane and 1 3 5 7 in the high one.
        const auto order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        const auto weighted = [&](int column) QN_AVX2_LAMBDA
        {
            const auto pairs = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + sourceX[column])),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + sourceX[column + 1])));
            const auto weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairWeights + column * 8));
            return _mm256_mullo_epi16(_mm256_cvtepu8_epi16(pairs), weights);
        };
        int x = 0;
        for (; x + 8 <= count; x += 8)
        {
            const auto m01 = weighted(x), m23 = weighted(x + 2), m45 = weighted(x + 4), m67 = weighted(x + 6);
            auto even = _mm256_add_epi16(_mm256_unpacklo_epi64(m01, m23), _mm256_unpackhi_epi64(m01, m23));
            auto odd = _mm256_add_epi16(_mm256_unpacklo_epi64(m45, m67), _mm256_unpackhi_epi64(m45, m67));
            even = _mm256_srli_epi16(_mm256_add_epi16(even, half), 8);
            odd = _mm256_srli_epi16(_mm256_add_epi16(odd, half), 8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(even, odd), order));
        }
        return x;
    }
#endif

    // out = layer over one opaque colour (an underlay row of a single colour), as blendOver does.
    void blendOverColour(const juce::uint32* layer, juce::uint32 underlay, juce::uint32* out, int count)
    {
        int i = 0;
#if QN_HAS_AVX2_PATH
        if (hasAvx2())
            i = blendOverColourAvx2(layer, underlay, out, count);
#endif
#if defined(__SSE2__)
        const auto zero = _mm_setzero_si128();
        const auto full = _mm_set1_epi16(256);
        const auto u = _mm_unpacklo_epi8(_mm_set1_epi32((int) underlay), zero);
        const auto over = [&](__m128i l)
        {
            const auto alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(l, 0xff), 0xff);
            return _mm_add_epi16(l, _mm_srli_epi16(_mm_mullo_epi16(u, _mm_sub_epi16(full, alpha)), 8));
        };
        for (; i + 4 <= count; i += 4)
        {
            const auto l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packus_epi16(over(_mm_unpacklo_epi8(l, zero)), over(_mm_unpackhi_epi8(l, zero))));
        }
#endif
        for (; i < count; ++i)
        {
            auto p = reinterpret_cast<const PixelARGB*>(&underlay)[0];
            p.blend(reinterpret_cast<const PixelARGB*>(layer)[i]);
            reinterpret_cast<PixelARGB*>(out)[i] = p;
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
namespace
{
    using Spans = std::vector<std::pair<int, int>>;

    // For each segment within reach of row py: the run of pixels within its reach, and the squared
    // distance to it from each of their centres, kept in nearest where nearer. Inlined into a
    // baseline and an AVX2 build, whose distance loops are the same IEEE operations.
    __attribute__((always_inline)) inline void findSpansOnRow(const PolylineStroker::Segment* segments, const int* active,
                                                              size_t numActive, float py, int width, float* nearest,
                                                              Spans& spans)
    {
        for (size_t k = 0; k < numActive; ++k)
        {
            const auto& s = segments[(size_t) active[k]];
            auto left = s.left, right = s.right;
            const auto ry = py - s.ay;

            if (s.bandHalfWidth > 0.0f)
            {
                const auto crossing = s.ax + ry * s.slope;
                left = std::max(left, crossing - s.bandHalfWidth);
                right = std::min(right, crossing + s.bandHalfWidth);
            }

            const auto x0 = std::max(0, (int) std::ceil(left - 0.5f));
            const auto x1 = std::min(width - 1, (int) std::floor(right - 0.5f));
            if (x0 > x1)
                continue;

            const auto dx = s.dx, dy = s.dy, inv = s.inverseLengthSquared;
            const auto firstX = (float) x0 + 0.5f - s.ax;
            const auto along = ry * dy;
            auto* out = nearest + x0;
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
    }

    void findSpans(const PolylineStroker::Segment* segments, const int* active, size_t numActive, float py, int width,
                   float* nearest, Spans& spans)
    {
        findSpansOnRow(segments, active, numActive, py, width, nearest, spans);
    }

#if QN_HAS_AVX2_PATH
    __attribute__((target("avx2"))) void findSpansAvx2(const PolylineStroker::Segment* segments, const int* active,
                                                       size_t numActive, float py, int width, float* nearest,
                                                       Spans& spans)
    {
        findSpansOnRow(segments, active, numActive, py, width, nearest, spans);
    }
#endif
} // namespace

//==============================================================================
void GlowFiller::prepare(const Glow* glows, int numGlows)
{
    count = std::clamp(numGlows, 0, maxGlows);
    for (int i = 0; i < count; ++i)
        prepareRings(glows[i], rings[i]);
}

void GlowFiller::fillRows(const juce::Image::BitmapData& dest, int firstRow, int endRow)
{
    const auto width = dest.width;
    for (int y = std::max(0, firstRow); y < std::min(endRow, dest.height); ++y)
    {
        // Every glow's events in one list in x order (each glow's own are in order already).
        merged.clear();
        int level[maxGlows] {};
        for (int i = 0; i < count; ++i)
        {
            rowEvents(rings[i], y, events[i]);
            level[i] = (int) rings[i].thresholds.size();
            const auto middle = merged.size();
            for (const auto& e : events[i])
                merged.push_back({ e.x, e.level, i });
            std::inplace_merge(merged.begin(), merged.begin() + (std::ptrdiff_t) middle, merged.end(),
                               [](const MergedEvent& p, const MergedEvent& q) { return p.x < q.x; });
        }

        auto* words = reinterpret_cast<juce::uint32*>(dest.getLinePointer(y));
        const auto fill = [&](int start, int end)
        {
            start = std::max(0, start);
            end = std::min(width, end);
            if (end <= start)
                return;
            PixelARGB pixel(0, 0, 0, 0);
            for (int i = 0; i < count; ++i)
                pixel.blend(rings[i].colours[(size_t) level[i]]);
            std::fill(words + start, words + end, pixel.getNativeARGB());
        };

        // Each run takes its colour from every event at or before its start.
        auto x = std::numeric_limits<int>::min();
        for (const auto& e : merged)
        {
            if (e.x > x)
            {
                fill(x, e.x);
                x = e.x;
                if (x >= width)
                    break;
            }
            level[e.glow] = e.level;
        }
        if (x < width)
            fill(x, width);
    }
}

//==============================================================================
void PolylineStroker::clear()
{
    numStrokes = 0;
    segments.clear();
    order.clear();
}

void PolylineStroker::add(const juce::Point<float>* points, int numPoints, bool closed, const StrokeLayer* layers,
                          int numLayers)
{
    if (numPoints < 1 || numLayers < 1)
        return;

    auto maxHalfWidth = 0.0f;
    for (int l = 0; l < numLayers; ++l)
        maxHalfWidth = std::max(maxHalfWidth, layers[l].halfWidth);
    const auto reach = maxHalfWidth + 0.5f;

    const auto firstSegment = segments.size();
    const auto addSegment = [&](juce::Point<float> a, juce::Point<float> b)
    {
        if (! (std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y)))
            return;
        const auto dx = b.x - a.x, dy = b.y - a.y;
        const auto lengthSquared = dx * dx + dy * dy;
        // Within reach of the segment means within reach of its line: on a row, a band of this half
        // width around where the line crosses it. Too wide to help for a nearly level segment.
        const auto steep = std::abs(dy) > 1.0e-3f;
        segments.push_back({ a.x, a.y, dx, dy, lengthSquared > 1.0e-12f ? 1.0f / lengthSquared : 0.0f,
                             std::min(a.y, b.y) - reach, std::max(a.y, b.y) + reach,
                             std::min(a.x, b.x) - reach, std::max(a.x, b.x) + reach,
                             steep ? dx / dy : 0.0f,
                             steep ? reach * std::sqrt(lengthSquared) / std::abs(dy) : 0.0f });
    };
    for (int i = 0; i + 1 < numPoints; ++i)
        addSegment(points[i], points[i + 1]);
    if (closed || numPoints == 1)
        addSegment(points[numPoints - 1], points[0]);
    if (segments.size() == firstSegment)
        return;

    // The strokes are kept for reuse, with the capacity of their lists.
    if ((int) strokes.size() <= numStrokes)
        strokes.resize((size_t) numStrokes + 1);
    auto& stroke = strokes[(size_t) numStrokes++];
    stroke.numLayers = std::min(numLayers, 4);
    for (int l = 0; l < stroke.numLayers; ++l)
    {
        stroke.layers[l] = layers[l];
        stroke.colours[l] = layers[l].colour.getPixelARGB();
    }
    stroke.reachSquared = reach * reach;

    stroke.firstOrder = order.size();
    for (auto i = firstSegment; i < segments.size(); ++i)
        order.push_back((int) i);
    stroke.endOrder = order.size();
    std::sort(order.begin() + (std::ptrdiff_t) stroke.firstOrder, order.end(),
              [this](int a, int b) { return segments[(size_t) a].top < segments[(size_t) b].top; });

    auto top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();
    for (auto i = firstSegment; i < segments.size(); ++i)
    {
        top = std::min(top, segments[i].top);
        bottom = std::max(bottom, segments[i].bottom);
    }
    stroke.firstRow = (int) std::max(-1.0f, std::floor(top - 0.5f));
    stroke.lastRow = (int) std::min(1.0e9f, std::ceil(bottom - 0.5f));
    stroke.nextRow = std::numeric_limits<int>::min();
    stroke.nextSegment = stroke.firstOrder;
    stroke.active.clear();
}

void PolylineStroker::drawRows(const juce::Image::BitmapData& dest, int firstRow, int endRow)
{
    if (dest.width <= 0 || dest.height <= 0)
        return;

#if QN_HAS_AVX2_PATH
    wide = hasAvx2();
#endif
    const auto width = dest.width;
    if ((int) nearest.size() < width)
        nearest.resize((size_t) width, std::numeric_limits<float>::infinity());
    for (auto& level : levels)
        if ((int) level.size() < width)
            level.resize((size_t) width);

    for (int k = 0; k < numStrokes; ++k)
    {
        auto& stroke = strokes[(size_t) k];
        const auto from = std::max({ firstRow, stroke.firstRow, stroke.nextRow, 0 });
        const auto to = std::min({ endRow - 1, stroke.lastRow, dest.height - 1 });
        for (int y = from; y <= to; ++y)
            drawRow(dest, stroke, y);
        stroke.nextRow = std::max(stroke.nextRow, to + 1);
    }
}

void PolylineStroker::drawRow(const juce::Image::BitmapData& dest, Stroke& stroke, int y)
{
    const auto width = dest.width;
    const auto numLayers = stroke.numLayers;
    const auto* layers = stroke.layers;
    const auto* colours = stroke.colours;
    const auto reachSquared = stroke.reachSquared;
    auto& active = stroke.active;

    const auto py = (float) y + 0.5f;
    while (stroke.nextSegment < stroke.endOrder && segments[(size_t) order[stroke.nextSegment]].top <= py)
        active.push_back(order[stroke.nextSegment++]);
    active.erase(std::remove_if(active.begin(), active.end(), [&](int i) { return segments[(size_t) i].bottom < py; }),
                 active.end());
    if (active.empty())
        return;

    spans.clear();
#if QN_HAS_AVX2_PATH
    if (wide)
        findSpansAvx2(segments.data(), active.data(), active.size(), py, width, nearest.data(), spans);
    else
#endif
        findSpans(segments.data(), active.data(), active.size(), py, width, nearest.data(), spans);
    if (spans.empty())
        return;

    if (! std::is_sorted(spans.begin(), spans.end()))
        std::sort(spans.begin(), spans.end());
    auto* row = reinterpret_cast<PixelARGB*>(dest.getLinePointer(y));
    const auto flush = [&](int x0, int x1)
    {
        const auto count = x1 - x0 + 1;
        auto* distances = nearest.data() + x0;
#if QN_HAS_AVX2_PATH
        if (numLayers == 2 && wide)
        {
            strokeSpanOfTwoAvx2(row + x0, distances, count, reachSquared, layers[0].halfWidth, layers[1].halfWidth,
                                colours[0], colours[1]);
            return;
        }
#endif

        if (numLayers == 2)
            coverageLevelsOfTwo(distances, count, reachSquared, layers[0].halfWidth, layers[1].halfWidth,
                                levels[0].data(), levels[1].data());
        else
            for (int l = 0; l < numLayers; ++l)
                coverageLevels(distances, count, reachSquared, layers[l].halfWidth, levels[l].data());
        std::fill(distances, distances + count, std::numeric_limits<float>::infinity());

        for (int l = 0; l < numLayers; ++l)
            blendSpan(row + x0, levels[l].data(), count, colours[l]);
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

//==============================================================================
namespace
{
    // JUCE's software renderer keeps the image it draws on, its clip and its transform in its
    // current saved state, whose members are public; only the stack that holds it is protected.
    // The layout of that state is JUCE's own business: the peek is built for the JUCE 7 line it was
    // written against, and any other version draws through drawImageAt.
#if JUCE_MAJOR_VERSION == 7
    struct SoftwareRendererAccess : juce::LowLevelGraphicsSoftwareRenderer
    {
        static juce::RenderingHelpers::SoftwareRendererSavedState& currentState(juce::LowLevelGraphicsSoftwareRenderer& r)
        {
            return *(r.*(&SoftwareRendererAccess::stack));
        }
    };

    using RectangleClip = juce::RenderingHelpers::ClipRegions<juce::RenderingHelpers::SoftwareRendererSavedState>::RectangleListRegion;
#endif

    // RGB pixels widened to opaque ARGB, as PixelARGB::set(PixelRGB) does.
    void widenRow(const juce::uint8* from, juce::uint32* to, int count)
    {
        int x = 0;
#if defined(__SSE2__)
        if (PixelRGB::indexB == 0 && PixelARGB::indexB == 0)
        {
            const auto opaque = _mm_set1_epi32((int) 0xff000000u);
            const auto pixel = [](int k) { return _mm_setr_epi32(k == 0 ? 0xffffff : 0, k == 1 ? 0xffffff : 0,
                                                                 k == 2 ? 0xffffff : 0, k == 3 ? 0xffffff : 0); };
            const auto m0 = pixel(0), m1 = pixel(1), m2 = pixel(2), m3 = pixel(3);
            // Sixteen bytes read for twelve: stop while the row still has that many.
            for (; x + 6 <= count; x += 4)
            {
                const auto v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x * 3));
                const auto w = _mm_or_si128(_mm_or_si128(_mm_and_si128(v, m0), _mm_and_si128(_mm_slli_si128(v, 1), m1)),
                                            _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 2), m2),
                                                         _mm_and_si128(_mm_slli_si128(v, 3), m3)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_or_si128(w, opaque));
            }
        }
#endif
        for (; x < count; ++x)
        {
            PixelARGB p;
            p.set(*reinterpret_cast<const PixelRGB*>(from + x * 3));
            reinterpret_cast<PixelARGB*>(to)[x] = p;
        }
    }
} // namespace

std::optional<DirectTarget> findDirectTarget(juce::Graphics& g, juce::Rectangle<int> area)
{
#if JUCE_MAJOR_VERSION != 7
    juce::ignoreUnused(g, area);
    return {};
#else
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext());
    if (renderer == nullptr)
        return {};

    auto& state = SoftwareRendererAccess::currentState(*renderer);
    const auto target = state.image;
    if (! state.transform.isOnlyTranslated || state.fillType.colour.getAlpha() != 255 || ! target.isValid()
        || (target.getFormat() != juce::Image::ARGB && target.getFormat() != juce::Image::RGB))
        return {};

    DirectTarget result { target, area + state.transform.offset, {} };
    if (state.clip == nullptr)
        return result;  // nothing is visible
    const auto* clip = dynamic_cast<const RectangleClip*>(state.clip.get());
    if (clip == nullptr)
        return {};
    result.visible = clip->clip;
    result.visible.clipTo(result.placed.getIntersection(target.getBounds()));
    return result;
#endif
}

bool copyOpaqueImage(juce::Graphics& g, const juce::Image& image, juce::Point<int> topLeft)
{
    if (! image.isValid() || image.getFormat() != juce::Image::RGB)
        return false;
    const auto target = findDirectTarget(g, image.getBounds() + topLeft);
    if (! target)
        return false;

    const auto placed = target->placed;
    const juce::Image::BitmapData source(image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dest(target->image, juce::Image::BitmapData::readWrite);
    for (const auto& area : target->visible)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            const auto* from = source.getPixelPointer(area.getX() - placed.getX(), y - placed.getY());
            auto* to = dest.getPixelPointer(area.getX(), y);
            if (dest.pixelFormat == juce::Image::RGB && dest.pixelStride == 3 && source.pixelStride == 3)
                std::memcpy(to, from, (size_t) area.getWidth() * 3);
            else if (dest.pixelFormat == juce::Image::ARGB && dest.pixelStride == 4 && source.pixelStride == 3)
                widenRow(from, reinterpret_cast<juce::uint32*>(to), area.getWidth());
            else
                for (int x = 0; x < area.getWidth(); ++x, from += source.pixelStride, to += dest.pixelStride)
                {
                    const auto& p = *reinterpret_cast<const PixelRGB*>(from);
                    if (dest.pixelFormat == juce::Image::RGB)
                        reinterpret_cast<PixelRGB*>(to)->set(p);
                    else
                        reinterpret_cast<PixelARGB*>(to)->set(p);
                }
        }
    }
    return true;
}

//==============================================================================
void FrameComposer::compose(const juce::Image::BitmapData& layer, const juce::Image::BitmapData& underlay,
                            const juce::Image::BitmapData& dest, const std::vector<bool>* uniformRows)
{
    const auto width = dest.width, height = dest.height;
    if (width <= 0 || height <= 0 || layer.width <= 0 || layer.height <= 0 || underlay.width < width
        || underlay.height < height)
        return;

    const auto sameSize = layer.width == width && layer.height == height;

    if (! sameSize)
    {
        // JUCE's filter: the source position of a pixel centre in 1/256 pixel, less half a pixel,
        // gives the pixel before it and the weight (0..256) of the one after; outside the edge
        // pixels' centres the edge pixel alone.
        const auto mapping = [](int destSize, int sourceSize, std::vector<int>& index, std::vector<int>& weight)
        {
            index.resize((size_t) destSize);
            weight.resize((size_t) destSize);
            const auto scale = (float) sourceSize / (float) destSize;
            for (int i = 0; i < destSize; ++i)
            {
                auto hiRes = (int) (((float) i + 0.5f) * scale * 256.0f) - 128;
                hiRes = std::max(0, hiRes);
                auto before = hiRes >> 8, after = hiRes & 255;
                if (before >= sourceSize - 1)
                {
                    before = std::max(0, sourceSize - 2);
                    after = sourceSize >= 2 ? 256 : 0;
                }
                index[(size_t) i] = before;
                weight[(size_t) i] = after;
            }
        };
        mapping(width, layer.width, sourceX, weightX);
        mapping(height, layer.height, sourceY, weightY);
        // Per column, the weights of the pixel before (four channels) and the one after (four).
        pairWeights.resize((size_t) width * 8);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
            {
                pairWeights[(size_t) (x * 8 + c)] = (juce::int16) (256 - weightX[(size_t) x]);
                pairWeights[(size_t) (x * 8 + 4 + c)] = (juce::int16) weightX[(size_t) x];
            }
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
        int x = 0;
#if defined(__SSE2__)
        // Both source pixels in one load, widened to 16 bits, weighted, and the halves added.
        if (layer.width >= 2)
        {
#if QN_HAS_AVX2_PATH
            if (hasAvx2())
                x = stretchRowAvx2(src, sourceX.data(), pairWeights.data(), o, width);
#endif
            const auto zero = _mm_setzero_si128();
            const auto half = _mm_set1_epi16(128);
            // Four pixels a step: each pair widened and weighted, then the halves of two pixels
            // added at once.
            const auto weighted = [&](int column)
            {
                const auto weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairWeights.data() + column * 8));
                const auto pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + sourceX[(size_t) column]));
                return _mm_mullo_epi16(_mm_unpacklo_epi8(pair, zero), weights);
            };
            for (; x + 4 <= width; x += 4)
            {
                const auto m0 = weighted(x), m1 = weighted(x + 1), m2 = weighted(x + 2), m3 = weighted(x + 3);
                auto v01 = _mm_add_epi16(_mm_unpacklo_epi64(m0, m1), _mm_unpackhi_epi64(m0, m1));
                auto v23 = _mm_add_epi16(_mm_unpacklo_epi64(m2, m3), _mm_unpackhi_epi64(m2, m3));
                v01 = _mm_srli_epi16(_mm_add_epi16(v01, half), 8);
                v23 = _mm_srli_epi16(_mm_add_epi16(v23, half), 8);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(v01, v23));
            }
            for (; x < width; ++x)
            {
                const auto weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairWeights.data() + x * 8));
                const auto pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + sourceX[(size_t) x]));
                auto v = _mm_mullo_epi16(_mm_unpacklo_epi8(pair, zero), weights);
                v = _mm_add_epi16(v, _mm_srli_si128(v, 8));
                v = _mm_srli_epi16(_mm_add_epi16(v, half), 8);
                o[x] = (juce::uint32) _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
            }
        }
#endif
        for (; x < width; ++x)
        {
            const auto column = sourceX[(size_t) x];
            const auto f = (juce::uint32) weightX[(size_t) x];
            const auto p = src[column], q = src[std::min(column + 1, lastColumn)];
            // Two channels per 32-bit word: each weighted sum stays below 65536.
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
            const auto above = sourceY[(size_t) y];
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

            const auto f = (juce::uint16) weightY[(size_t) y];
            const auto* a = reinterpret_cast<const juce::uint8*>(rowAbove.data());
            const auto* b = reinterpret_cast<const juce::uint8*>(rowBelow.data());

#if defined(__SSE2__)
            // The common case in one pass: the two rows mixed, laid over the row's single underlay
            // colour and written out as RGB, four pixels at a time.
            const auto packedRgb = dest.pixelFormat == juce::Image::RGB && dest.pixelStride == 3 && PixelRGB::indexB == 0;
            const auto packedArgb = dest.pixelFormat == juce::Image::ARGB && dest.pixelStride == 4;
            if (uniformRows != nullptr && (*uniformRows)[(size_t) y] && (packedRgb || packedArgb)
                && PixelARGB::indexB == 0)
            {
                const auto zero = _mm_setzero_si128();
                const auto full = _mm_set1_epi16(256);
                const auto half = _mm_set1_epi16(128);
                const auto weightAbove = _mm_set1_epi16((short) (256 - f)), weightBelow = _mm_set1_epi16((short) f);
                const auto u = _mm_unpacklo_epi8(
                    _mm_set1_epi32((int) reinterpret_cast<const juce::uint32*>(underlay.getLinePointer(y))[0]), zero);
                const auto pixelsOf = [&](__m128i upper, __m128i lower)
                {
                    const auto mixed = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(upper, weightAbove),
                                                                                  _mm_mullo_epi16(lower, weightBelow)),
                                                                    half),
                                                      8);
                    const auto alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(mixed, 0xff), 0xff);
                    return _mm_add_epi16(mixed, _mm_srli_epi16(_mm_mullo_epi16(u, _mm_sub_epi16(full, alpha)), 8));
                };
                auto* out = dest.getLinePointer(y);
                int x = 0;
#if QN_HAS_AVX2_PATH
                if (packedArgb && hasAvx2())
                {
                    x = mixOverColourAvx2(a, b, f, reinterpret_cast<const juce::uint32*>(underlay.getLinePointer(y))[0],
                                          reinterpret_cast<juce::uint32*>(out), width);
                    out += x * 4;
                }
#endif
                for (; x + 4 <= width; x += 4, out += dest.pixelStride * 4)
                {
                    const auto upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
                    const auto lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
                    const auto four =
                        _mm_packus_epi16(pixelsOf(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero)),
                                         pixelsOf(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero)));
                    // Over an opaque underlay the alpha comes out 255, as an RGB pixel drawn as ARGB.
                    if (packedArgb)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), four);
                    else
                        storeTwelveBytes(out, packThreeBytes(four), x + 8 <= width);
                }
                if (x == width)
                    continue;
            }
#endif
            auto* s = stretched.data();
            const auto n = (size_t) width * 4;
            for (size_t i = 0; i < n; ++i)
                s[i] = (juce::uint8) (((juce::uint16) (a[i] * (256 - f) + b[i] * f + 128)) >> 8);
            source = s;
        }

        const auto* under = reinterpret_cast<const juce::uint32*>(underlay.getLinePointer(y));
        const auto* layerRow = reinterpret_cast<const juce::uint32*>(source);
        auto* blendedRow = dest.pixelFormat == juce::Image::ARGB ? reinterpret_cast<juce::uint32*>(dest.getLinePointer(y))
                                                                  : blended.data();
        // A row of one colour (a vertical gradient has nothing else) need not be read pixel by pixel.
        if (uniformRows != nullptr && (*uniformRows)[(size_t) y])
            blendOverColour(layerRow, under[0], blendedRow, width);
        else
            blendOver(layerRow, under, blendedRow, width);
        if (dest.pixelFormat == juce::Image::ARGB)
            continue;

        const auto* from = blended.data();
        auto* out = dest.getLinePointer(y);
        int x = 0;
        if (dest.pixelStride == 3 && PixelRGB::indexB == 0 && PixelARGB::indexB == 0)
        {
            // Both keep blue, green, red in that order: four pixels' low three bytes as three words.
            for (; x + 4 <= width; x += 4, from += 4, out += 12)
            {
#if defined(__SSE2__)
                storeTwelveBytes(out, packThreeBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))),
                                 x + 8 <= width);
#else
                const juce::uint32 words[] = { (from[0] & 0xffffffu) | (from[1] << 24),
                                               ((from[1] >> 8) & 0xffffu) | (from[2] << 16),
                                               ((from[2] >> 16) & 0xffu) | (from[3] << 8) };
                std::memcpy(out, words, sizeof(words));
#endif
            }
        }
        for (; x < width; ++x, ++from, out += dest.pixelStride)
        {
            const auto* c = reinterpret_cast<const juce::uint8*>(from);
            out[PixelRGB::indexR] = c[PixelARGB::indexR];
            out[PixelRGB::indexG] = c[PixelARGB::indexG];
            out[PixelRGB::indexB] = c[PixelARGB::indexB];
        }
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace quenor::ui::raster
