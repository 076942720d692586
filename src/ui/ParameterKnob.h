#pragma once

#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace quenor::ui
{

/** Bold label font of the knobs' names: JUCE's default sans-serif with extra kerning 0.075. */
juce::Font makeLabelFont(float height);

/** One continuous parameter: a rotary dial bound to it, its name in capitals and an editable value
    field. The look-and-feel draws all three; the knob keeps the value text current and turns typed
    text into one host-visible change gesture. */
class ParameterKnob : public juce::Component
{
public:
    ParameterKnob(juce::AudioProcessorValueTreeState& state, const juce::String& paramID, const juce::String& label,
                  std::function<juce::String(double)> formatter, bool hero);
    ~ParameterKnob() override;

    void resized() override;

    /** Places the knob at `order` in the editor's focus order; inside it the dial comes before the value field. */
    void setFocusOrder(int order);

    juce::Slider& getSlider() { return slider; }
    const juce::Slider& getSlider() const { return slider; }

    /** Baseline, in the knob's coordinates, of a line of text centred in the value field. */
    float nameLineY() const;

    void updateValueText();

private:
    void applyTypedValue();
    void returnFocusToDial();

    juce::String paramID;
    bool hero;
    std::function<juce::String(double)> formatter;
    juce::RangedAudioParameter* parameter;
    juce::Slider slider;
    juce::Label nameLabel;
    juce::Label valueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterKnob)
};

} // namespace quenor::ui
