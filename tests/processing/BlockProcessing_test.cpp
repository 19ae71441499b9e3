// Preparation and block processing of the processor: frame size and latency by sample rate, the
// delay of the whole path, independence of the host's block split (also for blocks longer than
// prepared), bypass, the band-split gap, the waveform rings and the guards for unusable blocks.

#include "processing/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>; // [channel][sample]

// In and out buses share one layout. link_channels is set by its normalised value, 1 or 0, which
// are the two ends of its range.
std::unique_ptr<RoraduRarAudioProcessor> makeProcessor (int channels, bool linked = true)
{
    auto processor = std::make_unique<RoraduRarAudioProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (processor->setBusesLayout (layout));

    for (auto* p : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == "link_channels")
            ranged->setValueNotifyingHost (linked ? 1.0f : 0.0f);

    return processor;
}

// Throws on an unknown ID, so a misspelt parameter fails the test instead of being silently
// skipped.
juce::RangedAudioParameter& parameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return *ranged;

    throw std::runtime_error ("no parameter " + id.toStdString());
}

void setParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

// Reads back the plain value through the parameter's range, to compare with what processBlock
// wrote.
float parameterValue (juce::AudioProcessor& processor, const juce::String& id)
{
    auto& p = parameter (processor, id);
    return p.convertFrom0to1 (p.getValue());
}

// Noise bursts of changing level with stretches of digital silence, so the pipeline passes through
// its silent state as well.
Signal makeProgramme (int channels, int length, unsigned seed)
{
    // Seeded, so the same seed gives the same programme for every processor fed with it.
    std::mt19937 random (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    Signal signal ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));

    for (int t = 0; t < length; ++t)
    {
        // Segments of 7000 samples cycle through levels 0.05, 0.10 and 0.15 and then silence; e.g.
        // t = 15000 is in segment 2 at 0.15, and t = 22000 is in segment 3, all zeros.
        const auto segment = (t / 7000) % 4;
        const auto level = segment == 3 ? 0.0f : 0.05f * (float) (segment + 1);

        // Both channels draw from one generator in turn, so they differ but are fixed by the seed.
        for (auto& channel : signal)
            channel[(size_t) t] = level * noise (random);
    }

    return signal;
}

enum class Route
{
    normal,
    bypassed
};

// Runs `input` through the processor in blocks of the given sizes (cycled).
Signal run (juce::AudioProcessor& processor, const Signal& input, const std::vector<int>& blockSizes,
            Route route = Route::normal)
{
    // Takes the channel count and length from the input; every channel must be as long as the
    // first.
    const auto channels = (int) input.size();
    const auto length = (int) input[0].size();
    Signal output ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
    juce::MidiBuffer midi;
    size_t next = 0;

    for (int start = 0; start < length;)
    {
        // Sizes are cycled, and the last block is cut to what is left; a size of 0 gives an empty
        // block and the loop moves on to the next size.
        const auto n = std::min (blockSizes[next++ % blockSizes.size()], length - start);
        juce::AudioBuffer<float> buffer (channels, n);

        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        if (route == Route::bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        // Copies the processed block back to its place in the output.
        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].begin() + start);

        start += n;
    }

    return output;
}

// Largest deviation of `output` from `input` delayed by `delay` samples (zeros before).
float delayError (const Signal& input, const Signal& output, int delay)
{
    // Before `delay` every output sample is expected to be zero; after it, the input from `delay`
    // samples earlier.
    float worst = 0.0f;

    for (size_t c = 0; c < input.size(); ++c)
        for (size_t t = 0; t < input[c].size(); ++t)
            worst = std::max (worst, std::abs (output[c][t] - ((int) t >= delay ? input[c][t - (size_t) delay] : 0.0f)));

    return worst;
}

// Records every parameter change, and counts only the notifications flagged as latency changes.
class LatencyListener final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        parameterChanges.push_back ({ index, value });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        latencyChanges += details.latencyChanged ? 1 : 0;
    }

    std::vector<std::pair<int, float>> parameterChanges;
    int latencyChanges = 0;
};
} // namespace

