/*
 * Builds one parameter control out of three children: a rotary slider bound to the parameter by a
 * SliderAttachment, an upper-case name label and a value label that the user can edit. Slider
 * changes go through onValueChange into updateValueText, which rewrites the value label with the
 * formatter or with the slider's own text. Typed text goes the other way through applyTypedValue,
 * which sets the slider without notification and sends the host one begin/set/end gesture. When an
 * edit closes, focus returns to the dial on a later message. resized scales the children from a
 * fixed design size that differs for the hero and small variants.
 */
#include "ui/ParameterKnob.h"

#include <cmath>
#include <limits>

#include "ui/NimbraLookAndFeel.h"

namespace quenor::ui
{

juce::Font makeLabelFont(float height)
{
    juce::Font font(juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold);
    // The extra kerning spreads the letters of the capitalised names; resized rebuilds this font
    // at a scaled height but keeps the same spacing.
    font.setExtraKerningFactor(0.075f);
    return font;
}

namespace
{
juce::Font valueFont(float height)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain);
}
} // namespace

// parameter is null when the state has no parameter with this id, and applyTypedValue checks for
// that before it notifies the host.
ParameterKnob::ParameterKnob(juce::AudioProcessorValueTreeState& state, const juce::String& id,
                             const juce::String& label, std::function<juce::String(double)> valueFormatter,
                             bool isHero)
    : paramID(id), hero(isHero), formatter(std::move(valueFormatter)), parameter(state.getParameter(id))
{
    // The "knob-" prefix keeps this wrapper's ID apart from the slider's, which is the bare
    // parameter id.
    setComponentID("knob-" + paramID);

    slider.setComponentID(paramID);
    slider.setAccessible(true);
    slider.setName(label);
    slider.setTitle(label);
    slider.setTooltip(label);
    slider.setDescription(label + " parameter");
    slider.setHelpText("Drag vertically to change. Double-click to restore the default value.");
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    // The arc runs from 1.25π to 2.75π, a 270° sweep with the gap at the bottom; stopAtEnd is
    // true, so dragging past either end clamps instead of wrapping round.
    slider.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    // The slider has no built-in text box because valueLabel shows and edits the value.
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setScrollWheelEnabled(true);
    slider.setWantsKeyboardFocus(true);
    slider.getProperties().set("hero", hero);
    addAndMakeVisible(slider);

    nameLabel.setText(label.toUpperCase(), juce::dontSendNotification);
    nameLabel.setComponentID(paramID + "-name");
    nameLabel.setJustificationType(juce::Justification::centred);
    nameLabel.setFont(makeLabelFont(hero ? 11.0f : 10.5f));
    nameLabel.setColour(juce::Label::textColourId, NimbraLookAndFeel::textLabel());
    // The name is decoration only: clicks pass through it, and screen readers get the label from
    // the slider's own name and title.
    nameLabel.setInterceptsMouseClicks(false, false);
    nameLabel.setAccessible(false);
    addAndMakeVisible(nameLabel);

    valueLabel.setComponentID(paramID + "-value");
    valueLabel.setAccessible(true);
    valueLabel.setName(label + " value");
    valueLabel.setTitle(label + " value");
    valueLabel.setDescription("Editable value for " + label);
    valueLabel.setJustificationType(juce::Justification::centred);
    valueLabel.setFont(valueFont(hero ? 18.0f : 14.0f));
    valueLabel.setColour(juce::Label::textColourId, juce::Colour(241, 239, 232));
    valueLabel.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    valueLabel.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    valueLabel.setColour(juce::Label::textWhenEditingColourId, juce::Colour(241, 239, 232));
    valueLabel.setColour(juce::Label::backgroundWhenEditingColourId, juce::Colour(17, 29, 32));
    valueLabel.setColour(juce::Label::outlineWhenEditingColourId, juce::Colour(226, 192, 131));
    valueLabel.getProperties().set("suppressFocusOutline", true);
    // A single click opens the editor, and losing focus keeps the typed text instead of discarding
    // it.
    valueLabel.setEditable(true, false, false);
    valueLabel.setWantsKeyboardFocus(true);

    valueLabel.onEditorHide = [this] { returnFocusToDial(); };
    addAndMakeVisible(valueLabel);

    slider.onValueChange = [this]
    {
        updateValueText();
        repaint();
    };
    // onTextChange fires only for user edits, because updateValueText sets the text with
    // dontSendNotification and so cannot loop back here.
    valueLabel.onTextChange = [this] { applyTypedValue(); };

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, paramID, slider);
    // Fills the label even when attaching left the slider value unchanged and sent no change
    // callback.
    updateValueText();
}

ParameterKnob::~ParameterKnob()
{
    // Destroying a knob mid-edit hides the label's editor; that must not post a focus call.
    valueLabel.onEditorHide = nullptr;
}

