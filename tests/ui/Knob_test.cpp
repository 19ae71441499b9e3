// The rotary knob: layout and drawing of a 100 x 72 knob, the click, drag, double-click and Alt-click
// behaviour against a real parameter, clicks through a window into an open value editor, host changes
// from another thread, and the value box's font.
#include "ControlTestSupport.h"

#include "ui/RoridodKnob.h"

#include <thread>

using namespace controltest;

namespace
{
// "max_reduction": 0 to 40 dB in steps of 0.1, default 40; proportions map onto it without rounding.
constexpr const char* parameterID = "max_reduction";

// Returns the slider's first Label child, which holds the value text, or null if there is none;
// tests look it up again each time because the box can be rebuilt.
juce::Label* findValueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

// The processor is declared before the knob, so the knob and its parameter binding are destroyed
// first.
class KnobTest : public ::testing::Test
{
protected:
    KnobTest()
    {
        knob.attachToParameter (parameterID, *processor.sharedData.apvts);
        // The font height is set before setBounds so the first layout already uses it; the arc
        // geometry below depends on it.
        knob.setFontHeight (14);
        knob.setBounds (0, 0, 100, 72);
    }

    // With a synchronous notification, the slider's listeners run before setKnob returns, so the
    // parameter is written by then.
    void setKnob (double value) { knob.setValue (value, juce::sendNotificationSync); }

    juce::Image render() { return renderTransparent (knob); }

    RoraduRarAudioProcessor processor;
    RoridodKnob knob;
};
} // namespace

TEST_F (KnobTest, LayoutPutsTheValueTextInsideTheRing)
{
    const auto layout = knob.getLookAndFeel().getSliderLayout (knob);
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (0, 0, 100, 60));
    // The 42 x 12 text box is centred on x 50 (29 + 21) and spans rows 24 to 36, inside the ring.
    EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (29, 24, 42, 12));

    auto* box = findValueBox (knob);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (29, 24, 42, 12));
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 14.0f);
    bool takesClicks = true, childrenTakeClicks = true;
    // Neither the box nor its children take clicks, so presses on the number reach the knob, which
    // decides whether to open the editor.
    box->getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    EXPECT_FALSE (takesClicks); // clicks on the value text go to the knob
    EXPECT_FALSE (childrenTakeClicks);
}

TEST_F (KnobTest, ArcShowsTheValueOnTheTrack)
{
    // With font 14 the arc is centred at (50, 29.5), radius 24.5, 6 px wide; the gap is at the bottom.
    struct Probe { double value; bool enabled; int x, y; juce::uint32 colour; };
    // From the centre (50, 29.5), x 25 and x 74 lie about 24.5 px away at 9 and 3 o'clock, and
    // (50, 54) lies straight below in the gap; with the rotary range 1.2π to 2.8π, 9 o'clock is
    // proportion 0.1875, so half the range covers it but not 3 o'clock.
    const Probe probes[] = {
        { 40.0, true,  25, 29, 0xff00bebe }, // left end of the gradient
        { 40.0, true,  74, 29, 0xffb4ffff }, // right end of the gradient
        { 0.0,  true,  25, 29, 0xff282828 }, // no value arc: the track shows
        { 0.0,  true,  74, 29, 0xff282828 },
        { 20.0, true,  25, 29, 0xff00bebe }, // half the range reaches 12 o'clock...
        { 20.0, true,  74, 29, 0xff282828 }, // ...not 3 o'clock
        { 40.0, false, 25, 29, 0xff282828 }, // a disabled knob shows only the track
        { 40.0, false, 74, 29, 0xff282828 },
        { 40.0, true,  50, 54, 0x00000000 }, // the gap at the bottom
    };

    for (const auto& p : probes)
    {
        setKnob (p.value);
        knob.setEnabled (p.enabled);
        const auto image = render();
        EXPECT_TRUE (closeTo (image.getPixelAt (p.x, p.y), p.colour))
            << "value " << p.value << " enabled " << p.enabled << " at " << p.x << "," << p.y
            << ": " << image.getPixelAt (p.x, p.y).toDisplayString (true);
    }
}

