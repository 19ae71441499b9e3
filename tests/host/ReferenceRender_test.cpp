// The same reverberant recording through the Linux and the Windows module. The Linux host tests render
// it and write input and output to a file in the Linux build's test-output folder; the Windows host
// tests (run under Wine) read that file, render its input through the Windows module and compare: the
// two compilers may round differently, and no more. Without the Linux file the Windows test fails.
//
// Both builds also check that bypass hands the recording back delayed by exactly the latency.

#include "host/HostedPlugin.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>;

constexpr int latencyAt48k = 5120;
constexpr int channels = 2;
constexpr int length = 3 * 48000;
constexpr int fileMagic = 0x31525252; // "RRR1"

// A dry signal of short harmonic notes and noise clicks, a few per second, through a small Schroeder
// reverberator (four combs, two all-passes; different delays per channel), about 1 s of decay.
Signal reverberantRecording()
{
    std::uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
    };

    std::vector<float> dry ((size_t) length);
    const double pitches[] = { 196.0, 261.6, 329.6, 440.0, 293.7, 392.0 };

    for (int t = 0; t < length; ++t)
    {
        const auto note = t / 12000;
        const auto inNote = (double) (t % 12000) / 48000.0;
        const auto f0 = pitches[note % 6];
        double v = 0.0;

        for (int h = 1; h <= 5; ++h)
            v += std::sin (2.0 * juce::MathConstants<double>::pi * f0 * h * inNote) / h;

        v *= 0.25 * std::exp (-inNote / 0.08) * (note % 4 != 3 ? 1.0 : 0.0);
        v += (t % 9000 < 240 ? 0.3 * noise() : 0.0);
        dry[(size_t) t] = (float) v;
    }

    Signal wet ((size_t) channels, std::vector<float> ((size_t) length));

    for (int c = 0; c < channels; ++c)
    {
        const int combDelays[] = { 1557 + 23 * c, 1617 + 23 * c, 1491 + 23 * c, 1422 + 23 * c };
        const int allPassDelays[] = { 225 + 7 * c, 556 + 7 * c };
        std::vector<std::vector<float>> combs, allPasses;

        for (auto d : combDelays)
            combs.emplace_back ((size_t) d, 0.0f);

        for (auto d : allPassDelays)
            allPasses.emplace_back ((size_t) d, 0.0f);

        for (int t = 0; t < length; ++t)
        {
            const auto x = dry[(size_t) t];
            float sum = 0.0f;

            for (auto& line : combs)
            {
                auto& slot = line[(size_t) t % line.size()];
                const auto y = slot;
                slot = x + 0.86f * y;
                sum += y;
            }

            auto y = 0.25f * sum;

            for (auto& line : allPasses)
            {
                auto& slot = line[(size_t) t % line.size()];
                const auto delayed = slot;
                slot = y + 0.5f * delayed;
                y = delayed - 0.5f * slot;
            }

            wet[(size_t) c][(size_t) t] = 0.7f * x + 0.6f * y;
        }
    }

    return wet;
}

Signal render (juce::AudioPluginInstance& plugin, const Signal& input, int blockSize)
{
    Signal output = input;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        buffer.setSize (channels, n, false, false, true);

        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        plugin.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].begin() + start);
    }

    return output;
}

// sqrt (sum (a - b)^2 / sum b^2) over all channels, with a delayed by 'delay' samples against b.
double relativeRmsDifference (const Signal& a, const Signal& b, int delay = 0)
{
    double difference = 0.0, reference = 0.0;

    for (size_t c = 0; c < b.size(); ++c)
        for (int t = 0; t < length; ++t)
        {
            const auto expected = t >= delay ? (double) b[c][(size_t) (t - delay)] : 0.0;
            difference += std::pow ((double) a[c][(size_t) t] - expected, 2.0);
            reference += expected * expected;
        }

    return std::sqrt (difference / reference);
}

