// The waveform view: how a history groups samples into points, how both rings are drained in step, the
// logarithmic level scale of an envelope and the automatic level reduction with its floor (the programme
// stays visible after a burst far above full scale), drag and wheel gain, the output envelope lined up
// with the input by the latency, a view without area, and a snapshot with probes at the rows the level
// scale predicts.
#include "ControlTestSupport.h"

#include "ui/WaveformView.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace controltest;

namespace
{
// Two prepared rings, as the exchange block holds them, attached to a view.
struct ViewWithRings
{
    ViewWithRings (int width, int height)
    {
        input.reset (4096);
        output.reset (4096);
        view.inputRing = &input;
        view.outputRing = &output;
        view.setSize (width, height);
    }

    void setSamplesPerPoint (int spp)
    {
        view.samplesPerPoint = spp;
        for (auto* h : view.histories)
            h->samplesPerPoint = spp;
    }

    static void pushTo (WaveformRing& ring, const std::vector<float>& block)
    {
        const float* channels[] = { block.data() };
        ring.push (channels, (int) block.size(), 1);
    }

    // Feeds both signals through the rings, at most a ring's length per pull.
    template <typename InFn, typename OutFn>
    void feed (int numSamples, InFn&& inputAt, OutFn&& outputAt)
    {
        for (int start = 0; start < numSamples; start += 4096)
        {
            const auto n = std::min (4096, numSamples - start);
            std::vector<float> in ((size_t) n), out ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                in[(size_t) i] = inputAt (start + i);
                out[(size_t) i] = outputAt (start + i);
            }
            pushTo (input, in);
            pushTo (output, out);
            view.pullSamples();
        }
    }

    WaveformRing input, output;
    LiveWaveformComponent view;
};

// The heights (0 bottom .. 1 top) of the first count points of an envelope path.
std::vector<float> envelopeHeights (const juce::Path& path, int count)
{
    std::vector<float> heights;
    juce::Path::Iterator it (path);
    while (it.next() && (int) heights.size() < count)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            heights.push_back (it.y1);
    return heights;
}

bool isGrey (juce::Colour c, int minimum = 30)
{
    return c.getRed() >= minimum && std::abs (c.getRed() - c.getGreen()) <= 3 && std::abs (c.getRed() - c.getBlue()) <= 3;
}

bool isBlack (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue() <= 6; }
} // namespace

TEST (WaveformHistory, GroupsSamplesIntoPoints)
{
    WaveformHistory history (4);
    ASSERT_EQ (history.points.size(), 600);
    EXPECT_EQ (history.writePosition.load(), 0);

    // After a clear the first sample completes an empty point at once and opens the next.
    history.pushSample (0.5f);
    EXPECT_EQ (history.writePosition.load(), 1);
    EXPECT_EQ (history.points[1], juce::Range<float> (0.0f, 0.0f));

    // A point then spans four samples: the one that opened it and the next three.
    for (float v : { 0.2f, 0.9f, 0.1f })
        history.pushSample (v);
    EXPECT_EQ (history.writePosition.load(), 1);
    history.pushSample (0.3f);
    EXPECT_EQ (history.writePosition.load(), 2);
    EXPECT_EQ (history.points[2], juce::Range<float> (0.1f, 0.9f));

    // The write position wraps after the last point.
    for (int i = 0; i < 4 * 598; ++i)
        history.pushSample (0.25f);
    EXPECT_EQ (history.writePosition.load(), 0);
    EXPECT_EQ (history.points[0], juce::Range<float> (0.25f, 0.25f));
    EXPECT_EQ (history.points[599], juce::Range<float> (0.25f, 0.25f));
    EXPECT_EQ (history.points[2], juce::Range<float> (0.1f, 0.9f));

    // A clear empties every point but keeps the write position.
    history.clear();
    EXPECT_EQ (history.writePosition.load(), 0);
    for (const auto& p : history.points)
        ASSERT_EQ (p, juce::Range<float>());

    // Fewer points: a write position beyond the end goes back to 0.
    history.writePosition = 550;
    history.setPointCount (500);
    EXPECT_EQ (history.points.size(), 500);
    EXPECT_EQ (history.writePosition.load(), 0);
    history.setPointCount (600);
    EXPECT_EQ (history.points.size(), 600);
}

