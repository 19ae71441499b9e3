// The about box and its veil: the content (texts, fonts, link targets, layout), the dialog itself, and,
// inside a real editor window on the (Xvfb) desktop, the ways it opens and closes: a press on the logo,
// a click on the veil, the Escape key (the box takes the focus when it opens), its close button and the
// loss of keyboard focus. The veil always
// goes with the box. Links are checked for their targets and never clicked.
#include "ControlTestSupport.h"

#include "ui/AboutBox.h"
#include "ui/PluginEditor.h"

using namespace controltest;

namespace
{
using Editor = RoraduRarAudioProcessorEditor;

// Stands in for the host's window around the editor.
class HostWindow : public juce::TopLevelWindow
{
public:
    HostWindow (const juce::String& name, juce::Component& editor) : juce::TopLevelWindow (name, false)
    {
        ignoreXErrors();
        addAndMakeVisible (editor);
        setBounds (60, 60, editor.getWidth(), editor.getHeight());
        addToDesktop();
        setVisible (true);
    }

    ~HostWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

int countAboutWindows (juce::Component& editor)
{
    int count = 0;
    for (auto* child : editor.getChildren())
        count += dynamic_cast<AboutWindow*> (child) != nullptr ? 1 : 0;
    return count;
}

class AboutBoxTest : public ::testing::Test
{
protected:
    AboutBoxTest() { processor.prepareToPlay (48000.0, 512); }

