/*
 * Tests for the plug-in's editor, run on a real processor: the value formatters, the accent table
 * and the toggle widths as free functions, then the editor's layout at several sizes, its size
 * limits, component IDs, accessible texts, focus order, parameter bindings, accent animation,
 * popup scaling, repeated opening and closing, and PNG snapshots. EditorOnScreen sets the
 * character on the processor before creating the editor, so the editor starts on it, and puts the
 * editor on the desktop. Its destructor removes the editor from the desktop before deleting it.
 * Animation is driven by calling the editor's timer callback by hand through tick().
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "plugin/QuenorNimbraAudioProcessor.h"
#include "ui/QuenorNimbraAudioProcessorEditor.h"

using namespace quenor::ui;
using namespace quenor::ui::test;

namespace
{
// The ten knob parameter IDs in the editor's order, evolution first. The ID and focus-order tests
// build their expected lists from this array.
const char* const knobIds[] = { "evolution", "preDelay", "size", "decay", "lowCut",
                                "highDamping", "harmony", "width", "focus", "mix" };

void setParameter(QuenorNimbraAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getValueTreeState().getParameter(id);
    // Converts a value in the parameter's own units to the normalised range and notifies as a host
    // would.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

/** The plug-in's processor with its editor open on the virtual screen, as a host shows it. */
class EditorOnScreen
{
public:
    explicit EditorOnScreen(int character = 0)
    {
        // Set before createEditor, so the editor's first state already reflects this character.
        setParameter(processor, "algorithm", static_cast<float>(character));
        // The cast gives the tests access to editor-only methods. The unique_ptr owns the editor
        // from here on.
        editor.reset(dynamic_cast<QuenorNimbraAudioProcessorEditor*>(processor.createEditor()));
        editor->addToDesktop(0);
        editor->setVisible(true);
        pumpMessages(30);
    }

    ~EditorOnScreen()
    {
        // Removed from the desktop before the editor is destroyed, so the processor outlives it.
        editor->removeFromDesktop();
        editor.reset();
    }

    juce::Component& child(const juce::String& id)
    {
        // On a missing ID, the failure is recorded and the editor itself is returned, which keeps
        // the reference valid. A later dynamic_cast to a reference then throws std::bad_cast
        // instead of dereferencing null.
        auto* found = findById(*editor, id);
        EXPECT_NE(found, nullptr) << id;
        return found != nullptr ? *found : *editor;
    }

    // Knob components carry the ID "knob-" plus the parameter ID.
    ParameterKnob& knob(const juce::String& id) { return dynamic_cast<ParameterKnob&>(child("knob-" + id)); }

    // Calls the editor's timer callback directly, so the tests decide when each animation step
    // happens.
    void tick() { static_cast<juce::Timer&>(*editor).timerCallback(); }

    QuenorNimbraAudioProcessor processor;
    std::unique_ptr<QuenorNimbraAudioProcessorEditor> editor;
};

juce::Rectangle<int> boundsInEditor(juce::Component& editor, juce::Component& c)
{
    // Converts c's bounds into the editor's coordinates, for children that sit inside other
    // children.
    return editor.getLocalArea(&c, c.getLocalBounds());
}
} // namespace

