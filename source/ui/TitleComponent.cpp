/*
 * Builds the title's typeface from the embedded Montserrat Bold font data, sets it on the label at
 * 25 px in white, and releases the typeface on destruction.
 */
#include "ui/TitleComponent.h"

#include <BinaryData.h>

TitleComponent::TitleComponent()
    : titleTypeface (juce::Typeface::createSystemTypefaceFor (BinaryData::MontserratBold_ttf,
                                                              (size_t) BinaryData::MontserratBold_ttfSize))
{
    setFont (juce::Font (titleTypeface).withHeight (25.0f));
    setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
}

TitleComponent::~TitleComponent()
{
    titleTypeface = nullptr;
}
