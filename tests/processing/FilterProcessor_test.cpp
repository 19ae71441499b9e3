// The spectral gain pipeline frame by frame: silence handling and network reset, the band values fed
// to the network, how gains reach the delayed frame (normal output, make-up, Room Only, bypass,
// solo), the display frames, and what a re-preparation keeps.

#include "network/MaskNetwork.h"
#include "processing/EditorSharedData.h"
#include "processing/FilterProcessor.h"
#include "processing/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr int fftSize = 2048;
constexpr int hop = 1024;
constexpr int analysedBins = FilterProcessor::numAnalysedBins;

// Owns the parameters the pipeline reads.
class ParameterHost final : public juce::AudioProcessor
{
public:
    ParameterHost() : apvts (*this, nullptr, "RoraduRar2", createParameterLayout()) {}

    void set (const juce::String& id, float plainValue)
    {
        auto* parameter = apvts.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        ASSERT_EQ (apvts.getRawParameterValue (id)->load(), plainValue) << id;
    }

    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState apvts;
};

struct FrameRecord
{
    std::vector<SpectralFrame> newest, newestAfter, delayedBefore, delayedAfter;
    std::vector<float> gains, networkInput;
    int silentFrames = 0;
    // The four display frames pushed during this frame (empty when none was pushed).
    std::vector<float> inputSpectrum, gainDisplay, outputSpectrum, removed;
};

// Records, for every frame, the delayed frame before and after the pipeline worked on it.
class Probe final : public FilterProcessor
{
public:
    Probe (juce::AudioProcessorValueTreeState& apvts, EditorSharedData* sharedToUse)
        : FilterProcessor (apvts, sharedToUse), shared (sharedToUse)
    {
    }

    void processFrame() override
    {
        auto delayedIndex = frameRing->writeIndex - frameDelay;

        if (delayedIndex < 0)
            delayedIndex += numFrames;

        if (editNewest)
            editNewest (frameRing->frames[(size_t) frameRing->writeIndex]);

        FrameRecord record;
        record.newest = frameRing->frames[(size_t) frameRing->writeIndex];
        record.delayedBefore = frameRing->frames[(size_t) delayedIndex];

        FilterProcessor::processFrame();

        record.delayedAfter = frameRing->frames[(size_t) delayedIndex];
        record.newestAfter = frameRing->frames[(size_t) frameRing->writeIndex];
        record.gains = getGains();
        record.networkInput = getNetworkInput();
        record.silentFrames = getSilentFrames();

        const auto take = [] (FrameFifo& fifo, std::vector<float>& out)
        {
            std::vector<float> frame (FrameFifo::frameLength);

            if (fifo.pop (frame.data()))
                out = frame;

            EXPECT_FALSE (fifo.pop (frame.data())) << "more than one display frame per analysis frame";
        };

        take (shared->inputSpectrumFifo, record.inputSpectrum);
        take (shared->gainFifo, record.gainDisplay);
        take (shared->outputSpectrumFifo, record.outputSpectrum);
        take (shared->removedSpectrumFifo, record.removed);

        records.push_back (std::move (record));
    }

    // Pushes whole hops of the given channels (each hop either noise or silence).
    void pushHops (const std::vector<bool>& noisyHops, int channels, unsigned seed = 5)
    {
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 0.2f);
        std::vector<std::vector<float>> block ((size_t) channels, std::vector<float> (hop));
        std::vector<const float*> pointers;

        for (auto& channel : block)
            pointers.push_back (channel.data());

        for (const bool noisy : noisyHops)
        {
            for (auto& channel : block)
                for (auto& sample : channel)
                    sample = noisy ? noise (random) : 0.0f;

            analysis.push (pointers.data(), hop);
            outputFifo->numStored -= hop; // the output is not looked at here
        }
    }

    EditorSharedData* shared;
    std::vector<FrameRecord> records;
    // Optional: changes the newest frame's magnitudes before the pipeline sees them.
    std::function<void (std::vector<SpectralFrame>&)> editNewest;
};

struct Rig
{
    explicit Rig (int channels, double sampleRate = 48000.0)
    {
        for (auto* fifo : { &shared.inputSpectrumFifo, &shared.outputSpectrumFifo, &shared.removedSpectrumFifo })
            fifo->resize (10);

        shared.gainFifo.resize (5);
        probe.prepare (fftSize, 0.5f, channels, hop, sampleRate);
    }

