// The plug-in's editor in an X11 window of the test host's own, with JUCE's message loop run by
// the host through posix-fd-support and timer-support. Runs under a virtual X display.

#include "ClapPluginFixture.h"
#include "PngWriter.h"

#include <cstdlib>
#include <limits>
#include <set>
#include <thread>

// After GoogleTest: Xlib defines macros (Bool, None, ...) that its headers would trip over.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace quenor::clap::test
{
namespace
{
using namespace std::chrono_literals;

// Xlib's default handler exits the process on a protocol error; this one ignores every error so
// the tests keep running.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The host windows' background: pure magenta, which the editor never paints, so any of it left
// showing is a part of the window the editor did not cover.
constexpr unsigned long hostBackground = 0xFF00FF;

// A host window whose contents the server keeps off screen, so reading them back gives what the
// editor drew even while another test's window (tests run side by side on one display) covers it.
Window createHostWindow(Display* display, uint32_t width, uint32_t height)
{
    const auto window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, hostBackground);
    // With automatic redirection the server renders the window into off-screen storage and still
    // composites it to the screen itself.
    XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
    XMapWindow(display, window);
    // Syncs so the window exists on the server before its id is given to the plug-in.
    XSync(display, False);
    return window;
}

// The share of the host window's pixels for which matches(pixel) holds.
template <typename Predicate>
double shareOfPixels(Display* display, Window window, Predicate matches)
{
    // Processes pending requests first, so resizes and paints already sent are in the image that
    // is read.
    XSync(display, False);
    XWindowAttributes attributes {};
    XGetWindowAttributes(display, window, &attributes);
    auto* image = XGetImage(display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                            AllPlanes, ZPixmap);

    // With no image, every pixel counts as matching. uncoveredShare then reads as fully uncovered,
    // so callers keep waiting, and blackShare reads as all black.
    if (image == nullptr)
        return 1.0;

    size_t count = 0;

    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            count += matches(XGetPixel(image, x, y)) ? 1 : 0;

    XDestroyImage(image);
    return (double) count / ((double) attributes.width * attributes.height);
}

// The share of the host window the editor has not painted over.
double uncoveredShare(Display* display, Window window)
{
    return shareOfPixels(display, window, [](unsigned long pixel) { return pixel == hostBackground; });
}

// The share of the host window that is pure black: what X leaves where nobody painted after the
// window grew. The editor's darkest colour is not pure black.
double blackShare(Display* display, Window window)
{
    // Only the low 24 colour bits are tested.
    return shareOfPixels(display, window, [](unsigned long pixel) { return (pixel & 0xffffff) == 0; });
}

// Left at its defaults (no child, zero size, not viewable) when the parent has no child or its
// attributes cannot be read.
struct ChildWindow
{
    bool exists = false;
    int width = 0, height = 0;
    bool viewable = false;
};

}  // namespace

class ClapGuiTest : public ClapPluginFixture
{
protected:
    // Runs once, before this suite's first test.
    static void SetUpTestSuite()
    {
        // Before any other Xlib call in the process, the plug-in's included.
        XInitThreads();
        XSetErrorHandler(ignoreXErrors);
    }

    void SetUp() override
    {
        // The display is opened before the base fixture's SetUp, so a missing X server fails here
        // first.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
        ClapPluginFixture::SetUp();
        gui = extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
        ASSERT_NE(gui, nullptr);
    }

    // The base TearDown runs while the window the editor was parented to still exists; the window
    // is destroyed and the display closed only afterwards.
    void TearDown() override
    {
        ClapPluginFixture::TearDown();

        if (display != nullptr)
        {
            if (parent != 0)
                XDestroyWindow(display, parent);

            XCloseDisplay(display);
        }
    }

    // The id is stored so TearDown destroys it; each test opens at most one parent.
    Window openParent(uint32_t width, uint32_t height)
    {
        parent = createHostWindow(display, width, height);
        return parent;
    }

    // Synced so the new size has reached the server before set_size is called.
    void resizeParent(uint32_t width, uint32_t height)
    {
        XResizeWindow(display, parent, width, height);
        XSync(display, False);
    }

