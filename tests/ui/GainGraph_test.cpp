// The gain graph: the frequency axis and where bins land on it, the level range and where levels land,
// the per-tick smoothing of the fast and held curves, gains that are no usable number, and the axis
// before the first tick.
#include "ControlTestSupport.h"

#include "ui/GainGraph.h"

#include <cmath>
#include <limits>

using namespace controltest;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

class GainGraphTest : public ::testing::Test
{
protected:
    GainGraphTest()
    {
        data().gainFifo.resize (EditorSharedData::gainFifoFrames);
        graph.setGainFifo (&data().gainFifo);
        graph.setSize (636, 156);
    }

    EditorSharedData& data() { return processor.sharedData; }

    void pushFrame (const std::vector<float>& frame) { ASSERT_TRUE (data().gainFifo.push (frame.data())); }
    void pushFlat (float gain) { pushFrame (std::vector<float> (FrameFifo::frameLength, gain)); }

    ScopedUserSettingsFolder settingsFolder;
    RoraduRarAudioProcessor processor;
    ScopedSharedLookAndFeel sharedLookAndFeel;
    GainGraphSettings settings;
    GainGraph graph { processor.sharedData, settings };
};

juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
} // namespace

TEST_F (GainGraphTest, AxisEndsFollowTheSampleRateAndFrameSize)
{
    struct Case { float sampleRate, fftSize; double lowHz, highHz; };
    const Case cases[] = {
        { 48000.0f, 2048.0f, 70.24, 7820.5 },
        { 44100.0f, 2048.0f, 64.54, 7185.1 },
        { 32000.0f, 1024.0f, 93.57, 10417.2 },
        { 96000.0f, 4096.0f, 70.28, 7824.3 },
    };

    EXPECT_FLOAT_EQ (settings.lastBin, 334.0f);
    EXPECT_FLOAT_EQ (settings.logLastBin, (float) std::log (334.0));

    for (const auto& c : cases)
    {
        data().sampleRate = c.sampleRate;
        data().fftSize = c.fftSize;
        graph.update(); // no frame waiting: the axis is recomputed all the same

        EXPECT_NEAR (std::exp ((double) settings.logMinFrequency), c.lowHz, 0.01) << c.sampleRate;
        EXPECT_NEAR (std::exp ((double) settings.logMaxFrequency), c.highHz, 0.1) << c.sampleRate;
    }
}

TEST_F (GainGraphTest, BinsAndFrequenciesLandOnTheLogarithmicAxis)
{
    graph.update(); // 48 kHz, frame size 2048

    // Bin -> whole-pixel x in a 636 px wide graph (plot area 2 .. 634).
    struct BinCase { float bin; int x; };
    const BinCase bins[] = {
        { 0.0f, 2 }, { 1.0f, 2 }, { 2.0f, 2 }, { 3.0f, 2 }, // below the first drawn bin: left end
        { 4.0f, 40 }, { 10.0f, 163 }, { 30.0f, 310 }, { 100.0f, 472 }, { 200.0f, 565 },
        { 333.0f, 633 },
        { 334.0f, 634 }, { 400.0f, 634 },                   // at and past the right end
    };

    for (const auto& c : bins)
        EXPECT_EQ ((int) GainGraph::xOfProportion (settings, 636, GainGraph::proportionOfBin (settings, c.bin)), c.x)
            << "bin " << c.bin;

    // Frequency -> unrounded x; bin k and its frequency k * 24000 / 1025 share a position.
    struct FrequencyCase { float hz; float x; };
    const FrequencyCase frequencies[] = {
        { 0.0f, 2.0f }, { 50.0f, 2.0f }, { 100.0f, 49.37f }, { 300.0f, 196.70f }, { 1000.0f, 358.17f },
        { 2000.0f, 451.13f }, { 3000.0f, 505.50f }, { 8000.0f, 634.0f }, { 9000.0f, 634.0f },
        { 30.0f * 24000.0f / 1025.0f, 310.80f },
    };

    for (const auto& c : frequencies)
        EXPECT_NEAR (GainGraph::xOfProportion (settings, 636, GainGraph::proportionOfFrequency (settings, c.hz)), c.x, 0.02)
            << c.hz << " Hz";
}