    ParameterHost host;
    EditorSharedData shared;
    Probe probe { host.apvts, &shared };
};

bool isUnity (const std::vector<float>& gains)
{
    if (gains[0] != 0.0f)
        return false;

    for (int k = 1; k < analysedBins; ++k)
        if (gains[(size_t) k] != 1.0f)
            return false;

    return true;
}

bool hasSignal (const std::vector<SpectralFrame>& frame)
{
    for (const auto& channel : frame)
        for (int k = 0; k < channel.numBins; ++k)
            if (channel.magnitude[(size_t) k] > 1.0e-3f)
                return true;

    return false;
}

std::vector<bool> hops (const char* pattern)
{
    std::vector<bool> result;

    for (auto* c = pattern; *c != 0; ++c)
        result.push_back (*c == 'N');

    return result;
}
} // namespace

//==============================================================================
TEST (FilterProcessor, SilenceStateMachine)
{
    // Frame b (b >= 1) is due with input sample b * hop and holds hops b-2 and b-1, so it is silent
    // exactly when both are silent. Digital silence from the start: the first frame is already in
    // the silent state; two silent frames after audio still run the network, the third does not.
    Rig rig (1);
    rig.probe.pushHops (hops ("SSSNNNNSSSSSNN"), 1);

    //                      frame:  1  2  3  4  5  6  7  8  9 10 11 12 13
    const std::vector<int> count { 3, 3, 3, 0, 0, 0, 0, 0, 1, 2, 3, 3, 0 };
    const std::vector<bool> networkRan { false, false, false, true, true, true, true, true, true, true, false, false, true };

    ASSERT_EQ (rig.probe.records.size(), count.size());

    for (size_t i = 0; i < count.size(); ++i)
    {
        EXPECT_EQ (rig.probe.records[i].silentFrames, count[i]) << "frame " << i + 1;
        EXPECT_EQ (! isUnity (rig.probe.records[i].gains), networkRan[i]) << "frame " << i + 1;
    }
}

TEST (FilterProcessor, SilenceResetsTheNetwork)
{
    // After three silent frames the network has forgotten the earlier audio: the audio that follows
    // gets exactly the gains that a fresh pipeline gives it. Two silent frames are not enough.
    const std::vector<bool> tail (6, true);
    Rig fresh (1);
    fresh.probe.pushHops (hops ("SSSS"), 1);
    fresh.probe.pushHops (tail, 1, 9);

    struct Case
    {
        const char* before;
        bool expectReset;
    };

    for (const auto& c : { Case { "NNNNNSSSS", true }, Case { "NNNNNSSS", false } })
    {
        Rig rig (1);
        rig.probe.pushHops (hops (c.before), 1, 1);
        rig.probe.pushHops (tail, 1, 9);

        bool identical = true;

        for (size_t i = 1; i <= 5; ++i)
        {
            const auto& a = rig.probe.records[rig.probe.records.size() - i];
            const auto& b = fresh.probe.records[fresh.probe.records.size() - i];
            ASSERT_EQ (a.networkInput, b.networkInput) << c.before << ": the compared frames must hold the same audio";
            identical = identical && a.gains == b.gains;
        }

        EXPECT_EQ (identical, c.expectReset) << c.before;
    }
}

