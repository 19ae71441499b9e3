// The band-split handles: where they sit, the zone that catches a square, what a drag writes into
// "band1-2" and "band2-3" (at both ends of the axis and when one split is pushed against the other),
// the colours of a square, and the shade of a solo.
#include "ControlTestSupport.h"

#include "ui/BandHandles.h"
#include "ui/GainPanel.h"

#include <cmath>

using namespace controltest;

namespace
{
// Records every value assigned to a parameter's property in the state tree, in order.
class WrittenValues : private juce::ValueTree::Listener
{
public:
    explicit WrittenValues (juce::ValueTree stateTree) : state (std::move (stateTree)) { state.addListener (this); }
    ~WrittenValues() override { state.removeListener (this); }

    std::vector<std::pair<juce::String, double>> writes;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property.toString() == "value")
            writes.emplace_back (tree.getProperty ("id").toString(), (double) tree.getProperty ("value"));
    }

    juce::ValueTree state;
};

juce::MouseEvent dragEvent (juce::Component& c, juce::Point<float> press, juce::Point<float> now)
{
    return mouseEvent (c, now, press, leftButton, 1, true);
}

// A gain panel as the editor has it (640 x 160: overlay 636 x 156, mid-height 78) with Spectral Focus on
// and one tick run, so that the axis and the handles are in place.
struct PanelRig
{
    explicit PanelRig (float sampleRate = 48000.0f, float fftSize = 2048.0f)
    {
        processor.sharedData.gainFifo.resize (EditorSharedData::gainFifoFrames);
        processor.sharedData.sampleRate = sampleRate;
        processor.sharedData.fftSize = fftSize;
        setFromHost (processor, "spectralfocus", 1.0f);
        panel = std::make_unique<GainVisualizer> (processor.sharedData);
        panel->setSize (640, 160);
        panel->timerCallback();
    }

    BandVisualizer& overlay() { return panel->bandVisualizer; }

    juce::Point<float> onHandle12() { return { std::floor (overlay().getHandle12X()) + 2.0f, 78.0f }; }
    juce::Point<float> onHandle23() { return { std::floor (overlay().getHandle23X()) + 2.0f, 78.0f }; }

    ScopedUserSettingsFolder settingsFolder;
    RoraduRarAudioProcessor processor;
    ScopedSharedLookAndFeel sharedLookAndFeel;
    std::unique_ptr<GainVisualizer> panel;
};

// A lone overlay 200 x 156 on an axis from 100 to 900 Hz, so that "band1-2" at 300 Hz puts its handle at
// exactly x = 100 (the middle of the 196 px plot area plus the 2 px margin).
struct LoneOverlay
{
    LoneOverlay()
    {
        settings.logMinFrequency = std::log (100.0f);
        settings.logMaxFrequency = std::log (900.0f);
        setFromHost (processor, "spectralfocus", 1.0f);
        setFromHost (processor, "band2-3", 600.0f);
        overlay.setSize (200, 156);
        overlay.updateHandlePositions();
    }

    ScopedUserSettingsFolder settingsFolder;
    RoraduRarAudioProcessor processor;
    GainGraphSettings settings;
    BandVisualizer overlay { processor.sharedData, settings };
};
} // namespace

