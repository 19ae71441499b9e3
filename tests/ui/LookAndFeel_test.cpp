// The module-wide look-and-feel: its colours, fonts and metrics, the way it draws toggle buttons, tick
// boxes, combo boxes and popup-menu items, the alert-window layout, and its sharing between holders.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ui/RoridodLookandFeel.h"
#include "ControlTestSupport.h"

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

namespace
{
// A plug-in's code installs no X error handler (its host does). Under Xvfb without a window manager
// some window-manager atoms do not exist, and Xlib's default handler ends the process on the first
// error a new desktop window causes; a lenient handler, as hosts install, is kept while a test needs
// real windows.
class ScopedLenientXErrorHandler
{
public:
    ScopedLenientXErrorHandler()
    {
       #if JUCE_LINUX
        if (auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
        {
            setHandler = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler"));
            if (setHandler != nullptr)
                previous = setHandler ([] (void*, void*) { return 0; });
            dlclose (lib);
        }
       #endif
    }

    ~ScopedLenientXErrorHandler()
    {
        if (setHandler != nullptr)
            setHandler (previous);
    }

private:
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    SetHandler setHandler = nullptr;
    Handler previous = nullptr;
};

// Bounding box of the pixels whose alpha exceeds the threshold.
juce::Rectangle<int> inkBounds (const juce::Image& image, int alphaThreshold = 0x40)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > alphaThreshold)
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }

    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

juce::Image blank (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return a.getBounds() == b.getBounds();
}

int maxAlpha (const juce::Image& image)
{
    int result = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            result = std::max (result, (int) image.getPixelAt (x, y).getAlpha());
    return result;
}

int textWidth (float fontHeight, const juce::String& text)
{
    return (int) std::ceil (juce::Font (fontHeight).getStringWidthFloat (text));
}

// Records what drawToggleButton asks of drawTickBox.
struct TickBoxRecorder : public RoridodLookandFeel
{
    struct Call
    {
        float x, y, w, h;
        bool ticked, enabled, highlighted, down;
    };

    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool enabled, bool highlighted, bool down) override
    {
        calls.push_back ({ x, y, w, h, ticked, enabled, highlighted, down });
    }

    std::vector<Call> calls;
};

// Draws only the toggle's text: the tick box is left out so that the text's ink can be measured.
struct TextOnly : public RoridodLookandFeel
{
    void drawTickBox (juce::Graphics&, juce::Component&, float, float, float, float, bool, bool, bool, bool) override {}
};

struct TextOnlyV4 : public juce::LookAndFeel_V4
{
    void drawTickBox (juce::Graphics&, juce::Component&, float, float, float, float, bool, bool, bool, bool) override {}
};

juce::Image drawToggle (juce::LookAndFeel& lf, int width, int height, const juce::String& text, bool enabled = true)
{
    juce::ToggleButton button (text);
    button.setSize (width, height);
    button.setEnabled (enabled);
    button.setColour (juce::ToggleButton::textColourId, juce::Colours::white);

    auto image = blank (width, height);
    juce::Graphics g (image);
    lf.drawToggleButton (g, button, false, false);
    return image;
}

juce::Image drawMenuItem (RoridodLookandFeel& lf, int width, int height, const juce::String& text,
                          bool ticked, bool highlighted = false, bool separator = false)
{
    auto image = blank (width, height);
    juce::Graphics g (image);
    lf.drawPopupMenuItem (g, { width, height }, separator, true, highlighted, ticked, false, text, {}, nullptr, nullptr);
    return image;
}
} // namespace

