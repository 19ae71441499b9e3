// Latency of the built module in JUCE's VST3 host: the value reported for each sample rate, and the
// audio delayed by exactly that much whatever block sizes the host sends. (VST3 hosts never exceed
// the prepared maximum, and JUCE's VST3 client does not cope with blocks that do; blocks longer than
// prepared are covered by the processor's own tests.)

#include "host/HostedPlugin.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>;

// The fixed seed 17 gives the same noise on each call, uniform in [-0.5, 0.5).
Signal noise (int channels, int length)
{
    std::mt19937 random (17);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    Signal s ((size_t) channels, std::vector<float> ((size_t) length));

    for (auto& channel : s)
        for (auto& v : channel)
            v = uniform (random);

    return s;
}

// Cycles through blockSizes in order and cuts the last block to what remains; for example, 30000
// samples in blocks of 17 are 1764 blocks of 17 and then one of 12.
Signal process (juce::AudioPluginInstance& plugin, const Signal& input, const std::vector<int>& blockSizes)
{
    const auto channels = (int) input.size();
    const auto length = (int) input[0].size();
    Signal output ((size_t) channels, std::vector<float> ((size_t) length));
    juce::MidiBuffer midi;
    size_t next = 0;

    for (int start = 0; start < length;)
    {
        const auto n = std::min (blockSizes[next++ % blockSizes.size()], length - start);
        // A fresh buffer of exactly n samples, so the plug-in is told the true block length.
        juce::AudioBuffer<float> buffer (channels, n);

        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        plugin.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].begin() + start);

        start += n;
    }

    return output;
}

} // namespace

using HostedLatency = HostedPluginTest;

TEST_F (HostedLatency, ReportedLatencyFollowsTheSampleRate)
{
    // Each case is a sample rate and the latency it must report; the list ends on 48000 again, so
    // the value must come back after the other rates.
    const struct
    {
        double rate;
        int latency;
    } cases[] = { { 48000.0, 5120 }, { 32000.0, 2560 }, { 44100.0, 5120 }, { 96000.0, 10240 },
                  { 88200.0, 10240 }, { 192000.0, 20480 }, { 176400.0, 5120 }, { 48000.0, 5120 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (rorhost::prepareAndWaitForLatency (*plugin, c.rate, blockSize, c.latency), c.latency) << c.rate;
        // Resources are released before the next case prepares the instance at another rate.
        plugin->releaseResources();
    }
}

TEST_F (HostedLatency, AudioIsDelayedByTheReportedLatencyWhateverTheBlockSizes)
{
    plugin->getBypassParameter()->setValueNotifyingHost (1.0f);

    const auto input = noise (2, 30000);
    std::vector<int> randomSizes (100);
    std::mt19937 random (3);
    // Sizes range from 1 to blockSize inclusive, never above the maximum the instance is prepared
    // with.
    std::uniform_int_distribution<int> size (1, blockSize);

    for (auto& s : randomSizes)
        s = size (random);

    Signal first;

    // Four runs: full blocks, blocks of 17, single samples and the random sizes; each run prepares
    // the instance afresh.
    for (const auto& sizes : { std::vector<int> { blockSize }, std::vector<int> { 17 }, std::vector<int> { 1 }, randomSizes })
    {
        ASSERT_EQ (rorhost::prepareAndWaitForLatency (*plugin, sampleRate, blockSize, 5120), 5120);
        // The latency is read back from the instance, and the assert above has held it to 5120.
        const auto latency = plugin->getLatencySamples();
        const auto output = process (*plugin, input, sizes);

        float worst = 0.0f;

        for (size_t c = 0; c < 2; ++c)
            for (int t = 0; t < (int) input[c].size(); ++t)
                worst = std::max (worst, std::abs (output[c][(size_t) t] - (t >= latency ? input[c][(size_t) (t - latency)] : 0.0f)));

        EXPECT_LT (worst, 1.0e-4f) << "blocks of " << sizes.front();

        // The first run's output is kept, and every later run must equal it sample for sample.
        if (first.empty())
            first = output;
        else
            EXPECT_TRUE (output == first) << "blocks of " << sizes.front();

        plugin->releaseResources();
    }
}
