#pragma once

#include <functional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace quenor::ui::test
{

/** Runs the message loop for about `milliseconds`: async calls, timers and combo box notifications. */
inline void pumpMessages(int milliseconds = 30)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

/** Runs the message loop until `done` holds or `timeoutMilliseconds` pass; returns whether it holds. */
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMilliseconds = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMilliseconds);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        pumpMessages(5);
    return done();
}

/** A processor that only holds a few parameters, so the controls can be tested on their own:
    the character choice, two plain floats and one float whose text parsing passes NaN through. */
class ParameterHost : public juce::AudioProcessor
{
public:
    ParameterHost() : state(*this, nullptr, "TestState", makeLayout()) {}

    juce::AudioProcessorValueTreeState& getValueTreeState() { return state; }

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add(std::make_unique<juce::AudioParameterChoice>(
            juce::ParameterID { "algorithm", 1 }, "Character",
            juce::StringArray { "Default", "Bloom", "Drift", "Veil", "Current", "Fathom", "Undertow", "Spume" }, 0));
        layout.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID { "mix", 1 }, "Mix", juce::NormalisableRange<float>(0.0f, 100.0f, 0.1f), 35.0f,
            juce::AudioParameterFloatAttributes().withLabel("%")));
        layout.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID { "size", 1 }, "Size", juce::NormalisableRange<float>(0.0f, 200.0f, 0.1f), 100.0f));
        // A range whose own mapping does not clamp NaN, the way a hand-written mapping might not.
        juce::NormalisableRange<float> raw(
            0.0f, 10.0f, [](float start, float end, float t) { return start + (end - start) * t; },
            [](float start, float end, float v) { return (v - start) / (end - start); });
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "raw", 1 }, "Raw", raw, 5.0f));
        return layout;
    }

    juce::AudioProcessorValueTreeState state;
};

/** Records what a parameter tells its host: gesture starts and ends and the values in between. */
class GestureRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureRecorder(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~GestureRecorder() override { parameter.removeListener(this); }

    std::vector<juce::String> events;
    std::vector<float> values;

private:
    void parameterValueChanged(int, float newValue) override
    {
        events.push_back("value");
        values.push_back(newValue);
    }
    void parameterGestureChanged(int, bool starting) override { events.push_back(starting ? "begin" : "end"); }

    juce::AudioProcessorParameter& parameter;
};

/** A top-level window on the (virtual) screen holding the given children: showing components get
    peers, accessibility handlers and keyboard focus. */
class ScreenWindow : public juce::Component
{
public:
    explicit ScreenWindow(int w = 400, int h = 300)
    {
        setSize(w, h);
        addToDesktop(0);
        setVisible(true);
    }
    ~ScreenWindow() override
    {
        removeAllChildren();
        removeFromDesktop();
    }

    void add(juce::Component& child, juce::Rectangle<int> bounds)
    {
        addAndMakeVisible(child);
        child.setBounds(bounds);
    }
};

/** Finds a descendant by component ID. */
inline juce::Component* findById(juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findById(*child, id))
            return found;
    return nullptr;
}

/** Counts descendants (and the root) carrying a component ID. */
inline int countById(juce::Component& root, const juce::String& id)
{
    int count = root.getComponentID() == id ? 1 : 0;
    for (auto* child : root.getChildren())
        count += countById(*child, id);
    return count;
}

/** Pixels that differ between two images of one size. */
inline int differingPixels(const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                ++count;
    return count;
}

/** An ARGB image the size of `w` x `h`, cleared to transparent, painted by `draw`. */
inline juce::Image renderImage(int w, int h, const std::function<void(juce::Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    draw(g);
    return image;
}

} // namespace quenor::ui::test
