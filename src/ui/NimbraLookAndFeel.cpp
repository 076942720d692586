/*
 * Draws the editor's controls from a fixed dark palette plus one mutable accent colour. The
 * constructor writes stock colour IDs from that palette, and setAccentColour rewrites only the
 * accent-dependent ones, so the two lists must stay in step. Most drawing methods derive a size
 * factor from the control's size against a design size and clamp it. The popup hooks get their
 * factor from the combo box that getOptionsForComboBoxPopupMenu names as target, so the menu
 * matches the box. Highlight text colour comes from WCAG luminance and contrast.
 */
#include "ui/NimbraLookAndFeel.h"

#include <cmath>

namespace quenor::ui
{

namespace
{
// Every drawing scales from its design size by one factor held inside this band, so a tiny or a
// huge control still reads as the same control.
float clampScale(float s, float lowest = 0.65f, float highest = 1.75f)
{
    // For example, a factor of 0.5 becomes 0.65 and a factor of 2 becomes 1.75.
    return s < lowest ? lowest : juce::jmin(highest, s);
}

float linearised(float channel)
{
    // Inverse sRGB transfer on a 0-1 channel: 0.5 gives about 0.214, and values up to 0.04045 take
    // the linear segment.
    return channel <= 0.04045f ? channel / 12.92f : std::pow((channel + 0.055f) / 1.055f, 2.4f);
}

float contrastRatio(float luminanceA, float luminanceB)
{
    // Argument order does not matter; the result runs from 1 (equal) to 21 (white against black,
    // 1.05 / 0.05).
    return (juce::jmax(luminanceA, luminanceB) + 0.05f) / (juce::jmin(luminanceA, luminanceB) + 0.05f);
}

juce::PathStrokeType roundStroke(float width)
{
    // Rounded joints and caps give chevrons and arcs soft ends.
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

juce::Rectangle<float> insetOutline(float width, float height, float inset)
{
    // A 1-pixel stroke on a 0.5 inset lies wholly inside the bounds; sizes floor at zero for tiny
    // areas.
    return { inset, inset, juce::jmax(width - 2.0f * inset, 0.0f), juce::jmax(height - 2.0f * inset, 0.0f) };
}

// Shared by item drawing and item measuring, so a measured width matches the drawn text.
juce::Font popupItemFont(float s) { return makeFont(12.5f * s, juce::Font::bold, 0.025f); }
} // namespace

juce::Font makeFont(float height, int styleFlags, float kerning)
{
    juce::Font font(juce::Font::getDefaultSansSerifFontName(), height, styleFlags);
    font.setExtraKerningFactor(kerning);
    return font;
}

float relativeLuminance(juce::Colour colour)
{
    const auto r = linearised(colour.getFloatRed());
    const auto g = linearised(colour.getFloatGreen());
    const auto b = linearised(colour.getFloatBlue());
    // The weights sum to 1, so white gives 1 and pure green gives 0.7152.
    return 0.7152f * g + 0.2126f * r + 0.0722f * b;
}

bool getBoolProperty(const juce::Component& component, const char* propertyName)
{
    return static_cast<bool>(component.getProperties().getWithDefault(juce::Identifier(propertyName), juce::var(false)));
}

NimbraLookAndFeel::NimbraLookAndFeel()
{
    setColour(juce::Slider::rotarySliderOutlineColourId, outline());
    setColour(juce::Slider::rotarySliderFillColourId, accent);
    setColour(juce::Slider::thumbColourId, accent);
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxTextColourId, textPrimary());
    setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Label::textColourId, textPrimary());
    setColour(juce::ComboBox::textColourId, textPrimary());
    // Alpha 254 keeps the colour from counting as opaque, so the area outside the rounded corners
    // is not forced solid where semi-transparent windows exist.
    setColour(juce::PopupMenu::backgroundColourId, surface().withAlpha(static_cast<juce::uint8>(254)));
    setColour(juce::PopupMenu::textColourId, textPrimary());
    setColour(juce::PopupMenu::highlightedBackgroundColourId, accent.withAlpha(0.88f));
    // Also derived from the accent, so setAccentColour recomputes it.
    setColour(juce::PopupMenu::highlightedTextColourId, highlightedTextColour(accent));
    setColour(juce::ToggleButton::textColourId, textPrimary());
    setColour(juce::ToggleButton::tickColourId, accent);
    setColour(juce::ToggleButton::tickDisabledColourId, textMuted().withMultipliedAlpha(0.45f));
    setColour(juce::ResizableWindow::backgroundColourId, backgroundDeep());
    setColour(juce::TooltipWindow::backgroundColourId, surface());
    setColour(juce::TooltipWindow::textColourId, textPrimary());
    setColour(juce::TooltipWindow::outlineColourId, outline());
}

