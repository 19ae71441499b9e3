#pragma once

#include <JuceHeader.h>

#include "processing/EditorSharedData.h"
#include "ui/RoridodKnob.h"
#include "ui/ToggleButtons.h"

#include <atomic>

// A band's solo switch. Its lit state always follows "solo_band": a click solos the band, or ends the
// solo when the band is already soloed.
class SoloButton : public ToggleTextButtonSolo
{
public:
    SoloButton (EditorSharedData& sharedData, int bandNumber);
    ~SoloButton() override;

private:
    void soloChanged (float newValue);
    void handleClick();

    int bandNumber;
    EditorSharedData& sharedData;
    juce::ParameterAttachment attachment;
    std::atomic<float>* soloValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoloButton)
};

// One column of the Spectral Focus panel: the offsets of one band (1 LOW, 2 MID, 3 HIGH) to the global
// Sensitivity, Reduction, Attack and Release, labels with the resulting effective values, and the solo
// switch.
class SpectralFocusBand : public juce::Component
{
public:
    SpectralFocusBand (EditorSharedData& sharedData, int bandNumber);
    ~SpectralFocusBand() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Rewrites the four info labels from the current parameter values.
    void updateInfoLabels();

    // Offset knob texts: a sign in front of values that are not negative, one decimal where
    // `oneDecimal` is set.
    static juce::String offsetToText (double value, bool oneDecimal);
    // Typed offsets: every character of `unit` and every '+' is dropped, the rest read as a number.
    static double offsetFromText (const juce::String& text, const juce::String& unit);

private:
    EditorSharedData& sharedData;

public:
    juce::Label sensitivityLabel;
    juce::Label reductionLabel;
    juce::Label attackLabel;
    juce::Label releaseLabel;

private:
    juce::ParameterAttachment sensitivityAttachment;
    juce::ParameterAttachment reductionAttachment;
    juce::ParameterAttachment sensitivityBandAttachment;
    juce::ParameterAttachment reductionBandAttachment;
    juce::ParameterAttachment attackAttachment;
    juce::ParameterAttachment releaseAttachment;
    juce::ParameterAttachment attackBandAttachment;
    juce::ParameterAttachment releaseBandAttachment;

public:
    RoridodKnob sensitivityKnob;
    RoridodKnob reductionKnob;
    RoridodKnob attackKnob;
    RoridodKnob releaseKnob;
    SoloButton soloButton;

private:
    int bandNumber = -1;

public:
    juce::Label titleLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralFocusBand)
};

// The three band columns side by side, shown by the editor while Spectral Focus is on.
class SpectralFocusControls : public juce::Component
{
public:
    explicit SpectralFocusControls (EditorSharedData& sharedData);
    ~SpectralFocusControls() override;

    void resized() override;

    SpectralFocusBand lowBand;
    SpectralFocusBand midBand;
    SpectralFocusBand highBand;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralFocusControls)
};
