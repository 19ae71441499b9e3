/*
 * Builds the editor's top strip. A table of descriptions drives the setup of the four header
 * toggles: each button's component ID is set to its parameter ID, its on and off icons are decoded
 * from embedded SVG data, and its title and tooltip are set. Only after that are parameter
 * attachments created, and those are released first on destruction. HeaderComponent lays out the
 * logo, the title and the controls, and forwards presses on the logo to onClick.
 */
#include "ui/Header.h"

#include <BinaryData.h>

namespace
{
// member picks which of the HeaderControls buttons an entry configures; each icon is embedded data
// with its byte size.
struct SwitchDescription
{
    TitledToggleDrawableButton HeaderControls::* member;
    const char* parameterID;
    const char* title;
    const char* tooltip;
    const char* offData;
    int offSize;
    const char* onData;
    int onSize;
};

// The order here only sets the order of setup; positions come from HeaderControls::resized.
const SwitchDescription switches[] = {
    { &HeaderControls::bypassButton, "bypass", "Bypass", "bypass all processing",
      BinaryData::bypass_off_svg, BinaryData::bypass_off_svgSize,
      BinaryData::bypass_on_svg, BinaryData::bypass_on_svgSize },
    { &HeaderControls::roomOnlyButton, "difference", "Room Only", "listen to only removed reverb components",
      BinaryData::ear_grey_svg, BinaryData::ear_grey_svgSize,
      BinaryData::ear_on_svg, BinaryData::ear_on_svgSize },
    { &HeaderControls::spectralFocusButton, "spectralfocus", "SpectralFocus",
      "switch between broadband and spectralfocus mode",
      BinaryData::spectralfocus_off_svg, BinaryData::spectralfocus_off_svgSize,
      BinaryData::spectralfocus_on_svg, BinaryData::spectralfocus_on_svgSize },
    { &HeaderControls::linkButton, "link_channels", "Link L+R",
      "link or unlink stereo channels (unlink consumes more CPU)",
      BinaryData::unlink_grey_svg, BinaryData::unlink_grey_svgSize,
      BinaryData::link_roridod_svg, BinaryData::link_roridod_svgSize },
};

// Widths in HeaderComponent::resized: the logo and title from the left, the switches from the
// right, and anything between stays empty.
constexpr int logoWidth = 48;
constexpr int titleWidth = 150;
constexpr int switchesWidth = 300;
} // namespace

//==============================================================================
HeaderControls::HeaderControls (EditorSharedData& data)
    : sharedData (&data)
{
    addAndMakeVisible (bypassButton);
    addAndMakeVisible (roomOnlyButton);
    addAndMakeVisible (spectralFocusButton);
    addAndMakeVisible (linkButton);

    for (const auto& s : switches)
        (this->*s.member).button.setComponentID (s.parameterID);

    for (const auto& s : switches)
    {
        auto& titled = this->*s.member;
        // Both icons are decoded fresh for each button.
        auto on = juce::Drawable::createFromImageData (s.onData, (size_t) s.onSize);
        auto off = juce::Drawable::createFromImageData (s.offData, (size_t) s.offSize);

        // If either icon fails to decode, the button keeps its current drawables; its title and
        // tooltip are still set.
        if (off != nullptr && on != nullptr)
            titled.button.setDrawables (*off, *on);

        titled.titleLabel.setText (s.title, juce::dontSendNotification);
        titled.button.setTooltip (s.tooltip);
    }

    auto& state = *sharedData->apvts;
    // Each attachment binds a button to its parameter by ID, so the IDs here must match those in
    // the table.
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "bypass", bypassButton.button);
    roomOnlyAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "difference", roomOnlyButton.button);
    spectralFocusAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "spectralfocus", spectralFocusButton.button);
    linkAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "link_channels", linkButton.button);
}

HeaderControls::~HeaderControls()
{
    // The attachments are released in the destructor body, before any member is destroyed, the
    // buttons included.
    bypassAttachment.reset();
    roomOnlyAttachment.reset();
    spectralFocusAttachment.reset();
    linkAttachment.reset();
}

void HeaderControls::resized()
{
    // Linking channels means nothing for a mono input.
    linkButton.setVisible (sharedData->isStereo.load());

    // Laid out right to left: Bypass at 50 pixels, an 8-pixel gap, Room Only at 80, SpectralFocus
    // at 88, a 15-pixel gap and Link at 46, 287 of the 300 pixels in all. The link slot is kept
    // even while that button is hidden.
    auto area = getLocalBounds();
    area.removeFromTop (3);

    // Icon margins are set again on every layout, just before each button is placed.
    bypassButton.button.iconLookAndFeel.margin = 6.0f;
    bypassButton.setBounds (area.removeFromRight (50));

    roomOnlyButton.button.iconLookAndFeel.margin = 5.0f;
    area.removeFromRight (8);
    roomOnlyButton.setBounds (area.removeFromRight (80));

    spectralFocusButton.button.iconLookAndFeel.margin = 5.0f;
    spectralFocusButton.setBounds (area.removeFromRight (88));

    linkButton.button.iconLookAndFeel.margin = 8.0f;
    area.removeFromRight (15);
    linkButton.setBounds (area.removeFromRight (46));
}

//==============================================================================
HeaderComponent::HeaderComponent (EditorSharedData& data)
    : headerControls (data)
{
    addAndMakeVisible (title);
    // "Tessil Pro", a hair space and a superscript two.
    title.setText (juce::String (juce::CharPointer_UTF8 ("Tessil Pro\xe2\x80\x8a\xc2\xb2")), juce::dontSendNotification);
    title.setJustificationType (juce::Justification::bottomLeft);
    // A 2-pixel left border separates the title from the logo.
    title.setBorderSize (juce::BorderSize<int> (0, 2, 0, 0));

    addAndMakeVisible (logo);
    addAndMakeVisible (headerControls);

    // Decoded for this header alone, not through JUCE's image cache: the cache keeps a purge timer
    // running for seconds after the editor has closed, and a host that deletes the plug-in meanwhile
    // would shut JUCE down with that timer still running.
    logoImage = juce::ImageFileFormat::loadFrom (BinaryData::roradurar_logo_png, BinaryData::roradurar_logo_pngSize);
    logo.setImage (logoImage, juce::RectanglePlacement::centred);

    // The header hears the logo's mouse events, while setInterceptsMouseClicks leaves clicks on
    // the header's own empty area unhandled; a press therefore reaches mouseDown only through the
    // logo.
    logo.addMouseListener (this, false);
    setInterceptsMouseClicks (false, true);
}

HeaderComponent::~HeaderComponent()
{
    // Detached before the logo member is destroyed.
    logo.removeMouseListener (this);
}

void HeaderComponent::mouseDown (const juce::MouseEvent&)
{
    // An empty onClick makes the press do nothing.
    if (onClick)
        onClick();
}

void HeaderComponent::paint (juce::Graphics&)
{
    // Nothing of its own: the editor's background shows through.
}

void HeaderComponent::resized()
{
    // The controls get the rightmost 300 pixels regardless of the width left after the logo and
    // title.
    auto area = getLocalBounds();
    logo.setBounds (area.removeFromLeft (logoWidth));
    title.setBounds (area.removeFromLeft (titleWidth));
    headerControls.setBounds (area.removeFromRight (switchesWidth));
}
