#pragma once

#include <JuceHeader.h>

// The product title: a label drawn in the embedded Montserrat Bold at 25 px, white.
class TitleComponent : public juce::Label
{
public:
    TitleComponent();
    ~TitleComponent() override;

private:
    juce::Typeface::Ptr titleTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitleComponent)
};