    ChildWindow firstChild()
    {
        XSync(display, False);
        Window root = 0, parentOfParent = 0, *children = nullptr;
        unsigned int count = 0;
        ChildWindow result;

        // XQueryTree returns non-zero on success; only the first child is looked at.
        if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) != 0 && count > 0)
        {
            XWindowAttributes attributes {};

            if (XGetWindowAttributes(display, children[0], &attributes) != 0)
                result = { true, attributes.width, attributes.height, attributes.map_state == IsViewable };
        }

        if (children != nullptr)
            XFree(children);

        return result;
    }

    // Saves what the parent window shows; returns the share of it that the editor covered
    // (pixels other than the parent's background).
    double capture(const std::string& name)
    {
        XSync(display, False);
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, parent, &attributes);
        auto* image = XGetImage(display, parent, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                                AllPlanes, ZPixmap);

        // An unreadable window counts as not covered at all.
        if (image == nullptr)
            return 0;

        std::vector<uint8_t> rgb;
        size_t covered = 0;

        for (int y = 0; y < attributes.height; ++y)
        {
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto pixel = XGetPixel(image, x, y);
                covered += pixel != hostBackground ? 1 : 0;
                // The shifts take red from bits 16..23, green from 8..15 and blue from 0..7 of the
                // pixel.
                rgb.push_back((uint8_t) ((pixel & image->red_mask) >> 16));
                rgb.push_back((uint8_t) ((pixel & image->green_mask) >> 8));
                rgb.push_back((uint8_t) (pixel & image->blue_mask));
            }
        }

        XDestroyImage(image);
        writePng(name + ".png", attributes.width, attributes.height, rgb);
        return (double) covered / ((double) attributes.width * attributes.height);
    }

    // Runs the host's loop until the editor covers its window (an OpenGL editor's first frame can
    // take a while on a software renderer), then saves the picture; returns the share covered.
    double runUntilPainted(const std::string& name, std::chrono::milliseconds limit = 8000ms)
    {
        const auto start = std::chrono::steady_clock::now();
        host.runMainLoop(plugin, 100ms);

        while (uncoveredShare(display, parent) > 0.01 && std::chrono::steady_clock::now() - start < limit)
            host.runMainLoop(plugin, 100ms);

        return capture(name);
    }

    Display* display = nullptr;
    Window parent = 0;
    const clap_plugin_gui_t* gui = nullptr;
};

TEST_F(ClapGuiTest, OffersEmbeddedX11Only)
{
    EXPECT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WAYLAND, false));
    // A null API name is refused, not matched.
    EXPECT_FALSE(gui->is_api_supported(plugin, nullptr, false));

    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(plugin, &api, &floating));
    EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE(floating);

    // Creating an editor fails for a floating window or any API other than X11.
    EXPECT_FALSE(gui->create(plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->create(plugin, CLAP_WINDOW_API_WIN32, false));
}

TEST_F(ClapGuiTest, CallsWithoutAnEditorOrWithBadArgumentsAreRefused)
{
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(gui->get_size(plugin, &width, &height));
    EXPECT_FALSE(gui->show(plugin));
    EXPECT_FALSE(gui->set_size(plugin, 100, 100));
    gui->destroy(plugin);  // harmless without an editor

    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui->create(plugin, CLAP_WINDOW_API_X11, false)) << "one editor at a time";

    // wrongApi carries an X11 id but names Win32. noWindow names X11 but its window id is the zero
    // that value-initialisation leaves.
    clap_window_t wrongApi { CLAP_WINDOW_API_WIN32, {} };
    wrongApi.x11 = 1234;
    clap_window_t noWindow { CLAP_WINDOW_API_X11, {} };
    EXPECT_FALSE(gui->set_parent(plugin, nullptr));
    EXPECT_FALSE(gui->set_parent(plugin, &wrongApi));
    EXPECT_FALSE(gui->set_parent(plugin, &noWindow));
    EXPECT_FALSE(gui->set_transient(plugin, &noWindow));
    // A null out-pointer is refused.
    EXPECT_FALSE(gui->get_size(plugin, nullptr, &height));

    // Zero, negative and non-finite scales are each refused.
    for (const double scale : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        EXPECT_FALSE(gui->set_scale(plugin, scale)) << scale;

    gui->destroy(plugin);
    // get_size fails again after destroy, so destroy really removed the editor.
    EXPECT_FALSE(gui->get_size(plugin, &width, &height));
}