    ~AboutBoxTest() override
    {
        host.reset();
        editor.reset();
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

    void openEditor (bool spectralFocus, int visualization, const juce::String& windowName = "RoraduRar2")
    {
        setFromHost (processor, "spectralfocus", spectralFocus ? 1.0f : 0.0f);
        processor.sharedData.appProperties.getUserSettings()->setValue ("visualization", visualization);
        editor.reset (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
        host = std::make_unique<HostWindow> (windowName, *editor);
        pumpMessages (30);
    }

    // A press and release through the window's peer, as the mouse delivers it.
    void clickAt (juce::Point<float> at)
    {
        auto& peer = *host->getPeer();
        const auto type = juce::MouseInputSource::InputSourceType::mouse;
        peer.handleMouseEvent (type, at, {}, 0.0f, 0.0f, time += 1000);
        peer.handleMouseEvent (type, at, leftButton, 0.0f, 0.0f, time += 10);
        peer.handleMouseEvent (type, at, {}, 0.0f, 0.0f, time += 10);
        pumpMessages (10);
    }

    void pressLogo() { clickAt ({ 29.0f, 29.0f }); } // the logo lies at (5, 5, 48, 49)

    bool isOpen() const { return editor->aboutWindow.getComponent() != nullptr; }

    ScopedUserSettingsFolder settingsFolder;
    RoraduRarAudioProcessor processor;
    std::unique_ptr<Editor, EditorCloser> editor { nullptr, EditorCloser { &processor } };
    std::unique_ptr<HostWindow> host;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace

//==============================================================================
TEST (AboutSection, TextsFontsAndLinkTargets)
{
    ScopedSharedLookAndFeel lookAndFeel;
    AboutSection section ("2.0.4");

    EXPECT_EQ (section.nameVersionLabel.getText(), "Roridod RoraduRar\nVersion: 2.0.4");
    EXPECT_EQ (section.noticeLabel.getText(),
               "(c) 2023 roridod\nAll rights reserved.\n\nVST PlugIn Technology by Steinberg Media Technologies");
    EXPECT_EQ (section.noticeLabel.getText().upToLastOccurrenceOf ("\n", false, false).fromLastOccurrenceOf ("\n", false, false), "");

    EXPECT_EQ (section.supportLink.getButtonText(), "support@roridod.example");
    const auto support = section.supportLink.getURL();
    EXPECT_EQ (support.toString (false), "mailto:support@roridod.example");
    EXPECT_EQ (support.getParameterNames(), juce::StringArray ("subject"));
    EXPECT_EQ (support.getParameterValues(), juce::StringArray ("RoraduRar Version:2.0.4"));

    EXPECT_EQ (section.webLink.getButtonText(), "roridod.example");
    EXPECT_EQ (section.webLink.getURL().toString (true), "https://roridod.example");

    // Another version reaches both the name line and the mail subject.
    AboutSection other ("9.8.7");
    EXPECT_TRUE (other.nameVersionLabel.getText().endsWith ("\nVersion: 9.8.7"));
    EXPECT_EQ (other.supportLink.getURL().getParameterValues(), juce::StringArray ("RoraduRar Version:9.8.7"));

    EXPECT_FLOAT_EQ (section.nameVersionLabel.getFont().getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (section.noticeLabel.getFont().getHeight(), 12.0f);

    const std::vector<juce::Component*> expectedOrder { &section.nameVersionLabel, &section.supportLink,
                                                        &section.noticeLabel, &section.webLink };
    std::vector<juce::Component*> order;
    for (auto* child : section.getChildren())
        order.push_back (child);
    EXPECT_EQ (order, expectedOrder);
}

TEST (AboutSection, Layout)
{
    ScopedSharedLookAndFeel lookAndFeel;
    AboutSection section ("2.0.4");

    struct Case { int width; juce::Rectangle<int> name, notice, support, web; };
    const Case cases[] = {
        { 200, { 10, 10, 180, 24 }, { 10, 46, 180, 60 }, { 15, 118, 180, 12 }, { 15, 130, 180, 12 } },
        { 198, { 10, 10, 178, 24 }, { 10, 46, 178, 60 }, { 15, 118, 178, 12 }, { 15, 130, 178, 12 } },
    };

    for (const auto& c : cases)
    {
        section.setSize (c.width, 160);
        EXPECT_EQ (section.nameVersionLabel.getBounds(), c.name) << c.width;
        EXPECT_EQ (section.noticeLabel.getBounds(), c.notice) << c.width;
        EXPECT_EQ (section.supportLink.getBounds(), c.support) << c.width;
        EXPECT_EQ (section.webLink.getBounds(), c.web) << c.width;
    }
}

TEST (AboutWindowAlone, IsAnUndecoratedFixedSizeDialogOffTheDesktop)
{
    ScopedSharedLookAndFeel lookAndFeel;
    auto* window = new AboutWindow ("About", "2.0.4");
    juce::Component::SafePointer<AboutWindow> tracked (window);

    EXPECT_EQ (window->getName(), "About");
    EXPECT_FALSE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (window->isResizable());
    EXPECT_EQ (window->getTitleBarHeight(), 0);
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xff141414));

    auto* section = dynamic_cast<AboutSection*> (window->getContentComponent());
    ASSERT_NE (section, nullptr);
    EXPECT_EQ (section->nameVersionLabel.getText(), "Roridod RoraduRar\nVersion: 2.0.4");

    // Deleted by itself when its close button fires (the button has no room to show).
    window->closeButtonPressed();
    EXPECT_EQ (tracked.getComponent(), nullptr);
}

//==============================================================================
TEST_F (AboutBoxTest, LogoOpensTheBoxOverTheVeilAndTheVeilClosesIt)
{
    openEditor (true, 4);
    ASSERT_EQ (editor->getHeight(), 650);
    ASSERT_FALSE (isOpen());
    EXPECT_FALSE (editor->overlay.isVisible());

    pressLogo();
    ASSERT_TRUE (isOpen());
    auto* box = editor->aboutWindow.getComponent();
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (225, 245, 200, 160));
    EXPECT_EQ (box->getParentComponent(), editor.get());
    EXPECT_EQ (editor->getChildren().getLast(), box) << "the box lies above everything";
    EXPECT_GT (editor->getIndexOfChildComponent (box), editor->getIndexOfChildComponent (&editor->overlay));
    EXPECT_TRUE (editor->overlay.isVisible());
    EXPECT_EQ (editor->overlay.getBounds(), editor->getLocalBounds());

    // A second press on the logo lands on the veil: it closes the box and opens no other.
    pressLogo();
    EXPECT_FALSE (isOpen());
    EXPECT_FALSE (editor->overlay.isVisible());
    EXPECT_EQ (countAboutWindows (*editor), 0);

    // Opened again, a click anywhere outside the box closes it as well.
    pressLogo();
    ASSERT_TRUE (isOpen());
    clickAt ({ 600.0f, 600.0f });
    EXPECT_FALSE (isOpen());
    EXPECT_FALSE (editor->overlay.isVisible());

    // A click inside the box keeps it open.
    pressLogo();
    ASSERT_TRUE (isOpen());
    clickAt ({ 400.0f, 250.0f });
    EXPECT_TRUE (isOpen());
    EXPECT_TRUE (editor->overlay.isVisible());
    EXPECT_EQ (countAboutWindows (*editor), 1);
}

TEST_F (AboutBoxTest, BoxIsCentredInTheSmallestEditor)
{
    openEditor (false, 6);
    ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 650, 185));