TEST (BandHandles, HandlesSitAtTheSplitFrequencies)
{
    PanelRig rig;
    EXPECT_NEAR (rig.overlay().getHandle12X(), 196.70f, 0.02f); // 300 Hz
    EXPECT_NEAR (rig.overlay().getHandle23X(), 451.13f, 0.02f); // 2000 Hz
    EXPECT_NEAR (rig.overlay().frequencyToProportion (1000.0f), 0.56356f, 1.0e-4f);
    EXPECT_FLOAT_EQ (rig.overlay().frequencyToProportion (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (rig.overlay().frequencyToProportion (20000.0f), 1.0f);

    // Positions change only when refreshed.
    setFromHost (rig.processor, "band1-2", 1000.0f);
    EXPECT_NEAR (rig.overlay().getHandle12X(), 196.70f, 0.02f);
    rig.panel->timerCallback();
    EXPECT_NEAR (rig.overlay().getHandle12X(), 358.17f, 0.02f);

    LoneOverlay lone;
    EXPECT_NEAR (lone.overlay.getHandle12X(), 100.0f, 1.0e-3f);
}

TEST (BandHandles, SquareCatchesThePointerInAZoneLeaningRight)
{
    LoneOverlay lone;
    auto& overlay = lone.overlay;

    struct Case { int x, y; bool hover; };
    const Case cases[] = {
        { 100, 78, true }, { 96, 78, true }, { 108, 78, true }, { 95, 78, false }, { 109, 78, false },
        { 100, 72, true }, { 100, 84, true }, { 100, 71, false }, { 100, 85, false },
        { 100, 20, false }, // the line itself does not catch
    };

    for (const auto& c : cases)
    {
        const juce::Point<float> at ((float) c.x, (float) c.y);
        overlay.mouseMove (mouseEvent (overlay, at, at, {}));
        EXPECT_EQ (overlay.isHover12(), c.hover) << c.x << ", " << c.y;
        EXPECT_FALSE (overlay.isHover23()) << c.x << ", " << c.y;
    }

    // Pointer coordinates are rounded to whole pixels.
    overlay.mouseMove (mouseEvent (overlay, { 108.4f, 78.0f }, { 108.4f, 78.0f }, {}));
    EXPECT_TRUE (overlay.isHover12());
    overlay.mouseMove (mouseEvent (overlay, { 108.6f, 78.0f }, { 108.6f, 78.0f }, {}));
    EXPECT_FALSE (overlay.isHover12());

    // No hover while a handle is dragged; the drag and the release clear it.
    overlay.mouseMove (mouseEvent (overlay, { 100.0f, 78.0f }, { 100.0f, 78.0f }, {}));
    overlay.mouseDrag (dragEvent (overlay, { 100.0f, 78.0f }, { 101.0f, 78.0f }));
    EXPECT_FALSE (overlay.isHover12());
    overlay.mouseMove (mouseEvent (overlay, { 100.0f, 78.0f }, { 100.0f, 78.0f }, {}));
    EXPECT_FALSE (overlay.isHover12());
    overlay.mouseUp (mouseEvent (overlay, { 100.0f, 78.0f }, { 100.0f, 78.0f }, {}));
    EXPECT_FALSE (overlay.isDragging12());
}

TEST (BandHandles, DragWritesTheSplitWithinTheAxisAndTheGap)
{
    enum Handle { lower, upper };
    struct Case
    {
        const char* what;
        float sampleRate, fftSize;
        Handle handle;
        float toX;                 // pointer x at the end of the drag, overlay coordinates
        double written;            // what the drag assigns
        float band12, band23;      // what the parameters then hold
    };

    const Case cases[] = {
        { "lower to the far left",       48000.0f, 2048.0f, lower, -40.0f, 70.0,   100.0f,  2000.0f },
        { "lower to the middle",         48000.0f, 2048.0f, lower, 318.0f, 741.0,  741.0f,  2000.0f },
        { "lower across the upper",      48000.0f, 2048.0f, lower, 700.0f, 1850.0, 1850.0f, 2000.0f },
        { "upper to the far right",      48000.0f, 2048.0f, upper, 700.0f, 7820.0, 300.0f,  6000.0f },
        { "upper across the lower",      48000.0f, 2048.0f, upper, -40.0f, 450.0,  300.0f,  450.0f },
        { "upper at 32 kHz, far right",  32000.0f, 1024.0f, upper, 700.0f, 8000.0, 300.0f,  6000.0f },
        { "lower at 32 kHz, far left",   32000.0f, 1024.0f, lower, -40.0f, 93.0,   100.0f,  2000.0f },
    };

    for (const auto& c : cases)
    {
        PanelRig rig (c.sampleRate, c.fftSize);
        auto& overlay = rig.overlay();
        WrittenValues written (rig.processor.sharedData.apvts->state);
        ParameterRecorder gestures (param (rig.processor, c.handle == lower ? "band1-2" : "band2-3"));

        const auto press = c.handle == lower ? rig.onHandle12() : rig.onHandle23();
        overlay.mouseDrag (dragEvent (overlay, press, { c.toX, 78.0f }));

        EXPECT_EQ (overlay.isDragging12(), c.handle == lower) << c.what;
        EXPECT_EQ (overlay.isDragging23(), c.handle == upper) << c.what;
        ASSERT_EQ (written.writes.size(), 1u) << c.what;
        EXPECT_EQ (written.writes[0].first, c.handle == lower ? "band1-2" : "band2-3") << c.what;
        EXPECT_EQ (written.writes[0].second, c.written) << c.what;
        EXPECT_FLOAT_EQ (rawValue (rig.processor, "band1-2"), c.band12) << c.what;
        EXPECT_FLOAT_EQ (rawValue (rig.processor, "band2-3"), c.band23) << c.what;
        EXPECT_EQ (gestures.events(), std::vector<std::string> { "value" }) << c.what; // no begin/end gesture

        overlay.mouseUp (dragEvent (overlay, press, { c.toX, 78.0f }));
        EXPECT_FALSE (overlay.isDragging12()) << c.what;
        EXPECT_FALSE (overlay.isDragging23()) << c.what;
    }
}

TEST (BandHandles, ADragHoldsItsHandleUntilReleased)
{
    PanelRig rig;
    auto& overlay = rig.overlay();
    const auto press = rig.onHandle12();

    // Once caught, the handle follows the pointer, even over the other square; the other never moves.
    for (float x : { 250.0f, 451.0f, 300.0f })
        overlay.mouseDrag (dragEvent (overlay, press, { x, 78.0f }));

    EXPECT_FLOAT_EQ (rawValue (rig.processor, "band2-3"), 2000.0f);
    EXPECT_GT (rawValue (rig.processor, "band1-2"), 300.0f);

    overlay.mouseUp (dragEvent (overlay, press, { 300.0f, 78.0f }));

    // A new drag that starts away from both squares writes nothing.
    WrittenValues written (rig.processor.sharedData.apvts->state);
    overlay.mouseDrag (dragEvent (overlay, { 50.0f, 78.0f }, { 400.0f, 78.0f }));
    overlay.mouseDrag (dragEvent (overlay, { 300.0f, 20.0f }, { 400.0f, 20.0f })); // on the line, not the square
    EXPECT_TRUE (written.writes.empty());
    EXPECT_FALSE (overlay.isDragging12());
    EXPECT_FALSE (overlay.isDragging23());
}

TEST (BandHandles, WhenBothSquaresAreUnderThePressTheLowerSplitWins)
{
    PanelRig rig;
    setFromHost (rig.processor, "band1-2", 1850.0f);
    rig.panel->timerCallback();
    auto& overlay = rig.overlay();
    ASSERT_NEAR (overlay.getHandle12X(), 440.67f, 0.05f);

    WrittenValues written (rig.processor.sharedData.apvts->state);
    overlay.mouseDrag (dragEvent (overlay, { 448.0f, 78.0f }, { 100.0f, 78.0f }));

    ASSERT_EQ (written.writes.size(), 1u);
    EXPECT_EQ (written.writes[0].first, "band1-2");
    EXPECT_EQ (written.writes[0].second, 145.0);
    EXPECT_FLOAT_EQ (rawValue (rig.processor, "band2-3"), 2000.0f);
}

TEST (BandHandles, GapLimitUsesTheSplitsOfTheLastRefresh)
{
    PanelRig rig;
    auto& overlay = rig.overlay();

    // The host moves "band2-3" down, but no tick has refreshed the overlay yet.
    setFromHost (rig.processor, "band2-3", 1000.0f);
    WrittenValues written (rig.processor.sharedData.apvts->state);
    overlay.mouseDrag (dragEvent (overlay, rig.onHandle12(), { 700.0f, 78.0f }));
    ASSERT_EQ (written.writes.size(), 1u);
    EXPECT_EQ (written.writes[0].second, 1850.0);
    overlay.mouseUp (dragEvent (overlay, rig.onHandle12(), { 700.0f, 78.0f }));

    // After a tick the new value limits the drag.
    setFromHost (rig.processor, "band1-2", 300.0f);
    rig.panel->timerCallback();
    written.writes.clear();
    overlay.mouseDrag (dragEvent (overlay, rig.onHandle12(), { 700.0f, 78.0f }));
    ASSERT_EQ (written.writes.size(), 1u);
    EXPECT_EQ (written.writes[0].second, 850.0);
}

TEST (BandHandles, SquareColourShowsHoverAndDrag)
{
    LoneOverlay lone;
    auto& overlay = lone.overlay;
    const juce::Point<float> square (100.0f, 78.0f);

    const auto squareAndLine = [&overlay]
    {
        const auto image = renderTransparent (overlay);
        return std::make_pair (image.getPixelAt (100, 78), image.getPixelAt (100, 20));
    };

    auto [idleSquare, idleLine] = squareAndLine();
    EXPECT_EQ (idleSquare.getARGB(), 0xffdcdcdcu);
    EXPECT_TRUE (closeTo (idleLine.withAlpha ((juce::uint8) 255), 0xffa5a5a5, 4)) << idleLine.toDisplayString (true);
    EXPECT_GT (idleLine.getAlpha(), 100);

    overlay.mouseMove (mouseEvent (overlay, square, square, {}));
    auto [hoverSquare, hoverLine] = squareAndLine();
    EXPECT_EQ (hoverSquare.getARGB(), 0xff00ffffu);
    EXPECT_TRUE (closeTo (hoverLine.withAlpha ((juce::uint8) 255), 0xffc8c8c8, 4)) << hoverLine.toDisplayString (true);

    overlay.mouseDrag (dragEvent (overlay, square, square)); // the handle moves only at the next refresh
    auto [dragSquare, dragLine] = squareAndLine();
    EXPECT_EQ (dragSquare.getARGB(), 0xff00dcdcu);
    EXPECT_TRUE (closeTo (dragLine.withAlpha ((juce::uint8) 255), 0xffc8c8c8, 4)) << dragLine.toDisplayString (true);

    overlay.mouseUp (mouseEvent (overlay, square, square, {}));
    EXPECT_EQ (squareAndLine().first.getARGB(), 0xffdcdcdcu);
}

TEST (BandHandles, SoloShadesTheBandsLeftOut)
{
    LoneOverlay lone; // handles at x 100 (300 Hz) and x 161 (600 Hz)
    ASSERT_EQ ((int) lone.overlay.getHandle23X(), 161);

    struct Case { float solo; bool low, mid, high; };
    const Case cases[] = {
        { 0.0f, false, false, false },
        { 1.0f, false, true, true },
        { 2.0f, true, false, true },
        { 3.0f, true, true, false },
    };

    for (const auto& c : cases)
    {
        setFromHost (lone.processor, "solo_band", c.solo);
        const auto image = renderTransparent (lone.overlay);

        const auto shaded = [&image] (int x) { return image.getPixelAt (x, 30).getAlpha() == 0xa6; };
        EXPECT_EQ (shaded (50), c.low) << c.solo;
        EXPECT_EQ (shaded (130), c.mid) << c.solo;
        EXPECT_EQ (shaded (185), c.high) << c.solo;
        EXPECT_EQ (shaded (98), c.low) << c.solo;   // the shade ends at the handle's line
        EXPECT_EQ (shaded (0), c.low) << c.solo;
        EXPECT_EQ (shaded (199), c.high) << c.solo;
    }
}

TEST (BandHandles, NothingIsDrawnWhileSpectralFocusIsOff)
{
    LoneOverlay lone;
    setFromHost (lone.processor, "solo_band", 2.0f);
    EXPECT_FALSE (opaqueBounds (renderTransparent (lone.overlay)).isEmpty());

    setFromHost (lone.processor, "spectralfocus", 0.0f);
    EXPECT_TRUE (opaqueBounds (renderTransparent (lone.overlay)).isEmpty());
}
