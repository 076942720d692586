// The FREEZE toggle's keyboard: with the toggle focused, Space clicks it as Return does, each press
// one gesture on the "freeze" parameter.

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "plugin/QuenorNimbraAudioProcessor.h"
#include "ui/QuenorNimbraAudioProcessorEditor.h"

using namespace quenor::ui::test;

TEST(FreezeToggle, SpaceAndReturnOnTheFocusedToggleEachClickItOnce)
{
    QuenorNimbraAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    editor->addToDesktop(0);
    editor->setVisible(true);
    pumpMessages(30);

    auto* freeze = dynamic_cast<juce::ToggleButton*>(findById(*editor, "freeze"));
    ASSERT_NE(freeze, nullptr);
    freeze->grabKeyboardFocus();
    ASSERT_TRUE(pumpUntil([&] { return freeze->hasKeyboardFocus(false); }));
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);

    auto* parameter = processor.getValueTreeState().getParameter("freeze");
    const juce::KeyPress space(juce::KeyPress::spaceKey, {}, ' ');
    const juce::KeyPress enter(juce::KeyPress::returnKey);
    for (const auto& key : { space, space, enter, space })
    {
        SCOPED_TRACE(key.getTextDescription());
        const auto wasOn = parameter->getValue() > 0.5f;
        GestureRecorder recorder(*parameter);

        // Delivered as the window delivers a key press: to the focused component first.
        EXPECT_TRUE(peer->handleKeyPress(key));
        ASSERT_TRUE(pumpUntil([&] { return recorder.events.size() >= 3; }));
        pumpMessages(20);

        EXPECT_EQ(recorder.events, (std::vector<juce::String> { "begin", "value", "end" }));
        EXPECT_EQ(parameter->getValue() > 0.5f, ! wasOn);
        EXPECT_EQ(freeze->getToggleState(), ! wasOn);
    }

    // Space belongs to the toggle only while it has the focus: on the MONO SAFE toggle it does
    // nothing to either parameter (JUCE's buttons answer Return alone).
    auto* mono = findById(*editor, "mono-safe");
    ASSERT_NE(mono, nullptr);
    mono->grabKeyboardFocus();
    ASSERT_TRUE(pumpUntil([&] { return mono->hasKeyboardFocus(false); }));
    GestureRecorder freezeRecorder(*parameter);
    GestureRecorder monoRecorder(*processor.getValueTreeState().getParameter("monoSafe"));
    peer->handleKeyPress(space);
    pumpMessages(50);
    EXPECT_TRUE(freezeRecorder.events.empty());
    EXPECT_TRUE(monoRecorder.events.empty());

    editor->removeFromDesktop();
}
