#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenor::ui
{

/** A toggle button that the keyboard clicks with Space as well as Return: JUCE's buttons answer
    Return only, while a focused toggle is expected to answer Space. The click is the button's own,
    so an attached parameter sees it as one gesture. */
class SpaceToggleButton : public juce::ToggleButton
{
public:
    SpaceToggleButton() = default;

    bool keyPressed(const juce::KeyPress& key) override
    {
        if (isEnabled() && key == juce::KeyPress(juce::KeyPress::spaceKey))
        {
            triggerClick();
            return true;
        }
        return juce::ToggleButton::keyPressed(key);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SpaceToggleButton)
};

} // namespace quenor::ui
