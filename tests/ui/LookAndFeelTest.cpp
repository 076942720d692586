/*
 * Checks NimbraLookAndFeel against fixed numbers and against its own rendering. Colour, contrast,
 * font and geometry tests read values back directly. Drawing tests render a call with renderImage
 * and count changed pixels with differingPixels, so two states either match exactly or differ
 * somewhere. Each test makes its own look-and-feel, so an accent set in one test never reaches
 * another. The focus-ring test puts its labels in a ScreenWindow so they can take real keyboard
 * focus.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/NimbraLookAndFeel.h"

using quenor::ui::NimbraLookAndFeel;
using namespace quenor::ui::test;

namespace
{
// Only the target is set; popupScale reads its height only when the target is a ComboBox, and the
// last two checks of the popup-scale test expect 1.0 otherwise.
juce::PopupMenu::Options optionsFor(juce::Component* target)
{
    return juce::PopupMenu::Options().withTargetComponent(target);
}
} // namespace

TEST(NimbraLookAndFeel, ColourTableFollowsPaletteAndAccent)
{
    NimbraLookAndFeel lf;
    EXPECT_EQ(lf.findColour(juce::Slider::rotarySliderOutlineColourId), NimbraLookAndFeel::outline());
    EXPECT_EQ(lf.findColour(juce::Slider::rotarySliderFillColourId), NimbraLookAndFeel::defaultAccent());
    EXPECT_EQ(lf.findColour(juce::ResizableWindow::backgroundColourId), NimbraLookAndFeel::backgroundDeep());
    EXPECT_EQ(lf.findColour(juce::TooltipWindow::backgroundColourId), NimbraLookAndFeel::surface());

    // The popup background is the surface colour at alpha 254 rather than fully opaque, so it is
    // compared with its alpha raised back to 255.
    const auto popupBackground = lf.findColour(juce::PopupMenu::backgroundColourId);
    EXPECT_EQ(popupBackground.getAlpha(), 254);
    EXPECT_EQ(popupBackground.withAlpha(static_cast<juce::uint8>(255)), NimbraLookAndFeel::surface());

    // Disabled ticks keep the muted text colour's RGB and drop only the alpha, to 115.
    const auto tickDisabled = lf.findColour(juce::ToggleButton::tickDisabledColourId);
    EXPECT_EQ(tickDisabled.getAlpha(), 115);
    EXPECT_EQ(tickDisabled.withAlpha(static_cast<juce::uint8>(255)), NimbraLookAndFeel::textMuted());

    // With the default accent, the contrast rule tested below picks backgroundDeep for highlighted
    // text.
    EXPECT_EQ(lf.findColour(juce::PopupMenu::highlightedTextColourId), NimbraLookAndFeel::backgroundDeep());
}

TEST(NimbraLookAndFeel, AccentRewritesOnlyItsColourIdsAndIsIdempotent)
{
    NimbraLookAndFeel lf;
    const juce::Colour fathom(0xff2f7fe0);
    lf.setAccentColour(fathom);

    // The outline and label text ids are controls that the accent must leave alone; the
    // highlighted text id at index 3 is derived from the accent, so only its stability is checked.
    const int ids[] = { juce::Slider::rotarySliderFillColourId, juce::Slider::thumbColourId,
                        juce::PopupMenu::highlightedBackgroundColourId, juce::PopupMenu::highlightedTextColourId,
                        juce::ToggleButton::tickColourId, juce::Slider::rotarySliderOutlineColourId,
                        juce::Label::textColourId };
    std::vector<juce::Colour> first;
    for (auto id : ids)
        first.push_back(lf.findColour(id));

    EXPECT_EQ(first[0], fathom);
    EXPECT_EQ(first[1], fathom);
    // The highlighted menu background is the accent at 0.88 alpha, not the bare accent.
    EXPECT_EQ(first[2], fathom.withAlpha(0.88f));
    EXPECT_EQ(first[4], fathom);
    EXPECT_EQ(first[5], NimbraLookAndFeel::outline());

    // Setting the same accent again must reproduce every id exactly, derived ones included, so
    // repeated calls cannot drift.
    lf.setAccentColour(fathom);
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(lf.findColour(ids[i]), first[i]) << "colour id " << ids[i];
}

TEST(NimbraLookAndFeel, ContrastRulePicksTheMoreLegibleText)
{
    EXPECT_FLOAT_EQ(quenor::ui::relativeLuminance(juce::Colours::white), 1.0f);
    EXPECT_FLOAT_EQ(quenor::ui::relativeLuminance(juce::Colours::black), 0.0f);
    // Mid grey 0x80 gives about 0.216, not 0.5, so channels are linearised before they are
    // weighted.
    EXPECT_NEAR(quenor::ui::relativeLuminance(juce::Colour(0xff808080)), 0.2158605f, 1e-5f);

    struct Case
    {
        juce::Colour accent;
        juce::Colour expected;
    };
    // Light accents get the deep background as text, and dark ones get white, whichever contrasts
    // more.
    const Case cases[] = {
        { NimbraLookAndFeel::defaultAccent(), NimbraLookAndFeel::backgroundDeep() },
        { juce::Colours::black, juce::Colours::white },
        { juce::Colour(0xff81bfc7), NimbraLookAndFeel::backgroundDeep() }, // Default character
        { juce::Colour(0xff2f7fe0), juce::Colours::white },                // Fathom: dark blue
        { juce::Colours::white, NimbraLookAndFeel::backgroundDeep() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NimbraLookAndFeel::highlightedTextColour(c.accent), c.expected) << c.accent.toString();
}

TEST(NimbraLookAndFeel, PopupScaleFollowsTheComboBoxHeight)
{
    struct Case
    {
        int height;
        float scale;
    };
    // Scale is height / 40 clamped to 0.65-1.75: 20 gives 0.5 and is raised to 0.65, 26 gives
    // exactly 0.65, 60 gives 1.5, and 70 and 200 are capped at 1.75.
    const Case cases[] = { { 20, 0.65f }, { 26, 0.65f }, { 40, 1.0f }, { 60, 1.5f }, { 70, 1.75f }, { 200, 1.75f } };
    for (const auto& c : cases)
    {
        juce::ComboBox box;
        box.setSize(200, c.height);
        EXPECT_FLOAT_EQ(NimbraLookAndFeel::popupScale(optionsFor(&box)), c.scale) << c.height;
    }

    // A 70-pixel Label target and a missing target both fall back to 1.0.
    juce::Label notABox;
    notABox.setSize(200, 70);
    EXPECT_FLOAT_EQ(NimbraLookAndFeel::popupScale(optionsFor(&notABox)), 1.0f);
    EXPECT_FLOAT_EQ(NimbraLookAndFeel::popupScale(juce::PopupMenu::Options()), 1.0f);
}

TEST(NimbraLookAndFeel, PopupAndComboGeometryScales)
{
    NimbraLookAndFeel lf;
    juce::ComboBox box;
    // 60 / 40 = 1.5, which every expected number below assumes.
    box.setSize(300, 60); // scale 1.5
    const auto options = optionsFor(&box);

    int w = 0, h = 0;
    // Separator row: 108 wide and 14 high at this scale, whatever standard height is passed.
    lf.getIdealPopupMenuItemSizeWithOptions({}, true, 48, w, h, options);
    EXPECT_EQ(w, 108);
    EXPECT_EQ(h, 14);
    // A zero standard height falls back to a scaled default of 48; a nonzero one (33 below) is
    // used as given, unscaled.
    lf.getIdealPopupMenuItemSizeWithOptions("Undertow", false, 0, w, h, options);
    EXPECT_EQ(h, 48);
    EXPECT_GT(w, 108);
    lf.getIdealPopupMenuItemSizeWithOptions("Undertow", false, 33, w, h, options);
    EXPECT_EQ(h, 33);
    EXPECT_EQ(lf.getPopupMenuBorderSizeWithOptions(options), 9);

    juce::Label label;
    lf.positionComboBoxText(box, label);
    // The text is inset 48 on each side (48 + 204 + 48 = 300) and centred, with the 12.5 font
    // scaled by 1.5.
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(48, 0, 204, 60));
    EXPECT_EQ(label.getJustificationType(), juce::Justification::centred);
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 12.5f * 1.5f);

    // Combo popups are at least the box's width, have one column and use 48-pixel items. The
    // target area grows 6 pixels above and below, so 60 becomes 72.
    const auto comboOptions = lf.getOptionsForComboBoxPopupMenu(box, label);
    EXPECT_EQ(comboOptions.getTargetComponent(), &box);
    EXPECT_EQ(comboOptions.getMinimumWidth(), 300);
    EXPECT_EQ(comboOptions.getMaximumNumColumns(), 1);
    EXPECT_EQ(comboOptions.getStandardItemHeight(), 48);
    EXPECT_EQ(comboOptions.getTargetScreenArea().getHeight(), 60 + 2 * 6);
}

TEST(NimbraLookAndFeel, BoolPropertyFollowsVarConversion)
{
    juce::Component c;
    // An absent property reads false, the int 1 reads true, and an explicit false reads false
    // again, as var's bool conversion gives.
    EXPECT_FALSE(quenor::ui::getBoolProperty(c, "hero"));
    c.getProperties().set("hero", 1);
    EXPECT_TRUE(quenor::ui::getBoolProperty(c, "hero"));
    c.getProperties().set("hero", false);
    EXPECT_FALSE(quenor::ui::getBoolProperty(c, "hero"));
}

TEST(NimbraLookAndFeel, LabelFontIsClampedToTheLabel)
{
    NimbraLookAndFeel lf;
    juce::Label label;
    // The font height is clamped to between 9 and 0.78 × label height.
    label.setSize(100, 20); // upper bound 0.78 * 20 = 15.6

    struct Case
    {
        float fontHeight;
        float expected;
    };
    // 5 is raised to 9, 12 is kept, and 30 is cut to 15.6. Bold style and the 0.075 kerning must
    // survive the clamp.
    const Case cases[] = { { 5.0f, 9.0f }, { 12.0f, 12.0f }, { 30.0f, 15.6f } };
    for (const auto& c : cases)
    {
        label.setFont(quenor::ui::makeFont(c.fontHeight, juce::Font::bold, 0.075f));
        const auto font = lf.getLabelFont(label);
        EXPECT_NEAR(font.getHeight(), c.expected, 1e-4f) << c.fontHeight;
        EXPECT_TRUE(font.isBold());
        EXPECT_FLOAT_EQ(font.getExtraKerningFactor(), 0.075f);
    }
}

TEST(NimbraLookAndFeel, DrawingEdgeCases)
{
    NimbraLookAndFeel lf;

    // A dial with radius <= 3 after its inset draws nothing at all.
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    const auto tiny = renderImage(20, 20, [&](juce::Graphics& g)
                                  { lf.drawRotarySlider(g, 0, 0, 13, 13, 0.5f, 3.9f, 8.6f, slider); });
    // Compared with a cleared transparent image, so not a single pixel may be touched.
    EXPECT_EQ(differingPixels(tiny, juce::Image(juce::Image::ARGB, 20, 20, true)), 0);

    // Positions outside 0-1 are clamped, so they draw as the ends.
    auto dial = [&](float pos)
    {
        return renderImage(80, 80, [&](juce::Graphics& g) { lf.drawRotarySlider(g, 0, 0, 80, 80, pos, 3.9f, 8.6f, slider); });
    };
    EXPECT_EQ(differingPixels(dial(-0.5f), dial(0.0f)), 0);
    EXPECT_EQ(differingPixels(dial(1.7f), dial(1.0f)), 0);
    EXPECT_GT(differingPixels(dial(0.5f), dial(0.0f)), 0);
    // A tiny positive position still draws no value arc, so it must match position 0 exactly.
    EXPECT_EQ(differingPixels(dial(0.00005f), dial(0.0f)), 0) << "no value arc below 0.0001";

    // A pressed combo box is filled lighter.
    juce::ComboBox box;
    box.setSize(340, 40);
    auto combo = [&](bool down)
    { return renderImage(340, 40, [&](juce::Graphics& g) { lf.drawComboBox(g, 340, 40, down, 0, 0, 0, 0, box); }); };
    // The sample point is the centre of the 340 × 40 box.
    EXPECT_GT(combo(true).getPixelAt(170, 20).getBrightness(), combo(false).getPixelAt(170, 20).getBrightness());

    // The hover fade is clamped to 0-1.
    auto chevron = [&](float hover)
    {
        return renderImage(36, 40, [&](juce::Graphics& g)
                           { lf.drawCharacterStepButton(g, { 0.0f, 0.0f, 36.0f, 40.0f }, true, hover); });
    };
    // Hover values past either end must render the same as the end itself, while 0 and 1 must
    // differ.
    EXPECT_EQ(differingPixels(chevron(1.5f), chevron(1.0f)), 0);
    EXPECT_EQ(differingPixels(chevron(-1.0f), chevron(0.0f)), 0);
    EXPECT_GT(differingPixels(chevron(1.0f), chevron(0.0f)), 0);

    // Previous and next chevrons are mirror images.
    const auto next = chevron(0.0f);
    const auto previous = renderImage(36, 40, [&](juce::Graphics& g)
                                      { lf.drawCharacterStepButton(g, { 0.0f, 0.0f, 36.0f, 40.0f }, false, 0.0f); });
    // The rasteriser may shade a mirrored edge pixel a few levels differently.
    int mismatches = 0;
    // Column x of next is compared with column 35 - x of previous, using alpha only, with up to 24
    // levels of tolerance per pixel.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 36; ++x)
            if (std::abs(next.getPixelAt(x, y).getAlpha() - previous.getPixelAt(35 - x, y).getAlpha()) > 24)
                ++mismatches;
    EXPECT_EQ(mismatches, 0);
}

TEST(NimbraLookAndFeel, DisabledPopupItemIsNeverHighlighted)
{
    NimbraLookAndFeel lf;
    juce::PopupMenu::Item item("Veil");
    item.isEnabled = false;
    const juce::PopupMenu::Options options;
    auto draw = [&](bool highlighted)
    {
        return renderImage(200, 32, [&](juce::Graphics& g)
                           { lf.drawPopupMenuItemWithOptions(g, { 0, 0, 200, 32 }, highlighted, item, options); });
    };
    // A disabled item drawn as highlighted must look exactly like one that is not.
    EXPECT_EQ(differingPixels(draw(true), draw(false)), 0);

    item.isEnabled = true;
    // The enabled case proves that highlighting draws something, so the equality above is
    // meaningful.
    EXPECT_GT(differingPixels(draw(true), draw(false)), 0);
}

TEST(NimbraLookAndFeel, ToggleTextIsSqueezedNotElided)
{
    NimbraLookAndFeel lf;
    juce::ToggleButton wide("MONO SAFE STEREO FIELD");
    wide.setSize(90, 34);
    juce::ToggleButton empty;
    empty.setSize(90, 34);

    const auto withText = renderImage(90, 34, [&](juce::Graphics& g) { lf.drawToggleButton(g, wide, false, false); });
    const auto withoutText = renderImage(90, 34, [&](juce::Graphics& g) { lf.drawToggleButton(g, empty, false, false); });

    // The squeezed text ends 10 scale units inside the pill's right edge: nothing is drawn past the pill,
    // and the text reaches close to its allowed end.
    const auto s = (34.0f - 1.4f) / 38.6f;
    const auto textEnd = 90.0f - 0.7f - 10.0f * s;
    int rightmostTextColumn = 0;
    // Only rows 8-25 are scanned, and any pixel that differs from the textless button counts as
    // text.
    for (int x = 0; x < 90; ++x)
        for (int y = 8; y < 26; ++y)
            if (withText.getPixelAt(x, y) != withoutText.getPixelAt(x, y))
                rightmostTextColumn = x;
    EXPECT_LE(rightmostTextColumn, juce::roundToInt(textEnd) + 1);
    EXPECT_GE(rightmostTextColumn, juce::roundToInt(textEnd) - 4);
}

TEST(NimbraLookAndFeel, LabelFocusRingUnlessSuppressed)
{
    NimbraLookAndFeel lf;
    juce::Label plain({}, "12.0 %");
    juce::Label suppressed({}, "12.0 %");
    suppressed.getProperties().set("suppressFocusOutline", true);
    juce::TextButton elsewhere;
    for (auto* c : std::initializer_list<juce::Component*> { &plain, &suppressed, &elsewhere })
    {
        c->setLookAndFeel(&lf);
        c->setWantsKeyboardFocus(true);
    }

    // The labels are placed in a real on-screen window because grabKeyboardFocus only takes effect
    // on a component that is showing.
    ScreenWindow window;
    window.add(plain, { 0, 0, 96, 24 });
    window.add(suppressed, { 0, 30, 96, 24 });
    window.add(elsewhere, { 0, 60, 96, 24 });
    pumpMessages(30);

    auto draw = [&](juce::Label& label)
    { return renderImage(96, 24, [&](juce::Graphics& g) { lf.drawLabel(g, label); }); };

    // Idle images are taken while a third component holds the focus, so neither label is focused
    // in them.
    elsewhere.grabKeyboardFocus();
    const auto plainIdle = draw(plain);
    const auto suppressedIdle = draw(suppressed);

    plain.grabKeyboardFocus();
    ASSERT_TRUE(plain.hasKeyboardFocus(false));
    EXPECT_GT(differingPixels(draw(plain), plainIdle), 0);

    suppressed.grabKeyboardFocus();
    ASSERT_TRUE(suppressed.hasKeyboardFocus(false));
    // The suppressFocusOutline property removes the ring, so focus changes nothing in the drawing.
    EXPECT_EQ(differingPixels(draw(suppressed), suppressedIdle), 0);

    // Detaches lf from every component before the locals unwind.
    for (auto* c : std::initializer_list<juce::Component*> { &plain, &suppressed, &elsewhere })
        c->setLookAndFeel(nullptr);
}
