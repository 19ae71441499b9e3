/*
 * Draws the two kinds of toggle button. Icon toggles render their off or on drawable at its
 * natural size into an image, then shrink it through downscaleImage to the fitted size in physical
 * pixels. Text toggles draw one word whose colour follows the state. Both look-and-feels send
 * drawToggleButton to drawTickBox over the whole button, at half opacity when disabled. Each
 * button holds its look-and-feel as a member, installs it in the constructor and detaches it in
 * the destructor body, before the member itself is destroyed.
 */
#include "ui/ToggleButtons.h"

#include <cmath>

namespace
{
// Reads the scale of the display under the top-left corner of the first desktop component, or
// under the origin when there is none. A missing display, or a scale that is not finite or not
// positive, gives 1.
float currentDisplayScale()
{
    auto& desktop = juce::Desktop::getInstance();

    juce::Point<int> position;
    if (auto* topLevel = desktop.getComponent (0))
        position = topLevel->getScreenPosition();

    // With no display known there is no scale to read: draw at one physical pixel per logical pixel.
    if (auto* display = desktop.getDisplays().getDisplayForPoint (position))
    {
        const auto scale = (float) display->scale;

        if (std::isfinite (scale) && scale > 0.0f)
            return scale;
    }

    return 1.0f;
}

// Both button look-and-feels draw the same way: the tick box is the whole button.
void drawWholeButtonAsTickBox (juce::LookAndFeel& lf, juce::Graphics& g, juce::ToggleButton& button,
                               bool highlighted, bool down)
{
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    // The tick box starts at the origin and spans the full button, so drawTickBox receives the
    // button's own width and height.
    lf.drawTickBox (g, button, 0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(),
                    button.getToggleState(), button.isEnabled(), highlighted, down);
}
} // namespace

juce::Image downscaleImage (const juce::Image& source, int width, int height)
{
    if (! source.isValid())
        return {};

    // Works on a copy, so the caller's image is never rescaled in place.
    auto image = source.createCopy();

    const auto scale = currentDisplayScale();
    // Converts logical to physical pixels: for example, width 24 at scale 2 gives a target of 48.
    const auto targetWidth = (int) ((float) width * scale);
    const auto targetHeight = (int) ((float) height * scale);

    if (targetWidth <= 0 || targetHeight <= 0)
        return {};

    // Halves until within twice the target. A 512-pixel side with a target of 48 goes 512, 256,
    // 128, 64, and the last step below makes it 48.
    while (image.getWidth() > 2 * targetWidth || image.getHeight() > 2 * targetHeight)
    {
        const auto stepWidth = std::max (targetWidth, image.getWidth() / 2);
        const auto stepHeight = std::max (targetHeight, image.getHeight() / 2);

        // Guards the loop: a step that would leave the size unchanged ends it instead of
        // repeating.
        if (stepWidth == image.getWidth() && stepHeight == image.getHeight())
            break;

        image = image.rescaled (stepWidth, stepHeight, juce::Graphics::mediumResamplingQuality);
    }

    // Final exact step; it also enlarges a source that was smaller than the target.
    if (image.getWidth() != targetWidth || image.getHeight() != targetHeight)
        image = image.rescaled (targetWidth, targetHeight, juce::Graphics::mediumResamplingQuality);

    return image;
}

//==============================================================================
void ToggleDrawableButton::ToggleDrawableButtonLF::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                                     bool highlighted, bool down)
{
    drawWholeButtonAsTickBox (*this, g, button, highlighted, down);
}