//==============================================================================
TEST(EditorFormatters, Table)
{
    struct Case
    {
        juce::String (*format)(double);
        double value;
        const char* text;
    };
    // Percent formats round to a whole number or to one decimal. formatSeconds uses two decimals
    // below 10 s and one from 10 s up (9.994 gives "9.99 s", 12.34 gives "12.3 s"). 249.96 ms
    // rounds to "250.0 ms".
    const Case cases[] = {
        { formatPercentRounded, 35.0, "35 %" },       { formatPercentRounded, 34.6, "35 %" },
        { formatPercentRounded, 0.4, "0 %" },         { formatPercentOneDecimal, 12.5, "12.5 %" },
        { formatPercentOneDecimal, 100.0, "100.0 %" }, { formatPercentOneDecimal, 0.04, "0.0 %" },
        { formatSeconds, 2.5, "2.50 s" },             { formatSeconds, 9.994, "9.99 s" },
        { formatSeconds, 12.34, "12.3 s" },           { formatSeconds, 10.0, "10.0 s" },
        { formatMilliseconds, 20.0, "20.0 ms" },      { formatMilliseconds, 249.96, "250.0 ms" },
        { formatHertzRounded, 80.4, "80 Hz" },        { formatHertzRounded, 9000.0, "9000 Hz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.format(c.value), c.text) << c.value;
}

TEST(EditorAccents, TableIsClamped)
{
    EXPECT_EQ(accentForCharacter(0).getARGB(), 0xff81bfc7u);
    EXPECT_EQ(accentForCharacter(3).getARGB(), 0xffb3a6c4u);
    EXPECT_EQ(accentForCharacter(5).getARGB(), 0xff2f7fe0u);
    EXPECT_EQ(accentForCharacter(7).getARGB(), 0xff1f9be0u);
    // Indices outside 0 to 7 are clamped to the nearest end of the table.
    EXPECT_EQ(accentForCharacter(-1), accentForCharacter(0));
    EXPECT_EQ(accentForCharacter(99), accentForCharacter(7));
}

TEST(EditorToggleWidth, LimitsAndMultiplesOfFour)
{
    // An empty caption gets the minimum width of 72, and a very long one is capped at the maximum
    // of 120.
    EXPECT_FLOAT_EQ(fitButtonWidth("", 34.0f, 72.0f, 120.0f), 72.0f);
    EXPECT_FLOAT_EQ(fitButtonWidth("a very long toggle caption indeed", 34.0f, 72.0f, 120.0f), 120.0f);
    const auto freeze = fitButtonWidth("FREEZE", 34.0f, 0.0f, 1000.0f);
    // Within the limits, the width is rounded to a multiple of 4.
    EXPECT_EQ(std::fmod(freeze, 4.0f), 0.0f);
    EXPECT_GT(freeze, 42.0f * 0.84456f);
    // Lower case gives the same width as upper case, so the measured text does not depend on how
    // the caption is typed.
    EXPECT_FLOAT_EQ(fitButtonWidth("freeze", 34.0f, 0.0f, 1000.0f), freeze);
    EXPECT_GT(fitButtonWidth("MONO SAFE", 34.0f, 0.0f, 1000.0f), freeze);
}

//==============================================================================
TEST(Editor, LayoutTables)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> selector, previous, next, firstKnob, lastKnob;
    };
    // In each row, s = min(w / 960, h / 640). At 804×536, s is 0.8375, so the selector's x becomes
    // 310 × 0.8375 = 259.6, rounded to 260, and its width 340 × 0.8375 = 284.75, rounded to 285.
    // At 1440×960, s is 1.5 and every design value grows by half.
    const Case cases[] = {
        { 960, 640, { 310, 112, 340, 40 }, { 270, 112, 36, 40 }, { 654, 112, 36, 40 }, { 34, 500, 96, 126 },
          { 830, 500, 96, 126 } },
        { 1440, 960, { 465, 168, 510, 60 }, { 405, 168, 54, 60 }, { 981, 168, 54, 60 }, { 51, 750, 143, 189 },
          { 1246, 750, 143, 189 } },
        { 804, 536, { 260, 94, 285, 34 }, { 226, 94, 30, 34 }, { 548, 94, 30, 34 }, { 28, 419, 80, 106 },
          { 695, 419, 80, 106 } },
        // Off-aspect: the design space keeps its shape and is centred (s = 1, 120 pixels each side).
        { 1200, 640, { 430, 112, 340, 40 }, { 390, 112, 36, 40 }, { 774, 112, 36, 40 }, { 154, 500, 96, 126 },
          { 950, 500, 96, 126 } },
    };

    // One editor is resized through all the cases, so the layout is also tested on resizing, not
    // just on creation.
    EditorOnScreen screen;
    auto& editor = *screen.editor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.w) + "x" + juce::String(c.h));
        editor.setSize(c.w, c.h);
        // The same scale and horizontal offset the layout is expected to use. The toggle and
        // description checks below derive their positions from these.
        const auto s = juce::jmin(c.w / 960.0f, c.h / 640.0f);
        const auto ox = (c.w - 960.0f * s) / 2.0f;

        EXPECT_EQ(screen.child("character-selector").getBounds(), c.selector);
        EXPECT_EQ(screen.child("character-previous").getBounds(), c.previous);
        EXPECT_EQ(screen.child("character-next").getBounds(), c.next);
        EXPECT_EQ(screen.child("knob-preDelay").getBounds(), c.firstKnob);
        EXPECT_EQ(screen.child("knob-mix").getBounds(), c.lastKnob);
        // The evolution knob takes its design rectangle (510, 199, 208, 238) through the editor's
        // own scaling.
        EXPECT_EQ(screen.child("knob-evolution").getBounds(), editor.designRect(510, 199, 208, 238));

        // Toggles: FREEZE ends at design x = 928, MONO SAFE sits 8 design units left of it.
        const auto freeze = screen.child("freeze").getBounds();
        const auto mono = screen.child("mono-safe").getBounds();
        EXPECT_NEAR(freeze.getRight(), ox + 928.0f * s, 1.0f);
        // A tolerance of 1.5 pixels, since two independent roundings can each be off by up to half
        // a pixel.
        EXPECT_NEAR(freeze.getX() - mono.getRight(), 8.0f * s, 1.5f); // x and width round separately
        EXPECT_EQ(freeze.getY(), juce::roundToInt(20.0f * s));
        EXPECT_EQ(mono.getY(), freeze.getY());
        EXPECT_EQ(freeze.getHeight(), juce::roundToInt(34.0f * s));
        EXPECT_GE(freeze.getWidth(), juce::roundToInt(72.0f * s));
        EXPECT_LE(freeze.getWidth(), juce::roundToInt(120.0f * s));
        EXPECT_GE(mono.getWidth(), juce::roundToInt(88.0f * s));
        EXPECT_LE(mono.getWidth(), juce::roundToInt(136.0f * s));

        // The description mirrors the dial about the window's centre line and is centred halfway between
        // the dial's top and the Evolution value line.
        auto& evolution = screen.knob("evolution");
        const auto dial = boundsInEditor(editor, evolution.getSlider()).toFloat();
        // The dial's radius is taken as 0.4625 of the slider width. With the dial's centre, it
        // locates the dial's left edge.
        const auto radius = 0.4625f * static_cast<float>(evolution.getSlider().getWidth());
        const auto dialLeft = dial.getCentreX() - radius;
        // The midpoint between the Evolution value line, moved into editor coordinates by adding
        // the knob's y, and the dial's top.
        const auto centreY = (evolution.nameLineY() + evolution.getY() + dial.getCentreY() - radius) / 2.0f;
        const auto description = screen.child("character-description").getBounds();
        // The gap to the right of the description equals the dial's distance from the left edge,
        // mirroring the dial about the window's centre line.
        EXPECT_NEAR(static_cast<float>(c.w - description.getRight()), dialLeft, 1.0f);
        EXPECT_NEAR(description.toFloat().getCentreY(), centreY, 1.0f);
        EXPECT_EQ(description.getWidth(), juce::roundToInt(248.0f * s));
        EXPECT_EQ(description.getHeight(), juce::roundToInt(160.0f * s));
        // The description must end before the dial's left edge.
        EXPECT_LT(description.getRight(), juce::roundToInt(dialLeft));

        // The small knobs keep their order and stay inside the band from 32 to 928.
        juce::Component* previousKnob = nullptr;
        for (const char* id : { "preDelay", "size", "decay", "lowCut", "highDamping", "harmony", "width", "focus", "mix" })
        {
            auto& k = screen.child(juce::String("knob-") + id);
            EXPECT_EQ(k.getY(), c.firstKnob.getY()) << id;
            if (previousKnob != nullptr)
            {
                // Each knob starts at or after the right edge of the one before it, so the knobs
                // never overlap.
                EXPECT_GE(k.getX(), previousKnob->getRight()) << id;
            }
            previousKnob = &k;
        }
    }
}

