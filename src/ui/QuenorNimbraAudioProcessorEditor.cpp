/*
 * Lays out and paints the reverb editor: a character selector with previous and next buttons, a
 * description panel, a large evolution dial, nine small knobs and two toggle buttons, all placed
 * on a 960×640 design grid that is scaled evenly and centred. A 30 Hz timer reads processor
 * telemetry, advances the software backdrop, eases the accent colour toward the selected
 * character's colour and passes the state to the shader backdrop. While the shader reports ready,
 * paint only lays a translucent gradient over it; otherwise paint draws the software frame and the
 * contour rings itself. backgroundDirty lets the timer, resize and character changes decide when
 * the software frame is rendered again.
 */
#include "ui/QuenorNimbraAudioProcessorEditor.h"

#include <cmath>

using quenor::ui::makeFont;
using quenor::ui::NimbraLookAndFeel;

namespace quenor::ui
{

namespace
{
// One accent colour per character index 0–7, in the order named beside each entry.
constexpr std::array<juce::uint32, 8> characterAccents {
    0xff81bfc7, // Default
    0xffc89c83, // Bloom
    0xff829de0, // Drift
    0xffb3a6c4, // Veil
    0xff74c6a8, // Current
    0xff2f7fe0, // Fathom
    0xff6672f2, // Undertow
    0xff1f9be0, // Spume
};

// The field beneath the backdrop: the palette's top colour fading to its deep one.
void paintBackdropGradient(juce::Graphics& g, juce::Rectangle<float> b)
{
    juce::ColourGradient backdrop(NimbraLookAndFeel::backgroundTop(), b.getX(), b.getY(),
                                  NimbraLookAndFeel::backgroundDeep(), b.getX(), b.getBottom(), false);
    // An extra stop at 58% sits between the palette's top and deep colours.
    backdrop.addColour(0.58, juce::Colour(9, 23, 26));
    g.setGradientFill(backdrop);
    g.fillRect(b);
}
} // namespace

juce::Colour accentForCharacter(int index)
{
    // The index is clamped, so -1 gives entry 0 and 9 gives entry 7.
    return juce::Colour(characterAccents[static_cast<size_t>(juce::jlimit(0, 7, index))]);
}

juce::String formatPercentRounded(double value) { return juce::String(juce::roundToInt(value)) + " %"; }
juce::String formatPercentOneDecimal(double value) { return juce::String(value, 1) + " %"; }
// Two decimals below ten seconds and one from ten up: 3.5 shows as "3.50 s", 12.0 as "12.0 s".
juce::String formatSeconds(double value) { return juce::String(value, value < 10.0 ? 2 : 1) + " s"; }
juce::String formatMilliseconds(double value) { return juce::String(value, 1) + " ms"; }
juce::String formatHertzRounded(double value) { return juce::String(juce::roundToInt(value)) + " Hz"; }

float fitButtonWidth(const juce::String& text, float height, float minWidth, float maxWidth)
{
    // t scales the button with its height: height 34 gives 32.6 / 38.6 ≈ 0.845, inside the
    // 0.65–1.75 limits.
    const auto t = juce::jlimit(0.65f, 1.75f, juce::jmax(height - 1.4f, 1.0f) / 38.6f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(makeFont(11.0f * t, juce::Font::bold, 0.075f), text.toUpperCase(), 0.0f, 0.0f);
    const auto textWidth = glyphs.getBoundingBox(0, -1, true).getWidth();
    // 42 t is the toggle's own margin: 32 t to the text's left edge (the dot sits there) and 10 t after it.
    const auto w = 4.0f * std::ceil((textWidth + 42.0f * t) / 4.0f);
    // The result is clamped into [minWidth, maxWidth].
    return w < minWidth ? minWidth : juce::jmin(w, maxWidth);
}

} // namespace quenor::ui

using namespace quenor::ui;

QuenorNimbraAudioProcessorEditor::QuenorNimbraAudioProcessorEditor(QuenorNimbraAudioProcessor& p)
    : juce::AudioProcessorEditor(p),
      processorRef(p),
      characterSelector(p.getValueTreeState()),
      evolutionKnob(p.getValueTreeState(), "evolution", "Evolution", formatPercentRounded, true),
      preDelayKnob(p.getValueTreeState(), "preDelay", "Pre-delay", formatMilliseconds, false),
      sizeKnob(p.getValueTreeState(), "size", "Size", formatPercentOneDecimal, false),
      decayKnob(p.getValueTreeState(), "decay", "Decay", formatSeconds, false),
      lowCutKnob(p.getValueTreeState(), "lowCut", "Low Cut", formatHertzRounded, false),
      dampingKnob(p.getValueTreeState(), "highDamping", "Damping", formatHertzRounded, false),
      harmonyKnob(p.getValueTreeState(), "harmony", "Harmony", formatPercentOneDecimal, false),
      widthKnob(p.getValueTreeState(), "width", "Width", formatPercentOneDecimal, false),
      focusKnob(p.getValueTreeState(), "focus", "Focus", formatPercentOneDecimal, false),
      mixKnob(p.getValueTreeState(), "mix", "Mix", formatPercentOneDecimal, false)
{
    // The accent starts at its target, so the window opens without a fade.
    currentAccent = accentForCharacter(characterSelector.getSelectedItemIndex());
    targetAccent = currentAccent;
    // Left unclamped: the attachment has already selected the parameter's choice, and every reader clamps.
    characterIndex = characterSelector.getSelectedItemIndex();
    // Starts dirty so the first timer tick renders a software frame; glWasRunning starts false so
    // the first tick with a ready shader triggers one full repaint.
    backgroundDirty = true;
    glWasRunning = false;

    setComponentID("quenor-nimbra-editor");
    setName("Quenor Nimbra");
    setTitle("Quenor Nimbra reverb editor");
    setDescription("Custom editor for the Quenor Nimbra evolving reverb");
    setOpaque(false);
    setLookAndFeel(&lookAndFeel);
    lookAndFeel.setAccentColour(currentAccent);
    characterDescription.setCharacter(characterIndex);

    characterSelector.onChange = [this] { setCharacter(characterSelector.getSelectedItemIndex()); };
    // Previous and next step the selector instead of calling setCharacter, so the selector's own
    // onChange handles the change.
    previousButton.onClick = [this] { characterSelector.step(-1); };
    nextButton.onClick = [this] { characterSelector.step(+1); };

    addAndMakeVisible(characterSelector);
    addAndMakeVisible(previousButton);
    addAndMakeVisible(nextButton);
    addAndMakeVisible(characterDescription);
    for (auto* knob : knobs())
        addAndMakeVisible(*knob);

    auto& state = processorRef.getValueTreeState();

    monoSafeButton.setComponentID("mono-safe");
    monoSafeButton.setAccessible(true);
    monoSafeButton.setButtonText("MONO SAFE");
    monoSafeButton.setName("Mono Safe Stereo");
    monoSafeButton.setTitle("Mono Safe Stereo");
    monoSafeButton.setDescription("Keep every reverb line present in mono and gently centre the sub tail");
    monoSafeButton.setHelpText("Enable the mono-safe stereo field and Sub Anchor.");
    monoSafeButton.setTooltip("Mono-safe stereo decoder and Sub Anchor");
    monoSafeButton.setClickingTogglesState(true);
    monoSafeButton.setWantsKeyboardFocus(true);
    monoSafeButton.setExplicitFocusOrder(15);
    addAndMakeVisible(monoSafeButton);
    monoSafeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(state, "monoSafe",
                                                                                                monoSafeButton);

    freezeButton.setComponentID("freeze");
    freezeButton.setAccessible(true);
    freezeButton.setButtonText("FREEZE");
    freezeButton.setName("Freeze");
    freezeButton.setTitle("Freeze");
    freezeButton.setDescription("Hold the current reverb tail");
    freezeButton.setHelpText("Press Space to hold or release the current reverb tail.");
    freezeButton.setTooltip("Freeze the current tail");
    freezeButton.setClickingTogglesState(true);
    freezeButton.setWantsKeyboardFocus(true);
    freezeButton.setExplicitFocusOrder(16);
    addAndMakeVisible(freezeButton);
    freezeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(state, "freeze",
                                                                                              freezeButton);

    characterSelector.setExplicitFocusOrder(1);
    // The selector takes 1 and the ten knobs take 5–14, which places the two toggles, at 15 and
    // 16, last.
    int order = 5;
    for (auto* knob : knobs())
        knob->setFocusOrder(order++);

    const auto telemetry = processorRef.readTelemetry();
    // resetBackdrop creates shaderBackground, which attachBackdrop dereferences without a null
    // check, so this call must come first.
    resetBackdrop(telemetry.flowX, telemetry.flowY, telemetry.strength);
    softwareBackground.setUnderlay(paintBackdropGradient);

    setResizable(true, true);
    // Both limits have a 1.5 aspect ratio (804/536, 1440/960), which matches the fixed ratio set
    // on the constrainer.
    setResizeLimits(804, 536, 1440, 960);
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio(1.5);
    // setSize runs resized, which sizes both backdrops, before the shader is attached and the
    // timer starts.
    setSize(960, 640);
    attachBackdrop();
    // 30 Hz matches the fixed 1/30 s step that advanceBackdrop uses.
    startTimerHz(30);
}

QuenorNimbraAudioProcessorEditor::~QuenorNimbraAudioProcessorEditor()
{
    // The timer stops first so no tick can reach a detached backdrop; the look-and-feel is cleared
    // before the member that holds it is destroyed.
    stopTimer();
    detachBackdrop();
    monoSafeAttachment.reset();
    freezeAttachment.reset();
    setLookAndFeel(nullptr);
}

std::array<ParameterKnob*, 10> QuenorNimbraAudioProcessorEditor::knobs()
{
    // This order sets the knobs' focus order, with the evolution dial first.
    return { &evolutionKnob, &preDelayKnob, &sizeKnob,  &decayKnob,  &lowCutKnob,
             &dampingKnob,   &harmonyKnob,  &widthKnob, &focusKnob,  &mixKnob };
}

float QuenorNimbraAudioProcessorEditor::knobPercent(const ParameterKnob& knob)
{
    // Reads a percent parameter as a fraction: a slider at 50 gives 0.5.
    return static_cast<float>(knob.getSlider().getValue() * 0.01);
}

void QuenorNimbraAudioProcessorEditor::setCharacter(int index)
{
    // Only the target accent changes here; the timer fades currentAccent toward it.
    characterIndex = juce::jlimit(0, 7, index);
    targetAccent = accentForCharacter(characterIndex);
    characterDescription.setCharacter(characterIndex);
    backgroundDirty = true;
    repaint();
}

void QuenorNimbraAudioProcessorEditor::timerCallback()
{
    if (!isShowing())
        return;

    const auto evolution = knobPercent(evolutionKnob);
    const bool freeze = freezeButton.getToggleState();

    const auto telemetry = processorRef.readTelemetry();
    if (advanceBackdrop(telemetry.flowX, telemetry.flowY, telemetry.strength, evolution, freeze))
        backgroundDirty = true;

    const auto previous = currentAccent;
    // Each tick moves 16% of the way to the target, so most of a change is done within about half
    // a second at 30 Hz.
    currentAccent = currentAccent.interpolatedWith(targetAccent, 0.16f);
    // The 8-bit interpolation stalls a step short of the target; land on it.
    if (currentAccent == previous && currentAccent != targetAccent)
        currentAccent = targetAccent;
    const bool accentChanged = currentAccent != previous;
    if (accentChanged)
        backgroundDirty = true;

    lookAndFeel.setAccentColour(currentAccent);

    if (accentChanged)
        repaint(designRect(30.0f, 16.0f, 305.0f, 29.0f));

    const bool glRunning = backdropAccelerated();
    // A switch between shader and software drawing changes what paint draws, so the whole editor
    // is repainted once.
    if (glRunning != glWasRunning)
    {
        glWasRunning = glRunning;
        backgroundDirty = true;
        repaint();
    }

    publishBackdropState(knobPercent(focusKnob), freeze, telemetry.flowX, telemetry.flowY, telemetry.strength);

    if (glRunning)
    {
        if (accentChanged)
        {
            // With the shader running, no full repaint happens, so the controls drawn in the
            // accent colour are repainted here one by one.
            for (auto* knob : knobs())
                knob->repaint();
            characterSelector.repaint();
            previousButton.repaint();
            nextButton.repaint();
            freezeButton.repaint();
            monoSafeButton.repaint();
        }
        // The shader gets a frame every tick; the software frame is rendered only when something
        // marked it dirty.
        requestBackdropFrame();
        backgroundDirty = false;
    }
    else if (backgroundDirty)
    {
        renderSoftwareBackdrop();
        repaint();
        backgroundDirty = false;
    }
}

//==============================================================================
juce::Rectangle<int> QuenorNimbraAudioProcessorEditor::designRect(float x, float y, float w, float h) const
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    // The design is scaled evenly by the tighter axis and centred: at 1200×640, s = 1, ox = 120
    // and oy = 0.
    const auto s = juce::jmin(height / 640.0f, width / 960.0f);
    const auto ox = (width - 960.0f * s) / 2.0f;
    const auto oy = (height - 640.0f * s) / 2.0f;
    return { juce::roundToInt(ox + x * s), juce::roundToInt(oy + y * s), juce::roundToInt(w * s),
             juce::roundToInt(h * s) };
}

