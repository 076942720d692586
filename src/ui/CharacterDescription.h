#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenor::ui
{

struct CharacterText
{
    const char* name;
    const char* tagLine;
    const char* bodyText;
};

/** The texts of a character; an index below 0 gives Default, above 7 Spume. */
const CharacterText& textsForCharacter(int index);

/** The panel beside the Evolution dial that names the chosen character: name, tag line, a divider
    and a word-wrapped text. It is laid out once per character in a 248 x 160 design box centred on a
    row the editor sets, and painted scaled to the panel's size. Static text to accessibility clients. */
class CharacterDescription : public juce::Component
{
public:
    static constexpr float designWidth = 248.0f;
    static constexpr float designHeight = 160.0f;

    CharacterDescription();
    ~CharacterDescription() override;

    void setCharacter(int index);
    int getCharacter() const { return characterIndex; }

    /** Pixel row inside the panel on which the text block's centre is drawn. */
    void setVerticalOffset(float pixels);

    // Laid-out positions in design units, from the block's vertical centre.
    float getTitleBaseline() const { return titleBaseline; }
    float getBodyBottom() const { return bodyBottom; }
    const juce::TextLayout& getBodyLayout() const { return bodyLayout; }

    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    int characterIndex = 0;
    juce::TextLayout bodyLayout;
    float titleBaseline = 0.0f;
    float tagBaseline = 0.0f;
    float dividerY = 0.0f;
    float bodyTop = 0.0f;
    float bodyBottom = 0.0f;
    float verticalOffset = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CharacterDescription)
};

/** The body text laid out at `width`, made narrower (down to 85 %) when that lifts a last line
    shorter than a quarter of `width` without adding a line. */
juce::TextLayout layoutBodyText(const char* text, float width);

/** Height of a capital's ink above the baseline. */
float capHeight(const juce::Font& font);

} // namespace quenor::ui
