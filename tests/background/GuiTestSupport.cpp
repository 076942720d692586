/*
 * Implements the GUI test support: running code on the message thread, polling for a condition,
 * redirecting stderr, comparing read-back frames, a shader backdrop that reads back each frame it
 * renders, a host window that switches between software and shader backdrops, and launching this
 * program again or an Xvfb server. A test on the GoogleTest thread changes BackdropHost's atomics
 * and polls with waitUntil, while the message thread's 30 Hz timer pushes state to both backdrops
 * and the render thread stores frames under frameLock and counts them. runSelf starts the program
 * with arguments that main routes to runProbe or to a probe found in the registry, and gathers the
 * child's output through temporary files.
 */
#include "GuiTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quenor::test
{
using namespace juce::gl;

std::string selfPath;

void onMessageThread(const std::function<void()>& fn)
{
    // Called on the message thread itself, fn runs at once; posting it and waiting would block the
    // only thread that could dispatch it.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        fn();
        return;
    }

    // The lambda captures fn and done by reference; they stay valid because this function does not
    // return until done is signalled.
    juce::WaitableEvent done;
    juce::MessageManager::callAsync([&] {
        fn();
        done.signal();
    });
    done.wait();
}

// Polls every 10 ms; after the deadline the predicate is asked once more, so a condition that came
// true during the last sleep is not reported as a timeout. A timeout of zero or less still
// evaluates pred at least once.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (! pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

//==============================================================================
StderrCapture::StderrCapture() : file(juce::File::createTempFile(".stderr"))
{
    // Flushing first sends anything still buffered in stdio to the old stderr, not into the
    // capture file.
    std::fflush(stderr);
    // O_APPEND makes writes from several threads land at the end of the file and never overwrite
    // each other.
    const auto fd = open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    // If the file cannot be opened, stderr stays as it was and savedDescriptor stays -1, so the
    // destructor restores nothing.
    if (fd < 0)
        return;
    // Keeps the real stderr on a descriptor numbered 3 or above, closed on exec, so the destructor
    // can put it back.
    savedDescriptor = fcntl(2, F_DUPFD_CLOEXEC, 3);
    dup2(fd, 2);
    // fd 2 now holds its own reference to the file, so this descriptor is no longer needed.
    close(fd);
}

// Flushes before switching back so buffered text still goes to the file; the file is deleted even
// when no capture began.
StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    if (savedDescriptor >= 0)
    {
        dup2(savedDescriptor, 2);
        close(savedDescriptor);
    }
    file.deleteFile();
}

std::string StderrCapture::text() const
{
    // Reads the whole file again on each call, so the result holds everything written so far while
    // the capture goes on.
    return file.loadFileAsString().toStdString();
}

// Example: the line "Quenor Nimbra shader error: compile failed" yields "Quenor Nimbra shader
// error: ", a line with the prefix but no marker is kept whole, and text after the last newline is
// ignored.
std::vector<std::string> backdropErrorHeads(const std::string& err)
{
    static const std::string prefix = "Quenor Nimbra ", marker = " error: ";
    std::vector<std::string> heads;
    size_t start = 0;
    // Only whole lines: the last one may still be on its way.
    for (auto end = err.find('\n'); end != std::string::npos; end = err.find('\n', start))
    {
        const auto line = err.substr(start, end - start);
        // rfind at position 0 can only match at the very start, so this tests whether the line
        // begins with the prefix.
        if (line.rfind(prefix, 0) == 0)
        {
            const auto cut = line.find(marker);
            heads.push_back(cut == std::string::npos ? line : line.substr(0, cut + marker.size()));
        }
        start = end + 1;
    }
    return heads;
}

