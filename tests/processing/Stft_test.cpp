// The transform engine with its empty per-frame hook: delay, reconstruction, independence of the
// block split, frame timing, output FIFO balance and re-preparation.

#include "processing/STFTProcessor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>; // [channel][sample]

Signal makeNoise (int channels, int length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    Signal signal ((size_t) channels, std::vector<float> ((size_t) length));

    for (auto& channel : signal)
        for (auto& sample : channel)
            sample = uniform (random);

    return signal;
}

// Pushes `input` through the engine in blocks of the given sizes (cycled) and pops as much output
// as input after every block, as the processor does.
Signal run (STFTProcessor<float>& engine, const Signal& input, const std::vector<int>& blockSizes)
{
    // The caller must pass at least one channel, and every channel must be as long as channel 0,
    // which sets the length. The output has exactly the input's length, so the last samples still
    // inside the engine never come out.
    const auto channels = (int) input.size();
    const auto length = (int) input[0].size();
    Signal output ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
    std::vector<const float*> pointers ((size_t) channels);
    std::vector<float> sample ((size_t) channels);

    size_t nextSize = 0;

    for (int start = 0; start < length;)
    {
        // Block sizes are used in turn and wrap around, and the last block is cut to what is left.
        // A size of 0 pushes and pops nothing, so a list made only of zeros would never finish the
        // loop.
        const auto n = std::min (blockSizes[nextSize++ % blockSizes.size()], length - start);

        for (int c = 0; c < channels; ++c)
            pointers[(size_t) c] = input[(size_t) c].data() + start;

        engine.analysis.push (pointers.data(), n);

        for (int t = 0; t < n; ++t)
        {
            // One sample is popped for each sample pushed, as the processor does. This only passes
            // if preparation primed the FIFO and every frame refills it before it runs dry.
            EXPECT_GT (engine.outputFifo->numStored, 0) << "output FIFO ran short at sample " << start + t;
            engine.outputFifo->pop (sample.data());

            for (int c = 0; c < channels; ++c)
                output[(size_t) c][(size_t) (start + t)] = sample[(size_t) c];
        }

        start += n;
    }

    return output;
}

// Counts frames and remembers how many input samples had been pushed when each one ran.
class FrameRecorder : public STFTProcessor<float>
{
public:
    // samplesPushed is set by the test after each push returns. A frame that runs during a push
    // therefore records the count before the sample that set it off.
    void processFrame() override { frameTimes.push_back (samplesPushed); ++frames; }

    int frames = 0;
    int samplesPushed = 0;
    std::vector<int> frameTimes;
};
} // namespace

//==============================================================================
struct DelayCase
{
    int fftSize;
    // The expected delay is fftSize plus three hops of fftSize / 2. For 1024 that gives 1024 + 3 ×
    // 512 = 2560.
    int expectedDelay;
};

class StftDelay : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P (StftDelay, OutputIsTheInputDelayedByTheFrameAndThreeHops)
{
    const auto [fftSize, expectedDelay] = GetParam();
    STFTProcessor<float> engine;
    // Overlap 0.5 means a hop of fftSize / 2 in every test here. Two channels, block size 512.
    engine.prepare (fftSize, 0.5f, 2, 512);

    // This leaves six frame lengths of delayed signal to compare after the first expectedDelay
    // samples.
    const auto length = expectedDelay + 6 * fftSize;
    const auto input = makeNoise (2, length, 1);
    const auto output = run (engine, input, { 512 });

    float worst = 0.0f;
    int worstIndex = -1;

    for (int c = 0; c < 2; ++c)
    {
        for (int t = 0; t < length; ++t)
        {
            // Before the delay has passed, the output must be exact silence from the priming.
            const auto expected = t >= expectedDelay ? input[(size_t) c][(size_t) (t - expectedDelay)] : 0.0f;
            const auto error = std::abs (output[(size_t) c][(size_t) t] - expected);

            if (error > worst)
            {
                worst = error;
                worstIndex = t;
            }
        }
    }

    // This is an absolute tolerance on noise in [-1, 1]. worstIndex keeps the sample index but not
    // the channel.
    EXPECT_LT (worst, 2.0e-5f) << "largest error at output sample " << worstIndex;
}

// The lambda names each instance by its frame size, for example N2048.
INSTANTIATE_TEST_SUITE_P (FrameSizes, StftDelay,
                          ::testing::Values (DelayCase { 1024, 2560 }, DelayCase { 2048, 5120 },
                                             DelayCase { 4096, 10240 }, DelayCase { 8192, 20480 }),
                          [] (const auto& testInfo) { return "N" + std::to_string (testInfo.param.fftSize); });