NimbraLookAndFeel::~NimbraLookAndFeel() = default;

void NimbraLookAndFeel::setAccentColour(juce::Colour newAccent)
{
    accent = newAccent;
    setColour(juce::Slider::rotarySliderFillColourId, accent);
    setColour(juce::Slider::thumbColourId, accent);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, accent.withAlpha(0.88f));
    setColour(juce::PopupMenu::highlightedTextColourId, highlightedTextColour(accent));
    setColour(juce::ToggleButton::tickColourId, accent);
}

juce::Colour NimbraLookAndFeel::contrastingTextColour(juce::Colour background)
{
    const auto dark = backgroundDeep();
    const auto light = juce::Colours::white;
    const auto lb = relativeLuminance(background);
    const auto darkRatio = contrastRatio(relativeLuminance(dark), lb);
    const auto lightRatio = contrastRatio(relativeLuminance(light), lb);
    // The default accent at 0.88 over the surface has luminance about 0.44, giving contrast about
    // 9.2 against backgroundDeep and 2.2 against white, so backgroundDeep wins.
    return darkRatio >= lightRatio ? dark : light;
}

juce::Colour NimbraLookAndFeel::highlightedTextColour(juce::Colour accentColour)
{
    return contrastingTextColour(surface().overlaidWith(accentColour.withAlpha(0.88f)));
}

float NimbraLookAndFeel::popupScale(const juce::PopupMenu::Options& options)
{
    if (auto* box = dynamic_cast<juce::ComboBox*>(options.getTargetComponent()))
    {
        // 40 px is the design height: a 30 px box gives 0.75.
        const auto s = static_cast<float>(box->getHeight()) / 40.0f;
        return clampScale(s);
    }
    return 1.0f;
}

//==============================================================================
void NimbraLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    juce::Graphics::ScopedSaveState saved(g);

    // The 0.7 inset keeps the 1-pixel outline inside the bounds, and a corner radius of half the
    // height gives semicircular ends.
    const auto pill = button.getLocalBounds().toFloat().reduced(0.7f);
    const auto h = pill.getHeight();
    const bool on = button.getToggleState();
    const float alphaMul = button.isEnabled() ? 1.0f : 0.4f;
    // The design height is 38.6, so a 38.6 px toggle draws at factor 1.
    const auto s = clampScale(h / 38.6f);

    g.setColour(surface().withAlpha(0.74f).withMultipliedAlpha(alphaMul));
    g.fillRoundedRectangle(pill, h / 2.0f);
    g.setColour(outline().withAlpha(0.84f).withMultipliedAlpha(alphaMul));
    g.drawRoundedRectangle(pill, h / 2.0f, 1.0f);

    const auto dotDiameter = 7.0f * s;
    const auto dot = juce::Rectangle<float>(dotDiameter, dotDiameter)
                         .withCentre({ pill.getX() + 17.0f * s, pill.getCentreY() });
    g.setColour((on ? accent : textMuted().darker(0.28f).withAlpha(0.66f)).withMultipliedAlpha(alphaMul));
    g.fillEllipse(dot);
    if (on)
    {
        g.setColour(accent.withAlpha(0.15f * alphaMul));
        g.drawEllipse(dot.expanded(3.0f * s), 1.0f);
    }

    const auto text = button.getButtonText().toUpperCase();
    const auto textLeft = pill.getX() + 32.0f * s;
    // Text runs from 32 units in to 10 units short of the right edge: a 120 px pill at factor 1
    // leaves 120 - 32 - 10 = 78 px.
    const auto available = juce::jmax(juce::jmax(pill.getRight() - textLeft, 0.0f) - 10.0f * s, 0.0f);
    // Returning here also keeps the stretch division below from seeing a zero width.
    if (text.isEmpty() || available <= 0.0f || h <= 0.0f)
        return;

    // Squeezed rather than elided: the two toggle words must always be read whole.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(makeFont(11.0f * s, juce::Font::bold, 0.075f), text, 0.0f, 0.0f);
    auto box = glyphs.getBoundingBox(0, -1, false);
    // Text 100 px wide in 78 px is stretched by 0.78; the bounds are measured again because
    // positioning uses the squeezed box.
    if (box.getWidth() > available && box.getWidth() > 0.0f)
    {
        glyphs.stretchRangeOfGlyphs(0, -1, available / box.getWidth());
        box = glyphs.getBoundingBox(0, -1, false);
    }
    // Placement uses the visible glyph bounds rather than font metrics, so the caps sit optically
    // centred on the pill.
    glyphs.moveRangeOfGlyphs(0, -1, textLeft - box.getX(), pill.getCentreY() - box.getCentreY());
    g.setColour((on ? accent : textMuted()).withMultipliedAlpha(alphaMul));
    glyphs.draw(g);
}