TEST_F (KnobTest, ClickWithoutDragJumpsToTheClickedDirection)
{
    // Directions are taken from the component's centre (50, 36).
    struct Case { int x, y; double proportion; const char* where; };
    // Angles run clockwise from 12 o'clock: left is 1.5π, giving (1.5 - 1.2) / 1.6 = 0.1875, and
    // right is 2.5π, giving 0.8125. Straight below (π) sits midway in the gap and resolves to the
    // start, while one pixel to its right falls past the end and gives 1.0.
    const Case cases[] = {
        { 50, 5,  0.5,    "straight above" },
        { 5,  36, 0.1875, "straight left" },
        { 95, 36, 0.8125, "straight right" },
        { 50, 70, 0.0,    "straight below" },
        { 51, 70, 1.0,    "just right of straight below" },
        { 50, 36, 0.1875, "the centre point (below the value box)" },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (RoridodKnob::proportionForClick ({ c.x, c.y }, 100, 72,
                                                      juce::MathConstants<float>::pi * 1.2f,
                                                      juce::MathConstants<float>::pi * 2.8f),
                     c.proportion, 1.0e-6) << c.where;

        // The start value is on the far side of each target, so a click that did not move the knob
        // would fail the check.
        setKnob (c.proportion > 0.5 ? 3.0 : 37.0);
        click (knob, { (float) c.x, (float) c.y });

        // Value = 40 × proportion, e.g. 0.1875 → 7.5.
        EXPECT_NEAR (knob.getValue(), 40.0 * c.proportion, 1.0e-4) << c.where;
        EXPECT_NEAR (rawValue (processor, parameterID), 40.0 * c.proportion, 1.0e-4) << c.where;
    }
}

TEST_F (KnobTest, ClickIsWrittenToTheParameterInsideOneGesture)
{
    setKnob (3.0);
    ParameterRecorder recorder (param (processor, parameterID));

    // From 3, a click straight above gives proportion 0.5, so 20.
    click (knob, { 50.0f, 5.0f });

    EXPECT_EQ (recorder.events(), (std::vector<std::string> { "begin", "value", "end" }));
    EXPECT_NEAR (rawValue (processor, parameterID), 20.0f, 1.0e-4);
}

TEST_F (KnobTest, VerticalDragOf250PixelsCoversTheRange)
{
    struct Case { float startValue, pixelsUp, expected; };
    // 250 px covers the whole 0 to 40 range, so 125 px → 20, 50 px → 8 and 62.5 px down from 20 →
    // 10; results are limited to 0 and 40.
    const Case cases[] = {
        { 0.0f,  125.0f,  20.0f },
        { 0.0f,  250.0f,  40.0f },
        { 0.0f,  50.0f,   8.0f },
        { 0.0f,  400.0f,  40.0f }, // limited at the end
        { 40.0f, -250.0f, 0.0f },  // dragging down decreases
        { 20.0f, -62.5f,  10.0f },
    };

    for (const auto& c : cases)
    {
        setKnob (c.startValue);
        ParameterRecorder recorder (param (processor, parameterID));

        const juce::Point<float> down (50.0f, 40.0f), end (50.0f, 40.0f - c.pixelsUp);
        knob.mouseDown (mouseEvent (knob, down, down, leftButton));
        // The drag passes through the midpoint first, so the value changes over two drag events,
        // all of which must fall inside one gesture.
        knob.mouseDrag (mouseEvent (knob, (down + end) * 0.5f, down, leftButton, 1, true));
        knob.mouseDrag (mouseEvent (knob, end, down, leftButton, 1, true));
        knob.mouseUp (mouseEvent (knob, end, down, leftButton, 1, true));

        EXPECT_NEAR (knob.getValue(), c.expected, 1.0e-4) << c.pixelsUp << " px from " << c.startValue;
        EXPECT_NEAR (rawValue (processor, parameterID), c.expected, 1.0e-4);
        EXPECT_TRUE (recorder.valuesInsideGestures()) << c.pixelsUp << " px from " << c.startValue;
    }
}

TEST_F (KnobTest, DoubleClickAndAltClickReturnToTheDefault)
{
    // (5, 36) is straight left, proportion 0.1875 × 40 = 7.5.
    const juce::Point<float> left (5.0f, 36.0f); // a plain click here selects 7.5

    // A double-click: two plain clicks, then JUCE's double-click after the second release.
    setKnob (12.0);
    click (knob, left);
    click (knob, left);
    EXPECT_NEAR (knob.getValue(), 7.5, 1.0e-4);
    // Both plain clicks have already jumped to 7.5; only the double-click event returns to the
    // default of 40.
    knob.mouseDoubleClick (mouseEvent (knob, left, left, leftButton, 2));
    EXPECT_NEAR (knob.getValue(), 40.0, 1.0e-4);
    EXPECT_NEAR (rawValue (processor, parameterID), 40.0f, 1.0e-4);

    // An Alt-click sets the default on the press; the release must not move it to the clicked angle.
    setKnob (12.0);
    ParameterRecorder recorder (param (processor, parameterID));
    const auto altClick = leftButton.withFlags (juce::ModifierKeys::altModifier);
    // The Alt press alone must set the default; the release at the same point must not move the
    // value to 7.5.
    knob.mouseDown (mouseEvent (knob, left, left, altClick));
    EXPECT_NEAR (knob.getValue(), 40.0, 1.0e-4);
    knob.mouseUp (mouseEvent (knob, left, left, altClick));
    EXPECT_NEAR (knob.getValue(), 40.0, 1.0e-4);
    EXPECT_NEAR (rawValue (processor, parameterID), 40.0f, 1.0e-4);
    EXPECT_TRUE (recorder.valuesInsideGestures());

    // The next plain click jumps again.
    click (knob, left);
    EXPECT_NEAR (knob.getValue(), 7.5, 1.0e-4);
}

