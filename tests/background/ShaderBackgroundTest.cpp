// The OpenGL backdrop on a real context (Mesa llvmpipe under Xvfb in CI): its programs, its frames,
// the composite's arithmetic, and the ways it can fail without taking the host down.

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "ui/background/ShaderSources.h"

#include <cmath>

using namespace quenor::test;
using quenor::ui::NimbraShaderBackground;
using quenor::ui::ShaderSources;

namespace
{
    constexpr int readyTimeoutMs = 30000;

    struct HostedBackdrop
    {
        std::unique_ptr<BackdropHost> host;
        CapturingShaderBackground* shader = nullptr;

        explicit HostedBackdrop(const ShaderSources& sources = ShaderSources::standard(), int w = 480, int h = 320)
        {
            onMessageThread([&] {
                host = std::make_unique<BackdropHost>(std::make_unique<CapturingShaderBackground>(sources));
                shader = host->getShader();
                host->show(w, h);
            });
        }

        ~HostedBackdrop()
        {
            onMessageThread([&] { host.reset(); });
        }

        bool settled(int timeoutMs = readyTimeoutMs)
        {
            return waitUntil([&] { return shader->isReady() || shader->hasFailed(); }, timeoutMs);
        }
    };

    using Heads = std::vector<std::string>;

    // A line of the backdrop's own, for the fall-backs that no shader log explains.
    const std::string fallbackHead = "Quenor Nimbra shader background error: ";

    // Asks for frames until one passes test, which is handed the frame; the deadline only guards
    // against a hang.
    bool frameUntil(CapturingShaderBackground& shader, const std::function<bool(const Frame&)>& test,
                    int timeoutMs = 30000)
    {
        return waitUntil([&] {
            const auto frame = shader.nextFrame();
            return ! frame.isEmpty() && test(frame);
        }, timeoutMs);
    }
} // namespace

TEST(ShaderBackdrop, BuildsItsProgramsAndRendersFramesThatMoveWithTimeCharacterAndFreeze)
{
    StderrCapture capture;
    HostedBackdrop backdrop;
    ASSERT_TRUE(backdrop.settled());

    ASSERT_TRUE(backdrop.shader->isReady());
    EXPECT_FALSE(backdrop.shader->hasFailed());
    EXPECT_EQ(backdropErrorHeads(capture.text()), Heads {}) << "all three programs compile and link";

    // The frame is the output size the host's window has on screen.
    const auto first = backdrop.shader->nextFrame();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first.width, 480);
    EXPECT_EQ(first.height, 320);
    EXPECT_GT(first.distinctColours(), 200) << "a field, not a flat fill";

    // Running: time moves the field between frames. Each frame advances the animation by its own
    // share of time (at most 0.1 s), so a busy machine takes more frames for the same motion.
    EXPECT_TRUE(frameUntil(*backdrop.shader, [&](const Frame& later) {
        return later.meanAbsoluteDifference(first) > 0.05 && later.maxAbsoluteDifference(first) > 2;
    })) << "the field never moved";

    // Frozen: the speed decays (0.32 s) and the field comes to rest: two frames 0.4 s apart agree.
    backdrop.host->setFreeze(true);
    Frame frozen;
    EXPECT_TRUE(waitUntil([&] {
        const auto before = backdrop.shader->nextFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        frozen = backdrop.shader->nextFrame();
        return ! before.isEmpty() && ! frozen.isEmpty() && frozen.maxAbsoluteDifference(before) <= 1;
    }, 30000)) << "the field never came to rest";

    // Still frozen, another character reshapes the field (same accent, so the shape alone moves).
    backdrop.host->setCharacter(5);
    EXPECT_TRUE(frameUntil(*backdrop.shader, [&](const Frame& fathom) {
        return fathom.meanAbsoluteDifference(frozen) > 0.5;
    })) << "the character never reshaped the frozen field";

    // Unfrozen again, time moves once more.
    backdrop.host->setFreeze(false);
    const auto thawed = backdrop.shader->nextFrame();
    ASSERT_FALSE(thawed.isEmpty());
    EXPECT_TRUE(frameUntil(*backdrop.shader, [&](const Frame& later) {
        return later.maxAbsoluteDifference(thawed) > 2;
    })) << "the field never moved again";

    EXPECT_TRUE(writePng(first.toImage(true), "test-host-opengl-frame.png"));
}

