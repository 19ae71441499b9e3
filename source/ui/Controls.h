#pragma once

#include <JuceHeader.h>

#include "processing/EditorSharedData.h"
#include "ui/RoridodKnob.h"

// The row of the four main knobs: Sensitivity, Reduction, Attack and Release.
class Controls : public juce::Component
{
public:
    explicit Controls (EditorSharedData& sharedData);
    ~Controls() override;

    void resized() override;

    // Text of the Reduction knob: "INF" from just above 39.9 dB (no floor), otherwise the number and "dB".
    static juce::String reductionToText (double valueInDecibels);
    // Inverse for typed text: "INF" in any case is 40, otherwise every 'd' and 'B' is dropped and the rest
    // read as a number.
    static double reductionFromText (const juce::String& text);

    RoridodKnob sensitivityKnob;
    RoridodKnob reductionKnob;
    RoridodKnob attackKnob;
    RoridodKnob releaseKnob;

private:
    EditorSharedData& sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controls)
};