TEST (FilterProcessor, BandValuesReachingTheNetwork)
{
    // The newest frame's magnitudes are set by hand; each band's network input is
    // (max (ln (mean of its bins), -14) + 14) / 14, with 0, negative, NaN and infinite means at the
    // floor. Values picked so that the inputs are round numbers: mean 1 gives 1, e^-7 gives 0.5,
    // e^-3.5 gives 0.75, e^14 gives 2.
    const auto e = [] (double x) { return (float) std::exp (x); };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Band
    {
        int firstBin;
        std::vector<float> bins; // the band's magnitudes, from its first bin
        float input;
    };

    const std::vector<std::pair<int, Band>> cases {
        { 0, { 0, { 1.0f }, 1.0f } },
        { 1, { 1, { e (-7.0) }, 0.5f } },
        { 2, { 2, { 0.0f }, 0.0f } },
        { 3, { 3, { nan }, 0.0f } },
        { 4, { 4, { inf }, 0.0f } },
        { 5, { 5, { -1.0f }, 0.0f } },
        { 6, { 6, { 1.0e-7f }, 0.0f } },           // below e^-14 (8.3e-7)
        { 7, { 7, { e (14.0) }, 2.0f } },          // no upper bound
        { 209, { 209, { e (-3.5) }, 0.75f } },
        { 210, { 210, { 0.0f, 2.0f }, 1.0f } },    // two bins: their mean
        { 239, { 268, { 2.0f * e (-7.0), 0.0f }, 0.5f } },
        { 240, { 270, { 4.0f, 0.0f, 0.0f, 0.0f }, 1.0f } },
        { 254, { 326, { 0.0f, inf, 0.0f, 0.0f }, 0.0f } },
        { 255, { 330, { 0.0f, 0.0f, 0.0f, 4.0f * e (-7.0) }, 0.5f } },
    };

    Rig rig (1);
    rig.probe.editNewest = [&] (std::vector<SpectralFrame>& frame)
    {
        auto& m = frame[0].magnitude;
        std::fill (m.begin(), m.end(), 1.0f);

        for (const auto& [band, b] : cases)
            for (size_t i = 0; i < b.bins.size(); ++i)
                m[(size_t) b.firstBin + i] = b.bins[i];
    };
    rig.probe.pushHops (hops ("NN"), 1);

    const auto& input = rig.probe.records.back().networkInput;
    ASSERT_EQ (input.size(), 256u);

    std::vector<float> expected (256, 1.0f);

    for (const auto& [band, b] : cases)
        expected[(size_t) band] = b.input;

    for (size_t band = 0; band < 256; ++band)
        EXPECT_NEAR (input[band], expected[band], 1.0e-6f) << "band " << band;

    // The network ran on it (the NaN and infinite bins make the frame count as audio).
    EXPECT_FALSE (isUnity (rig.probe.records.back().gains));
}

//==============================================================================
TEST (FilterProcessor, UnityGainsScaleTheBinsAboveTheAnalysedRangeBy0_87890625)
{
    // The frame that enters the silent state carries unity gains (bin 0 at 0) onto a delayed frame
    // that still holds audio.
    Rig rig (1);
    rig.probe.pushHops (hops ("NNNNNSSSSSS"), 1);

    int checked = 0;

    for (const auto& r : rig.probe.records)
    {
        if (! isUnity (r.gains) || ! hasSignal (r.delayedBefore))
            continue;

        const auto& before = r.delayedBefore[0].magnitude;
        const auto& after = r.delayedAfter[0].magnitude;

        EXPECT_EQ (after[0], 0.0f);

        for (int k = 1; k < analysedBins; ++k)
            ASSERT_EQ (after[(size_t) k], before[(size_t) k]) << "bin " << k;

        for (int k = analysedBins; k < fftSize / 2 + 1; ++k)
            ASSERT_EQ (after[(size_t) k], before[(size_t) k] * 0.87890625f) << "bin " << k;

        ++checked;
    }

    EXPECT_EQ (checked, 1);
}

struct OutputCase
{
    const char* name;
    float roomOnly;
    float makeupDb;
    float expectedFactor;
    float bypass;
    bool bypassRequested;
};

class FilterOutput : public ::testing::TestWithParam<OutputCase>
{
};

