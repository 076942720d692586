/*
 * Renders the backdrop on JUCE's OpenGL render thread from state that the message thread publishes
 * through sharedState. attachTo first checks GLX and only then attaches the context.
 * newOpenGLContextCreated checks the context's features, builds the programs and a vertex array,
 * and sets ready only when the scene and composite programs exist. Each renderOpenGL reads one
 * snapshot of the state, eases its smoothed copy toward it and draws the scene into an off-screen
 * buffer when one can be made. It then blurs that buffer horizontally and vertically at half size
 * and composites the result into JUCE's frame. When no off-screen buffer can be made, the scene
 * draws straight into the output instead.
 */
#include "ui/background/NimbraShaderBackground.h"

#include "ui/background/ShaderSources.h"

#include <cmath>
#include <cstdio>

namespace quenor::ui
{
using namespace juce::gl;

namespace
{
    // Also the value time is reset to if it ever stops being finite.
    constexpr float startTime = 19.73f;
    // Once time reaches this it is reduced modulo it, so uTime stays below 4096 seconds.
    constexpr float timeWrapSeconds = 4096.0f;
    // The step used on the first frame after a context is created, when there is no previous frame
    // time yet.
    constexpr double firstFrameSeconds = 1.0 / 30.0;
    // Caps a frame's step so a stall of, say, 0.5 s advances smoothing and time by only 0.1 s.
    constexpr double longestFrameSeconds = 0.1;

    // Time constants of the render thread's smoothing, in seconds.
    constexpr double blendSeconds = 0.55;
    constexpr double settingsSeconds = 0.18;
    constexpr double accentSeconds = 0.42;
    constexpr double freezingSeconds = 0.32;
    constexpr double unfreezingSeconds = 0.7;

    // Blur reach per character, in scene pixels before the evolution and focus terms.
    constexpr float bloomRadiusByCharacter[] = { 1.0f, 1.25f, 0.86f, 1.35f, 1.18f, 1.22f, 1.26f, 0.94f };

    const juce::Colour clearColour { 0xff06171a };

    // Fraction of the remaining distance an exponential ease covers in dt. With tau 0.18 and a 60
    // Hz frame it is 1 − e^(−0.0926) ≈ 0.088, and with dt = tau it is about 0.632. A zero or
    // negative dt gives 0, so nothing moves.
    float approachFactor(double dt, double tau) noexcept
    {
        return dt > 0.0 ? (float) (1.0 - std::exp(-dt / tau)) : 0.0f;
    }

    GLuint currentFrameBuffer() noexcept
    {
        return (GLuint) juce::OpenGLFrameBuffer::getCurrentFrameBufferTarget();
    }

    // One line on stderr for a fall-back to the software backdrop that no shader log explains.
    void reportFallback(const juce::String& reason)
    {
        const auto line = "Quenor Nimbra shader background error: " + reason;
        std::fprintf(stderr, "%s\n", line.toRawUTF8());
        std::fflush(stderr);
    }