TEST(Editor, ConstrainerLimits)
{
    EditorOnScreen screen;
    auto& editor = *screen.editor;
    // The editor opens at its design size of 960×640.
    EXPECT_EQ(editor.getWidth(), 960);
    EXPECT_EQ(editor.getHeight(), 640);
    EXPECT_TRUE(editor.isResizable());

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 804);
    EXPECT_EQ(constrainer->getMinimumHeight(), 536);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1440);
    EXPECT_EQ(constrainer->getMaximumHeight(), 960);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1.5);

    struct Case
    {
        int w, h, expectedW, expectedH;
    };
    // Oversized and undersized requests are pulled to the maximum and minimum. 1200×800 already
    // has the 1.5 aspect ratio and lies inside the limits, so it is kept.
    const Case cases[] = { { 2000, 2000, 1440, 960 }, { 100, 100, 804, 536 }, { 1200, 800, 1200, 800 } };
    for (const auto& c : cases)
    {
        // The trailing true flags apply the limits on all four edges, as a host's resize would.
        constrainer->setBoundsForComponent(&editor, editor.getBounds().withSize(c.w, c.h), false, false, true, true);
        EXPECT_EQ(editor.getWidth(), c.expectedW) << c.w << "x" << c.h;
        EXPECT_EQ(editor.getHeight(), c.expectedH) << c.w << "x" << c.h;
    }
}

