#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <juce_events/juce_events.h>

namespace
{
// Without a window manager the first property request can fail with BadAtom; Xlib's default handler
// would end the process, so errors are ignored instead (JUCE checks its own results).
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    XInitThreads();
    XSetErrorHandler(ignoreXErrors);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
