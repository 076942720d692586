#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace quenor::ui
{

/** The character list, bound to "algorithm". The arrow keys step through it and wrap around at both
    ends; Space opens the list as Return does. */
class CharacterSelector : public juce::ComboBox
{
public:
    explicit CharacterSelector(juce::AudioProcessorValueTreeState& state);
    ~CharacterSelector() override;

    /** Moves the selection by delta, wrapping around; notifies synchronously. */
    void step(int delta);

    bool keyPressed(const juce::KeyPress& key) override;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CharacterSelector)
};

} // namespace quenor::ui
