// The signal display: the arrangement of each "visualization" value, the change messages it follows, the
// waveform timing per sample rate (and rates that are no usable number), emptying the spectrum FIFOs
// and blackening the spectrograms on every switch, which streams a tick reads, snapshots of the four
// arrangements with probes at the rows and columns the layout predicts, and a stress test of mode
// switches against a producer thread.
#include "ControlTestSupport.h"

#include "ui/SignalDisplay.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

using namespace controltest;

namespace
{
constexpr juce::uint32 firstColour = 0xff000004;  // magma entry 0
constexpr juce::uint32 entry64Colour = 0xff51127c;
constexpr juce::uint32 entry128Colour = 0xffb73779;
constexpr juce::uint32 lastColour = 0xfffcfdbf;   // magma entry 255
constexpr juce::uint32 spectrogramBorder = 0xff505050;
constexpr juce::uint32 waveformBorder = 0xff6e6e6e;

float magnitudeForEntry (int k) { return std::exp (-12.0f + ((float) k + 0.5f) / 32.0f); }

std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }

bool blackColumn (const juce::Image& image, int x)
{
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt (x, y).getARGB() != 0xff000000)
            return false;
    return true;
}

bool allBlack (const SpectrogramComponent& view)
{
    const auto* image = view.getColumnImage();
    if (image == nullptr)
        return true;
    for (int x = 0; x < image->getWidth(); ++x)
        if (! blackColumn (*image, x))
            return false;
    return true;
}

int framesWaiting (const FrameFifo& fifo)
{
    const auto n = (int) fifo.slots.size();
    const auto d = fifo.writeIndex.load() - fifo.readIndex.load();
    return d < 0 ? d + n : d;
}

void pushBlock (WaveformRing& ring, const std::vector<float>& block)
{
    const float* channels[] = { block.data() };
    ring.push (channels, (int) block.size(), 1);
}

class SignalDisplayTest : public ::testing::Test
{
protected:
    SignalDisplayTest() { processor.prepareToPlay (48000.0, 512); }

    juce::PropertiesFile& settings() { return *data.appProperties.getUserSettings(); }

    // Stores a value and delivers the change message the way the settings file does, without waiting.
    void select (SpectrogramWrapper& display, int value)
    {
        settings().setValue ("visualization", value);
        display.changeListenerCallback (&settings());
    }

    ScopedUserSettingsFolder settingsFolder; // before the processor, whose settings holder opens the file lazily
    RoraduRarAudioProcessor processor;
    EditorSharedData& data = processor.sharedData;
};

// What a mode switch may change: the panel's and the views' visibility and bounds, and the timer.
struct Arrangement
{
    bool panelVisible;
    std::array<bool, 4> visible;
    std::array<juce::Rectangle<int>, 4> bounds;
    bool timerRunning;

    static Arrangement of (SpectrogramWrapper& d)
    {
        return { d.isVisible(),
                 { d.inputSpectrogram.isVisible(), d.outputSpectrogram.isVisible(), d.removedSpectrogram.isVisible(), d.liveWaveform.isVisible() },
                 { d.inputSpectrogram.getBounds(), d.outputSpectrogram.getBounds(), d.removedSpectrogram.getBounds(), d.liveWaveform.getBounds() },
                 d.isTimerRunning() };
    }

    std::string describe() const
    {
        juce::String s;
        s << "panel " << (panelVisible ? "shown" : "hidden") << ", timer " << (timerRunning ? "on" : "off");
        const char* names[] = { "input", "output", "removed", "waveform" };
        for (int i = 0; i < 4; ++i)
            s << "; " << names[i] << (visible[(size_t) i] ? " shown " : " hidden ") << bounds[(size_t) i].toString();
        return s.toStdString();
    }

    bool operator== (const Arrangement& o) const
    {
        return panelVisible == o.panelVisible && visible == o.visible && bounds == o.bounds && timerRunning == o.timerRunning;
    }
};

// Synthetic spectrum frames at hop t: a steady floor in bins 0..45 (entry 64 in input and output), a
// steady band in bins 46..65 (input above the top colour, output at entry 128), and above it partials
// with long reverberant tails in the input and short ones in the output.
std::vector<float> inputFrame (int t)
{
    std::vector<float> f ((size_t) FrameFifo::frameLength, magnitudeForEntry (64));
    for (int bin = 46; bin <= 65; ++bin)
        f[(size_t) bin] = 0.05f;
    for (int bin = 66; bin < FrameFifo::frameLength; ++bin)
        f[(size_t) bin] = std::exp (-10.8f + (float) ((bin * 7919 + t * 104729) % 89) / 89.0f);

    const int note = t / 60;
    const auto age = (float) (t % 60);
    for (int h = 1; h <= 5; ++h)
    {
        const int bin = 70 + (20 + 9 * note) * h;
        for (int b = bin - 1; b <= bin + 1 && b < FrameFifo::frameLength; ++b)
            f[(size_t) b] = std::exp (-3.5f - 0.07f * age - 0.4f * (float) h);
    }
    return f;
}

