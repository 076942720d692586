/*
 * Gives each of the eight characters a name, a tag line and a body text, and shows the chosen one
 * in a fixed 248 x 160 design box. setCharacter does all layout work once: it wraps the body with
 * layoutBodyText, measures cap heights and stores baselines relative to the block's vertical
 * centre. paint only scales those stored positions to the component and shifts them by the
 * vertical offset. textsForCharacter and the panel both clamp the index to 0..7, so an
 * out-of-range index never reads outside the table.
 */
#include "ui/CharacterDescription.h"

#include <array>

#include "ui/NimbraLookAndFeel.h"

namespace quenor::ui
{

namespace
{
// The row order is the character index that setCharacter and textsForCharacter take.
constexpr std::array<CharacterText, 8> characterTexts { {
    { "DEFAULT", "8-LINE FEEDBACK DELAY NETWORK",
      "Open water on a windless day. The sound settles into a clear, even space and fades without leaving a "
      "colour of its own. Evolution stirs the surface, slowly, from below." },
    { "BLOOM", "RISING TAPS, DOUBLE DIFFUSION",
      "The note goes under, and a moment later the water answers. A slow swell rises behind every sound and "
      "opens like something blooming in the dark. Evolution lets it rise longer and fuller." },
    { "DRIFT", "SPECTRAL FEEDBACK KERNELS",
      "A tail that never stays where it began. It leaves the surface as light and air and sinks, turn by turn, "
      "into warmth and weight. Evolution sends it further on its way." },
    { "VEIL", "ALL-PASS TRANSIENT DISPERSER",
      "Every attack dissolves before it lands, like a shape seen through moving water. Drums and plucked "
      "strings arrive as soft clouds, their edges gone. Evolution draws the veil closer." },
    { "CURRENT", "COHERENT FLOW FIELD",
      "One slow current carries the whole space with it. Colour, depth and direction turn together, the way a "
      "body of water turns: wide, liquid, never still. Evolution sets how hard it pulls." },
    { "FATHOM", "MODELLED 16-LINE TIDAL NETWORK",
      "Deep water with a tide of its own. The space opens and closes in long, slow breaths, dense and smooth "
      "as the dark below the light. Evolution brings the tide in; at zero the depth stands still." },
    { "UNDERTOW", "REVERSED VOICES IN TEMPO",
      "What you just played is pulled back under and returned in reverse: at pitch, an octave above, an "
      "octave below, in step with the tempo of the song. Evolution lets the three voices in, one by one." },
    { "SPUME", "28 ALL-PASS INPUT DIFFUSER",
      "Every sound breaks before it reaches the deep. The strike dissolves into a fine, slow spray that hangs "
      "for a moment and then sinks into the water below. Evolution turns the wave from a clean strike into "
      "pure spume." },
} };

juce::Font nameFont() { return makeFont(20.0f, juce::Font::bold, 0.055f); }
juce::Font tagFont() { return makeFont(8.5f, juce::Font::bold, 0.095f); }
juce::Font bodyFont() { return makeFont(10.5f, juce::Font::plain, 0.012f); }

juce::Colour bodyColour()
{
    return NimbraLookAndFeel::textPrimary().interpolatedWith(NimbraLookAndFeel::textMuted(), 0.45f);
}

juce::Path outlineOf(const juce::GlyphArrangement& glyphs)
{
    juce::Path path;
    glyphs.createPath(path);
    return path;
}

// Draws the text with its first ink exactly at x = 0, so the name, the tag line and the body share
// one visible left edge whatever the first letters' side bearings are.
void drawTextAt(juce::Graphics& g, const juce::Font& font, const char* text, float baseline, juce::Colour colour)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, juce::String(text), 0.0f, baseline);
    // The outline's left bound is the first ink, so shifting by its negative moves that ink onto x
    // = 0.
    const auto inkLeft = outlineOf(glyphs).getBounds().getX();
    glyphs.moveRangeOfGlyphs(0, -1, -inkLeft, 0.0f);
    g.setColour(colour);
    glyphs.draw(g);
}

juce::TextLayout layoutAt(const juce::AttributedString& text, float width)
{
    juce::TextLayout layout;
    layout.createLayout(text, width);
    return layout;
}

float lastLineWidth(const juce::TextLayout& layout)
{
    // Width of the last line's own bounds. Callers only ask for it when the layout has at least
    // two lines.
    return layout.getLine(layout.getNumLines() - 1).getLineBoundsX().getLength();
}
} // namespace

const CharacterText& textsForCharacter(int index)
{
    return characterTexts[static_cast<size_t>(juce::jlimit(0, 7, index))];
}