//==============================================================================
TEST (Stft, OutputDoesNotDependOnTheBlockSplit)
{
    constexpr int fftSize = 2048, hop = 1024, prepared = 512;
    const auto input = makeNoise (2, 40000, 2);

    STFTProcessor<float> reference;
    reference.prepare (fftSize, 0.5f, 2, prepared);
    const auto expected = run (reference, input, { prepared });

    std::mt19937 random (3);
    // The range includes both ends, so the random list contains empty blocks and full 512-sample
    // blocks.
    std::uniform_int_distribution<int> size (0, prepared);
    std::vector<int> randomSizes (200);

    for (auto& s : randomSizes)
        s = size (random);

    randomSizes.push_back (prepared); // never only zeros

    const std::vector<std::pair<const char*, std::vector<int>>> splits {
        { "1", { 1 } },
        { "17", { 17 } },
        { "hop", { hop } },
        { "random", randomSizes },
        { "with empty blocks", { 0, 300, 0, 0, 212, 0 } },
    };

    for (const auto& [name, sizes] : splits)
    {
        STFTProcessor<float> engine;
        engine.prepare (fftSize, 0.5f, 2, prepared);
        const auto output = run (engine, input, sizes);
        // The comparison is exact, not within a tolerance. Any split must therefore produce
        // bit-identical frames and the same output.
        EXPECT_EQ (output, expected) << "blocks of " << name;
    }
}

TEST (Stft, PreparationSizesTheRingAndPrimesTheOutput)
{
    struct Case
    {
        int fftSize, blockSize, expectedCapacity;
    };

    for (const auto& c : { Case { 2048, 512, 3072 }, Case { 2048, 4096, 5120 }, Case { 1024, 1, 1536 },
                           Case { 8192, 512, 12288 } })
    {
        STFTProcessor<float> engine;
        engine.prepare (c.fftSize, 0.5f, 2, c.blockSize);

        // All four cases fit hop plus the larger of fftSize and blockSize. For example, 2048/512
        // gives 1024 + 2048 = 3072, and 2048/4096 gives 1024 + 4096 = 5120.
        EXPECT_EQ (engine.outputFifo->capacity(), c.expectedCapacity) << c.fftSize << "/" << c.blockSize;
        // After preparation, both the output FIFO and the analysis buffer already hold one hop,
        // fftSize / 2 samples. This is the priming that later tests trace.
        EXPECT_EQ (engine.outputFifo->numStored, c.fftSize / 2);
        EXPECT_EQ (engine.analysis.fillPosition, c.fftSize / 2);
        // The ring has five slots, each with one frame per channel. Every frame holds the fftSize
        // / 2 + 1 bins of a real transform.
        ASSERT_EQ (engine.frameRing->frames.size(), 5u);

        for (const auto& entry : engine.frameRing->frames)
        {
            ASSERT_EQ (entry.size(), 2u);

            for (const auto& frame : entry)
            {
                EXPECT_EQ (frame.numBins, c.fftSize / 2 + 1);
                EXPECT_EQ ((int) frame.magnitude.size(), c.fftSize / 2 + 1);
                EXPECT_EQ ((int) frame.phase.size(), c.fftSize / 2 + 1);
            }
        }
    }
}

TEST (Stft, WindowGainsMatchTheWindowSum)
{
    struct Case
    {
        int fftSize;
        float expectedGain;
    };

    // Each expected gain halves when fftSize doubles: 0.00306796 × 1024 ≈ 3.1416, and 0.000383495
    // × 8192 gives the same product.
    for (const auto& c : { Case { 1024, 0.00306796f }, Case { 2048, 0.00153398f }, Case { 4096, 0.000766990f },
                           Case { 8192, 0.000383495f } })
    {
        STFTProcessor<float> engine;
        engine.prepare (c.fftSize, 0.5f, 1, 512);
        EXPECT_NEAR (engine.analysis.gain, c.expectedGain, c.expectedGain * 1.0e-5f) << c.fftSize;
        EXPECT_EQ (engine.synthesis.gain, engine.analysis.gain) << c.fftSize;

        // Square root of a periodic Hann window: w[0] = 0, w[N/2] = 1, symmetric about N/2.
        const auto& w = engine.analysis.window;
        EXPECT_EQ (w[0], 0.0f);
        EXPECT_FLOAT_EQ (w[(size_t) c.fftSize / 2], 1.0f);
        // A periodic Hann window is 0.5 at a quarter of the frame, so its square root there is
        // √0.5.
        EXPECT_FLOAT_EQ (w[(size_t) c.fftSize / 4], std::sqrt (0.5f));
        EXPECT_NEAR (w[1], w[(size_t) c.fftSize - 1], 1.0e-6f);
    }
}