std::vector<float> outputFrame (int t)
{
    auto f = inputFrame (t);
    for (int bin = 46; bin <= 65; ++bin)
        f[(size_t) bin] = magnitudeForEntry (128);
    for (int bin = 66; bin < FrameFifo::frameLength; ++bin)
        f[(size_t) bin] *= 0.25f;

    const int note = t / 60;
    const auto age = (float) (t % 60);
    for (int h = 1; h <= 5; ++h)
    {
        const int bin = 70 + (20 + 9 * note) * h;
        for (int b = bin - 1; b <= bin + 1 && b < FrameFifo::frameLength; ++b)
            f[(size_t) b] = std::exp (-3.5f - 0.35f * age - 0.4f * (float) h);
    }
    return f;
}

// Feeds 250 hops of frames into all three spectrum FIFOs, one hop per tick, as the audio thread would.
void feedSpectra (EditorSharedData& data, SpectrogramWrapper& display)
{
    for (int t = 0; t < 250; ++t)
    {
        const auto in = inputFrame (t), out = outputFrame (t);
        std::vector<float> removed (in.size());
        for (size_t i = 0; i < in.size(); ++i)
            removed[i] = in[i] - out[i];

        data.inputSpectrumFifo.push (in.data());
        data.outputSpectrumFifo.push (out.data());
        data.removedSpectrumFifo.push (removed.data());
        display.timerCallback();
    }
}
} // namespace

TEST_F (SignalDisplayTest, NoStoredValueShowsTheWaveformAndChangeMessagesAreFollowed)
{
    ASSERT_FALSE (settings().containsKey ("visualization"));

    SpectrogramWrapper display (data);
    display.setSize (640, 165);

    EXPECT_EQ (display.visualizationMode, 4);
    EXPECT_TRUE (display.liveWaveform.isVisible());
    EXPECT_EQ (display.liveWaveform.getBounds(), juce::Rectangle<int> (0, 0, 640, 165));
    EXPECT_TRUE (display.isTimerRunning());
    EXPECT_EQ (display.getTimerInterval(), 20);

    // The views are children in this order, the waveform in front.
    ASSERT_EQ (display.getNumChildComponents(), 4);
    EXPECT_EQ (display.getChildComponent (0), &display.inputSpectrogram);
    EXPECT_EQ (display.getChildComponent (1), &display.outputSpectrogram);
    EXPECT_EQ (display.getChildComponent (2), &display.removedSpectrogram);
    EXPECT_EQ (display.getChildComponent (3), &display.liveWaveform);

    // A stored value reaches the panel through the settings file's asynchronous change message.
    settings().setValue ("visualization", 2);
    EXPECT_EQ (display.visualizationMode, 4);
    pumpMessages (50);
    EXPECT_EQ (display.visualizationMode, 2);
    EXPECT_TRUE (display.outputSpectrogram.isVisible());
    EXPECT_FALSE (display.liveWaveform.isVisible());
    EXPECT_EQ (display.outputSpectrogram.getBounds(), juce::Rectangle<int> (0, 0, 640, 165));

    // A change of any key switches again (here back to the same mode).
    display.outputSpectrogram.setVisible (false);
    settings().setValue ("ui_scaling", 3);
    pumpMessages (50);
    EXPECT_TRUE (display.outputSpectrogram.isVisible());
}