TEST_F (KnobTest, ClickOnTheValueTextOpensTheEditorWithoutChangingTheValue)
{
    // A real window is needed for the value box to open its text editor.
    Backdrop window (knob, 100, 72);
    ScopedDesktopWindow onScreen (window);
    setKnob (12.0);

    auto* box = findValueBox (knob);
    ASSERT_NE (box, nullptr);
    // (50, 30) lies on the value box, so the click opens the editor instead of jumping to an
    // angle.
    click (knob, { 50.0f, 30.0f });

    EXPECT_TRUE (box->isBeingEdited());
    EXPECT_NEAR (knob.getValue(), 12.0, 1.0e-4);

    // A press elsewhere on the knob closes the editor, and its release jumps as usual.
    click (knob, { 50.0f, 5.0f });
    EXPECT_FALSE (box->isBeingEdited());
    EXPECT_NEAR (knob.getValue(), 20.0, 1.0e-4);
}

TEST_F (KnobTest, ClicksInsideAnOpenValueEditorBelongToTheEditor)
{
    // Real mouse events through a window: Sensitivity at 20 %, its default 50 %.
    knob.attachToParameter ("sensitivity", *processor.sharedData.apvts);
    knob.setSuffix ("%");
    setKnob (20.0);
    Backdrop window (knob, 100, 72);
    ScopedDesktopWindow onScreen (window);
    PeerMouse mouse (onScreen.peer());

    auto* box = findValueBox (knob);
    ASSERT_NE (box, nullptr);
    const juce::Point<float> onNumber (50.0f, 30.0f); // the value box lies at (29, 24, 42, 12)
    // Counts only the value writes a recorder saw, ignoring begin and end.
    const auto valueChanges = [] (const ParameterRecorder& r)
    {
        const auto e = r.events();
        return std::count (e.begin(), e.end(), "value");
    };

    {
        SCOPED_TRACE ("double-click on the number: the first click opens the editor, the second lands in it");
        ParameterRecorder recorder (param (processor, "sensitivity"));
        mouse.doubleClick (onNumber);
        EXPECT_NEAR (knob.getValue(), 20.0, 1.0e-4);
        EXPECT_NEAR (rawValue (processor, "sensitivity"), 20.0f, 1.0e-4);
        EXPECT_EQ (valueChanges (recorder), 0);
        ASSERT_TRUE (box->isBeingEdited());
    }

    auto* textEditor = box->getCurrentTextEditor();
    ASSERT_NE (textEditor, nullptr);

    {
        SCOPED_TRACE ("double-click inside the open editor: no write, the same editor stays open");
        ParameterRecorder recorder (param (processor, "sensitivity"));
        mouse.doubleClick (onNumber);
        EXPECT_NEAR (rawValue (processor, "sensitivity"), 20.0f, 1.0e-4);
        EXPECT_EQ (valueChanges (recorder), 0);
        EXPECT_EQ (box->getCurrentTextEditor(), textEditor);
    }

    {
        SCOPED_TRACE ("a single click in a freshly opened editor places the caret where it lands");
        // Closes the editor so the next click opens a fresh one.
        box->hideEditor (true);
        mouse.click (onNumber);
        ASSERT_TRUE (box->isBeingEdited());
        textEditor = box->getCurrentTextEditor();
        ASSERT_TRUE (textEditor->hasKeyboardFocus (false)) << "the editor takes the keyboard focus when it opens";
        const auto length = textEditor->getTotalNumChars();
        ASSERT_EQ (textEditor->getHighlightedRegion(), juce::Range<int> (0, length)) << "opens with all selected";

        // Between the first and second character of "20%".
        const auto between = textEditor->getCaretRectangleForCharIndex (1).getCentre();
        const auto inEditor = juce::Point<int> (between.x, textEditor->getHeight() / 2);
        const auto at = window.getLocalPoint (textEditor, inEditor).toFloat();
        const auto expected = textEditor->getTextIndexAt (inEditor.x, inEditor.y);
        ASSERT_GT (expected, 0);
        ASSERT_LT (expected, length);

        mouse.click (at);
        EXPECT_EQ (box->getCurrentTextEditor(), textEditor);
        EXPECT_TRUE (textEditor->getHighlightedRegion().isEmpty());
        EXPECT_EQ (textEditor->getCaretPosition(), expected);

        // What is typed there still reaches the parameter.
        textEditor->insertTextAtCaret ("5");
        EXPECT_EQ (textEditor->getText(), "250%");
        textEditor->setHighlightedRegion ({ 0, 2 });
        textEditor->insertTextAtCaret ("3");
        onScreen.peer().handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages (20); // the text editor passes Return on asynchronously
        EXPECT_FALSE (box->isBeingEdited());
        EXPECT_NEAR (rawValue (processor, "sensitivity"), 30.0f, 1.0e-4);
    }

    {
        SCOPED_TRACE ("a press elsewhere on the knob closes the editor and acts on the knob");
        mouse.click (onNumber);
        ASSERT_TRUE (box->isBeingEdited());
        mouse.click ({ 50.0f, 5.0f });
        EXPECT_FALSE (box->isBeingEdited());
        // Compared against the slider's own mapping of proportion 0.5, with a loose tolerance of
        // 0.5.
        EXPECT_NEAR (knob.getValue(), knob.proportionOfLengthToValue (0.5), 0.5);
    }

    {
        SCOPED_TRACE ("double-click on the knob itself returns to the default");
        setKnob (20.0);
        // (5, 36) is on the knob away from the box, so the double-click returns Sensitivity to its
        // default of 50.
        mouse.doubleClick ({ 5.0f, 36.0f });
        EXPECT_FALSE (box->isBeingEdited());
        EXPECT_NEAR (rawValue (processor, "sensitivity"), 50.0f, 1.0e-4);
    }
}

