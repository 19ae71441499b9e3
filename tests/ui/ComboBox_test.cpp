// The labelled combo box (drawing of the box, text area, caption placement, fonts and colours) and the
// title label.
#include "ControlTestSupport.h"

#include "ui/ComboBoxWithLabel.h"
#include "ui/TitleComponent.h"

using namespace controltest;

namespace
{
// Returns the first child of the box that is a juce::Label, taken here as the label showing the
// selected item's text, or null when there is none.
juce::Label* findTextLabel (juce::ComboBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}
} // namespace

TEST (ComboBoxWithLabel, DrawsABlackBoxWithAFilledArrow)
{
    // Declared before the box so it outlives it: the box is destroyed first, then JUCE's default
    // look-and-feel is put back.
    ScopedSharedLookAndFeel sharedLookAndFeel;
    ComboBoxWithLabel box;
    box.addItem ("100%", 2);
    box.setSelectedId (2, juce::dontSendNotification);
    box.setBounds (0, 0, 60, 15);

    // Arrow (43, 5), (48, 10), (53, 5) in 0xffc8c8c8 at alpha 0.9 (0.2 when disabled) over the black fill.
    struct Probe { bool enabled; int x, y; juce::uint32 colour; const char* what; };
    // Worked number for the arrow: 0xc8 (200) at alpha 0.9 over black gives 180 (0xb4), and at 0.2
    // gives 40 (0x28); closeTo allows 4 per channel.
    const Probe probes[] = {
        { true,  48, 6,  0xffb4b4b4, "inside the arrow" },
        { false, 48, 6,  0xff282828, "inside the arrow, disabled" },
        { true,  40, 7,  0xff000000, "left of the arrow" },
        { true,  48, 11, 0xff000000, "below the arrow's tip" },
        { true,  30, 0,  0xff323232, "top outline" },
        { true,  30, 14, 0xff323232, "bottom outline" },
        { false, 30, 14, 0xff323232, "bottom outline, disabled" },
        { true,  59, 7,  0xff323232, "right outline" },
    };

    for (const auto& p : probes)
    {
        // The same box serves every probe, so its enabled state is set again before each render.
        box.setEnabled (p.enabled);
        const auto image = renderTransparent (box);
        EXPECT_TRUE (closeTo (image.getPixelAt (p.x, p.y), p.colour, 4))
            << p.what << ": " << image.getPixelAt (p.x, p.y).toDisplayString (true);
    }

    // The selected item's text: cyan, 12 px, in the area (1, 1, 48, 13).
    box.setEnabled (true);
    auto* text = findTextLabel (box);
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (text->getBounds(), juce::Rectangle<int> (1, 1, 48, 13));
    EXPECT_FLOAT_EQ (text->getFont().getHeight(), 12.0f);
    EXPECT_EQ (text->findColour (juce::Label::textColourId).getARGB(), 0xff00c8c8u);

    const auto image = renderTransparent (box);
    // Green-heavy, low-red pixels left of the arrow are the cyan text; more than five shows the
    // label actually drew its text.
    EXPECT_GT (countPixels (image, { 1, 1, 40, 13 }, [] (juce::Colour c) { return c.getGreen() > 100 && c.getRed() < 40; }), 5);
}

TEST (ComboBoxWithLabel, CaptionSitsLeftOfTheBox)
{
    ScopedSharedLookAndFeel sharedLookAndFeel;
    juce::Component parent;
    parent.setSize (400, 40);
    ComboBoxWithLabel box;
    parent.addAndMakeVisible (box);
    box.nameLabel.setText ("UI Scaling:", juce::dontSendNotification);

    // Caption width is the text's width at 12 px, plus 0.5 before rounding, plus 10; for example,
    // a width of 55.3 gives 56 + 10 = 66.
    const auto captionWidth = juce::roundToInt (juce::Font (12.0f).getStringWidthFloat ("UI Scaling:") + 0.5f) + 10;

    struct Case { int boxX; juce::Rectangle<int> caption; };
    // In the first case the caption ends exactly at the box's left edge and takes the box's y and
    // its height of 15.
    const Case cases[] = {
        { 300, { 300 - captionWidth, 10, captionWidth, 15 } },
        { 20,  { 0, 10, 20, 15 } }, // wider than the room left of the box: cut to the box's x
    };

    for (const auto& c : cases)
    {
        box.setBounds (c.boxX, 10, 60, 15);
        // The caption is a child of the box's parent, not of the box, which lets it sit outside
        // the box's bounds.
        EXPECT_EQ (box.nameLabel.getParentComponent(), &parent);
        EXPECT_EQ (box.nameLabel.getBounds(), c.caption) << c.boxX;
    }

    EXPECT_FLOAT_EQ (box.nameLabel.getFont().getHeight(), 12.0f);
    EXPECT_EQ (box.nameLabel.findColour (juce::Label::textColourId).getARGB(), 0xffc8c8c8u);
    EXPECT_TRUE (box.nameLabel.isVisible());
    // Hiding the box must hide the caption too, since the caption lives in the parent.
    box.setVisible (false);
    EXPECT_FALSE (box.nameLabel.isVisible());
}

TEST (ComboBoxWithLabel, PopupUsesTheBoxLookAndFeel)
{
    ComboBoxWithLabel box;
    // No shared look-and-feel is installed in this test, so the one found here comes from the box
    // itself.
    auto& lf = box.getLookAndFeel();

    EXPECT_NE (dynamic_cast<ComboBoxWithLabel::BoxLookAndFeel*> (&lf), nullptr);
    EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 12.0f);

    struct Colour { int id; juce::uint32 argb; };
    const Colour colours[] = {
        { juce::PopupMenu::backgroundColourId,            0xff000000 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff141414 },
        { juce::PopupMenu::textColourId,                  0xffffffff },
        { juce::ComboBox::textColourId,                   0xff00c8c8 },
    };

    // The id is printed in hex so a failure names the colour id that differs.
    for (const auto& c : colours)
        EXPECT_EQ (lf.findColour (c.id).getARGB(), c.argb) << std::hex << c.id;
}

TEST (TitleComponent, DrawsInMontserratBoldAt25PixelsInWhite)
{
    TitleComponent title;
    const auto font = title.getFont();

    EXPECT_FLOAT_EQ (font.getHeight(), 25.0f);
    EXPECT_TRUE (font.getTypefaceName().containsIgnoreCase ("Montserrat")) << font.getTypefaceName();
    EXPECT_TRUE (font.getTypefaceStyle().containsIgnoreCase ("Bold")) << font.getTypefaceStyle();
    EXPECT_EQ (title.findColour (juce::Label::textColourId).getARGB(), 0xffffffffu);

    // Two titles make their own typefaces; both draw.
    TitleComponent second;
    // The second title gets text and a size so that it can be rendered on its own.
    second.setText ("Tessil", juce::dontSendNotification);
    second.setBounds (0, 0, 150, 49);
    // Only the second title is rendered; more than 50 nearly opaque, bright pixels show that its
    // glyphs were drawn.
    EXPECT_GT (countPixels (renderTransparent (second), second.getLocalBounds(),
                            [] (juce::Colour c) { return c.getAlpha() > 200 && c.getBrightness() > 0.9f; }), 50);
}