TEST_F (SignalDisplayTest, EveryValueGivesItsArrangement)
{
    const juce::Rectangle<int> whole (0, 0, 640, 165), upper (0, 0, 640, 82), lower (0, 81, 640, 84);

    struct Case { int from, to; };
    const Case cases[] = {
        { 4, 1 }, { 4, 2 }, { 4, 3 }, { 1, 4 }, { 2, 3 },
        { 2, 5 }, { 1, 6 }, { 5, 1 }, { 6, 4 },                // hidden and shown again
        { 2, 0 }, { 1, 7 }, { 4, -1 }, { 5, 0 }, { 6, 99 },    // no arrangement: nothing changes
    };

    for (const auto& c : cases)
    {
        settings().removeValue ("visualization");
        SpectrogramWrapper display (data);
        display.setSize (640, 165);
        select (display, c.from);
        const auto before = Arrangement::of (display);

        select (display, c.to);
        EXPECT_EQ (display.visualizationMode, c.to);

        auto expected = before;
        switch (c.to)
        {
            case 1: expected = { true, { true, true, false, false }, before.bounds, true };
                    expected.bounds[0] = upper; expected.bounds[1] = lower; break;
            case 2: expected = { true, { false, true, false, false }, before.bounds, true }; expected.bounds[1] = whole; break;
            case 3: expected = { true, { false, false, true, false }, before.bounds, true }; expected.bounds[2] = whole; break;
            case 4: expected = { true, { false, false, false, true }, before.bounds, true }; expected.bounds[3] = whole; break;
            case 5:
            case 6: expected.panelVisible = false; expected.timerRunning = false; break;
            default: break;
        }

        const auto after = Arrangement::of (display);
        EXPECT_TRUE (after == expected) << c.from << " -> " << c.to << "\n  got      " << after.describe()
                                        << "\n  expected " << expected.describe();
    }

    // A panel that never had a valid value: its views have no size, and ticks do nothing.
    settings().setValue ("visualization", juce::var (0));
    SpectrogramWrapper display (data);
    display.setSize (640, 165);
    for (auto* view : { (juce::Component*) &display.inputSpectrogram, (juce::Component*) &display.outputSpectrogram,
                        (juce::Component*) &display.removedSpectrogram, (juce::Component*) &display.liveWaveform })
        EXPECT_TRUE (view->getBounds().isEmpty());
    std::vector<float> frame ((size_t) FrameFifo::frameLength, 1.0f);
    data.outputSpectrumFifo.push (frame.data());
    display.timerCallback();
    EXPECT_EQ (framesWaiting (data.outputSpectrumFifo), 1);
}

TEST_F (SignalDisplayTest, WaveformTimingPerSampleRate)
{
    // samplesPerPoint = 20160000 / rate, truncated; latencyInPoints = latency / samplesPerPoint, rounded.
    struct Case { float sampleRate; int latency, samplesPerPoint, latencyInPoints; };
    const Case cases[] = {
        { 48000.0f, 5120, 420, 12 },
        { 44100.0f, 5120, 457, 11 },
        { 88200.0f, 10240, 228, 45 },
        { 96000.0f, 10240, 210, 49 },
        { 192000.0f, 20480, 105, 195 },
        { 8000.0f, 2560, 2520, 1 },
    };

    for (const auto& c : cases)
    {
        data.sampleRate = c.sampleRate;
        data.latencySamples = c.latency;
        SpectrogramWrapper display (data);

        EXPECT_EQ (display.liveWaveform.samplesPerPoint, c.samplesPerPoint) << c.sampleRate;
        EXPECT_EQ (display.liveWaveform.histories[0]->samplesPerPoint, c.samplesPerPoint) << c.sampleRate;
        EXPECT_EQ (display.liveWaveform.histories[1]->samplesPerPoint, c.samplesPerPoint) << c.sampleRate;
        EXPECT_EQ (display.liveWaveform.latencyInSamples, c.latency) << c.sampleRate;
        EXPECT_EQ (display.liveWaveform.latencyInPoints, c.latencyInPoints) << c.sampleRate;
        EXPECT_EQ (display.lastSampleRate, (int) c.sampleRate);
    }

    // The same through a real preparation at 96 kHz.
    processor.prepareToPlay (96000.0, 512);
    SpectrogramWrapper display (data);
    EXPECT_EQ (display.liveWaveform.samplesPerPoint, 210);
    EXPECT_EQ (display.liveWaveform.latencyInPoints, 49);
}