    juce::String glText(GLenum name)
    {
        const auto* text = reinterpret_cast<const char*>(glGetString(name));
        // Quoted so an empty or odd driver string stays visible in the report, and "none" when the
        // query returns null.
        return text != nullptr ? juce::String(text).quoted() : juce::String("none");
    }
} // namespace

ShaderSources ShaderSources::standard() noexcept
{
    return { shaders::fullScreenVertex, shaders::sceneFragment, shaders::blurFragment, shaders::compositeFragment };
}

NimbraShaderBackground::NimbraShaderBackground() : NimbraShaderBackground(ShaderSources::standard()) {}

// With continuous repainting off, frames come only from triggerRepaint (attachTo, requestFrame).
// Component painting lets JUCE draw the editor's components over each frame.
NimbraShaderBackground::NimbraShaderBackground(const ShaderSources& sourcesToUse) : sources(sourcesToUse)
{
    context.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
    context.setRenderer(this);
    context.setComponentPaintingEnabled(true);
    context.setContinuousRepainting(false);
}

NimbraShaderBackground::~NimbraShaderBackground()
{
    // Detaching while this object is still the renderer lets the context's closing callback
    // release the GL objects first.
    detach();
    context.setRenderer(nullptr);
}

void NimbraShaderBackground::attachTo(juce::Component& component)
{
    // Re-attaching to the same component only asks for a fresh frame.
    if (attached.load() && target.load() == &component)
    {
        context.triggerRepaint();
        return;
    }

    // exchange both clears the flag and says whether a context is attached, so repeated detaches
    // call context.detach only once.
    if (attached.exchange(false))
        context.detach();
    target = nullptr;
    ready = false;

    // JUCE's Linux context dereferences a missing frame-buffer configuration on its render thread,
    // which would take the host down: without a usable GLX the context is never attached.
    juce::String whyNot;
    if (! displayOffersOpenGL(whyNot))
    {
        reportFallback(whyNot);
        // attached stays false here, so requestFrame does nothing and isReady never becomes true.
        failed = true;
        return;
    }

    target = &component;
    attached = true;
    context.attachTo(component);
    context.triggerRepaint();
}

void NimbraShaderBackground::detach()
{
    if (attached.exchange(false))
        context.detach();
    target = nullptr;
    ready = false;
}

void NimbraShaderBackground::setState(int character, float newEvolution, float newFocus, bool freeze,
                                      float newFlowX, float newFlowY, float newStrength, juce::Colour newAccent)
{
    // Only publishes: the render thread reads it on its next frame, and no repaint is requested
    // here.
    sharedState.publishSettings(character, newEvolution, newFocus, freeze, newFlowX, newFlowY, newStrength,
                                newAccent.getARGB());
}

void NimbraShaderBackground::setLayout(juce::Point<float> focalPoint, juce::Rectangle<float> calmRegion)
{
    sharedState.publishLayout(focalPoint.x, focalPoint.y, calmRegion.getX(), calmRegion.getY(),
                              calmRegion.getWidth(), calmRegion.getHeight());
}

void NimbraShaderBackground::requestFrame()
{
    if (attached.load())
        context.triggerRepaint();
}

std::unique_ptr<juce::OpenGLShaderProgram> NimbraShaderBackground::buildProgram(const char* fragmentSource,
                                                                                const char* name)
{
    auto program = std::make_unique<juce::OpenGLShaderProgram>(context);

    // A failing vertex shader short-circuits the fragment shader and the link, and the logged
    // error is whatever stage failed first.
    if (program->addVertexShader(sources.vertex) && program->addFragmentShader(fragmentSource) && program->link())
        return program;

    const auto line = "Quenor Nimbra " + juce::String(name) + " shader error: " + program->getLastError().trimEnd();
    std::fprintf(stderr, "%s\n", line.toRawUTF8());
    std::fflush(stderr);
    // An empty pointer: the caller decides whether this program is required.
    return {};
}

void NimbraShaderBackground::newOpenGLContextCreated()
{
    // Drops whatever a previous context left behind and clears failed, so a new context can
    // recover from an earlier failure.
    releaseGLResources();
    failed = false;

    if (const auto missing = missingContextFeatures(); missing.isNotEmpty())
    {
        reportFallback(missing);
        failed = true;
        return;
    }

    sceneProgram = buildProgram(sources.scene, "Abyssal Bloom");
    // The blur program is optional: a missing one only keeps bloom off through ensureFramebuffers.
    blurProgram = buildProgram(sources.blur, "Abyssal Bloom blur");
    compositeProgram = buildProgram(sources.composite, "background composite");

    if (sceneProgram != nullptr && compositeProgram != nullptr)
    {
        GLuint name = 0;
        glGenVertexArrays(1, &name);
        vertexArray = name;

        if (vertexArray != 0)
        {
            // A zero frame time and uninitialised smoothing make the first frame of this context
            // snap to the published state.
            lastFrameTime = 0.0;
            smoothingInitialised = false;
            ready = true;
            return;
        }

        reportFallback("glGenVertexArrays made no vertex array");
        sceneProgram.reset();
        blurProgram.reset();
        compositeProgram.reset();
    }

    // A missing scene or composite program has said why in its own line.
    failed = true;
}

juce::String NimbraShaderBackground::missingContextFeatures() const
{
    // The context's own areShadersAvailable() cannot be asked here: JUCE finds the answer through
    // the context's attachment, which OpenGLContext::attachTo stores only after the attachment has
    // started the render thread, so a message thread that is slow to get there made a fine context
    // look shaderless. The same test JUCE makes, on the context current on this thread:
    if (juce::OpenGLShaderProgram::getLanguageVersion() <= 0.0)
        return "the OpenGL context offers no shaders (GL_VERSION " + glText(GL_VERSION)
             + ", GL_SHADING_LANGUAGE_VERSION " + glText(GL_SHADING_LANGUAGE_VERSION) + ")";

    // A null entry point means the driver did not supply the function for this context.
    const std::pair<const void*, const char*> entryPoints[] = {
        { (const void*) glGenVertexArrays, "glGenVertexArrays" },
        { (const void*) glBindVertexArray, "glBindVertexArray" },
        { (const void*) glActiveTexture, "glActiveTexture" },
        { (const void*) glBindFramebuffer, "glBindFramebuffer" },
        { (const void*) glCheckFramebufferStatus, "glCheckFramebufferStatus" },
    };
    juce::StringArray missing;
    for (const auto& [function, name] : entryPoints)
        if (function == nullptr)
            missing.add(name);

    // An empty string means nothing is missing.
    return missing.isEmpty() ? juce::String() : "the OpenGL context lacks " + missing.joinIntoString(", ");
}

void NimbraShaderBackground::openGLContextClosing()
{
    releaseGLResources();
}

void NimbraShaderBackground::releaseGLResources()
{
    ready = false;
    sceneFrameBuffer.release();
    blurFrameBufferA.release();
    blurFrameBufferB.release();
    sceneProgram.reset();
    blurProgram.reset();
    compositeProgram.reset();
    lastSceneWidth = lastSceneHeight = 0;
    lastBlurWidth = lastBlurHeight = 0;
    sceneFrameBufferFailed = bloomEnabled = bloomFailed = false;

    if (vertexArray != 0)
    {
        GLuint name = vertexArray;
        glDeleteVertexArrays(1, &name);
        vertexArray = 0;
    }
}

juce::Rectangle<int> NimbraShaderBackground::sceneSizeFor(int w, int h, double renderScale) noexcept
{
    // 2000×1200 at scale 1 gives factor min(1, 0.8, 0.83) = 0.8, so 1600×960. 1000×600 at scale 2
    // gives min(0.6, 1.6, 1.67) = 0.6, so 600×360.
    const auto quality = renderScale > 1.25 ? 0.6 : 1.0;
    const auto factor = std::min({ quality, 1600.0 / std::max(w, 1), 1000.0 / std::max(h, 1) });
    return { std::max(1, juce::roundToInt(w * factor)), std::max(1, juce::roundToInt(h * factor)) };
}

juce::Rectangle<int> NimbraShaderBackground::blurSizeFor(juce::Rectangle<int> sceneSize) noexcept
{
    // Halves rounding up and clamps to 32: a scene of 601×40 gives 301×32.
    return { std::max(32, (sceneSize.getWidth() + 1) / 2), std::max(32, (sceneSize.getHeight() + 1) / 2) };
}

// Returns whether the scene buffer is usable, and leaves in bloomEnabled whether the blur pair is
// usable too. Failed sizes are remembered so the same size is not retried every frame, while a
// resize retries.
bool NimbraShaderBackground::ensureFramebuffers(int w, int h, double renderScale)
{
    const auto previous = currentFrameBuffer();

    const auto initialiseComplete = [&](juce::OpenGLFrameBuffer& buffer, int width, int height)
    {
        const auto made = buffer.initialise(context, width, height);
        auto status = (GLenum) 0;
        if (made)
        {
            glBindFramebuffer(GL_FRAMEBUFFER, buffer.getFrameBufferID());
            status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        }
        // The binding in force on entry is restored after every completeness check.
        glBindFramebuffer(GL_FRAMEBUFFER, previous);
        return made && status == GL_FRAMEBUFFER_COMPLETE;
    };

    const auto scene = sceneSizeFor(w, h, renderScale);

    if (! (sceneFrameBuffer.isValid() && sceneFrameBuffer.getWidth() == scene.getWidth()
           && sceneFrameBuffer.getHeight() == scene.getHeight()))
    {
        // This size has already failed, so the scene draws straight to the output without another
        // attempt.
        if (sceneFrameBufferFailed && scene.getWidth() == lastSceneWidth && scene.getHeight() == lastSceneHeight)
            return false;

        glBindFramebuffer(GL_FRAMEBUFFER, previous);
        // The blur buffers are released too, because their size follows from the scene's.
        sceneFrameBuffer.release();
        blurFrameBufferA.release();
        blurFrameBufferB.release();
        lastSceneWidth = scene.getWidth();
        lastSceneHeight = scene.getHeight();
        lastBlurWidth = lastBlurHeight = 0;
        sceneFrameBufferFailed = bloomEnabled = bloomFailed = false;

        if (! initialiseComplete(sceneFrameBuffer, scene.getWidth(), scene.getHeight()))
        {
            glBindFramebuffer(GL_FRAMEBUFFER, previous);
            sceneFrameBuffer.release();
            sceneFrameBufferFailed = true;
            return false;
        }
    }

    // With a scene buffer but no blur program the composite still runs, only without bloom.
    if (blurProgram == nullptr)
    {
        bloomEnabled = false;
        return true;
    }

    const auto blur = blurSizeFor(scene);

    if (blurFrameBufferA.isValid() && blurFrameBufferB.isValid()
        && blurFrameBufferA.getWidth() == blur.getWidth() && blurFrameBufferA.getHeight() == blur.getHeight()
        && blurFrameBufferB.getWidth() == blur.getWidth() && blurFrameBufferB.getHeight() == blur.getHeight())
    {
        bloomEnabled = true;
        return true;
    }

    // The same blur size failed before, so bloom stays off until the scene size changes.
    if (bloomFailed && blur.getWidth() == lastBlurWidth && blur.getHeight() == lastBlurHeight)
    {
        bloomEnabled = false;
        return true;
    }

    blurFrameBufferA.release();
    blurFrameBufferB.release();
    lastBlurWidth = blur.getWidth();
    lastBlurHeight = blur.getHeight();
    bloomFailed = false;

    if (initialiseComplete(blurFrameBufferA, blur.getWidth(), blur.getHeight())
        && initialiseComplete(blurFrameBufferB, blur.getWidth(), blur.getHeight()))
    {
        bloomEnabled = true;
    }
    else
    {
        glBindFramebuffer(GL_FRAMEBUFFER, previous);
        blurFrameBufferA.release();
        blurFrameBufferB.release();
        bloomEnabled = false;
        bloomFailed = true;
    }

    return true;
}

// Draws the blur program over the whole target, sampling the source along (dx, dy) in texture
// coordinates. Returns false without drawing when there is no program, the target is invalid or
// incomplete, or the texture is 0.
bool NimbraShaderBackground::blurPass(juce::uint32 sourceTexture, juce::OpenGLFrameBuffer& targetBuffer,
                                      float dx, float dy)
{
    if (blurProgram == nullptr || ! targetBuffer.isValid() || sourceTexture == 0)
        return false;

    glBindFramebuffer(GL_FRAMEBUFFER, targetBuffer.getFrameBufferID());
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return false;

    glViewport(0, 0, targetBuffer.getWidth(), targetBuffer.getHeight());
    blurProgram->use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, sourceTexture);
    blurProgram->setUniform("uSource", (GLint) 0);
    blurProgram->setUniform("uDirection", dx, dy);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    return true;
}