//==============================================================================
TEST (RoridodLookandFeel, ColourTableReplacesTheBasesColours)
{
    struct Case { const char* name; int id; juce::uint32 argb; };
    const Case cases[] = {
        { "AlertWindow background",           juce::AlertWindow::backgroundColourId,          0xff000000 },
        { "ProgressBar background",           juce::ProgressBar::backgroundColourId,          0xff464646 },
        { "ProgressBar foreground",           juce::ProgressBar::foregroundColourId,          0xff00ffff },
        { "Slider thumb",                     juce::Slider::thumbColourId,                    0xff00ffff },
        { "TextButton button",                juce::TextButton::buttonColourId,               0xff000000 },
        { "TextEditor background",            juce::TextEditor::backgroundColourId,           0xff000000 },
        { "TextEditor outline",               juce::TextEditor::outlineColourId,              0xffffffff },
        { "ComboBox outline",                 juce::ComboBox::outlineColourId,                0xff00ffff },
        { "HyperlinkButton text",             juce::HyperlinkButton::textColourId,            0xff00c8e6 },
        { "ListBox background",               juce::ListBox::backgroundColourId,              0xff000000 },
        { "PopupMenu background",             juce::PopupMenu::backgroundColourId,            0xff000000 },
        { "PopupMenu highlighted background", juce::PopupMenu::highlightedBackgroundColourId, 0xff141414 },
        { "PopupMenu text",                   juce::PopupMenu::textColourId,                  0xffffffff },
        { "TableHeader text",                 juce::TableHeaderComponent::textColourId,       0xffffffff },
        { "TableHeader background",           juce::TableHeaderComponent::backgroundColourId, 0xff1e1e1e },
        { "TableHeader outline",              juce::TableHeaderComponent::outlineColourId,    0xff000000 },
        { "TableHeader highlight",            juce::TableHeaderComponent::highlightColourId,  0xff000000 },
        { "ScrollBar thumb",                  juce::ScrollBar::thumbColourId,                 0xff00ffff },
    };

    RoridodLookandFeel lf;
    for (const auto& c : cases)
        EXPECT_EQ (lf.findColour (c.id).getARGB(), c.argb) << c.name;

    // Colours the overrides use but the table leaves alone stay those of the dark scheme.
    juce::LookAndFeel_V4 dark;
    for (const auto id : { (int) juce::ToggleButton::textColourId, (int) juce::ToggleButton::tickDisabledColourId,
                           (int) juce::PopupMenu::highlightedTextColourId })
        EXPECT_EQ (lf.findColour (id), dark.findColour (id)) << "colour id 0x" << juce::String::toHexString (id);
}