juce::Point<float> QuenorNimbraAudioProcessorEditor::evolutionDialCentre() const
{
    const auto& slider = evolutionKnob.getSlider();
    // Maps the slider's bounds out of the knob into editor coordinates.
    return getLocalArea(&slider, slider.getLocalBounds()).toFloat().getCentre();
}

void QuenorNimbraAudioProcessorEditor::resized()
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    const auto s = juce::jmin(height / 640.0f, width / 960.0f);

    characterSelector.setBounds(designRect(310.0f, 112.0f, 340.0f, 40.0f));
    previousButton.setBounds(designRect(270.0f, 112.0f, 36.0f, 40.0f));
    nextButton.setBounds(designRect(654.0f, 112.0f, 36.0f, 40.0f));
    evolutionKnob.setBounds(designRect(510.0f, 199.0f, 208.0f, 238.0f));

    // The description mirrors the dial: its right edge is the dial's left edge reflected about the
    // window's centre line, and its text block is centred between the dial's top and the value line.
    auto& dial = evolutionKnob.getSlider();
    const auto dialArea = getLocalArea(&dial, dial.getLocalBounds()).toFloat();
    // The dial's left and top edges are taken at 0.4625 of its width from its centre, not at the
    // square's edge.
    const auto radius = 0.4625f * static_cast<float>(dial.getWidth());
    const auto dialLeft = dialArea.getCentreX() - radius;
    const auto dialTop = dialArea.getCentreY() - radius;
    // nameLineY is in the knob's coordinates; adding the knob's y moves it into the editor's.
    const auto centreY = (evolutionKnob.nameLineY() + static_cast<float>(evolutionKnob.getY()) + dialTop) / 2.0f;
    const auto dw = juce::roundToInt(248.0f * s);
    const auto dh = juce::roundToInt(160.0f * s);
    const auto dy = juce::roundToInt(centreY - static_cast<float>(dh) / 2.0f);
    // Puts the panel's right edge at width − dialLeft, so it spans from that edge dw to the left.
    const auto dx = juce::roundToInt(width - dialLeft) - dw;
    characterDescription.setBounds(dx, dy, dw, dh);
    // Tells the panel where centreY falls inside it after rounding.
    characterDescription.setVerticalOffset(centreY - static_cast<float>(dy));

    // Widths are in design units because designRect scales them; the freeze button ends at 928,
    // the right edge of the 32–928 band, and mono-safe sits 8 units to its left.
    const auto freezeWidth = fitButtonWidth(freezeButton.getButtonText(), 34.0f, 72.0f, 120.0f);
    const auto freezeX = 928.0f - freezeWidth;
    freezeButton.setBounds(designRect(freezeX, 20.0f, freezeWidth, 34.0f));
    const auto monoWidth = fitButtonWidth(monoSafeButton.getButtonText(), 34.0f, 88.0f, 136.0f);
    monoSafeButton.setBounds(designRect(freezeX - 8.0f - monoWidth, 20.0f, monoWidth, 34.0f));

    // Nine cells across the 896-unit band, 2 units of air on each side of a knob.
    constexpr float cell = 896.0f / 9.0f;
    const std::array<ParameterKnob*, 9> smallKnobs { &preDelayKnob, &sizeKnob,  &decayKnob, &lowCutKnob, &dampingKnob,
                                                     &harmonyKnob,  &widthKnob, &focusKnob, &mixKnob };
    for (size_t i = 0; i < smallKnobs.size(); ++i)
        smallKnobs[i]->setBounds(designRect(static_cast<float>(i) * cell + 32.0f + 2.0f, 500.0f, cell - 4.0f, 126.0f));

    // Skips a zero-sized layout, which would divide by zero; the focal point and calm region are
    // passed as fractions of the window.
    if (width > 0.0f && height > 0.0f)
    {
        const juce::Point<float> focal(dialArea.getCentreX() / width, dialArea.getCentreY() / height);
        const auto panel = characterDescription.getBounds().toFloat();
        layoutBackdrop(focal, { panel.getX() / width, panel.getY() / height, panel.getWidth() / width,
                                panel.getHeight() / height });
    }

    if (backdropAccelerated())
    {
        requestBackdropFrame();
        backgroundDirty = false;
    }
    else if (isShowing())
    {
        // A drag resizes many times between two timer ticks: the next tick renders at the size
        // reached, and until then paint stretches the last frame.
        backgroundDirty = true;
    }
    else
    {
        // No tick comes while hidden; a snapshot or the first show needs a picture at this size.
        renderSoftwareBackdrop();
        backgroundDirty = false;
    }

    // Every control moves with the scale, and an editor embedded in a host's X11 window is not
    // always repainted in full by the platform after the window grows.
    repaint();
}