TEST_F (SignalDisplayTest, SampleRateChangesAndUnusableRatesInWaveformMode)
{
    SpectrogramWrapper display (data);
    display.setSize (640, 165);
    ASSERT_EQ (display.visualizationMode, 4);
    ASSERT_EQ (display.liveWaveform.samplesPerPoint, 420);

    // Collect some points, then the host changes the rate while the editor is open: the next tick
    // recomputes the timing and the collected points stay.
    pushBlock (data.inputWaveform, std::vector<float> (4096, 0.5f));
    pushBlock (data.outputWaveform, std::vector<float> (4096, 0.5f));
    display.timerCallback();
    const auto position = display.liveWaveform.histories[0]->writePosition.load();
    ASSERT_GT (position, 0);

    data.sampleRate = 96000.0f;
    data.latencySamples = 10240;
    display.timerCallback();
    EXPECT_EQ (display.liveWaveform.samplesPerPoint, 210);
    EXPECT_EQ (display.liveWaveform.latencyInPoints, 49);
    EXPECT_EQ (display.liveWaveform.histories[0]->writePosition.load(), position);
    EXPECT_GT (display.liveWaveform.histories[0]->points[position].getEnd(), 0.0f);

    // An unchanged whole-number rate is not recomputed: a new latency alone is not picked up...
    data.latencySamples = 0;
    display.timerCallback();
    EXPECT_EQ (display.liveWaveform.latencyInPoints, 49);

    // ...but a rate that is not a whole number never equals the truncated one, so every tick recomputes.
    data.sampleRate = 44100.5f;
    data.latencySamples = 5120;
    display.timerCallback();
    EXPECT_EQ (display.liveWaveform.samplesPerPoint, 457);
    EXPECT_EQ (display.liveWaveform.latencyInPoints, 11);
    data.latencySamples = 10240;
    display.timerCallback();
    EXPECT_EQ (display.liveWaveform.latencyInPoints, 22);

    // Rates that are no positive number keep the last timing instead of dividing by them; huge rates
    // give at least one sample per point and a latency that leaves a point to draw.
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case { float sampleRate; int samplesPerPoint, latencyInPoints; };
    const Case cases[] = {
        { 0.0f, 457, 22 }, { -48000.0f, 457, 22 }, { std::numeric_limits<float>::quiet_NaN(), 457, 22 }, { -inf, 457, 22 },
        { 1.0e9f, 1, 600 }, { 3.0e38f, 1, 600 }, { inf, 1, 600 },
    };

    for (const auto& c : cases)
    {
        data.sampleRate = 44100.5f;
        data.latencySamples = 10240;
        display.timerCallback();

        data.sampleRate = c.sampleRate;
        display.timerCallback();
        EXPECT_EQ (display.liveWaveform.samplesPerPoint, c.samplesPerPoint) << c.sampleRate;
        EXPECT_EQ (display.liveWaveform.latencyInPoints, c.latencyInPoints) << c.sampleRate;
        EXPECT_GE (display.liveWaveform.histories[0]->samplesPerPoint, 1) << c.sampleRate;

        pushBlock (data.inputWaveform, std::vector<float> (1000, 0.5f));
        pushBlock (data.outputWaveform, std::vector<float> (1000, 0.5f));
        display.timerCallback();
        snapshot (display); // paints with whatever timing there is
    }
}

TEST_F (SignalDisplayTest, EverySwitchBlackensTheSpectrogramsAndEmptiesTheirFifos)
{
    SpectrogramWrapper display (data);
    display.setSize (640, 165);
    select (display, 2);

    std::vector<float> bright ((size_t) FrameFifo::frameLength, 1.0f);
    for (int i = 0; i < 3; ++i)
        data.outputSpectrumFifo.push (bright.data());
    display.timerCallback();
    const auto& outputImage = *display.outputSpectrogram.getColumnImage();
    EXPECT_FALSE (blackColumn (outputImage, 247));
    EXPECT_TRUE (blackColumn (outputImage, 246));

    // Frames waiting at the switch are dropped; the pictures start black.
    for (int i = 0; i < 4; ++i)
    {
        data.inputSpectrumFifo.push (bright.data());
        data.outputSpectrumFifo.push (bright.data());
        data.removedSpectrumFifo.push (bright.data());
    }
    select (display, 1);
    EXPECT_EQ (framesWaiting (data.inputSpectrumFifo), 0);
    EXPECT_EQ (framesWaiting (data.outputSpectrumFifo), 0);
    EXPECT_EQ (framesWaiting (data.removedSpectrumFifo), 0);
    display.timerCallback();
    EXPECT_TRUE (allBlack (display.inputSpectrogram));
    EXPECT_TRUE (allBlack (display.outputSpectrogram));

    // Frames pushed after the switch are drawn, from the right edge.
    for (int i = 0; i < 2; ++i)
    {
        data.inputSpectrumFifo.push (bright.data());
        data.outputSpectrumFifo.push (bright.data());
    }
    display.timerCallback();
    for (auto* view : { &display.inputSpectrogram, &display.outputSpectrogram })
    {
        EXPECT_FALSE (blackColumn (*view->getColumnImage(), 248));
        EXPECT_FALSE (blackColumn (*view->getColumnImage(), 249));
        EXPECT_TRUE (blackColumn (*view->getColumnImage(), 247));
    }

    // A new "ui_scaling" choice also blanks both spectrograms (through the real change message).
    settings().setValue ("ui_scaling", 3);
    pumpMessages (50);
    EXPECT_TRUE (allBlack (display.inputSpectrogram));
    EXPECT_TRUE (allBlack (display.outputSpectrogram));

    // A value without an arrangement still blackens and empties; its ticks read nothing.
    data.inputSpectrumFifo.push (bright.data());
    display.timerCallback();
    data.outputSpectrumFifo.push (bright.data());
    select (display, 0);
    EXPECT_TRUE (allBlack (display.inputSpectrogram));
    EXPECT_EQ (framesWaiting (data.outputSpectrumFifo), 0);
    data.outputSpectrumFifo.push (bright.data());
    display.timerCallback();
    EXPECT_EQ (framesWaiting (data.outputSpectrumFifo), 1);
    EXPECT_TRUE (allBlack (display.outputSpectrogram));
}

