#pragma once

#include <JuceHeader.h>

#include "processing/EditorSharedData.h"
#include "ui/TitleComponent.h"
#include "ui/ToggleButtons.h"

// The four header switches, right-aligned: Link L+R, SpectralFocus, Room Only and Bypass, each bound to
// its boolean parameter.
class HeaderControls : public juce::Component
{
public:
    explicit HeaderControls (EditorSharedData& sharedData);
    ~HeaderControls() override;

    void resized() override;

    TitledToggleDrawableButton bypassButton;
    TitledToggleDrawableButton roomOnlyButton;
    TitledToggleDrawableButton spectralFocusButton;
    TitledToggleDrawableButton linkButton;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> roomOnlyAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> spectralFocusAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> linkAttachment;

    EditorSharedData* sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderControls)
};

// The strip at the top of the editor: logo, product title and the header switches. A press on the logo
// calls onClick.
class HeaderComponent : public juce::Component
{
public:
    explicit HeaderComponent (EditorSharedData& sharedData);
    ~HeaderComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Image logoImage;
    juce::ImageComponent logo;
    TitleComponent title;
    HeaderControls headerControls;

    std::function<void()> onClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderComponent)
};