void QuenorNimbraAudioProcessorEditor::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    const auto s = juce::jmin(height / 640.0f, width / 960.0f);

    if (backdropAccelerated())
    {
        // With the shader ready, only a faint gradient is laid over it.
        juce::ColourGradient overlay(NimbraLookAndFeel::backgroundTop().withAlpha(0.17f), b.getX(), b.getY(),
                                     NimbraLookAndFeel::backgroundDeep().withAlpha(0.08f), b.getX(), b.getBottom(),
                                     false);
        overlay.addColour(0.68, NimbraLookAndFeel::backgroundDeep().withAlpha(0.035f));
        g.setGradientFill(overlay);
        g.fillRect(b);
    }
    else
    {
        drawSoftwareBackdrop(g, b);
        // The rings are clipped to the design band y 126–472 and centred on the evolution dial.
        drawContourRings(g, designRect(0.0f, 126.0f, 960.0f, 346.0f).toFloat(), evolutionDialCentre(),
                         backdropMotion());
    }

    const auto titleFont = makeFont(18.0f * s, juce::Font::bold, 0.11f);
    juce::AttributedString title;
    title.setJustification(juce::Justification::centredLeft);
    title.setWordWrap(juce::AttributedString::none);
    title.append("QUENOR ", titleFont, NimbraLookAndFeel::textPrimary());
    // The accent part of the title uses currentAccent, which is why the timer repaints this area
    // as the colour fades.
    title.append("NIMBRA", titleFont, currentAccent);
    title.draw(g, designRect(32.0f, 18.0f, 300.0f, 24.0f).toFloat());

    g.setColour(NimbraLookAndFeel::textMuted().withAlpha(0.82f));
    g.setFont(makeFont(9.5f * s, juce::Font::plain, 0.075f));
    g.drawText("EVOLVING SPACE REVERB  /  v0.24.0", designRect(33.0f, 44.0f, 320.0f, 16.0f),
               juce::Justification::centredLeft, false);

    g.setColour(NimbraLookAndFeel::outline().withAlpha(0.75f));
    g.fillRect(designRect(32.0f, 80.0f, 896.0f, 1.0f));
    g.fillRect(designRect(32.0f, 484.0f, 896.0f, 1.0f));
    // The vertical rules fall at 32 + 896/3 and 32 + 2·896/3, splitting the nine knobs into three
    // groups of three.
    g.fillRect(designRect(330.66666f, 508.0f, 1.0f, 105.0f));
    g.fillRect(designRect(629.3333f, 508.0f, 1.0f, 105.0f));

    g.setColour(NimbraLookAndFeel::outline().withAlpha(0.55f));
    // The half-pixel inset keeps the 1-pixel border crisp, and jmax stops the size going negative
    // on an empty window.
    g.drawRoundedRectangle({ b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax(b.getWidth() - 1.0f, 0.0f),
                             juce::jmax(b.getHeight() - 1.0f, 0.0f) },
                           8.0f * s, 1.0f);
}