    pressLogo();
    ASSERT_TRUE (isOpen());
    EXPECT_EQ (editor->aboutWindow->getBounds(), juce::Rectangle<int> (225, 12, 200, 160));
    EXPECT_EQ (editor->overlay.getBounds(), juce::Rectangle<int> (0, 0, 650, 185));
}

TEST_F (AboutBoxTest, ClosingByItselfTakesTheVeilAlong)
{
    openEditor (false, 4);

    struct Way { const char* name; std::function<void (AboutWindow&)> close; };
    const Way ways[] = {
        { "Escape with the box focused", [this] (AboutWindow& box) {
              box.grabKeyboardFocus();
              ASSERT_TRUE (box.hasKeyboardFocus (true));
              EXPECT_TRUE (host->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
          } },
        { "Escape with a link of the box focused", [this] (AboutWindow& box) {
              auto* section = dynamic_cast<AboutSection*> (box.getContentComponent());
              ASSERT_NE (section, nullptr);
              section->webLink.grabKeyboardFocus();
              ASSERT_TRUE (section->webLink.hasKeyboardFocus (false));
              EXPECT_TRUE (host->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
          } },
        { "close button", [] (AboutWindow& box) { box.closeButtonPressed(); } },
        { "focus lost while the plug-in's window is active", [this] (AboutWindow& box) {
              // The box holds the focus since it opened; moving it to a switch is a loss of focus. Whether
              // the plug-in's window already counts as the active one at that moment is up to JUCE's
              // delayed bookkeeping, so the loss is repeated once it does.
              juce::Component::SafePointer<AboutWindow> tracked (&box);
              editor->header.headerControls.bypassButton.button.grabKeyboardFocus();
              pumpMessages (100);
              if (tracked != nullptr)
              {
                  ASSERT_EQ (juce::TopLevelWindow::getActiveTopLevelWindow(), host.get());
                  tracked->focusLost (juce::Component::focusChangedByMouseClick);
              }
          } },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        editor->toggleAboutWindow();
        ASSERT_TRUE (isOpen());
        ASSERT_TRUE (editor->overlay.isVisible());

        way.close (*editor->aboutWindow);
        pumpMessages (10);

        EXPECT_FALSE (isOpen());
        EXPECT_EQ (countAboutWindows (*editor), 0);
        EXPECT_FALSE (editor->overlay.isVisible());

        // With the veil gone, a click on the editor reaches the panels and opens nothing.
        clickAt ({ 300.0f, 300.0f });
        EXPECT_FALSE (isOpen());
    }
}

TEST_F (AboutBoxTest, EscapeRightAfterOpeningClosesTheBox)
{
    openEditor (false, 4);

    // Whatever had the keyboard focus before, the box takes it when it opens, so the first key press
    // reaches it without a click into it.
    struct Before { const char* name; std::function<void()> focus; };
    const Before befores[] = {
        { "nothing focused", [] { juce::Component::unfocusAllComponents(); } },
        { "a header switch focused", [this] { editor->header.headerControls.bypassButton.button.grabKeyboardFocus(); } },
    };

    for (const auto& before : befores)
    {
        SCOPED_TRACE (before.name);
        before.focus();
        pumpMessages (10);

        pressLogo();
        ASSERT_TRUE (isOpen());
        EXPECT_TRUE (editor->aboutWindow->hasKeyboardFocus (true));

        EXPECT_TRUE (host->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
        pumpMessages (10);
        EXPECT_FALSE (isOpen());
        EXPECT_EQ (countAboutWindows (*editor), 0);
        EXPECT_FALSE (editor->overlay.isVisible());
    }
}

TEST_F (AboutBoxTest, FocusLostToAnotherWindowKeepsTheBox)
{
    openEditor (false, 4, "Some Host");
    editor->toggleAboutWindow();
    ASSERT_TRUE (isOpen());

    editor->header.headerControls.bypassButton.button.grabKeyboardFocus();
    pumpMessages (100);
    ASSERT_EQ (juce::TopLevelWindow::getActiveTopLevelWindow(), host.get());

    editor->aboutWindow->focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_TRUE (isOpen());
    EXPECT_TRUE (editor->overlay.isVisible());

    // No active window at all: the box stays too.
    host->removeFromDesktop();
    pumpMessages (100);
    if (juce::TopLevelWindow::getActiveTopLevelWindow() == nullptr)
    {
        editor->aboutWindow->focusLost (juce::Component::focusChangedDirectly);
        EXPECT_TRUE (isOpen());
    }
}

TEST_F (AboutBoxTest, EditorClosedWithTheBoxOpenDeletesIt)
{
    openEditor (true, 1);
    pressLogo();
    ASSERT_TRUE (isOpen());
    juce::Component::SafePointer<AboutWindow> box (editor->aboutWindow.getComponent());

    host.reset();
    editor.reset();
    EXPECT_EQ (box.getComponent(), nullptr);
}

TEST_F (AboutBoxTest, Snapshot)
{
    openEditor (true, 4);
    pressLogo();
    ASSERT_TRUE (isOpen());

    const auto image = snapshot (*editor);
    writePng (image, "about_box_650x650");

    // The veil: white at 20 % over the background (0xff050505 in the corner).
    EXPECT_TRUE (closeTo (image.getPixelAt (0, 0), 0xff373737, 2)) << image.getPixelAt (0, 0).toDisplayString (true);
    // The box's own background, not veiled.
    EXPECT_TRUE (closeTo (image.getPixelAt (410, 252), 0xff141414, 1)) << image.getPixelAt (410, 252).toDisplayString (true);

    // Text in the name lines, the notice and the two links.
    const auto bright = [] (juce::Colour c) { return c.getBrightness() > 0.5f; };
    EXPECT_GT (countPixels (image, { 235, 255, 180, 24 }, bright), 40);
    EXPECT_GT (countPixels (image, { 235, 291, 180, 60 }, bright), 80);
    const auto linkColour = [] (juce::Colour c) { return c.getBlue() > 120 && c.getRed() < 100; };
    EXPECT_GT (countPixels (image, { 240, 363, 180, 13 }, linkColour), 20);
    EXPECT_GT (countPixels (image, { 240, 375, 180, 13 }, linkColour), 20);
}