//==============================================================================
void NimbraLookAndFeel::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                                           const juce::PopupMenu::Options& options)
{
    const auto s = popupScale(options);
    const auto background = findColour(juce::PopupMenu::backgroundColourId);

    // Without semi-transparent windows the corners outside the rounded rectangle are filled opaque
    // instead of being left undefined.
    if (!juce::Desktop::canUseSemiTransparentWindows())
        g.fillAll(background.withAlpha(1.0f));

    const auto area = insetOutline(static_cast<float>(width), static_cast<float>(height), 0.5f);
    g.setColour(background);
    g.fillRoundedRectangle(area, 10.0f * s);
    g.setColour(outline().brighter(0.07f));
    g.drawRoundedRectangle(area, 10.0f * s, 1.0f);
}

void NimbraLookAndFeel::drawPopupMenuItemWithOptions(juce::Graphics& g, const juce::Rectangle<int>& areaInt,
                                                     bool isHighlighted, const juce::PopupMenu::Item& item,
                                                     const juce::PopupMenu::Options& options)
{
    const auto s = popupScale(options);
    const auto area = areaInt.toFloat();
    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();

    if (item.isSeparator)
    {
        g.setColour(outline().withAlpha(0.86f));
        // A 1-pixel line centred vertically and inset 6 units at each end.
        g.fillRect(juce::Rectangle<float>(x + 6.0f * s, y + (h - 1.0f) / 2.0f, w - 12.0f * s, 1.0f));
        return;
    }

    // Disabled items never show the highlight.
    const bool highlighted = isHighlighted && item.isEnabled;
    if (highlighted)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        // The inset leaves a gap between the rounded highlight and the menu edges.
        g.fillRoundedRectangle(area.reduced(6.0f * s, s), 7.0f * s);
    }

    auto textColour = findColour(highlighted ? juce::PopupMenu::highlightedTextColourId
                                             : juce::PopupMenu::textColourId);
    if (!item.isEnabled)
        textColour = textColour.withMultipliedAlpha(0.42f);

    if (item.isTicked)
    {
        const auto diameter = 6.0f * s;
        // In a highlighted row the dot takes the text colour, because an accent dot would vanish
        // on the accent background.
        g.setColour(highlighted ? textColour : accent);
        g.fillEllipse(juce::Rectangle<float>(diameter, diameter).withCentre({ x + 20.0f * s, y + h / 2.0f }));
    }

    const auto textX = x + 36.0f * s;
    // The right margin mirrors the 36-unit left one: a 200 px row at factor 1 leaves 128 px, and
    // drawText elides anything longer.
    const auto textW = juce::jmax(juce::jmax(x + w - textX, 0.0f) - 36.0f * s, 0.0f);
    g.setColour(textColour);
    g.setFont(popupItemFont(s));
    g.drawText(item.text, juce::Rectangle<float>(textX, y, textW, h), juce::Justification::centredLeft, true);
}

void NimbraLookAndFeel::getIdealPopupMenuItemSizeWithOptions(const juce::String& text, bool isSeparator,
                                                             int standardMenuItemHeight, int& idealWidth,
                                                             int& idealHeight, const juce::PopupMenu::Options& options)
{
    const auto s = popupScale(options);
    if (isSeparator)
    {
        // Separators get a fixed size independent of any text.
        idealWidth = juce::roundToInt(72.0f * s);
        idealHeight = juce::roundToInt(9.0f * s);
        return;
    }

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(popupItemFont(s), text, 0.0f, 0.0f);
    // Whitespace is included, and the 72 units add the two 36-unit margins used when drawing; ceil
    // keeps the width from falling below the text.
    const auto textWidth = glyphs.getBoundingBox(0, -1, true).getWidth();
    idealWidth = juce::roundToInt(std::ceil(textWidth + 72.0f * s));
    // A positive standard height wins; combo box menus set one to 32 units in
    // getOptionsForComboBoxPopupMenu.
    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : juce::roundToInt(32.0f * s);
}

