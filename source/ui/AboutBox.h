#pragma once

#include <JuceHeader.h>

// The about box: a small dialog inside the editor (never on the desktop) with the product's name and
// version, the notice of rights, and links to the support address and the web site. It is the one
// component of the interface that lives on the heap: the editor creates it on demand and tracks it with a
// safe pointer; it deletes itself (Escape, its close button, focus lost to the plug-in's window), or the
// veil or the editor deletes it.

// What the about box shows.
class AboutSection : public juce::Component
{
public:
    static constexpr const char* productLine = "Roridod RoraduRar";
    static constexpr const char* supportAddress = "support@roridod.example";
    static constexpr const char* webSite = "https://roridod.example";
    static constexpr const char* notice = "(c) 2023 roridod\n"
                                          "All rights reserved.\n"
                                          "\n"
                                          "VST PlugIn Technology by Steinberg Media Technologies";

    explicit AboutSection (const juce::String& version);
    ~AboutSection() override;

    void resized() override;

    // A new message to the support address whose subject names the version.
    static juce::URL supportUrl (const juce::String& version);

    juce::Label nameVersionLabel;
    juce::HyperlinkButton supportLink;
    juce::Label noticeLabel;
    juce::HyperlinkButton webLink;

    int fontSize = 12;
    int lineHeight = 12;
    int topMargin = 10;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutSection)
};

// The dialog around the section: 200 x 160 pixels, no title bar, not resizable.
class AboutWindow : public juce::DialogWindow
{
public:
    static constexpr int width = 200;
    static constexpr int height = 160;
    static constexpr juce::uint32 backgroundColour = 0xff141414;
    // Losing keyboard focus to the plug-in's own window closes the box.
    static constexpr const char* pluginWindowName = "RoraduRar2";

    AboutWindow (const juce::String& title, const juce::String& version);

    void focusLost (FocusChangeType) override;
    void closeButtonPressed() override;
    bool escapeKeyPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutWindow)
};

// The translucent veil over the whole editor while the box is open. A click on it closes the box. It also
// watches the box it was shown for, and goes away with it however the box closes (Escape, focus loss), so
// the editor is never left veiled without a box.
class OverlayComponent : public juce::Component,
                         private juce::ComponentListener
{
public:
    static constexpr juce::uint32 veilColour = 0x33ffffff;

    explicit OverlayComponent (juce::Component::SafePointer<AboutWindow>* aboutWindow);
    ~OverlayComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Shows the veil for the box that the editor's safe pointer now points to.
    void showFor (AboutWindow& window);

private:
    void componentBeingDeleted (juce::Component&) override;

    juce::Component::SafePointer<AboutWindow>* aboutWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayComponent)
};
