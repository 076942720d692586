// The real editor with each backdrop at its design size: PNGs for the eye, and a check that the
// shader backdrop takes over on a display with OpenGL.

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "plugin/QuenorNimbraAudioProcessor.h"

using namespace quenor::test;

namespace
{
    void chooseCharacter(QuenorNimbraAudioProcessor& processor, int character)
    {
        auto* parameter = processor.getValueTreeState().getParameter("algorithm");
        parameter->setValueNotifyingHost(parameter->convertTo0to1((float) character));
    }

    double meanDifference(const juce::Image& a, const juce::Image& b)
    {
        double sum = 0.0;
        int n = 0;
        for (int y = 0; y < std::min(a.getHeight(), b.getHeight()); y += 4)
            for (int x = 0; x < std::min(a.getWidth(), b.getWidth()); x += 4, ++n)
            {
                const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
                sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen())
                     + std::abs(p.getBlue() - q.getBlue());
            }
        return n > 0 ? sum / (3.0 * n) : 255.0;
    }
} // namespace

TEST(Screenshots, EditorWithEachBackdrop)
{
    if (! onPrivateDisplay())
        GTEST_SKIP() << "runs on a display of its own, from PrivateDisplay.Screenshots";

    const std::pair<int, const char*> characters[] = { { 0, "default" }, { 1, "bloom" }, { 5, "fathom" } };

    for (const auto& [character, name] : characters)
    {
        SCOPED_TRACE(name);
        const juce::String stem = juce::String("editor-") + name;

        QuenorNimbraAudioProcessor processor;
        chooseCharacter(processor, character);

        // Software: an editor that is not on screen has no OpenGL context running, so it paints the
        // software backdrop; the snapshot is its own paint at 960 x 640.
        juce::Image software;
        onMessageThread([&] {
            std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
            ASSERT_EQ(editor->getWidth(), 960);
            software = editor->createComponentSnapshot(editor->getLocalBounds());
        });
        EXPECT_TRUE(writePng(software, stem + "-software.png"));

        // OpenGL: the editor on screen; its context comes up and the shader backdrop takes over.
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        onMessageThread([&] {
            editor.reset(processor.createEditor());
            editor->setTopLeftPosition(0, 0);
            editor->addToDesktop(0);
            editor->setVisible(true);
        });
        ASSERT_TRUE(waitUntil([&] {
            auto attached = false;
            onMessageThread([&] { attached = juce::OpenGLContext::getContextAttachedTo(*editor) != nullptr; });
            return attached;
        }, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));

        const auto file = screenshotFolder().getChildFile(stem + "-opengl.png");
        juce::ChildProcess grab;
        ASSERT_TRUE(grab.start(juce::StringArray { "import", "-window", "root", "-crop", "960x640+0+0",
                                                   file.getFullPathName() }));
        grab.waitForProcessToFinish(20000);
        const auto onScreen = juce::ImageFileFormat::loadFrom(file);
        ASSERT_TRUE(onScreen.isValid());
        EXPECT_EQ(onScreen.getWidth(), 960);
        EXPECT_GT(meanDifference(onScreen, software), 1.0) << "the shader backdrop replaced the software one";

        onMessageThread([&] { editor.reset(); });
    }
}
