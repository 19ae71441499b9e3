// The Spectral Focus panel: column and band layout, titles, the offset knobs' texts both ways, the
// effective-value labels and what refreshes them, the solo switches, that every visible point of a knob
// takes its clicks, and a snapshot of the panel.
#include "ControlTestSupport.h"

#include "ui/SpectralFocusPanel.h"

#include <array>
#include <thread>
#include <typeinfo>

using namespace controltest;

namespace
{
// Returns the first child of the slider that is a juce::Label, which these tests read and type
// into as the knob's value box, or nullptr when the slider has no such child.
juce::Label* valueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

// Gives a placeholder text instead of dereferencing nullptr, so a knob without a value box fails
// the string comparison with a readable message rather than crashing.
juce::String shownValue (RoridodKnob& knob)
{
    auto* box = valueBox (knob);
    return box != nullptr ? box->getText() : juce::String ("<no value box>");
}

class SpectralFocusPanelTest : public ::testing::Test
{
protected:
    // The 640 by 135 size fixes the layout the tests check: three columns of 213, 213 and 214
    // pixels, so the last column takes the extra pixel (213 + 213 = 426, and 640 - 426 = 214).
    SpectralFocusPanelTest() { panel.setBounds (0, 0, 640, 135); }

    // Maps 1 to LOW, 2 to MID and any other number to HIGH, matching the _band1 .. _band3 suffixes
    // of the parameter ids used below.
    SpectralFocusBand& band (int n) { return n == 1 ? panel.lowBand : (n == 2 ? panel.midBand : panel.highBand); }

    // The order sensitivity, reduction, attack, release is the index order that Case::label and
    // the [2] and [3] lookups in later tests rely on.
    std::vector<std::string> labels (int n)
    {
        auto& b = band (n);
        return { b.sensitivityLabel.getText().toStdString(), b.reductionLabel.getText().toStdString(),
                 b.attackLabel.getText().toStdString(), b.releaseLabel.getText().toStdString() };
    }

    // Solo toggle states in LOW, MID, HIGH order, compared whole against each step's expected
    // array.
    std::array<bool, 3> lit()
    {
        return { panel.lowBand.soloButton.getToggleState(), panel.midBand.soloButton.getToggleState(),
                 panel.highBand.soloButton.getToggleState() };
    }

    // Members are built in declaration order and destroyed in reverse. The settings folder scope
    // exists before the processor, and the shared look-and-feel and processor exist before the
    // panel is built from processor.sharedData. The panel goes first on teardown.
    ScopedUserSettingsFolder settingsFolder;
    RoraduRarAudioProcessor processor;
    ScopedSharedLookAndFeel sharedLookAndFeel;
    SpectralFocusControls panel { processor.sharedData };
};
} // namespace

