#pragma once

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <memory>

#include "ui/background/ShaderState.h"

namespace quenor::ui
{

/** The four GLSL sources the shader backdrop builds its programs from. */
struct ShaderSources
{
    const char* vertex;
    const char* scene;
    const char* blur;
    const char* composite;

    static ShaderSources standard() noexcept;
};

/** The editor's animated backdrop drawn on the GPU, with its own OpenGL 3.2 core context attached
    to the editor. Frames are rendered only on request on JUCE's render thread: the scene goes into
    an off-screen frame buffer, its emission mask is blurred twice at half size for a bloom, and the
    composite lands in the frame that JUCE then paints the editor's components over.

    The message thread hands over the state (setState, setLayout) under a sequence counter; the
    render thread smooths it. Until isReady() the editor draws its software backdrop instead: that is
    also where it stays when the display offers no usable GLX configuration (the context is then
    never attached, because JUCE's Linux context cannot survive that), when no 3.2 context comes up,
    or when the scene or composite program fails to build. A failed blur program only turns the
    bloom off. Every failed build writes "Quenor Nimbra <program> shader error: <log>" to stderr;
    every other fall-back to the software backdrop writes one line of its own,
    "Quenor Nimbra shader background error: <reason>", so that no fall-back goes unexplained.
*/
class NimbraShaderBackground : public juce::OpenGLRenderer
{
public:
    NimbraShaderBackground();
    explicit NimbraShaderBackground(const ShaderSources& sourcesToUse);
    ~NimbraShaderBackground() override;

    // Message thread ---------------------------------------------------------------------------
    /** Attaches the context to the component to draw behind; only asks for a frame when it is
        attached there already. Where the display offers no OpenGL, nothing is attached and the
        object reports failure. */
    void attachTo(juce::Component& component);
    void detach();

    void setState(int character, float evolution, float focus, bool freeze,
                  float flowX, float flowY, float strength, juce::Colour accent);

    /** Focal point and calm region as fractions of the editor's width and height, y from the top. */
    void setLayout(juce::Point<float> focalPoint, juce::Rectangle<float> calmRegion);

    void requestFrame();

    bool isReady() const noexcept { return ready.load(); }
    bool hasFailed() const noexcept { return failed.load(); }
    bool isAttached() const noexcept { return attached.load(); }

    // Render thread ----------------------------------------------------------------------------
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    /** Scene and blur frame-buffer sizes for an output of w x h pixels at a rendering scale: the
        scene at most 1600 x 1000 and at 0.6 of the output above a scale of 1.25, the blur at half
        the scene and at least 32 x 32. */
    static juce::Rectangle<int> sceneSizeFor(int w, int h, double renderScale) noexcept;
    static juce::Rectangle<int> blurSizeFor(juce::Rectangle<int> sceneSize) noexcept;

protected:
    juce::OpenGLContext& getContext() noexcept { return context; }

private:
    std::unique_ptr<juce::OpenGLShaderProgram> buildProgram(const char* fragmentSource, const char* name);
    juce::String missingContextFeatures() const;
    bool ensureFramebuffers(int w, int h, double renderScale);
    bool blurPass(juce::uint32 sourceTexture, juce::OpenGLFrameBuffer& targetBuffer, float dx, float dy);
    void releaseGLResources();
    void snapToState(const ShaderState& state);
    void advanceSmoothing(const ShaderState& state, double dt);
    void setCommonUniforms(juce::OpenGLShaderProgram& program);

    ShaderSources sources;
    juce::OpenGLContext context;

    std::unique_ptr<juce::OpenGLShaderProgram> sceneProgram, blurProgram, compositeProgram;
    juce::OpenGLFrameBuffer sceneFrameBuffer, blurFrameBufferA, blurFrameBufferB;
    juce::uint32 vertexArray = 0;
    int lastSceneWidth = 0, lastSceneHeight = 0;
    int lastBlurWidth = 0, lastBlurHeight = 0;
    bool sceneFrameBufferFailed = false;
    bool bloomEnabled = false;
    bool bloomFailed = false;

    ShaderStateExchange sharedState;

    std::atomic<bool> attached { false };
    std::atomic<bool> ready { false };
    std::atomic<bool> failed { false };
    std::atomic<juce::Component*> target { nullptr };

    // Render thread only.
    float blendWeights[8] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    float evolution = 0.0f, focus = 1.0f;
    float flowX = 0.0f, flowY = 0.0f, strength = 0.0f;
    juce::Colour accent { 0xff79cbd0 };
    float speed = 1.0f;
    float time = 19.73f;
    double lastFrameTime = 0.0;
    bool smoothingInitialised = false;
    ShaderState frameState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NimbraShaderBackground)
};

/** Whether the display JUCE draws on offers GLX 1.3 with a double-buffered RGBA configuration and
    a visual for it: what JUCE's Linux OpenGL context needs before it may be attached. When not,
    whyNot receives a short reason. Always true on other platforms. Message thread. */
bool displayOffersOpenGL(juce::String& whyNot);

} // namespace quenor::ui
