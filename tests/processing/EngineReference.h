#pragma once

// Test-side helpers for driving a prepared RoraduRarAudioProcessor with real audio and predicting its
// output independently of the engine: a double-precision FFT, a short-time Fourier model of the
// analysis and resynthesis (square-root periodic Hann window, half overlap, gains on the frame three
// hops back), and the sensitivity, reduction and attack/release laws written out from their
// definitions.

#include "processing/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace engineref
{
using Signal = std::vector<std::vector<float>>; // [channel][sample]
using GainFrames = std::vector<std::vector<float>>; // [frame - 1][bin 0..333]

constexpr int analysedBins = 334;

//==================================================================================================
// Driving the processor

inline juce::RangedAudioParameter& parameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return *ranged;

    throw std::runtime_error ("no parameter " + id.toStdString());
}

inline void setParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

struct Setting
{
    const char* id;
    float value;
};

// A processor with a mono or stereo layout, the given parameter values, prepared at the given rate.
inline std::unique_ptr<RoraduRarAudioProcessor> makeProcessor (int channels, bool linked,
                                                               const std::vector<Setting>& settings = {},
                                                               double sampleRate = 48000.0, int blockSize = 512)
{
    auto processor = std::make_unique<RoraduRarAudioProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (processor->setBusesLayout (layout));

    setParameter (*processor, "link_channels", linked ? 1.0f : 0.0f);

    for (const auto& s : settings)
    {
        setParameter (*processor, s.id, s.value);
        EXPECT_FLOAT_EQ (parameter (*processor, s.id).convertFrom0to1 (parameter (*processor, s.id).getValue()), s.value) << s.id;
    }

    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

struct Run
{
    Signal output;
    GainFrames displayedGains; // every frame's gains as the editor receives them, in frame order
};

// Feeds `input` in blocks of `blockSize` (never more than one analysis frame per block at the rates
// used here) and collects every gain frame pushed for the display after each block.
inline Run run (RoraduRarAudioProcessor& processor, const Signal& input, int blockSize = 512)
{
    const auto channels = (int) input.size();
    const auto length = (int) input[0].size();
    Run result;
    result.output.assign ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
    juce::MidiBuffer midi;
    std::vector<float> frame (FrameFifo::frameLength);

    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        juce::AudioBuffer<float> buffer (channels, n);

        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        processor.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, result.output[(size_t) c].begin() + start);

        while (processor.sharedData.gainFifo.pop (frame.data()))
            result.displayedGains.push_back (frame);

        // The spectrum FIFOs are drained too, as an open editor would.
        for (auto* fifo : { &processor.sharedData.inputSpectrumFifo, &processor.sharedData.outputSpectrumFifo,
                            &processor.sharedData.removedSpectrumFifo })
            while (fifo->pop (frame.data())) {}
    }

    return result;
}

//==================================================================================================
// Test signals

// Noise bursts of changing colour and level, each followed by a decaying noise tail, so that the mask
// moves between direct sound and reverberation. Never digitally silent.
inline std::vector<float> reverberantNoise (int length, unsigned seed, float level = 0.2f)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::vector<float> signal ((size_t) length, 0.0f);
    float envelope = 0.0f, lowpass = 0.0f;
    const auto burstLength = 2400 + (int) (seed % 5) * 300;
    const auto period = 9000 + (int) (seed % 3) * 1700;

    for (int t = 0; t < length; ++t)
    {
        const auto phase = t % period;
        envelope = phase < burstLength ? 1.0f : envelope * 0.9993f;
        const auto colour = 0.3f + 0.6f * (float) ((t / period) % 3) / 2.0f;
        lowpass = colour * lowpass + (1.0f - colour) * noise (random);
        signal[(size_t) t] = level * (0.02f + envelope) * (phase < burstLength ? noise (random) : lowpass * 2.0f);
    }

    return signal;
}

inline float peak (const std::vector<float>& signal)
{
    float p = 0.0f;

    for (auto v : signal)
        p = std::max (p, std::abs (v));

    return p;
}