TEST_F (SpectralFocusPanelTest, ColumnsAndBandLayout)
{
    EXPECT_EQ (panel.lowBand.getBounds(), juce::Rectangle<int> (0, 0, 213, 135));
    EXPECT_EQ (panel.midBand.getBounds(), juce::Rectangle<int> (213, 0, 213, 135));
    // HIGH is one pixel wider than the other bands, which is why its row in the table below
    // differs.
    EXPECT_EQ (panel.highBand.getBounds(), juce::Rectangle<int> (426, 0, 214, 135));

    struct Expected
    {
        SpectralFocusBand& band;
        juce::Rectangle<int> solo, sensitivityLabel, reductionLabel, attackLabel, releaseLabel;
        int leftKnobX, rightKnobX;
    };
    // In the 213-wide bands the labels are 103 wide and the knobs sit at x 24 and 127. In HIGH's
    // 214 pixels the labels grow to 104 and the knobs move to 25 and 129, and its solo button is
    // 40 wide, starting at 87.
    const Expected expected[] = {
        { panel.lowBand, { 86, 80, 41, 15 }, { 3, 5, 103, 12 }, { 106, 5, 103, 12 }, { 3, 70, 103, 12 }, { 106, 70, 103, 12 }, 24, 127 },
        { panel.midBand, { 86, 80, 41, 15 }, { 3, 5, 103, 12 }, { 106, 5, 103, 12 }, { 3, 70, 103, 12 }, { 106, 70, 103, 12 }, 24, 127 },
        { panel.highBand, { 87, 80, 40, 15 }, { 3, 5, 104, 12 }, { 107, 5, 104, 12 }, { 3, 70, 104, 12 }, { 107, 70, 104, 12 }, 25, 129 },
    };

    for (const auto& e : expected)
    {
        auto& b = e.band;
        const auto name = b.titleLabel.getText();
        // The title spans the band's full width from y 5 down to the bottom (5 + 130 = 135).
        EXPECT_EQ (b.titleLabel.getBounds(), juce::Rectangle<int> (0, 5, b.getWidth(), 130)) << name;
        EXPECT_EQ (b.soloButton.getBounds(), e.solo) << name;
        EXPECT_EQ (b.sensitivityLabel.getBounds(), e.sensitivityLabel) << name;
        EXPECT_EQ (b.reductionLabel.getBounds(), e.reductionLabel) << name;
        EXPECT_EQ (b.attackLabel.getBounds(), e.attackLabel) << name;
        EXPECT_EQ (b.releaseLabel.getBounds(), e.releaseLabel) << name;
        // Upper knobs cover y 21 .. 81 and lower ones y 86 .. 146. The upper row therefore
        // overlaps the attack and release labels (y 70 .. 82) and the solo button (from y 80), and
        // the lower row runs past the band's 135-pixel bottom.
        EXPECT_EQ (b.sensitivityKnob.getBounds(), juce::Rectangle<int> (e.leftKnobX, 21, 60, 60)) << name;
        EXPECT_EQ (b.reductionKnob.getBounds(), juce::Rectangle<int> (e.rightKnobX, 21, 60, 60)) << name;
        EXPECT_EQ (b.attackKnob.getBounds(), juce::Rectangle<int> (e.leftKnobX, 86, 60, 60)) << name;
        EXPECT_EQ (b.releaseKnob.getBounds(), juce::Rectangle<int> (e.rightKnobX, 86, 60, 60)) << name;
    }
}

TEST_F (SpectralFocusPanelTest, EveryVisiblePointOfAKnobTakesItsClicks)
{
    // The knob rows overlap the rows below them; nothing there (the empty captions of the lower knobs,
    // the info labels) may take a knob's clicks.
    for (int n = 1; n <= 3; ++n)
    {
        auto& b = band (n);

        for (auto* knob : { &b.sensitivityKnob, &b.reductionKnob, &b.attackKnob, &b.releaseKnob })
        {
            // Clipping to the band's local bounds keeps the check to pixels that can be seen,
            // since the lower knobs reach 11 pixels below the band.
            const auto visible = knob->getBounds().getIntersection (b.getLocalBounds());
            int misses = 0;
            juce::String firstMiss;

            for (int y = visible.getY(); y < visible.getBottom(); ++y)
                for (int x = visible.getX(); x < visible.getRight(); ++x)
                {
                    // getComponentAt returns the deepest component under the point, so a hit on
                    // one of the knob's own children still counts as the knob's, through
                    // isParentOf.
                    auto* hit = b.getComponentAt (x, y);

                    if (hit != knob && ! knob->isParentOf (hit))
                    {
                        // The post-increment records only the first stray pixel, while misses
                        // keeps counting every stray pixel for the report.
                        if (misses++ == 0)
                            firstMiss = juce::Point<int> (x, y).toString() + " goes to a "
                                        + (hit != nullptr ? juce::String (typeid (*hit).name()) : juce::String ("nothing"));
                    }
                }

            EXPECT_EQ (misses, 0) << b.titleLabel.getText() << " " << knob->getComponentID() << ": first at " << firstMiss;
        }
    }

    // A drag that starts in the bottom strip of an upper knob, through a real window, moves that knob:
    // 25 pixels up are a tenth of the range.
    Backdrop window (panel, 640, 135);
    ScopedDesktopWindow onScreen (window);
    PeerMouse mouse (onScreen.peer());

    for (int n = 1; n <= 3; ++n)
    {
        auto& b = band (n);

        for (auto* knob : { &b.sensitivityKnob, &b.reductionKnob })
        {
            const auto id = knob->getComponentID();
            // Each knob is set back to 0 before its drag, so the expected result is simply a tenth
            // of its range.
            setFromHost (processor, id.toRawUTF8(), 0.0f);
            pumpMessages (10);

            // The grab point is 4 pixels above the knob's bottom edge, at its centre, converted
            // from band into window coordinates. For LOW's sensitivity knob at (24, 21, 60, 60)
            // that is band point (54, 77), inside the attack label's row.
            const auto start = window.getLocalPoint (&b, juce::Point<int> (knob->getBounds().getCentreX(), knob->getBottom() - 4)).toFloat();
            mouse.drag (start, start.translated (0.0f, -25.0f));

            const auto range = knob->getMaximum() - knob->getMinimum();
            // Sensitivity spans -50 .. 50, so the target is 10. Reduction spans -40 .. 40, so the
            // target is 8. Both are checked within 0.2.
            EXPECT_NEAR (rawValue (processor, id.toRawUTF8()), range / 10.0, 0.2) << id;
        }
    }
}

