// The plug-in must actually remove reverberation with the weights it ships. A dry programme of
// noise bursts (speech-like on/off rhythm, falling spectrum) is convolved with a synthetic room
// response (direct sound plus an exponentially decaying diffuse tail); the wanted signal is the dry
// programme convolved with the first 50 ms of that response. At default settings the output has to
// be closer to the wanted signal than the input is, and the reverberation that fills the gaps between
// bursts has to come down, while the bursts themselves keep their level. A dry input (direct sound
// only) has to pass at nearly its own level.

#include "processing/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

using Signal = std::vector<float>;

// Linear convolution through one large FFT (both signals fit with room to spare).
Signal convolve (const Signal& a, const Signal& b)
{
    const auto length = a.size() + b.size() - 1;
    int order = 1;
    while ((size_t (1) << order) < length)
        ++order;

    const auto size = size_t (1) << order;
    juce::dsp::FFT fft (order);
    std::vector<std::complex<float>> fa (size), fb (size), product (size);
    for (size_t i = 0; i < a.size(); ++i) fa[i] = a[i];
    for (size_t i = 0; i < b.size(); ++i) fb[i] = b[i];

    std::vector<std::complex<float>> ta (size), tb (size);
    fft.perform (fa.data(), ta.data(), false);
    fft.perform (fb.data(), tb.data(), false);
    for (size_t i = 0; i < size; ++i)
        product[i] = ta[i] * tb[i];
    fft.perform (product.data(), fa.data(), true); // JUCE's inverse already divides by the size

    Signal out (length);
    for (size_t i = 0; i < length; ++i)
        out[i] = fa[i].real();
    return out;
}

// Bursts of 120-300 ms separated by 250-500 ms pauses, low-pass coloured noise.
Signal dryProgramme (int length, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::uniform_int_distribution<int> burst (int (0.12 * sampleRate), int (0.30 * sampleRate));
    std::uniform_int_distribution<int> pause (int (0.25 * sampleRate), int (0.50 * sampleRate));

    Signal dry (size_t (length), 0.0f);
    float lowPass = 0.0f;
    int pos = int (0.3 * sampleRate);
    while (pos < length)
    {
        const auto n = std::min (burst (random), length - pos);
        for (int i = 0; i < n; ++i)
        {
            lowPass += 0.25f * (noise (random) - lowPass);
            const auto ramp = std::min ({ 1.0f, float (i) / 480.0f, float (n - i) / 480.0f });
            dry[size_t (pos + i)] = lowPass * ramp;
        }
        pos += n + pause (random);
    }
    return dry;
}

struct Room
{
    Signal full, early;
};

// Direct sound at 10 ms, diffuse tail from 5 ms after it, decaying by 60 dB in rt60 seconds, at a
// direct-to-reverberant ratio of about drrDb. The early part ends 50 ms after the direct sound.
Room makeRoom (double rt60, double drrDb, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> noise (0.0, 1.0);

    const auto direct = int (0.010 * sampleRate);
    const auto length = direct + int (rt60 * sampleRate);
    const auto decay = 6.91 / (rt60 * sampleRate);

    std::vector<double> tail (size_t (length), 0.0);
    double tailEnergy = 0.0;
    for (int i = direct + int (0.005 * sampleRate); i < length; ++i)
    {
        tail[size_t (i)] = noise (random) * std::exp (-decay * (i - direct));
        tailEnergy += tail[size_t (i)] * tail[size_t (i)];
    }

    const auto tailGain = std::sqrt (std::pow (10.0, -drrDb / 10.0) / tailEnergy);
    Room room { Signal (size_t (length)), Signal (size_t (length)) };
    const auto earlyEnd = direct + int (0.050 * sampleRate);
    for (int i = 0; i < length; ++i)
    {
        const auto value = float (tailGain * tail[size_t (i)] + (i == direct ? 1.0 : 0.0));
        room.full[size_t (i)] = value;
        room.early[size_t (i)] = i < earlyEnd ? value : 0.0f;
    }
    return room;
}

// Runs a mono signal through a freshly prepared processor at default settings and returns the output
// with the reported latency removed.
Signal process (const Signal& input)
{
    RoraduRarAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (processor.setBusesLayout (layout));
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto latency = processor.getLatencySamples();
    const auto total = int (input.size()) + latency;
    Signal output (size_t (total), 0.0f);
    juce::AudioBuffer<float> block (1, blockSize);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        const auto n = std::min (blockSize, total - pos);
        block.setSize (1, n, false, false, true);
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, pos + i < int (input.size()) ? input[size_t (pos + i)] : 0.0f);
        processor.processBlock (block, midi);
        for (int i = 0; i < n; ++i)
            output[size_t (pos + i)] = block.getSample (0, i);
    }

    return Signal (output.begin() + latency, output.end());
}