// Jumps straight to the published state: one-hot blend weights, and speed 0 when frozen.
void NimbraShaderBackground::snapToState(const ShaderState& state)
{
    for (int i = 0; i < 8; ++i)
        blendWeights[i] = i == state.character ? 1.0f : 0.0f;
    evolution = state.evolution;
    focus = state.focus;
    flowX = state.flowX;
    flowY = state.flowY;
    strength = state.strength;
    accent = juce::Colour(state.accent);
    speed = state.frozen ? 0.0f : 1.0f;
    smoothingInitialised = true;
}

void NimbraShaderBackground::advanceSmoothing(const ShaderState& state, double dt)
{
    const auto kBlend = approachFactor(dt, blendSeconds);
    auto sum = 0.0f;
    for (int i = 0; i < 8; ++i)
    {
        // Each weight eases toward the one-hot target and the set is then rescaled to sum to one.
        // Halfway from character 0 to character 3 gives 0.5 and 0.5.
        blendWeights[i] += ((i == state.character ? 1.0f : 0.0f) - blendWeights[i]) * kBlend;
        sum += blendWeights[i];
    }
    if (sum > 0.0001f)
        for (auto& w : blendWeights)
            w /= sum;

    const auto kSettings = approachFactor(dt, settingsSeconds);
    evolution += (state.evolution - evolution) * kSettings;
    focus += (state.focus - focus) * kSettings;
    flowX += (state.flowX - flowX) * kSettings;
    flowY += (state.flowY - flowY) * kSettings;
    strength += (state.strength - strength) * kSettings;

    accent = accent.interpolatedWith(juce::Colour(state.accent), approachFactor(dt, accentSeconds));

    const auto speedTarget = state.frozen ? 0.0f : 1.0f;
    // Freezing eases over 0.32 s and unfreezing over 0.7 s. Speed then scales how fast time
    // advances.
    speed += (speedTarget - speed) * approachFactor(dt, state.frozen ? freezingSeconds : unfreezingSeconds);
}

