// The editor with the Current character while the processor publishes its flow: the backdrop's
// flow lines follow the telemetry. PNGs for the eye, in both backdrops.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "GuiTestSupport.h"
#include "plugin/QuenorNimbraAudioProcessor.h"

using namespace quenor::test;

namespace
{
    constexpr double sampleRate = 22050.0;
    constexpr int blockSize = 512;

    void setRaw(QuenorNimbraAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.getValueTreeState().getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Seconds of quiet noise through the processor, as a host would play them.
    void play(QuenorNimbraAudioProcessor& processor, double seconds)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random(3);
        const auto blocks = (int) (seconds * sampleRate / blockSize) + 1;
        for (int block = 0; block < blocks; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(ch, i, 0.1f * (random.nextFloat() - 0.5f));
            processor.processBlock(buffer, midi);
        }
    }

    // The editor's own paint at its design size; off screen it draws the software backdrop.
    juce::Image softwareSnapshot(QuenorNimbraAudioProcessor& processor)
    {
        juce::Image image;
        onMessageThread([&] {
            std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
            image = editor->createComponentSnapshot(editor->getLocalBounds());
        });
        return image;
    }

    double meanDifference(const juce::Image& a, const juce::Image& b)
    {
        double sum = 0.0;
        int n = 0;
        for (int y = 0; y < std::min(a.getHeight(), b.getHeight()); y += 2)
            for (int x = 0; x < std::min(a.getWidth(), b.getWidth()); x += 2, ++n)
            {
                const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
                sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen())
                     + std::abs(p.getBlue() - q.getBlue());
            }
        return n > 0 ? sum / (3.0 * n) : 0.0;
    }

    // |a - b| ten times over, so the backdrop's faint lines show where they moved.
    juce::Image amplifiedDifference(const juce::Image& a, const juce::Image& b)
    {
        juce::Image out(juce::Image::RGB, a.getWidth(), a.getHeight(), true);
        auto channel = [](juce::uint8 p, juce::uint8 q) { return (juce::uint8) std::min(255, 10 * std::abs(p - q)); };
        for (int y = 0; y < std::min(a.getHeight(), b.getHeight()); ++y)
            for (int x = 0; x < std::min(a.getWidth(), b.getWidth()); ++x)
            {
                const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
                out.setPixelAt(x, y, juce::Colour(channel(p.getRed(), q.getRed()), channel(p.getGreen(), q.getGreen()),
                                                  channel(p.getBlue(), q.getBlue())));
            }
        return out;
    }
} // namespace

TEST(Screenshots, EditorWithCurrentFlow)
{
    if (! onPrivateDisplay())
        GTEST_SKIP() << "runs on a display of its own, from PrivateDisplay.Screenshots";

    QuenorNimbraAudioProcessor processor;
    setRaw(processor, "algorithm", 4.0f); // Current
    setRaw(processor, "evolution", 100.0f);
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    // Before any audio the telemetry is still zero: the backdrop has no flow to show.
    const auto still = softwareSnapshot(processor);
    EXPECT_EQ(processor.readTelemetry().strength, 0.0f);

    play(processor, 0.5);
    const auto first = processor.readTelemetry();
    ASSERT_FLOAT_EQ(first.strength, 1.0f);
    const auto flowing = softwareSnapshot(processor);
    EXPECT_TRUE(writePng(flowing, "editor-current-flow-software.png"));

    // A quarter turn of the flow later the lines have moved with it.
    play(processor, 15.0);
    const auto later = processor.readTelemetry();
    EXPECT_GT(std::hypot(later.flowX - first.flowX, later.flowY - first.flowY), 0.5f);
    const auto turned = softwareSnapshot(processor);
    EXPECT_TRUE(writePng(turned, "editor-current-flow-turned-software.png"));

    const auto withFlow = meanDifference(flowing, still);
    const auto withTurn = meanDifference(turned, flowing);
    std::printf("[ PIXELS   ] mean difference: flow against none %.3f, turned flow against flow %.3f\n", withFlow, withTurn);
    EXPECT_GT(withFlow, 0.2);
    EXPECT_GT(withTurn, 0.2);
    EXPECT_TRUE(writePng(amplifiedDifference(turned, flowing), "editor-current-flow-moved-lines.png"));

    // The shader backdrop on screen, with the same flow.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    onMessageThread([&] {
        editor.reset(processor.createEditor());
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
    });
    ASSERT_TRUE(waitUntil([&] {
        auto attached = false;
        onMessageThread([&] { attached = juce::OpenGLContext::getContextAttachedTo(*editor) != nullptr; });
        return attached;
    }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));

    const auto file = screenshotFolder().getChildFile("editor-current-flow-opengl.png");
    juce::ChildProcess grab;
    ASSERT_TRUE(grab.start(juce::StringArray { "import", "-window", "root", "-crop", "960x640+0+0",
                                               file.getFullPathName() }));
    grab.waitForProcessToFinish(20000);
    const auto onScreen = juce::ImageFileFormat::loadFrom(file);
    ASSERT_TRUE(onScreen.isValid());
    EXPECT_EQ(onScreen.getWidth(), 960);

    onMessageThread([&] { editor.reset(); });
}
