// The gain panel: its frame and the shared bounds of graph and handles, the 40 ms timer that drains the
// gain FIFO whether the panel is shown or not, the handles following Spectral Focus (without a stray
// frame while it is off), and snapshots with a steady -20 dB frame.
#include "ControlTestSupport.h"

#include "ui/GainPanel.h"

#include <cmath>

using namespace controltest;

namespace
{
class GainPanelTest : public ::testing::Test
{
protected:
    GainPanelTest()
    {
        data().gainFifo.resize (EditorSharedData::gainFifoFrames);
    }

    EditorSharedData& data() { return processor.sharedData; }

    std::unique_ptr<GainVisualizer> makePanel()
    {
        auto panel = std::make_unique<GainVisualizer> (data());
        panel->setSize (640, 160);
        return panel;
    }

    void pushFlat (float gain)
    {
        const std::vector<float> frame (FrameFifo::frameLength, gain);
        data().gainFifo.push (frame.data());
    }

    bool fifoEmpty() { return data().gainFifo.readIndex.load() == data().gainFifo.writeIndex.load(); }

    // Feeds a steady frame for as many ticks as the curves need to settle.
    void settle (GainVisualizer& panel, float gain)
    {
        for (int tick = 0; tick < 40; ++tick)
        {
            pushFlat (gain);
            panel.timerCallback();
        }
    }

    ScopedUserSettingsFolder settingsFolder;
    RoraduRarAudioProcessor processor;
    ScopedSharedLookAndFeel sharedLookAndFeel;
};

// Handle squares are the only pixels of this exact light grey.
int handleSquarePixels (const juce::Image& image)
{
    return countPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getARGB() == 0xffdcdcdc; });
}

int grey (juce::Colour c) { return c.getRed(); }
bool neutral (juce::Colour c) { return c.getRed() == c.getGreen() && c.getGreen() == c.getBlue(); }
} // namespace