TEST(ShaderBackdrop, ASourceThatDoesNotBuildIsReportedAndHandledByProgram)
{
    static const char* const broken = "\n#version 150 core\nout vec4 fragColor;\nvoid main() { fragColor = nothing; }\n";

    struct Case
    {
        const char* label;
        ShaderSources sources;
        Heads expectedLines;  // each once, in the order of building
        bool expectReady;
    };
    auto withScene = ShaderSources::standard();
    withScene.scene = broken;
    auto withBlur = ShaderSources::standard();
    withBlur.blur = broken;
    auto withComposite = ShaderSources::standard();
    withComposite.composite = broken;
    auto withVertex = ShaderSources::standard();
    withVertex.vertex = broken;

    const std::string scene = "Quenor Nimbra Abyssal Bloom shader error: ";
    const std::string blur = "Quenor Nimbra Abyssal Bloom blur shader error: ";
    const std::string composite = "Quenor Nimbra background composite shader error: ";
    const Case cases[] = {
        { "scene", withScene, { scene }, false },
        { "composite", withComposite, { composite }, false },
        { "blur", withBlur, { blur }, true },  // bloom off only
        { "vertex", withVertex, { scene, blur, composite }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        StderrCapture capture;
        HostedBackdrop backdrop(c.sources);

        // The outcome is in once the backdrop has settled and said as much as it is expected to.
        const auto reported = waitUntil([&] {
            return (backdrop.shader->isReady() || backdrop.shader->hasFailed())
                && backdropErrorHeads(capture.text()).size() >= c.expectedLines.size();
        }, readyTimeoutMs);
        // Let a few frames go by: a failed backdrop must keep rendering its plain clear safely.
        backdrop.shader->nextFrame(3000);
        const auto err = capture.text();

        EXPECT_TRUE(reported) << err;
        EXPECT_EQ(backdrop.shader->isReady(), c.expectReady);
        EXPECT_EQ(backdrop.shader->hasFailed(), ! c.expectReady);
        EXPECT_EQ(backdropErrorHeads(err), c.expectedLines) << err;

        if (c.expectReady)
        {
            const auto frame = backdrop.shader->nextFrame();
            EXPECT_GT(frame.distinctColours(), 200) << "the field still renders, without bloom";
        }
        else
        {
            onMessageThread([&] { backdrop.host->repaint(); });
            EXPECT_TRUE(waitUntil([&] { return backdrop.host->paintedSoftware(); }, 30000))
                << "the host stays on the software backdrop";
        }
    }
}

TEST(ShaderBackdrop, ContextsThatCannotRunTheProgramsLeaveItOnTheSoftwareBackdrop)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> env;
        Heads expectedLines;
        const char* expectedReason;
    };
    const Case cases[] = {
        // Mesa then offers at most OpenGL 3.0 with GLSL 1.30: JUCE falls back to a legacy context,
        // on which the 1.50 sources cannot build.
        { "no 3.2 core context", { "MESA_GL_VERSION_OVERRIDE=3.0", "MESA_GLSL_VERSION_OVERRIDE=130" },
          { "Quenor Nimbra Abyssal Bloom shader error: ", "Quenor Nimbra Abyssal Bloom blur shader error: ",
            "Quenor Nimbra background composite shader error: " }, nullptr },
        // An OpenGL 2.0 context without any shading language: nothing is built at all.
        { "no shaders", { "MESA_GL_VERSION_OVERRIDE=2.0", "MESA_GLSL_VERSION_OVERRIDE=0" },
          { fallbackHead }, "the OpenGL context offers no shaders" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto child = runSelf({ "--probe" }, c.env, 60000);

        ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(child.out, "ready=0 failed=1 attached=1 software=1\n") << child.err;
        EXPECT_EQ(backdropErrorHeads(child.err), c.expectedLines) << child.err;
        if (c.expectedReason != nullptr)
        {
            EXPECT_NE(child.err.find(fallbackHead + c.expectedReason), std::string::npos) << child.err;
        }
    }
}

