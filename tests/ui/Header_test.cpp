// The header: layout of logo, title and switches, the switches' bindings to their parameters (clicks
// inside one gesture, host changes from another thread), the logo's click handler, and snapshots of the
// 640 x 49 header with every switch off and on.
#include "ControlTestSupport.h"

#include "ui/Header.h"

#include <thread>

using namespace controltest;

namespace
{
class HeaderTest : public ::testing::Test
{
protected:
    HeaderTest()
    {
        processor.sharedData.isStereo = true; // as a stereo preparation leaves it
        header = std::make_unique<HeaderComponent> (processor.sharedData);
        header->setBounds (0, 0, 640, 49);
    }

    struct Switch { TitledToggleDrawableButton& titled; const char* id; };

    std::vector<Switch> switches()
    {
        auto& c = header->headerControls;
        return { { c.bypassButton, "bypass" }, { c.roomOnlyButton, "difference" },
                 { c.spectralFocusButton, "spectralfocus" }, { c.linkButton, "link_channels" } };
    }

    void setAllFromHost (bool on)
    {
        for (const auto& s : switches())
            setFromHost (processor, s.id, on ? 1.0f : 0.0f);
        pumpMessages (20);
    }

    RoraduRarAudioProcessor processor;
    ScopedSharedLookAndFeel sharedLookAndFeel;
    std::unique_ptr<HeaderComponent> header;
};
} // namespace

// The header's children sit left to right: logo at x 0 to 48, title at 48 to 198, and the switch
// group right-aligned at 340, so it ends at the header's edge (340 + 300 = 640).
TEST_F (HeaderTest, LayoutOfLogoTitleAndSwitches)
{
    EXPECT_EQ (header->logo.getBounds(), juce::Rectangle<int> (0, 0, 48, 49));
    EXPECT_EQ (header->title.getBounds(), juce::Rectangle<int> (48, 0, 150, 49));
    EXPECT_EQ (header->headerControls.getBounds(), juce::Rectangle<int> (340, 0, 300, 49));

    // The title is compared as raw UTF-8 bytes, so the characters after the name are checked byte
    // for byte.
    EXPECT_EQ (header->title.getText().toRawUTF8(), std::string ("Tessil Pro\xe2\x80\x8a\xc2\xb2"));
    EXPECT_EQ (header->title.getJustificationType(), juce::Justification::bottomLeft);
    EXPECT_EQ (header->title.getBorderSize(), juce::BorderSize<int> (0, 2, 0, 0));

    struct Expected { TitledToggleDrawableButton& titled; const char* id; const char* title; const char* tooltip;
                      juce::Rectangle<int> bounds; float margin; };
    auto& c = header->headerControls;
    // Switch bounds are in the switch group's coordinates and run right to left from Bypass at 250
    // to Link at 13; each starts at y 3 and is 46 high, so it reaches the bottom row 49.
    const Expected expected[] = {
        { c.bypassButton,        "bypass",        "Bypass",        "bypass all processing",                                    { 250, 3, 50, 46 }, 6.0f },
        { c.roomOnlyButton,      "difference",    "Room Only",     "listen to only removed reverb components",                 { 162, 3, 80, 46 }, 5.0f },
        { c.spectralFocusButton, "spectralfocus", "SpectralFocus", "switch between broadband and spectralfocus mode",          { 74, 3, 88, 46 },  5.0f },
        { c.linkButton,          "link_channels", "Link L+R",      "link or unlink stereo channels (unlink consumes more CPU)", { 13, 3, 46, 46 },  8.0f },
    };

    for (const auto& e : expected)
    {
        EXPECT_EQ (e.titled.getBounds(), e.bounds) << e.id;
        // Each button spans its switch's full width from y 16 with height 30 (16 + 30 = 46),
        // leaving the top 16 rows for the title label.
        EXPECT_EQ (e.titled.button.getBounds(), juce::Rectangle<int> (0, 16, e.bounds.getWidth(), 30)) << e.id;
        EXPECT_FLOAT_EQ (e.titled.button.iconLookAndFeel.margin, e.margin) << e.id;
        // The component ID is the parameter ID, the same strings switches() pairs with each
        // button.
        EXPECT_EQ (e.titled.button.getComponentID(), e.id);
        EXPECT_EQ (e.titled.titleLabel.getText(), e.title);
        EXPECT_EQ (e.titled.button.getTooltip(), e.tooltip);
        EXPECT_TRUE (e.titled.isVisible()) << e.id;
    }

    // Mono input: Link L+R hidden, the others where they were.
    processor.sharedData.isStereo = false;
    // resized() is called by hand because changing isStereo alone does not lay the group out
    // again; the loop below shows Link's slot stays empty rather than the other switches moving
    // into it.
    header->headerControls.resized();
    EXPECT_FALSE (c.linkButton.isVisible());
    for (const auto& e : expected)
        EXPECT_EQ (e.titled.getBounds(), e.bounds) << e.id;
}