TEST_F (SignalDisplayTest, TicksReadOnlyTheStreamsOfTheArrangementShown)
{
    SpectrogramWrapper display (data);
    display.setSize (640, 165);
    std::vector<float> frame ((size_t) FrameFifo::frameLength, 1.0f);

    struct Case { int mode; std::array<bool, 3> fifosRead; bool ringsRead; };
    const Case cases[] = {
        { 1, { true, true, false }, false },
        { 2, { false, true, false }, false },
        { 3, { false, false, true }, false },
        { 4, { false, false, false }, true },
        { 5, { false, false, false }, false },
    };

    for (const auto& c : cases)
    {
        select (display, c.mode);
        FrameFifo* fifos[] = { &data.inputSpectrumFifo, &data.outputSpectrumFifo, &data.removedSpectrumFifo };
        for (auto* f : fifos)
            f->push (frame.data());
        pushBlock (data.inputWaveform, std::vector<float> (100, 0.1f));
        pushBlock (data.outputWaveform, std::vector<float> (100, 0.1f));
        const auto ringBefore = data.inputWaveform.numAvailable.load();

        display.timerCallback();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (framesWaiting (*fifos[i]), c.fifosRead[(size_t) i] ? 0 : 1) << "mode " << c.mode << ", fifo " << i;
        EXPECT_EQ (data.inputWaveform.numAvailable.load(), c.ringsRead ? 0 : ringBefore) << "mode " << c.mode;
    }
}

TEST_F (SignalDisplayTest, SelectingTheWaveformClearsItsHistories)
{
    SpectrogramWrapper display (data);
    display.setSize (640, 165);
    pushBlock (data.inputWaveform, std::vector<float> (4096, 0.5f));
    pushBlock (data.outputWaveform, std::vector<float> (4096, 0.25f));
    display.timerCallback();

    auto& input = *display.liveWaveform.histories[0];
    auto& output = *display.liveWaveform.histories[1];
    const auto inputPosition = input.writePosition.load(), outputPosition = output.writePosition.load();
    ASSERT_GT (inputPosition, 1);
    ASSERT_GT (input.points[inputPosition].getEnd(), 0.0f);

    select (display, 1);
    EXPECT_GT (input.points[inputPosition].getEnd(), 0.0f) << "only reading 4 clears";

    select (display, 4);
    for (auto* h : { &input, &output })
        for (const auto& p : h->points)
            ASSERT_EQ (p, juce::Range<float>());
    EXPECT_EQ (input.writePosition.load(), inputPosition);
    EXPECT_EQ (output.writePosition.load(), outputPosition);
}

