// What each channel's network and smoothing memory see, through processBlock of a prepared
// processor: linked channels are worked as their mean, unlinked channels each as if alone, the
// silence rule at its threshold and the network reset it causes, the band values that reach the
// network for empty, NaN and infinite spectra, and what a second preparation empties.

#include "EngineReference.h"

#include <limits>

using namespace engineref;

namespace
{
constexpr double rate = 48000.0;
constexpr int frameSize = 2048;
constexpr int hop = frameSize / 2;

Signal scaled (const std::vector<float>& x, float factor)
{
    Signal s { x };

    for (auto& v : s[0])
        v *= factor;

    return s;
}
} // namespace

//==================================================================================================
TEST (ChannelState, LinkedChannelsGetTheGainsOfTheirMean)
{
    // The linked network works on the mean of the channels' magnitudes. For a right channel that is
    // the left one at a fifth of its level, that mean is the magnitude of the left channel at 0.6:
    // a mono run of that signal must show the same gains, and apply them to both channels.
    constexpr int length = 60000;
    const auto left = reverberantNoise (length, 31);
    const auto right = scaled (left, 0.2f)[0];
    const StftModel model (frameSize);

    auto linked = makeProcessor (2, true);
    const auto stereo = run (*linked, { left, right });

    auto mono = makeProcessor (1, true);
    const auto mean = run (*mono, scaled (left, 0.6f));

    EXPECT_LT (maxDifference (stereo.displayedGains, mean.displayedGains), 1.0e-4f);

    // Either channel alone gives clearly different gains, so the comparison above can fail.
    for (const auto factor : { 1.0f, 0.2f })
    {
        auto alone = makeProcessor (1, true);
        EXPECT_GT (maxDifference (run (*alone, scaled (left, factor)).displayedGains, mean.displayedGains), 1.0e-2f)
            << "channel at " << factor;
    }

    // Both channels receive the gains shown.
    EXPECT_LT (maxDifference (stereo.output[0], model.applyDisplayedGains (left, stereo.displayedGains)), 2.0e-5f * peak (left));
    EXPECT_LT (maxDifference (stereo.output[1], model.applyDisplayedGains (right, stereo.displayedGains)), 2.0e-5f * peak (left));
}

TEST (ChannelState, LinkedGainsDoNotDependOnTheChannelOrder)
{
    // Two unrelated channels: the mean is the same whichever channel is which.
    constexpr int length = 50000;
    const auto a = reverberantNoise (length, 41, 0.3f);
    const auto b = reverberantNoise (length, 42, 0.05f);

    auto ab = makeProcessor (2, true);
    auto ba = makeProcessor (2, true);
    const auto runAB = run (*ab, { a, b });
    const auto runBA = run (*ba, { b, a });

    EXPECT_LT (maxDifference (runAB.displayedGains, runBA.displayedGains), 1.0e-5f);

    const StftModel model (frameSize);
    EXPECT_LT (maxDifference (runAB.output[0], model.applyDisplayedGains (a, runAB.displayedGains)), 2.0e-5f * peak (a));
    EXPECT_LT (maxDifference (runAB.output[1], model.applyDisplayedGains (b, runAB.displayedGains)), 2.0e-5f * peak (a));
}

TEST (ChannelState, UnlinkedChannelsComeOutAsIfEachWereProcessedAlone)
{
    // Different content in each channel, neither silent, with shaping and smoothing on: each output
    // channel equals a mono run of that channel, and the display shows channel 0's gains.
    constexpr int length = 60000;
    const auto left = reverberantNoise (length, 51, 0.3f);
    const auto right = reverberantNoise (length, 52, 0.08f);
    const std::vector<Setting> settings { { "sensitivity", 75.0f }, { "max_reduction", 25.0f },
                                          { "attack", 20.0f }, { "release", 60.0f } };

    auto stereo = makeProcessor (2, false, settings);
    const auto both = run (*stereo, { left, right });

    auto monoLeft = makeProcessor (1, false, settings);
    auto monoRight = makeProcessor (1, false, settings);
    const auto aloneLeft = run (*monoLeft, { left });
    const auto aloneRight = run (*monoRight, { right });

    EXPECT_LT (maxDifference (both.output[0], aloneLeft.output[0]), 1.0e-5f * peak (left));
    EXPECT_LT (maxDifference (both.output[1], aloneRight.output[0]), 1.0e-5f * peak (right));
    EXPECT_LT (maxDifference (both.displayedGains, aloneLeft.displayedGains), 1.0e-5f);

    // The gains shown are the smoothed ones that channel 0 received.
    const StftModel model (frameSize);
    EXPECT_LT (maxDifference (both.output[0], model.applyDisplayedGains (left, both.displayedGains)), 2.0e-5f * peak (left));

    // The channels are worked differently (so a shared state would show).
    EXPECT_GT (maxDifference (aloneLeft.displayedGains, aloneRight.displayedGains), 0.05f);
}