TEST_F(ClapGuiTest, OpensResizesAndClosesInTheHostWindow)
{
    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE(gui->set_scale(plugin, 1.0));

    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    ASSERT_GT(width, 0u);
    ASSERT_GT(height, 0u);

    clap_window_t window { CLAP_WINDOW_API_X11, {} };
    // The parent is exactly the editor's size, so the editor should cover more than 99% of it.
    window.x11 = openParent(width, height);
    ASSERT_TRUE(gui->set_parent(plugin, &window));
    ASSERT_TRUE(gui->show(plugin));
    EXPECT_GT(runUntilPainted("clap-gui-open"), 0.99) << "the editor painted its whole window";

    auto child = firstChild();
    ASSERT_TRUE(child.exists) << "the editor's window sits inside the host's";
    EXPECT_EQ(child.width, (int) width);
    EXPECT_EQ(child.height, (int) height);
    EXPECT_TRUE(child.viewable);

    if (gui->can_resize(plugin))
    {
        clap_gui_resize_hints_t hints {};
        ASSERT_TRUE(gui->get_resize_hints(plugin, &hints));
        EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);

        // For example, 600 × 400 becomes 900 × 607. The extra 7 breaks the ratio, so adjust_size
        // has to correct it whenever the hints ask to preserve the aspect.
        uint32_t newWidth = width * 3 / 2, newHeight = height * 3 / 2 + 7;
        ASSERT_TRUE(gui->adjust_size(plugin, &newWidth, &newHeight));

        if (hints.preserve_aspect_ratio)
        {
            EXPECT_NEAR((double) newWidth / newHeight, (double) hints.aspect_ratio_width / hints.aspect_ratio_height, 0.01);
        }

        // The parent is grown before set_size. blackShare then checks that the newly exposed area
        // was repainted, not left black.
        resizeParent(newWidth, newHeight);
        ASSERT_TRUE(gui->set_size(plugin, newWidth, newHeight));
        EXPECT_GT(runUntilPainted("clap-gui-resized"), 0.99);
        EXPECT_LT(blackShare(display, parent), 0.01) << "the area painted before the resize is painted again";

        uint32_t reportedWidth = 0, reportedHeight = 0;
        ASSERT_TRUE(gui->get_size(plugin, &reportedWidth, &reportedHeight));
        EXPECT_EQ(reportedWidth, newWidth);
        EXPECT_EQ(reportedHeight, newHeight);
        child = firstChild();
        EXPECT_EQ(child.width, (int) newWidth);
        EXPECT_EQ(child.height, (int) newHeight);
    }
    else
    {
        // Without resizing, adjust_size returns the current size, and set_size accepts only that
        // size.
        uint32_t newWidth = width + 100, newHeight = height + 100;
        ASSERT_TRUE(gui->adjust_size(plugin, &newWidth, &newHeight));
        EXPECT_EQ(newWidth, width);
        EXPECT_EQ(newHeight, height);
        EXPECT_FALSE(gui->set_size(plugin, width + 100, height + 100));
        EXPECT_TRUE(gui->set_size(plugin, width, height));
    }

    ASSERT_TRUE(gui->hide(plugin));
    // The loop runs before the check, so the unmap and later remap reach the server first.
    host.runMainLoop(plugin, 200ms);
    EXPECT_FALSE(firstChild().viewable);

    ASSERT_TRUE(gui->show(plugin));
    host.runMainLoop(plugin, 200ms);
    EXPECT_TRUE(firstChild().viewable);

    gui->destroy(plugin);
    host.runMainLoop(plugin, 200ms);
    EXPECT_FALSE(firstChild().exists) << "the editor's window is gone";
}

TEST_F(ClapGuiTest, HostScaleEnlargesTheEditor)
{
    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));

    // The size is read again after set_scale; the 2-pixel tolerance allows for rounding of the
    // scaled size.
    ASSERT_TRUE(gui->set_scale(plugin, 2.0));
    uint32_t scaledWidth = 0, scaledHeight = 0;
    ASSERT_TRUE(gui->get_size(plugin, &scaledWidth, &scaledHeight));
    EXPECT_NEAR((double) scaledWidth, 2.0 * width, 2.0);
    EXPECT_NEAR((double) scaledHeight, 2.0 * height, 2.0);

    clap_window_t window { CLAP_WINDOW_API_X11, {} };
    window.x11 = openParent(scaledWidth, scaledHeight);
    ASSERT_TRUE(gui->set_parent(plugin, &window));
    ASSERT_TRUE(gui->show(plugin));
    // A fixed 500 ms of the loop, so the editor's window has time to take on the scaled size
    // before its width is checked.
    host.runMainLoop(plugin, 500ms);
    EXPECT_EQ(firstChild().width, (int) scaledWidth);
    gui->destroy(plugin);
}

