#pragma once

// Support for the backdrop's GUI tests: the message loop runs on the main thread while GoogleTest
// runs the cases on a second thread, so a case can wait for the render thread without blocking
// the messages that drive it.

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/background/NimbraShaderBackground.h"
#include "ui/background/SoftwareBackground.h"

namespace quenor::test
{

/** Runs fn on the message thread and waits for it. */
void onMessageThread(const std::function<void()>& fn);

/** Polls pred (on the calling thread) every 10 ms until it holds or timeoutMs passes. */
bool waitUntil(const std::function<bool()>& pred, int timeoutMs);

/** An RGBA frame read back from OpenGL (rows bottom-up) or from a JUCE image (top-down). */
struct Frame
{
    int width = 0, height = 0;
    std::vector<juce::uint8> rgba;

    bool isEmpty() const noexcept { return rgba.empty(); }
    int distinctColours() const;
    double meanAbsoluteDifference(const Frame& other) const;  // in 8-bit levels, over RGB
    int maxAbsoluteDifference(const Frame& other) const;
    juce::Image toImage(bool bottomUp) const;
};

/** The shader backdrop with a read-back of every frame it renders, before JUCE paints the
    components over it. */
class CapturingShaderBackground : public quenor::ui::NimbraShaderBackground
{
public:
    using NimbraShaderBackground::NimbraShaderBackground;

    void renderOpenGL() override;

    int framesRendered() const noexcept { return frames.load(); }
    Frame latestFrame() const;

    /** Asks for frames until a new one has been read back, then returns it. */
    Frame nextFrame(int timeoutMs = 10000);

private:
    mutable std::mutex frameLock;
    Frame frame;
    std::atomic<int> frames { 0 };
};

/** A window standing in for the editor: it paints the software backdrop until the shader backdrop
    is ready (then only a translucent overlay), hands both the state on a 30 Hz timer and the layout
    on resize. Message thread only, except the atomics. */
class BackdropHost : public juce::Component, private juce::Timer
{
public:
    explicit BackdropHost(std::unique_ptr<CapturingShaderBackground> shader);
    ~BackdropHost() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void show(int width, int height);
    void setCharacter(int index) { character = index; }
    void setFreeze(bool shouldFreeze) { freeze = shouldFreeze; }
    void setEvolution(float value) { evolution = value; }

    CapturingShaderBackground* getShader() noexcept { return shaderBackground.get(); }
    quenor::ui::SoftwareBackground& getSoftware() noexcept { return softwareBackground; }
    bool paintedSoftware() const noexcept { return lastPaintWasSoftware.load(); }

private:
    void timerCallback() override;
    void tick();

    quenor::ui::SoftwareBackground softwareBackground;
    std::unique_ptr<CapturingShaderBackground> shaderBackground;
    std::atomic<int> character { 0 };
    std::atomic<bool> freeze { false };
    std::atomic<float> evolution { 0.5f };
    std::atomic<bool> lastPaintWasSoftware { false };
    bool glWasRunning = false;
};

/** Sends this process's standard error to a file for as long as it lives, so that a test can read
    what has been written so far, from any thread, without ending the capture. */
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();

    std::string text() const;

private:
    juce::File file;
    int savedDescriptor = -1;

    JUCE_DECLARE_NON_COPYABLE(StderrCapture)
};

/** The whole lines of err that the backdrop writes when it gives up on something
    ("Quenor Nimbra ..."), each cut after its " error: ", so that the compiler's log does not take
    part in a comparison. */
std::vector<std::string> backdropErrorHeads(const std::string& err);

/** A child process run to the end, with its exit status and what it wrote. */
struct ChildResult
{
    bool exited = false;  // ended by exit(), not by a signal
    int exitCode = -1;
    int signal = 0;
    std::string out, err;
};

/** Runs this test program again with args, and env entries ("NAME=value") added or replaced. */
ChildResult runSelf(const std::vector<std::string>& args, const std::vector<std::string>& env, int timeoutMs);

/** An X server started for one test on a display number of its own choosing, stopped by the
    destructor. */
class ScopedXServer
{
public:
    explicit ScopedXServer(const std::vector<std::string>& extraArgs);
    ~ScopedXServer();

    bool isRunning() const noexcept { return pid > 0 && display >= 0; }
    std::string displayName() const { return ":" + std::to_string(display); }

private:
    int pid = -1;
    int display = -1;
};

/** Folder (created on demand) for the PNGs the tests write, inside the build tree. */
juce::File screenshotFolder();
bool writePng(const juce::Image& image, const juce::String& name);

/** Whether this process runs on an X server started for it by PrivateDisplay.Screenshots. */
inline bool onPrivateDisplay() { return std::getenv("QN_PRIVATE_DISPLAY") != nullptr; }

/** The program's own path, for runSelf. */
extern std::string selfPath;

/** Probe mode of the test program, run in a child as "<program> --probe": attaches a shader
    backdrop to a host window, runs the message loop until the backdrop is ready or has failed (or
    for timeoutMs), then prints "ready=<0|1> failed=<0|1> attached=<0|1> software=<0|1>" and exits 0. */
int runProbe(int timeoutMs);

/** Further probes, run as "<program> <name>"; a test source registers its own. */
using Probe = int (*)();
bool registerProbe(const std::string& name, Probe probe);
Probe findProbe(const std::string& name);

} // namespace quenor::test