TEST(ShaderBackdrop, OnADisplayWithoutGlxTheContextIsNeverAttached)
{
    ScopedXServer server({ "-extension", "GLX" });
    ASSERT_TRUE(server.isRunning()) << "Xvfb could not be started";

    const auto child = runSelf({ "--probe" }, { "DISPLAY=" + server.displayName() }, 60000);

    ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.out, "ready=0 failed=1 attached=0 software=1\n") << child.err;
    EXPECT_EQ(backdropErrorHeads(child.err), Heads { fallbackHead }) << child.err;
    EXPECT_NE(child.err.find(fallbackHead + "the display has no GLX extension"), std::string::npos) << child.err;
}

TEST(ShaderBackdrop, ProbeOnTheNormalDisplayBecomesReady)
{
    // The counterpart of the two failure probes, so that they cannot pass for a broken probe.
    const auto child = runSelf({ "--probe" }, {}, 60000);
    ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
    EXPECT_EQ(child.out, "ready=1 failed=0 attached=1 software=0\n") << child.err;
    EXPECT_EQ(backdropErrorHeads(child.err), Heads {}) << child.err;
}

namespace
{
    // Runs job once on JUCE's render thread, with the harness's own context current.
    class RenderThreadJob : public juce::Component, public juce::OpenGLRenderer
    {
    public:
        explicit RenderThreadJob(std::function<void()> jobToRun) : job(std::move(jobToRun))
        {
            context.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
            context.setRenderer(this);
            context.setContinuousRepainting(false);
            context.setComponentPaintingEnabled(false);
        }

        ~RenderThreadJob() override { context.detach(); }

        void start()
        {
            setBounds(0, 0, 480, 320);
            addToDesktop(0);
            setVisible(true);
            context.attachTo(*this);
            context.triggerRepaint();
        }

        void newOpenGLContextCreated() override {}
        void openGLContextClosing() override {}

        void renderOpenGL() override
        {
            if (! done)
            {
                job();
                done = true;
            }
        }

        std::atomic<bool> done { false };

    private:
        std::function<void()> job;
        juce::OpenGLContext context;
    };
} // namespace

TEST(ShaderBackdrop, SetsUpOnANewContextBeforeJuceHasFinishedAttachingIt)
{
    // JUCE's attachTo starts the render thread before it records the attachment, so a slow message
    // thread can leave the backdrop's own context looking unattached when the set-up runs: that
    // state, made here on purpose by running the set-up on a current context that was never
    // attached at all, must still build everything.
    bool ready = false, failed = true;
    Frame frame;
    std::string err;

    std::unique_ptr<RenderThreadJob> harness;
    onMessageThread([&] {
        harness = std::make_unique<RenderThreadJob>([&] {
            StderrCapture capture;
            CapturingShaderBackground backdrop;
            backdrop.newOpenGLContextCreated();
            ready = backdrop.isReady();
            failed = backdrop.hasFailed();
            backdrop.renderOpenGL();
            frame = backdrop.latestFrame();
            backdrop.openGLContextClosing();
            err = capture.text();
        });
        harness->start();
    });
    ASSERT_TRUE(waitUntil([&] {
        juce::MessageManager::callAsync([] {});
        return harness->done.load();
    }, readyTimeoutMs));

    EXPECT_TRUE(ready) << err;
    EXPECT_FALSE(failed) << err;
    EXPECT_EQ(backdropErrorHeads(err), Heads {}) << err;
    EXPECT_GT(frame.distinctColours(), 200) << "a field, not a flat fill";

    onMessageThread([&] { harness.reset(); });
}

//==============================================================================
// The composite program run on known textures against its formula, evaluated here in double.

namespace
{
    struct CompositeCase
    {
        float weights[8];
        float evolution, focus;
        float accent[3];
        juce::uint8 scene[4];  // RGBA bytes of the scene texture (alpha: emission)
        juce::uint8 halo;      // alpha byte of the bloom texture
        float bloomStrength;
    };

    double mixd(double a, double b, double t) { return a + (b - a) * t; }

