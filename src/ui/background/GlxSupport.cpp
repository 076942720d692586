// Kept apart because it needs the X and GLX headers, whose macros must not reach other sources.
#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
 // Set before the JUCE GUI header so that it exposes the X11 classes used below (XWindowSystem,
 // X11Symbols and the X lock).
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>
 #include <GL/glx.h>
#endif

namespace quenor::ui
{

bool displayOffersOpenGL(juce::String& whyNot)
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
    {
        whyNot = "no X display is open";
        return false;
    }

    // Held until return, so every GLX query below runs under JUCE's X lock.
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* x11 = juce::X11Symbols::getInstance();

    int errorBase = 0, eventBase = 0;
    if (! glXQueryExtension(display, &errorBase, &eventBase))
    {
        whyNot = "the display has no GLX extension";
        return false;
    }

    int major = 0, minor = 0;
    if (! glXQueryVersion(display, &major, &minor))
    {
        whyNot = "the display's GLX version could not be read";
        return false;
    }
    // Anything from 1.3 up passes: 1.2 is refused, while 1.4 and 2.0 are accepted.
    if (major < 1 || (major == 1 && minor < 3))
    {
        whyNot = "the display offers GLX " + juce::String(major) + "." + juce::String(minor) + ", not 1.3";
        return false;
    }

    // JUCE's default pixel format, which its context asks for.
    const int attributes[] = {
        GLX_RENDER_TYPE, GLX_RGBA_BIT,
        GLX_DOUBLEBUFFER, True,
        GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
        GLX_DEPTH_SIZE, 24,
        None
    };

    int numConfigs = 0;
    auto* configs = glXChooseFBConfig(display, x11->xDefaultScreen(display), attributes, &numConfigs);
    // A non-null list reporting zero entries is still freed before returning.
    if (configs == nullptr || numConfigs <= 0)
    {
        if (configs != nullptr)
            x11->xFree(configs);
        whyNot = "the display has no double-buffered RGBA GLX configuration with a depth buffer";
        return false;
    }

    auto usable = false;
    // Only the first configuration returned is tested for an X visual, and both the visual and the
    // list are released with XFree.
    if (auto* visual = glXGetVisualFromFBConfig(display, configs[0]))
    {
        usable = true;
        x11->xFree(visual);
    }
    x11->xFree(configs);
    if (! usable)
        whyNot = "the display's GLX configuration has no X visual";
    return usable;
#else
    // Platforms without X report OpenGL as available and leave whyNot untouched.
    juce::ignoreUnused(whyNot);
    return true;
#endif
}

} // namespace quenor::ui
