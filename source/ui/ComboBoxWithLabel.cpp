/*
 * Gives ComboBoxWithLabel its look. A nested LookAndFeel sets the colours of the box and its popup
 * list, paints a rounded box with a small down-pointing triangle, and returns 12 px fonts for both
 * the box and the list. Each box owns its look-and-feel and installs it in the constructor. The
 * destructor detaches it in its body, before the member is destroyed, so the box never points at a
 * destroyed look-and-feel.
 */
#include "ui/ComboBoxWithLabel.h"

namespace
{
constexpr float boxFontHeight = 12.0f;
constexpr float cornerSize = 3.0f;
} // namespace

ComboBoxWithLabel::BoxLookAndFeel::BoxLookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff323232));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xff00c8c8));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xffc8c8c8));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff141414));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffffffff));
}

void ComboBoxWithLabel::BoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                                      int, int, int, int, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, cornerSize);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // The half-pixel offset centres the 1 px stroke on whole pixels; std::max keeps a zero-sized
    // box from giving a negative rectangle.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (0, width - 1), (float) std::max (0, height - 1),
                            cornerSize, 1.0f);

    // A small filled triangle pointing down, its tip 12 px from the right edge.
    const auto centreY = height / 2;
    juce::Path arrow;
    // Example: width 100 and height 24 give the points (83,10), (88,15) and (93,10).
    arrow.addTriangle ((float) (width - 17), (float) (centreY - 2),
                       (float) (width - 12), (float) (centreY + 3),
                       (float) (width - 7), (float) (centreY - 2));

    // A disabled box keeps its arrow but fades it to 20% opacity.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.fillPath (arrow);
}

juce::Font ComboBoxWithLabel::BoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (boxFontHeight);
}

juce::Font ComboBoxWithLabel::BoxLookAndFeel::getPopupMenuFont()
{
    return juce::Font (boxFontHeight);
}

ComboBoxWithLabel::ComboBoxWithLabel()
{
    setLookAndFeel (&boxLookAndFeel);

    // The caption moves into the box's parent with the box and stays directly left of it.
    nameLabel.attachToComponent (this, true);
    nameLabel.setFont (juce::Font (boxFontHeight));
    nameLabel.setColour (juce::Label::textColourId, juce::Colour (0xffc8c8c8));
}

ComboBoxWithLabel::~ComboBoxWithLabel()
{
    setLookAndFeel (nullptr);
}