TEST(Editor, EveryComponentIdOnce)
{
    EditorOnScreen screen;
    juce::StringArray ids { "quenor-nimbra-editor", "character-selector", "character-previous", "character-next",
                            "character-description", "mono-safe", "freeze" };
    for (const char* id : knobIds)
        ids.addArray({ juce::String("knob-") + id, id, juce::String(id) + "-name", juce::String(id) + "-value" });
    for (const auto& id : ids)
        EXPECT_EQ(countById(*screen.editor, id), 1) << id;
}

TEST(Editor, AccessibleTitlesDescriptionsAndRoles)
{
    EditorOnScreen screen;
    auto& editor = *screen.editor;
    EXPECT_EQ(editor.getName(), "Quenor Nimbra");
    EXPECT_EQ(editor.getTitle(), "Quenor Nimbra reverb editor");
    EXPECT_EQ(editor.getDescription(), "Custom editor for the Quenor Nimbra evolving reverb");

    struct Case
    {
        const char* id;
        const char* title;
        const char* description;
        juce::AccessibilityRole role;
    };
    // At character 0, the description panel's title is "DEFAULT" and its description is that
    // character's body text.
    const Case cases[] = {
        { "character-selector", "Reverb character",
          "Selects the reverb character. The arrow keys change it; Return or Space opens the list.",
          juce::AccessibilityRole::comboBox },
        { "character-previous", "Previous", "Selects the reverb character before the one shown.",
          juce::AccessibilityRole::button },
        { "character-next", "Next", "Selects the reverb character after the one shown.", juce::AccessibilityRole::button },
        { "character-description", "DEFAULT",
          "8-LINE FEEDBACK DELAY NETWORK. Open water on a windless day. The sound settles into a clear, even space and "
          "fades without leaving a colour of its own. Evolution stirs the surface, slowly, from below.",
          juce::AccessibilityRole::staticText },
        { "mono-safe", "Mono Safe Stereo", "Keep every reverb line present in mono and gently centre the sub tail",
          juce::AccessibilityRole::toggleButton },
        { "freeze", "Freeze", "Hold the current reverb tail", juce::AccessibilityRole::toggleButton },
        { "evolution", "Evolution", "Evolution parameter", juce::AccessibilityRole::slider },
        { "evolution-value", "Evolution value", "Editable value for Evolution", juce::AccessibilityRole::editableText },
        { "preDelay", "Pre-delay", "Pre-delay parameter", juce::AccessibilityRole::slider },
        { "highDamping", "Damping", "Damping parameter", juce::AccessibilityRole::slider },
        { "lowCut-value", "Low Cut value", "Editable value for Low Cut", juce::AccessibilityRole::editableText },
        { "mix", "Mix", "Mix parameter", juce::AccessibilityRole::slider },
    };
    for (const auto& c : cases)
    {
        auto& component = screen.child(c.id);
        // Checked first, because an inaccessible component would still return titles that no
        // screen reader announces.
        EXPECT_TRUE(component.isAccessible()) << c.id;
        auto* handler = component.getAccessibilityHandler();
        ASSERT_NE(handler, nullptr) << c.id;
        EXPECT_EQ(component.getTitle(), c.title) << c.id;
        EXPECT_EQ(component.getDescription(), c.description) << c.id;
        EXPECT_EQ(handler->getRole(), c.role) << c.id;
    }

    // The knobs' name labels are decoration; the value field and the dial carry the name.
    EXPECT_FALSE(screen.child("decay-name").isAccessible());

    struct ToggleTexts
    {
        const char* id;
        const char* text;
        const char* help;
        const char* tooltip;
    };
    const ToggleTexts toggles[] = {
        { "mono-safe", "MONO SAFE", "Enable the mono-safe stereo field and Sub Anchor.",
          "Mono-safe stereo decoder and Sub Anchor" },
        { "freeze", "FREEZE", "Press Space to hold or release the current reverb tail.", "Freeze the current tail" },
    };
    for (const auto& t : toggles)
    {
        auto& button = dynamic_cast<juce::ToggleButton&>(screen.child(t.id));
        EXPECT_EQ(button.getButtonText(), t.text);
        EXPECT_EQ(button.getHelpText(), t.help);
        EXPECT_EQ(button.getTooltip(), t.tooltip);
        // Clicking flips the toggle's state, so a mouse click alone changes the bound parameter.
        EXPECT_TRUE(button.getClickingTogglesState());
    }
}