TEST_F (SpectralFocusPanelTest, TitlesKnobIdsAndRanges)
{
    struct Expected { int n; const char* title; };
    for (const auto& e : { Expected { 1, "LOW" }, Expected { 2, "MID" }, Expected { 3, "HIGH" } })
    {
        auto& b = band (e.n);
        // juce::String built from the int gives "1", "2" or "3" for the id suffixes.
        const juce::String n (e.n);
        EXPECT_EQ (b.titleLabel.getText(), e.title);
        EXPECT_EQ (b.titleLabel.findColour (juce::Label::textColourId).getARGB(), 0xe600ffffu);
        EXPECT_FLOAT_EQ (b.titleLabel.getFont().getHeight(), 14.0f);
        EXPECT_TRUE (b.titleLabel.getFont().isBold());
        EXPECT_EQ (b.titleLabel.getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_FLOAT_EQ (b.sensitivityLabel.getFont().getHeight(), 12.0f);

        struct Knob { RoridodKnob& knob; juce::String id; double min, max, step; };
        const Knob knobs[] = {
            { b.sensitivityKnob, "sensitivity_band" + n, -50.0, 50.0, 0.1 },
            { b.reductionKnob, "max_reduction_band" + n, -40.0, 40.0, 0.1 },
            { b.attackKnob, "attack_band" + n, -99.0, 99.0, 1.0 },
            { b.releaseKnob, "release_band" + n, -99.0, 99.0, 1.0 },
        };

        for (const auto& k : knobs)
        {
            EXPECT_EQ (k.knob.getComponentID(), k.id);
            EXPECT_DOUBLE_EQ (k.knob.getMinimum(), k.min) << k.id;
            EXPECT_DOUBLE_EQ (k.knob.getMaximum(), k.max) << k.id;
            EXPECT_NEAR (k.knob.getInterval(), k.step, 1.0e-6) << k.id;
            // Each knob's own caption is empty but still has a 13-point font; the band's info
            // labels carry the names instead.
            EXPECT_TRUE (k.knob.nameLabel.getText().isEmpty()) << k.id;
            EXPECT_FLOAT_EQ (k.knob.nameLabel.getFont().getHeight(), 13.0f) << k.id;
        }
    }
}

TEST_F (SpectralFocusPanelTest, OffsetKnobTexts)
{
    struct Case { bool oneDecimal; double value; const char* text; };
    // Zero and positive values get a "+". A whole negative value drops the decimal even in
    // one-decimal mode (-3.0 gives "-3"), while +50.0 keeps it. Halves round away from zero, and
    // values that round to zero, including -0.0, print as "+0.0".
    const Case cases[] = {
        { true, 12.3, "+12.3" }, { true, 0.0, "+0.0" }, { true, -3.0, "-3" }, { true, -12.5, "-12.5" },
        { true, 50.0, "+50.0" }, { true, 0.25, "+0.3" }, { true, -0.25, "-0.3" }, // halves away from zero
        { true, -0.04, "+0.0" }, { true, -0.0, "+0.0" },  // rounds to zero: no "+-0.0"
        { false, 12.0, "+12" }, { false, 0.0, "+0" }, { false, -5.0, "-5" }, { false, -99.0, "-99" },
        { false, -0.0, "+0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SpectralFocusBand::offsetToText (c.value, c.oneDecimal), c.text) << c.value;

    // The knobs use them: sensitivity and reduction with one decimal, attack and release without.
    auto& b = panel.midBand;
    // Sensitivity and reduction format with one decimal, attack and release with none.
    EXPECT_EQ (b.sensitivityKnob.getTextFromValue (12.3), "+12.3");
    EXPECT_EQ (b.reductionKnob.getTextFromValue (-3.0), "-3");
    EXPECT_EQ (b.attackKnob.getTextFromValue (12.0), "+12");
    EXPECT_EQ (b.releaseKnob.getTextFromValue (-5.0), "-5");

    // Defaults, as shown in the value boxes.
    for (int n : { 1, 2, 3 })
    {
        EXPECT_EQ (shownValue (band (n).sensitivityKnob), "+0.0") << n;
        EXPECT_EQ (shownValue (band (n).reductionKnob), "+0.0") << n;
        EXPECT_EQ (shownValue (band (n).attackKnob), "+0") << n;
        EXPECT_EQ (shownValue (band (n).releaseKnob), "+0") << n;
    }

    // A host change reaches the value box only after messages are pumped, hence pumpMessages
    // before reading it.
    setFromHost (processor, "sensitivity_band2", 12.3f);
    pumpMessages (20);
    EXPECT_EQ (shownValue (b.sensitivityKnob), "+12.3");
}

TEST_F (SpectralFocusPanelTest, TypedOffsets)
{
    struct Case { RoridodKnob& knob; const char* typed; double value; };
    auto& b = panel.lowBand;
    // The sign is optional, and the unit suffix may be absent or follow the number with or without
    // a space.
    const Case cases[] = {
        { b.sensitivityKnob, "+12.5%", 12.5 }, { b.sensitivityKnob, "12.5 %", 12.5 }, { b.sensitivityKnob, "12.5", 12.5 },
        { b.attackKnob, "-20ms", -20.0 }, { b.releaseKnob, "+7 ms", 7.0 },
        { b.reductionKnob, "+3 dB", 3.0 }, { b.reductionKnob, "-4.5dB", -4.5 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (c.knob.getValueFromText (c.typed), c.value) << c.typed;

    // The second argument names the unit to strip before parsing.
    EXPECT_DOUBLE_EQ (SpectralFocusBand::offsetFromText ("+12.5%", "%"), 12.5);
    EXPECT_DOUBLE_EQ (SpectralFocusBand::offsetFromText ("+3 dB", "dB"), 3.0);

    // Typed into the value box, the text reaches the parameter.
    auto* box = valueBox (b.reductionKnob);
    ASSERT_NE (box, nullptr);
    // The synchronous notification lets the typed text be parsed and written to
    // max_reduction_band1 before the next line reads it.
    box->setText ("-4.5dB", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rawValue (processor, "max_reduction_band1"), -4.5f);
}

TEST_F (SpectralFocusPanelTest, InfoLabelsShowTheClampedEffectiveValues)
{
    for (int n : { 1, 2, 3 })
        EXPECT_EQ (labels (n), (std::vector<std::string> { "Sensitivity: 50%", "Reduction: INF", "Attack: 0ms", "Release: 0ms" })) << n;

    struct Case { const char* global; float globalValue; const char* offset; float offsetValue; int label; const char* text; };
    // The effective value is the global value plus MID's offset, clamped. 30 - 45 gives 1%, 80 +
    // 30 gives 100%, and 50 + 12.3 gives 62.3%. Reduction shows INF once the sum reaches 40 (30 +
    // 10), gives 30.5dB at 25 + 5.5, and 0dB at 10 - 20. Attack 90 + 50 caps at 99ms, and release
    // 40 + 17 gives 57ms.
    const Case cases[] = {
        { "sensitivity", 50.0f, "sensitivity_band2", 0.0f, 0, "Sensitivity: 50%" },
        { "sensitivity", 30.0f, "sensitivity_band2", -45.0f, 0, "Sensitivity: 1%" },
        { "sensitivity", 80.0f, "sensitivity_band2", 30.0f, 0, "Sensitivity: 100%" },
        { "sensitivity", 50.0f, "sensitivity_band2", 12.3f, 0, "Sensitivity: 62.3%" },
        { "max_reduction", 40.0f, "max_reduction_band2", 0.0f, 1, "Reduction: INF" },
        { "max_reduction", 30.0f, "max_reduction_band2", 10.0f, 1, "Reduction: INF" },
        { "max_reduction", 25.0f, "max_reduction_band2", 5.5f, 1, "Reduction: 30.5dB" },
        { "max_reduction", 10.0f, "max_reduction_band2", -20.0f, 1, "Reduction: 0dB" },
        { "max_reduction", 20.0f, "max_reduction_band2", 0.0f, 1, "Reduction: 20dB" },
        { "attack", 0.0f, "attack_band2", 0.0f, 2, "Attack: 0ms" },
        { "attack", 90.0f, "attack_band2", 50.0f, 2, "Attack: 99ms" },
        { "attack", 10.0f, "attack_band2", -10.0f, 2, "Attack: 0ms" },
        { "release", 10.0f, "release_band2", -30.0f, 3, "Release: 0ms" },
        { "release", 40.0f, "release_band2", 17.0f, 3, "Release: 57ms" },
    };

    for (const auto& c : cases)
    {
        // No messages are pumped before the label is read, so each case expects the refresh to
        // have happened by the time setFromHost returns on this thread.
        setFromHost (processor, c.global, c.globalValue);
        setFromHost (processor, c.offset, c.offsetValue);
        EXPECT_EQ (labels (2)[(size_t) c.label], c.text) << c.global << " " << c.globalValue << " " << c.offsetValue;
    }
}

TEST_F (SpectralFocusPanelTest, GlobalChangesRefreshEveryBandOffsetsOnlyTheirOwn)
{
    // A main knob moves: every band's label follows.
    setFromHost (processor, "attack", 20.0f);
    // Attack's offsets are all 0 here, so each band shows the global 20 ms.
    for (int n : { 1, 2, 3 })
        EXPECT_EQ (labels (n)[2], "Attack: 20ms") << n;

    // A band's offset knob moves: only that band's label changes.
    panel.midBand.attackKnob.setValue (-5.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rawValue (processor, "attack_band2"), -5.0f);
    EXPECT_EQ (labels (1)[2], "Attack: 20ms");
    EXPECT_EQ (labels (2)[2], "Attack: 15ms");
    EXPECT_EQ (labels (3)[2], "Attack: 20ms");

    // A change from another thread arrives on the message thread.
    std::thread host ([this] { setFromHost (processor, "release_band3", 33.0f); });
    host.join();
    for (int i = 0; i < 50 && labels (3)[3] != "Release: 33ms"; ++i)
        pumpMessages (10);
    EXPECT_EQ (labels (3)[3], "Release: 33ms");
    EXPECT_EQ (labels (1)[3], "Release: 0ms");
}

TEST_F (SpectralFocusPanelTest, SoloClickSequences)
{
    // The word is drawn through the button's textLookAndFeel, so the button's own text stays
    // empty.
    EXPECT_EQ (panel.midBand.soloButton.textLookAndFeel.text, "solo");
    EXPECT_TRUE (panel.midBand.soloButton.getButtonText().isEmpty());

    enum Kind { clickSolo, hostSets };
    // value is the band to click or the number the host writes, solo is the expected solo_band
    // value, where 0 is no solo, and lit is the expected toggle states.
    struct Step { Kind kind; int value; float solo; std::array<bool, 3> lit; };
    const Step steps[] = {
        { clickSolo, 2, 2.0f, { false, true, false } },
        { clickSolo, 2, 0.0f, { false, false, false } },  // clicking the lit button ends the solo
        { clickSolo, 2, 2.0f, { false, true, false } },
        { clickSolo, 1, 1.0f, { true, false, false } },   // another band takes over
        { hostSets, 3, 3.0f, { false, false, true } },
        { clickSolo, 3, 0.0f, { false, false, false } },
        { clickSolo, 3, 3.0f, { false, false, true } },
        { hostSets, 0, 0.0f, { false, false, false } },
    };

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        const auto& s = steps[i];
        // A new recorder for each step keeps its events to that step alone.
        ParameterRecorder recorder (param (processor, "solo_band"));

        if (s.kind == clickSolo)
        {
            // The point (20, 7) lies inside both the 41 by 15 and the 40 by 15 solo buttons.
            click (band (s.value).soloButton, { 20.0f, 7.0f });
            // A click yields exactly one "value" event and no gesture begin or end.
            EXPECT_EQ (recorder.events(), std::vector<std::string> { "value" }) << "step " << i; // no gesture
        }
        else
        {
            // s is captured by reference, which holds because the thread is joined before the loop
            // moves on.
            std::thread hostThread ([this, &s] { setFromHost (processor, "solo_band", (float) s.value); });
            hostThread.join();
            for (int k = 0; k < 50 && lit() != s.lit; ++k)
                pumpMessages (10);
        }

        EXPECT_FLOAT_EQ (rawValue (processor, "solo_band"), s.solo) << "step " << i;
        EXPECT_EQ (lit(), s.lit) << "step " << i;
    }
}

TEST_F (SpectralFocusPanelTest, SoloButtonStartsFromTheParameter)
{
    setFromHost (processor, "solo_band", 3.0f);
    // A panel built after solo_band is already 3 shows HIGH lit with no pumping, so the
    // constructor reads the parameter's current value.
    SpectralFocusControls second (processor.sharedData);
    EXPECT_FALSE (second.lowBand.soloButton.getToggleState());
    EXPECT_FALSE (second.midBand.soloButton.getToggleState());
    EXPECT_TRUE (second.highBand.soloButton.getToggleState());
}

TEST_F (SpectralFocusPanelTest, Snapshot)
{
    // MID soloed and LOW's sensitivity at +25 give the snapshot a red solo word and a longer arc
    // to check below.
    setFromHost (processor, "solo_band", 2.0f);
    setFromHost (processor, "sensitivity_band1", 25.0f);
    pumpMessages (20);

    const auto image = snapshot (panel);
    writePng (image, "spectral-focus-panel");

    // Black ground.
    EXPECT_EQ (image.getPixelAt (10, 50).getARGB(), 0xff000000u);
    // x 220 lies inside MID, clear of its edge lines.
    EXPECT_EQ (image.getPixelAt (220, 50).getARGB(), 0xff000000u);

    // Grey edges, half inside their bands: left edge, the two column borders (MID's lines), right edge,
    // and the bottom row.
    for (auto p : { juce::Point<int> (0, 50), { 213, 50 }, { 425, 50 }, { 639, 50 }, { 100, 134 }, { 530, 134 } })
    {
        const auto c = image.getPixelAt (p.x, p.y);
        EXPECT_TRUE (closeTo (c, 0xff373737, 4)) << p.toString() << " " << c.toDisplayString (true);
    }
    // Column 212 is LOW's last column, and it stays black.
    EXPECT_EQ (image.getPixelAt (212, 50).getARGB(), 0xff000000u); // LOW has no right edge
    EXPECT_EQ (image.getPixelAt (426, 50).getARGB(), 0xff000000u); // HIGH has no left edge

    // Titles in cyan between the knob columns, above the solo buttons.
    const auto cyan = [] (juce::Colour c) { return isCyanish (c); };
    // The box x0 + 86 .. 128 lies between the left knob (which ends at x0 + 84) and the right
    // knob, and y 62 .. 79 ends just above the solo button at y 80.
    for (int x0 : { 0, 213, 426 })
        EXPECT_GT (countPixels (image, { x0 + 86, 62, 42, 17 }, cyan), 10) << x0;

    // Solo words: red in MID, grey elsewhere.
    const auto red = [] (juce::Colour c) { return isReddish (c); };
    // The red threshold keeps out the darker greys, so only the brighter grey of an unlit solo
    // word counts.
    const auto soloGrey = [] (juce::Colour c) { return isGreyish (c) && c.getRed() > 0x60; };
    // solo_band 2 lights MID's button, so only its word is red.
    EXPECT_GT (countPixels (image, { 213 + 86, 80, 41, 15 }, red), 10);
    for (int x0 : { 0, 426 })
    {
        EXPECT_EQ (countPixels (image, { x0 + 86, 80, 41, 15 }, red), 0) << x0;
        EXPECT_GT (countPixels (image, { x0 + 86, 80, 41, 15 }, soloGrey), 10) << x0;
    }

    // Knobs: track everywhere, value arc ending further round for LOW's +25 sensitivity than at 0.
    const auto track = [] (juce::Colour c) { return closeTo (c, 0xff282828, 3); };
    // The track colour appears in LOW's and MID's sensitivity knobs regardless of value.
    EXPECT_GT (countPixels (image, { 24, 21, 60, 60 }, track), 20);
    EXPECT_GT (countPixels (image, { 213 + 24, 21, 60, 60 }, track), 20);
    const auto arc = [] (juce::Colour c) { return isCyanish (c); };
    // LOW's +25 sensitivity draws more cyan arc pixels than MID's sensitivity at 0.
    EXPECT_GT (countPixels (image, { 24, 21, 60, 60 }, arc), countPixels (image, { 213 + 24, 21, 60, 60 }, arc));

    // Info label text in the top row of every band.
    for (int x0 : { 0, 213, 426 })
        EXPECT_GT (countPixels (image, { x0 + 3, 5, 103, 12 }, [] (juce::Colour c) { return isBrightText (c); }), 10) << x0;
}