TEST_F (GainPanelTest, GraphAndHandlesShareTheAreaInsideTheFrame)
{
    auto panel = makePanel();
    EXPECT_EQ (panel->gainGraph.getBounds(), juce::Rectangle<int> (2, 2, 636, 156));
    EXPECT_EQ (panel->bandVisualizer.getBounds(), juce::Rectangle<int> (2, 2, 636, 156));
    EXPECT_EQ (panel->getIndexOfChildComponent (&panel->gainGraph), 0);
    EXPECT_EQ (panel->getIndexOfChildComponent (&panel->bandVisualizer), 1);

    struct Case { int w, h; juce::Rectangle<int> children; };
    const Case cases[] = {
        { 10, 3, { 2, 2, 6, 0 } },
        { 3, 10, { 2, 2, 0, 6 } },
        { 4, 4, { 2, 2, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        panel->setSize (c.w, c.h);
        EXPECT_EQ (panel->gainGraph.getBounds(), c.children) << c.w << " x " << c.h;
        EXPECT_EQ (panel->bandVisualizer.getBounds(), c.children) << c.w << " x " << c.h;
    }

    // The settings start as the graph's record describes them, with the frame length as the right end.
    const auto& s = panel->getSettings();
    EXPECT_FLOAT_EQ (s.fastSmoothing, 0.3f);
    EXPECT_FLOAT_EQ (s.heldAttack, 0.3f);
    EXPECT_FLOAT_EQ (s.heldRelease, 0.02f);
    EXPECT_EQ (s.horizontalMargin, 2);
    EXPECT_EQ (s.topMargin, 10);
    EXPECT_EQ (s.bottomMargin, 8);
    EXPECT_FLOAT_EQ (s.firstBin, 3.0f);
    EXPECT_FLOAT_EQ (s.logFirstBin, (float) std::log (3.0));
    EXPECT_FLOAT_EQ (s.lastBin, 334.0f);
    EXPECT_FLOAT_EQ (s.logLastBin, (float) std::log (334.0));
    EXPECT_FLOAT_EQ (s.maxDb, 0.0f);
}

TEST_F (GainPanelTest, TimerDrainsTheGainFifoShownOrHidden)
{
    auto panel = makePanel();
    EXPECT_TRUE (panel->isTimerRunning());
    EXPECT_EQ (panel->getTimerInterval(), 40);

    for (bool shown : { false, true })
    {
        panel->setVisible (shown);
        const auto before = panel->gainGraph.getFastCurve()[100];

        for (int i = 0; i < 4; ++i)
            pushFlat (0.1f);

        for (int i = 0; i < 50 && ! fifoEmpty(); ++i)
            pumpMessages (20);

        EXPECT_TRUE (fifoEmpty()) << (shown ? "shown" : "hidden");
        EXPECT_LT (panel->gainGraph.getFastCurve()[100], before - 1.0f) << (shown ? "shown" : "hidden");
    }
}

TEST_F (GainPanelTest, HandlesFollowSpectralFocusFromTheStart)
{
    for (bool on : { false, true })
    {
        setFromHost (processor, "spectralfocus", on ? 1.0f : 0.0f);
        auto panel = makePanel();

        // Decided at construction, not 40 ms later, and drawn in place before the first tick.
        EXPECT_EQ (panel->bandVisualizer.isVisible(), on);
        const auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true);
        EXPECT_EQ (handleSquarePixels (image), on ? 128 : 0) << (on ? "on" : "off");
        EXPECT_EQ (image.getPixelAt (198, 80).getARGB() == 0xffdcdcdc, on) << (on ? "on" : "off");
        EXPECT_EQ (image.getPixelAt (453, 80).getARGB() == 0xffdcdcdc, on) << (on ? "on" : "off");
    }

    // Switching on shows the handles at the current splits on the next tick; off hides them.
    setFromHost (processor, "spectralfocus", 0.0f);
    auto panel = makePanel();
    panel->timerCallback();
    setFromHost (processor, "band1-2", 1000.0f);
    panel->timerCallback();
    EXPECT_FALSE (panel->bandVisualizer.isVisible());
    EXPECT_NE ((int) panel->bandVisualizer.getHandle12X(), 358); // not refreshed while off

    setFromHost (processor, "spectralfocus", 1.0f);
    panel->timerCallback();
    EXPECT_TRUE (panel->bandVisualizer.isVisible());
    EXPECT_NEAR (panel->bandVisualizer.getHandle12X(), 358.17f, 0.02f);

    setFromHost (processor, "spectralfocus", 0.0f);
    panel->timerCallback();
    EXPECT_FALSE (panel->bandVisualizer.isVisible());
}

TEST_F (GainPanelTest, HandlesAndShadeGoWithSpectralFocusBeforeTheNextTick)
{
    setFromHost (processor, "spectralfocus", 1.0f);
    setFromHost (processor, "solo_band", 2.0f);
    auto panel = makePanel();
    for (int tick = 0; tick < 20; ++tick)
    {
        pushFlat (0.1f);
        panel->timerCallback();
    }

    // Held-area pixels at the same height: shaded in band 1 (x 100), clear in band 2 (x 320).
    const auto on = panel->createComponentSnapshot (panel->getLocalBounds(), true);
    EXPECT_GT (handleSquarePixels (on), 0);
    EXPECT_LT (grey (on.getPixelAt (100, 32)), grey (on.getPixelAt (320, 32)) / 2);

    // Spectral Focus goes off; a repaint before the panel's next tick shows neither handles nor shade.
    setFromHost (processor, "spectralfocus", 0.0f);
    const auto off = panel->createComponentSnapshot (panel->getLocalBounds(), true);
    EXPECT_EQ (handleSquarePixels (off), 0);
    EXPECT_EQ (off.getPixelAt (100, 32), off.getPixelAt (320, 32)); // no shade: both held-area pixels alike
}

TEST_F (GainPanelTest, SnapshotWithSpectralFocusOff)
{
    auto panel = makePanel();
    settle (*panel, 0.1f); // -20 dB on every bin; Reduction 40 gives the range -45 .. 0 dB

    Backdrop backdrop (*panel, 640, 160);
    const auto image = snapshot (backdrop);
    writePng (image, "gain-panel-focus-off");

    // Frame, and the 1 px gap between frame and graph that shows what lies behind.
    for (auto p : { juce::Point<int> (0, 0), { 639, 159 }, { 0, 80 }, { 320, 0 }, { 639, 80 } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), 0xff6e6e6eu) << p.toString();
    EXPECT_EQ (image.getPixelAt (1, 80).getARGB(), (juce::uint32) Backdrop::colour);

    // The fast line at -20 dB: graph y 71, panel y 73, across the middle of the axis.
    const auto cyan = [] (juce::Colour c) { return isCyanish (c); };
    for (int x : { 120, 320, 560 })
    {
        EXPECT_GT (countPixels (image, { x - 1, 70, 3, 7 }, cyan), 0) << x;
        EXPECT_EQ (countPixels (image, { x - 1, 80, 3, 20 }, cyan), 0) << x;
    }

    // Held area between the line and the top: a faint neutral grey; black below the line.
    const auto held = image.getPixelAt (320, 32);
    EXPECT_TRUE (neutral (held)) << held.toDisplayString (true);
    EXPECT_GE (grey (held), 25);
    EXPECT_LE (grey (held), 42);
    EXPECT_EQ (image.getPixelAt (320, 92).getARGB(), 0xff000000u);

    // Level line at -40 dB (graph y 132) below the curve, away from frequency lines: a 1 px line on a
    // whole-pixel y, so it covers the rows above and below it by half each.
    for (int y : { 133, 134 })
    {
        const auto level = image.getPixelAt (562, y);
        EXPECT_TRUE (neutral (level)) << level.toDisplayString (true);
        EXPECT_NEAR (grey (level), 0x46 / 2, 4) << y;
    }
    EXPECT_EQ (image.getPixelAt (562, 135).getARGB(), 0xff000000u);

    // The 1 kHz line (graph x 358.17) is a faint grey column below the curve.
    const auto line = image.getPixelAt (360, 122);
    EXPECT_TRUE (neutral (line)) << line.toDisplayString (true);
    EXPECT_GT (grey (line), 5);
    EXPECT_LE (grey (line), 0x1e);

    // Captions: "0dB" at the top left, "1kHz" under its line at the bottom.
    const auto caption = [] (juce::Colour c) { return c.getRed() > 40 && neutral (c); };
    EXPECT_GT (countPixels (image, { 2, 2, 25, 11 }, caption), 5);
    EXPECT_GT (countPixels (image, { 345, 150, 30, 8 }, caption), 5);

    EXPECT_EQ (handleSquarePixels (image), 0);
}

TEST_F (GainPanelTest, SnapshotWithSpectralFocusOnAndBandTwoSoloed)
{
    auto reference = makePanel();
    settle (*reference, 0.1f);
    const auto unshaded = reference->createComponentSnapshot (reference->getLocalBounds(), true);

    setFromHost (processor, "spectralfocus", 1.0f);
    setFromHost (processor, "solo_band", 2.0f);
    auto panel = makePanel();
    settle (*panel, 0.1f);

    Backdrop backdrop (*panel, 640, 160);
    const auto image = snapshot (backdrop);
    writePng (image, "gain-panel-focus-on-solo-2");

    // Squares of the 300 Hz and 2000 Hz handles: graph x 196 and 451, mid-height 78 (panel +2).
    for (int x : { 198, 453 })
    {
        EXPECT_EQ (image.getPixelAt (x, 80).getARGB(), 0xffdcdcdcu) << x;
        EXPECT_EQ (image.getPixelAt (x - 4, 76).getARGB(), 0xffdcdcdcu) << x;
        EXPECT_EQ (image.getPixelAt (x + 3, 83).getARGB(), 0xffdcdcdcu) << x;
        EXPECT_NE (image.getPixelAt (x + 4, 80).getARGB(), 0xffdcdcdcu) << x;
    }
    EXPECT_EQ (handleSquarePixels (image), 2 * 64);

    // The outer bands are darkened, the middle band is as without Spectral Focus.
    for (int x : { 120, 560 })
    {
        const auto shadedPixel = image.getPixelAt (x, 32);
        EXPECT_LT (grey (shadedPixel), grey (unshaded.getPixelAt (x, 32)) / 2) << x;
    }
    for (int x : { 320, 400 })
        EXPECT_NEAR (grey (image.getPixelAt (x, 32)), grey (unshaded.getPixelAt (x, 32)), 1) << x;

    // The handles' lines run the full height.
    EXPECT_GT (grey (image.getPixelAt (198, 140)), 0x30);
    EXPECT_GT (grey (image.getPixelAt (453, 10)), 0x30);
}