// Draws ten closed rings, each from 113 points. Each point is a weighted sum of eight displaced
// copies of a base ellipse, with one weight per copy from blendWeights, so the ring's shape
// follows those weights.
void QuenorNimbraAudioProcessorEditor::drawContourRings(juce::Graphics& g, juce::Rectangle<float> area,
                                                         juce::Point<float> centre, const BackdropMotion& motion)
{
    // k scales design units to the area's width, and T is the motion time slowed by 0.096.
    const auto k = area.getWidth() / 960.0f;
    const auto T = static_cast<float>(motion.time * 0.096);
    const auto& w = motion.blendWeights;
    const auto e = motion.evolution;

    // The clip change is undone when the method returns.
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(area.toNearestInt());

    const auto c0 = 0.63f * T;
    const auto c1 = 0.72f * T;
    const auto c2 = 0.56f * T;
    const auto c3 = 0.43f * T;
    const auto c4 = 1.98f * T;
    const auto P = 0.88f - 0.1f * e;
    const auto S = 0.82f * motion.flowStrength + 0.18f;
    const auto FX = 0.82f * motion.flowX;
    const auto FY = 0.58f * motion.flowY;

    for (int i = 0; i <= 9; ++i)
    {
        const auto m = static_cast<float>(i) / 9.0f;
        // Base radii grow from 64k×38k for the inner ring to 319k×143k for the outer one.
        const auto rx = (255.0f * m + 64.0f) * k;
        const auto ry = (105.0f * m + 38.0f) * k;
        // Most displacements scale with evolution e, so at e = 0 only copy 3 (squashed vertically
        // by P = 0.88) and copy 4 (driven by flow, with S at least 0.18) still move off the
        // ellipse.
        const auto a0 = (4.0f * m + 1.5f) * e * k;
        const auto b1 = (0.7f * m + 0.3f) * e;
        const auto a1 = (24.0f * m + 8.0f) * k * b1;
        const auto a2 = (13.0f * m + 5.0f) * e * k;
        const auto a3 = (11.0f * m + 3.0f) * e * k;
        const auto a4 = (15.0f * m + 4.0f) * S * k;
        const auto a5 = (10.0f * m + 3.0f) * e * k;
        const auto a6 = (8.5f * m + 2.6f) * e * k;
        const auto a7 = (3.0f * m + 1.0f) * e * k;
        const auto s5 = std::sin(c2 - 1.2f * m);
        const auto s6 = std::sin(1.2f * m + c3);

        juce::Path ring;
        // j = 112 reaches θ = 2π again, so the last point repeats the first before the path is
        // closed.
        for (int j = 0; j <= 112; ++j)
        {
            const auto theta = static_cast<float>(j) * 6.2831855f / 112.0f;
            const auto u1 = std::sin(3.0f * theta + T + 2.2f * m);
            const auto u2 = std::sin(5.0f * theta - c0 + 4.1f * m);
            const auto u3 = std::sin(7.0f * theta + 9.0f * m - c4);
            const auto u4 = std::sin(2.0f * theta + c1);
            const auto u5 = std::sin(3.0f * theta - T);
            const auto C = std::cos(theta);
            const auto Sn = std::sin(theta);
            const auto X0 = centre.x + C * rx;
            const auto Y0 = centre.y + Sn * ry;

            const std::array<float, 8> xs {
                X0 + a0 * u1,
                X0 + k * b1 * (1.4f * u2 + 3.0f * u1),
                X0 + a2 * u4,
                X0 + 0.55f * a3 * u2,
                X0 + a4 * (0.18f * u2 + FX),
                X0 + a5 * C * s5,
                X0 + a6 * C * s6,
                X0 + a7 * C * u3,
            };
            const std::array<float, 8> ys {
                Y0 + 0.45f * a0 * u2,
                Y0 - a1 * (0.5f * Sn + 0.5f),
                Y0 + 0.38f * a2 * u5,
                centre.y + (Y0 - centre.y) * P + a3 * u1,
                Y0 + a4 * (0.2f * u1 + FY),
                Y0 - 0.62f * a5 * Sn * s5 + 0.16f * a5 * u2,
                Y0 - 0.62f * a6 * Sn * s6 + 0.16f * a6 * u2,
                Y0 + a7 * Sn * u3,
            };

            float px = 0.0f;
            float py = 0.0f;
            for (size_t n = 0; n < 8; ++n)
            {
                px += w[n] * xs[n];
                py += w[n] * ys[n];
            }

            if (j == 0)
                ring.startNewSubPath(px, py);
            else
                ring.lineTo(px, py);
        }
        ring.closeSubPath();

        // Opacity falls from 0.052 on the inner ring to about 0.036 on the outer one.
        g.setColour(currentAccent.withAlpha((1.0f - 0.3f * m) * 0.052f));
        g.strokePath(ring, juce::PathStrokeType(0.98f * k, juce::PathStrokeType::curved,
                                                juce::PathStrokeType::rounded));
    }
}