//==============================================================================
int Frame::distinctColours() const
{
    // Packs each pixel's R, G and B into one 24-bit value, ignoring alpha; sorting and then unique
    // count the different values. A trailing partial pixel is skipped by the i + 3 bound.
    std::vector<juce::uint32> colours;
    colours.reserve(rgba.size() / 4);
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        colours.push_back((juce::uint32) rgba[i] << 16 | (juce::uint32) rgba[i + 1] << 8 | rgba[i + 2]);
    std::sort(colours.begin(), colours.end());
    return (int) (std::unique(colours.begin(), colours.end()) - colours.begin());
}

double Frame::meanAbsoluteDifference(const Frame& other) const
{
    // Frames of different sizes, or empty ones, report 255, the largest possible difference per
    // channel.
    if (rgba.size() != other.rgba.size() || rgba.empty())
        return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3)
            sum += std::abs((int) rgba[i] - (int) other.rgba[i]);
    // Averages over the R, G and B samples only; for example, two pixels with one channel
    // differing by 6 give 6 / 6 = 1.0.
    return sum / (double) (rgba.size() / 4 * 3);
}

int Frame::maxAbsoluteDifference(const Frame& other) const
{
    // As in meanAbsoluteDifference, mismatched or empty frames report the maximum, 255.
    if (rgba.size() != other.rgba.size() || rgba.empty())
        return 255;
    int most = 0;
    for (size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3)
            most = std::max(most, std::abs((int) rgba[i] - (int) other.rgba[i]));
    return most;
}

juce::Image Frame::toImage(bool bottomUp) const
{
    // At least 1×1, so an empty frame still yields a valid image, left cleared.
    juce::Image image(juce::Image::RGB, std::max(1, width), std::max(1, height), true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // OpenGL returns rows from the bottom up, so with bottomUp the first image row comes
            // from the last stored row; alpha is dropped.
            const auto row = bottomUp ? height - 1 - y : y;
            const auto* p = &rgba[(size_t) (row * width + x) * 4];
            image.setPixelAt(x, y, juce::Colour(p[0], p[1], p[2]));
        }
    return image;
}

//==============================================================================
void CapturingShaderBackground::renderOpenGL()
{
    // The base class draws first; what it leaves in the viewport is read back before JUCE paints
    // the components over it.
    NimbraShaderBackground::renderOpenGL();

    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    Frame captured;
    captured.width = (int) viewport[2];
    captured.height = (int) viewport[3];
    captured.rgba.resize((size_t) (captured.width * captured.height * 4));
    // Rows are read tightly packed, width × 4 bytes each, so the data fits the buffer sized just
    // above.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, captured.width, captured.height, GL_RGBA, GL_UNSIGNED_BYTE, captured.rgba.data());

    {
        // latestFrame reads frame from another thread; the lock keeps that reader from seeing a
        // frame halfway through being replaced.
        const std::lock_guard<std::mutex> lock(frameLock);
        frame = std::move(captured);
    }
    // The count goes up only after the frame is stored, so a reader that sees the new count gets
    // that frame or a later one.
    ++frames;
}

Frame CapturingShaderBackground::latestFrame() const
{
    const std::lock_guard<std::mutex> lock(frameLock);
    return frame;
}

Frame CapturingShaderBackground::nextFrame(int timeoutMs)
{
    // The frame in flight may predate the caller's last change: wait for the one after it.
    const auto wanted = frames.load() + 2;
    const auto arrived = waitUntil([&] {
        // Each poll posts one more request to the message thread, so rendering keeps being asked
        // for until the count is reached. On timeout an empty Frame is returned.
        juce::MessageManager::callAsync([this] { requestFrame(); });
        return frames.load() >= wanted;
    }, timeoutMs);
    return arrived ? latestFrame() : Frame {};
}

//==============================================================================
namespace
{
    const juce::uint32 accentsByCharacter[] = {
        0xff81bfc7, 0xffc89c83, 0xff829de0, 0xffb3a6c4, 0xff74c6a8, 0xff2f7fe0, 0xff6672f2, 0xff1f9be0
    };

