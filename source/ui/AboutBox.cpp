/*
 * Builds the about box and the translucent veil that covers the editor while the box is open.
 * AboutWindow creates an AboutSection on the heap, gives it to the dialog with setContentOwned,
 * and shows itself with no title bar. It deletes itself on Escape, on a close-button press, or on
 * a focus loss when the newly active top-level window carries the plug-in window's name.
 * OverlayComponent reaches the box only through the editor's safe pointer, which reads null once
 * the box is gone. showFor registers the veil as a listener so it hides when the box is deleted,
 * and a click on the veil deletes the box.
 */
#include "ui/AboutBox.h"

//==============================================================================
AboutSection::AboutSection (const juce::String& version)
{
    addAndMakeVisible (nameVersionLabel);
    addAndMakeVisible (supportLink);
    addAndMakeVisible (noticeLabel);
    addAndMakeVisible (webLink);

    const juce::Font font ((float) fontSize);
    nameVersionLabel.setFont (font);
    noticeLabel.setFont (font);
    supportLink.setFont (font, false, juce::Justification::left);
    webLink.setFont (font, false, juce::Justification::left);

    // The label holds two lines: the product line, then "Version: " and the caller's string;
    // resized gives it exactly two line heights.
    nameVersionLabel.setText (juce::String (productLine) + "\nVersion: " + version, juce::dontSendNotification);
    noticeLabel.setText (notice, juce::dontSendNotification);

    supportLink.setButtonText (supportAddress);
    supportLink.setURL (supportUrl (version));

    const juce::URL site (webSite);
    // The link's text is only the host part of the site address, while a click opens the full URL.
    webLink.setButtonText (site.getDomain());
    webLink.setURL (site);
}

AboutSection::~AboutSection() = default;

juce::URL AboutSection::supportUrl (const juce::String& version)
{
    return juce::URL (juce::String ("mailto:") + supportAddress)
        .withParameter ("subject", "RoraduRar Version:" + version);
}

void AboutSection::resized()
{
    const auto w = getWidth();

    // With lineHeight 12 and topMargin 10, the notice spans y 46 to 106 and the web link ends at
    // 142, inside the 160 px window.
    nameVersionLabel.setBounds (10, topMargin, w - 20, 2 * lineHeight);
    noticeLabel.setBounds (10, topMargin + 3 * lineHeight, w - 20, 5 * lineHeight);
    // The links sit a little further right than the labels.
    supportLink.setBounds (15, topMargin + 9 * lineHeight, w - 20, lineHeight);
    webLink.setBounds (15, topMargin + 10 * lineHeight, w - 20, lineHeight);
}

//==============================================================================
AboutWindow::AboutWindow (const juce::String& title, const juce::String& version)
    : juce::DialogWindow (title, juce::Colour (backgroundColour), true, false, 1.0f)
{
    setSize (width, height);
    setResizable (false, false);

    auto* section = new AboutSection (version);
    section->setSize (width, height);
    // The section is sized before it is handed over, because the dialog then takes the content's
    // size.
    setContentOwned (section, true);

    // No title bar: neither the title nor the close button shows.
    setTitleBarHeight (0);
    setVisible (true);
}

void AboutWindow::focusLost (FocusChangeType)
{
    // Focus moving to any other window keeps the box open; after delete this, no member may be
    // touched.
    if (auto* active = juce::TopLevelWindow::getActiveTopLevelWindow())
        if (active->getName().equalsIgnoreCase (pluginWindowName))
            delete this;
}

void AboutWindow::closeButtonPressed()
{
    delete this;
}

bool AboutWindow::escapeKeyPressed()
{
    delete this;
    return true;
}

//==============================================================================
OverlayComponent::OverlayComponent (juce::Component::SafePointer<AboutWindow>* window)
    : aboutWindow (window)
{
}

OverlayComponent::~OverlayComponent()
{
    // If the box is already gone the pointer is null and there is no listener left to remove.
    if (auto* window = aboutWindow->getComponent())
        window->removeComponentListener (this);
}

void OverlayComponent::showFor (AboutWindow& window)
{
    // Without this registration componentBeingDeleted never fires, and the veil would outlive a
    // box closed by Escape or focus loss.
    window.addComponentListener (this);
    setVisible (true);
}

void OverlayComponent::componentBeingDeleted (juce::Component&)
{
    // The box has gone, by whatever way: the veil goes with it.
    setVisible (false);
}

void OverlayComponent::mouseDown (const juce::MouseEvent&)
{
    // Deleting the box also triggers componentBeingDeleted; the hide below still covers a pointer
    // that is already null.
    if (auto* window = aboutWindow->getComponent())
        delete window;

    setVisible (false);
}

void OverlayComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (veilColour));
    g.fillAll();
}
