// A drag-resize of the editor on a display without a working OpenGL 3.2 context (software backdrop):
// the steps of the drag only lay out; the next timer tick renders the backdrop at the size reached.

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "plugin/QuenorNimbraAudioProcessor.h"
#include "ui/QuenorNimbraAudioProcessorEditor.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

using namespace quenor::test;

namespace
{
    // Timers, repaints and async calls for about that long (a stopped dispatch loop cannot be run again).
    void runMessageLoopFor(int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(1);
    }

    // Prints "software=<0|1> deferred=<0|1> caughtUp=<0|1> frame=<w>x<h>".
    int runResizeProbe()
    {
        QuenorNimbraAudioProcessor processor;
        std::unique_ptr<QuenorNimbraAudioProcessorEditor> editor(
            dynamic_cast<QuenorNimbraAudioProcessorEditor*>(processor.createEditor()));
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        runMessageLoopFor(3000);  // the shader build has failed by now; the timer has ticked

        const auto& backdrop = editor->getSoftwareBackground();
        const auto software = backdrop.getFrame().getWidth() == 960;

        // The drag: one resize after another with no tick in between, as the constrainer delivers them.
        auto deferred = true;
        for (int w = 1000; w <= 1440; w += 40)
        {
            editor->setSize(w, w * 2 / 3);
            deferred = deferred && backdrop.getFrame().getWidth() == 960;
        }

        runMessageLoopFor(150);
        const auto& frame = backdrop.getFrame();
        const auto caughtUp = frame.getWidth() == 1440 && frame.getHeight() == 960
                           && backdrop.getImage().getWidth() == 1125;
        std::printf("software=%d deferred=%d caughtUp=%d frame=%dx%d\n", software ? 1 : 0, deferred ? 1 : 0,
                    caughtUp ? 1 : 0, frame.getWidth(), frame.getHeight());
        std::fflush(stdout);
        editor.reset();
        return 0;
    }

    const bool registered = registerProbe("--probe-resize", runResizeProbe);
} // namespace

TEST(EditorResize, DragRendersTheSoftwareBackdropOnTheNextTickOnly)
{
    ASSERT_TRUE(registered);
    // Mesa then offers no 3.2 core context: the shader backdrop fails and the software one stays.
    const auto child = runSelf({ "--probe-resize" }, { "MESA_GL_VERSION_OVERRIDE=3.0", "MESA_GLSL_VERSION_OVERRIDE=130" },
                               60000);
    ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.out, "software=1 deferred=1 caughtUp=1 frame=1440x960\n") << child.err;
}