inline float maxDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    float worst = 0.0f;

    for (size_t t = from; t < std::min (a.size(), b.size()); ++t)
    {
        const auto d = std::abs (a[t] - b[t]);
        worst = std::isnan (d) ? std::numeric_limits<float>::infinity() : std::max (worst, d);
    }

    return worst;
}

inline float maxDifference (const GainFrames& a, const GainFrames& b, size_t firstFrame = 0)
{
    if (a.size() != b.size())
        return std::numeric_limits<float>::infinity();

    float worst = 0.0f;

    for (size_t f = firstFrame; f < a.size(); ++f)
        worst = std::max (worst, maxDifference (a[f], b[f]));

    return worst;
}

//==================================================================================================
// Reference short-time Fourier model (double precision)

using Complex = std::complex<double>;

// In-place radix-2 transform; inverse includes 1/n.
inline void fft (std::vector<Complex>& a, bool inverse)
{
    const auto n = a.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto angle = 2.0 * juce::MathConstants<double>::pi / (double) len * (inverse ? 1.0 : -1.0);
        const Complex step (std::cos (angle), std::sin (angle));

        for (size_t i = 0; i < n; i += len)
        {
            Complex w (1.0, 0.0);

            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }

    if (inverse)
        for (auto& x : a)
            x /= (double) n;
}

inline int frameSizeFor (double sampleRate)
{
    if (sampleRate == 96000.0 || sampleRate == 88200.0)
        return 4096;
    if (sampleRate == 192000.0)
        return 8192;
    return sampleRate <= 32000.0 ? 1024 : 2048;
}

class StftModel
{
public:
    explicit StftModel (int frameSize) : n (frameSize), hop (frameSize / 2), window ((size_t) frameSize)
    {
        for (int i = 0; i < n; ++i)
            window[(size_t) i] = std::sqrt (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / n));

        for (auto w : window)
            windowSum += w;
    }

    int latency() const { return n + 3 * hop; }
    int numBins() const { return n / 2 + 1; }

    // Spectrum of analysis frame j (j >= 1): input samples [j * hop - n, j * hop), zeros outside the
    // signal, windowed and scaled so that a sinusoid's bin magnitude equals its amplitude.
    std::vector<Complex> spectrum (const std::vector<float>& x, int j) const
    {
        std::vector<Complex> a ((size_t) n);
        const auto start = j * hop - n;

        for (int i = 0; i < n; ++i)
        {
            const auto t = start + i;
            const auto v = t >= 0 && t < (int) x.size() ? (double) x[(size_t) t] : 0.0;
            a[(size_t) i] = v * window[(size_t) i] * 2.0 / windowSum;
        }

        fft (a, false);
        return a;
    }

    // What the processor should output for channel x when frame j's bins k = 0 .. n/2 are multiplied
    // by gain (j, k) >= 0; the output is delayed by the latency, like the processor's.
    std::vector<float> resynthesise (const std::vector<float>& x, int numFrames,
                                     const std::function<double (int frame, int bin)>& gain) const
    {
        const auto length = (int) x.size();
        std::vector<double> z ((size_t) length + (size_t) n, 0.0); // z[t + n] is input time t

        for (int j = 1; j <= numFrames; ++j)
        {
            auto a = spectrum (x, j);

            for (int k = 0; k <= n / 2; ++k)
            {
                const auto g = gain (j, k);
                a[(size_t) k] *= g;

                if (k > 0 && k < n / 2)
                    a[(size_t) (n - k)] = std::conj (a[(size_t) k]);
            }

            fft (a, true);
            const auto start = j * hop - n;

            for (int i = 0; i < n; ++i)
            {
                const auto t = start + i + n;

                if (t >= 0 && t < (int) z.size())
                    z[(size_t) t] += a[(size_t) i].real() * window[(size_t) i] * windowSum / 2.0;
            }
        }

        std::vector<float> y ((size_t) length, 0.0f);

        // Frame 1 begins half a frame before the input (with the priming zeros); once gains have
        // been applied, that part of it is no longer silent.
        for (int m = std::max (0, latency() - n); m < length; ++m)
            y[(size_t) m] = (float) z[(size_t) (m - latency() + n)];

        return y;
    }

    // Expected output of one channel when the gains displayed at frame f are applied to frame f - 3
    // (bins above the analysed range follow the mean of the top 15 gains over 16, squared), as in
    // normal output with no make-up gain. `keep` optionally zeroes bins (the solo).
    std::vector<float> applyDisplayedGains (const std::vector<float>& x, const GainFrames& gainsPerFrame,
                                            const std::function<bool (int bin)>& keep = {}) const
    {
        const auto frames = (int) gainsPerFrame.size() - 3;

        return resynthesise (x, std::max (frames, 0), [&] (int j, int k)
        {
            const auto& g = gainsPerFrame[(size_t) (j + 3 - 1)];
            double value;

            if (k < analysedBins)
            {
                value = g[(size_t) k];
            }
            else
            {
                double high = 0.0;

                for (int b = 319; b <= 333; ++b)
                    high += g[(size_t) b];

                value = (high / 16.0) * (high / 16.0);
            }

            return keep && ! keep (k) ? 0.0 : value;
        });
    }

    const int n, hop;
    std::vector<double> window;
    double windowSum = 0.0;
};