void ParameterKnob::returnFocusToDial()
{
    // The focus change is deferred because onEditorHide runs while the editor is still being torn
    // down; SafePointer turns the call into a no-op if the knob is deleted first.
    juce::MessageManager::callAsync([safeThis = juce::Component::SafePointer<ParameterKnob>(this)]
    {
        auto* knob = safeThis.getComponent();
        // A slider that is not on screen cannot take keyboard focus, so the message gives up.
        if (knob == nullptr || !knob->slider.isShowing())
            return;

        // Focus the user moved elsewhere to end the edit stays there.
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
            if (!knob->isParentOf(focused))
                return;

        knob->slider.grabKeyboardFocus();
    });
}

void ParameterKnob::applyTypedValue()
{
    // "nan" and "inf" parse as numbers; a host must never see them as automation, and a range
    // that would clamp an infinity to an end is not what the user meant either. The text is checked
    // before the parameter's own conversion sees it.
    const auto typed = valueLabel.getText(false);
    // getDoubleValue reads only the leading number, so a string such as "inf" is caught here
    // before getValueFromText can parse it; a failing check yields NaN, which the test below
    // rejects.
    const auto v = std::isfinite(typed.getDoubleValue()) ? slider.getValueFromText(typed)
                                                         : std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(v))
    {
        // Rejected input is discarded by writing the current value back over the typed text.
        updateValueText();
        return;
    }

    // Setting the value silently keeps the attachment out of it, so the host sees exactly the one
    // gesture below. The slider clamps the value to its range: with a range of 0–100, typing 150
    // leaves 100, and convertTo0to1 sends 1.0.
    slider.setValue(v, juce::dontSendNotification);

    if (parameter != nullptr)
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(parameter->convertTo0to1(static_cast<float>(slider.getValue())));
        parameter->endChangeGesture();
    }

    // Reformats the text so the clamped value shows, e.g. "150" becomes "100.0 %".
    updateValueText();
}

void ParameterKnob::updateValueText()
{
    const auto value = slider.getValue();
    const auto text = formatter ? formatter(value) : slider.getTextFromValue(value);
    valueLabel.setText(text, juce::dontSendNotification);
}

void ParameterKnob::setFocusOrder(int order)
{
    setExplicitFocusOrder(order);
    // Explicit focus orders are compared only among siblings, so every knob can reuse 1 and 2 for
    // its dial and value field.
    slider.setExplicitFocusOrder(1);
    valueLabel.setExplicitFocusOrder(2);
}

float ParameterKnob::nameLineY() const
{
    // getLabelFont takes a non-const Label, hence the cast in this const method.
    const auto font = getLookAndFeel().getLabelFont(const_cast<juce::Label&>(valueLabel));
    const auto bounds = valueLabel.getBounds().toFloat();
    const auto border = valueLabel.getBorderSize();
    const auto top = static_cast<float>(border.getTop());
    const auto bottom = static_cast<float>(border.getBottom());
    // Centre of the field's content area (bounds minus border) plus half of ascent minus descent;
    // e.g. y 200, height 24, no border, ascent 14, descent 4 gives 200 + 12 + 5 = 217.
    return (font.getAscent() - font.getDescent()) * 0.5f + (bounds.getY() + top)
           + (bounds.getHeight() - top - bottom) * 0.5f;
}

void ParameterKnob::resized()
{
    const auto bounds = getLocalBounds();
    const auto x = bounds.getX();
    const auto y = bounds.getY();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);

    // s is the smaller of the two ratios of actual size to design size (208×238 hero, 106×126
    // small), so the stack fits in both directions. At s = 1 a hero knob uses 194 + 2 + 18 + 24 =
    // 238, its full height.
    const auto s = hero ? juce::jmin(fh / 238.0f, fw / 208.0f) : juce::jmin(fh / 126.0f, fw / 106.0f);
    const auto d = juce::roundToInt((hero ? 194.0f : 80.0f) * s);
    const auto gap = juce::roundToInt((hero ? 2.0f : 1.0f) * s);
    const auto n = juce::roundToInt(18.0f * s);
    const auto v = juce::roundToInt(24.0f * s);
    // Only small knobs narrow the value field, by 5 design units on each side.
    const auto inset = hero ? 0 : juce::roundToInt(5.0f * s);

    nameLabel.setFont(makeLabelFont((hero ? 11.0f : 10.5f) * s));
    valueLabel.setFont(valueFont((hero ? 18.0f : 14.0f) * s));

    // The dial is a d×d square centred horizontally at the top, with the name and then the value
    // stacked beneath it.
    slider.setBounds(x + w / 2 - d / 2, y, d, d);
    nameLabel.setBounds(x, y + d + gap, w, n);
    valueLabel.setBounds(x + inset, y + d + gap + n, w - 2 * inset, v);
}

} // namespace quenor::ui