TEST(Editor, KeyboardFocusOrder)
{
    EditorOnScreen screen;
    auto traverser = screen.editor->createKeyboardFocusTraverser();
    juce::StringArray order;
    // Collects the IDs in the order that keyboard focus visits them.
    for (auto* c : traverser->getAllComponents(screen.editor.get()))
        order.add(c->getComponentID());

    // Focus goes to the selector, then to each knob's dial followed by its value field, then to
    // the two toggles. The step buttons are left out because they never take focus.
    juce::StringArray expected { "character-selector" };
    for (const char* id : knobIds)
        expected.addArray({ id, juce::String(id) + "-value" });
    expected.addArray({ "mono-safe", "freeze" });
    EXPECT_EQ(order.joinIntoString(" "), expected.joinIntoString(" "));
}

TEST(Editor, TogglesFollowTheirParameters)
{
    EditorOnScreen screen;
    auto& freeze = dynamic_cast<juce::ToggleButton&>(screen.child("freeze"));
    auto& mono = dynamic_cast<juce::ToggleButton&>(screen.child("mono-safe"));
    EXPECT_FALSE(freeze.getToggleState());

    setParameter(screen.processor, "freeze", 1.0f);
    // The toggle follows the parameter through the message loop, so messages are pumped before it
    // is read.
    pumpMessages(30);
    EXPECT_TRUE(freeze.getToggleState());

    auto* monoParameter = screen.processor.getValueTreeState().getParameter("monoSafe");
    GestureRecorder recorder(*monoParameter);
    mono.triggerClick();
    // The click reaches the parameter asynchronously. Waiting for at least three events lets the
    // whole gesture arrive.
    ASSERT_TRUE(pumpUntil([&] { return recorder.events.size() >= 3; }));
    EXPECT_GT(monoParameter->getValue(), 0.5f);
    EXPECT_EQ(recorder.events.front(), "begin");
    EXPECT_EQ(recorder.events.back(), "end");
}

