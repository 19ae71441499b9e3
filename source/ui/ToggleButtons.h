#pragma once

#include <JuceHeader.h>

// Shrinks an image in halving steps (none by more than a factor of two) to width x height logical pixels
// times the scale of the display the editor is on. A null source, or a target of less than one physical
// pixel, gives a null image.
juce::Image downscaleImage (const juce::Image& source, int width, int height);

// A toggle button that shows one of two vector icons, for off and on, and nothing else.
class ToggleDrawableButton : public juce::ToggleButton
{
public:
    class ToggleDrawableButtonLF : public juce::LookAndFeel_V3
    {
    public:
        ToggleDrawableButtonLF() = default;
        ~ToggleDrawableButtonLF() override = default;

        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                          bool ticked, bool isEnabled,
                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        std::unique_ptr<juce::Drawable> offDrawable;
        std::unique_ptr<juce::Drawable> onDrawable;
        float margin = 0.0f; // taken off the width and the height before the icon is fitted
    };

    ToggleDrawableButton();
    ~ToggleDrawableButton() override;

    // Stores copies of both icons; the caller keeps its drawables.
    void setDrawables (const juce::Drawable& off, const juce::Drawable& on);

    ToggleDrawableButtonLF iconLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleDrawableButton)
};

// An icon toggle with a 13 px title above it.
class TitledToggleDrawableButton : public juce::Component
{
public:
    TitledToggleDrawableButton();
    ~TitledToggleDrawableButton() override;

    void resized() override;

    ToggleDrawableButton button;
    juce::Label titleLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitledToggleDrawableButton)
};

// A toggle button drawn as one centred word whose colour shows the state: red when on, grey when off.
class ToggleTextButtonSolo : public juce::ToggleButton
{
public:
    class ToggleTextButtonLF : public juce::LookAndFeel_V3
    {
    public:
        ToggleTextButtonLF() = default;
        ~ToggleTextButtonLF() override = default;

        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                          bool ticked, bool isEnabled,
                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::String text;   // the word shown
        int textHeight = -1; // in pixels; -1 draws it at 0.9 times the button's height
    };

    ToggleTextButtonSolo();
    ~ToggleTextButtonSolo() override;

    ToggleTextButtonLF textLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleTextButtonSolo)
};