TEST (RoridodLookandFeel, DefaultSansSerifFontsOfEveryStyleUseTheEmbeddedRoboto)
{
    RoridodLookandFeel lf;

    const juce::Font fonts[] = { juce::Font (12.0f), juce::Font (17.0f, juce::Font::bold),
                                 juce::Font (14.0f, juce::Font::italic),
                                 juce::Font (juce::Font::getDefaultSansSerifFontName(), 30.0f, juce::Font::plain) };

    const auto first = lf.getTypefaceForFont (fonts[0]);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "Roboto");

    for (const auto& font : fonts)
        EXPECT_EQ (lf.getTypefaceForFont (font), first) << font.toString();

    // Once it is JUCE's default, a plain font made from a height alone is drawn in Roboto.
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);
    EXPECT_EQ (juce::Font (13.0f).getTypefacePtr()->getName(), "Roboto");
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (RoridodLookandFeel, AlertWindowAndComboBoxFonts)
{
    RoridodLookandFeel lf;
    juce::ComboBox box;

    struct Case { const char* name; juce::Font font; float height; bool bold; };
    const Case cases[] = {
        { "alert title",   lf.getAlertWindowTitleFont(),   17.0f, true },
        { "alert message", lf.getAlertWindowMessageFont(), 14.0f, false },
        { "alert",         lf.getAlertWindowFont(),        16.0f, false },
        { "combo box",     lf.getComboBoxFont (box),       14.0f, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << c.name;
        EXPECT_EQ (c.font.isBold(), c.bold) << c.name;
        EXPECT_FALSE (c.font.isItalic()) << c.name;
        EXPECT_EQ (c.font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName()) << c.name;
    }
}

//==============================================================================
TEST (RoridodLookandFeel, ToggleButtonTickBoxGeometryUsesTheTwelvePixelFontLimit)
{
    // tickWidth = 1.1 x min (0.75 x height, 12), centred vertically at x 4; the flags pass through.
    struct Case { int height; bool ticked, enabled, highlighted, down; float y, size; };
    const Case cases[] = {
        { 16, true,  true,  false, false, 1.4f, 13.2f },
        { 30, false, true,  true,  false, 8.4f, 13.2f },
        { 40, true,  false, false, true,  13.4f, 13.2f },
        { 8,  false, false, true,  true,  0.7f, 6.6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        TickBoxRecorder lf;
        juce::ToggleButton button ("Link L+R channel");
        button.setSize (150, c.height);
        button.setToggleState (c.ticked, juce::dontSendNotification);
        button.setEnabled (c.enabled);

        auto image = blank (150, c.height);
        juce::Graphics g (image);
        lf.drawToggleButton (g, button, c.highlighted, c.down);

        ASSERT_EQ (lf.calls.size(), 1u);
        const auto& call = lf.calls.front();
        EXPECT_FLOAT_EQ (call.x, 4.0f);
        EXPECT_NEAR (call.y, c.y, 1e-4);
        EXPECT_NEAR (call.w, c.size, 1e-4);
        EXPECT_NEAR (call.h, c.size, 1e-4);
        EXPECT_EQ (call.ticked, c.ticked);
        EXPECT_EQ (call.enabled, c.enabled);
        EXPECT_EQ (call.highlighted, c.highlighted);
        EXPECT_EQ (call.down, c.down);
    }
}

TEST (RoridodLookandFeel, ToggleButtonTextStartsAfterTheTickBoxAndNeverExceedsTwelvePixels)
{
    TextOnly lf;
    const juce::String text ("HHHH");

    // Text area starts at roundToInt (13.2) + 10 = 23.
    const auto at16 = inkBounds (drawToggle (lf, 120, 16, text));
    ASSERT_FALSE (at16.isEmpty());
    EXPECT_GE (at16.getX(), 23);
    EXPECT_LE (at16.getX(), 25);

    // A taller button draws the same 12-px text; the base would grow it to 15 px.
    const auto at40 = inkBounds (drawToggle (lf, 120, 40, text));
    EXPECT_EQ (at40.getHeight(), at16.getHeight());
    EXPECT_EQ (at40.getWidth(), at16.getWidth());

    TextOnlyV4 base;
    EXPECT_GT (inkBounds (drawToggle (base, 120, 40, text)).getHeight(), at40.getHeight());

    // Disabled: half opacity.
    const auto enabledAlpha = maxAlpha (drawToggle (lf, 120, 16, text, true));
    EXPECT_GE (enabledAlpha, 240);
    EXPECT_NEAR (maxAlpha (drawToggle (lf, 120, 16, text, false)), enabledAlpha / 2, 2);
}

TEST (RoridodLookandFeel, ToggleButtonWidthFitsTheTextAtTheBasesFifteenPixelLimit)
{
    // Width = text width at min (0.75 x height, 15), rounded up, + roundToInt (tickWidth) + 14.
    struct Case { int height; float fontHeight; int extra; };
    const Case cases[] = {
        { 16, 12.0f, 27 },   // tick 13.2 -> 13
        { 20, 15.0f, 30 },   // tick 16.5 -> 16 (halves round to even)
        { 30, 15.0f, 30 },   // drawn at 12, sized at 15
        { 8,  6.0f,  21 },   // tick 6.6 -> 7
    };

    RoridodLookandFeel lf;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        juce::ToggleButton button ("Room Only");
        button.setBounds (7, 9, 300, c.height);
        lf.changeToggleButtonWidthToFitText (button);
        EXPECT_EQ (button.getBounds(),
                   (juce::Rectangle<int> (7, 9, textWidth (c.fontHeight, "Room Only") + c.extra, c.height)));
    }
}

TEST (RoridodLookandFeel, TickBoxIsAnOutlineWithACyanDotWhenTicked)
{
    RoridodLookandFeel lf;
    juce::ToggleButton button;
    button.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::red);

    auto draw = [&] (bool ticked, bool enabled, bool highlighted, bool down)
    {
        auto image = blank (20, 16);
        juce::Graphics g (image);
        lf.drawTickBox (g, button, 4.0f, 1.4f, 13.2f, 13.2f, ticked, enabled, highlighted, down);
        return image;
    };

    const auto ticked = draw (true, true, false, false);
    const auto unticked = draw (false, true, false, false);

    // The outline in the component's tick-disabled colour, on all four sides.
    for (auto p : { juce::Point<int> (4, 8), juce::Point<int> (17, 8), juce::Point<int> (10, 1), juce::Point<int> (10, 14) })
    {
        for (const auto* image : { &ticked, &unticked })
        {
            const auto c = image->getPixelAt (p.x, p.y);
            EXPECT_GT (c.getAlpha(), 0x30) << p.toString();
            EXPECT_EQ (c.getGreen(), 0) << p.toString();
        }
    }

    // The dot: diameter 7.2 at (7, 4.4), fully cyan in its middle, clear of the outline.
    EXPECT_EQ (ticked.getPixelAt (10, 7).getARGB(), 0xff00ffff);
    EXPECT_EQ (ticked.getPixelAt (6, 8).getAlpha(), 0);
    EXPECT_EQ (ticked.getPixelAt (10, 3).getAlpha(), 0);
    EXPECT_EQ (unticked.getPixelAt (10, 7).getAlpha(), 0);

    // Enabled, highlighted and down change nothing.
    for (int flags = 0; flags < 8; ++flags)
    {
        EXPECT_TRUE (sameImages (draw (true, flags & 1, flags & 2, flags & 4), ticked)) << flags;
        EXPECT_TRUE (sameImages (draw (false, flags & 1, flags & 2, flags & 4), unticked)) << flags;
    }
}

