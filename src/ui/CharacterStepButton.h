#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenor::ui
{

/** A chevron beside the character list that steps it backwards or forwards. It clicks on a left-button
    release inside it, fades its chevron towards the accent while hovered, and takes no keyboard focus
    (the list's arrow keys do the same job). */
class CharacterStepButton : public juce::Component, public juce::Timer
{
public:
    enum class Direction : juce::int32
    {
        previous = 0,
        next = 1
    };

    explicit CharacterStepButton(Direction direction);
    ~CharacterStepButton() override;

    std::function<void()> onClick;

    float getHoverAmount() const { return hoverAmount; }

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void timerCallback() override;

private:
    void updateHoverAnimation();
    bool contains(const juce::MouseEvent&) const;

    Direction direction;
    bool hovered = false;
    bool pressed = false;
    float hoverAmount = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CharacterStepButton)
};

} // namespace quenor::ui
