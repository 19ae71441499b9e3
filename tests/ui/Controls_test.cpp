// The main controls panel: knob placement, the Reduction knob's "INF" text and typed values, the other
// knobs' parameter texts with their suffixes, and a snapshot of the 640 x 95 panel.
#include "ControlTestSupport.h"

#include "ui/Controls.h"

using namespace controltest;

namespace
{
// Returns the slider's first child Label, which is where JUCE puts the slider's value text box, or
// null if the slider has no such child.
juce::Label* findValueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

class ControlsTest : public ::testing::Test
{
protected:
    // Giving the panel its 640 x 95 size here makes every test start from the laid-out state the
    // expected bounds below assume.
    ControlsTest() { controls.setBounds (0, 0, 640, 95); }

    // Members are built in declaration order, so the processor exists before Controls is given its
    // sharedData and the shared look and feel outlives the controls.
    RoraduRarAudioProcessor processor;
    ScopedSharedLookAndFeel sharedLookAndFeel;
    Controls controls { processor.sharedData };
};
} // namespace

TEST_F (ControlsTest, KnobsSitCentredInFourCells)
{
    struct Expected { RoridodKnob& knob; const char* id; const char* title; int x; };
    const Expected expected[] = {
        { controls.sensitivityKnob, "sensitivity",   "Sensitivity", 60 },
        { controls.reductionKnob,   "max_reduction", "Reduction",   200 },
        { controls.attackKnob,      "attack",        "Attack",      340 },
        { controls.releaseKnob,     "release",       "Release",     480 },
    };

    for (const auto& e : expected)
    {
        // Worked layout: 640 minus two 40 px margins leaves 560, or four 140 px cells; a 100 px
        // knob centred in cell i sits at 40 + 140·i + 20, giving 60, 200, 340 and 480.
        EXPECT_EQ (e.knob.getBounds(), juce::Rectangle<int> (e.x, 24, 100, 72)) << e.id;
        EXPECT_EQ (e.knob.getComponentID(), e.id);
        EXPECT_EQ (e.knob.nameLabel.getText(), e.title);
        EXPECT_EQ (e.knob.nameLabel.getParentComponent(), &controls) << e.id;
        EXPECT_EQ (e.knob.nameLabel.getBounds(), juce::Rectangle<int> (e.x, 2, 100, 22)) << e.id;
        EXPECT_FLOAT_EQ (e.knob.nameLabel.getFont().getHeight(), 14.0f) << e.id;
        // ASSERT stops the test before the next line can dereference a null box.
        ASSERT_NE (findValueBox (e.knob), nullptr);
        EXPECT_FLOAT_EQ (findValueBox (e.knob)->getFont().getHeight(), 14.0f) << e.id;
    }

    // Narrower than the two 40 px margins: empty cells, every knob centred on x 40.
    controls.setBounds (0, 0, 60, 95);
    // With a width of 60, 60 − 80 leaves no room, so each cell is empty and centred on x 40, and a
    // 100 px knob starts at 40 − 50 = −10.
    for (const auto& e : expected)
        EXPECT_EQ (e.knob.getBounds(), juce::Rectangle<int> (-10, 24, 100, 72)) << e.id;
}

TEST_F (ControlsTest, ReductionValueToText)
{
    struct Case { double value; const char* text; };
    const Case cases[] = {
        { 40.0, "INF" },
        { (double) 39.9f, "INF" }, // the parameter's single-precision 39.9 lies just above 39.9
        { 39.9 + 1.0e-9, "INF" },
        { 39.9, "39.9dB" },        // exactly 39.9 is not above it
        { (double) 39.8f, "39.8dB" },
        { 12.5, "12.5dB" },
        { 0.0, "0dB" },
        { 7.1, "7.1dB" },
    };

    for (const auto& c : cases)
    {
        // The static formatter and the knob's own getTextFromValue must agree, so the text box and
        // any host display show the same string.
        EXPECT_EQ (Controls::reductionToText (c.value), c.text) << c.value;
        EXPECT_EQ (controls.reductionKnob.getTextFromValue (c.value), c.text) << c.value;
    }

    // What the knob shows for values set by the host.
    for (const auto& [hostValue, shown] : { std::pair<float, const char*> { 39.9f, "INF" }, { 39.8f, "39.8dB" },
                                            { 40.0f, "INF" }, { 0.0f, "0dB" } })
    {
        setFromHost (processor, "max_reduction", hostValue);
        // Runs the message loop so any queued update reaches the text box before its text is read.
        pumpMessages (10);
        ASSERT_NE (findValueBox (controls.reductionKnob), nullptr);
        EXPECT_EQ (findValueBox (controls.reductionKnob)->getText(), shown) << hostValue;
    }
}