    juce::Colour accentFor(int character)
    {
        // jlimit clamps the index to 0..7, so an out-of-range character gets the first or last
        // accent.
        return juce::Colour(accentsByCharacter[juce::jlimit(0, 7, character)]);
    }

    // Roughly where the editor puts its hero dial and its description panel.
    constexpr float focalX = 0.64f, focalY = 0.5f;
    // Position and size as fractions of the window (x, y, width, height), handed to the shader
    // with the focal point.
    const juce::Rectangle<float> calmRegion { 0.2f, 0.31f, 0.26f, 0.25f };
} // namespace

BackdropHost::BackdropHost(std::unique_ptr<CapturingShaderBackground> shader) : shaderBackground(std::move(shader))
{
    // Not opaque, so JUCE does not assume this component covers everything behind it, and the
    // shader's output can show through the translucent overlay.
    setOpaque(false);
    // The software backdrop and the shader start from the same character, evolution and freeze
    // values.
    softwareBackground.reset(character, evolution, freeze, 0.0);
    if (shaderBackground != nullptr)
        shaderBackground->setState(character, evolution, 1.0f, freeze, 0.0f, 0.0f, 0.0f, accentFor(character));
}

BackdropHost::~BackdropHost()
{
    // The timer stops first, so no tick can reach the shader once it has been detached.
    stopTimer();
    if (shaderBackground != nullptr)
        shaderBackground->detach();
}

void BackdropHost::show(int width, int height)
{
    setBounds(0, 0, width, height);
    // Gives the host a window of its own; the shader is attached only after that, once the
    // component is on the desktop.
    addToDesktop(0);
    setVisible(true);
    if (shaderBackground != nullptr)
        shaderBackground->attachTo(*this);
    startTimerHz(30);
}

void BackdropHost::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();

    if (shaderBackground != nullptr && shaderBackground->isReady())
    {
        // lastPaintWasSoftware is atomic because the probe and tests read it from outside the
        // message thread.
        lastPaintWasSoftware = false;
        // With the shader running, this paint adds only a faint gradient over the shader's output.
        juce::ColourGradient overlay(juce::Colour(13, 26, 29).withAlpha(0.17f), b.getX(), b.getY(),
                                     juce::Colour(5, 11, 13).withAlpha(0.08f), b.getX(), b.getBottom(), false);
        overlay.addColour(0.68, juce::Colour(5, 11, 13).withAlpha(0.035f));
        g.setGradientFill(overlay);
        g.fillRect(b);
        return;
    }

    lastPaintWasSoftware = true;
    // Without a ready shader, the opaque gradient lays down the base and the software backdrop is
    // drawn over it.
    juce::ColourGradient gradient(juce::Colour(13, 26, 29), b.getX(), b.getY(),
                                  juce::Colour(5, 11, 13), b.getX(), b.getBottom(), false);
    gradient.addColour(0.58, juce::Colour(9, 23, 26));
    g.setGradientFill(gradient);
    g.fillRect(b);
    softwareBackground.draw(g, b);
}

void BackdropHost::resized()
{
    // Both backdrops get the same focal point and layout, so either one places its loops around
    // the same spot.
    softwareBackground.setFocalPoint(focalX, focalY);
    softwareBackground.resizeImage(getWidth(), getHeight());

    if (shaderBackground != nullptr)
        shaderBackground->setLayout({ focalX, focalY }, calmRegion);

    // A ready shader is asked for a fresh frame at the new size; otherwise the software image is
    // rendered again now, so the next paint finds one at this size.
    if (shaderBackground != nullptr && shaderBackground->isReady())
        shaderBackground->requestFrame();
    else
        softwareBackground.render(accentFor(character));
}

void BackdropHost::timerCallback()
{
    // A hidden window skips the tick altogether, so nothing advances or renders while it is not
    // showing.
    if (isShowing())
        tick();
}