//==============================================================================
void QuenorNimbraAudioProcessorEditor::resetBackdrop(float flowX, float flowY, float strength)
{
    const auto freeze = freezeButton.getToggleState();
    softwareBackground.setFlowTargets(flowX, flowY, strength);
    // The software backdrop starts from the raw evolution value; later ticks pass the knob value
    // again through advanceBackdrop.
    softwareBackground.reset(characterIndex, knobPercent(evolutionKnob), freeze, 0.0);

    // Each reset replaces the shader object with a new instance holding the full current state.
    shaderBackground = std::make_unique<NimbraShaderBackground>();
    shaderBackground->setState(characterIndex, knobPercent(evolutionKnob), knobPercent(focusKnob),
                               freezeButton.getToggleState(), flowX, flowY, strength, currentAccent);
}

bool QuenorNimbraAudioProcessorEditor::advanceBackdrop(float flowX, float flowY, float strength, float evolution,
                                                       bool freeze)
{
    softwareBackground.setFlowTargets(flowX, flowY, strength);
    // The step is fixed at 1/30 s to match the timer; the return value decides whether the frame
    // is marked dirty.
    return softwareBackground.advance(1.0 / 30.0, characterIndex, evolution, freeze);
}

void QuenorNimbraAudioProcessorEditor::attachBackdrop()
{
    // No null check here, so resetBackdrop must have created the shader object first.
    shaderBackground->attachTo(*this);
}