//==================================================================================================
// The silence rule. A frame is silent when the sum of its channel-mean magnitudes over bins 0 .. 333
// is below 1e-12; magnitudes are scaled so that a sinusoid's peak bin holds its amplitude.

namespace
{
bool isUnity (const std::vector<float>& gains)
{
    if (gains[0] != 0.0f)
        return false;

    for (size_t k = 1; k < gains.size(); ++k)
        if (gains[k] != 1.0f)
            return false;

    return true;
}
} // namespace

TEST (ChannelState, SilenceThresholdSeparatesAQuietProgrammeFromSilence)
{
    // A constant input of level c: every full frame has the same magnitude sum, c times the sum for
    // level 1, which the model gives. Levels that put that sum at twice and at half the threshold.
    const StftModel model (frameSize);
    constexpr int length = 40 * hop;
    const std::vector<float> ones ((size_t) length, 1.0f);
    const auto spectrum = model.spectrum (ones, 10);
    double sumAtLevelOne = 0.0;

    for (int k = 0; k < analysedBins; ++k)
        sumAtLevelOne += std::abs (spectrum[(size_t) k]);

    for (const auto factor : { 2.0, 0.5 })
    {
        const auto level = (float) (factor * 1.0e-12 / sumAtLevelOne);
        auto processor = makeProcessor (1, true);
        const auto result = run (*processor, { std::vector<float> ((size_t) length, level) });

        ASSERT_GT (result.displayedGains.size(), 10u);

        // From frame 2 on, every frame is a full frame of the constant.
        for (size_t f = 1; f < result.displayedGains.size(); ++f)
        {
            if (factor > 1.0)
                ASSERT_FALSE (isUnity (result.displayedGains[f])) << "frame " << f + 1 << ": a quiet programme is processed";
            else
                ASSERT_TRUE (isUnity (result.displayedGains[f])) << "frame " << f + 1 << ": below the threshold counts as silence";
        }
    }
}

TEST (ChannelState, ThreeSilentFramesResetBothNetworks)
{
    // Audio, then s hops of digital silence, then other audio. A frame spans two hops, so s silent
    // hops make s - 1 silent frames; from the third one on, the networks are reset, and what follows
    // comes out exactly as from a processor that has only ever seen silence before it. Two silent
    // frames are not enough. Unlinked stereo, so both networks are involved.
    constexpr int before = 12 * hop, after = 20 * hop;
    const auto first = reverberantNoise (before, 61, 0.3f);
    const auto second = reverberantNoise (after, 62, 0.2f);
    const auto secondRight = reverberantNoise (after, 63, 0.1f);

    const auto build = [&] (bool withFirst, int silentHops)
    {
        Signal s (2, std::vector<float> ((size_t) (before + silentHops * hop + after), 0.0f));

        for (int t = 0; t < before && withFirst; ++t)
        {
            s[0][(size_t) t] = first[(size_t) t];
            s[1][(size_t) t] = 0.5f * first[(size_t) t];
        }

        for (int t = 0; t < after; ++t)
        {
            s[0][(size_t) (before + silentHops * hop + t)] = second[(size_t) t];
            s[1][(size_t) (before + silentHops * hop + t)] = secondRight[(size_t) t];
        }

        return s;
    };

    for (const auto silentHops : { 4, 3 })
    {
        auto heard = makeProcessor (2, false);
        auto fresh = makeProcessor (2, false);
        const auto afterAudio = run (*heard, build (true, silentHops));
        const auto afterSilence = run (*fresh, build (false, silentHops));

        // Gains of the frames that hold only the second programme (frame j spans hops j - 2, j - 1),
        // and the output samples that come only from such frames (and from their gains).
        const auto firstFrame = (size_t) (before / hop + silentHops + 2);
        const auto firstSample = (size_t) ((firstFrame + 3) * hop + 2 * frameSize + frameSize / 2);
        const auto gainDifference = maxDifference (afterAudio.displayedGains, afterSilence.displayedGains, firstFrame - 1);
        const auto audioDifference = std::max (maxDifference (afterAudio.output[0], afterSilence.output[0], firstSample),
                                               maxDifference (afterAudio.output[1], afterSilence.output[1], firstSample));

        ASSERT_LT (firstSample + 5000, afterAudio.output[0].size());

        if (silentHops == 4)
        {
            EXPECT_EQ (gainDifference, 0.0f) << "three silent frames";
            EXPECT_EQ (audioDifference, 0.0f) << "three silent frames";

            // During the silence the display shows unity gains.
            EXPECT_TRUE (isUnity (afterAudio.displayedGains[(size_t) (before / hop + 4 - 1)]));
        }
        else
        {
            EXPECT_GT (gainDifference, 1.0e-3f) << "two silent frames keep the networks' memory";
            EXPECT_GT (audioDifference, 1.0e-4f) << "two silent frames keep the networks' memory";
        }
    }
}

