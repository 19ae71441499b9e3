#pragma once

#include <JuceHeader.h>

// Drop-down list with a caption to its left: black box, cyan text, a small filled down-triangle and a
// black popup list, all in 12 px fonts.
class ComboBoxWithLabel : public juce::ComboBox
{
public:
    class BoxLookAndFeel : public juce::LookAndFeel_V3
    {
    public:
        BoxLookAndFeel();

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        juce::Font getPopupMenuFont() override;
    };

    ComboBoxWithLabel();
    ~ComboBoxWithLabel() override;

    juce::Label nameLabel; // the caption; the owner sets its text

private:
    BoxLookAndFeel boxLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboBoxWithLabel)
};
