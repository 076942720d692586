#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenor::ui
{

/** The editor's font: JUCE's default sans-serif at the given height and style, with extra kerning.
    The style flags are juce::Font::bold or juce::Font::plain. */
juce::Font makeFont(float height, int styleFlags, float kerning);

/** WCAG 2.x relative luminance of the colour's red, green and blue (alpha ignored). */
float relativeLuminance(juce::Colour colour);

/** A component's bool property, false when it is missing; other types follow juce::var's conversion. */
bool getBoolProperty(const juce::Component& component, const char* propertyName);

/** The editor's look-and-feel: a fixed dark palette, one accent colour that follows the chosen
    character, and the drawing of knobs, toggles, the combo box, its popup, labels, the corner
    resizer and the character step chevrons. Every drawing scales from design sizes by one factor. */
class NimbraLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NimbraLookAndFeel();
    ~NimbraLookAndFeel() override;

    // The palette: all opaque.
    static juce::Colour backgroundTop() { return juce::Colour(13, 26, 29); }
    static juce::Colour backgroundDeep() { return juce::Colour(5, 11, 13); }
    static juce::Colour surface() { return juce::Colour(17, 34, 38); }
    static juce::Colour outline() { return juce::Colour(43, 62, 66); }
    static juce::Colour textPrimary() { return juce::Colour(241, 237, 228); }
    static juce::Colour textMuted() { return juce::Colour(133, 153, 156); }
    static juce::Colour textLabel() { return juce::Colour(154, 168, 167); }
    static juce::Colour defaultAccent() { return juce::Colour(112, 214, 194); }

    /** Stores the accent and rewrites the colour IDs that follow it. Cheap; repaints nothing. */
    void setAccentColour(juce::Colour newAccent);
    juce::Colour getAccentColour() const { return accent; }

    /** backgroundDeep or white, whichever contrasts more with the background (a tie gives backgroundDeep). */
    static juce::Colour contrastingTextColour(juce::Colour background);

    /** Text colour of a highlighted popup item: the contrast rule applied to the accent at alpha 0.88
        over the popup surface, which is what the highlight shows on screen. */
    static juce::Colour highlightedTextColour(juce::Colour accentColour);

    /** Size factor of a popup menu: its combo box's height / 40, limited to 0.65-1.75; 1 for any other menu. */
    static float popupScale(const juce::PopupMenu::Options& options);

    // Button
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;

    // PopupMenu
    void drawPopupMenuBackgroundWithOptions(juce::Graphics&, int width, int height,
                                            const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions(juce::Graphics&, const juce::Rectangle<int>& area, bool isHighlighted,
                                      const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&) override;
    void getIdealPopupMenuItemSizeWithOptions(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                              int& idealWidth, int& idealHeight,
                                              const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSizeWithOptions(const juce::PopupMenu::Options&) override;

    // ComboBox
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;

    // Label
    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;

    // Slider
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // ResizableWindow
    void drawCornerResizer(juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    /** The chevron of a character step button, pointing right when isNext; hoverAmount 0-1 fades it
        from the muted colour to the accent. */
    void drawCharacterStepButton(juce::Graphics&, juce::Rectangle<float> bounds, bool isNext, float hoverAmount);

private:
    juce::Colour accent = defaultAccent();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NimbraLookAndFeel)
};

} // namespace quenor::ui