float capHeight(const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, "H", 0.0f, 0.0f);
    // The glyph sits on baseline 0 and its ink lies above it at negative y, so negating the top
    // gives a positive height.
    return -outlineOf(glyphs).getBounds().getY();
}

juce::TextLayout layoutBodyText(const char* text, float width)
{
    juce::AttributedString attributed;
    attributed.append(juce::String(text), bodyFont(), bodyColour());
    attributed.setJustification(juce::Justification::topLeft);
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.setLineSpacing(3.5f);

    // A last line counts as too short below a quarter of the width, for example under 62 units at
    // the 248 design width.
    auto full = layoutAt(attributed, width);
    const auto minimumLastLine = 0.25f * width;
    if (full.getNumLines() < 2 || lastLineWidth(full) >= minimumLastLine)
        return full;

    // At width 248 this tries 247 down to 211, which is 37 layouts. It keeps the first one with
    // the same line count and a long enough last line; otherwise it returns the full-width layout.
    for (auto w = width - 1.0f; w >= 0.85f * width; w -= 1.0f)
    {
        auto narrower = layoutAt(attributed, w);
        if (narrower.getNumLines() == full.getNumLines() && lastLineWidth(narrower) >= minimumLastLine)
            return narrower;
    }
    return full;
}

CharacterDescription::CharacterDescription()
{
    setComponentID("character-description");
    setAccessible(true);
    setInterceptsMouseClicks(false, false);
    setCharacter(0);
}

CharacterDescription::~CharacterDescription() = default;

void CharacterDescription::setCharacter(int index)
{
    characterIndex = juce::jlimit(0, 7, index);
    const auto& row = textsForCharacter(characterIndex);

    bodyLayout = layoutBodyText(row.bodyText, designWidth);

    const auto ct = capHeight(nameFont());
    const auto cg = capHeight(tagFont());
    const auto cb = capHeight(bodyFont());

    // Line origins are baselines. With one line, first and last are equal, so the body adds no
    // height beyond its cap height.
    float first = 0.0f;
    float last = 0.0f;
    if (bodyLayout.getNumLines() > 0)
    {
        first = bodyLayout.getLine(0).lineOrigin.y;
        last = bodyLayout.getLine(bodyLayout.getNumLines() - 1).lineOrigin.y;
    }

    // The block's height runs from the title's cap top to the last body baseline. It adds 15 units
    // to the tag, 18 to the divider, the 1-unit divider, then 16 to the body's cap top.
    const auto h = ct + 15.0f + cg + 18.0f + 1.0f + 16.0f + cb + (last - first);
    // Places the title's cap top at -h/2. The steps below then put the last body baseline at +h/2,
    // so the block is centred on 0.
    titleBaseline = ct - h / 2.0f;
    tagBaseline = titleBaseline + 15.0f + cg;
    dividerY = tagBaseline + 18.0f;
    // Subtracting first puts the first body line's cap top 16 units below the divider, whatever
    // the layout's own top margin is.
    bodyTop = dividerY + 1.0f + 16.0f + cb - first;
    bodyBottom = bodyTop + last;

    setTitle(row.name);
    // Screen readers get the tag line and the body as one sentence, with the name as the title.
    setDescription(juce::String(row.tagLine) + ". " + row.bodyText);
    repaint();
}

void CharacterDescription::setVerticalOffset(float pixels)
{
    verticalOffset = pixels;
    repaint();
}

void CharacterDescription::paint(juce::Graphics& g)
{
    // One uniform scale fits the design box inside the component, so the text keeps its
    // proportions.
    const auto s = juce::jmin(static_cast<float>(getHeight()) / designHeight,
                              static_cast<float>(getWidth()) / designWidth);

    g.setColour(NimbraLookAndFeel::outline().withAlpha(0.75f));
    // The divider is filled in pixel space, outside the transform, on a rounded row at least one
    // pixel thick, so it stays a sharp line at any scale.
    g.fillRect(0, juce::roundToInt(s * dividerY + verticalOffset), getWidth(), juce::jmax(1, juce::roundToInt(s)));

    juce::Graphics::ScopedSaveState saved(g);
    // Scaling first and translating second adds verticalOffset in pixels, so design y = 0 lands on
    // that row.
    g.addTransform(juce::AffineTransform::scale(s).translated(0.0f, verticalOffset));
    const auto& row = textsForCharacter(characterIndex);
    drawTextAt(g, nameFont(), row.name, titleBaseline, NimbraLookAndFeel::textPrimary());
    drawTextAt(g, tagFont(), row.tagLine, tagBaseline, NimbraLookAndFeel::textMuted());
    bodyLayout.draw(g, { 0.0f, bodyTop, designWidth, bodyLayout.getHeight() });
}

std::unique_ptr<juce::AccessibilityHandler> CharacterDescription::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::staticText);
}

} // namespace quenor::ui