TEST_F (HeaderTest, SwitchesFollowTheirParameters)
{
    // Defaults: everything off except Link L+R.
    for (const auto& s : switches())
        EXPECT_EQ (s.titled.button.getToggleState(), std::string (s.id) == "link_channels") << s.id;

    // Host changes arrive from another thread and reach the switches on the message thread.
    for (const auto& s : switches())
    {
        // Starting from the defaults, this sequence changes every switch in both directions at
        // least once; for Link L+R, which starts on, the first step is not a change.
        for (bool on : { true, false, true })
        {
            // The host write runs on its own thread and is joined before polling, so the button
            // can only change through an update delivered on the message thread.
            std::thread host ([&] { setFromHost (processor, s.id, on ? 1.0f : 0.0f); });
            host.join();

            // Polls in 10 ms slices up to 50 times and stops as soon as the button matches.
            for (int i = 0; i < 50 && s.titled.button.getToggleState() != on; ++i)
                pumpMessages (10);

            EXPECT_EQ (s.titled.button.getToggleState(), on) << s.id;
        }
    }
}

TEST_F (HeaderTest, ClickingASwitchWritesItsParameterAsOneGesture)
{
    for (const auto& s : switches())
    {
        // The starting state is read from the raw parameter value, with 0.5 as the on/off
        // threshold.
        const bool before = rawValue (processor, s.id) > 0.5f;

        // The first click flips the switch and the second restores it, so each switch ends as it
        // began and the next switch starts from the defaults.
        for (bool expected : { ! before, before })
        {
            // A fresh recorder for each click, so every single click must produce exactly begin,
            // value, end.
            ParameterRecorder recorder (param (processor, s.id));
            // The point (20, 15) is inside every button: the narrowest is 46 wide and all are 30
            // high.
            click (s.titled.button, { 20.0f, 15.0f });

            EXPECT_EQ (rawValue (processor, s.id) > 0.5f, expected) << s.id;
            EXPECT_EQ (s.titled.button.getToggleState(), expected) << s.id;
            EXPECT_EQ (recorder.events(), (std::vector<std::string> { "begin", "value", "end" })) << s.id;
        }
    }
}

TEST_F (HeaderTest, PressOnTheLogoCallsTheClickHandler)
{
    // A real desktop window, so the events below go through the peer's hit-testing rather than
    // straight to a component.
    Backdrop window (*header, 640, 49);
    ScopedDesktopWindow onScreen (window);
    int clicks = 0;
    header->onClick = [&clicks] { ++clicks; };

    struct Case { juce::Point<float> at; juce::ModifierKeys button; int expectedClicks; const char* where; };
    // The logo covers x 0 to 48, so only the first two points hit it, and a right-button press
    // counts as a click as well; x 100 is on the title and x 250 lies between the title's end at
    // 198 and the switches at 340.
    const Case cases[] = {
        { { 24.0f, 24.0f },  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),  1, "logo, left button" },
        { { 10.0f, 40.0f },  juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), 1, "logo, right button" },
        { { 100.0f, 30.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),  0, "title" },
        { { 250.0f, 30.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),  0, "between title and switches" },
    };

    // Each case starts 1000 ms after the last, so presses from different cases are well apart in
    // time.
    auto time = juce::Time::currentTimeMillis();

    for (const auto& c : cases)
    {
        clicks = 0;
        auto& peer = onScreen.peer();
        const auto type = juce::MouseInputSource::InputSourceType::mouse;
        // A move with no buttons, a press with the case's button, then a release, each 10 ms apart
        // at the same point.
        peer.handleMouseEvent (type, c.at, {}, 0.0f, 0.0f, time += 1000);
        peer.handleMouseEvent (type, c.at, c.button, 0.0f, 0.0f, time += 10);
        peer.handleMouseEvent (type, c.at, {}, 0.0f, 0.0f, time += 10);
        pumpMessages (10);

        EXPECT_EQ (clicks, c.expectedClicks) << c.where;
    }
}

