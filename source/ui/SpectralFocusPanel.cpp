/*
 * Builds the Spectral Focus panel as three band columns side by side, each holding four offset
 * knobs, four labels with the effective values, a title and a solo switch. A band attaches to both
 * the global and its own per-band parameters, and a change to any of the eight calls
 * updateInfoLabels. Each knob is bound to its "_bandN" parameter and then gets this file's own
 * text conversions. Every SoloButton mirrors the single "solo_band" parameter: it is lit when that
 * value equals its band number, and a click writes either its number or 0.
 */
#include "ui/SpectralFocusPanel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr juce::uint32 titleColour = 0xe600ffff;
constexpr juce::uint32 separatorColour = 0xff6e6e6e;
constexpr juce::uint32 backgroundColour = 0xff000000;
constexpr int knobSize = 60;
constexpr int knobFontHeight = 13;
constexpr int topGap = 5;
constexpr int soloRegionTop = 35;    // below the top gap
constexpr int soloWidth = 40;
constexpr int soloHeight = 15;
constexpr int contentInset = 3;
constexpr int labelRowHeight = 12;
constexpr int labelKnobGap = 4;
constexpr int knobReach = 12;        // the knob row reaches this far into the space below

juce::RangedAudioParameter& parameterFor (EditorSharedData& data, const juce::String& id)
{
    // The parameter is dereferenced unchecked, so every id passed here must exist in the state.
    return *data.apvts->getParameter (id);
}

juce::String titleFor (int band)
{
    // Band numbers other than 1, 2 and 3 get an empty title.
    switch (band)
    {
        case 1:  return "LOW";
        case 2:  return "MID";
        case 3:  return "HIGH";
        default: return {};
    }
}

// A 60 x 60 knob centred in its cell, never scaled.
void placeKnob (RoridodKnob& knob, juce::Rectangle<int> cell)
{
    // Centring: a cell at x 10 and 80 wide gives x = 10 + 10 = 20. A cell narrower than 60 gives a
    // negative offset, so the knob overhangs both sides equally.
    knob.setBounds ((int) (cell.getX() + (cell.getWidth() - knobSize) * 0.5),
                    (int) (cell.getY() + (cell.getHeight() - knobSize) * 0.5),
                    knobSize, knobSize);
}

// One half of a band: a row with two info labels, a gap, then the two knobs side by side.
void layOutHalf (juce::Rectangle<int> half, int halfWidth,
                 juce::Label& leftLabel, juce::Label& rightLabel,
                 RoridodKnob& leftKnob, RoridodKnob& rightKnob)
{
    auto labelRow = half.removeFromTop (labelRowHeight);
    leftLabel.setBounds (labelRow.removeFromLeft (halfWidth));
    rightLabel.setBounds (labelRow.removeFromLeft (halfWidth));

    half.removeFromTop (labelKnobGap);

    // Expanding by 12 on both ends and then trimming 12 from the top lengthens the row 12 px
    // downwards only. Trace: a half at y 100, 80 high becomes y 116, 64 high after the label row
    // and the gap. The knob row is then y 116, 76 high, and the knob sits at y 116 + 8 = 124.
    auto knobRow = half.expanded (0, knobReach).withTrimmedTop (knobReach);
    placeKnob (leftKnob, knobRow.removeFromLeft (halfWidth));
    placeKnob (rightKnob, knobRow.removeFromLeft (halfWidth));
}
} // namespace

//==============================================================================
SoloButton::SoloButton (EditorSharedData& data, int band)
    : bandNumber (band),
      sharedData (data),
      attachment (parameterFor (data, "solo_band"), [this] (float value) { soloChanged (value); }),
      soloValue (data.apvts->getRawParameterValue ("solo_band"))
{
    textLookAndFeel.text = "solo";
    onClick = [this] { handleClick(); };
    // The initial lit state comes from the raw value, because the attachment reports only later
    // changes through soloChanged.
    setToggleState (soloValue->load() == (float) bandNumber, juce::dontSendNotification);
}

SoloButton::~SoloButton() = default;

void SoloButton::soloChanged (float newValue)
{
    // The band stays lit only while the parameter is exactly this band's number.
    setToggleState (newValue == (float) bandNumber, juce::dontSendNotification);
}

void SoloButton::handleClick()
{
    // Clicking the soloed band writes 0 and so ends the solo. Clicking any other band writes its
    // number and takes the solo away from the band that had it: band 2 clicked while "solo_band"
    // is 3 writes 2.
    const auto target = soloValue->load() == (float) bandNumber ? 0 : bandNumber;
    sharedData.apvts->getParameterAsValue ("solo_band") = target;

    // The click itself flipped the button; whatever became of the write, show the parameter's state.
    setToggleState (soloValue->load() == (float) bandNumber, juce::dontSendNotification);
}