void QuenorNimbraAudioProcessorEditor::detachBackdrop()
{
    if (shaderBackground != nullptr)
        shaderBackground->detach();
}

void QuenorNimbraAudioProcessorEditor::publishBackdropState(float focus, bool freeze, float flowX, float flowY,
                                                            float strength)
{
    // The shader follows the software backdrop's smoothed evolution, not the knob's raw value.
    if (shaderBackground != nullptr)
        shaderBackground->setState(characterIndex, softwareBackground.getEvolution(), focus, freeze, flowX, flowY,
                                   strength, currentAccent);
}

void QuenorNimbraAudioProcessorEditor::layoutBackdrop(juce::Point<float> focal, juce::Rectangle<float> calmRegion)
{
    softwareBackground.setFocalPoint(focal.x, focal.y);
    softwareBackground.resizeImage(getWidth(), getHeight());
    if (shaderBackground != nullptr)
        shaderBackground->setLayout(focal, calmRegion);
}

bool QuenorNimbraAudioProcessorEditor::backdropAccelerated() const
{
    // Returns false both when there is no shader object and when it is not ready, which sends
    // painting down the software path.
    return shaderBackground != nullptr && shaderBackground->isReady();
}

void QuenorNimbraAudioProcessorEditor::requestBackdropFrame()
{
    if (shaderBackground != nullptr)
        shaderBackground->requestFrame();
}

void QuenorNimbraAudioProcessorEditor::renderSoftwareBackdrop()
{
    softwareBackground.render(currentAccent);
}

void QuenorNimbraAudioProcessorEditor::drawSoftwareBackdrop(juce::Graphics& g, juce::Rectangle<float> bounds)
{
    // The frame already holds the gradient beneath the backdrop.
    if (softwareBackground.drawFrame(g, bounds))
        return;
    // When drawFrame returns false, the gradient and the backdrop are drawn directly instead.
    paintBackdropGradient(g, bounds);
    softwareBackground.draw(g, bounds);
}

QuenorNimbraAudioProcessorEditor::BackdropMotion QuenorNimbraAudioProcessorEditor::backdropMotion() const
{
    BackdropMotion motion;
    motion.time = softwareBackground.getTime();
    // Exactly eight weights are copied, one for each displaced copy that drawContourRings blends.
    std::copy(softwareBackground.getBlendWeights(), softwareBackground.getBlendWeights() + 8,
              motion.blendWeights.begin());
    motion.evolution = softwareBackground.getEvolution();
    motion.flowX = softwareBackground.getFlowX();
    motion.flowY = softwareBackground.getFlowY();
    motion.flowStrength = softwareBackground.getFlowStrength();
    return motion;
}
