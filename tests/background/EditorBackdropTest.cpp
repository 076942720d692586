// The real editor's choice of backdrop, in a child process per display set-up: the shader backdrop
// takes over where OpenGL 3.2 runs; elsewhere the editor keeps painting its software backdrop and
// nothing crashes.

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "plugin/QuenorNimbraAudioProcessor.h"

using namespace quenor::test;

namespace
{
    // Shows an editor for a few seconds, then prints whether an OpenGL context is attached to it and
    // whether it paints the software backdrop: that one is opaque, while in shader mode the editor
    // paints only a translucent overlay over the frame, so a point of bare backdrop tells the modes apart.
    int runEditorProbe()
    {
        QuenorNimbraAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);

        juce::Timer::callAfterDelay(5000, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();

        const auto attached = juce::OpenGLContext::getContextAttachedTo(*editor) != nullptr;
        const auto snapshot = editor->createComponentSnapshot(editor->getLocalBounds());
        const auto software = snapshot.getPixelAt(480, 460).getAlpha() == 255;
        std::printf("attached=%d software=%d\n", attached ? 1 : 0, software ? 1 : 0);
        std::fflush(stdout);
        editor.reset();
        return 0;
    }

    const bool registered = registerProbe("--probe-editor", runEditorProbe);
} // namespace

TEST(EditorBackdrop, ShaderWhereOpenGLRunsSoftwareEverywhereElse)
{
    ASSERT_TRUE(registered);

    struct Case
    {
        const char* label;
        std::vector<std::string> env;
        bool withoutGlx;
        const char* expectedOut;
        std::vector<std::string> expectedLines;  // heads of the backdrop's stderr lines, each once
    };
    const Case cases[] = {
        { "OpenGL 3.2 core", {}, false, "attached=1 software=0\n", {} },
        { "no 3.2 core context", { "MESA_GL_VERSION_OVERRIDE=3.0", "MESA_GLSL_VERSION_OVERRIDE=130" }, false,
          "attached=1 software=1\n",
          { "Quenor Nimbra Abyssal Bloom shader error: ", "Quenor Nimbra Abyssal Bloom blur shader error: ",
            "Quenor Nimbra background composite shader error: " } },
        { "display without GLX", {}, true, "attached=0 software=1\n",
          { "Quenor Nimbra shader background error: " } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::unique_ptr<ScopedXServer> server;
        auto env = c.env;
        if (c.withoutGlx)
        {
            server = std::make_unique<ScopedXServer>(std::vector<std::string> { "-extension", "GLX" });
            ASSERT_TRUE(server->isRunning());
            env.push_back("DISPLAY=" + server->displayName());
        }

        const auto child = runSelf({ "--probe-editor" }, env, 60000);
        ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(child.out, c.expectedOut) << child.err;
        EXPECT_EQ(backdropErrorHeads(child.err), c.expectedLines) << child.err;
    }
}