//==============================================================================
TEST (RoridodLookandFeel, ComboBoxIsOnlyAWhiteChevronRightOfTheSelectedText)
{
    struct Case { int height; const char* selected; bool enabled, buttonDown; };
    const Case cases[] = {
        { 30, nullptr,        true,  false },   // nothing selected: chevron (10, 14) (14, 18) (18, 14)
        { 17, "Waveform",     true,  true },
        { 25, "Spectrogram",  false, false },
    };

    RoridodLookandFeel lf;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        juce::ComboBox box;
        box.addItemList ({ "Waveform", "Spectrogram" }, 1);
        box.setSize (200, c.height);
        box.setEnabled (c.enabled);
        if (c.selected != nullptr)
            box.setText (c.selected, juce::dontSendNotification);

        auto image = blank (200, c.height);
        {
            juce::Graphics g (image);
            lf.drawComboBox (g, 200, c.height, c.buttonDown, 170, 0, 30, c.height, box);
        }

        const auto tw = c.selected != nullptr ? textWidth (14.0f, c.selected) : 0;
        const auto h2 = c.height / 2;
        const auto ink = inkBounds (image, 0);

        // A 1-px open V from (tw + 10, h2 - 1) down to (tw + 14, h2 + 3) and up to (tw + 18, h2 - 1),
        // and nothing else: no background, outline or button.
        EXPECT_GE (ink.getX(), tw + 9);
        EXPECT_LE (ink.getX(), tw + 10);
        EXPECT_GE (ink.getRight(), tw + 18);
        EXPECT_LE (ink.getRight(), tw + 19);
        EXPECT_GE (ink.getY(), h2 - 2);
        EXPECT_LE (ink.getY(), h2 - 1);
        EXPECT_GE (ink.getBottom(), h2 + 3);
        EXPECT_LE (ink.getBottom(), h2 + 5);
        EXPECT_EQ (image.getPixelAt (tw + 14, h2).getAlpha(), 0);   // open inside the V

        const auto vertex = image.getPixelAt (tw + 14, h2 + 2);
        EXPECT_GT (vertex.getAlpha(), 0x80);
        EXPECT_EQ (vertex.getRed(), 255);
        EXPECT_EQ (vertex.getGreen(), 255);
        EXPECT_EQ (vertex.getBlue(), 255);
    }
}