//==============================================================================
SpectralFocusBand::SpectralFocusBand (EditorSharedData& data, int band)
    : sharedData (data),
      sensitivityAttachment (parameterFor (data, "sensitivity"), [this] (float) { updateInfoLabels(); }),
      reductionAttachment (parameterFor (data, "max_reduction"), [this] (float) { updateInfoLabels(); }),
      sensitivityBandAttachment (parameterFor (data, "sensitivity_band" + juce::String (band)), [this] (float) { updateInfoLabels(); }),
      reductionBandAttachment (parameterFor (data, "max_reduction_band" + juce::String (band)), [this] (float) { updateInfoLabels(); }),
      attackAttachment (parameterFor (data, "attack"), [this] (float) { updateInfoLabels(); }),
      releaseAttachment (parameterFor (data, "release"), [this] (float) { updateInfoLabels(); }),
      attackBandAttachment (parameterFor (data, "attack_band" + juce::String (band)), [this] (float) { updateInfoLabels(); }),
      releaseBandAttachment (parameterFor (data, "release_band" + juce::String (band)), [this] (float) { updateInfoLabels(); }),
      soloButton (data, band)
{
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (sensitivityLabel);
    addAndMakeVisible (reductionLabel);
    addAndMakeVisible (attackLabel);
    addAndMakeVisible (releaseLabel);

    titleLabel.setText (titleFor (band), juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (titleColour));
    titleLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    titleLabel.setJustificationType (juce::Justification::centred);

    for (auto* label : { &sensitivityLabel, &reductionLabel, &attackLabel, &releaseLabel })
    {
        label->setFont (juce::Font (12.0f));
        label->setJustificationType (juce::Justification::centred);
    }

    // Set before the label update at the end, which reads it, as do paint and the parameter ids
    // below.
    bandNumber = band;
    addAndMakeVisible (sensitivityKnob);
    addAndMakeVisible (reductionKnob);
    addAndMakeVisible (attackKnob);
    addAndMakeVisible (releaseKnob);
    addAndMakeVisible (soloButton);

    // Ids are the base name plus the band number, e.g. "attack_band2".
    const juce::String n (bandNumber);
    auto& state = *sharedData.apvts;
    sensitivityKnob.attachToParameter ("sensitivity_band" + n, state);
    reductionKnob.attachToParameter ("max_reduction_band" + n, state);
    attackKnob.attachToParameter ("attack_band" + n, state);
    releaseKnob.attachToParameter ("release_band" + n, state);

    struct KnobText { RoridodKnob& knob; bool oneDecimal; const char* unit; };
    const KnobText texts[] = {
        { sensitivityKnob, true,  "%" },
        { reductionKnob,   true,  "dB" },
        { attackKnob,      false, "ms" },
        { releaseKnob,     false, "ms" },
    };

    for (const auto& t : texts)
    {
        t.knob.setFontHeight (knobFontHeight);

        // Replaces the parameter's own text conversion that the attachment installed.
        const bool oneDecimal = t.oneDecimal;
        const juce::String unit (t.unit);
        // The lambdas capture copies of the flag and the unit, because `texts` and its references
        // end with the constructor.
        t.knob.textFromValueFunction = [oneDecimal] (double value) { return offsetToText (value, oneDecimal); };
        t.knob.valueFromTextFunction = [unit] (const juce::String& text) { return offsetFromText (text, unit); };
        // Redraws the knob's text at once with the new conversion.
        t.knob.updateText();
    }

    // Fills the labels once now; afterwards each change to an attached parameter rewrites them.
    updateInfoLabels();
}

SpectralFocusBand::~SpectralFocusBand() = default;

juce::String SpectralFocusBand::offsetToText (double value, bool oneDecimal)
{
    // Adding +0 turns a rounded -0 (from a value just below zero) into 0, so it reads "+0.0", not "+-0.0".
    const auto rounded = std::round (value * 10.0) / 10.0 + 0.0;

    // A negative value carries its own minus sign and skips the one-decimal form: -1.25 rounds to
    // -1.3.
    if (rounded < 0.0)
        return juce::String (rounded);

    // With oneDecimal, 2.04 rounds to 2.0 and reads "+2.0".
    return "+" + (oneDecimal ? juce::String (rounded, 1) : juce::String (rounded));
}

double SpectralFocusBand::offsetFromText (const juce::String& text, const juce::String& unit)
{
    // removeCharacters drops each character of the set wherever it appears, so "+3.5dB" with unit
    // "dB" reads as 3.5.
    return text.removeCharacters (unit).removeCharacters ("+").getDoubleValue();
}