TEST_F (HeaderTest, Snapshots)
{
    Backdrop backdrop (*header, 640, 49);

    // Icon areas (header coordinates) and the colour of each icon when off and on.
    struct Icon { const char* id; juce::Rectangle<int> area; bool (*offColour) (juce::Colour); bool (*onColour) (juce::Colour); };
    // Areas are in header coordinates; each icon has a predicate for its off colour and one for
    // its on colour.
    const Icon icons[] = {
        { "bypass",        { 603, 22, 24, 24 }, isCyanish, isReddish },
        { "difference",    { 529, 21, 25, 25 }, isGreyish, isReddish },
        { "spectralfocus", { 445, 21, 25, 25 }, isGreyish, isCyanish },
        { "link_channels", { 365, 23, 22, 22 }, isGreyish, isCyanish },
    };

    for (bool on : { false, true })
    {
        // All four switches are set together, so each snapshot shows every switch off or every
        // switch on.
        setAllFromHost (on);
        const auto image = snapshot (backdrop);
        writePng (image, on ? "header_640x49_on" : "header_640x49_off");

        for (const auto& icon : icons)
        {
            // At least 10 pixels of the expected colour and none of the other state's colour.
            EXPECT_GT (countPixels (image, icon.area, on ? icon.onColour : icon.offColour), 10) << icon.id << " on " << on;
            EXPECT_EQ (countPixels (image, icon.area, on ? icon.offColour : icon.onColour), 0) << icon.id << " on " << on;
            // The region is the area grown by 6 px, with its top cut to row 19 so the switch
            // titles above the buttons (y 3 plus 16) stay out; equal counts mean the icon draws
            // nothing in that ring.
            EXPECT_EQ (countPixels (image, icon.area.expanded (6).withTop (19), [&] (juce::Colour c) {
                           return ! closeTo (c, Backdrop::colour, 2); }),
                       countPixels (image, icon.area, [&] (juce::Colour c) { return ! closeTo (c, Backdrop::colour, 2); }))
                << icon.id << " draws outside its area";
        }

        // The middle bar of the SpectralFocus icon and the bar of the Bypass icon, inside their shapes.
        EXPECT_TRUE (closeTo (image.getPixelAt (457, 33), on ? 0xff00ffff : 0xffaaaaaa, 6))
            << image.getPixelAt (457, 33).toDisplayString (true);
        // The ternary picks the predicate itself, then applies it to the pixel.
        EXPECT_TRUE ((on ? isReddish : isCyanish) (image.getPixelAt (615, 30)))
            << image.getPixelAt (615, 30).toDisplayString (true);

        // Logo (cyan ring), title (white) and the switch titles.
        EXPECT_GT (countPixels (image, { 0, 0, 48, 49 }, isCyanish), 20);
        // Nearly white, unsaturated pixels in the title's 150 px column.
        EXPECT_GT (countPixels (image, { 48, 0, 150, 49 }, [] (juce::Colour c) { return c.getBrightness() > 0.9f && c.getSaturation() < 0.1f; }), 50);
        // Bottom-left justification leaves the title's top 10 rows without text.
        EXPECT_EQ (countPixels (image, { 48, 0, 150, 10 }, isBrightText), 0) << "the title sits at the bottom";
        // Switch title origins in header coordinates: 340 plus each switch's x (250, 162, 74, 13).
        for (int x : { 590, 502, 414, 353 })
            EXPECT_GT (countPixels (image, { x, 3, 46, 13 }, isBrightText), 5) << "switch title at " << x;
    }
}