TEST (RoridodLookandFeel, ComboBoxTextSitsInACyanStripAlongTheBottom)
{
    struct Case { int width, height; juce::Rectangle<int> expected; };
    const Case cases[] = {
        { 120, 30, { 1, 16, 108, 14 } },
        { 200, 14, { 1, 0, 188, 14 } },
        { 8,   10, { 1, -4, 0, 14 } },      // narrower than the right margin: no negative width
    };

    RoridodLookandFeel lf;
    for (const auto& c : cases)
    {
        juce::ComboBox box;
        box.setSize (c.width, c.height);
        juce::Label label;
        lf.positionComboBoxText (box, label);

        EXPECT_EQ (label.getBounds(), c.expected);
        EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::bottomLeft));
        EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xff00ffffu);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 14.0f);
    }
}

//==============================================================================
TEST (RoridodLookandFeel, AlertWindowGrowsTwentyPixelsAboutItsCentreAndLowersItsButtons)
{
    ScopedLenientXErrorHandler lenientX;
    RoridodLookandFeel lf;

    struct Case { const char* message; int numButtons; };
    const Case cases[] = { { "Short.", 1 }, { "A longer message that wraps over more than one line of the box.", 2 },
                           { "Three ways out.", 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.numButtons);
        std::unique_ptr<juce::AlertWindow> base (lf.juce::LookAndFeel_V2::createAlertWindow (
            "Title", c.message, "OK", "Cancel", "Later", juce::MessageBoxIconType::NoIcon, c.numButtons, nullptr));
        std::unique_ptr<juce::AlertWindow> ours (lf.createAlertWindow (
            "Title", c.message, "OK", "Cancel", "Later", juce::MessageBoxIconType::NoIcon, c.numButtons, nullptr));

        const auto b = base->getBounds();
        EXPECT_EQ (ours->getBounds(), (juce::Rectangle<int> (b.getX(), b.getY() - 10, b.getWidth(), b.getHeight() + 20)));

        ASSERT_EQ (ours->getNumChildComponents(), base->getNumChildComponents());
        int buttons = 0;
        for (int i = 0; i < base->getNumChildComponents(); ++i)
        {
            if (dynamic_cast<juce::TextButton*> (base->getChildComponent (i)) == nullptr)
                continue;
            ++buttons;
            EXPECT_EQ (ours->getChildComponent (i)->getBounds(), base->getChildComponent (i)->getBounds().translated (0, 10));
        }
        EXPECT_EQ (buttons, c.numButtons);
    }
}

//==============================================================================
TEST (RoridodLookandFeel, IdealPopupMenuItemSizeLetsTheFontFillTheItem)
{
    // Menus are measured while an editor has made the look-and-feel the default: in Roboto.
    const controltest::ScopedSharedLookAndFeel installed;
    auto& lf = *installed.lookAndFeel;
    ASSERT_EQ (juce::Font (17.0f).getTypefacePtr()->getName(), "Roboto");

    struct Case { const char* name; bool separator; int standardHeight; int width; int height; };
    const juce::String text ("Spectrogram");
    const Case cases[] = {
        { "text, no standard height",     false, 0,  textWidth (17.0f, text) + 34, 17 },
        { "separator, no standard height", true, 0,  50, 10 },
        { "separator, standard 25",        true, 25, 50, 2 },
        { "text, standard 25",            false, 25, textWidth (17.0f, text) + 50, 25 },
        { "text, standard 19",            false, 19, textWidth (17.0f, text) + 38, 19 },
        { "text, standard 12",            false, 12, textWidth (12.0f, text) + 24, 12 },
    };

    for (const auto& c : cases)
    {
        int w = -1, h = -1;
        lf.getIdealPopupMenuItemSize (text, c.separator, c.standardHeight, w, h);
        EXPECT_EQ (w, c.width) << c.name;
        EXPECT_EQ (h, c.height) << c.name;
    }
}