    std::array<double, 3> expectedComposite(const CompositeCase& c)
    {
        const auto e = std::clamp((double) c.evolution, 0.0, 1.0);
        const auto f = std::clamp((double) c.focus, 0.0, 1.0);
        double w[8], sum = 0.0;
        for (int i = 0; i < 8; ++i)
            sum += (w[i] = std::max(0.0, (double) c.weights[i]));
        for (auto& x : w)
            x /= std::max(sum, 0.0001);

        double a[3];
        for (int i = 0; i < 3; ++i)
            a[i] = std::clamp((double) c.accent[i], 0.0, 1.0);
        const auto lum = 0.2126 * a[0] + 0.7152 * a[1] + 0.0722 * a[2];
        const double base[] = { 0.040, 0.125, 0.138 };

        const double core[] = { 0.068, 0.086, 0.081, 0.041, 0.052, 0.050, 0.044, 0.058 };
        const double halo[] = { 0.44, 0.63, 0.49, 0.55, 0.56, 0.52, 0.46, 0.50 };
        double coreGain = 0.0, haloGain = 0.0;
        for (int i = 0; i < 8; ++i)
        {
            coreGain += w[i] * core[i];
            haloGain += w[i] * halo[i];
        }
        coreGain *= mixd(0.55, 1.15, e) * mixd(0.88, 1.12, f);
        haloGain *= mixd(0.68, 1.25, e) * mixd(1.12, 1.00, f);

        const auto light = c.scene[3] / 255.0 * coreGain + c.halo / 255.0 * haloGain * c.bloomStrength;
        std::array<double, 3> out {};
        for (int i = 0; i < 3; ++i)
        {
            const auto tint = mixd(base[i], mixd(lum, a[i], 0.74), 0.70);
            const auto v = c.scene[i] / 255.0 + tint * light;
            out[(size_t) i] = v / (1.0 + 0.18 * v);
        }
        return out;
    }

    // Draws the composite once per case into a 4 x 4 target and reads the centre back.
    class CompositeHarness : public juce::Component, public juce::OpenGLRenderer
    {
    public:
        explicit CompositeHarness(std::vector<CompositeCase> casesToRun) : cases(std::move(casesToRun))
        {
            context.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
            context.setRenderer(this);
            context.setContinuousRepainting(false);
            context.setComponentPaintingEnabled(false);
        }

        ~CompositeHarness() override { context.detach(); }

        void start()
        {
            setBounds(600, 0, 64, 64);
            addToDesktop(0);
            setVisible(true);
            context.attachTo(*this);
            context.triggerRepaint();
        }

        void newOpenGLContextCreated() override {}
        void openGLContextClosing() override {}

        void renderOpenGL() override
        {
            using namespace juce::gl;
            if (done)
                return;

            juce::OpenGLShaderProgram program(context);
            if (! (program.addVertexShader(quenor::ui::shaders::fullScreenVertex)
                   && program.addFragmentShader(quenor::ui::shaders::compositeFragment) && program.link()))
            {
                error = program.getLastError().toStdString();
                done = true;
                return;
            }

            juce::OpenGLFrameBuffer scene, bloom, output;
            scene.initialise(context, 4, 4);
            bloom.initialise(context, 4, 4);
            output.initialise(context, 4, 4);
            GLuint vertexArray = 0;
            glGenVertexArrays(1, &vertexArray);
            glBindVertexArray(vertexArray);
            glDisable(GL_BLEND);

            const auto fill = [](juce::OpenGLFrameBuffer& buffer, float r, float g, float b, float a) {
                glBindFramebuffer(GL_FRAMEBUFFER, buffer.getFrameBufferID());
                glViewport(0, 0, 4, 4);
                glClearColor(r, g, b, a);
                glClear(GL_COLOR_BUFFER_BIT);
            };

            for (const auto& c : cases)
            {
                fill(scene, c.scene[0] / 255.0f, c.scene[1] / 255.0f, c.scene[2] / 255.0f, c.scene[3] / 255.0f);
                fill(bloom, 0.0f, 0.0f, 0.0f, c.halo / 255.0f);

                glBindFramebuffer(GL_FRAMEBUFFER, output.getFrameBufferID());
                glViewport(0, 0, 4, 4);
                program.use();
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, scene.getTextureID());
                program.setUniform("uScene", (GLint) 0);
                glActiveTexture(GL_TEXTURE1);
                glBindTexture(GL_TEXTURE_2D, bloom.getTextureID());
                program.setUniform("uBloom", (GLint) 1);
                program.setUniform("uBloomStrength", c.bloomStrength);
                program.setUniform("uEvolution", c.evolution);
                program.setUniform("uFocus", c.focus);
                program.setUniform("uAccent", c.accent[0], c.accent[1], c.accent[2]);
                program.setUniform("uCharacterBlend", c.weights[0], c.weights[1], c.weights[2], c.weights[3]);
                program.setUniform("uCurrentBlend", c.weights[4]);
                program.setUniform("uFathomBlend", c.weights[5]);
                program.setUniform("uUndertowBlend", c.weights[6]);
                program.setUniform("uSpumeBlend", c.weights[7]);
                glDrawArrays(GL_TRIANGLES, 0, 3);

                juce::uint8 pixel[4] {};
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
                results.push_back({ pixel[0], pixel[1], pixel[2], pixel[3] });
            }

            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, 0);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glBindVertexArray(0);
            glDeleteVertexArrays(1, &vertexArray);
            glUseProgram(0);
            done = true;
        }

        std::vector<CompositeCase> cases;
        std::vector<std::array<juce::uint8, 4>> results;
        std::string error;
        std::atomic<bool> done { false };

    private:
        juce::OpenGLContext context;
    };
} // namespace

