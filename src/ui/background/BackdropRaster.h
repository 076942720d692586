#pragma once

#include <optional>
#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace quenor::ui
{

/** The software backdrop's pixel work, written directly into premultiplied ARGB bitmaps.

    Every blend uses juce::PixelARGB's own 8-bit arithmetic, and the glows use JUCE's own gradient
    lookup tables, so the pictures match what juce::Graphics draws for the same shapes to within a
    few levels at anti-aliased edges, at a fraction of the cost: the glows are filled as runs of
    equal colour found analytically per row, and strokes are rasterised from the distance to the
    polyline instead of from a stroked outline. The stroker and the composer keep their scratch
    buffers from call to call; message thread only, like the backdrop. */
namespace raster
{

/** An elliptical radial glow: colour at the centre, 0.54 of its alpha at 0.48 of the radius,
    transparent at the edge. */
struct Glow
{
    juce::Point<float> centre;
    float radiusX = 1.0f, radiusY = 1.0f;
    juce::Colour colour;
    float alpha = 0.0f;
};

/** A glow reduced to what one row needs: the distances (in radii) at which its colour changes,
    and the colour inside each of those rings. Level j lies between thresholds j - 1 and j. */
struct GlowRings
{
    double centreX = 0.0, centreY = 0.0, radiusX = 1.0, radiusY = 1.0;
    std::vector<double> thresholds;
    std::vector<juce::PixelARGB> colours;  // one more than thresholds; the last is transparent
};

/** Where a glow's colour changes along a row, and the level from there on. */
struct RowEvent
{
    int x;
    int level;
};

/** Fills rows with glows composited in order over transparent black. */
class GlowFiller
{
public:
    /** Takes up to four glows for the rows that follow. */
    void prepare(const Glow* glows, int numGlows);

    /** Overwrites every pixel of rows [firstRow, endRow) of dest. */
    void fillRows(const juce::Image::BitmapData& dest, int firstRow, int endRow);

private:
    static constexpr int maxGlows = 4;
    int count = 0;
    GlowRings rings[maxGlows];
    std::vector<RowEvent> events[maxGlows];

    struct MergedEvent
    {
        int x, level, glow;
    };
    std::vector<MergedEvent> merged;
};

/** One pass of a stroke: its half width in pixels and its colour (alpha included). */
struct StrokeLayer
{
    float halfWidth = 0.5f;
    juce::Colour colour;
};

/** Strokes polylines with round joins and caps, each stroke drawn as a set of layers (a wide faint
    one, then a thin one, say) composited in order at every pixel. The strokes are added first and
    then drawn a band of rows at a time, all of them in each band in the order added, so that the
    rows being drawn stay in the cache; every pixel sees the same blends in the same order as when
    each stroke is drawn whole in turn. Holds the scratch rows it needs. */
class PolylineStroker
{
public:
    /** Forgets the strokes added. */
    void clear();

    /** Adds a stroke of points[0..numPoints) joined by straight segments; closed adds the closing
        segment. Each layer (up to four) is the union of discs of its half width along the line, so
        overlaps of the line with itself are drawn once. */
    void add(const juce::Point<float>* points, int numPoints, bool closed, const StrokeLayer* layers, int numLayers);

    /** Draws the strokes' parts in rows [firstRow, endRow); rows go on from where the last call
        ended, so each is drawn once. */
    void drawRows(const juce::Image::BitmapData& dest, int firstRow, int endRow);

    /** A segment of a stroke with what finding the pixels within its reach on a row needs. */
    struct Segment
    {
        float ax, ay, dx, dy, inverseLengthSquared;
        float top, bottom, left, right;  // bounds grown by the reach
        float slope, bandHalfWidth;      // dx / dy, and the reach band's half width along a row (0: none)
    };

private:
    struct Stroke
    {
        StrokeLayer layers[4];
        juce::PixelARGB colours[4];
        int numLayers = 0;
        float reachSquared = 0.0f;
        size_t firstOrder = 0, endOrder = 0;  // its segments in order, sorted by top
        int firstRow = 0, lastRow = -1, nextRow = 0;
        size_t nextSegment = 0;
        std::vector<int> active;
    };

    void drawRow(const juce::Image::BitmapData& dest, Stroke& stroke, int y);

    std::vector<Segment> segments;
    std::vector<int> order;
    std::vector<Stroke> strokes;
    int numStrokes = 0;
    bool wide = false;  // the processor has AVX2
    std::vector<float> nearest;  // squared distance to the line per pixel of the current row
    std::vector<std::pair<int, int>> spans;
    std::vector<int> levels[4];  // coverage of each layer along the current row
};

/** The pixels g draws on, for drawing straight into them where that gives what JUCE would draw:
    JUCE's software renderer drawing on an RGB or ARGB image with a translation, full opacity and a
    clip of rectangles. placed is the area asked for, in the image's coordinates; visible the part
    of it that g may change (empty when nothing is visible). */
struct DirectTarget
{
    juce::Image image;
    juce::Rectangle<int> placed;
    juce::RectangleList<int> visible;
};

std::optional<DirectTarget> findDirectTarget(juce::Graphics& g, juce::Rectangle<int> area);  // or none

/** Copies an opaque RGB image into what g paints on with its top left at topLeft, as
    g.drawImageAt would, pixel for pixel, but row by row rather than pixel by pixel. Only for JUCE's
    software renderer drawing onto an RGB or ARGB image with a translation, a clip of rectangles
    and full opacity; returns false, having drawn nothing, in every other case. */
bool copyOpaqueImage(juce::Graphics& g, const juce::Image& image, juce::Point<int> topLeft);

/** Composes an opaque frame: the layer (premultiplied ARGB) stretched over the frame with
    JUCE's bilinear high-quality filter (or copied, when the sizes match) and laid over the
    underlay, an opaque ARGB image of the frame's size. dest (RGB, or ARGB) has the frame's size.
    uniformRows, when given, marks the underlay's rows that hold a single colour. */
class FrameComposer
{
public:
    void compose(const juce::Image::BitmapData& layer, const juce::Image::BitmapData& underlay,
                 const juce::Image::BitmapData& dest, const std::vector<bool>* uniformRows = nullptr);

private:
    std::vector<int> sourceX, sourceY, weightX, weightY;
    std::vector<juce::int16> pairWeights;
    std::vector<juce::uint32> rowAbove, rowBelow;
    int rowAboveIndex = -1, rowBelowIndex = -1;
    std::vector<juce::uint8> stretched;
    std::vector<juce::uint32> blended;
};

} // namespace raster
} // namespace quenor::ui