TEST_F (SignalDisplayTest, SnapshotsOfTheSpectrogramArrangements)
{
    // Column probes at x 320 (image column 125, full strength); x 2 shows the black oldest columns.
    struct Probe { int y; juce::uint32 colour; int tolerance; const char* what; };
    struct Case { int mode; const char* file; std::vector<Probe> probes; };
    const Case cases[] = {
        { 1, "signal_display_mode1_spectrum_in_out", {
              { 0, spectrogramBorder, 0, "top border" },
              { 41, lastColour, 1, "input, H 82: row 41 shows bin 55 (band)" },
              { 70, entry64Colour, 1, "input: row 70 shows bin 13 (floor)" },
              { 80, entry64Colour, 1, "input: last row before the output view" },
              { 81, spectrogramBorder, 0, "output's top border covers the input's last row" },
              { 123, entry128Colour, 1, "output, H 84 from row 81: its row 42 shows bin 55" },
              { 156, entry64Colour, 1, "output: row 75 shows bin 9" },
              { 164, spectrogramBorder, 0, "bottom border" } } },
        { 2, "signal_display_mode2_spectrum_out", {
              { 82, entry128Colour, 1, "H 165: row 82 shows bin 55" },
              { 140, entry64Colour, 1, "row 140 shows bin 13" },
              { 164, spectrogramBorder, 0, "bottom border" } } },
        { 3, "signal_display_mode3_removed", {
              { 82, lastColour, 1, "band: input minus output above e^-4" },
              { 140, firstColour, 1, "floor: nothing removed" },
              { 0, spectrogramBorder, 0, "top border" } } },
    };

    for (const auto& c : cases)
    {
        SpectrogramWrapper display (data);
        display.setSize (640, 165);
        select (display, c.mode);
        feedSpectra (data, display);

        const auto image = snapshot (display);
        writePng (image, c.file);

        for (const auto& p : c.probes)
            EXPECT_TRUE (closeTo (image.getPixelAt (320, p.y), p.colour, p.tolerance))
                << c.file << ": " << p.what << ", got " << hex (image.getPixelAt (320, p.y));

        for (int y : { 20, 60, 100, 150 })
        {
            EXPECT_TRUE (closeTo (image.getPixelAt (0, y), spectrogramBorder, 0)) << c.file << ", left border, y " << y;
            EXPECT_TRUE (closeTo (image.getPixelAt (2, y), 0xff000000, 1)) << c.file << ", faded oldest column, y " << y;
            EXPECT_TRUE (closeTo (image.getPixelAt (638, y), 0xff000000, 2)) << c.file << ", faded newest column, y " << y;
        }
    }
}

TEST_F (SignalDisplayTest, SnapshotOfTheWaveformArrangement)
{
    // 48 kHz: 420 samples per point, latency 5120 samples = 12 points. The input holds decaying hits with
    // a long tail and then a steady 1 kHz tone of 0.3; the output is the same with short tails and a
    // quarter of the tone, delayed by the latency, as the processing delivers it.
    SpectrogramWrapper display (data);
    display.setSize (640, 165);
    ASSERT_EQ (display.liveWaveform.latencyInPoints, 12);

    constexpr int total = 600 * 420 + 1, toneStart = 126000, latency = 5120;
    auto signal = [] (int t, float tailSamples, float toneGain)
    {
        if (t < 0)
            return 0.0f;
        if (t >= toneStart)
            return toneGain * 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t / 48000.0);
        const auto sinceHit = (float) (t % 12000);
        return 0.5f * std::exp (-sinceHit / tailSamples) * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t / 48000.0);
    };

    for (int start = 0; start < total; start += 4096)
    {
        const auto n = std::min (4096, total - start);
        std::vector<float> in ((size_t) n), out ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            in[(size_t) i] = signal (start + i, 4000.0f, 1.0f);
            out[(size_t) i] = signal (start + i - latency, 500.0f, 0.25f);
        }
        pushBlock (data.inputWaveform, in);
        pushBlock (data.outputWaveform, out);
        display.timerCallback();
    }

    const auto image = snapshot (display);
    writePng (image, "signal_display_mode4_waveform");

    // In the tone (x 480): input y = (ln 0.36 + 6) / 6 = 0.83 (row 28), output (ln 0.09 + 6) / 6 = 0.60
    // (row 66). Black above, grey between, cyan below, all under the vignette.
    EXPECT_LT (image.getPixelAt (480, 15).getBrightness(), 0.02f) << hex (image.getPixelAt (480, 15));
    const auto grey = image.getPixelAt (480, 45);
    EXPECT_TRUE (grey.getRed() > 30 && std::abs (grey.getRed() - grey.getGreen()) <= 3 && std::abs (grey.getRed() - grey.getBlue()) <= 3) << hex (grey);
    EXPECT_TRUE (isCyanish (image.getPixelAt (480, 100))) << hex (image.getPixelAt (480, 100));

    // The edges of both envelopes in the tone, found by scanning down column 480.
    int firstGrey = -1, firstCyan = -1;
    for (int y = 1; y < 164; ++y)
    {
        const auto c = image.getPixelAt (480, y);
        if (firstGrey < 0 && c.getRed() > 20) firstGrey = y;
        if (firstCyan < 0 && isCyanish (c)) firstCyan = y;
    }
    EXPECT_NEAR (firstGrey, 28, 1);
    EXPECT_NEAR (firstCyan, 66, 1);

    for (auto p : { juce::Point<int> (0, 80), juce::Point<int> (639, 80), juce::Point<int> (320, 0), juce::Point<int> (320, 164) })
        EXPECT_TRUE (closeTo (image.getPixelAt (p.x, p.y), waveformBorder, 1)) << p.toString();
}