TEST_F (ControlsTest, TextTypedIntoTheReductionBoxSetsTheParameter)
{
    struct Case { const char* typed; float expected; };
    const Case cases[] = {
        { "inf",     40.0f },
        { "INF",     40.0f },
        { "Inf",     40.0f },
        { "12.5 dB", 12.5f },
        { "12.5db",  12.5f }, // the 'd' goes, the 'b' ends the number
        { "12.5dB",  12.5f },
        { "7.46",    7.5f },  // snapped to the 0.1 step
        { "-3dB",    0.0f },  // limited to the range
        { "55",      40.0f },
    };

    for (const auto& c : cases)
    {
        // Each case starts from 20 dB, so typed values above, below and inside the range all move
        // the parameter from the same known value.
        setFromHost (processor, "max_reduction", 20.0f);
        pumpMessages (10);
        // Created after the reset, so it sees only the change made by the typed text.
        ParameterRecorder recorder (param (processor, "max_reduction"));

        auto* box = findValueBox (controls.reductionKnob);
        ASSERT_NE (box, nullptr);
        // A synchronous notification runs the label's listeners inside setText, so the parameter
        // can be checked on the next line without pumping messages.
        box->setText (c.typed, juce::sendNotificationSync);

        EXPECT_NEAR (rawValue (processor, "max_reduction"), c.expected, 1.0e-4) << c.typed;
        // The change must be wrapped in a begin/end gesture pair, as a host expects for edits made
        // by the user.
        EXPECT_TRUE (recorder.valuesInsideGestures()) << c.typed;
    }

    EXPECT_DOUBLE_EQ (Controls::reductionFromText ("inf"), 40.0);
    EXPECT_DOUBLE_EQ (Controls::reductionFromText ("12.5db"), 12.5);
    EXPECT_DOUBLE_EQ (Controls::reductionFromText ("12.5 dB"), 12.5);
    // Text with no leading number gives 0.
    EXPECT_DOUBLE_EQ (Controls::reductionFromText ("none"), 0.0);
}

TEST_F (ControlsTest, OtherKnobsShowTheParameterTextWithTheirSuffix)
{
    struct Case { RoridodKnob& knob; const char* id; float value; const char* text; };
    const Case cases[] = {
        { controls.sensitivityKnob, "sensitivity", 50.0f, "50%" },
        { controls.sensitivityKnob, "sensitivity", 73.0f, "73%" },
        { controls.attackKnob,      "attack",      0.0f,  "0ms" },
        { controls.attackKnob,      "attack",      12.0f, "12ms" },
        { controls.releaseKnob,     "release",     0.0f,  "0ms" },
        { controls.releaseKnob,     "release",     99.0f, "99ms" },
    };

    for (const auto& c : cases)
    {
        // The host sets the plain parameter value, and the knob must show the parameter's own text
        // with the unit suffix appended, for example 12 → "12ms".
        setFromHost (processor, c.id, c.value);
        pumpMessages (10);
        ASSERT_NE (findValueBox (c.knob), nullptr);
        EXPECT_EQ (findValueBox (c.knob)->getText(), c.text) << c.id << " " << c.value;
    }
}

TEST_F (ControlsTest, Snapshot)
{
    // Defaults: Sensitivity 50 (about half the arc), Reduction 40 (full arc), Attack and Release 0 (track only).
    Backdrop backdrop (controls, 640, 95);
    const auto image = snapshot (backdrop);
    // Writes the image out so the panel can be inspected by eye.
    writePng (image, "controls_640x95");

    struct Probe { int x, y; juce::uint32 colour; const char* what; };
    // Each probe sits 25 px inside a knob's cell at y 53 (24 + 29), on the ring's left or right
    // side; colours are compared with a tolerance by closeTo.
    const Probe probes[] = {
        { 85,  53, 0xff00bebe, "Sensitivity value arc, 9 o'clock" },
        { 134, 53, 0xff282828, "Sensitivity track, 3 o'clock" },
        { 225, 53, 0xff00bebe, "Reduction value arc, 9 o'clock" },
        { 274, 53, 0xffb4ffff, "Reduction value arc, 3 o'clock" },
        { 365, 53, 0xff282828, "Attack track, 9 o'clock" },
        { 505, 53, 0xff282828, "Release track, 9 o'clock" },
        { 110, 78, Backdrop::colour, "gap at the bottom of the Sensitivity ring" },
        { 180, 60, Backdrop::colour, "between the knobs" },
    };

    for (const auto& p : probes)
        EXPECT_TRUE (closeTo (image.getPixelAt (p.x, p.y), p.colour))
            << p.what << ": " << image.getPixelAt (p.x, p.y).toDisplayString (true);

    for (int x : { 60, 200, 340, 480 })
    {
        // The value text region is 42 px wide starting 29 px into the 100 px cell, so it is
        // centred (29 + 42 + 29 = 100); more than 5 bright pixels means text was drawn.
        EXPECT_GT (countPixels (image, { x + 29, 48, 42, 12 }, isBrightText), 5) << "value text of the knob at " << x;
        EXPECT_GT (countPixels (image, { x, 2, 100, 22 }, isBrightText), 5) << "title of the knob at " << x;
    }
}
