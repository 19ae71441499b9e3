/*
 * Lays out the four parameter knobs in a row and binds each one by ID to its parameter in the
 * shared state. Reduction is the only knob with custom text: values above 39.9 dB read "INF", and
 * typed "INF" maps back to 40. These conversions replace the ones the attachment set up, so they
 * must come after attachToParameter. resized splits the width below a title band into four equal
 * cells and centres a fixed-size knob in each.
 */
#include "ui/Controls.h"

namespace
{
constexpr double reductionInfinityFrom = 39.9; // values above this mean "no floor"
constexpr double reductionMaximum = 40.0;
constexpr int knobWidth = 100;
constexpr int knobHeight = 72;
constexpr int titleBandHeight = 25;
constexpr int sideMargin = 40;
constexpr int fontHeight = 14;
} // namespace

Controls::Controls (EditorSharedData& data)
    : sharedData (data)
{
    addAndMakeVisible (sensitivityKnob);
    addAndMakeVisible (reductionKnob);
    addAndMakeVisible (attackKnob);
    addAndMakeVisible (releaseKnob);

    auto& state = *sharedData.apvts;
    sensitivityKnob.attachToParameter ("sensitivity", state);
    reductionKnob.attachToParameter ("max_reduction", state);
    attackKnob.attachToParameter ("attack", state);
    releaseKnob.attachToParameter ("release", state);

    sensitivityKnob.nameLabel.setText ("Sensitivity", juce::dontSendNotification);
    sensitivityKnob.setSuffix ("%");
    sensitivityKnob.setFontHeight (fontHeight);

    reductionKnob.nameLabel.setText ("Reduction", juce::dontSendNotification);
    reductionKnob.setFontHeight (fontHeight);

    attackKnob.nameLabel.setText ("Attack", juce::dontSendNotification);
    releaseKnob.nameLabel.setText ("Release", juce::dontSendNotification);
    attackKnob.setSuffix ("ms");
    releaseKnob.setSuffix ("ms");
    attackKnob.setFontHeight (fontHeight);
    releaseKnob.setFontHeight (fontHeight);

    // Replaces the parameter's own text conversion that the attachment installed.
    reductionKnob.textFromValueFunction = [] (double value) { return reductionToText (value); };
    reductionKnob.valueFromTextFunction = [] (const juce::String& text) { return reductionFromText (text); };
    reductionKnob.updateText();
}

Controls::~Controls() = default;

juce::String Controls::reductionToText (double valueInDecibels)
{
    // Example: 40.0 shows "INF", while 39.9 shows "39.9dB".
    if (valueInDecibels > reductionInfinityFrom)
        return "INF";

    return juce::String (valueInDecibels) + "dB";
}

double Controls::reductionFromText (const juce::String& text)
{
    if (text.equalsIgnoreCase ("INF"))
        return reductionMaximum;

    // Every 'd' and 'B' anywhere in the text is stripped, so "12 dB" becomes 12.0; text with no
    // number gives 0. "INF" is matched in any letter case.
    return text.removeCharacters ("dB").getDoubleValue();
}

void Controls::resized()
{
    auto area = getLocalBounds();
    area.removeFromTop (titleBandHeight); // the knobs' titles sit in this band
    area = area.reduced (sideMargin, 0);

    // Example: width 500 less 80 of margin leaves 420, so each cell is 105 and the first knob sits
    // at x 42 (42.5 truncated); any remainder of the division is left unused on the right.
    const auto cellWidth = area.getWidth() / 4;

    for (auto* knob : { &sensitivityKnob, &reductionKnob, &attackKnob, &releaseKnob })
    {
        const auto cell = area.removeFromLeft (cellWidth);
        // Centred in its cell and never scaled; a cell smaller than the knob leaves it overhanging.
        knob->setBounds ((int) (cell.getX() + (cell.getWidth() - knobWidth) * 0.5),
                         (int) (cell.getY() + (cell.getHeight() - knobHeight) * 0.5),
                         knobWidth, knobHeight);
    }
}