//==================================================================================================
// The shaping laws, from their definitions

inline double sensitivityExponent (double s) { return 3.8 * std::pow ((s + 50.0) / 150.0, 1.0 / 0.26) + 0.2; }

// No floor at 40 dB or more: returns 0 then.
inline double reductionFloor (double r) { return r < 40.0 ? std::pow (10.0, -r / 20.0) : 0.0; }

inline double smoothingCoefficient (double sampleRate, double ms)
{
    return ms <= 0.0 ? 0.0 : std::exp (-1.0 / (sampleRate / 1024.0 * ms / 1000.0));
}

inline double clampTo (double v, double lo, double hi) { return std::min (std::max (v, lo), hi); }

// Split frequency to bin, halves away from zero.
inline int edgeBin (double sampleRate, int numBins, double hz) { return (int) std::round (hz / (sampleRate / 2.0) * numBins); }

// Raw (unshaped) gains behind gains displayed with Sensitivity 50, no floor and no smoothing.
inline GainFrames unshape (const GainFrames& displayedAtDefaults)
{
    auto raw = displayedAtDefaults;
    const auto e = sensitivityExponent (50.0);

    for (auto& frame : raw)
        for (auto& g : frame)
            g = (float) std::pow ((double) g, 1.0 / e);

    return raw;
}

struct BandSettings
{
    double sensitivity = 50.0, reduction = 40.0, attackMs = 0.0, releaseMs = 0.0;
};

// Shapes and smooths raw gains frame by frame, bin k using the settings bandOf (k) returns; the
// smoothing memory starts at unity, and a pair of zero times copies the gains into it.
inline GainFrames shapeAndSmooth (const GainFrames& raw, double sampleRate,
                                  const std::function<BandSettings (int bin)>& settingsOf)
{
    GainFrames result = raw;
    std::vector<double> memory (analysedBins, 1.0);
    const auto heldLog = [] (double v)
    {
        const auto l = std::log (v);
        return std::isfinite (l) && l >= -6.0 ? l : -6.0;
    };

    for (size_t f = 0; f < raw.size(); ++f)
    {
        for (int k = 0; k < analysedBins; ++k)
        {
            const auto s = settingsOf (k);
            auto g = std::max (std::pow ((double) raw[f][(size_t) k], sensitivityExponent (s.sensitivity)),
                               reductionFloor (s.reduction));
            const auto attack = smoothingCoefficient (sampleRate, s.attackMs);
            const auto release = smoothingCoefficient (sampleRate, s.releaseMs);

            if (attack != 0.0 || release != 0.0)
            {
                const auto previous = heldLog (memory[(size_t) k]);
                const auto current = heldLog (g);
                const auto c = current < previous ? attack : release;
                g = std::exp ((1.0 - c) * current + c * previous);
            }

            memory[(size_t) k] = g;
            result[f][(size_t) k] = (float) g;
        }
    }

    return result;
}
} // namespace engineref