void NimbraShaderBackground::setCommonUniforms(juce::OpenGLShaderProgram& program)
{
    program.setUniform("uEvolution", evolution);
    program.setUniform("uFocus", focus);
    program.setUniform("uAccent", accent.getFloatRed(), accent.getFloatGreen(), accent.getFloatBlue());
    // The first four weights go as one vector and the other four as separate scalars.
    program.setUniform("uCharacterBlend", blendWeights[0], blendWeights[1], blendWeights[2], blendWeights[3]);
    program.setUniform("uCurrentBlend", blendWeights[4]);
    program.setUniform("uFathomBlend", blendWeights[5]);
    program.setUniform("uUndertowBlend", blendWeights[6]);
    program.setUniform("uSpumeBlend", blendWeights[7]);
}

void NimbraShaderBackground::renderOpenGL()
{
    // The output size is the viewport JUCE set for this frame, never the component's size: the
    // message thread may be resizing the component while this runs.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const auto w = std::max(1, (int) viewport[2]);
    const auto h = std::max(1, (int) viewport[3]);
    const auto scale = context.getRenderingScale();

    // Tested because this path also runs on contexts whose missing features kept ready false.
    if (glBindFramebuffer != nullptr)
        glBindFramebuffer(GL_FRAMEBUFFER, currentFrameBuffer());
    glViewport(0, 0, w, h);

    if (! ready.load() || sceneProgram == nullptr || compositeProgram == nullptr || vertexArray == 0)
    {
        // Until the programs and vertex array exist, the frame is only cleared.
        juce::OpenGLHelpers::clear(clearColour);
        return;
    }

    const auto outputFrameBuffer = currentFrameBuffer();
    // One snapshot per frame, so every uniform of this frame comes from the same published state.
    frameState = sharedState.read();

    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    const auto dt = lastFrameTime > 0.0 ? juce::jlimit(0.0, longestFrameSeconds, now - lastFrameTime)
                                        : firstFrameSeconds;
    lastFrameTime = now;

    if (! smoothingInitialised)
        snapToState(frameState);
    else
        advanceSmoothing(frameState, dt);

    time += (float) dt * speed;
    // A wrap keeps the fraction: 4096.5 becomes 0.5.
    if (! std::isfinite(time))
        time = startTime;
    else if (time >= timeWrapSeconds)
        time = std::fmod(time, timeWrapSeconds);

    // The full-screen passes overwrite every pixel, so depth, scissor, culling and blending are
    // all off.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBindVertexArray(vertexArray);

    const auto offscreen = ensureFramebuffers(w, h, scale);
    auto targetWidth = w, targetHeight = h;
    if (offscreen)
    {
        targetWidth = sceneFrameBuffer.getWidth();
        targetHeight = sceneFrameBuffer.getHeight();
        glBindFramebuffer(GL_FRAMEBUFFER, sceneFrameBuffer.getFrameBufferID());
    }
    else
    {
        glBindFramebuffer(GL_FRAMEBUFFER, outputFrameBuffer);
    }
    glViewport(0, 0, targetWidth, targetHeight);

    const auto& s = frameState;
    sceneProgram->use();
    sceneProgram->setUniform("uResolution", (float) targetWidth, (float) targetHeight);
    sceneProgram->setUniform("uTime", time);
    sceneProgram->setUniform("uDirectOutput", offscreen ? 0.0f : 1.0f);
    setCommonUniforms(*sceneProgram);
    sceneProgram->setUniform("uCurrentFlow", flowX, flowY);
    sceneProgram->setUniform("uCurrentStrength", strength);
    // Layout fractions count y from the top and GL counts y from the bottom, hence 1 − y.
    sceneProgram->setUniform("uFocalPoint", s.focalX, 1.0f - s.focalY);
    const auto calmCentreX = s.calmX + s.calmWidth / 2.0f;
    const auto calmCentreY = 1.0f - (s.calmY + s.calmHeight / 2.0f);
    // The calm region goes as centre and half-size; negative half-sizes mark that there is none.
    if (s.calmWidth > 0.0f && s.calmHeight > 0.0f)
        sceneProgram->setUniform("uCalmRegion", calmCentreX, calmCentreY, s.calmWidth / 2.0f, s.calmHeight / 2.0f);
    else
        sceneProgram->setUniform("uCalmRegion", calmCentreX, calmCentreY, -1.0f, -1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    if (offscreen)
    {
        auto bloomDone = false;

        if (bloomEnabled && blurProgram != nullptr)
        {
            auto radius = 0.0f;
            for (int i = 0; i < 8; ++i)
                radius += bloomRadiusByCharacter[i] * blendWeights[i];
            // Weight 1 on character 0 at evolution 0 and focus 1 gives 1.0 × 2.65 × 0.88 × 0.95 ≈
            // 2.22.
            radius *= 2.65f * (0.88f + 0.34f * evolution) * (1.16f - 0.21f * focus);

            // The horizontal step is the radius in scene texels and the vertical one half the
            // radius in blur texels, which is the same reach in scene pixels since the blur buffer
            // is half size. The vertical pass runs only if the horizontal one succeeded.
            bloomDone = blurPass(sceneFrameBuffer.getTextureID(), blurFrameBufferA,
                                 radius / (float) sceneFrameBuffer.getWidth(), 0.0f)
                     && blurPass(blurFrameBufferA.getTextureID(), blurFrameBufferB,
                                 0.0f, (radius / 2.0f) / (float) blurFrameBufferB.getHeight());

            if (! bloomDone)
            {
                // Marks the size as failed so ensureFramebuffers does not rebuild the blur pair at
                // this size.
                bloomEnabled = false;
                bloomFailed = true;
                glBindFramebuffer(GL_FRAMEBUFFER, outputFrameBuffer);
                glViewport(0, 0, w, h);
                blurFrameBufferA.release();
                blurFrameBufferB.release();
            }
        }

        glBindFramebuffer(GL_FRAMEBUFFER, outputFrameBuffer);
        glViewport(0, 0, w, h);
        compositeProgram->use();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, sceneFrameBuffer.getTextureID());
        compositeProgram->setUniform("uScene", (GLint) 0);
        glActiveTexture(GL_TEXTURE1);
        // Without bloom the scene texture fills both units and uBloomStrength 0 leaves it unused.
        glBindTexture(GL_TEXTURE_2D, bloomDone ? blurFrameBufferB.getTextureID() : sceneFrameBuffer.getTextureID());
        compositeProgram->setUniform("uBloom", (GLint) 1);
        compositeProgram->setUniform("uBloomStrength", bloomDone ? 1.0f : 0.0f);
        setCommonUniforms(*compositeProgram);
        glDrawArrays(GL_TRIANGLES, 0, 3);

        // Both texture units, the vertex array and the program are unbound before JUCE paints the
        // components over this frame.
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    glBindVertexArray(0);
    glUseProgram(0);
}

} // namespace quenor::ui