//==============================================================================
namespace
{
// The stress test's frames carry their number: bins 0..55 show n % 256 and bins 56..333 n / 256, each as
// one colour of the map, so a column of a spectrogram image tells which frame was drawn there.
void encodeFrame (std::vector<float>& frame, int n)
{
    for (int bin = 0; bin < FrameFifo::frameLength; ++bin)
        frame[(size_t) bin] = magnitudeForEntry (bin <= 55 ? (n & 255) : (n >> 8));
}

class ColumnDecoder
{
public:
    ColumnDecoder()
    {
        const auto map = ColourMap::magma();
        for (int k = 0; k < 256; ++k)
            entries[map.lookup (std::log (magnitudeForEntry (k)), -12.0f, -4.0f).getARGB()] = k;
    }

    // The number of the frame drawn in column x, or -1 for a column that holds none (black).
    int decode (const juce::Image& image, int x) const
    {
        const auto high = find (image.getPixelAt (x, image.getHeight() / 4));
        const auto low = find (image.getPixelAt (x, 3 * image.getHeight() / 4));
        return high < 0 || low < 0 ? -1 : high * 256 + low;
    }

private:
    int find (juce::Colour c) const
    {
        const auto it = entries.find (c.getARGB());
        return it == entries.end() ? -1 : it->second;
    }

    std::map<juce::uint32, int> entries;
};

// Stands in for the audio thread: pushes numbered frames into the three spectrum FIFOs and blocks into
// both waveform rings, as many as the consumer allows per tick.
class FrameProducer
{
public:
    static constexpr int maxFrames = 65536;

    explicit FrameProducer (EditorSharedData& d) : pushed ((size_t) maxFrames, 0), data (d) {}

    void start() { thread = std::thread ([this] { run(); }); }

    void finish()
    {
        stop = true;
        thread.join();
    }

    std::atomic<int> budget { 0 };
    std::atomic<int> started { -1 };   // the number of the frame whose push began last
    std::atomic<int> published { -1 }; // the number of the frame whose pushes all finished last
    std::atomic<bool> stop { false };

    // Per frame, which FIFOs took it (bit 0 input, 1 output, 2 removed). Read after finish() only.
    std::vector<juce::uint8> pushed;

private:
    void run()
    {
        std::vector<float> frame ((size_t) FrameFifo::frameLength);
        std::vector<float> block (64);
        const float* channels[] = { block.data() };

        for (int n = 0; n < maxFrames && ! stop.load(); )
        {
            if (budget.load() <= 0)
            {
                std::this_thread::yield();
                continue;
            }
            budget.fetch_sub (1);

            encodeFrame (frame, n);
            started.store (n);
            juce::uint8 taken = 0;
            if (data.inputSpectrumFifo.push (frame.data()))   taken |= 1;
            if (data.outputSpectrumFifo.push (frame.data()))  taken |= 2;
            if (data.removedSpectrumFifo.push (frame.data())) taken |= 4;
            pushed[(size_t) n] = taken;

            for (int i = 0; i < 64; ++i)
                block[(size_t) i] = (float) std::sin (0.01 * (n * 64 + i)) * 0.5f;
            data.inputWaveform.push (channels, 64, 1);
            data.outputWaveform.push (channels, 64, 1);

            published.store (n);
            ++n;
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }
    }

    EditorSharedData& data;
    std::thread thread;
};
} // namespace