int NimbraLookAndFeel::getPopupMenuBorderSizeWithOptions(const juce::PopupMenu::Options& options)
{
    return juce::roundToInt(6.0f * popupScale(options));
}

//==============================================================================
void NimbraLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int,
                                     int, juce::ComboBox& box)
{
    juce::Graphics::ScopedSaveState saved(g);

    const auto s = clampScale(static_cast<float>(height) / 40.0f);
    const float alphaMul = box.isEnabled() ? 1.0f : 0.42f;
    // Passing true counts focus on a child such as the text label; an open popup also keeps the
    // accent outline.
    const bool active = box.hasKeyboardFocus(true) || box.isPopupActive();
    const auto area = insetOutline(static_cast<float>(width), static_cast<float>(height), 0.5f);

    g.setColour((isButtonDown ? surface().brighter(0.1f) : surface()).withAlpha(0.78f * alphaMul));
    g.fillRoundedRectangle(area, 10.0f * s);
    g.setColour((active ? accent : outline()).withAlpha(0.86f * alphaMul));
    g.drawRoundedRectangle(area, 10.0f * s, 1.0f);

    // The arrow sits 16 units from the right edge, inside the 32-unit space positionComboBoxText
    // leaves clear of text.
    const auto cx = area.getRight() - 16.0f * s;
    const auto cy = area.getCentreY();
    juce::Path arrow;
    arrow.startNewSubPath(cx - 3.5f * s, cy - 1.7f * s);
    arrow.lineTo(cx, cy + 1.9f * s);
    arrow.lineTo(cx + 3.5f * s, cy - 1.7f * s);
    g.setColour(textMuted().withAlpha(0.88f * alphaMul));
    g.strokePath(arrow, roundStroke(1.35f * s));
}

juce::Font NimbraLookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    const auto s = clampScale(static_cast<float>(box.getHeight()) / 40.0f);
    return makeFont(12.5f * s, juce::Font::bold, 0.025f);
}

void NimbraLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    const auto s = clampScale(static_cast<float>(box.getHeight()) / 40.0f);
    // Equal insets on both sides keep centred text centred on the box itself: a 200 x 40 box puts
    // the label at x 32, width 136. The jmax stops narrow boxes going negative.
    const auto inset = juce::roundToInt(32.0f * s);
    label.setBounds(inset, 0, juce::jmax(0, box.getWidth() - 2 * inset), box.getHeight());
    label.setFont(getComboBoxFont(box));
    label.setJustificationType(juce::Justification::centred);
}

juce::PopupMenu::Options NimbraLookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label&)
{
    const auto s = clampScale(static_cast<float>(box.getHeight()) / 40.0f);
    const auto grow = juce::roundToInt(4.0f * s);
    // Naming the box as target is what lets popupScale find its height; the target area grows
    // vertically so the menu opens clear of the box outline.
    return juce::PopupMenu::Options()
        .withTargetComponent(&box)
        .withTargetScreenArea(box.getScreenBounds().expanded(0, grow))
        .withInitiallySelectedItem(box.getSelectedId())
        .withMinimumWidth(box.getWidth())
        .withMaximumNumColumns(1)
        .withStandardItemHeight(juce::roundToInt(32.0f * s));
}