void ToggleDrawableButton::ToggleDrawableButtonLF::drawTickBox (juce::Graphics& g, juce::Component&,
                                                                float, float, float w, float h,
                                                                bool ticked, bool,
                                                                bool highlighted, bool down)
{
    // setOpacity replaces the previous opacity, so when both flags hold, the later 0.8 wins over
    // 0.9.
    if (highlighted)
        g.setOpacity (0.9f);
    if (down)
        g.setOpacity (0.8f);

    // A state without a drawable shows nothing.
    auto* drawable = ticked ? onDrawable.get() : offDrawable.get();
    if (drawable == nullptr)
        return;

    const auto bounds = drawable->getDrawableBounds();
    // The natural size is truncated to whole pixels; an icon under one pixel on either side is not
    // drawn.
    const auto naturalWidth = (int) bounds.getWidth();
    const auto naturalHeight = (int) bounds.getHeight();

    if (naturalWidth <= 0 || naturalHeight <= 0)
        return;

    // Render at the icon's natural size, then shrink to the size shown.
    juce::Image rendering (juce::Image::ARGB, naturalWidth, naturalHeight, true, juce::NativeImageType());
    {
        // The inner scope ends this Graphics before the rendering is read below.
        juce::Graphics imageGraphics (rendering);
        const juce::Rectangle<float> naturalArea (0.0f, 0.0f, bounds.getWidth(), bounds.getHeight());
        // Maps the drawable's bounds, which need not start at the origin, onto the image's area at
        // the origin.
        drawable->draw (imageGraphics, 1.0f,
                        juce::RectanglePlacement (juce::RectanglePlacement::centred).getTransformToFit (bounds, naturalArea));
    }

    // Keeps the aspect ratio within the area less the margin. For example, a 32x24 icon in a 40x30
    // button with margin 4 gives min(26/24, 36/32) ≈ 1.083, so it is shown at 35x26.
    const auto fit = std::min ((h - margin) / bounds.getHeight(), (w - margin) / bounds.getWidth());
    const auto shownWidth = (int) std::lround (bounds.getWidth() * fit);
    const auto shownHeight = (int) std::lround (bounds.getHeight() * fit);

    // The image comes back at shownWidth times the display scale, and drawImage below maps it into
    // shownWidth logical pixels, so it stays sharp on scaled displays.
    const auto icon = downscaleImage (rendering, shownWidth, shownHeight);
    // A shown size that rounds to zero gives a null image and nothing is drawn.
    if (! icon.isValid())
        return;

    // Centres the icon in the button; the offsets are truncated to whole pixels.
    g.drawImage (icon, (int) ((w - (float) shownWidth) * 0.5f), (int) ((h - (float) shownHeight) * 0.5f),
                 shownWidth, shownHeight, 0, 0, icon.getWidth(), icon.getHeight());
}

ToggleDrawableButton::ToggleDrawableButton()
{
    setLookAndFeel (&iconLookAndFeel);
}

ToggleDrawableButton::~ToggleDrawableButton()
{
    setLookAndFeel (nullptr);
}

void ToggleDrawableButton::setDrawables (const juce::Drawable& off, const juce::Drawable& on)
{
    // Replacing the pointers destroys any copies stored earlier.
    iconLookAndFeel.offDrawable = off.createCopy();
    iconLookAndFeel.onDrawable = on.createCopy();
    repaint();
}

//==============================================================================
TitledToggleDrawableButton::TitledToggleDrawableButton()
{
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (button);

    // Starts with no title; the owner sets the text.
    titleLabel.setText ({}, juce::dontSendNotification);
    titleLabel.setFont (juce::Font (13.0f, juce::Font::plain));
    titleLabel.setJustificationType (juce::Justification::centred);
}

TitledToggleDrawableButton::~TitledToggleDrawableButton() = default;

void TitledToggleDrawableButton::resized()
{
    // The title takes the top 13 px; the button starts 3 px below it and fills the rest of the
    // height.
    titleLabel.setBounds (0, 0, getWidth(), 13);
    button.setBounds (0, 16, getWidth(), getHeight() - 16);
}

//==============================================================================
void ToggleTextButtonSolo::ToggleTextButtonLF::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                                 bool highlighted, bool down)
{
    drawWholeButtonAsTickBox (*this, g, button, highlighted, down);
}

void ToggleTextButtonSolo::ToggleTextButtonLF::drawTickBox (juce::Graphics& g, juce::Component& component,
                                                            float, float, float w, float h,
                                                            bool ticked, bool, bool highlighted, bool)
{
    // With no fixed height, a 20 px button draws 18 px text.
    g.setFont (textHeight == -1 ? 0.9f * (float) component.getHeight() : (float) textHeight);

    // Red when ticked and grey when not; highlighting only changes the shade.
    if (ticked)
        g.setColour (juce::Colour (highlighted ? 0xffdc0000 : 0xffff0000));
    else
        g.setColour (juce::Colour (highlighted ? 0xffa0a0a0 : 0xff787878));

    // Text too wide for the button is shortened with an ellipsis.
    g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::centred, true);
}

ToggleTextButtonSolo::ToggleTextButtonSolo()
{
    // Detached again in the destructor, before the member look-and-feel is destroyed.
    setLookAndFeel (&textLookAndFeel);
}

ToggleTextButtonSolo::~ToggleTextButtonSolo()
{
    setLookAndFeel (nullptr);
}
