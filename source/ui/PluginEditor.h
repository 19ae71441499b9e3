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

// JUCE's tooltip window, for the controls of one editor. JUCE shows a tip only while its process counts
// as the foreground one, which on X11 means that one of its windows has had the keyboard focus; an editor
// embedded in a host's window has not until it is clicked, so hovering showed nothing. This window shows
// the tip of a control of its own editor whenever the mouse rests on it, keeping the rest of JUCE's rule:
// no tip while a mouse button is held or while a modal component (an open value editor) blocks the
// control. Controls of other windows, another instance's editor among them, are left to their own.
class EditorTooltipWindow : public juce::TooltipWindow
{
public:
    EditorTooltipWindow (juce::Component& editor, int delayMs);

    juce::String getTipFor (juce::Component&) override;

private:
    juce::Component& editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorTooltipWindow)
};

// Keeps the component that holds the editor on the desktop (the plug-in format's wrapper, whose window the
// host embeds) at the editor's size. On Linux, JUCE answers the host's XEmbed notice that the window has
// been embedded by giving that component the window's size in pixels, as though the desktop scale factor
// were 1: with "UI Scaling:" at 150 % the window then grows to 1.5 times the editor's size (at 80 % it
// shrinks to 0.8 times) until the host happens to set it back. The keeper sees that size arrive and gives
// the component back its size within the same message: the window's two size changes reach the display
// server together, and nothing is drawn at the wrong size.
class WrapperSizeKeeper : private juce::ComponentListener
{
public:
    // editorSize: the editor's own size, as its size rule has it (not its current bounds, which the
    // wrapper sets from its own).
    WrapperSizeKeeper (juce::Component& editor, std::function<juce::Rectangle<int>()> editorSize);
    ~WrapperSizeKeeper() override;

private:
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    void watch (juce::Component* newWrapper);

    juce::Component& editor;
    std::function<juce::Rectangle<int>()> editorSize;
    juce::Component::SafePointer<juce::Component> wrapper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrapperSizeKeeper)
};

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
    juce::Rectangle<int> ruledBounds() const; // the size that updateEditorSize gives the editor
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

    EditorTooltipWindow tooltipWindow; // not a child: a window of its own, shown over the editor

private:
    bool spectralFocusShown = false;
    bool hideSignal = false;
    bool hideAll = false;

    WrapperSizeKeeper wrapperSizeKeeper { *this, [this] { return ruledBounds(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoraduRarAudioProcessorEditor)
};