//==============================================================================
void NimbraLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    const auto background = label.findColour(juce::Label::backgroundColourId);
    // The constructor sets this transparent, so only labels given their own colour get a fill.
    if (!background.isTransparent())
    {
        g.setColour(background);
        g.fillRoundedRectangle(label.getLocalBounds().toFloat(), 5.0f);
    }

    const bool enabled = label.isEnabled();
    const float alphaMul = enabled ? 1.0f : 0.42f;
    // While editing, the text editor draws the text, so it is skipped here.
    if (!label.isBeingEdited())
    {
        const auto textArea = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        const auto font = getLabelFont(label);
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alphaMul));
        g.setFont(font);
        g.drawFittedText(label.getText(), textArea, label.getJustificationType(),
                         juce::jmax(1, juce::roundToInt(static_cast<float>(textArea.getHeight()) / font.getHeight())),
                         label.getMinimumHorizontalScale());
    }

    const auto w = static_cast<float>(label.getWidth());
    const auto h = static_cast<float>(label.getHeight());
    const auto outlineColour = label.findColour(juce::Label::outlineColourId);
    if (!outlineColour.isTransparent())
    {
        g.setColour(outlineColour.withMultipliedAlpha(alphaMul));
        g.drawRoundedRectangle(insetOutline(w, h, 0.5f), 5.0f, 1.0f);
    }

    // Passing false means only the label's own focus counts; the property lets a label opt out of
    // the ring, which is inset 1.5 to sit inside any outline.
    if (label.hasKeyboardFocus(false) && !label.isBeingEdited() && !getBoolProperty(label, "suppressFocusOutline"))
    {
        // A blend 55% of the way from the default accent to the current one.
        g.setColour(defaultAccent().interpolatedWith(accent, 0.55f).withAlpha(0.78f));
        g.drawRoundedRectangle(insetOutline(w, h, 1.5f), 4.0f, 1.0f);
    }
}

juce::Font NimbraLookAndFeel::getLabelFont(juce::Label& label)
{
    const auto font = label.getFont();
    const auto upper = juce::jmax(9.0f, 0.78f * static_cast<float>(label.getHeight()));
    // The height stays between 9 and the larger of 9 and 78% of the label height: a 20 px font in
    // an 18 px label becomes about 14.04, and a 7 px font becomes 9. The typeface becomes the
    // default sans-serif.
    const auto height = font.getHeight() < 9.0f ? 9.0f : juce::jmin(upper, font.getHeight());
    return makeFont(height, font.isBold() ? juce::Font::bold : juce::Font::plain, font.getExtraKerningFactor());
}

//==============================================================================
void NimbraLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    juce::Graphics::ScopedSaveState saved(g);

    // The "hero" property selects the larger design (224 instead of 80), thicker strokes and the
    // ring of dots.
    const bool hero = getBoolProperty(slider, "hero");
    const bool enabled = slider.isEnabled();
    const auto pos = juce::jlimit(0.0f, 1.0f, sliderPos);
    const auto valueAngle = rotaryStartAngle + pos * (rotaryEndAngle - rotaryStartAngle);
    const auto valueColour = accent.withMultipliedAlpha(enabled ? 1.0f : 0.35f);

    // The ceiling here is 1.5, not the usual 1.75: an 80 px knob draws at 1, and a 40 px knob
    // gives 0.5, raised to 0.65.
    const auto s = clampScale(static_cast<float>(juce::jmin(width, height)) / (hero ? 224.0f : 80.0f), 0.65f, 1.5f);
    const auto inset = s * (hero ? 8.0f : 6.0f);
    const auto reduced = juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(y),
                                                static_cast<float>(width), static_cast<float>(height))
                             .reduced(inset);
    const auto d = juce::jmax(0.0f, juce::jmin(reduced.getWidth(), reduced.getHeight()));
    const auto dial = juce::Rectangle<float>(d, d).withCentre(reduced.getCentre());
    const auto r = d / 2.0f;
    const auto cx = dial.getCentreX();
    const auto cy = dial.getCentreY();
    // A radius of 3 or less is too small to draw anything meaningful.
    if (r <= 3.0f)
        return;

    const auto trackWidth = s * (hero ? 4.0f : 2.6f);

    if (hero)
    {
        const auto dotRadius = r + 2.5f * s;
        const auto dotDiameter = 1.8f * s;
        // Eleven dots mark each tenth of the range and light once pos reaches them. sin for x and
        // minus cos for y measure angles clockwise from twelve o'clock, as addCentredArc does.
        for (int i = 0; i <= 10; ++i)
        {
            const auto t = static_cast<float>(i) / 10.0f;
            const auto angle = rotaryStartAngle + t * (rotaryEndAngle - rotaryStartAngle);
            const juce::Point<float> centre(cx + std::sin(angle) * dotRadius, cy - std::cos(angle) * dotRadius);
            g.setColour(pos >= t ? valueColour.withAlpha(0.52f) : outline().withAlpha(0.72f));
            g.fillEllipse(juce::Rectangle<float>(dotDiameter, dotDiameter).withCentre(centre));
        }
    }

    // Pulling the arc in by 0.6 of the stroke width keeps the stroke inside the dial.
    const auto arcRadius = r - 0.6f * trackWidth;
    juce::Path track;
    track.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(outline().withMultipliedAlpha(enabled ? 0.72f : 0.34f));
    g.strokePath(track, roundStroke(trackWidth));

    // At the start position only the track shows.
    if (pos > 0.0001f)
    {
        juce::Path value;
        value.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);
        g.setColour(valueColour.withAlpha(hero ? 0.1f : 0.075f));
        // A wide, faint stroke under the value arc gives it a glow.
        g.strokePath(value, roundStroke(trackWidth + s * (hero ? 7.0f : 5.0f)));
        g.setColour(valueColour);
        g.strokePath(value, roundStroke(trackWidth));
    }

    const auto bodyInset = s * (hero ? 13.0f : 10.0f);
    // The knob body sits inside the track ring, floored at zero size.
    const auto bodySide = juce::jmax(d - 2.0f * bodyInset, 0.0f);
    const juce::Rectangle<float> body(dial.getX() + bodyInset, dial.getY() + bodyInset, bodySide, bodySide);

    g.setColour(juce::Colours::black.withAlpha(0.34f));
    // The shadow is the body's ellipse shifted down.
    g.fillEllipse(body.translated(0.0f, s * (hero ? 2.5f : 1.7f)));

    juce::ColourGradient bodyFill(surface().brighter(0.11f), body.getTopLeft(), backgroundDeep().brighter(0.08f),
                                  body.getBottomRight(), false);
    // The darker stop at 0.46 lets the diagonal gradient dip in the middle before lightening
    // towards the bottom right.
    bodyFill.addColour(0.46, surface().darker(0.12f));
    g.setGradientFill(bodyFill);
    g.fillEllipse(body);

    g.setColour(outline().brighter(0.07f).withAlpha(0.88f));
    g.drawEllipse(body.reduced(0.5f * s), s);

    g.setColour(textPrimary().withAlpha(0.045f));
    // A faint inner ring adds depth to the body.
    g.drawEllipse(body.reduced(s * (hero ? 5.0f : 3.5f)), 0.8f * s);
}