//==================================================================================================
TEST (ChannelState, EmptyNaNAndInfiniteBandsReachTheNetworkAsTheFloor)
{
    // A quiet constant keeps every band far below e^-14, so every network input is the floor 0 while
    // the frames still count as audio: its gains are those of an all-floor input. Bands that are 0
    // (channel 0 silent while channel 1 is not), NaN or infinite must give the same gains, frame by
    // frame.
    constexpr int length = 30 * hop;
    const std::vector<float> quiet ((size_t) length, 1.0e-9f);

    auto reference = makeProcessor (1, true);
    const auto floorGains = run (*reference, { quiet }).displayedGains;
    ASSERT_EQ (floorGains.size(), 29u);
    ASSERT_FALSE (isUnity (floorGains[5])) << "the quiet constant must count as audio";

    struct Case
    {
        const char* name;
        Signal input;
        bool linked;
    };

    const std::vector<float> silence ((size_t) length, 0.0f);
    const Case cases[] = {
        { "zero bands", { silence, reverberantNoise (length, 71) }, false },
        { "NaN bands", { std::vector<float> ((size_t) length, std::numeric_limits<float>::quiet_NaN()) }, true },
        { "infinite bands", { std::vector<float> ((size_t) length, std::numeric_limits<float>::infinity()) }, true },
    };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor ((int) c.input.size(), c.linked);
        const auto gains = run (*processor, c.input).displayedGains;
        EXPECT_LT (maxDifference (gains, floorGains), 1.0e-5f) << c.name;
    }
}

//==================================================================================================
TEST (ChannelState, SecondPreparationEmptiesTheDisplayFifosAndWaveforms)
{
    for (const auto newRate : { 48000.0, 96000.0 })
    {
        auto processor = makeProcessor (2, true);
        const auto input = reverberantNoise (8 * hop, 81);
        juce::MidiBuffer midi;

        // Blocks without an editor reading: the FIFOs fill up, the rings hold unread samples.
        for (int start = 0; start < (int) input.size(); start += 512)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.copyFrom (0, 0, input.data() + start, 512);
            buffer.copyFrom (1, 0, input.data() + start, 512);
            processor->processBlock (buffer, midi);
        }

        auto& shared = processor->sharedData;
        FrameFifo* fifos[] = { &shared.inputSpectrumFifo, &shared.outputSpectrumFifo, &shared.removedSpectrumFifo, &shared.gainFifo };

        for (auto* fifo : fifos)
            ASSERT_NE (fifo->readIndex.load(), fifo->writeIndex.load()) << "the FIFOs must hold frames first";

        ASSERT_GT (shared.inputWaveform.numAvailable.load(), 0);
        ASSERT_GT (shared.outputWaveform.numAvailable.load(), 0);

        processor->prepareToPlay (newRate, 512);

        std::vector<float> frame (FrameFifo::frameLength, -1.0f);

        for (auto* fifo : fifos)
        {
            EXPECT_FALSE (fifo->pop (frame.data())) << newRate;
            EXPECT_EQ (fifo->readIndex.load(), 0);
            EXPECT_EQ (fifo->writeIndex.load(), 0);
        }

        for (auto* ring : { &shared.inputWaveform, &shared.outputWaveform })
        {
            EXPECT_EQ (ring->numAvailable.load(), 0) << newRate;
            EXPECT_EQ (ring->readIndex, 0);
            EXPECT_EQ (ring->writeIndex, 0);
            ASSERT_EQ (ring->samples.size(), 4096u);

            for (const auto& sample : ring->samples)
                ASSERT_EQ (sample.load(), 0.0f) << newRate;
        }

        // The first frame after the preparation is the first one the display receives.
        const auto newHop = frameSizeFor (newRate) / 2;
        juce::AudioBuffer<float> buffer (2, newHop + 1);
        buffer.clear();
        processor->processBlock (buffer, midi);

        int frames = 0;

        while (shared.gainFifo.pop (frame.data()))
            ++frames;

        EXPECT_EQ (frames, 1) << newRate;
    }
}
