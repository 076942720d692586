/*
 * Holds the processor's editor inside a component sized in host pixels, converting between the
 * editor's coordinates and its own on each size change. The resizingSelf and resizingEditor flags
 * are held during each resize this class makes, so resized() and childBoundsChanged() skip changes
 * it caused. lastBounds keeps the last size both sides agreed on, which a refused editor resize
 * falls back to.
 */
#include "clap/EditorWrapper.h"

namespace quenor::clap
{

EditorWrapper::EditorWrapper(juce::AudioProcessor& processor, std::function<bool(int, int)> requestResize)
    : requestHostResize(std::move(requestResize))
{
    setOpaque(true);
    editor.reset(processor.createEditorIfNeeded());

    if (editor == nullptr)
        return;

    addAndMakeVisible(*editor);
    editor->setTopLeftPosition(0, 0);
    lastBounds = getSizeToContainEditor();

    // Held while setting bounds so resized() does not push the same size back onto the editor.
    const juce::ScopedValueSetter<bool> settingSelf(resizingSelf, true);
    setBounds(lastBounds);
}

EditorWrapper::~EditorWrapper()
{
    if (editor != nullptr)
    {
        juce::PopupMenu::dismissAllActiveMenus();
        // Lets the processor drop its reference before the editor is destroyed on the next line.
        editor->processor.editorBeingDeleted(editor.get());
        editor.reset();
    }
}

juce::Rectangle<int> EditorWrapper::getSizeToContainEditor() const
{
    if (editor == nullptr)
        return {};

    // Maps the editor's bounds into this component, so a scaled editor yields its drawn size in
    // host pixels.
    return getLocalArea(editor.get(), editor->getLocalBounds());
}

bool EditorWrapper::isResizable() const { return editor != nullptr && editor->isResizable(); }

juce::Rectangle<int> EditorWrapper::constrainHostSize(int width, int height) const
{
    if (editor == nullptr)
        return {};

    // A fixed-size editor ignores the request and keeps its current size.
    if (! isResizable())
        return getSizeToContainEditor().withPosition(0, 0);

    // Constraints apply in editor units, so the request is mapped into them here and mapped back
    // at the end.
    auto wanted = editor->getLocalArea(this, juce::Rectangle<int>(0, 0, width, height).toFloat());
    auto w = wanted.getWidth();
    auto h = wanted.getHeight();

    if (auto* constrainer = editor->getConstrainer())
    {
        const auto minW = (float) constrainer->getMinimumWidth();
        const auto maxW = (float) constrainer->getMaximumWidth();
        const auto minH = (float) constrainer->getMinimumHeight();
        const auto maxH = (float) constrainer->getMaximumHeight();
        w = juce::jlimit(minW, maxW, w);
        h = juce::jlimit(minH, maxH, h);

        // E.g. ratio 2 and a clamped 500x200: 500/200 = 2.5 > 2, so width becomes 400.
        if (const auto aspect = (float) constrainer->getFixedAspectRatio(); aspect > 0.0f)
        {
            // Keep whichever side the host moved furthest, and fit the other to the ratio.
            if (w / h > aspect)
            {
                w = h * aspect;

                if (w < minW || w > maxW)
                {
                    w = juce::jlimit(minW, maxW, w);
                    h = w / aspect;
                }
            }
            else
            {
                h = w / aspect;

                if (h < minH || h > maxH)
                {
                    h = juce::jlimit(minH, maxH, h);
                    w = h * aspect;
                }
            }
        }
    }

    // Floors each side at one unit so a zero request never yields an empty size.
    w = juce::jmax(1.0f, w);
    h = juce::jmax(1.0f, h);
    return getLocalArea(editor.get(), juce::Rectangle<float>(w, h)).getSmallestIntegerContainer().withPosition(0, 0);
}

void EditorWrapper::setHostSize(int width, int height)
{
    setSize(width, height);  // resized() fits the editor
}

void EditorWrapper::setEditorScale(float scale)
{
    if (editor == nullptr)
        return;

    // Taken before rescaling, so the editor keeps its unscaled size and the wrapper grows or
    // shrinks with the scale.
    const auto editorBounds = editor->getLocalArea(this, lastBounds);

    {
        const juce::ScopedValueSetter<bool> settingEditor(resizingEditor, true);
        editor->setScaleFactor(scale);
        editor->setBounds(editorBounds.withPosition(0, 0));
    }

    lastBounds = getSizeToContainEditor();
    const juce::ScopedValueSetter<bool> settingSelf(resizingSelf, true);
    setBounds(lastBounds);
    repaint();
}

void EditorWrapper::paint(juce::Graphics& g) { g.fillAll(juce::Colours::black); }

void EditorWrapper::resized()
{
    // Skips sizes set here; otherwise a host resize reaches the editor in its own units.
    if (editor == nullptr || resizingSelf)
        return;

    const juce::ScopedValueSetter<bool> settingEditor(resizingEditor, true);
    editor->setBounds(editor->getLocalArea(this, getLocalBounds()).withPosition(0, 0));
    lastBounds = getLocalBounds();
}

void EditorWrapper::childBoundsChanged(juce::Component*)
{
    // Ignores bounds changes this class made to the editor.
    if (editor == nullptr || resizingEditor)
        return;

    const auto newBounds = getSizeToContainEditor();

    if (newBounds == lastBounds)
        return;

    // The editor resized itself (its own corner resizer, say): the host must agree, or the
    // editor goes back to the size the host holds.
    if (requestHostResize == nullptr || ! requestHostResize(newBounds.getWidth(), newBounds.getHeight()))
    {
        // Restores the editor to the last agreed size; the flag keeps that change from re-entering
        // here.
        const juce::ScopedValueSetter<bool> settingEditor(resizingEditor, true);
        editor->setBounds(editor->getLocalArea(this, lastBounds).withPosition(0, 0));
        return;
    }

    lastBounds = newBounds;
    const juce::ScopedValueSetter<bool> settingSelf(resizingSelf, true);
    setBounds(lastBounds);
}

}  // namespace quenor::clap
