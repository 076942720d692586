// Entry point of the backdrop's GUI tests. GoogleTest runs on a second thread while this thread
// runs JUCE's message loop; "--probe" and the registered probes run what the child-process tests observe instead.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "GuiTestSupport.h"

#include <X11/Xlib.h>

namespace
{
    int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

int main(int argc, char** argv)
{
    quenor::test::selfPath = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                 .getFullPathName().toStdString();

    auto listOnly = false;
    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    const auto probe = argc > 1 && std::strcmp(argv[1], "--probe") == 0;
    const auto namedProbe = argc > 1 ? quenor::test::findProbe(argv[1]) : nullptr;

    ::testing::InitGoogleTest(&argc, argv);
    if (listOnly)
        return RUN_ALL_TESTS();

    // Without a window manager the first property call would otherwise end the process.
    XInitThreads();
    XSetErrorHandler(ignoreXErrors);
    juce::ScopedJuceInitialiser_GUI gui;

    if (probe)
        return quenor::test::runProbe(8000);
    if (namedProbe != nullptr)
        return namedProbe();

    auto result = 1;
    std::thread runner([&] {
        result = RUN_ALL_TESTS();
        juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    runner.join();
    return result;
}