void BackdropHost::tick()
{
    const auto glRunning = shaderBackground != nullptr && shaderBackground->isReady();
    // A switch between shader and software output marks the window dirty, so paint changes branch
    // even when nothing else moved.
    auto dirty = glRunning != glWasRunning;
    glWasRunning = glRunning;

    // advance is written first so it runs on every tick; on the right of || it would be skipped
    // whenever dirty was already true. The 1/30 s step matches the 30 Hz timer.
    dirty = softwareBackground.advance(1.0 / 30.0, character, evolution, freeze) || dirty;

    // The shader gets the software backdrop's evolution, so both animate in step whichever one is
    // on screen.
    if (shaderBackground != nullptr)
        shaderBackground->setState(character, softwareBackground.getEvolution(), 1.0f, freeze, 0.0f, 0.0f, 0.0f,
                                   accentFor(character));

    if (glRunning)
    {
        // The shader is asked for a frame on every tick, but the window is repainted only when the
        // overlay has to change.
        shaderBackground->requestFrame();
        if (dirty)
            repaint();
    }
    else if (dirty)
    {
        softwareBackground.render(accentFor(character));
        repaint();
    }
}

//==============================================================================
namespace
{
    std::string readFile(const std::string& path)
    {
        return juce::File(path).loadFileAsString().toStdString();
    }

    // Example: the entry "DISPLAY=:0" with the override "DISPLAY=:5" is dropped and the override
    // appended. The name keeps its '=', so "PATH=" does not match "PATHX=...".
    std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides)
    {
        std::vector<std::string> env;
        for (auto** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            const auto name = entry.substr(0, entry.find('=') + 1);
            const auto replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
                return o.compare(0, name.size(), name) == 0;
            });
            if (! replaced)
                env.push_back(entry);
        }
        env.insert(env.end(), overrides.begin(), overrides.end());
        return env;
    }

    // Builds the null-terminated array that posix_spawn expects; the pointers point into strings,
    // so that vector must outlive the spawn, as it does in both callers.
    std::vector<char*> pointers(std::vector<std::string>& strings)
    {
        std::vector<char*> result;
        for (auto& s : strings)
            result.push_back(s.data());
        result.push_back(nullptr);
        return result;
    }
} // namespace