//==============================================================================
void NimbraLookAndFeel::drawCornerResizer(juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    g.setColour(isMouseDragging ? accent.withAlpha(0.9f)
                : isMouseOver   ? accent.withAlpha(0.66f)
                                : textMuted().withAlpha(0.36f));

    // Three diagonal strokes 4 px apart step in from a 4.5 px margin at the bottom-right corner;
    // the outermost is thicker.
    const auto right = static_cast<float>(w) - 4.5f;
    const auto bottom = static_cast<float>(h) - 4.5f;
    for (int i = 0; i < 3; ++i)
    {
        const auto o = 4.0f * static_cast<float>(i);
        g.drawLine(right - o - 3.0f, bottom - o, right - o, bottom - o - 3.0f, i == 0 ? 1.4f : 1.0f);
    }
}

void NimbraLookAndFeel::drawCharacterStepButton(juce::Graphics& g, juce::Rectangle<float> bounds, bool isNext,
                                                float hoverAmount)
{
    const auto s = clampScale(bounds.getHeight() / 40.0f);
    const auto cx = bounds.getCentreX();
    const auto cy = bounds.getCentreY();
    // Flipping the sign of hx moves the tip to the right for next and to the left for previous.
    const auto hx = isNext ? 2.25f * s : -2.25f * s;

    juce::Path chevron;
    chevron.startNewSubPath(cx - hx, cy - 4.5f * s);
    chevron.lineTo(cx + hx, cy);
    chevron.lineTo(cx - hx, cy + 4.5f * s);

    g.setColour(backgroundDeep().withAlpha(0.7f));
    // A wider dark stroke underneath outlines the chevron so it reads over any background.
    g.strokePath(chevron, roundStroke(3.35f * s));
    // hoverAmount is clamped, so easing overshoot cannot push the colour past the accent.
    g.setColour(textMuted().withAlpha(0.88f).interpolatedWith(accent, juce::jlimit(0.0f, 1.0f, hoverAmount)));
    g.strokePath(chevron, roundStroke(1.35f * s));
}

} // namespace quenor::ui