//==============================================================================
TEST (BlockProcessing, FrameSizeAndLatencyFollowTheExactSampleRate)
{
    struct Case
    {
        double sampleRate;
        int fftSize, latency;
    };

    // Exact rates pick the frame: 22.05 and 32 kHz 1024, 44.1 and 48 kHz 2048, 88.2 and 96 kHz
    // 4096, 192 kHz 8192; 96000.5, 32000.5, 176400 and 384000 fall back to 2048. The latency is
    // always 2.5 frames, e.g. 2048 → 5120.
    const Case cases[] = { { 44100.0, 2048, 5120 },   { 48000.0, 2048, 5120 },  { 88200.0, 4096, 10240 },
                           { 96000.0, 4096, 10240 },  { 96000.5, 2048, 5120 },  { 176400.0, 2048, 5120 },
                           { 192000.0, 8192, 20480 }, { 32000.0, 1024, 2560 },  { 32000.5, 2048, 5120 },
                           { 22050.0, 1024, 2560 },   { 384000.0, 2048, 5120 } };

    for (const auto channels : { 1, 2 })
    {
        // One processor is re-prepared through all rates, so each preparation must replace every
        // value left by the one before.
        auto processor = makeProcessor (channels);

        for (const auto& c : cases)
        {
            processor->prepareToPlay (c.sampleRate, 512);
            EXPECT_EQ (processor->getLatencySamples(), c.latency) << c.sampleRate;
            EXPECT_EQ (processor->sharedData.fftSize.load(), (float) c.fftSize) << c.sampleRate;
            EXPECT_EQ (processor->sharedData.latencySamples.load(), c.latency) << c.sampleRate;
            EXPECT_EQ (processor->sharedData.sampleRate.load(), (float) c.sampleRate) << c.sampleRate;
            EXPECT_EQ (processor->sharedData.isStereo.load(), channels == 2);
            // The fifo slot counts and the ring size stay the same at every rate.
            EXPECT_EQ (processor->sharedData.gainFifo.slots.size(), 5u);
            EXPECT_EQ (processor->sharedData.inputSpectrumFifo.slots.size(), 10u);
            EXPECT_EQ (processor->sharedData.inputWaveform.samples.size(), 4096u);
        }
    }
}

TEST (BlockProcessing, HostHearsOfTheLatencyOnlyWhenItChanges)
{
    auto processor = makeProcessor (2);
    LatencyListener listener;
    processor->addListener (&listener);

    // Cumulative counts: the first preparation notifies once; 48 kHz again and 44.1 kHz keep 5120,
    // so no new notification; 96 kHz gives the second; 88.2 kHz keeps 10240; back to 48 kHz gives
    // the third.
    const struct
    {
        double sampleRate;
        int expectedNotifications;
    } steps[] = { { 48000.0, 1 }, { 48000.0, 1 }, { 44100.0, 1 }, { 96000.0, 2 }, { 88200.0, 2 }, { 48000.0, 3 } };

    for (const auto& step : steps)
    {
        processor->prepareToPlay (step.sampleRate, 256);
        EXPECT_EQ (listener.latencyChanges, step.expectedNotifications) << step.sampleRate;
    }

    processor->removeListener (&listener);
}

//==============================================================================
struct DelayCase
{
    double sampleRate;
    int delay;
};

class BlockDelay : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P (BlockDelay, BypassedOutputIsTheInputDelayedByTheReportedLatency)
{
    const auto [sampleRate, delay] = GetParam();
    auto processor = makeProcessor (2);
    processor->prepareToPlay (sampleRate, 512);
    ASSERT_EQ (processor->getLatencySamples(), delay);

    // E.g. at 48 kHz: 5120 + 4 × 2048 + 1000 = 14312 samples; delay × 2 / 5 is one frame, so the
    // run covers the latency, four frames and a remainder.
    const auto input = makeProgramme (2, delay + 4 * (delay * 2 / 5) + 1000, 3);

