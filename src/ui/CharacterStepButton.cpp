/*
 * A chevron button that does its own hover and press tracking rather than using juce::Button. Each
 * mouse handler sets hovered and pressed and then calls updateHoverAnimation, and a 60 Hz timer
 * eases hoverAmount towards 0 or 1 for paint to pass to NimbraLookAndFeel. onClick fires only when
 * a left-button press is released inside the bounds; the accessibility press action calls onClick
 * directly.
 */
#include "ui/CharacterStepButton.h"

#include <cmath>
#include <limits>

#include "ui/NimbraLookAndFeel.h"

namespace quenor::ui
{

namespace
{
// Exact for differences below the smallest normal float; otherwise the tolerance is relative to
// the larger magnitude.
bool nearlyEqual(float a, float b)
{
    const auto difference = std::abs(a - b);
    return difference < std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * juce::jmax(std::abs(a), std::abs(b));
}
} // namespace

CharacterStepButton::CharacterStepButton(Direction stepDirection) : direction(stepDirection)
{
    const bool isNext = direction == Direction::next;
    setComponentID(isNext ? "character-next" : "character-previous");
    setAccessible(true);
    setTitle(isNext ? "Next" : "Previous");
    setDescription(isNext ? "Selects the reverb character after the one shown."
                          : "Selects the reverb character before the one shown.");
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

CharacterStepButton::~CharacterStepButton()
{
    onClick = nullptr;
    stopTimer();
}

bool CharacterStepButton::contains(const juce::MouseEvent& e) const
{
    const auto p = e.position;
    return p.x >= 0.0f && p.y >= 0.0f && p.x < static_cast<float>(getWidth()) && p.y < static_cast<float>(getHeight());
}

void CharacterStepButton::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    updateHoverAnimation();
}

void CharacterStepButton::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    updateHoverAnimation();
}

void CharacterStepButton::mouseDown(const juce::MouseEvent& e)
{
    // Any other button leaves pressed false, so its release never clicks.
    pressed = e.mods.isLeftButtonDown();
    if (pressed)
        hovered = true;
    updateHoverAnimation();
}

void CharacterStepButton::mouseDrag(const juce::MouseEvent& e)
{
    // While dragging, hover follows whether the pointer is still over the button.
    hovered = contains(e);
    updateHoverAnimation();
}

void CharacterStepButton::mouseUp(const juce::MouseEvent& e)
{
    const bool inside = contains(e);
    const bool click = pressed && inside;
    if (pressed)
        hovered = inside;
    pressed = false;
    updateHoverAnimation();

    // onClick runs last, after the state and animation have settled.
    if (click && onClick)
        onClick();
}

void CharacterStepButton::updateHoverAnimation()
{
    const auto target = hovered ? 1.0f : 0.0f;
    // Off screen there is nothing to animate, so the value jumps straight to its target.
    if (!isShowing())
    {
        stopTimer();
        hoverAmount = target;
        repaint();
        return;
    }

    // Starting the timer is enough here, because timerCallback stops it once the target is
    // reached.
    if (!nearlyEqual(hoverAmount, target))
        startTimerHz(60);
}

void CharacterStepButton::timerCallback()
{
    const auto target = hovered ? 1.0f : 0.0f;
    // Each tick closes 28% of the remaining gap. Going from 0 to 1, the gap is 0.72^n, which falls
    // below 0.01 after 15 ticks, about a quarter second at 60 Hz.
    hoverAmount += (target - hoverAmount) * 0.28f;
    if (std::abs(target - hoverAmount) < 0.01f)
    {
        hoverAmount = target;
        stopTimer();
    }
    repaint();
}

void CharacterStepButton::paint(juce::Graphics& g)
{
    // Under any other look-and-feel nothing is drawn.
    if (auto* nimbra = dynamic_cast<NimbraLookAndFeel*>(&getLookAndFeel()))
        nimbra->drawCharacterStepButton(g, getLocalBounds().toFloat(), direction == Direction::next,
                                             hoverAmount);
}

std::unique_ptr<juce::AccessibilityHandler> CharacterStepButton::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press, [this]
        {
            if (onClick)
                onClick();
        }));
}

} // namespace quenor::ui