TEST (GainGraphMapping, LevelsLandOnTheLevelRange)
{
    struct Case { float minDb, level; int y; };
    const Case cases[] = {
        // Reduction 40 dB: range -45 .. 0 in a 156 px graph (plot area 10 .. 148).
        { -45.0f, 0.0f, 10 }, { -45.0f, 5.0f, 10 }, { -45.0f, -10.0f, 40 }, { -45.0f, -20.0f, 71 },
        { -45.0f, -40.0f, 132 }, { -45.0f, -45.0f, 147 }, { -45.0f, -100.0f, 147 },
        { -45.0f, -infinity, 147 }, { -45.0f, infinity, 10 }, { -45.0f, notANumber, 147 },
        // Reduction 0: range -10 .. 0.
        { -10.0f, -5.0f, 79 }, { -10.0f, -20.0f, 147 },
        // Deepest range.
        { -65.0f, -20.0f, 52 }, { -65.0f, -65.0f, 147 },
    };

    for (const auto& c : cases)
    {
        GainGraphSettings s;
        s.minDb = c.minDb;
        EXPECT_EQ (GainGraph::yOfLevel (s, 156, c.level), c.y) << c.minDb << " / " << c.level;
    }
}

TEST_F (GainGraphTest, LevelRangeFollowsReductionAndBandOffsetsOnEveryTick)
{
    struct Case { float reduction; bool spectralFocus; float band1, band2, band3; float minDb; };
    const Case cases[] = {
        { 40.0f, false, 0.0f, 0.0f, 0.0f, -45.0f },
        { 0.0f, false, 0.0f, 0.0f, 0.0f, -10.0f },
        { 20.0f, false, 0.0f, 0.0f, 0.0f, -25.0f },
        { 30.0f, false, 0.0f, 10.0f, -5.0f, -35.0f },  // the offsets count only with Spectral Focus
        { 30.0f, true, 0.0f, 10.0f, -5.0f, -45.0f },
        { 40.0f, true, 40.0f, 0.0f, 0.0f, -65.0f },
        { 10.0f, true, -40.0f, -40.0f, -40.0f, -10.0f },
    };

    for (const auto& c : cases)
    {
        setFromHost (processor, "max_reduction", c.reduction);
        setFromHost (processor, "spectralfocus", c.spectralFocus ? 1.0f : 0.0f);
        setFromHost (processor, "max_reduction_band1", c.band1);
        setFromHost (processor, "max_reduction_band2", c.band2);
        setFromHost (processor, "max_reduction_band3", c.band3);

        graph.update();
        EXPECT_FLOAT_EQ (settings.minDb, c.minDb) << c.reduction << " " << c.spectralFocus;
        EXPECT_FLOAT_EQ (settings.maxDb, 0.0f);
    }

    // No frame was ever queued: the curves have not moved.
    EXPECT_FLOAT_EQ (graph.getFastCurve()[100], 0.0f);
    EXPECT_FLOAT_EQ (graph.getHeldCurve()[100], 0.0f);
}

TEST_F (GainGraphTest, CurvesAdvanceOnceperTickWithTheNewestFrame)
{
    // Range -45 .. 0 dB throughout (Reduction 40).
    struct Step { std::vector<float> frames; float fast, held; };
    const Step steps[] = {
        { { 0.1f }, -6.0f, -6.0f },                            // -20 dB: both move 30 %
        { { 0.1f }, -10.2f, -10.2f },
        { {}, -10.2f, -10.2f },                                // no frame: unchanged
        { { 1.0f }, -7.14f, -9.996f },                         // easing: held recovers by only 2 %
        { { 0.1f, 0.1f, 0.1f, 1.0f }, -4.998f, -9.79608f },    // four queued: only the last counts, one step
        { { 0.0f }, -16.9986f, -20.357256f },                  // gain 0 is the bottom of the range
    };

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        for (auto gain : steps[i].frames)
            pushFlat (gain);

        graph.update();

        for (int bin : { 0, 3, 100, 333 })
        {
            EXPECT_NEAR (graph.getFastCurve()[(size_t) bin], steps[i].fast, 1.0e-3) << "step " << i << " bin " << bin;
            EXPECT_NEAR (graph.getHeldCurve()[(size_t) bin], steps[i].held, 1.0e-3) << "step " << i << " bin " << bin;
        }

        EXPECT_EQ (data().gainFifo.readIndex.load(), data().gainFifo.writeIndex.load()) << "step " << i;
    }
}

