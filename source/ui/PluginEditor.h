#pragma once

#include <JuceHeader.h>

#include "processing/PluginProcessor.h"
#include "ui/AboutBox.h"
#include "ui/Controls.h"
#include "ui/Footer.h"
#include "ui/GainPanel.h"
#include "ui/Header.h"
#include "ui/SignalDisplay.h"
#include "ui/SpectralFocusPanel.h"

// The plug-in's editor window: six panels stacked in one column 650 pixels wide, whose height follows the
// "spectralfocus" parameter and the "visualization" user setting. It reaches the processor's data only
// through the processor's sharedData, listens to the per-user settings file for changes, and opens the
// about box over a veil when the logo is pressed.
class RoraduRarAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::ChangeListener
{
public:
    explicit RoraduRarAudioProcessorEditor (RoraduRarAudioProcessor&);
    ~RoraduRarAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // Opens the about box when it is closed, closes it when it is open.
    void toggleAboutWindow();

    static constexpr int editorWidth = 650;
    static constexpr int heightWithSpectralFocus = 650;
    static constexpr int heightWithoutSpectralFocus = 515;
    static constexpr int hideSignalCut = 165;
    static constexpr int hideAllCut = 330;

    static constexpr int outerMargin = 5;
    static constexpr int headerHeight = 49;
    static constexpr int gapBelowHeader = 3;
    static constexpr int signalDisplayHeight = 165;
    static constexpr int gapAboveGainPanel = 5;
    static constexpr int gainPanelHeight = 160;
    static constexpr int spectralFocusHeight = 135;
    static constexpr int gapAboveControls = 10;
    static constexpr int controlsHeight = 95;
    static constexpr int footerHeight = 17;
    static constexpr int footerInset = 1;

    static constexpr const char* aboutTitle = "About";
    static constexpr const char* aboutVersion = "2.0.4";

private:
    void spectralFocusChanged (bool isOn);
    void updateEditorSize();
    void readVisualizationSetting();
    juce::PropertiesFile& userSettings();

    RoraduRarAudioProcessor& audioProcessor;
    EditorSharedData& sharedData;

public:
    // The panels, in construction order.
    Controls controls;
    SpectrogramWrapper spectrogramWrapper;
    GainVisualizer gainVisualizer;
    SettingsFooter settingsFooter;
    HeaderComponent header;
    SpectralFocusControls spectralFocusControls;

private:
    juce::ParameterAttachment spectralFocusAttachment;

public:
    juce::Component::SafePointer<AboutWindow> aboutWindow; // the open about box; null while it is closed
    OverlayComponent overlay;

private:
    juce::TooltipWindow tooltipWindow;

    bool spectralFocusShown = false;
    bool hideSignal = false;
    bool hideAll = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoraduRarAudioProcessorEditor)
};