TEST(ShaderBackdrop, CompositeOfKnownTexturesFollowsItsFormula)
{
    const std::vector<CompositeCase> cases = {
        // weights (Default .. Spume)       e     f     accent            scene RGBA           halo  bloom
        { { 1, 0, 0, 0, 0, 0, 0, 0 },       0.0f, 1.0f, { 1, 0, 0 },       { 51, 102, 153, 128 }, 191, 1.0f },
        { { 0, 1, 0, 0, 0, 0, 0, 0 },       1.0f, 0.0f, { 0.2f, 0.6f, 0.9f }, { 230, 200, 100, 255 }, 255, 1.0f },
        { { 0, 0, 1, 0, 0, 0, 0, 1 },       0.5f, 0.5f, { 0.5f, 0.5f, 0.5f }, { 10, 40, 60, 200 }, 120, 0.0f },
        { { 0, 0, 0, 0, 0.3f, 0.3f, 0.2f, 0.2f }, 0.25f, 0.75f, { 0.1f, 0.9f, 0.4f }, { 0, 0, 0, 255 }, 255, 1.0f },
        { { 0, 0, 0, 0, 0, 0, 0, 0 },       0.5f, 0.5f, { 1, 1, 1 },       { 128, 64, 32, 255 }, 255, 1.0f },  // no weight: no glow
        { { -1, 0, 0, 2, 0, 0, 0, 0 },      2.0f, -1.0f, { 1.5f, -0.5f, 0.5f }, { 20, 30, 40, 100 }, 50, 1.0f },  // clamps
    };

    std::unique_ptr<CompositeHarness> harness;
    onMessageThread([&] {
        harness = std::make_unique<CompositeHarness>(cases);
        harness->start();
    });
    ASSERT_TRUE(waitUntil([&] {
        juce::MessageManager::callAsync([] {});
        return harness->done.load();
    }, readyTimeoutMs));
    ASSERT_EQ(harness->error, "");
    ASSERT_EQ(harness->results.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto expected = expectedComposite(cases[i]);
        for (size_t ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(harness->results[i][ch] / 255.0, expected[ch], 1.5 / 255.0) << "channel " << ch;
        EXPECT_EQ(harness->results[i][3], 255);
    }

    onMessageThread([&] { harness.reset(); });
}

TEST(ShaderBackdrop, FrameBufferSizesFollowTheOutputAndScale)
{
    struct Case { int w, h; double scale; int sceneW, sceneH, blurW, blurH; };
    const Case cases[] = {
        { 800, 500, 1.0, 800, 500, 400, 250 },
        { 2160, 1440, 1.5, 1296, 864, 648, 432 },
        { 3840, 2160, 2.0, 1600, 900, 800, 450 },
        { 40, 30, 1.0, 40, 30, 32, 32 },
        { 0, 0, 1.0, 1, 1, 32, 32 },
    };
    for (const auto& c : cases)
    {
        const auto scene = NimbraShaderBackground::sceneSizeFor(c.w, c.h, c.scale);
        const auto blur = NimbraShaderBackground::blurSizeFor(scene);
        EXPECT_EQ(scene, juce::Rectangle<int>(c.sceneW, c.sceneH)) << c.w << " x " << c.h;
        EXPECT_EQ(blur, juce::Rectangle<int>(c.blurW, c.blurH)) << c.w << " x " << c.h;
    }
}

//==============================================================================
TEST(PrivateDisplay, Screenshots)
{
    // Screens are grabbed from the X server: on the shared display other tests' windows could lie
    // on top, so the screenshot cases run in a child on an X server of their own (with GLX).
    ScopedXServer server({});
    ASSERT_TRUE(server.isRunning()) << "Xvfb could not be started";

    const auto child = runSelf({ "--gtest_filter=Screenshots.*" },
                               { "DISPLAY=" + server.displayName(), "QN_PRIVATE_DISPLAY=1" }, 170000);
    ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.out << child.err;
    EXPECT_EQ(child.exitCode, 0) << child.out;
    EXPECT_NE(child.out.find("[  PASSED  ]"), std::string::npos) << child.out;
}

TEST(ShaderBackdrop, FramesFollowTheWindowSizeAfterAResize)
{
    HostedBackdrop backdrop;
    ASSERT_TRUE(backdrop.settled());
    ASSERT_TRUE(backdrop.shader->isReady());

    for (const auto& [w, h] : { std::pair { 600, 400 }, std::pair { 300, 200 }, std::pair { 480, 320 } })
    {
        onMessageThread([&, w = w, h = h] { backdrop.host->setSize(w, h); });
        // JUCE follows the new size a frame or two later; the frame must never have a stale shape.
        ASSERT_TRUE(waitUntil([&, w = w, h = h] {
            const auto f = backdrop.shader->nextFrame();
            return f.width == w && f.height == h;
        }, 10000)) << w << " x " << h;
        const auto frame = backdrop.shader->nextFrame();
        EXPECT_GT(frame.distinctColours(), 100);
    }
}

TEST(Screenshots, TestHostWithEachBackdrop)
{
    if (! onPrivateDisplay())
        GTEST_SKIP() << "runs on a display of its own, from PrivateDisplay.Screenshots";

    // The backdrop behind a stand-in window at the editor's design size, in both modes.
    const std::pair<int, const char*> characters[] = { { 0, "default" }, { 4, "current" }, { 5, "fathom" } };

    for (const auto& [character, name] : characters)
    {
        SCOPED_TRACE(name);
        const juce::String stem = juce::String("test-host-") + name;

        juce::Image software;
        onMessageThread([&, character = character] {
            BackdropHost host(nullptr);
            host.setCharacter(character);
            host.getSoftware().reset(character, 0.5f, false, 12.0);
            host.setBounds(0, 0, 960, 640);
            software = host.createComponentSnapshot(host.getLocalBounds());
        });
        EXPECT_TRUE(writePng(software, stem + "-software.png"));

        HostedBackdrop backdrop(ShaderSources::standard(), 960, 640);
        backdrop.host->setCharacter(character);
        ASSERT_TRUE(backdrop.settled());
        ASSERT_TRUE(backdrop.shader->isReady());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto frame = backdrop.shader->nextFrame();
        ASSERT_EQ(frame.width, 960);
        EXPECT_TRUE(writePng(frame.toImage(true), stem + "-opengl.png"));

        // What reaches the screen: the frame with the window's translucent overlay on top.
        const auto file = screenshotFolder().getChildFile(stem + "-opengl-screen.png");
        juce::ChildProcess grab;
        ASSERT_TRUE(grab.start(juce::StringArray { "import", "-window", "root", "-crop", "960x640+0+0",
                                                   file.getFullPathName() }));
        grab.waitForProcessToFinish(20000);
        const auto onScreen = juce::ImageFileFormat::loadFrom(file);
        ASSERT_TRUE(onScreen.isValid());
        EXPECT_EQ(onScreen.getWidth(), 960);
    }
}