TEST_F (GainGraphTest, GainsThatAreNoUsableNumberCountAsTheFloor)
{
    struct Case { float gain; float fastAfterOneTick; };
    const Case cases[] = {
        { notANumber, -13.5f }, { 0.0f, -13.5f }, { -1.0f, -13.5f }, { -infinity, -13.5f }, // 30 % of the way to -45
        { infinity, 0.0f }, { 0.1f, -6.0f }, { 1.0f, 0.0f },
    };

    std::vector<float> frame (FrameFifo::frameLength, 1.0f);
    for (size_t i = 0; i < std::size (cases); ++i)
        frame[50 + i] = cases[i].gain;

    pushFrame (frame);
    graph.update();

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        EXPECT_NEAR (graph.getFastCurve()[50 + i], cases[i].fastAfterOneTick, 1.0e-4) << cases[i].gain;
        EXPECT_NEAR (graph.getHeldCurve()[50 + i], cases[i].fastAfterOneTick, 1.0e-4) << cases[i].gain;
    }

    // Ordinary frames afterwards bring every bin back; nothing stays stuck at a NaN.
    for (int tick = 0; tick < 5; ++tick)
    {
        pushFlat (1.0f);
        graph.update();
    }

    for (size_t bin = 0; bin < graph.getFastCurve().size(); ++bin)
    {
        ASSERT_TRUE (std::isfinite (graph.getFastCurve()[bin])) << bin;
        ASSERT_TRUE (std::isfinite (graph.getHeldCurve()[bin])) << bin;
    }

    EXPECT_GT (graph.getFastCurve()[50], -3.0f);
    EXPECT_LT (graph.getHeldCurve()[50], graph.getFastCurve()[50]); // held recovers slower

    EXPECT_EQ (GainGraph::levelOfGain (notANumber), -infinity);
    EXPECT_EQ (GainGraph::levelOfGain (-0.5f), -infinity);
    EXPECT_FLOAT_EQ (GainGraph::levelOfGain (0.1f), -20.0f);
}

TEST_F (GainGraphTest, AxisHasItsEndsBeforeTheFirstTick)
{
    // A record that no graph has touched: both ends at 1, an axis without extent.
    GainGraphSettings fresh;
    EXPECT_FLOAT_EQ (fresh.logMinFrequency, 1.0f);
    EXPECT_FLOAT_EQ (fresh.logMaxFrequency, 1.0f);
    for (float hz : { 0.0f, 1.0f, 2.718f, 1000.0f })
    {
        const auto p = GainGraph::proportionOfFrequency (fresh, hz);
        EXPECT_TRUE (std::isfinite (p)) << hz;
        EXPECT_FLOAT_EQ (p, 0.0f) << hz;
    }

    // The graph places its axis and level range when it gets its FIFO, so its first paint needs no tick.
    EXPECT_FLOAT_EQ (settings.minDb, -45.0f);
    EXPECT_NEAR (std::exp ((double) settings.logMinFrequency), 70.24, 0.01);
    EXPECT_NEAR (std::exp ((double) settings.logMaxFrequency), 7820.5, 0.1);

    const auto beforeTick = render (graph);
    graph.update();
    EXPECT_TRUE (sameImages (beforeTick, render (graph)));
}

TEST (GainGraphLabels, FrequencyCaptions)
{
    struct Case { float hz; const char* text; };
    const Case cases[] = {
        { 100.0f, "100Hz" }, { 300.0f, "300Hz" }, { 1000.0f, "1kHz" }, { 3000.0f, "3kHz" },
        { 99.6f, "100Hz" }, { 2500.0f, "2.5kHz" }, { 1049.0f, "1kHz" }, { 1050.0f, "1.1kHz" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (GainGraph::frequencyLabelText (c.hz), c.text) << c.hz;
}

TEST_F (GainGraphTest, OutlinesStartAndEndOnTheTopLine)
{
    // Everything strongly reduced; still both ends of the fast line sit on the 0 dB line (y 10).
    for (int tick = 0; tick < 30; ++tick)
    {
        pushFlat (0.0f);
        graph.update();
    }

    const auto image = render (graph);
    writePng (image, "gain-graph-floor");

    const auto cyan = [] (juce::Colour c) { return isCyanish (c); };
    EXPECT_GT (countPixels (image, { 0, 7, 5, 7 }, cyan), 0);      // left end, near the top line
    EXPECT_GT (countPixels (image, { 630, 7, 6, 7 }, cyan), 0);    // right end
    EXPECT_GT (countPixels (image, { 300, 142, 40, 9 }, cyan), 0); // the middle lies on the bottom
    EXPECT_EQ (countPixels (image, { 300, 60, 40, 40 }, cyan), 0);
}
