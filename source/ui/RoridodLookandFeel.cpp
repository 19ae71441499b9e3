#include "ui/RoridodLookandFeel.h"

#include "BinaryData.h"

namespace
{
// The table of colours this look-and-feel replaces, applied in this order.
struct ColourEntry
{
    int id;
    juce::uint32 argb;
};

constexpr ColourEntry colourTable[] = {
    { juce::AlertWindow::backgroundColourId,                0xff000000 },
    { juce::ProgressBar::backgroundColourId,                0xff464646 },
    { juce::ProgressBar::foregroundColourId,                0xff00ffff },
    { juce::Slider::thumbColourId,                          0xff00ffff },
    { juce::TextButton::buttonColourId,                     0xff000000 },
    { juce::TextEditor::backgroundColourId,                 0xff000000 },
    { juce::TextEditor::outlineColourId,                    0xffffffff },
    { juce::ComboBox::outlineColourId,                      0xff00ffff },
    { juce::HyperlinkButton::textColourId,                  0xff00c8e6 },
    { juce::ListBox::backgroundColourId,                    0xff000000 },
    { juce::PopupMenu::backgroundColourId,                  0xff000000 },
    { juce::PopupMenu::highlightedBackgroundColourId,       0xff141414 },
    { juce::PopupMenu::textColourId,                        0xffffffff },
    { juce::TableHeaderComponent::textColourId,             0xffffffff },
    { juce::TableHeaderComponent::backgroundColourId,       0xff1e1e1e },
    { juce::TableHeaderComponent::outlineColourId,          0xff000000 },
    { juce::TableHeaderComponent::highlightColourId,        0xff000000 },
    { juce::ScrollBar::thumbColourId,                       0xff00ffff },
};

const juce::Colour accentColour { 0xff00ffff };
constexpr float comboBoxFontHeight = 14.0f;
} // namespace

RoridodLookandFeel::RoridodLookandFeel()
{
    robotoTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoRegular_ttf,
                                                              (size_t) BinaryData::RobotoRegular_ttfSize);
    setDefaultSansSerifTypeface (robotoTypeface);

    for (const auto& entry : colourTable)
        setColour (entry.id, juce::Colour (entry.argb));
}

RoridodLookandFeel::~RoridodLookandFeel()
{
    // JUCE keeps the typeface each font resolved to, through the default look-and-feel of the time, in
    // a process-wide cache that outlives a change of default. Fonts resolved while this was the default
    // would go on in Roboto after it is gone: they are dropped, and resolve again through the next default.
    juce::Typeface::clearTypefaceCache();

    // The base still holds the default sans-serif reference; the typeface goes with the last one.
    robotoTypeface = nullptr;
}

void RoridodLookandFeel::installAsDefault()
{
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        return;

    // Typefaces cached under the previous default are dropped first (see the destructor), so that
    // the windows JUCE tells of the change already resolve their fonts through this one.
    juce::Typeface::clearTypefaceCache();
    juce::LookAndFeel::setDefaultLookAndFeel (this);
}

//==============================================================================
void RoridodLookandFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // As LookAndFeel_V4, but the text never grows beyond 12 px.
    const auto fontSize = juce::jmin ((float) button.getHeight() * 0.75f, 12.0f);
    const auto tickWidth = fontSize * 1.1f;

    drawTickBox (g, button, 4.0f, ((float) button.getHeight() - tickWidth) * 0.5f,
                 tickWidth, tickWidth,
                 button.getToggleState(),
                 button.isEnabled(),
                 shouldDrawButtonAsHighlighted,
                 shouldDrawButtonAsDown);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (fontSize);

    if (! button.isEnabled())
        g.setOpacity (0.5f);

    g.drawFittedText (button.getButtonText(),
                      button.getLocalBounds().withTrimmedLeft (juce::roundToInt (tickWidth) + 10)
                                             .withTrimmedRight (2),
                      juce::Justification::centredLeft, 10);
}

void RoridodLookandFeel::changeToggleButtonWidthToFitText (juce::ToggleButton& button)
{
    // Sized with the base's 15-px limit, although the text is drawn at no more than 12 px.
    const auto fontSize = juce::jmin ((float) button.getHeight() * 0.75f, 15.0f);
    const auto tickWidth = fontSize * 1.1f;

    const juce::Font font (fontSize);
    const auto textWidth = (int) std::ceil (font.getStringWidthFloat (button.getButtonText()));

    button.setSize (textWidth + juce::roundToInt (tickWidth) + 14, button.getHeight());
}