TEST(Editor, StepButtonsAndArrowKeysWrapAndReachTheHandler)
{
    EditorOnScreen screen(7);
    auto& editor = *screen.editor;
    auto& selector = dynamic_cast<CharacterSelector&>(screen.child("character-selector"));
    auto& description = dynamic_cast<CharacterDescription&>(screen.child("character-description"));
    EXPECT_EQ(editor.getCharacterIndex(), 7);
    EXPECT_EQ(description.getTitle(), "SPUME");

    auto* nextHandler = screen.child("character-next").getAccessibilityHandler();
    ASSERT_NE(nextHandler, nullptr);
    // Pressing Next from 7 wraps to 0, and the character index, the description title and the
    // target accent all follow straight away.
    nextHandler->getActions().invoke(juce::AccessibilityActionType::press);
    EXPECT_EQ(editor.getCharacterIndex(), 0);
    EXPECT_EQ(description.getTitle(), "DEFAULT");
    EXPECT_EQ(editor.getTargetAccent(), accentForCharacter(0));

    // Left steps back from 0 to 7, and down steps forward from 7 to 0.
    EXPECT_TRUE(selector.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_EQ(editor.getCharacterIndex(), 7);
    EXPECT_TRUE(selector.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(editor.getCharacterIndex(), 0);

    auto* previousHandler = screen.child("character-previous").getAccessibilityHandler();
    previousHandler->getActions().invoke(juce::AccessibilityActionType::press);
    EXPECT_EQ(editor.getCharacterIndex(), 7);
    auto* parameter = screen.processor.getValueTreeState().getParameter("algorithm");
    // The last step is written back to the algorithm parameter.
    EXPECT_EQ(juce::roundToInt(parameter->convertFrom0to1(parameter->getValue())), 7);
}

TEST(Editor, TypedValueIsOneClampedGesture)
{
    EditorOnScreen screen;
    auto* decay = screen.processor.getValueTreeState().getParameter("decay");
    auto& label = dynamic_cast<juce::Label&>(screen.child("decay-value"));
    // The default decay of 5 s is shown with two decimals.
    EXPECT_EQ(label.getText(), "5.00 s");

    struct Case
    {
        const char* typed;
        float seconds;
        const char* shown;
        bool gesture;
    };
    // Typed values are clamped to the range 0.2 s to 30 s. The "nan" and "inf" rows expect 0.2 s
    // only because the row before them left it there: they change nothing and begin no gesture.
    const Case cases[] = {
        { "12.34", 12.34f, "12.3 s", true },
        { "100", 30.0f, "30.0 s", true },
        { "0.01", 0.2f, "0.20 s", true },
        { "nan", 0.2f, "0.20 s", false },
        { "inf", 0.2f, "0.20 s", false },
    };
    for (const auto& c : cases)
    {
        GestureRecorder recorder(*decay);
        label.showEditor();
        ASSERT_NE(label.getCurrentTextEditor(), nullptr);
        label.getCurrentTextEditor()->setText(c.typed, false);
        label.hideEditor(false);
        EXPECT_EQ(recorder.events.size(), c.gesture ? 3u : 0u) << c.typed;
        if (c.gesture)
        {
            EXPECT_EQ(recorder.events, (std::vector<juce::String> { "begin", "value", "end" })) << c.typed;
        }
        EXPECT_NEAR(decay->convertFrom0to1(decay->getValue()), c.seconds, 1e-3f) << c.typed;
        EXPECT_EQ(label.getText(), c.shown) << c.typed;
    }
    // After the edits, focus returns to the decay dial.
    EXPECT_TRUE(pumpUntil([&] { return screen.knob("decay").getSlider().hasKeyboardFocus(false); }));
}

//==============================================================================
TEST(Editor, StartsOnTheParameterCharacterWithoutAnimation)
{
    EditorOnScreen screen(3);
    auto& editor = *screen.editor;
    EXPECT_EQ(editor.getCharacterIndex(), 3);
    // The current accent already equals the target when the editor opens, so there is nothing to
    // fade toward.
    EXPECT_EQ(editor.getCurrentAccent().getARGB(), 0xffb3a6c4u);
    EXPECT_EQ(editor.getTargetAccent().getARGB(), 0xffb3a6c4u);
    EXPECT_EQ(screen.child("character-description").getTitle(), "VEIL");
    // One tick leaves the accent unchanged, because current and target are already equal.
    screen.tick();
    EXPECT_EQ(editor.getCurrentAccent().getARGB(), 0xffb3a6c4u);
}

TEST(Editor, AccentEasesAndLandsExactlyOnTheTarget)
{
    EditorOnScreen screen(0);
    auto& editor = *screen.editor;
    const auto start = accentForCharacter(0);
    const auto fathom = accentForCharacter(5);

    // Stopped, so only the hand-driven ticks below move the accent.
    editor.stopTimer();
    setParameter(screen.processor, "algorithm", 5.0f);
    // The target follows the parameter at once, while the current accent waits for ticks.
    EXPECT_EQ(editor.getTargetAccent(), fathom);
    EXPECT_EQ(editor.getCurrentAccent(), start);

    // Manhattan distance in RGB from the target, used to check that every step moves closer.
    auto distance = [&](juce::Colour c)
    {
        return std::abs(c.getRed() - fathom.getRed()) + std::abs(c.getGreen() - fathom.getGreen())
               + std::abs(c.getBlue() - fathom.getBlue());
    };

    screen.tick();
    const auto first = editor.getCurrentAccent();
    // Each tick moves 16% of the way toward the target.
    EXPECT_EQ(first, start.interpolatedWith(fathom, 0.16f));
    // The look-and-feel's rotary fill colour follows the current accent on the same tick.
    EXPECT_EQ(editor.getLookAndFeel().findColour(juce::Slider::rotarySliderFillColourId), first);

    int ticks = 1;
    auto previousDistance = distance(first);
    // The tick cap of 100 keeps the loop finite if the accent never lands.
    while (editor.getCurrentAccent() != fathom && ticks < 100)
    {
        screen.tick();
        ++ticks;
        const auto d = distance(editor.getCurrentAccent());
        EXPECT_LT(d, previousDistance) << "tick " << ticks;
        previousDistance = d;
    }
    EXPECT_EQ(editor.getCurrentAccent(), fathom);
    // The fade takes between 15 and 40 ticks and ends exactly on the target colour.
    EXPECT_GE(ticks, 15);
    EXPECT_LE(ticks, 40);
    // A tick after landing leaves the accent on the target.
    screen.tick();
    EXPECT_EQ(editor.getCurrentAccent(), fathom);

    // A hidden editor's timer does nothing.
    setParameter(screen.processor, "algorithm", 1.0f);
    // The target has changed, but a hidden editor's ticks do not move the accent. Once it is
    // visible again, the next tick does.
    editor.setVisible(false);
    screen.tick();
    EXPECT_EQ(editor.getCurrentAccent(), fathom);
    editor.setVisible(true);
    screen.tick();
    EXPECT_NE(editor.getCurrentAccent(), fathom);
}

TEST(Editor, SelectorPopupScalesWithTheWindow)
{
    EditorOnScreen screen;
    auto& editor = *screen.editor;
    auto& selector = dynamic_cast<juce::ComboBox&>(screen.child("character-selector"));
    juce::Label label;
    auto& lf = editor.getLookAndFeel();
    // The popup scale follows the selector's pixel height over 40: 40, 60 and 34 give 1, 1.5 and
    // 0.85. Item height is 32 × scale rounded, so 27 at the smallest size.
    for (auto [w, h, scale] : { std::tuple { 960, 640, 1.0f }, { 1440, 960, 1.5f }, { 804, 536, 34.0f / 40.0f } })
    {
        editor.setSize(w, h);
        const auto options = lf.getOptionsForComboBoxPopupMenu(selector, label);
        EXPECT_FLOAT_EQ(NimbraLookAndFeel::popupScale(options), scale) << w;
        EXPECT_EQ(options.getStandardItemHeight(), juce::roundToInt(32.0f * scale)) << w;
    }
}

TEST(Editor, OpensAndClosesRepeatedly)
{
    QuenorNimbraAudioProcessor processor;
    for (int i = 0; i < 3; ++i)
    {
        // Each pass asks the processor for an editor again and takes ownership of it.
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        ASSERT_NE(dynamic_cast<QuenorNimbraAudioProcessorEditor*>(editor.get()), nullptr);
        editor->addToDesktop(0);
        editor->setVisible(true);
        pumpMessages(40);
        // What a plug-in wrapper does before it deletes the editor.
        processor.editorBeingDeleted(editor.get());
        editor.reset();
        // After the notice, the processor no longer refers to the deleted editor, so the next pass
        // can create a fresh one.
        EXPECT_EQ(processor.getActiveEditor(), nullptr);
    }
}

//==============================================================================
// Writes the editor as the user sees it where OpenGL is missing, for a person to look at: the
// software backdrop with the controls over it. An editor that is not on a screen gets no OpenGL
// context, so its snapshot is that picture (on screen, the context would paint the backdrop itself and
// a snapshot of the component would hold only the controls over nothing).
TEST(EditorSnapshots, WritePngs)
{
    const juce::File dir(QN_UI_TEST_OUTPUT_DIR);
    // createDirectory also succeeds when the directory already exists.
    ASSERT_TRUE(dir.createDirectory());

    // Characters 0 and 5 are written under the names "default" and "fathom". The second also has
    // freeze on and a higher evolution, so the two pictures differ in more than the accent.
    for (int character : { 0, 5 })
    {
        QuenorNimbraAudioProcessor processor;
        setParameter(processor, "algorithm", static_cast<float>(character));
        setParameter(processor, "freeze", character == 5 ? 1.0f : 0.0f);
        setParameter(processor, "evolution", character == 5 ? 80.0f : 35.0f);
        std::unique_ptr<QuenorNimbraAudioProcessorEditor> editor(
            dynamic_cast<QuenorNimbraAudioProcessorEditor*>(processor.createEditor()));
        ASSERT_NE(editor, nullptr);

        for (auto [w, h] : { std::pair { 960, 640 }, { 1440, 960 } })
        {
            editor->setSize(w, h);
            const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
            ASSERT_EQ(image.getWidth(), w);
            const auto file = dir.getChildFile("editor-" + juce::String(character == 0 ? "default" : "fathom") + "-"
                                               + juce::String(w) + "x" + juce::String(h) + ".png");
            // FileOutputStream appends to an existing file, so the old PNG is deleted first.
            file.deleteFile();
            juce::FileOutputStream out(file);
            ASSERT_TRUE(out.openedOk());
            ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));

            // Opaque everywhere, and the backdrop's frame at this size is what lies under the controls:
            // at a point no control covers, the snapshot shows the frame's pixel.
            const auto& frame = editor->getSoftwareBackground().getFrame();
            // The backdrop frame is rendered at the editor's current size.
            ASSERT_EQ(frame.getWidth(), w);
            for (auto [x, y] : { std::pair { 3, 3 }, { w / 2, h - 4 }, { w / 8, h / 2 } })
                EXPECT_EQ(image.getPixelAt(x, y).getAlpha(), 255) << x << "," << y;
            // At 960×640 this is the pixel (120, 300), a point no control covers, so it must match
            // the backdrop frame exactly.
            const auto spot = image.getPixelAt(w / 8, h * 300 / 640);
            EXPECT_EQ(spot.getARGB(), frame.getPixelAt(w / 8, h * 300 / 640).getARGB());

            // The top shows the backdrop's top colour, the bottom its deep colour.
            const auto top = image.getPixelAt(w / 2, 3);
            const auto bottom = image.getPixelAt(w / 2, h - 4);
            // A bright top and a deep bottom confirm that the backdrop's gradient runs the right
            // way up.
            EXPECT_GT(top.getBrightness(), bottom.getBrightness());
        }
    }
}