void SpectralFocusBand::updateInfoLabels()
{
    auto& state = *sharedData.apvts;
    const juce::String n (bandNumber);

    // The parameter's own current value, denormalised as the state's raw value is. The raw value itself
    // would not do here: a change made on the message thread calls this before the state has updated
    // its raw value, so the labels would show the value before the change.
    const auto raw = [&state] (const juce::String& id)
    {
        auto* parameter = state.getParameter (id);
        // getValue is normalised to 0..1, and convertFrom0to1 maps it back into the parameter's
        // own range.
        return parameter->convertFrom0to1 (parameter->getValue());
    };

    // + 0.0f keeps a zero sum from reading "-0".
    const auto sensitivity = raw ("sensitivity") + raw ("sensitivity_band" + n) + 0.0f;
    const auto reduction = raw ("max_reduction") + raw ("max_reduction_band" + n) + 0.0f;
    const auto attack = raw ("attack") + raw ("attack_band" + n) + 0.0f;
    const auto release = raw ("release") + raw ("release_band" + n) + 0.0f;

    // The effective values are clamped only for display: global 95 plus an offset of 10 gives 105,
    // which is shown as 100.
    const auto shownSensitivity = sensitivity < 1.0f ? 1.0f : std::min (sensitivity, 100.0f);
    sensitivityLabel.setText ("Sensitivity: " + juce::String ((double) shownSensitivity) + "%", juce::dontSendNotification);

    // From 40 dB upward the reduction reads INF: 35 + 8 = 43 shows "Reduction: INF".
    if (reduction >= 40.0f)
        reductionLabel.setText ("Reduction: INF", juce::dontSendNotification);
    else
        reductionLabel.setText ("Reduction: " + juce::String ((double) (reduction < 0.0f ? 0.0f : reduction)) + "dB",
                                juce::dontSendNotification);

    // Attack and release are shown between 0 and 99 ms.
    const auto shownAttack = attack < 0.0f ? 0.0f : std::min (attack, 99.0f);
    const auto shownRelease = release < 0.0f ? 0.0f : std::min (release, 99.0f);
    attackLabel.setText ("Attack: " + juce::String ((double) shownAttack) + "ms", juce::dontSendNotification);
    releaseLabel.setText ("Release: " + juce::String ((double) shownRelease) + "ms", juce::dontSendNotification);
}

void SpectralFocusBand::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.fillAll (juce::Colour (backgroundColour));

    // Edge lines lie half inside the band: MID's two lines separate the three columns.
    g.setColour (juce::Colour (separatorColour));
    if (bandNumber == 1 || bandNumber == 2)
        g.drawLine (0.0f, 0.0f, 0.0f, h, 1.0f);
    if (bandNumber == 2 || bandNumber == 3)
        g.drawLine (w, 0.0f, w, h, 1.0f);
    // Every band draws its bottom line, which also lies half outside the band.
    g.drawLine (0.0f, h, w, h, 1.0f);
}

void SpectralFocusBand::resized()
{
    const auto width = getWidth();
    auto area = getLocalBounds();
    // Everything below sits under a 5 px gap at the top of the band.
    area.removeFromTop (topGap);

    // The title spans the whole column, behind the other children.
    titleLabel.setBounds (area);

    const auto soloRegion = area.withTrimmedTop (soloRegionTop);
    // The button is 40 wide, and its height is what the integer halving leaves. Trace: in a region
    // 100 high, 42 comes off the top and 42 off the bottom, so the button is 16 high.
    soloButton.setBounds (soloRegion.reduced ((width - soloWidth) / 2, (soloRegion.getHeight() - soloHeight) / 2));

    // There is a 3 px inset on each side. Trace: a 200 px band gives halves of 97.
    auto content = area.reduced (contentInset, 0);
    const auto halfWidth = content.getWidth() / 2;
    // The upper half gets the rounded-down half of the height, and the lower half keeps the rest.
    const auto upper = content.removeFromTop (content.getHeight() / 2);

    layOutHalf (upper, halfWidth, sensitivityLabel, reductionLabel, sensitivityKnob, reductionKnob);
    layOutHalf (content, halfWidth, attackLabel, releaseLabel, attackKnob, releaseKnob);
}

//==============================================================================
SpectralFocusControls::SpectralFocusControls (EditorSharedData& data)
    : lowBand (data, 1), midBand (data, 2), highBand (data, 3)
{
    addAndMakeVisible (lowBand);
    addAndMakeVisible (midBand);
    addAndMakeVisible (highBand);
}

SpectralFocusControls::~SpectralFocusControls() = default;

void SpectralFocusControls::resized()
{
    const auto third = getWidth() / 3;
    const auto height = getHeight();
    lowBand.setBounds (0, 0, third, height);
    midBand.setBounds (third, 0, third, height);
    // The high band takes the remainder of the integer thirds: a width of 301 gives 100, 100 and
    // 101.
    highBand.setBounds (2 * third, 0, getWidth() - 2 * third, height);
}