void RoridodLookandFeel::drawTickBox (juce::Graphics& g, juce::Component& component,
                                      float x, float y, float w, float h,
                                      bool ticked, bool /*isEnabled*/,
                                      bool /*shouldDrawButtonAsHighlighted*/, bool /*shouldDrawButtonAsDown*/)
{
    g.setColour (component.findColour (juce::ToggleButton::tickDisabledColourId));
    g.drawRoundedRectangle (juce::Rectangle<float> (x, y, w, h), 4.0f, 1.0f);

    if (ticked)
    {
        // A filled dot in place of a tick mark.
        g.setColour (accentColour);
        g.fillEllipse (juce::Rectangle<float> (x + 3.0f, y + 3.0f,
                                               juce::jmax (0.0f, w - 6.0f), juce::jmax (0.0f, h - 6.0f)));
    }
}

//==============================================================================
juce::AlertWindow* RoridodLookandFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                          const juce::String& button1,
                                                          const juce::String& button2,
                                                          const juce::String& button3,
                                                          juce::MessageBoxIconType iconType,
                                                          int numButtons, juce::Component* associatedComponent)
{
    auto* window = juce::LookAndFeel_V2::createAlertWindow (title, message, button1, button2, button3,
                                                            iconType, numButtons, associatedComponent);

    // 20 px taller about the same centre, with the buttons moved down by half of that.
    const auto bounds = window->getBounds();
    window->setBounds (bounds.getX(), bounds.getY() - 10, bounds.getWidth(), bounds.getHeight() + 20);

    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setBounds (button->getBounds().translated (0, 10));

    return window;
}

juce::Font RoridodLookandFeel::getAlertWindowTitleFont()
{
    return juce::Font (17.0f, juce::Font::bold);
}

juce::Font RoridodLookandFeel::getAlertWindowMessageFont()
{
    return juce::Font (14.0f);
}

juce::Font RoridodLookandFeel::getAlertWindowFont()
{
    return juce::Font (16.0f);
}

//==============================================================================
void RoridodLookandFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                            bool isSeparator, bool isActive,
                                            bool isHighlighted, bool isTicked,
                                            bool hasSubMenu, const juce::String& text,
                                            const juce::String& shortcutKeyText,
                                            const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    // LookAndFeel_V4's item, except that the font may fill the whole item height (less 1 px on each
    // side) rather than only height / 1.3, so the menus stay compact at the standard font size.
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        r.removeFromTop (juce::roundToInt (((float) r.getHeight() * 0.5f) - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (0.3f));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    const auto textColour = (textColourToUse == nullptr ? findColour (juce::PopupMenu::textColourId)
                                                        : *textColourToUse);

    auto r = area.reduced (1);

    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);

        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (textColour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFont();
    const auto maxFontHeight = (float) r.getHeight();

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    g.setFont (font);

    const auto iconArea = r.removeFromLeft (juce::roundToInt (maxFontHeight)).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();

        const auto x = static_cast<float> (r.removeFromRight ((int) arrowH).getX());
        const auto halfH = static_cast<float> (r.getCentreY());

        juce::Path path;
        path.startNewSubPath (x, halfH - arrowH * 0.5f);
        path.lineTo (x + arrowH * 0.6f, halfH);
        path.lineTo (x, halfH + arrowH * 0.5f);

        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto f2 = font;
        f2.setHeight (f2.getHeight() * 0.75f);
        f2.setHorizontalScale (0.95f);
        g.setFont (f2);

        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void RoridodLookandFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                    int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 10 : 10;
        return;
    }

    auto font = getPopupMenuFont();

    if (standardMenuItemHeight > 0 && font.getHeight() > (float) standardMenuItemHeight)
        font.setHeight ((float) standardMenuItemHeight);

    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : juce::roundToInt (font.getHeight());
    idealWidth = (int) std::ceil (font.getStringWidthFloat (text)) + idealHeight * 2;
}

//==============================================================================
void RoridodLookandFeel::drawComboBox (juce::Graphics& g, int /*width*/, int height, bool /*isButtonDown*/,
                                       int /*buttonX*/, int /*buttonY*/, int /*buttonW*/, int /*buttonH*/,
                                       juce::ComboBox& box)
{
    // No background, outline or button: only an open chevron just right of the selected text.
    const juce::Font font (comboBoxFontHeight);
    const auto textWidth = std::ceil (font.getStringWidthFloat (box.getItemText (box.getSelectedItemIndex())));
    const auto h2 = (float) (height / 2);

    juce::Path chevron;
    chevron.startNewSubPath (textWidth + 10.0f, h2 - 1.0f);
    chevron.lineTo (textWidth + 14.0f, h2 + 3.0f);
    chevron.lineTo (textWidth + 18.0f, h2 - 1.0f);

    g.setColour (juce::Colours::white);
    g.strokePath (chevron, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font RoridodLookandFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (comboBoxFontHeight);
}

void RoridodLookandFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The selected text sits in a 14-px strip along the bottom of the box, in the accent colour.
    label.setBounds (1, box.getHeight() - 14, box.getWidth() - 12, 14);
    label.setJustificationType (juce::Justification::bottomLeft);
    label.setColour (juce::Label::textColourId, accentColour);
    label.setFont (getComboBoxFont (box));
}
