#pragma once

#include <array>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/QuenorNimbraAudioProcessor.h"
#include "ui/CharacterDescription.h"
#include "ui/CharacterSelector.h"
#include "ui/CharacterStepButton.h"
#include "ui/NimbraLookAndFeel.h"
#include "ui/ParameterKnob.h"
#include "ui/SpaceToggleButton.h"
#include "ui/background/NimbraShaderBackground.h"
#include "ui/background/SoftwareBackground.h"

namespace quenor::ui
{

/** Accent colour of a character; indices outside 0-7 take the nearest end of the table. */
juce::Colour accentForCharacter(int index);

// Value texts of the knobs, from the slider value in the parameter's own unit.
juce::String formatPercentRounded(double value);
juce::String formatPercentOneDecimal(double value);
juce::String formatSeconds(double value);
juce::String formatMilliseconds(double value);
juce::String formatHertzRounded(double value);

/** Width in design units of a toggle that shows `text` upper-cased in bold at the toggle's text size,
    with its indicator margin, rounded up to a multiple of 4 and held within [minWidth, maxWidth]. */
float fitButtonWidth(const juce::String& text, float height, float minWidth, float maxWidth);

} // namespace quenor::ui

/** The plug-in's editor: a resizable window over a 960 x 640 design space with the character
    controls, ten knobs, the MONO SAFE and FREEZE toggles and the title. A 30 Hz timer eases the accent
    colour towards the chosen character's and keeps the backdrop moving. */
class QuenorNimbraAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit QuenorNimbraAudioProcessorEditor(QuenorNimbraAudioProcessor& processor);
    ~QuenorNimbraAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    /** The character change handler: the accent starts easing towards the new character's. */
    void setCharacter(int index);

    /** A rectangle of the 960 x 640 design space in pixels of the editor's current size. */
    juce::Rectangle<int> designRect(float x, float y, float w, float h) const;

    /** Centre of the Evolution dial in editor coordinates. */
    juce::Point<float> evolutionDialCentre() const;

    juce::Colour getCurrentAccent() const { return currentAccent; }
    juce::Colour getTargetAccent() const { return targetAccent; }
    int getCharacterIndex() const { return characterIndex; }
    const quenor::ui::SoftwareBackground& getSoftwareBackground() const { return softwareBackground; }

    void timerCallback() override;

private:
    // What the contour rings follow: the backdrop's clock, character blend, smoothed evolution and flow.
    struct BackdropMotion
    {
        double time = 0.0;
        std::array<float, 8> blendWeights {};
        float evolution = 0.0f;
        float flowX = 0.0f;
        float flowY = 0.0f;
        float flowStrength = 0.0f;
    };

    std::array<quenor::ui::ParameterKnob*, 10> knobs();
    static float knobPercent(const quenor::ui::ParameterKnob& knob);

    // The backdrop behind the controls: its clock and smoothing, its renderers, and what it is handed.
    void resetBackdrop(float flowX, float flowY, float strength);
    void attachBackdrop();
    void detachBackdrop();
    void publishBackdropState(float focus, bool freeze, float flowX, float flowY, float strength);
    bool advanceBackdrop(float flowX, float flowY, float strength, float evolution, bool freeze);
    void layoutBackdrop(juce::Point<float> focal, juce::Rectangle<float> calmRegion);
    bool backdropAccelerated() const;
    void requestBackdropFrame();
    void renderSoftwareBackdrop();
    void drawSoftwareBackdrop(juce::Graphics& g, juce::Rectangle<float> bounds);
    BackdropMotion backdropMotion() const;

    void drawContourRings(juce::Graphics& g, juce::Rectangle<float> area, juce::Point<float> centre,
                          const BackdropMotion& motion);

    QuenorNimbraAudioProcessor& processorRef;
    quenor::ui::NimbraLookAndFeel lookAndFeel;
    std::unique_ptr<quenor::ui::NimbraShaderBackground> shaderBackground;
    quenor::ui::SoftwareBackground softwareBackground;
    quenor::ui::CharacterSelector characterSelector;
    quenor::ui::CharacterStepButton previousButton { quenor::ui::CharacterStepButton::Direction::previous };
    quenor::ui::CharacterStepButton nextButton { quenor::ui::CharacterStepButton::Direction::next };
    quenor::ui::CharacterDescription characterDescription;
    quenor::ui::ParameterKnob evolutionKnob;
    quenor::ui::ParameterKnob preDelayKnob;
    quenor::ui::ParameterKnob sizeKnob;
    quenor::ui::ParameterKnob decayKnob;
    quenor::ui::ParameterKnob lowCutKnob;
    quenor::ui::ParameterKnob dampingKnob;
    quenor::ui::ParameterKnob harmonyKnob;
    quenor::ui::ParameterKnob widthKnob;
    quenor::ui::ParameterKnob focusKnob;
    quenor::ui::ParameterKnob mixKnob;
    juce::ToggleButton monoSafeButton;
    quenor::ui::SpaceToggleButton freezeButton;  // "Press Space" says its help text
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> monoSafeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> freezeAttachment;
    juce::TooltipWindow tooltipWindow { this, 700 };
    juce::Colour currentAccent;
    juce::Colour targetAccent;
    int characterIndex = 0;
    bool backgroundDirty = true;
    bool glWasRunning = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuenorNimbraAudioProcessorEditor)
};
