// GoogleTest entry point for the editor's tests: they need JUCE's GUI and message system on an X display.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace
{
// Without a window manager the first property request on a fresh display fails with BadAtom; a
// plug-in's host would swallow that, so the tests do too.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

int main(int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler(ignoreXErrors);
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