ChildResult runSelf(const std::vector<std::string>& args, const std::vector<std::string>& env, int timeoutMs)
{
    ChildResult result;
    const auto outFile = juce::File::createTempFile(".out");
    const auto errFile = juce::File::createTempFile(".err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to temporary files opened in the child, so nothing has to
    // be drained while it runs.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // argv[0] is this program's own path, as main would expect.
    std::vector<std::string> argStrings { selfPath };
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    auto envStrings = mergedEnvironment(env);
    auto argv = pointers(argStrings);
    auto envp = pointers(envStrings);

    pid_t pid = -1;
    const auto spawned = posix_spawn(&pid, selfPath.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // If the spawn fails, the default result is returned: not exited, exit code -1, no signal.
    if (! spawned)
        return result;

    int status = 0;
    // Polls waitpid without blocking; past the timeout the child is killed with SIGKILL and then
    // reaped, so it never lingers as a zombie.
    const auto finished = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (! finished)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }

    // A killed child reports exited false and signal 9; exited also stays false for a normal exit
    // that came after the timeout.
    result.exited = finished && WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // The files are read only after the child has been reaped, so they hold all of its output.
    result.out = readFile(outFile.getFullPathName().toStdString());
    result.err = readFile(errFile.getFullPathName().toStdString());
    outFile.deleteFile();
    errFile.deleteFile();
    return result;
}

ScopedXServer::ScopedXServer(const std::vector<std::string>& extraArgs)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other children; the write end reaches Xvfb only
    // through the dup2 to fd 3 below.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;

    // -displayfd: the server picks a free display number itself and reports it on fd 3.
    // -noreset: a server resets when its last client leaves and refuses connections meanwhile.
    std::vector<std::string> argStrings { "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset" };
    argStrings.insert(argStrings.end(), extraArgs.begin(), extraArgs.end());
    auto argv = pointers(argStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 in the child clears close-on-exec on fd 3, so Xvfb inherits the write end there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const auto spawned = posix_spawnp(&child, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent has closed its copy of the write end, read returns end of file if the server
    // exits without reporting a display.
    close(fds[1]);

    if (spawned)
    {
        // pid is kept even if no display number arrives, so the destructor still stops the server;
        // isRunning needs both.
        pid = child;
        std::string text;
        pollfd p { fds[0], POLLIN, 0 };
        char buffer[32];
        // Reads until a newline, end of file, or 15 s without data; only a complete line is parsed
        // as the display number.
        while (text.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0)
        {
            const auto n = read(fds[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            text.append(buffer, (size_t) n);
        }
        if (text.find('\n') != std::string::npos)
            display = std::atoi(text.c_str());
    }
    close(fds[0]);
}

ScopedXServer::~ScopedXServer()
{
    if (pid > 0)
    {
        // SIGTERM, then a blocking wait, so the server has exited before the destructor returns.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

//==============================================================================
juce::File screenshotFolder()
{
    // QN_SCREENSHOT_DIR is a macro given at compile time.
    juce::File folder(QN_SCREENSHOT_DIR);
    folder.createDirectory();
    return folder;
}

bool writePng(const juce::Image& image, const juce::String& name)
{
    const auto file = screenshotFolder().getChildFile(name);
    // JUCE's FileOutputStream appends to an existing file, so the old file is deleted first to get
    // a fresh PNG.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream(image, stream);
}

//==============================================================================
namespace
{
    std::map<std::string, Probe>& probes()
    {
        // A function-local static exists on first use, so probes registered from other sources'
        // static initialisers find it whatever the initialisation order.
        static std::map<std::string, Probe> registered;
        return registered;
    }
} // namespace

bool registerProbe(const std::string& name, Probe probe)
{
    // Registering a name again replaces the earlier probe; the true result lets a call initialise
    // a namespace-scope constant.
    probes()[name] = probe;
    return true;
}

Probe findProbe(const std::string& name)
{
    const auto found = probes().find(name);
    // nullptr when the name is unknown, which main treats as not a probe.
    return found != probes().end() ? found->second : nullptr;
}

int runProbe(int timeoutMs)
{
    // Runs on the main thread, whose dispatch loop this function drives itself below.
    auto host = std::make_unique<BackdropHost>(std::make_unique<CapturingShaderBackground>());
    host->show(480, 320);
    auto* shader = host->getShader();

    struct Watch : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    } watch;

    const auto start = juce::Time::getMillisecondCounter();
    juce::uint32 settledAt = 0;
    // settledAt stays 0 until the backdrop is ready, has failed, or timeoutMs has passed since
    // start.
    watch.onTick = [&] {
        const auto now = juce::Time::getMillisecondCounter();
        if (settledAt == 0 && (shader->isReady() || shader->hasFailed() || now - start > (juce::uint32) timeoutMs))
            settledAt = now;
        // Keep the loop running a while after the outcome, so frames (and any fault on the render
        // thread) have their chance to happen.
        if (settledAt != 0 && now - settledAt > 1500)
        {
            watch.stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    };
    // Checks every 50 ms; the dispatch loop below returns only when the watch stops it.
    watch.startTimer(50);
    juce::MessageManager::getInstance()->runDispatchLoop();

    // The single line the parent reads from the child's stdout; it is flushed because that stdout
    // is a file.
    std::printf("ready=%d failed=%d attached=%d software=%d\n", shader->isReady() ? 1 : 0,
                shader->hasFailed() ? 1 : 0, shader->isAttached() ? 1 : 0, host->paintedSoftware() ? 1 : 0);
    std::fflush(stdout);
    // The host is destroyed while the message manager still exists, so the shader is detached
    // before the probe returns.
    host.reset();
    return 0;
}

} // namespace quenor::test
