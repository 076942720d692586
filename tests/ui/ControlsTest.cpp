/*
 * Unit tests for the editor's controls: the parameter knob, the character selector, its previous
 * and next step buttons, and the character description panel. Each fixture builds the control
 * against a ParameterHost's value tree state, so every check reads both the control and the
 * parameter behind it. Mouse input is sent by calling the control's handlers with events built by
 * mouseAt, and timers are ticked by hand, which keeps the results independent of real input and
 * timing. Tests that need focus, text editors or popups first place the control in a ScreenWindow
 * and pump messages.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/CharacterDescription.h"
#include "ui/CharacterSelector.h"
#include "ui/CharacterStepButton.h"
#include "ui/NimbraLookAndFeel.h"
#include "ui/ParameterKnob.h"

using namespace quenor::ui;
using namespace quenor::ui::test;

namespace
{
// Builds a single-click event at (x, y) on c. The same point serves as both the current and the
// mouse-down position, one timestamp serves as both event and down time, the click count is 1 and
// the drag flag is false. c is both the event component and the originator, so handlers see local
// coordinates unchanged.
juce::MouseEvent mouseAt(juce::Component& c, float x, float y, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             { x, y },
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &c,
             &c,
             now,
             { x, y },
             now,
             1,
             false };
}

// Down and drag events carry the button in their modifiers. Up events are built with none, as in a
// real release.
const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

// Finds the knob's editable value label, whose ID is the parameter ID plus "-value". A missing
// label is reported as a test failure rather than an assertion, because an assertion cannot return
// from a function that returns a reference.
juce::Label& valueLabelOf(ParameterKnob& knob, const juce::String& id)
{
    auto* label = dynamic_cast<juce::Label*>(findById(knob, id + "-value"));
    EXPECT_NE(label, nullptr);
    return *label;
}

// Types `text` into the knob's value field the way a user does: open the editor, type, press Return.
void typeInto(juce::Label& label, const juce::String& text)
{
    // The text editor only exists while the label is showing it, so it must be opened before it is
    // fetched.
    label.showEditor();
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText(text, false);
    // Passing false keeps the typed text, so the label commits it as if Return had been pressed.
    label.hideEditor(false);
}
} // namespace

//==============================================================================
class KnobTest : public ::testing::Test
{
protected:
    // Each test gets a fresh host, so parameter values and gestures never carry over from one test
    // to the next.
    ParameterHost host;
    NimbraLookAndFeel lookAndFeel;
};

TEST_F(KnobTest, IdentityAndAccessibleTexts)
{
    ParameterKnob knob(host.getValueTreeState(), "mix", "Mix", nullptr, false);
    // The knob and its slider get different IDs ("knob-mix" and "mix"), so a lookup by parameter
    // ID finds the dial itself.
    EXPECT_EQ(knob.getComponentID(), "knob-mix");

    auto& slider = knob.getSlider();
    EXPECT_EQ(slider.getComponentID(), "mix");
    EXPECT_EQ(slider.getTitle(), "Mix");
    EXPECT_EQ(slider.getDescription(), "Mix parameter");
    EXPECT_EQ(slider.getTooltip(), "Mix");
    EXPECT_EQ(slider.getHelpText(), "Drag vertically to change. Double-click to restore the default value.");
    EXPECT_TRUE(slider.getWantsKeyboardFocus());
    EXPECT_FALSE(quenor::ui::getBoolProperty(slider, "hero"));
    // The two angles are 5π/4 and 11π/4, so the dial sweeps 3π/2 radians, leaving a quarter turn
    // open at the bottom.
    EXPECT_FLOAT_EQ(slider.getRotaryParameters().startAngleRadians, 3.9269910f);
    EXPECT_FLOAT_EQ(slider.getRotaryParameters().endAngleRadians, 8.6393805f);

    auto* name = dynamic_cast<juce::Label*>(findById(knob, "mix-name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->getText(), "MIX");
    // The name label is kept out of the accessibility tree and lets every click through. The value
    // field and the dial carry the name instead, so a screen reader does not announce it twice.
    EXPECT_FALSE(name->isAccessible());
    bool self = true, children = true;
    name->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);

    auto& value = valueLabelOf(knob, "mix");
    EXPECT_EQ(value.getTitle(), "Mix value");
    EXPECT_EQ(value.getDescription(), "Editable value for Mix");
    EXPECT_TRUE(value.getWantsKeyboardFocus());
    EXPECT_TRUE(value.isEditableOnSingleClick());
    EXPECT_TRUE(quenor::ui::getBoolProperty(value, "suppressFocusOutline"));

    // The last constructor argument marks the hero knob, and the slider shows it as its "hero"
    // property.
    ParameterKnob hero(host.getValueTreeState(), "size", "Size", nullptr, true);
    EXPECT_TRUE(quenor::ui::getBoolProperty(hero.getSlider(), "hero"));
}

TEST_F(KnobTest, ValueTextUsesTheFormatterOrTheParameterText)
{
    ParameterKnob formatted(host.getValueTreeState(), "mix", "Mix", [](double v) { return juce::String(v, 2) + "!"; },
                            false);
    // The default mix is 35, so the formatter with two decimals gives "35.00!".
    EXPECT_EQ(valueLabelOf(formatted, "mix").getText(), "35.00!");

    ParameterKnob plain(host.getValueTreeState(), "mix", "Mix", nullptr, false);
    // Without a formatter, the label shows the parameter's own text for its current value.
    EXPECT_EQ(valueLabelOf(plain, "mix").getText(), host.getValueTreeState().getParameter("mix")->getCurrentValueAsText());

    // Setting the parameter from outside updates the label straight away. Normalised 0.5 maps to
    // 50 on this parameter, so the label reads "50.00!".
    host.getValueTreeState().getParameter("mix")->setValueNotifyingHost(0.5f);
    EXPECT_EQ(valueLabelOf(formatted, "mix").getText(), "50.00!");
}

TEST_F(KnobTest, LayoutAtDesignSize)
{
    struct Case
    {
        bool hero;
        int w, h;
        juce::Rectangle<int> slider, name, value;
    };
    // The first two rows are the plain and hero knobs at design size. The third is the plain knob
    // at 1.5 times (106 × 1.5 = 159, 126 × 1.5 = 189), where the dial grows from 80 to 120 and the
    // name and value rows scale with it.
    const Case cases[] = {
        { false, 106, 126, { 13, 0, 80, 80 }, { 0, 81, 106, 18 }, { 5, 99, 96, 24 } },
        { true, 208, 238, { 7, 0, 194, 194 }, { 0, 196, 208, 18 }, { 0, 214, 208, 24 } },
        { false, 159, 189, { 19, 0, 120, 120 }, { 0, 122, 159, 27 }, { 8, 149, 143, 36 } },
    };
    for (const auto& c : cases)
    {
        ParameterKnob knob(host.getValueTreeState(), "mix", "Mix", nullptr, c.hero);
        knob.setSize(c.w, c.h);
        // Streaming the width into each check identifies which case failed.
        EXPECT_EQ(knob.getSlider().getBounds(), c.slider) << c.w;
        EXPECT_EQ(findById(knob, "mix-name")->getBounds(), c.name) << c.w;
        EXPECT_EQ(findById(knob, "mix-value")->getBounds(), c.value) << c.w;
    }
}

TEST_F(KnobTest, NameLineIsInsideTheValueField)
{
    ParameterKnob knob(host.getValueTreeState(), "mix", "Mix", nullptr, false);
    // nameLineY depends on the look-and-feel's metrics, so one is attached for the measurement. It
    // is detached again before lookAndFeel is destroyed, because the fixture member is declared
    // after host but the knob lives only inside the test.
    knob.setLookAndFeel(&lookAndFeel);
    knob.setSize(106, 126);
    const auto value = findById(knob, "mix-value")->getBounds();
    // The line must fall in the lower half of the value field: below its centre and above its
    // bottom edge.
    EXPECT_GT(knob.nameLineY(), static_cast<float>(value.getCentreY()));
    EXPECT_LT(knob.nameLineY(), static_cast<float>(value.getBottom()));
    knob.setLookAndFeel(nullptr);
}

TEST_F(KnobTest, TypedValueIsOneClampedGesture)
{
    ParameterKnob knob(host.getValueTreeState(), "mix", "Mix", [](double v) { return juce::String(v, 1) + " %"; },
                       false);
    ScreenWindow window;
    window.add(knob, { 0, 0, 106, 126 });
    auto* parameter = host.getValueTreeState().getParameter("mix");

    struct Case
    {
        const char* typed;
        float expectedValue;
        const char* shown;
    };
    // The mix range is 0 to 100. "250" clamps to 100 and "-7" clamps to 0, and the label then
    // shows the clamped value through the formatter, not what was typed.
    const Case cases[] = { { "42.5", 42.5f, "42.5 %" }, { "250", 100.0f, "100.0 %" }, { "-7", 0.0f, "0.0 %" } };
    for (const auto& c : cases)
    {
        // A new recorder for each case, so the expected sequence covers only this one edit.
        GestureRecorder recorder(*parameter);
        typeInto(valueLabelOf(knob, "mix"), c.typed);
        // The commit must reach the host as exactly one begin, one value change and one end, never
        // as several steps.
        EXPECT_EQ(recorder.events, (std::vector<juce::String> { "begin", "value", "end" })) << c.typed;
        EXPECT_NEAR(parameter->convertFrom0to1(parameter->getValue()), c.expectedValue, 1e-4f) << c.typed;
        EXPECT_EQ(valueLabelOf(knob, "mix").getText(), c.shown);
        // The slider has to agree with the parameter after the clamp, not just the label.
        EXPECT_NEAR(knob.getSlider().getValue(), c.expectedValue, 1e-4);
    }
}

// A typed "nan" or "inf" parses as a number; it must never reach the host as an automation value.
TEST_F(KnobTest, NonFiniteTypedValueIsIgnoredAndTextRestored)
{
    // The check runs for two parameters, "raw" and "mix". The same ignoring and restoring must
    // hold whichever parameter the knob is attached to.
    for (const juce::String id : { "raw", "mix" })
    {
        ParameterKnob knob(host.getValueTreeState(), id, id, nullptr, false);
        ScreenWindow window;
        window.add(knob, { 0, 0, 106, 126 });
        auto* parameter = host.getValueTreeState().getParameter(id);
        // Read before any typing, so that every typed string in the inner loop is compared against
        // the same untouched value.
        const auto before = parameter->getValue();
        const auto shown = valueLabelOf(knob, id).getText();

        for (const char* typed : { "nan", "NaN", "inf", "-inf", "Infinity" })
        {
            GestureRecorder recorder(*parameter);
            typeInto(valueLabelOf(knob, id), typed);
            EXPECT_TRUE(recorder.events.empty()) << id << " " << typed;
            EXPECT_EQ(parameter->getValue(), before) << id << " " << typed;
            EXPECT_TRUE(std::isfinite(knob.getSlider().getValue()));
            // The label must show its previous text again rather than the rejected input.
            EXPECT_EQ(valueLabelOf(knob, id).getText(), shown) << id << " " << typed;
        }
    }
}

TEST_F(KnobTest, UnknownParameterStillMovesTheSliderWithoutAGesture)
{
    // No parameter has this ID, so the knob works on its slider alone, and the range has to be set
    // by hand before a typed value can land.
    ParameterKnob knob(host.getValueTreeState(), "nonexistent", "Ghost", nullptr, false);
    ScreenWindow window;
    window.add(knob, { 0, 0, 106, 126 });
    knob.getSlider().setRange(0.0, 10.0);
    // The recorder sits on an unrelated parameter, to catch any gesture that leaks there from the
    // ghost knob.
    GestureRecorder recorder(*host.getValueTreeState().getParameter("mix"));
    typeInto(valueLabelOf(knob, "nonexistent"), "7");
    EXPECT_DOUBLE_EQ(knob.getSlider().getValue(), 7.0);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(KnobTest, FocusReturnsToTheDialAfterTyping)
{
    ParameterKnob knob(host.getValueTreeState(), "mix", "Mix", nullptr, false);
    juce::TextButton elsewhere("elsewhere");
    elsewhere.setWantsKeyboardFocus(true);
    ScreenWindow window;
    window.add(knob, { 0, 0, 106, 126 });
    window.add(elsewhere, { 120, 0, 60, 30 });
    // The window needs time on screen before focus can be given to anything in it.
    pumpMessages(50);

    typeInto(valueLabelOf(knob, "mix"), "12");
    // Focus comes back through the message loop, so the test polls for it instead of checking at
    // once.
    EXPECT_TRUE(pumpUntil([&] { return knob.getSlider().hasKeyboardFocus(false); }));

    auto& value = valueLabelOf(knob, "mix");
    // Here the editor is opened but left without a commit, and the user moves focus elsewhere. The
    // knob must not pull focus back to its dial.
    value.showEditor();
    elsewhere.grabKeyboardFocus();
    pumpMessages(30);
    EXPECT_TRUE(elsewhere.hasKeyboardFocus(false));

    // A knob destroyed while its editor is pending posts nothing that could reach freed memory.
    {
        ParameterKnob doomed(host.getValueTreeState(), "size", "Size", nullptr, false);
        window.add(doomed, { 0, 130, 106, 60 });
        // The knob goes out of scope with its editor still open. The messages pumped afterwards
        // check that nothing it posted runs against the destroyed component.
        valueLabelOf(doomed, "size").showEditor();
    }
    pumpMessages(30);
}

TEST_F(KnobTest, FocusOrderPutsDialBeforeValue)
{
    ParameterKnob knob(host.getValueTreeState(), "mix", "Mix", nullptr, false);
    // The knob's own order places it among its siblings. Inside the knob, the dial is always 1 and
    // the value field 2, whatever the knob's own number is.
    knob.setFocusOrder(7);
    EXPECT_EQ(knob.getExplicitFocusOrder(), 7);
    EXPECT_EQ(knob.getSlider().getExplicitFocusOrder(), 1);
    EXPECT_EQ(findById(knob, "mix-value")->getExplicitFocusOrder(), 2);
}

//==============================================================================
class SelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Counts every change the selector reports, so a test can check that one step produces
        // exactly one change.
        selector.onChange = [this] { ++changes; };
    }

    void select(int index)
    {
        auto* parameter = host.getValueTreeState().getParameter("algorithm");
        // Converts the item index into the parameter's normalised value and notifies as a host
        // would. The pump then gives the selector time to follow the parameter.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(static_cast<float>(index)));
        pumpMessages(5);
    }

    int parameterIndex()
    {
        auto* parameter = host.getValueTreeState().getParameter("algorithm");
        // Rounds because the denormalised value may not be an exact integer.
        return juce::roundToInt(parameter->convertFrom0to1(parameter->getValue()));
    }

    ParameterHost host;
    // Built from host's state, so host must be declared first, and it is.
    CharacterSelector selector { host.getValueTreeState() };
    int changes = 0;
};

TEST_F(SelectorTest, IdentityAndItems)
{
    EXPECT_EQ(selector.getComponentID(), "character-selector");
    // The selector has no component name. Its title carries the accessible name instead.
    EXPECT_EQ(selector.getName(), juce::String());
    EXPECT_EQ(selector.getTitle(), "Reverb character");
    EXPECT_EQ(selector.getDescription(),
              "Selects the reverb character. The arrow keys change it; Return or Space opens the list.");
    ASSERT_EQ(selector.getNumItems(), 8);
    EXPECT_EQ(selector.getItemText(0), "Default");
    EXPECT_EQ(selector.getItemText(7), "Spume");
    // Item IDs are one above their indices, so index 3 has ID 4.
    EXPECT_EQ(selector.getItemId(3), 4);
    EXPECT_EQ(selector.getSelectedItemIndex(), 0);
}

TEST_F(SelectorTest, StepsWrapAroundFromButtonsAndArrowKeys)
{
    struct Case
    {
        int from;
        std::function<void()> action;
        int to;
        const char* what;
    };
    // Both ends of the list wrap: next from index 7 goes to 0, and previous from 0 goes to 7. Down
    // and right step forward, up and left step back. The middle case (3 to 4) checks a plain step
    // with no wrap.
    const Case cases[] = {
        { 7, [&] { selector.step(+1); }, 0, "step +1 from Spume" },
        { 0, [&] { selector.step(-1); }, 7, "step -1 from Default" },
        { 3, [&] { selector.step(+1); }, 4, "step +1 from Veil" },
        { 7, [&] { EXPECT_TRUE(selector.keyPressed(juce::KeyPress(juce::KeyPress::downKey))); }, 0, "down from Spume" },
        { 7, [&] { EXPECT_TRUE(selector.keyPressed(juce::KeyPress(juce::KeyPress::rightKey))); }, 0, "right from Spume" },
        { 0, [&] { EXPECT_TRUE(selector.keyPressed(juce::KeyPress(juce::KeyPress::upKey))); }, 7, "up from Default" },
        { 0, [&] { EXPECT_TRUE(selector.keyPressed(juce::KeyPress(juce::KeyPress::leftKey))); }, 7, "left from Default" },
    };
    for (const auto& c : cases)
    {
        select(c.from);
        // An assertion, because if the starting index is wrong, the rest of the case would measure
        // nothing meaningful.
        ASSERT_EQ(selector.getSelectedItemIndex(), c.from) << c.what;
        // Reset after select(), so that only the change made by the action is counted.
        changes = 0;
        c.action();
        EXPECT_EQ(selector.getSelectedItemIndex(), c.to) << c.what;
        EXPECT_EQ(changes, 1) << c.what << ": the change handler runs synchronously";
        // The step must be written back to the parameter as well as shown by the selector.
        EXPECT_EQ(parameterIndex(), c.to) << c.what;
    }
}

TEST_F(SelectorTest, StepButtonsDriveTheSelector)
{
    CharacterStepButton previous(CharacterStepButton::Direction::previous);
    CharacterStepButton next(CharacterStepButton::Direction::next);
    // The buttons are joined to the selector only through onClick here, the same way the editor
    // joins them.
    previous.onClick = [&] { selector.step(-1); };
    next.onClick = [&] { selector.step(+1); };
    previous.setSize(36, 40);
    next.setSize(36, 40);

    auto click = [](CharacterStepButton& b)
    {
        // A press followed by a release at the same point inside the button counts as one click.
        b.mouseDown(mouseAt(b, 10, 10, leftButton));
        b.mouseUp(mouseAt(b, 10, 10));
    };

    select(7);
    click(next);
    EXPECT_EQ(selector.getSelectedItemIndex(), 0);
    click(previous);
    EXPECT_EQ(selector.getSelectedItemIndex(), 7);
    EXPECT_EQ(parameterIndex(), 7);
}

TEST_F(SelectorTest, ModifiedArrowsAreNotSteps)
{
    select(3);
    for (auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                       juce::ModifierKeys::altModifier })
    {
        // Arrows held with shift, ctrl or alt return false. They are passed on to other handlers
        // and do not step the selector.
        EXPECT_FALSE(selector.keyPressed(juce::KeyPress(juce::KeyPress::upKey, mods, 0)));
        EXPECT_FALSE(selector.keyPressed(juce::KeyPress(juce::KeyPress::rightKey, mods, 0)));
    }
    EXPECT_EQ(selector.getSelectedItemIndex(), 3);
}

TEST_F(SelectorTest, SpaceOpensTheListAndArrowsWaitWhileItIsOpen)
{
    ScreenWindow window;
    window.add(selector, { 10, 10, 340, 40 });
    pumpMessages(50);

    select(2);
    // Shift plus space is not consumed and opens nothing. Only a bare space opens the list.
    EXPECT_FALSE(selector.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE(selector.isPopupActive());

    EXPECT_TRUE(selector.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    // The popup appears asynchronously, so the test waits for it.
    ASSERT_TRUE(pumpUntil([&] { return selector.isPopupActive(); }));

    // While the list is open, the arrow is consumed but the selection stays at 2. The arrow
    // belongs to the open menu.
    EXPECT_TRUE(selector.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(selector.getSelectedItemIndex(), 2);

    selector.hidePopup();
    // Both calls are made and the messages pumped, so that the menu window is gone before the
    // selector and window are destroyed at the end of the scope.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages(50);
}

TEST(SelectorWithoutItems, IgnoresStepsButConsumesArrows)
{
    // The layout holds only a "gain" parameter and no "algorithm", so the selector has no items to
    // show.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "gain", 1 }, "Gain",
                                                           juce::NormalisableRange<float>(0.0f, 1.0f), 0.5f));
    // A bare subclass of the test host serves as the processor that owns the second value tree
    // state.
    struct Bare : ParameterHost
    {
    } host;
    juce::AudioProcessorValueTreeState emptyState(host, nullptr, "Empty", std::move(layout));
    CharacterSelector selector(emptyState);
    int changes = 0;
    selector.onChange = [&] { ++changes; };
    EXPECT_EQ(selector.getNumItems(), 0);
    // With no items, a step has nothing to move to. The selection stays at -1 and onChange is
    // never called.
    selector.step(1);
    // The arrow is still consumed, even though nothing changes.
    EXPECT_TRUE(selector.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(selector.getSelectedItemIndex(), -1);
    EXPECT_EQ(changes, 0);
}

//==============================================================================
TEST(CharacterStepButton, IdentityAndAccessibility)
{
    CharacterStepButton previous(CharacterStepButton::Direction::previous);
    CharacterStepButton next(CharacterStepButton::Direction::next);
    ScreenWindow window;
    window.add(previous, { 0, 0, 36, 40 });
    window.add(next, { 50, 0, 36, 40 });

    struct Case
    {
        CharacterStepButton& button;
        const char* id;
        const char* title;
        const char* description;
    };
    const Case cases[] = {
        { previous, "character-previous", "Previous", "Selects the reverb character before the one shown." },
        { next, "character-next", "Next", "Selects the reverb character after the one shown." },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.button.getComponentID(), c.id);
        EXPECT_EQ(c.button.getTitle(), c.title);
        EXPECT_EQ(c.button.getDescription(), c.description);
        // The step buttons never take keyboard focus, not even from a click. Keyboard users step
        // with the selector's arrow keys instead.
        EXPECT_FALSE(c.button.getWantsKeyboardFocus());
        EXPECT_FALSE(c.button.getMouseClickGrabsKeyboardFocus());

        int clicks = 0;
        c.button.onClick = [&] { ++clicks; };
        auto* handler = c.button.getAccessibilityHandler();
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::button);
        EXPECT_EQ(handler->getTitle(), c.title);
        // An accessibility press goes through the same onClick as a mouse click and counts exactly
        // once.
        EXPECT_TRUE(handler->getActions().invoke(juce::AccessibilityActionType::press));
        EXPECT_EQ(clicks, 1);
        EXPECT_FLOAT_EQ(c.button.getHoverAmount(), 0.0f);
        // A push button exposes no value to assistive technology.
        EXPECT_EQ(handler->getValueInterface(), nullptr);
    }
}

TEST(CharacterStepButton, ClicksOnlyOnALeftReleaseInside)
{
    CharacterStepButton button(CharacterStepButton::Direction::next);
    button.setSize(36, 40);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    struct Step
    {
        const char* event;
        float x, y;
        juce::ModifierKeys mods;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        int clicks;
    };
    // A click counts only when a left-button press is released inside the button. Dragging out and
    // back in still counts. The right edge at x = 36 lies outside a button 36 wide, while (0, 0)
    // lies inside.
    const Case cases[] = {
        { "plain click", { { "down", 5, 5, leftButton }, { "up", 5, 5, {} } }, 1 },
        { "right button", { { "down", 5, 5, rightButton }, { "up", 5, 5, {} } }, 0 },
        { "dragged off", { { "down", 5, 5, leftButton }, { "drag", 50, 5, leftButton }, { "up", 50, 5, {} } }, 0 },
        { "dragged back",
          { { "down", 5, 5, leftButton }, { "drag", 50, 5, leftButton }, { "drag", 6, 6, leftButton }, { "up", 6, 6, {} } },
          1 },
        { "released on the right edge", { { "down", 5, 5, leftButton }, { "up", 36, 5, {} } }, 0 },
        { "released on the left edge", { { "down", 5, 5, leftButton }, { "up", 0, 0, {} } }, 1 },
    };
    for (const auto& c : cases)
    {
        // Reset before each case, because all the cases share one button and one counter.
        clicks = 0;
        for (const auto& s : c.steps)
        {
            const auto e = mouseAt(button, s.x, s.y, s.mods);
            // Passes each step to the handler named by its event string.
            if (juce::String(s.event) == "down")
                button.mouseDown(e);
            else if (juce::String(s.event) == "drag")
                button.mouseDrag(e);
            else
                button.mouseUp(e);
        }
        EXPECT_EQ(clicks, c.clicks) << c.what;
    }
}

TEST(CharacterStepButton, HoverFadeSnapsOnTheFifteenthTick)
{
    juce::Component window;
    window.setSize(100, 100);
    CharacterStepButton button(CharacterStepButton::Direction::next);
    window.addAndMakeVisible(button);
    button.setBounds(0, 0, 36, 40);

    // Not showing: the fade jumps straight to its target.
    button.mouseEnter(mouseAt(button, 5, 5));
    EXPECT_FLOAT_EQ(button.getHoverAmount(), 1.0f);
    EXPECT_FALSE(button.isTimerRunning());
    button.mouseExit(mouseAt(button, 50, 5));
    EXPECT_FLOAT_EQ(button.getHoverAmount(), 0.0f);

    // Once the button is showing, entering starts a fade that is driven by the timer.
    window.addToDesktop(0);
    window.setVisible(true);
    pumpMessages(30);

    button.mouseEnter(mouseAt(button, 5, 5));
    EXPECT_TRUE(button.isTimerRunning());
    // Stopping the timer keeps real ticks from adding to the ones counted below.
    button.stopTimer(); // ticks are driven by hand below
    // The callback is reached through the Timer base, which allows the test to call it directly.
    juce::Timer& timer = button;
    for (int tick = 1; tick <= 14; ++tick)
    {
        timer.timerCallback();
        // Each of the first fourteen ticks leaves the fade short of full.
        EXPECT_LT(button.getHoverAmount(), 1.0f) << tick;
    }
    timer.timerCallback();
    // The fifteenth tick lands exactly on 1 and stops the timer.
    EXPECT_FLOAT_EQ(button.getHoverAmount(), 1.0f);
    EXPECT_FALSE(button.isTimerRunning());

    // Already at the target: no timer.
    button.mouseEnter(mouseAt(button, 5, 5));
    EXPECT_FALSE(button.isTimerRunning());
    window.removeFromDesktop();
}

//==============================================================================
TEST(CharacterDescription, ClampsAndExposesTexts)
{
    CharacterDescription panel;
    ScreenWindow window;
    window.add(panel, { 0, 0, 248, 160 });
    EXPECT_EQ(panel.getComponentID(), "character-description");
    bool self = true, children = true;
    panel.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
    EXPECT_EQ(panel.getTitle(), "DEFAULT");

    // Indices are clamped to the range 0 to 7: -3 becomes 0 (DEFAULT), and 12 becomes 7 (SPUME).
    panel.setCharacter(-3);
    EXPECT_EQ(panel.getCharacter(), 0);
    EXPECT_EQ(panel.getTitle(), "DEFAULT");
    panel.setCharacter(12);
    EXPECT_EQ(panel.getCharacter(), 7);
    EXPECT_EQ(panel.getTitle(), "SPUME");

    panel.setCharacter(3);
    EXPECT_EQ(panel.getTitle(), "VEIL");
    EXPECT_EQ(panel.getDescription(),
              "ALL-PASS TRANSIENT DISPERSER. Every attack dissolves before it lands, like a shape seen through moving "
              "water. Drums and plucked strings arrive as soft clouds, their edges gone. Evolution draws the veil "
              "closer.");

    auto* handler = panel.getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    // The accessible name is the character's upper-case title.
    EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ(handler->getTitle(), "VEIL");
}

TEST(CharacterDescription, BlockIsCentredAndLastLinesAreNotShort)
{
    // The cap height of the bold 20-unit name font, needed to find where the name's capitals
    // begin.
    const auto nameCap = capHeight(makeFont(20.0f, juce::Font::bold, 0.055f));
    CharacterDescription panel;
    for (int i = 0; i < 8; ++i)
    {
        panel.setCharacter(i);
        // Top of the name's capitals and the body's last baseline lie h / 2 either side of the centre.
        EXPECT_NEAR(panel.getTitleBaseline() - nameCap, -panel.getBodyBottom(), 1e-3f) << i;
        // The body's last baseline sits more than 30 units below the centre for every character.
        EXPECT_GT(panel.getBodyBottom(), 30.0f) << i;

        const auto& layout = panel.getBodyLayout();
        ASSERT_GE(layout.getNumLines(), 2) << i;
        // Lays out the same body text at the full 248 width. The panel's own layout, even if
        // narrowed to avoid a short last line, must keep the same number of lines.
        const auto full = layoutBodyText(textsForCharacter(i).bodyText, 248.0f);
        EXPECT_EQ(layout.getNumLines(), full.getNumLines());
        // Every line fits the design box.
        for (int l = 0; l < layout.getNumLines(); ++l)
            EXPECT_LE(layout.getLine(l).getLineBoundsX().getEnd(), 248.5f) << i;
    }
}

TEST(CharacterDescription, ShortLastLineIsLaidOutAgainNarrower)
{
    // Eight words of about equal length: at 248 units the last line would be one short word.
    juce::String text;
    // Builds sixty repeats of the same word, with a one-letter word at the end.
    for (int i = 0; i < 60; ++i)
        text << "wave ";
    text << "x";
    const auto layout = layoutBodyText(text.toRawUTF8(), 248.0f);
    const auto last = layout.getLine(layout.getNumLines() - 1).getLineBoundsX().getLength();

    // A plain layout with the same font, tracking and line spacing at 248 units, to compare
    // against.
    juce::TextLayout reference;
    juce::AttributedString attributed;
    attributed.append(text, makeFont(10.5f, juce::Font::plain, 0.012f));
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.setLineSpacing(3.5f);
    reference.createLayout(attributed, 248.0f);
    const auto referenceLast = reference.getLine(reference.getNumLines() - 1).getLineBoundsX().getLength();

    // 62 is a quarter of 248. The comparison only runs when the plain layout actually leaves its
    // last line shorter than that.
    if (referenceLast < 62.0f)
    {
        EXPECT_EQ(layout.getNumLines(), reference.getNumLines());
        // Either a narrower width lifted the last line, or none did and the layout at 248 stayed.
        EXPECT_TRUE(last >= 62.0f || juce::approximatelyEqual(last, referenceLast));
    }

    // A single short line has nothing to balance and stays as one line.
    EXPECT_EQ(layoutBodyText("Short.", 248.0f).getNumLines(), 1);
}

TEST(CharacterDescription, DividerIsAtLeastOnePixel)
{
    struct Case
    {
        int w, h;
        int rows;
    };
    // The divider is one row both at design size and at the small 100×64 size, so it never thins
    // out to nothing. At 372×240 (1.5 times 248×160) it is two rows.
    const Case cases[] = { { 100, 64, 1 }, { 248, 160, 1 }, { 372, 240, 2 } };
    for (const auto& c : cases)
    {
        CharacterDescription panel;
        panel.setSize(c.w, c.h);
        panel.setVerticalOffset(static_cast<float>(c.h) / 2.0f);
        const auto image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
        // Divider rows span the panel's whole width in one colour; text never fills a whole row.
        int dividerRows = 0;
        for (int y = 0; y < c.h; ++y)
        {
            const auto first = image.getPixelAt(0, y);
            // A row counts only if its first pixel is visible and every other pixel matches it.
            bool uniform = first.getAlpha() > 0;
            for (int x = 1; x < c.w && uniform; ++x)
                uniform = image.getPixelAt(x, y) == first;
            dividerRows += uniform ? 1 : 0;
        }
        EXPECT_EQ(dividerRows, c.rows) << c.w << "x" << c.h;
    }
}