// Energy of x[begin, end), the range clipped to x.
double energy (const Signal& x, size_t begin = 0, size_t end = SIZE_MAX)
{
    const auto last = x.begin() + std::ptrdiff_t (std::min (end, x.size()));
    const auto first = x.begin() + std::ptrdiff_t (std::min (begin, std::min (end, x.size())));
    return std::accumulate (first, last, 0.0, [] (double sum, float v) { return sum + double (v) * v; });
}

double db (double ratio) { return 10.0 * std::log10 (std::max (ratio, 1e-30)); }

// Ratio of the wanted signal's energy to the energy of everything else in x, in dB.
double wantedToRest (const Signal& x, const Signal& wanted)
{
    double rest = 0.0;
    for (size_t i = 0; i < wanted.size(); ++i)
        rest += (double (x[i]) - wanted[i]) * (double (x[i]) - wanted[i]);
    return db (energy (wanted) / rest);
}

// Energy of x in 20 ms frames where the wanted signal is at least 30 dB below its loudest frame
// (the gaps that only reverberation fills), and in frames within 10 dB of it (the bursts).
struct GapsAndBursts
{
    double gaps = 0.0, bursts = 0.0;
};

GapsAndBursts gapsAndBursts (const Signal& x, const Signal& wanted)
{
    const size_t frame = 960;
    std::vector<double> wantedFrames;
    for (size_t i = 0; i + frame <= wanted.size(); i += frame)
        wantedFrames.push_back (energy (wanted, i, i + frame));
    const auto loudest = *std::max_element (wantedFrames.begin(), wantedFrames.end());

    GapsAndBursts result;
    for (size_t f = 0; f < wantedFrames.size(); ++f)
    {
        const auto e = energy (x, f * frame, (f + 1) * frame);
        if (wantedFrames[f] < loudest * 1e-3)
            result.gaps += e;
        else if (wantedFrames[f] > loudest * 0.1)
            result.bursts += e;
    }
    return result;
}

struct Case
{
    double rt60, drrDb;
};
} // namespace

TEST (Dereverberation, ReverberantProgrammeComesOutCloserToItsEarlyPart)
{
    const Case cases[] = { { 0.5, 3.0 }, { 0.9, 0.0 }, { 1.4, -3.0 } };
    const auto length = int (8.0 * sampleRate);
    const auto dry = dryProgramme (length, 11);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "RT60 " << c.rt60 << " s, DRR " << c.drrDb << " dB");
        const auto room = makeRoom (c.rt60, c.drrDb, 5);
        auto input = convolve (dry, room.full);
        auto wanted = convolve (dry, room.early);
        input.resize (size_t (length));
        wanted.resize (size_t (length));

        // Programme level about -25 dBFS RMS, the same gain on the wanted signal.
        const auto gain = float (std::pow (10.0, -25.0 / 20.0) / std::sqrt (energy (input) / length));
        for (auto& v : input) v *= gain;
        for (auto& v : wanted) v *= gain;

        const auto output = process (input);

        const auto before = wantedToRest (input, wanted);
        const auto after = wantedToRest (output, wanted);
        const auto in = gapsAndBursts (input, wanted);
        const auto out = gapsAndBursts (output, wanted);
        const auto gapReduction = db (in.gaps / out.gaps);
        const auto burstChange = db (out.bursts / in.bursts);

        std::printf ("RT60 %.1f s: wanted/rest %.2f -> %.2f dB, gaps -%.2f dB, bursts %+.2f dB\n",
                     c.rt60, before, after, gapReduction, burstChange);

        EXPECT_GT (after, before + 0.5);
        EXPECT_GT (gapReduction, 3.0);
        EXPECT_GT (burstChange, -4.0);
    }
}

TEST (Dereverberation, DryProgrammeKeepsItsLevel)
{
    const auto length = int (6.0 * sampleRate);
    auto input = dryProgramme (length, 23);
    const auto gain = float (std::pow (10.0, -25.0 / 20.0) / std::sqrt (energy (input) / length));
    for (auto& v : input) v *= gain;

    const auto output = process (input);
    const auto change = db (energy (output) / energy (input));
    std::printf ("dry programme: level change %+.2f dB\n", change);
    // Noise bursts with abrupt ends are a hard case for a causal mask (the end of a burst looks like
    // the start of a decay for three frames); speech and music of the validation set stay closer.
    EXPECT_LT (std::abs (change), 1.5);
}