// A host's audio thread keeps processing while its main thread runs the editor and loads states.
TEST_F(ClapGuiTest, EditorAndStateLoadsBesideARunningAudioThread)
{
    const auto* parameters = params();
    InputEvents setMix;
    // This is the parameter ClapFocusTest names mixId. The two saved states differ only in its
    // value, 10 or 90, and are set through flush without activating.
    setMix.addParameterValue(0, 0x0001A65C, 10.0);
    parameters->flush(plugin, setMix.get(), nullptr);
    const auto quiet = saveState();
    InputEvents setMixAgain;
    setMixAgain.addParameterValue(0, 0x0001A65C, 90.0);
    parameters->flush(plugin, setMixAgain.get(), nullptr);
    const auto loud = saveState();

    // Activated at 48 kHz with 256-frame blocks before the audio thread starts.
    activate(48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<int> echoedEvents { 0 }, badSamples { 0 }, blocks { 0 };

    std::thread audio([&] {
        double beats = 0.0;

        while (running)
        {
            InputEvents events;
            events.addParameterValue(64, 0x05B097BA, 1.0 + (blocks % 20));  // decay moves every block
            // beats grows by 256 / 48000 × 2 per block, which is 2 beats a second, matching the
            // 120 set here.
            auto transport = makePlayingTransport(120.0, beats, beats / 2.0);
            OutputEvents out;
            StereoBlock block(256, true);
            block.fillInput((uint32_t) blocks.load());
            auto process = block.makeProcess(&events, &out, &transport);

            if (plugin->process(plugin, &process) != CLAP_PROCESS_CONTINUE || ! allFinite(block.inLeft)
                || ! allFinite(block.inRight))
                ++badSamples;

            echoedEvents += (int) out.events.size();
            beats += 256.0 / 48000.0 * 2.0;
            ++blocks;
        }
    });

    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    clap_window_t window { CLAP_WINDOW_API_X11, {} };
    window.x11 = openParent(width, height);
    ASSERT_TRUE(gui->set_parent(plugin, &window));
    ASSERT_TRUE(gui->show(plugin));

    for (int round = 0; round < 20; ++round)
    {
        // Even rounds load the 10 state and odd rounds the 90 state. Each round runs the main loop
        // for 20 ms and converts a value to text on this thread while audio keeps running.
        MemoryInputStream stream(round % 2 == 0 ? quiet : loud);
        EXPECT_TRUE(state()->load(plugin, &stream.stream));
        host.runMainLoop(plugin, 20ms);
        char text[64] {};
        EXPECT_TRUE(parameters->value_to_text(plugin, 0x0001A65C, 50.0, text, sizeof(text)));
    }

    // The editor is destroyed while audio is still running, so its whole life overlaps processing.
    // deactivate waits until the audio thread has joined, so process is no longer being called.
    gui->destroy(plugin);
    running = false;
    audio.join();
    deactivate();

    // More than 20 blocks shows that the audio thread actually ran alongside the rounds.
    EXPECT_GT(blocks.load(), 20);
    EXPECT_EQ(badSamples.load(), 0);
    EXPECT_EQ(echoedEvents.load(), 0) << "neither the host's events nor its state loads come back as edits";
}

// The editor needs the host to run JUCE's loop; either of the two host services will do.
TEST(ClapGuiHostServices, EditorRunsWithEitherHostServiceAndIsRefusedWithoutBoth)
{
    // This test does not use the fixture, so it sets up Xlib threading and the error handler
    // itself.
    XInitThreads();
    XSetErrorHandler(ignoreXErrors);

    struct Case { bool fd, timer; };

    // Cases are fd support only, timer support only, and neither.
    for (const auto& c : { Case { true, false }, Case { false, true }, Case { false, false } })
    {
        // A fresh module, host and plug-in for each case, so the offered services apply from the
        // moment the plug-in is created.
        ClapModule module(clapModulePath);
        ASSERT_TRUE(module.isLoaded());
        TestHost host;
        host.offerFdSupport = c.fd;
        host.offerTimerSupport = c.timer;
        const auto* factory = module.getFactory();
        const auto* plugin = factory->create_plugin(factory, host.getHost(), pluginId);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->init(plugin));
        const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));

        // With neither service, the X11 API is reported as unsupported and create fails.
        if (! c.fd && ! c.timer)
        {
            EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
            EXPECT_FALSE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
            plugin->destroy(plugin);
            continue;
        }

        ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(gui->get_size(plugin, &width, &height));

        auto* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const auto parent = createHostWindow(display, width, height);

        clap_window_t window { CLAP_WINDOW_API_X11, {} };
        window.x11 = parent;
        ASSERT_TRUE(gui->set_parent(plugin, &window));
        ASSERT_TRUE(gui->show(plugin));
        // The editor's window reaches the server and paints all of it, which needs JUCE's loop.
        const auto start = std::chrono::steady_clock::now();

        // The loop runs at least one round and then waits for full coverage, up to 8 s. This is
        // stricter than the fixture's 1% allowance.
        do
            host.runMainLoop(plugin, 100ms);
        while (uncoveredShare(display, parent) > 0.0 && std::chrono::steady_clock::now() - start < 8s);

        EXPECT_EQ(uncoveredShare(display, parent), 0.0) << "fd " << c.fd << " timer " << c.timer;

        // The loop runs once more after destroy, before the plug-in, the window and the display
        // are released.
        gui->destroy(plugin);
        host.runMainLoop(plugin, 100ms);
        plugin->destroy(plugin);
        XDestroyWindow(display, parent);
        XCloseDisplay(display);
    }
}

}  // namespace quenor::clap::test
