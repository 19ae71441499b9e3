#include "ui/RoridodKnob.h"

#include <cmath>

//==============================================================================
void RoridodKnob::RoridodNewKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                               float sliderPos, float rotaryStartAngle,
                                                               float rotaryEndAngle, juce::Slider& slider)
{
    // The ring starts a little lower when the value text is taller than 12 px.
    int topInset = 0;
    if (textBoxLabel != nullptr)
        topInset = (int) std::max (0.0f, textBoxLabel->getFont().getHeight() - 12.0f);

    const auto left = (float) x + 3.0f;
    const auto top = (float) y + (float) topInset;
    const auto areaWidth = std::max (0.0f, std::max (0.0f, (float) width - 3.0f) - 3.0f);
    const auto areaHeight = std::max (0.0f, std::max (0.0f, (float) height - 3.0f) - (float) topInset);

    const auto radius = std::min (areaWidth, areaHeight) * 0.5f;
    const auto arcRadius = radius - 3.0f; // half of the 6 px stroke
    const auto centreX = left + areaWidth * 0.5f;
    const auto centreY = top + areaHeight * 0.5f;
    const auto valueAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    const juce::PathStrokeType stroke (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    juce::Path track;
    track.addCentredArc (centreX, centreY, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (juce::Colour (0xff282828));
    g.strokePath (track, stroke);

    if (slider.isEnabled())
    {
        juce::Path valueArc;
        valueArc.addCentredArc (centreX, centreY, arcRadius, arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff00bebe), centreX - arcRadius + 5.0f, centreY,
                                                 juce::Colour (0xffb4ffff), centreX + arcRadius - 5.0f, centreY,
                                                 false));
        g.strokePath (valueArc, stroke);
    }
}

juce::Label* RoridodKnob::RoridodNewKnobLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // Clicks on the value text belong to the knob: its mouseUp decides whether to open the editor. Once
    // the editor is open, clicks inside it are the editor's (placing the caret, selecting a word), so a
    // double-click there is no double-click on the knob, which would return it to its default.
    box->setInterceptsMouseClicks (false, false);
    box->onEditorShow = [box] { box->setInterceptsMouseClicks (true, true); };
    box->onEditorHide = [box] { box->setInterceptsMouseClicks (false, false); };
    textBoxLabel = box;
    return box;
}

juce::Slider::SliderLayout RoridodKnob::RoridodNewKnobLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = juce::LookAndFeel_V2::getSliderLayout (slider);

    // The value text sits inside the ring: centred, its bottom edge on the knob's horizontal mid-line.
    auto& box = layout.textBoxBounds;
    box.setWidth (box.getWidth() - 8);
    box.setX ((slider.getWidth() - box.getWidth()) / 2);
    box.setY (slider.getHeight() / 2 - box.getHeight());
    return layout;
}

//==============================================================================
RoridodKnob::RoridodKnob()
{
    setLookAndFeel (&knobLookAndFeel);
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 12);
    setNumDecimalPlacesToDisplay (1);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x000f0f0f));

    addAndMakeVisible (nameLabel);
    nameLabel.setText ({}, juce::dontSendNotification);
    nameLabel.setFont (juce::Font (14.0f));
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.attachToComponent (this, false);
    // The title only names the knob. It lies outside the knob, where it may overlap other controls (an
    // empty one over the knob above it), and must not take their clicks.
    nameLabel.setInterceptsMouseClicks (false, false);
}

RoridodKnob::~RoridodKnob()
{
    setLookAndFeel (nullptr);
    // The value box that pointer followed went with the look-and-feel change.
    knobLookAndFeel.textBoxLabel = nullptr;
    sliderAttachment.reset();
}

void RoridodKnob::attachToParameter (const juce::String& parameterID, juce::AudioProcessorValueTreeState& state)
{
    auto newAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, *this);
    sliderAttachment = std::move (newAttachment);
    setComponentID (parameterID);
}

void RoridodKnob::setSuffix (const juce::String& suffix)
{
    setTextValueSuffix (suffix);
}

void RoridodKnob::setFontHeight (int height)
{
    valueFontHeight = height;
    nameLabel.setFont (juce::Font ((float) height));
    applyValueBoxFont();
}

void RoridodKnob::applyValueBoxFont()
{
    // Only a box made by our own look-and-feel is followed by textBoxLabel; while another look-and-feel is
    // installed (in the destructor) the pointer may be stale.
    if (valueFontHeight > 0 && knobLookAndFeel.textBoxLabel != nullptr && &getLookAndFeel() == &knobLookAndFeel)
        knobLookAndFeel.textBoxLabel->setFont (juce::Font ((float) valueFontHeight));
}

void RoridodKnob::lookAndFeelChanged()
{
    // Any look-and-feel or colour change rebuilds the value box with the default font; a new default
    // look-and-feel installed by another editor does that to every open knob, so restore the chosen height.
    juce::Slider::lookAndFeelChanged();
    applyValueBoxFont();
}

void RoridodKnob::mouseDown (const juce::MouseEvent& e)
{
    // The slider treats an Alt-click as "reset to default" on the press; the release must then leave it.
    pressSetDefault = isEnabled() && isDoubleClickReturnEnabled()
                      && e.mods.withoutMouseButtons() == juce::ModifierKeys (juce::ModifierKeys::altModifier);
    juce::Slider::mouseDown (e);
}

double RoridodKnob::proportionForClick (juce::Point<int> position, int width, int height,
                                        float rotaryStartAngle, float rotaryEndAngle)
{
    const auto dy = height / 2 - position.y;
    const auto dx = width / 2 - position.x;
    auto angle = std::atan2 ((float) dy, (float) dx) - juce::MathConstants<float>::halfPi
                 + juce::MathConstants<float>::twoPi;

    if (angle < juce::MathConstants<float>::pi)
        angle += juce::MathConstants<float>::twoPi;

    const auto proportion = (angle - rotaryStartAngle) / (rotaryEndAngle - rotaryStartAngle);
    return juce::jlimit (0.0, 1.0, (double) proportion);
}

void RoridodKnob::mouseUp (const juce::MouseEvent& e)
{
    auto* valueBox = knobLookAndFeel.textBoxLabel;
    const auto wasDefaultReset = std::exchange (pressSetDefault, false);

    if (valueBox == nullptr || e.mouseWasDraggedSinceMouseDown() || wasDefaultReset || ! isEnabled())
    {
        juce::Slider::mouseUp (e);
        return;
    }

    const auto pressPosition = e.getMouseDownPosition();

    if (valueBox->getBounds().contains (pressPosition))
    {
        juce::Slider::mouseUp (e);
        valueBox->showEditor();
        return;
    }

    // Set the clicked value synchronously while the gesture that the press opened is still running, so the
    // host receives the change inside a begin/end gesture; the slider's own mouseUp then closes it.
    const auto rotary = getRotaryParameters();
    const auto proportion = proportionForClick (pressPosition, getWidth(), getHeight(),
                                                rotary.startAngleRadians, rotary.endAngleRadians);
    setValue (proportionOfLengthToValue (proportion), juce::sendNotificationSync);
    juce::Slider::mouseUp (e);
}