TEST_P (FilterOutput, GainsReachTheFrameThreeHopsBack)
{
    const auto& c = GetParam();
    Rig rig (2);
    rig.host.set ("difference", c.roomOnly);
    rig.host.set ("makeup", c.makeupDb);
    rig.host.set ("bypass", c.bypass);

    // Link on: one set of gains for both channels. Requested bypass lasts for one block, so the
    // hops are pushed one by one with the flag set before each.
    const auto pattern = hops ("NNNNNNNNSSSS");

    for (size_t i = 0; i < pattern.size(); ++i)
    {
        rig.probe.bypassRequested = c.bypassRequested;
        rig.probe.pushHops ({ pattern[i] }, 2, (unsigned) i + 1);
    }

    const auto applied = c.bypass < 0.5f && ! c.bypassRequested;
    const auto factor = c.expectedFactor;
    int framesWithSignal = 0;

    for (const auto& r : rig.probe.records)
    {
        framesWithSignal += hasSignal (r.delayedBefore) ? 1 : 0;
        const auto& g = r.gains;
        float high = 0.0f;

        for (int k = 333; k >= 319; --k)
            high += g[(size_t) k];

        high = (high * 0.0625f) * (high * 0.0625f);
        const auto roomHigh = 1.0f - std::min (g[325], g[333]);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& before = r.delayedBefore[ch].magnitude;
            const auto& after = r.delayedAfter[ch].magnitude;

            for (int k = 0; k < fftSize / 2 + 1; ++k)
            {
                const auto m = before[(size_t) k];
                float expected = m;

                if (applied && c.roomOnly < 0.5f)
                    expected = k < analysedBins ? (g[(size_t) k] * m) * factor : (high * m) * factor;
                else if (applied)
                    expected = k < analysedBins ? (1.0f - g[(size_t) k]) * m : roomHigh * m;

                ASSERT_EQ (after[(size_t) k], expected) << "channel " << ch << ", bin " << k;
            }

            // The newest frame is analysed, never changed.
            ASSERT_EQ (r.newestAfter[ch].magnitude, r.newest[ch].magnitude);
        }
    }

    EXPECT_GE (framesWithSignal, 6);
}