bool allFinite (const Signal& s)
{
    for (const auto& channel : s)
        for (auto v : channel)
            if (! std::isfinite (v))
                return false;

    return true;
}

void write (const juce::File& file, const Signal& input, const Signal& output)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    stream.writeInt (fileMagic);
    stream.writeInt (channels);
    stream.writeInt (length);

    for (const auto* s : { &input, &output })
        for (const auto& channel : *s)
            for (auto v : channel)
                stream.writeFloat (v);
}

// Reads input and output back; false when the file is missing or not of this form.
bool read (const juce::File& file, Signal& input, Signal& output)
{
    juce::FileInputStream stream (file);

    if (! stream.openedOk() || stream.readInt() != fileMagic || stream.readInt() != channels || stream.readInt() != length
        || stream.getTotalLength() != 12 + 2 * (juce::int64) channels * length * 4)
        return false;

    for (auto* s : { &input, &output })
    {
        s->assign ((size_t) channels, std::vector<float> ((size_t) length));

        for (auto& channel : *s)
            for (auto& v : channel)
                v = stream.readFloat();
    }

    return true;
}
} // namespace

using HostedRender = HostedPluginTest;

TEST_F (HostedRender, ReverberantRecordingRendersAlikeOnLinuxAndWindows)
{
    auto input = reverberantRecording();

#if defined(ROR_RENDER_REFERENCE_FILE)
    // Windows: the Linux render is the reference.
    const juce::File referenceFile (ROR_RENDER_REFERENCE_FILE);
    Signal referenceInput, referenceOutput;
    ASSERT_TRUE (read (referenceFile, referenceInput, referenceOutput))
        << "no Linux render at " << referenceFile.getFullPathName() << ": build and test the Linux module first";

    // The recording is made the same way here; the reference's own input is what is rendered, so the
    // two C libraries' sin and exp cannot make a difference.
    EXPECT_LT (relativeRmsDifference (input, referenceInput), 1.0e-6);
    input = referenceInput;
#endif

    ASSERT_EQ (rorhost::prepareAndWaitForLatency (*plugin, sampleRate, blockSize, latencyAt48k), latencyAt48k);
    const auto output = render (*plugin, input, blockSize);
    ASSERT_TRUE (allFinite (output));

    // The plug-in did take reverberation out: the output is not the input, delayed.
    const auto changed = relativeRmsDifference (output, input, latencyAt48k);
    std::printf ("rendered output against the delayed input: %.4f relative RMS\n", changed);
    EXPECT_GT (changed, 0.05);

#if defined(ROR_RENDER_REFERENCE_FILE)
    const auto difference = relativeRmsDifference (output, referenceOutput);
    std::printf ("Windows render against the Linux render: %.3g relative RMS\n", difference);
    EXPECT_LT (difference, 1.0e-4);
#else
    // Linux: the render becomes the reference for the Windows build.
    const juce::File file (ROR_RENDER_OUTPUT_FILE);
    write (file, input, output);
    Signal readInput, readOutput;
    ASSERT_TRUE (read (file, readInput, readOutput)) << file.getFullPathName();
    EXPECT_TRUE (readInput == input && readOutput == output);
#endif
}

TEST_F (HostedRender, BypassReturnsTheRecordingDelayedByExactlyTheLatency)
{
    const auto input = reverberantRecording();
    plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    ASSERT_EQ (rorhost::prepareAndWaitForLatency (*plugin, sampleRate, blockSize, latencyAt48k), latencyAt48k);
    const auto output = render (*plugin, input, blockSize);

    EXPECT_LT (relativeRmsDifference (output, input, latencyAt48k), 1.0e-5);

    // One sample early or late is far off.
    EXPECT_GT (relativeRmsDifference (output, input, latencyAt48k - 1), 1.0e-2);
    EXPECT_GT (relativeRmsDifference (output, input, latencyAt48k + 1), 1.0e-2);
}