TEST_F (KnobTest, HostChangeFromAnotherThreadReachesTheKnob)
{
    setKnob (40.0);
    // The host write runs on another thread and is joined, so the knob can only follow through an
    // update on the message thread.
    std::thread host ([this] { setFromHost (processor, parameterID, 12.5f); });
    host.join();

    for (int i = 0; i < 50 && std::abs (knob.getValue() - 12.5) > 1.0e-4; ++i)
        pumpMessages (10);

    EXPECT_NEAR (knob.getValue(), 12.5, 1.0e-4);
    ASSERT_NE (findValueBox (knob), nullptr);
    // The box text follows the parameter's value, here "12.5".
    EXPECT_EQ (findValueBox (knob)->getText(), "12.5");
}

TEST_F (KnobTest, ValueBoxKeepsItsFontWhenTheLookAndFeelIsReinstalled)
{
    knob.setFontHeight (13);
    Backdrop window (knob, 100, 72);
    ScopedDesktopWindow onScreen (window);

    // Each editor creation installs the default look-and-feel again; JUCE then tells every window.
    juce::LookAndFeel_V4 other;
    // Installing another default look-and-feel must not reset the box's font to the
    // look-and-feel's own size.
    juce::LookAndFeel::setDefaultLookAndFeel (&other);
    auto* box = findValueBox (knob);
    ASSERT_NE (box, nullptr);
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 13.0f);

    // A colour change rebuilds the box as well.
    knob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    // Looked up again because the colour change may have replaced the box.
    box = findValueBox (knob);
    ASSERT_NE (box, nullptr);
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (knob.nameLabel.getFont().getHeight(), 13.0f);

    // Restores JUCE's built-in default so later tests do not run with this local look-and-feel.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST_F (KnobTest, AttachingCarriesTheParameterIdAndMovesTheBinding)
{
    EXPECT_EQ (knob.getComponentID(), parameterID);
    EXPECT_DOUBLE_EQ (knob.getDoubleClickReturnValue(), 40.0);

    knob.attachToParameter ("attack", *processor.sharedData.apvts);
    EXPECT_EQ (knob.getComponentID(), "attack");
    // The range comes from the new parameter, here a maximum of 99.
    EXPECT_DOUBLE_EQ (knob.getMaximum(), 99.0);

    // The old parameter is changed too: the knob must ignore it and end at the new parameter's 33.
    setFromHost (processor, parameterID, 5.0f);
    setFromHost (processor, "attack", 33.0f);
    pumpMessages (20);
    EXPECT_NEAR (knob.getValue(), 33.0, 1.0e-4);
}

TEST_F (KnobTest, SuffixFollowsTheParameterText)
{
    knob.attachToParameter ("attack", *processor.sharedData.apvts);
    knob.setSuffix ("ms");
    setKnob (12.0);

    auto* box = findValueBox (knob);
    ASSERT_NE (box, nullptr);
    // The suffix is appended to the number with no space between them.
    EXPECT_EQ (box->getText(), "12ms");
    EXPECT_EQ (knob.getTextValueSuffix(), "ms");
}