INSTANTIATE_TEST_SUITE_P (Modes, FilterOutput,
                          ::testing::Values (OutputCase { "Normal", 0.0f, 0.0f, 1.0f, 0.0f, false },
                                             OutputCase { "MakeUp20dB", 0.0f, 20.0f, 10.0f, 0.0f, false },
                                             OutputCase { "RoomOnly", 1.0f, 0.0f, 1.0f, 0.0f, false },
                                             OutputCase { "RoomOnlyIgnoresMakeUp", 1.0f, 20.0f, 10.0f, 0.0f, false },
                                             OutputCase { "BypassParameter", 0.0f, 20.0f, 10.0f, 1.0f, false },
                                             OutputCase { "BypassRequested", 1.0f, 20.0f, 10.0f, 0.0f, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (FilterProcessor, SoloActsEvenWhileBypassed)
{
    // 48 kHz, 2048-point frames, default splits 300 and 2000 Hz: band 2 is bins 13 .. 84.
    Rig rig (2);
    rig.host.set ("bypass", 1.0f);
    rig.host.set ("spectralfocus", 1.0f);
    rig.host.set ("solo_band", 2.0f);
    rig.probe.pushHops (hops ("NNNNNN"), 2);

    for (const auto& r : rig.probe.records)
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            for (int k = 0; k < fftSize / 2 + 1; ++k)
            {
                const auto inBand = k >= 13 && k < 85;
                ASSERT_EQ (r.delayedAfter[ch].magnitude[(size_t) k], inBand ? r.delayedBefore[ch].magnitude[(size_t) k] : 0.0f)
                    << "channel " << ch << ", bin " << k;
            }
        }
    }
}

//==============================================================================
TEST (FilterProcessor, DisplayFramesPerAnalysisFrame)
{
    for (const float bypass : { 0.0f, 1.0f })
    {
        Rig rig (2);
        rig.host.set ("bypass", bypass);
        rig.host.set ("link_channels", 0.0f);
        rig.probe.pushHops (hops ("NNNNNNN"), 2);

        for (const auto& r : rig.probe.records)
        {
            ASSERT_EQ (r.inputSpectrum.size(), (size_t) analysedBins);
            ASSERT_EQ (r.gainDisplay.size(), (size_t) analysedBins);
            ASSERT_EQ (r.outputSpectrum.size(), (size_t) analysedBins);
            ASSERT_EQ (r.removed.size(), (size_t) analysedBins);

            for (int k = 0; k < analysedBins; ++k)
            {
                const auto inputMean = (r.delayedBefore[0].magnitude[(size_t) k] + r.delayedBefore[1].magnitude[(size_t) k]) / 2.0f;
                const auto outputMean = (r.delayedAfter[0].magnitude[(size_t) k] + r.delayedAfter[1].magnitude[(size_t) k]) / 2.0f;
                ASSERT_EQ (r.inputSpectrum[(size_t) k], inputMean) << "bin " << k;
                ASSERT_EQ (r.outputSpectrum[(size_t) k], outputMean) << "bin " << k;
                ASSERT_EQ (r.removed[(size_t) k], inputMean - outputMean) << "bin " << k;

                if (bypass >= 0.5f)
                {
                    ASSERT_EQ (r.removed[(size_t) k], 0.0f);
                }
            }

            // Unlinked: the display shows channel 0's gains, which channel 0 received.
            if (bypass < 0.5f)
            {
                for (int k = 0; k < analysedBins; ++k)
                    ASSERT_EQ (r.delayedAfter[0].magnitude[(size_t) k], r.gainDisplay[(size_t) k] * r.delayedBefore[0].magnitude[(size_t) k]);
            }
        }
    }
}

TEST (FilterProcessor, UnlinkedChannelsUseTheirOwnNetworks)
{
    const auto pushStereo = [] (Probe& probe, float rightScale, unsigned seed)
    {
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 0.2f);
        std::vector<float> left (hop), right (hop);
        const float* pointers[] = { left.data(), right.data() };

        for (int block = 0; block < 6; ++block)
        {
            for (size_t i = 0; i < left.size(); ++i)
            {
                left[i] = noise (random);
                right[i] = rightScale < 0.0f ? left[i] : rightScale * noise (random);
            }

            probe.analysis.push (pointers, hop);
            probe.outputFifo->numStored -= hop;
        }
    };

    // Identical channels: linked and unlinked give the same result, since both networks start from
    // the same weights and reset state.
    Rig linked (2), unlinked (2);
    unlinked.host.set ("link_channels", 0.0f);
    pushStereo (linked.probe, -1.0f, 3);
    pushStereo (unlinked.probe, -1.0f, 3);

    for (size_t i = 0; i < linked.probe.records.size(); ++i)
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (linked.probe.records[i].delayedAfter[ch].magnitude, unlinked.probe.records[i].delayedAfter[ch].magnitude)
                << "frame " << i << ", channel " << ch;

    // Different channels: unlinked, channel 1 is worked with its own gains (the last ones computed),
    // channel 0 with those shown on the display.
    Rig different (2);
    different.host.set ("link_channels", 0.0f);
    pushStereo (different.probe, 0.3f, 11);

    bool channelGainsDiffer = false;

    for (const auto& r : different.probe.records)
    {
        for (int k = 0; k < analysedBins; ++k)
        {
            ASSERT_EQ (r.delayedAfter[0].magnitude[(size_t) k], r.gainDisplay[(size_t) k] * r.delayedBefore[0].magnitude[(size_t) k]);
            ASSERT_EQ (r.delayedAfter[1].magnitude[(size_t) k], r.gains[(size_t) k] * r.delayedBefore[1].magnitude[(size_t) k]);
        }

        channelGainsDiffer = channelGainsDiffer || r.gains != r.gainDisplay;
    }

    EXPECT_TRUE (channelGainsDiffer);
}

TEST (FilterProcessor, RePreparationKeepsSilenceCountAndSmoothingButRenewsNetworks)
{
    Rig rig (2);
    rig.host.set ("release", 50.0f);
    rig.host.set ("attack", 20.0f);
    rig.probe.pushHops (hops ("NNNNNNSSSS"), 2);

    const auto silentBefore = rig.probe.getSilentFrames();
    ASSERT_EQ (silentBefore, 2);
    const auto smoothedBefore = rig.probe.getSmoothedGains (0);
    const auto* networkBefore = rig.probe.getNetwork (0);

    ASSERT_NE (smoothedBefore, std::vector<float> (analysedBins, 1.0f));

    rig.probe.prepare (fftSize, 0.5f, 2, hop, 48000.0);

    EXPECT_EQ (rig.probe.getSilentFrames(), silentBefore);
    EXPECT_EQ (rig.probe.getSmoothedGains (0), smoothedBefore);
    EXPECT_NE (rig.probe.getNetwork (0), nullptr);
    EXPECT_NE (rig.probe.getNetwork (0), networkBefore);
    EXPECT_FALSE (rig.probe.bypassRequested);
}