TEST (RoridodLookandFeel, PopupMenuItemKeepsTheFullFontAndATickColumnOfTheItemHeight)
{
    RoridodLookandFeel lf;
    const juce::String text ("HHHH");

    // A 200-wide item: text area from x 6; a 20-px item has an 18-px tick column, so its text starts
    // at 24 (the base's 14-px column would start it at 20).
    const auto ticked = drawMenuItem (lf, 200, 20, text, true);
    const auto tickInk = inkBounds (ticked.getClippedImage ({ 0, 0, 24, 20 }));
    ASSERT_FALSE (tickInk.isEmpty());
    EXPECT_GE (tickInk.getX(), 6);

    const auto textInk = inkBounds (ticked.getClippedImage ({ 24, 0, 176, 20 }));
    ASSERT_FALSE (textInk.isEmpty());
    EXPECT_LE (textInk.getX(), 2);
    EXPECT_TRUE (inkBounds (ticked.getClippedImage ({ 21, 0, 3, 20 })).isEmpty()) << "ink between tick and text";

    // Items 19 px and taller keep the 17-px font; a 16-px item shrinks it to 14.
    const auto at20 = inkBounds (drawMenuItem (lf, 200, 20, text, false)).getHeight();
    EXPECT_EQ (inkBounds (drawMenuItem (lf, 200, 30, text, false)).getHeight(), at20);
    const auto at16 = inkBounds (drawMenuItem (lf, 200, 16, text, false)).getHeight();
    EXPECT_LT (at16, at20);
    EXPECT_NEAR ((double) at16 / at20, 14.0 / 17.0, 0.12);
}

TEST (RoridodLookandFeel, PopupMenuHighlightAndSeparator)
{
    RoridodLookandFeel lf;

    // Highlighted: the item less 1 px all round filled with the highlight colour.
    const auto highlighted = drawMenuItem (lf, 100, 20, "Waveform", false, true);
    EXPECT_EQ (highlighted.getPixelAt (1, 1).getARGB(), 0xff141414u);
    EXPECT_EQ (highlighted.getPixelAt (98, 18).getARGB(), 0xff141414u);
    EXPECT_EQ (highlighted.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (drawMenuItem (lf, 100, 20, "Waveform", false, false).getPixelAt (1, 1).getAlpha(), 0);

    // Separator: a single faint line across the middle (roundToInt (4.5) = 4), 5 px in from each end.
    const auto separator = drawMenuItem (lf, 100, 10, {}, false, false, true);
    EXPECT_EQ (inkBounds (separator, 0), (juce::Rectangle<int> (5, 4, 90, 1)));
}

//==============================================================================
TEST (RoridodLookandFeel, SharedPointerHoldersShareOneInstanceUntilTheLastLetsGo)
{
    const RoridodLookandFeel* firstInstance = nullptr;
    {
        juce::SharedResourcePointer<RoridodLookandFeel> first;
        EXPECT_EQ (first.getReferenceCount(), 1);
        firstInstance = &first.get();
        {
            juce::SharedResourcePointer<RoridodLookandFeel> second;
            EXPECT_EQ (&second.get(), firstInstance);
            EXPECT_EQ (first.getReferenceCount(), 2);

            // As the processor does on every editor creation.
            second->installAsDefault();
        }
        EXPECT_EQ (first.getReferenceCount(), 1);
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), firstInstance);
    }

    // The last release deleted the instance; JUCE's default fell back to its own look-and-feel.
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), firstInstance);
    EXPECT_EQ (dynamic_cast<RoridodLookandFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    juce::SharedResourcePointer<RoridodLookandFeel> again;
    EXPECT_EQ (again.getReferenceCount(), 1);
}

TEST (RoridodLookandFeel, PlainFontsFollowTheDefaultAsTheSharedInstanceComesAndGoes)
{
    // JUCE's own default resolves a plain font to a system face; the name is asked of it directly,
    // past JUCE's typeface cache, so that nothing an earlier test left there can hide a fault.
    const auto systemFace = juce::LookAndFeel_V4().getTypefaceForFont (juce::Font (13.0f))->getName();
    ASSERT_NE (systemFace, "Roboto");

    const auto plainFace = [] { return juce::Font (13.0f).getTypefacePtr()->getName(); };
    {
        juce::SharedResourcePointer<RoridodLookandFeel> shared;
        EXPECT_EQ (plainFace(), systemFace) << "before the look-and-feel is installed";

        shared->installAsDefault();
        EXPECT_EQ (plainFace(), "Roboto") << "a font resolved before the installation is not kept";
    }

    // The last holder let go while it was the default, as when a host closes the last instance.
    EXPECT_EQ (plainFace(), systemFace) << "Roboto outlived the look-and-feel";
}