    // Through processBlockBypassed, the host's bypass.
    EXPECT_LT (delayError (input, run (*processor, input, { 512 }, Route::bypassed), delay), 2.0e-5f);

    // Through the "bypass" parameter, after a fresh preparation.
    setParameter (*processor, "bypass", 1.0f);
    // Prepared again after setting bypass, so the parameter applies from the first sample of a
    // restarted pipeline.
    processor->prepareToPlay (sampleRate, 512);
    EXPECT_LT (delayError (input, run (*processor, input, { 512 }), delay), 2.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (SampleRates, BlockDelay,
                          ::testing::Values (DelayCase { 32000.0, 2560 }, DelayCase { 48000.0, 5120 },
                                             DelayCase { 96000.0, 10240 }, DelayCase { 192000.0, 20480 }),
                          [] (const auto& testInfo) { return std::to_string ((int) testInfo.param.sampleRate); });

TEST (BlockProcessing, OutputDoesNotDependOnTheHostBlockSplit)
{
    // The whole pipeline (networks included), unlinked stereo, prepared for 512-sample blocks.
    constexpr int prepared = 512, hop = 1024;
    const auto input = makeProgramme (2, 45000, 4);

    auto reference = makeProcessor (2, false);
    reference->prepareToPlay (48000.0, prepared);
    // The reference runs in blocks of the prepared size; every split below must reproduce it
    // exactly.
    const auto expected = run (*reference, input, { prepared });

    std::mt19937 random (5);
    // Random sizes from 0 to 512 inclusive, so empty blocks and full blocks both occur.
    std::uniform_int_distribution<int> size (0, prepared);
    std::vector<int> randomSizes (300);

    for (auto& s : randomSizes)
        s = size (random);

    // Appends one full prepared-size block to the cycle of random sizes.
    randomSizes.push_back (prepared);

    const std::vector<std::pair<const char*, std::vector<int>>> splits {
        { "1", { 1 } },
        { "17", { 17 } },
        { "one hop", { hop } },
        { "the prepared size", { prepared } },
        { "random sizes", randomSizes },
        { "zero-length blocks in between", { 0, 200, 0, 0, 312, 0, 1 } },
        // Longer than prepared: hosts and validators send such blocks.
        { "4096", { 4096 } },
        { "10000", { 10000 } },
        { "all at once", { (int) input[0].size() } },
    };

    for (const auto& [name, sizes] : splits)
    {
        auto processor = makeProcessor (2, false);
        processor->prepareToPlay (48000.0, prepared);
        // Compares the whole output with ==, so every sample must match to the bit, with no
        // tolerance.
        EXPECT_TRUE (run (*processor, input, sizes) == expected) << "blocks of " << name;
    }
}

TEST (BlockProcessing, BypassedBlocksMatchTheBypassParameterAndDoNotLinger)
{
    const auto input = makeProgramme (2, 30000, 6);

    auto viaParameter = makeProcessor (2);
    setParameter (*viaParameter, "bypass", 1.0f);
    viaParameter->prepareToPlay (48000.0, 512);

    auto viaHost = makeProcessor (2);
    viaHost->prepareToPlay (48000.0, 512);

    // Host bypass and the bypass parameter must give identical samples, not just close ones.
    EXPECT_TRUE (run (*viaHost, input, { 512 }, Route::bypassed) == run (*viaParameter, input, { 512 }));

    // An empty bypassed block changes nothing for the blocks after it.
    auto plain = makeProcessor (2);
    plain->prepareToPlay (48000.0, 512);
    auto withEmptyBypass = makeProcessor (2);
    withEmptyBypass->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    // A zero-sample bypassed block before any audio; the later output must match the processor
    // that never received it.
    withEmptyBypass->processBlockBypassed (empty, midi);

    const auto processed = run (*plain, input, { 512 });
    EXPECT_TRUE (run (*withEmptyBypass, input, { 512 }) == processed);
    // Guards against a trivial comparison: the processed path must differ from the merely delayed
    // input by more than 1e-3.
    EXPECT_GT (delayError (input, processed, 5120), 1.0e-3f) << "the unbypassed path should change the audio";
}

TEST (BlockProcessing, MonoIsTheSameLinkedAndUnlinked)
{
    const auto input = makeProgramme (1, 40000, 7);

    auto linked = makeProcessor (1, true);
    auto unlinked = makeProcessor (1, false);
    linked->prepareToPlay (44100.0, 480);
    unlinked->prepareToPlay (44100.0, 480);

    // With a single channel there is nothing to link, so both settings must give bit-identical
    // output.
    EXPECT_TRUE (run (*linked, input, { 480 }) == run (*unlinked, input, { 480 }));
}

TEST (BlockProcessing, WaveformRingsGetTheInputAndTheOutputOfEachBlock)
{
    auto processor = makeProcessor (2);
    processor->prepareToPlay (32000.0, 512); // latency 2560: the output starts within the ring

    // 4000 samples fit in the 4096-sample ring, so nothing is overwritten before it is popped.
    const auto input = makeProgramme (2, 4000, 8);
    const auto output = run (*processor, input, { 500 });

    // Per sample, the channel mean of the input and of the processed output.
    auto& shared = processor->sharedData;
    // One ring entry per sample pushed across the eight 500-sample blocks.
    ASSERT_EQ (shared.inputWaveform.numAvailable.load(), 4000);
    ASSERT_EQ (shared.outputWaveform.numAvailable.load(), 4000);

    for (size_t t = 0; t < 4000; ++t)
    {
        // Each entry is the plain mean of the two channels, compared exactly.
        ASSERT_EQ (shared.inputWaveform.pop(), (input[0][t] + input[1][t]) / 2.0f) << t;
        ASSERT_EQ (shared.outputWaveform.pop(), (output[0][t] + output[1][t]) / 2.0f) << t;
    }

    // Sample 3000 lies past the 2560-sample latency, so the output ring holds processed signal
    // there and not only the leading zeros.
    EXPECT_GT (std::abs (output[0][3000]), 0.0f);

    // An empty block pushes nothing.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor->processBlock (empty, midi);
    // The pops above emptied both rings; the empty block must leave them empty.
    EXPECT_EQ (shared.inputWaveform.numAvailable.load(), 0);
    EXPECT_EQ (shared.outputWaveform.numAvailable.load(), 0);
}

//==============================================================================
TEST (BlockProcessing, BandSplitsAreKeptAtLeast150HzApart)
{
    struct Case
    {
        float band23, band12;
        bool written;
        float expected;
    };

    // band1-2 is kept at least 150 Hz below band2-3. 1900 is moved to 1850 and written back; 1850
    // already keeps the gap and is left alone; 1851, just 1 Hz too close, is still moved; 200
    // under 300 becomes 150; 2000 under 6000 is untouched.
    const Case cases[] = { { 2000.0f, 1900.0f, true, 1850.0f },
                           { 2000.0f, 1850.0f, false, 1850.0f },
                           { 2000.0f, 1851.0f, true, 1850.0f },
                           { 300.0f, 200.0f, true, 150.0f },
                           { 6000.0f, 2000.0f, false, 2000.0f } };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor (2);
        processor->prepareToPlay (48000.0, 256);
        setParameter (*processor, "band2-3", c.band23);
        setParameter (*processor, "band1-2", c.band12);

        const auto index = parameter (*processor, "band1-2").getParameterIndex();
        // The listener is added after both values are set, so it records only what processBlock
        // writes.
        LatencyListener listener;
        processor->addListener (&listener);

        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        // The gap is enforced while a block is processed; the assertion follows this call.
        processor->processBlock (buffer, midi);

        EXPECT_EQ (parameterValue (*processor, "band1-2"), c.expected) << c.band23 << "/" << c.band12;

        if (c.written)
        {
            ASSERT_EQ (listener.parameterChanges.size(), 1u) << c.band23 << "/" << c.band12;
            EXPECT_EQ (listener.parameterChanges[0].first, index);
            // The notification carries the normalised value of the corrected band edge.
            EXPECT_EQ (listener.parameterChanges[0].second, parameter (*processor, "band1-2").convertTo0to1 (c.expected));
        }
        else
        {
            EXPECT_TRUE (listener.parameterChanges.empty()) << c.band23 << "/" << c.band12;
        }

        processor->removeListener (&listener);
    }
}

//==============================================================================
TEST (BlockProcessing, BlocksTheEngineCannotTakeComeOutSilent)
{
    juce::MidiBuffer midi;

    // Before any preparation.
    {
        auto processor = makeProcessor (2);
        juce::AudioBuffer<float> buffer (2, 300);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 300);

        processor->processBlock (buffer, midi);
        // getMagnitude here covers every channel, so the 0.5 fill must be gone from both channels
        // of the unprepared processor.
        EXPECT_EQ (buffer.getMagnitude (0, 300), 0.0f);
    }