TEST (WaveformView, PullsTheSameCountFromBothRings)
{
    ViewWithRings v (640, 165);
    v.setSamplesPerPoint (10);

    // Without rings nothing happens.
    LiveWaveformComponent detached;
    detached.pullSamples();

    // 500 and 800 unread samples: both histories take 500, the other 300 wait.
    ViewWithRings::pushTo (v.input, std::vector<float> (500, -0.5f));
    ViewWithRings::pushTo (v.output, std::vector<float> (800, 0.25f));
    v.view.pullSamples();
    EXPECT_EQ (v.input.numAvailable.load(), 0);
    EXPECT_EQ (v.output.numAvailable.load(), 300);

    // 500 samples at 10 per point: the empty opening point and 49 full ones, in both histories.
    EXPECT_EQ (v.view.histories[0]->writePosition.load(), 50);
    EXPECT_EQ (v.view.histories[1]->writePosition.load(), 50);
    // A point holds the magnitudes |1.2 x|.
    EXPECT_FLOAT_EQ (v.view.histories[0]->points[50].getEnd(), 0.6f);
    EXPECT_FLOAT_EQ (v.view.histories[1]->points[50].getEnd(), 0.3f);

    // Nothing more while one ring is empty; the rest follows with the next input.
    v.view.pullSamples();
    EXPECT_EQ (v.output.numAvailable.load(), 300);
    ViewWithRings::pushTo (v.input, std::vector<float> (300, 0.0f));
    v.view.pullSamples();
    EXPECT_EQ (v.input.numAvailable.load(), 0);
    EXPECT_EQ (v.output.numAvailable.load(), 0);
    EXPECT_EQ (v.view.histories[0]->writePosition.load(), 80);
    EXPECT_EQ (v.view.histories[1]->writePosition.load(), 80);
}

