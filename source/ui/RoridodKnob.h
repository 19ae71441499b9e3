#pragma once

#include <JuceHeader.h>

// The editor's rotary control: a bare arc with the value text inside the ring and a title label above.
// A click that is not a drag either opens the value editor (on the value text) or moves the value to the
// clicked direction; dragging, the wheel, double-click and text entry are the slider's own.
class RoridodKnob : public juce::Slider
{
public:
    class RoridodNewKnobLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        RoridodNewKnobLookAndFeel() = default;

        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
        juce::Label* createSliderTextBox (juce::Slider&) override;
        juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

        // The value box made most recently; the slider owns it, this only follows the newest one.
        juce::Label* textBoxLabel = nullptr;
    };

    RoridodKnob();
    ~RoridodKnob() override;

    // Binds the knob to one parameter and makes the parameter ID the knob's component ID.
    void attachToParameter (const juce::String& parameterID, juce::AudioProcessorValueTreeState& state);

    void setSuffix (const juce::String& suffix);

    // Font height of the title and of the value text.
    void setFontHeight (int height);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;

    // Proportion of the range that a click at `position` selects, for a knob of the given size: the
    // direction from the component's centre, in the slider's angle convention, mapped onto the arc.
    static double proportionForClick (juce::Point<int> position, int width, int height,
                                      float rotaryStartAngle, float rotaryEndAngle);

    juce::Label nameLabel;

private:
    void applyValueBoxFont();

    RoridodNewKnobLookAndFeel knobLookAndFeel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;

    int valueFontHeight = -1;         // -1 until setFontHeight; kept so a rebuilt value box gets it back
    bool pressSetDefault = false;     // the current press was an Alt-click that reset the value

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoridodKnob)
};
