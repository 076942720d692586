#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace quenor::clap
{

// The component the host's window holds: it owns the processor's editor, sizes itself to the
// editor as drawn at the host's scale, and tells the host when the editor resizes itself.
// Sizes here are the host's pixels; the editor works in its own (unscaled) coordinates.
class EditorWrapper final : public juce::Component
{
public:
    // requestHostResize returns whether the host took the new size.
    EditorWrapper(juce::AudioProcessor& processor, std::function<bool(int, int)> requestHostResize);
    ~EditorWrapper() override;

    bool hasEditor() const { return editor != nullptr; }
    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }

    juce::Rectangle<int> getSizeToContainEditor() const;
    bool isResizable() const;

    // The nearest size the editor can take to the one asked, in host pixels.
    juce::Rectangle<int> constrainHostSize(int width, int height) const;
    void setHostSize(int width, int height);
    void setEditorScale(float scale);

    void paint(juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged(juce::Component*) override;

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::function<bool(int, int)> requestHostResize;
    juce::Rectangle<int> lastBounds;
    bool resizingEditor = false;
    bool resizingSelf = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EditorWrapper)
};

}  // namespace quenor::clap