TEST (WaveformView, EnvelopeLevelsOnTheLogScale)
{
    // y = (ln(m * gain) + 6) / 6, limited to 0 at the bottom; anything above 0.99 lowers the gain by 0.04.
    struct Case { float magnitude, gain, height; bool lowersGain; const char* what; };
    const Case cases[] = {
        { 1.0f,             1.0f,  1.0f,        true,  "full scale on the top edge" },
        { std::exp (-3.0f), 1.0f,  0.5f,        false, "e^-3 halfway" },
        { std::exp (-1.0f), std::exp (-1.0f), 2.0f / 3.0f, false, "gain multiplies" },
        { std::exp (-6.0f), 1.0f,  0.0f,        false, "e^-6 on the bottom edge" },
        { 1e-6f,            1.0f,  0.0f,        false, "below e^-6" },
        { 0.0f,             1.0f,  0.0f,        false, "zero: log is minus infinity" },
        { 0.5f,             0.0f,  0.0f,        false, "zero gain" },
        { -0.5f,            1.0f,  0.0f,        false, "negative: log is not a number" },
        { std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f, false, "not a number" },
        { std::numeric_limits<float>::infinity(),  1.0f, 0.0f, false, "infinite" },
        { std::exp (-0.05f), 1.0f, 1.0f - 0.05f / 6.0f, true,  "0.9917 is above 0.99" },
        { std::exp (-0.07f), 1.0f, 1.0f - 0.07f / 6.0f, false, "0.9883 is not" },
    };

    for (const auto& c : cases)
    {
        LiveWaveformComponent view;
        view.displayGain = c.gain;
        const juce::Range<float> points[3] = { { 0.0f, c.magnitude }, { 0.0f, c.magnitude }, { 0.0f, c.magnitude } };

        juce::Path path;
        view.createEnvelopePath (path, points, 3, 2, 3);
        const auto heights = envelopeHeights (path, 3);
        ASSERT_EQ (heights.size(), 3u) << c.what;
        for (auto y : heights)
            EXPECT_NEAR (y, c.height, 1e-5f) << c.what;

        EXPECT_FLOAT_EQ (view.displayGain, c.lowersGain ? c.gain - 0.04f : c.gain) << c.what;
    }

    // The path starts after the start index, wraps around the ring and runs oldest to newest, then back
    // along the baseline.
    LiveWaveformComponent view;
    const juce::Range<float> points[4] = { { 0, std::exp (-3.0f) }, { 0, std::exp (-6.0f) }, { 0, 1e-9f }, { 0, std::exp (-1.5f) } };
    juce::Path path;
    view.createEnvelopePath (path, points, 4, 2, 4);
    const auto heights = envelopeHeights (path, 8);
    const std::vector<float> expected { 0.75f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    ASSERT_EQ (heights.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (heights[i], expected[i], 1e-5f) << i;
    EXPECT_EQ (path.getBounds(), juce::Rectangle<float> (0.0f, 0.0f, 3.0f, 0.75f));
}

TEST (WaveformView, FullScaleLowersTheGainUntilBelowTheTop)
{
    // Samples of 1 (magnitude 1.2) in both histories. Every paint lowers the gain by 0.04 per envelope
    // still above 0.99: 1.0 -> 0.92 -> 0.84 -> 0.76, where 1.2 * 0.76 = 0.912 < exp(-0.06) stops it.
    ViewWithRings v (300, 100);
    v.setSamplesPerPoint (4);
    v.feed (4 * 601, [] (int) { return 1.0f; }, [] (int) { return 1.0f; });

    std::vector<float> gains;
    for (int i = 0; i < 6; ++i)
    {
        snapshot (v.view);
        gains.push_back (v.view.displayGain);
    }

    const std::vector<float> expected { 0.92f, 0.84f, 0.76f, 0.76f, 0.76f, 0.76f };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (gains[i], expected[i], 1e-5f) << "paint " << i;
    EXPECT_LE (1.2f * v.view.displayGain, std::exp (-0.06f));
}

TEST (WaveformView, ProgrammeIsVisibleAgainSoonAfterAHugeBurst)
{
    // The display's timing at 48 kHz: 960 samples and one paint per 20 ms tick, 420 samples per point,
    // 12 points of latency. Programme at -12 dBFS in, -16 dBFS out; from 1.0 to 1.05 s a burst at
    // +32 dBFS in both, far above the top of the scale.
    ViewWithRings v (640, 165);
    v.setSamplesPerPoint (420);
    v.view.latencyInSamples = 5120;
    v.view.latencyInPoints = 12;

    constexpr int rate = 48000, tick = 960;
    const auto programme = [] (int i) { return 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / (float) rate); };
    const auto isBurst = [] (int i) { return i >= rate && i < rate + rate / 20; };
    const auto input = [&] (int i) { return isBurst (i) ? 40.0f : programme (i); };
    const auto output = [&] (int i) { return isBurst (i) ? 40.0f : 0.6f * programme (i); };

    // The height of the newest points of the output envelope, as the view draws them.
    const auto newestOutputHeight = [&v]
    {
        auto& history = *v.view.histories[1];
        juce::Path path;
        const auto count = WaveformHistory::numPoints - v.view.latencyInPoints;
        v.view.createEnvelopePath (path, history.points.begin(), history.points.size(),
                                   history.writePosition.load() + v.view.latencyInPoints, count);
        const auto heights = envelopeHeights (path, count);
        return *std::min_element (heights.end() - 10, heights.end());
    };

    const auto burstEnd = rate + rate / 20;
    const auto recoveredBy = burstEnd + rate / 4; // a quarter of a second after the burst
    float heightBefore = 0.0f;

    for (int start = 0; start < 3 * rate; start += tick)
    {
        v.feed (tick, [&] (int i) { return input (start + i); }, [&] (int i) { return output (start + i); });
        snapshot (v.view);

        if (start + tick == rate)
            heightBefore = newestOutputHeight();

        if (start >= recoveredBy)
        {
            ASSERT_GT (newestOutputHeight(), 0.5f) << "flat " << (double) (start - burstEnd) / rate
                                                   << " s after the burst, gain " << v.view.displayGain;
        }
    }

    EXPECT_GT (heightBefore, 0.6f);
    EXPECT_GE (v.view.displayGain, 0.5f); // no lower than dragging can take it

    // Two seconds after the burst: the programme fills the newer part of the view, the burst the older.
    const auto image = snapshot (v.view);
    writePng (image, "waveform_after_burst");
    const auto cyanRows = [&image] (int x) { return countPixels (image, { x, 1, 1, 163 }, [] (juce::Colour c) { return isCyanish (c); }); };
    EXPECT_GT (cyanRows (500), 70);
    EXPECT_GT (cyanRows (540), 70);
}

TEST (WaveformView, DragAndWheelChangeTheDisplayedLevel)
{
    LiveWaveformComponent view;
    view.setSize (640, 165);

    // Drag: gain - 0.001 * distance from the mouse-down point (downwards positive), limited to 0.5 .. 20.
    struct DragCase { float startGain; float dy; int events; float expected; };
    const DragCase drags[] = {
        { 1.0f, 100.0f, 1, 0.9f },
        { 1.0f, -100.0f, 1, 1.1f },
        { 1.0f, 100.0f, 2, 0.8f },      // every event applies the whole distance again
        { 1.0f, 0.4f, 3, 1.0f },        // the distance is rounded to whole pixels
        { 1.0f, 600.0f, 1, 0.5f },
        { 19.9f, -500.0f, 1, 20.0f },
        { 0.3f, 0.0f, 1, 0.5f },        // below the lower limit after an automatic reduction
    };

    for (const auto& d : drags)
    {
        view.displayGain = d.startGain;
        const juce::Point<float> down (300.0f, 80.0f);
        for (int i = 0; i < d.events; ++i)
            view.mouseDrag (mouseEvent (view, down.translated (0.0f, d.dy), down, leftButton, 1, true));
        EXPECT_NEAR (view.displayGain, d.expected, 1e-5f) << "start " << d.startGain << ", dy " << d.dy << ", events " << d.events;
    }

    // Wheel: gain - 1.2 * deltaY when |deltaY| > 0.003, limited to 0.5 .. 5.
    struct WheelCase { float startGain; float deltaY; float expected; };
    const WheelCase wheels[] = {
        { 1.0f, 0.003f, 1.0f },
        { 1.0f, -0.003f, 1.0f },
        { 1.0f, 0.1f, 0.88f },
        { 1.0f, -0.1f, 1.12f },
        { 1.0f, -2.0f, 3.4f },
        { 1.0f, -10.0f, 5.0f },
        { 1.0f, 1.0f, 0.5f },
        { 1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f },
        { 1.0f, std::numeric_limits<float>::infinity(), 0.5f },
    };

    for (const auto& w : wheels)
    {
        view.displayGain = w.startGain;
        juce::MouseWheelDetails details {};
        details.deltaY = w.deltaY;
        view.mouseWheelMove (mouseEvent (view, { 300.0f, 80.0f }, { 300.0f, 80.0f }, {}), details);
        EXPECT_NEAR (view.displayGain, w.expected, 1e-5f) << "deltaY " << w.deltaY;
    }
}

TEST (WaveformView, OutputEnvelopeIsLinedUpByTheLatency)
{
    // A burst of 20 points in the input, the same burst 12 points later and lower in the output (as the
    // processing delays it). With latencyInPoints 12 the cyan output burst stands exactly in front of
    // the white input burst: no column shows input alone down to the baseline.
    constexpr int spp = 8, latency = 12;
    ViewWithRings v (600 - latency, 165);
    v.setSamplesPerPoint (spp);
    v.view.latencyInSamples = latency * spp;
    v.view.latencyInPoints = latency;

    const int total = 600 * spp + 1;
    auto burst = [] (int sample, int firstPoint) { const int p = sample / spp; return p >= firstPoint && p < firstPoint + 20; };
    v.feed (total,
            [&] (int i) { return burst (i, 300) ? 0.5f : 0.0f; },
            [&] (int i) { return burst (i, 300 + latency) ? 0.25f : 0.0f; });

    const auto image = snapshot (v.view);
    writePng (image, "waveform_latency_alignment");

    // y = 0.4 (well inside both bursts) lies at row 165 * 0.6 = 99.
    int cyanColumns = 0, inputOnlyColumns = 0;
    for (int x = 2; x < image.getWidth() - 2; ++x)
    {
        const auto c = image.getPixelAt (x, 99);
        if (isCyanish (c)) ++cyanColumns;
        else if (isGrey (c, 20)) ++inputOnlyColumns;
    }

    EXPECT_GE (cyanColumns, 18);
    EXPECT_LE (cyanColumns, 21);
    EXPECT_LE (inputOnlyColumns, 1) << "input burst not covered by the output burst";

    // Above the output burst (y 0.8) the input shows through as grey (y 0.915), and the cyan lies below.
    int x0 = -1;
    for (int x = 0; x < image.getWidth() && x0 < 0; ++x)
        if (isCyanish (image.getPixelAt (x, 99)))
            x0 = x;
    ASSERT_GE (x0, 0);
    EXPECT_TRUE (isGrey (image.getPixelAt (x0 + 10, 23), 20)) << image.getPixelAt (x0 + 10, 23).toDisplayString (true);
    EXPECT_TRUE (isCyanish (image.getPixelAt (x0 + 10, 45))) << image.getPixelAt (x0 + 10, 45).toDisplayString (true);
}

TEST (WaveformView, SnapshotWithLevelsAtPredictedRows)
{
    // A new view: every point {0, 0}, both envelopes flat on the bottom edge, so nothing but black, the
    // vignette and the border shows.
    ViewWithRings v (640, 165);
    {
        const auto empty = snapshot (v.view);
        EXPECT_EQ (countPixels (empty, empty.getBounds().reduced (1), [] (juce::Colour c) { return ! isBlack (c); }), 0);
    }

    // Input at |1.2 x| = e^-2 (y 2/3, row 55), output at e^-4 (y 1/3, row 110), latency 12 points, the
    // display's timing at 48 kHz.
    v.setSamplesPerPoint (420);
    v.view.latencyInSamples = 5120;
    v.view.latencyInPoints = 12;
    const auto in = std::exp (-2.0f) / 1.2f, out = std::exp (-4.0f) / 1.2f;
    v.feed (420 * 601, [&] (int i) { return (i % 2 == 0 ? in : -in); }, [&] (int i) { return (i % 2 == 0 ? out : -out); });

    const auto image = snapshot (v.view);
    writePng (image, "waveform_view");
    EXPECT_FLOAT_EQ (v.view.displayGain, 1.0f) << "nothing reached the top";

    // The vignette darkens by 0.6 * distance from the centre / (w / 2).
    auto vignette = [] (int x, int y) { return 1.0f - 0.6f * std::hypot ((float) x + 0.5f - 320.0f, (float) y + 0.5f - 82.5f) / 320.0f; };
    auto expectShade = [&] (int x, int y, float r, float g, float b)
    {
        const auto c = image.getPixelAt (x, y);
        const auto k = vignette (x, y);
        EXPECT_NEAR (c.getRed(), r * k, 3.0f) << x << ", " << y << ": " << c.toDisplayString (true);
        EXPECT_NEAR (c.getGreen(), g * k, 3.0f) << x << ", " << y << ": " << c.toDisplayString (true);
        EXPECT_NEAR (c.getBlue(), b * k, 3.0f) << x << ", " << y << ": " << c.toDisplayString (true);
    };

    for (int x : { 100, 320, 540 })
    {
        expectShade (x, 30, 0, 0, 0);         // above both envelopes
        expectShade (x, 53, 0, 0, 0);         // just above the input's edge (row 55)
        expectShade (x, 58, 76, 76, 76);      // input only: white at alpha 76 over black
        expectShade (x, 107, 76, 76, 76);     // just above the output's edge (row 110)
        expectShade (x, 113, 0, 255, 255);   // output in front
        expectShade (x, 160, 0, 255, 255);
    }

    // The grey border over the edge.
    for (auto p : { juce::Point<int> (0, 80), juce::Point<int> (639, 80), juce::Point<int> (320, 0), juce::Point<int> (320, 164) })
        EXPECT_TRUE (closeTo (image.getPixelAt (p.x, p.y), 0xff6e6e6e, 1)) << p.toString();
}

TEST (WaveformView, ViewWithoutAreaMakesNoImage)
{
    // JUCE asserts on an image without pixels (which fails the test): no vignette is made for a width or
    // height of 0, and painting still works.
    for (auto size : { juce::Point<int> (0, 165), juce::Point<int> (640, 0) })
    {
        LiveWaveformComponent view;
        view.setSize (size.x, size.y);
        EXPECT_FALSE (view.vignetteImage.isValid()) << size.toString();

        juce::Image target (juce::Image::ARGB, 4, 4, true);
        juce::Graphics g (target);
        view.paint (g);
        EXPECT_EQ (target.getPixelAt (2, 2).getAlpha(), 255);
    }

    LiveWaveformComponent view;
    view.setSize (640, 165);
    EXPECT_TRUE (view.vignetteImage.isValid());
    view.setSize (0, 165);
    EXPECT_FALSE (view.vignetteImage.isValid());
}