TEST (Stft, FramesRunOneHopApartStartingAfterTheFirstHop)
{
    constexpr int fftSize = 2048, hop = 1024;
    FrameRecorder engine;
    engine.prepare (fftSize, 0.5f, 1, 512);

    // Sample by sample: the frame is transformed when the sample after its last sample arrives.
    const std::vector<float> input (5 * hop + 10, 0.25f);

    for (int i = 0; i < (int) input.size(); ++i)
    {
        const float* p = input.data() + i;
        engine.analysis.push (&p, 1);
        engine.samplesPushed = i + 1;
    }

    // The analysis buffer starts one hop full, so the first frame is complete after hop more
    // samples. It runs when sample index hop arrives, while samplesPushed still reads hop. Each
    // later frame runs one hop further on.
    EXPECT_EQ (engine.frameTimes, (std::vector<int> { hop, 2 * hop, 3 * hop, 4 * hop, 5 * hop }));

    // Three hops at once: the first block after a preparation runs two frames, later ones three.
    FrameRecorder blocks;
    blocks.prepare (fftSize, 0.5f, 1, 3 * hop);
    const std::vector<float> block (3 * hop, 0.25f);
    const float* p = block.data();

    // In the first block, the frames fall at sample indices hop and 2·hop, while 3·hop belongs to
    // the next block. Later blocks each cover three frame points, for example 3·hop, 4·hop and
    // 5·hop.
    const int expected[] = { 2, 3, 3 };

    for (auto framesInBlock : expected)
    {
        const auto before = blocks.frames;
        blocks.analysis.push (&p, 3 * hop);
        EXPECT_EQ (blocks.frames - before, framesInBlock);
        EXPECT_GE (blocks.outputFifo->numStored, 3 * hop);
        // This lowers the count directly so the FIFO stays within its capacity across blocks.
        blocks.outputFifo->numStored -= 3 * hop; // drain without reading
    }
}

TEST (Stft, FirstFrameHoldsTheAnalysisPrimingFollowedByTheFirstHop)
{
    // A constant input whose first frame is half priming zeros, half ones: compare the stored
    // magnitudes with those of the same windowed frame computed directly.
    constexpr int fftSize = 1024, hop = 512;

    struct FirstFrame : STFTProcessor<float>
    {
        void processFrame() override
        {
            // Only the first frame is kept. It reads channel 0 of the ring slot at writeIndex.
            if (magnitudes.empty())
                magnitudes = frameRing->frames[(size_t) frameRing->writeIndex][0].magnitude;
        }
        std::vector<float> magnitudes;
    } engine;

    engine.prepare (fftSize, 0.5f, 1, 512);
    const std::vector<float> ones (hop + 1, 1.0f);
    const float* p = ones.data();
    // hop ones fill the frame's second half after the priming zeros. The extra sample then sets
    // off its transform.
    engine.analysis.push (&p, hop + 1);
    ASSERT_EQ ((int) engine.magnitudes.size(), fftSize / 2 + 1);

    std::vector<float> frame (2 * fftSize, 0.0f);

    // The buffer is twice fftSize because JUCE's real-only transform works in place on 2·size
    // floats. The first hop stays zero to match the priming.
    for (int i = hop; i < fftSize; ++i)
        frame[(size_t) i] = engine.analysis.gain * engine.analysis.window[(size_t) i];

    // Order 10 gives 1024 points, matching fftSize. The result is interleaved: bin k is real at 2k
    // and imaginary at 2k + 1.
    juce::dsp::FFT (10).performRealOnlyForwardTransform (frame.data(), false);

    for (int k = 0; k <= fftSize / 2; ++k)
        EXPECT_NEAR (engine.magnitudes[(size_t) k], std::hypot (frame[(size_t) (2 * k)], frame[(size_t) (2 * k + 1)]), 1.0e-6f) << "bin " << k;
}

TEST (Stft, RePreparationStartsFromSilence)
{
    // After a stream of noise, a new preparation at the same size, the same channel count or a
    // different frame size must not let any of the old stream out: silence in, exact silence out.
    struct Case
    {
        int firstSize, secondSize, firstChannels, secondChannels;
    };

    for (const auto& c : { Case { 2048, 2048, 2, 2 }, Case { 2048, 1024, 2, 2 }, Case { 1024, 2048, 1, 1 },
                           Case { 2048, 2048, 1, 2 } })
    {
        STFTProcessor<float> engine;
        engine.prepare (c.firstSize, 0.5f, c.firstChannels, 512);
        // The output is dropped; this run only leaves the old stream's samples inside the engine.
        run (engine, makeNoise (c.firstChannels, 10000, 4), { 512 });

        engine.prepare (c.secondSize, 0.5f, c.secondChannels, 512);
        // Four frame lengths of zeros are enough to push the primed hop and every later frame
        // through.
        const Signal silence ((size_t) c.secondChannels, std::vector<float> (4 * (size_t) c.secondSize, 0.0f));
        const auto output = run (engine, silence, { 512 });

        EXPECT_EQ (output, silence) << c.firstSize << " -> " << c.secondSize;
    }
}

TEST (SampleFifo, ReturnsSamplesOldestFirstAcrossTheWrap)
{
    SampleFifo fifo (2, 5);

    for (int round = 0; round < 4; ++round)
    {
        for (int i = 0; i < 3; ++i)
        {
            // The two channels carry values of opposite sign that encode the round and index. A
            // swapped channel or a stale slot therefore shows up as a wrong value.
            const float sample[] = { (float) (10 * round + i), (float) (-10 * round - i) };
            fifo.push (sample);
        }

        for (int i = 0; i < 3; ++i)
        {
            float sample[2] {};
            fifo.pop (sample);
            EXPECT_EQ (sample[0], (float) (10 * round + i));
            EXPECT_EQ (sample[1], (float) (-10 * round - i));
        }

        // Each round takes back all three samples it stored, so the FIFO is empty before the next
        // round writes further on.
        EXPECT_EQ (fifo.numStored, 0);
    }
}
