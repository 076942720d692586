/*
 * A combo box bound to the "algorithm" choice parameter: the constructor fills its items from the
 * parameter's choices and then attaches it. From then on, both the attachment and step() move the
 * selection, and keyPressed sends arrows to step() and Space on as Return.
 */
#include "ui/CharacterSelector.h"

namespace quenor::ui
{

CharacterSelector::CharacterSelector(juce::AudioProcessorValueTreeState& state)
    : juce::ComboBox(juce::String())
{
    setComponentID("character-selector");
    setAccessible(true);
    setTitle("Reverb character");
    setDescription("Selects the reverb character. The arrow keys change it; Return or Space opens the list.");

    // If the parameter is missing or is not a choice parameter, the box stays empty. Item IDs
    // start at 1 because a combo box reserves ID 0 for no selection.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(state.getParameter("algorithm")))
        addItemList(choice->choices, 1);

    // Built after the items exist, since the attachment selects the parameter's current value as
    // soon as it is made.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(state, "algorithm", *this);
}

CharacterSelector::~CharacterSelector()
{
    attachment.reset();
}

void CharacterSelector::step(int delta)
{
    const auto n = getNumItems();
    if (n == 0)
        return;

    // An index of -1 (nothing selected) counts as 0. With n = 4: from 0 with delta -1 gives 3, and
    // from 3 with delta 1 gives 0; the outer + n keeps larger negative deltas in range.
    const auto i = juce::jlimit(0, n - 1, getSelectedItemIndex());
    setSelectedItemIndex(((n + i + delta) % n + n) % n, juce::sendNotificationSync);
}

bool CharacterSelector::keyPressed(const juce::KeyPress& key)
{
    const bool back = key == juce::KeyPress::upKey || key == juce::KeyPress::leftKey;
    const bool forward = key == juce::KeyPress::downKey || key == juce::KeyPress::rightKey;
    if (back || forward)
    {
        // The combo box's own arrow handling stops at the ends; here the list wraps.
        if (!isPopupActive())
            step(back ? -1 : 1);
        return true;
    }

    if (key == juce::KeyPress::spaceKey)
        return juce::ComboBox::keyPressed(juce::KeyPress(juce::KeyPress::returnKey));

    return juce::ComboBox::keyPressed(key);
}

} // namespace quenor::ui