TEST_F (SignalDisplayTest, StressModeSwitchesAgainstAProducerThread)
{
    // The display switches modes while another thread pushes numbered frames. After each switch no frame
    // that was complete before it may be drawn, and every frame whose push began after it and that a FIFO
    // took must be drawn by the end of that mode, in order. Bounded: a fixed number of switches and ticks.
    SpectrogramWrapper display (data);
    display.setSize (250, 165);

    SpectrogramComponent* views[] = { &display.inputSpectrogram, &display.outputSpectrogram, &display.removedSpectrogram };
    auto shows = [] (int mode, int view)
    {
        return (mode == 1 && view <= 1) || (mode == 2 && view == 1) || (mode == 3 && view == 2);
    };

    struct Epoch
    {
        int mode = 0, publishedBefore = -1, startedAfter = -1, publishedBeforeLastTick = -1;
        std::array<std::vector<int>, 3> drawn;
    };
    std::vector<Epoch> epochs;

    const ColumnDecoder decoder;
    FrameProducer producer (data);
    producer.start();

    constexpr int numSwitches = 240, ticksPerMode = 5, framesPerTick = 12;
    const int modeCycle[] = { 1, 2, 1, 3, 4, 2, 5, 1, 1, 3, 0, 2, 6, 3, 1 };
    std::vector<std::string> problems;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    for (int s = 0; s < numSwitches && std::chrono::steady_clock::now() < deadline; ++s)
    {
        Epoch epoch;
        epoch.mode = modeCycle[(s * 7) % (int) std::size (modeCycle)];

        producer.budget = framesPerTick / 2; // pushes may run during the switch
        epoch.publishedBefore = producer.published.load();
        select (display, epoch.mode);
        epoch.startedAfter = producer.started.load();

        std::array<int, 3> newest { -1, -1, -1 };
        for (int tick = 0; tick < ticksPerMode; ++tick)
        {
            producer.budget = framesPerTick;
            std::this_thread::sleep_for (std::chrono::microseconds (500));

            if (tick == ticksPerMode - 1)
                epoch.publishedBeforeLastTick = producer.published.load();
            display.timerCallback();

            for (int v = 0; v < 3; ++v)
            {
                if (! shows (epoch.mode, v))
                {
                    if (! allBlack (*views[v]))
                        problems.push_back ("switch " + std::to_string (s) + ": hidden view " + std::to_string (v) + " drew");
                    continue;
                }

                const auto& image = *views[v]->getColumnImage();

                // New columns lie right of the previous newest frame (or of the black cleared part).
                int x = 249;
                std::vector<int> fresh;
                while (x >= 0)
                {
                    const auto n = decoder.decode (image, x);
                    if (n < 0 || n == newest[(size_t) v])
                        break;
                    fresh.push_back (n);
                    --x;
                }

                if (x < 0)
                    problems.push_back ("switch " + std::to_string (s) + ": more new frames than columns");
                else if (newest[(size_t) v] >= 0 && decoder.decode (image, x) != newest[(size_t) v])
                    problems.push_back ("switch " + std::to_string (s) + ": undecodable column " + std::to_string (x));
                else if (newest[(size_t) v] < 0 && ! blackColumn (image, x))
                    problems.push_back ("switch " + std::to_string (s) + ": picture not black left of the new frames");

                for (auto it = fresh.rbegin(); it != fresh.rend(); ++it)
                    epoch.drawn[(size_t) v].push_back (*it);
                if (! fresh.empty())
                    newest[(size_t) v] = fresh.front();
            }
        }

        epochs.push_back (std::move (epoch));
    }

    producer.finish();
    ASSERT_TRUE (problems.empty()) << problems.front();
    ASSERT_GE (epochs.size(), 20u);

    std::array<int, 3> totalDrawn {};
    int framesAfterSwitchChecked = 0;

    for (size_t s = 0; s < epochs.size(); ++s)
    {
        const auto& e = epochs[s];

        for (int v = 0; v < 3; ++v)
        {
            const auto& drawn = e.drawn[(size_t) v];
            totalDrawn[(size_t) v] += (int) drawn.size();
            const auto bit = (juce::uint8) (1 << v);

            for (size_t i = 0; i < drawn.size(); ++i)
            {
                ASSERT_GT (drawn[i], e.publishedBefore) << "switch " << s << ", view " << v << ": a frame from before the switch was drawn";
                ASSERT_TRUE (producer.pushed[(size_t) drawn[i]] & bit) << "switch " << s << ", view " << v << ": drew frame " << drawn[i] << " that was never taken";
                if (i > 0)
                {
                    ASSERT_GT (drawn[i], drawn[i - 1]) << "switch " << s << ", view " << v << ": out of order";
                }
            }

            if (! shows (e.mode, v))
                continue;

            for (int n = e.startedAfter + 1; n <= e.publishedBeforeLastTick; ++n)
            {
                if (! (producer.pushed[(size_t) n] & bit))
                    continue; // the FIFO was full: dropped by the producer, not by the display
                ++framesAfterSwitchChecked;
                ASSERT_TRUE (std::binary_search (drawn.begin(), drawn.end(), n))
                    << "switch " << s << " to mode " << e.mode << ", view " << v << ": frame " << n << " pushed after the switch was lost";
            }
        }
    }

    // The run did exercise all three streams.
    for (int v = 0; v < 3; ++v)
        EXPECT_GT (totalDrawn[(size_t) v], 100) << "view " << v;
    EXPECT_GT (framesAfterSwitchChecked, 500);
    std::printf ("[ stress   ] %d switches, %d frames pushed, drawn %d / %d / %d, %d post-switch frames checked\n",
                 (int) epochs.size(), producer.published.load() + 1, totalDrawn[0], totalDrawn[1], totalDrawn[2],
                 framesAfterSwitchChecked);
}
