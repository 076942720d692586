// Kept apart because it needs the X and GLX headers, whose macros must not reach other sources.
#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>
 #include <GL/glx.h>
#endif

namespace quenor::ui
{

bool displayOffersOpenGL()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* x11 = juce::X11Symbols::getInstance();

    int errorBase = 0, eventBase = 0;
    if (! glXQueryExtension(display, &errorBase, &eventBase))
        return false;

    int major = 0, minor = 0;
    if (! glXQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 3))
        return false;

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
    if (configs == nullptr)
        return false;

    auto usable = false;
    if (numConfigs > 0)
    {
        if (auto* visual = glXGetVisualFromFBConfig(display, configs[0]))
        {
            usable = true;
            x11->xFree(visual);
        }
    }
    x11->xFree(configs);
    return usable;
#else
    return true;
#endif
}

} // namespace quenor::ui