    // A buffer with fewer channels than prepared.
    {
        auto processor = makeProcessor (2);
        processor->prepareToPlay (48000.0, 512);
        // One channel where two were prepared; the block must come out as zeros.
        juce::AudioBuffer<float> buffer (1, 512);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, 512);

        processor->processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);

        // The next proper block is processed as usual.
        juce::AudioBuffer<float> stereo (2, 512);
        stereo.clear();
        processor->processBlock (stereo, midi);
        // The ring holds exactly 512 samples, so the rejected block pushed nothing and the next
        // valid block pushed its own.
        EXPECT_EQ (processor->sharedData.inputWaveform.numAvailable.load(), 512);
    }
}

TEST (BlockProcessing, ReverberantAudioComesOutFiniteAndBounded)
{
    // Noise bursts convolved with an exponentially decaying noise tail (T60 about 0.8 s).
    constexpr double sampleRate = 48000.0;
    // Six seconds, 288000 samples.
    const auto length = (int) sampleRate * 6;
    std::mt19937 random (12);
    std::normal_distribution<float> noise (0.0f, 1.0f);

    std::vector<float> dry ((size_t) length, 0.0f);

    // Five bursts of 2400 samples (50 ms) every 52000 samples, the last starting at 208000.
    for (int burst = 0; burst < 5; ++burst)
        for (int i = 0; i < 2400; ++i)
            dry[(size_t) (burst * 52000 + i)] = 0.3f * noise (random);

    const auto irLength = (int) (0.8 * sampleRate);
    std::vector<float> ir ((size_t) irLength);

    // The envelope 10^(−3 i / N) falls by a factor of 1000 (60 dB) over the 0.8 s response, which
    // makes the T60; the noise tail is scaled to 0.02.
    for (int i = 0; i < irLength; ++i)
        ir[(size_t) i] = noise (random) * std::pow (10.0f, -3.0f * (float) i / (float) irLength) * 0.02f;

    // A unit direct path, so the dry burst passes unchanged at the head of the response.
    ir[0] = 1.0f;

    Signal wet (2, std::vector<float> ((size_t) length, 0.0f));
    std::vector<size_t> onsets;

    for (size_t i = 0; i < dry.size(); ++i)
        if (dry[i] != 0.0f)
            onsets.push_back (i);

    // Direct convolution over only the nonzero dry samples, cut off at the end of the signal.
    for (auto i : onsets)
        for (int k = 0; k < irLength && i + (size_t) k < (size_t) length; ++k)
            wet[0][i + (size_t) k] += dry[i] * ir[(size_t) k];

    wet[1] = wet[0];

    float peakIn = 0.0f;

    for (auto v : wet[0])
        peakIn = std::max (peakIn, std::abs (v));

    for (const auto linked : { true, false })
    {
        auto processor = makeProcessor (2, linked);
        // Sensitivity is set to 100 before preparing, the setting under which both linked and
        // unlinked output must stay finite.
        setParameter (*processor, "sensitivity", 100.0f);
        processor->prepareToPlay (sampleRate, 512);
        const auto output = run (*processor, wet, { 512 });

        // Every output sample must be finite and at most twice the input's peak.
        for (const auto& channel : output)
            for (auto v : channel)
                ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 2.0f * peakIn) << v;
    }
}
