// Times one frame of the software backdrop as the editor's timer and paint produce it, at the
// editor's design size and at its largest size. Run under a display, pinned to one core, e.g.
//   xvfb-run -a taskset -c 2 build/bench/quenor_backdrop_bench --benchmark_repetitions=5
// and read the CPU column: on a shared machine the wall time also counts other programs.
//
//   Backdrop:       advance + render + the backdrop part of paint (the composed frame copied)
//   EditorFrame:    advance + render + the editor's whole paint (backdrop, rings, title, lines),
//                   without the child controls, which paint themselves
//   Render, Draw:   the two halves of Backdrop on their own (the frame is composed in Draw, straight
//                   into the window's pixels)

#include "plugin/QuenorNimbraAudioProcessor.h"
#include "ui/NimbraLookAndFeel.h"
#include "ui/background/SoftwareBackground.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace
{
using quenor::ui::NimbraLookAndFeel;
using quenor::ui::SoftwareBackground;

const juce::Colour accent(0xff2f7fe0);

void fillBackdropGradient(juce::Graphics& g, juce::Rectangle<float> b)
{
    juce::ColourGradient backdrop(NimbraLookAndFeel::backgroundTop(), b.getX(), b.getY(),
                                  NimbraLookAndFeel::backgroundDeep(), b.getX(), b.getBottom(), false);
    backdrop.addColour(0.58, juce::Colour(9, 23, 26));
    g.setGradientFill(backdrop);
    g.fillRect(b);
}

// The state the editor's timer keeps the backdrop in: a character morph under way and some flow.
void prepare(SoftwareBackground& backdrop, int w, int h)
{
    backdrop.setUnderlay(fillBackdropGradient);
    backdrop.setFlowTargets(0.4f, -0.3f, 0.7f);
    backdrop.reset(4, 0.6f, false, 37.0);
    backdrop.setFocalPoint(0.64f, 0.49f);
    backdrop.resizeImage(w, h);
    for (int i = 0; i < 12; ++i)
        backdrop.advance(1.0 / 30.0, 5, 0.6f, false);
}

void Backdrop(benchmark::State& state)
{
    const auto w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    SoftwareBackground backdrop;
    prepare(backdrop, w, h);
    juce::Image window(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        backdrop.advance(1.0 / 30.0, 5, 0.6f, false);
        backdrop.render(accent);
        juce::Graphics g(window);
        backdrop.drawFrame(g, window.getBounds().toFloat());
    }
}

void Render(benchmark::State& state)
{
    SoftwareBackground backdrop;
    prepare(backdrop, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
    {
        backdrop.advance(1.0 / 30.0, 5, 0.6f, false);
        backdrop.render(accent);
    }
}

void Draw(benchmark::State& state)
{
    const auto w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    SoftwareBackground backdrop;
    prepare(backdrop, w, h);
    backdrop.render(accent);
    juce::Image window(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(window);
        backdrop.drawFrame(g, window.getBounds().toFloat());
    }
}

// The editor off screen has no OpenGL context, so its paint is the software mode's. Its own backdrop
// is rendered by resized; a second one stands in for the timer's render so both costs are counted.
void EditorFrame(benchmark::State& state)
{
    const auto w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    QuenorNimbraAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    editor->setSize(w, h);
    if (editor->getWidth() != w || editor->getHeight() != h)
    {
        state.SkipWithError("the editor refused the size");
        return;
    }
    SoftwareBackground backdrop;
    prepare(backdrop, w, h);
    juce::Image window(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        backdrop.advance(1.0 / 30.0, 5, 0.6f, false);
        backdrop.render(accent);
        juce::Graphics g(window);
        editor->paint(g);
    }
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({ 960, 640 })->Args({ 1440, 960 })->ArgNames({ "w", "h" })->Unit(benchmark::kMillisecond);
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

BENCHMARK(Backdrop)->Apply(sizes);
BENCHMARK(EditorFrame)->Apply(sizes);
BENCHMARK(Render)->Apply(sizes);
BENCHMARK(Draw)->Apply(sizes);

int main(int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler(ignoreXErrors);
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
