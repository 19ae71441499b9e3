// One decoded weight set per module: the paired pass that runs both channels of unlinked stereo over
// the weights once, the set shared by every network of every processor (and freed with its last
// holder), and a processor whose networks cannot be built.
#include "../common/AllocationCounter.h"
#include "NetworkTestHelpers.h"
#include "network/MaskNetwork.h"
#include "network/PairedProduct.h"
#include "processing/PluginProcessor.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using nettest::randomValues;
using nettest::sameBits;

namespace
{
std::vector<std::vector<float>> featureSequence (size_t frames, unsigned seed)
{
    std::mt19937 rng (seed);
    std::vector<std::vector<float>> seq;
    for (size_t f = 0; f < frames; ++f)
        seq.push_back (randomValues (256, rng, 0.0f, 1.3f));
    return seq;
}

std::unique_ptr<MaskNetwork> networkOn (std::shared_ptr<const MaskNetworkWeights> weights)
{
    auto net = std::make_unique<MaskNetwork> (std::move (weights));
    net->reset();
    return net;
}
} // namespace

TEST (NetworkPairedPass, EachChannelGetsTheMaskOfItsOwnNetworkRunAlone)
{
    const auto shared = MaskNetworkWeights::shared();

    struct Case
    {
        const char* name;
        bool sameSet, eightLaneKernel;
    };

    // The 8-lane paired kernel (where the processor has it), the portable column-block path, and two
    // networks on different sets (which simply step one after the other).
    for (const auto& c : { Case { "one set, 8-lane kernel", true, true }, Case { "one set, column blocks", true, false },
                           Case { "two sets", false, true } })
    {
        SCOPED_TRACE (c.name);
        PairedProduct::setEnabled (c.eightLaneKernel);
        struct Restore
        {
            ~Restore() { PairedProduct::setEnabled (true); }
        } restore;
        const auto secondSet = c.sameSet ? shared : std::make_shared<const MaskNetworkWeights> (*shared);

        // Paired: left and right; alone: the same two, each stepped on its own.
        auto left = networkOn (shared), right = networkOn (secondSet);
        auto leftAlone = networkOn (shared), rightAlone = networkOn (shared);

        // Different inputs per channel, and resets at different frames: each channel must keep its own
        // history through the paired steps.
        const auto leftInputs = featureSequence (150, 41);
        const auto rightInputs = featureSequence (150, 42);
        double largest = 0.0;
        bool channelsDiffer = false;

        for (size_t f = 0; f < leftInputs.size(); ++f)
        {
            if (f == 60)
            {
                left->reset();
                leftAlone->reset();
            }
            if (f == 100)
            {
                right->reset();
                rightAlone->reset();
            }

            MaskNetwork::forwardPair (*left, *right, leftInputs[f].data(), rightInputs[f].data());
            leftAlone->forward (leftInputs[f].data());
            rightAlone->forward (rightInputs[f].data());

            for (size_t k = 0; k < 256; ++k)
            {
                largest = std::max (largest, (double) std::abs (left->output[k] - leftAlone->output[k]));
                largest = std::max (largest, (double) std::abs (right->output[k] - rightAlone->output[k]));
            }
            ASSERT_LE (largest, 1e-6) << "frame " << f;

            // Each output value is the same dot product by the same kernel, in whichever block of weight
            // columns it lies, so the masks agree to the bit.
            ASSERT_TRUE (sameBits (left->output.data(), leftAlone->output.data(), 256)) << "left, frame " << f;
            ASSERT_TRUE (sameBits (right->output.data(), rightAlone->output.data(), 256)) << "right, frame " << f;
            channelsDiffer = channelsDiffer || ! sameBits (left->output.data(), right->output.data(), 256);
        }

        EXPECT_TRUE (channelsDiffer) << "the two channels must not give the same masks";
    }
}

// The paired kernel on shapes the network does not have (inputs beyond the last group of four, column
// counts that leave 4-column and single-column remainders), against the layers' own single-vector
// product: every output bit for bit, through both entry points.
TEST (NetworkPairedPass, KernelSumsEveryShapeAsTheSingleProductDoes)
{
    if (! PairedProduct::available())
        GTEST_SKIP() << "no paired kernel on this processor or build";

    std::mt19937 rng (45);
    for (const int rows : { 1, 3, 4, 5, 7, 16, 33, 256 })
    {
        for (const int cols : { 2, 3, 5, 8, 9, 12, 15, 24 })
        {
            SCOPED_TRACE (testing::Message() << rows << " x " << cols);

            // Magnitudes over six decades, so that any change of summation order shows in the bits.
            Eigen::MatrixXf w (rows, cols);
            for (Eigen::Index i = 0; i < w.size(); ++i)
                w.data()[i] = randomValues (1, rng, -1.0f, 1.0f)[0] * std::pow (10.0f, (float) (i % 7) - 3.0f);
            const auto xA = randomValues ((size_t) rows, rng, -1.0f, 1.0f);
            const auto xB = randomValues ((size_t) rows, rng, -1000.0f, 1000.0f);
            const auto start = randomValues ((size_t) cols, rng, -1.0f, 1.0f);

            Eigen::Matrix<float, 1, Eigen::Dynamic> expectedA = Eigen::Map<const Eigen::RowVectorXf> (start.data(), cols);
            Eigen::Matrix<float, 1, Eigen::Dynamic> expectedB = expectedA;
            expectedA.noalias() += Eigen::Map<const Eigen::RowVectorXf> (xA.data(), rows) * w;
            expectedB.noalias() += Eigen::Map<const Eigen::RowVectorXf> (xB.data(), rows) * w;

            auto outA = start, outB = start;
            PairedProduct::addProducts (w.data(), rows, cols, xA.data(), xB.data(), outA.data(), outB.data());
            EXPECT_TRUE (sameBits (outA.data(), expectedA.data(), (size_t) cols));
            EXPECT_TRUE (sameBits (outB.data(), expectedB.data(), (size_t) cols));

            std::vector<float> interleaved ((size_t) PairedProduct::interleavedSize (rows) + 1);
            PairedProduct::interleave (xA.data(), xB.data(), rows, interleaved.data());
            outA = start;
            outB = start;
            PairedProduct::addProductsInterleaved (w.data(), rows, cols, interleaved.data(), xA.data(), xB.data(),
                                                   outA.data(), outB.data());
            EXPECT_TRUE (sameBits (outA.data(), expectedA.data(), (size_t) cols));
            EXPECT_TRUE (sameBits (outB.data(), expectedB.data(), (size_t) cols));
        }
    }
}

TEST (NetworkPairedPass, AllocatesNothing)
{
    if (! rortest::AllocationScope::isCounting())
        GTEST_SKIP() << "allocation functions are not replaced in this build";

    const auto shared = MaskNetworkWeights::shared();
    auto left = networkOn (shared), right = networkOn (shared);
    const auto leftInputs = featureSequence (100, 43);
    const auto rightInputs = featureSequence (100, 44);
    float checksum = 0.0f;

    rortest::AllocationScope scope;
    for (size_t f = 0; f < leftInputs.size(); ++f)
    {
        if (f % 40 == 39)
        {
            left->reset();
            right->reset();
        }
        MaskNetwork::forwardPair (*left, *right, leftInputs[f].data(), rightInputs[f].data());
        checksum += left->output[f % 256] + right->output[(f + 1) % 256];
    }
    const long allocations = scope.allocations();
    const long deallocations = scope.deallocations();

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    EXPECT_TRUE (std::isfinite (checksum));
}

//==============================================================================
namespace
{
void setParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (plainValue));
}

// A stereo processor with unlinked channels (one network per channel, run as a pair).
std::unique_ptr<RoraduRarAudioProcessor> makeUnlinkedStereoProcessor()
{
    auto processor = std::make_unique<RoraduRarAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor->setBusesLayout (layout));
    setParameter (*processor, "link_channels", 0.0f);
    return processor;
}

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Blocks of noise whose two channels differ; block n is the same for every caller.
void fillBlock (juce::AudioBuffer<float>& buffer, int n)
{
    std::mt19937 rng (1000u + (unsigned) n);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, noise (rng) * (c == 0 ? 1.0f : 0.5f));
}

struct BlockResult
{
    bool silent = true, finite = true;
};

BlockResult runBlock (RoraduRarAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int n)
{
    juce::MidiBuffer midi;
    fillBlock (buffer, n);
    processor.processBlock (buffer, midi);

    BlockResult result;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = buffer.getSample (c, i);
            result.silent = result.silent && v == 0.0f;
            result.finite = result.finite && std::isfinite (v);
        }
    }
    return result;
}

bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (! sameBits (a.getReadPointer (c), b.getReadPointer (c), (size_t) a.getNumSamples()))
            return false;
    return true;
}

// Restores normal decoding however the test ends.
struct DecodeFailure
{
    DecodeFailure() { MaskNetworkWeights::simulateDecodeFailure (true); }
    ~DecodeFailure() { MaskNetworkWeights::simulateDecodeFailure (false); }
};

// Blocks until the latency (5120 samples at 48 kHz) has passed and output is due.
constexpr int blocksBeforeOutput = 5120 / blockSize + 1;
} // namespace

TEST (NetworkWeightSharing, InstancesPreparedOnTwoThreadsShareOneSetThatGoesWithTheLastOfThem)
{
    ASSERT_EQ (MaskNetworkWeights::liveCount(), 0) << "another test left a weight set alive";

    auto first = makeUnlinkedStereoProcessor();
    auto second = makeUnlinkedStereoProcessor();
    ASSERT_EQ (MaskNetworkWeights::liveCount(), 0) << "constructing a processor decodes nothing";

    // Both preparations start together: one decodes, the other waits for that set.
    std::atomic<int> ready { 0 };
    const auto prepare = [&ready] (RoraduRarAudioProcessor* processor) {
        ++ready;
        while (ready.load() < 2)
            std::this_thread::yield();
        processor->prepareToPlay (sampleRate, blockSize);
    };
    std::thread a (prepare, first.get());
    std::thread b (prepare, second.get());
    a.join();
    b.join();
    EXPECT_EQ (MaskNetworkWeights::liveCount(), 1) << "two instances, four networks, one weight set";

    // A third instance prepared later finds the set alive; re-preparing decodes nothing either.
    auto reference = makeUnlinkedStereoProcessor();
    reference->prepareToPlay (sampleRate, blockSize);
    second->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (MaskNetworkWeights::liveCount(), 1);

    // `second` and `reference` get the same audio from their preparation on and must agree to the bit,
    // also after `first` is deleted; `first` runs alongside until then.
    juce::AudioBuffer<float> firstBuffer (2, blockSize), secondBuffer (2, blockSize), referenceBuffer (2, blockSize);
    for (int n = 0; n < 3 * blocksBeforeOutput; ++n)
    {
        if (n == 2 * blocksBeforeOutput)
        {
            first.reset();
            EXPECT_EQ (MaskNetworkWeights::liveCount(), 1) << "the other instances still hold the set";
        }
        if (first != nullptr)
        {
            EXPECT_TRUE (runBlock (*first, firstBuffer, n + 7).finite);
        }

        const auto result = runBlock (*second, secondBuffer, n);
        runBlock (*reference, referenceBuffer, n);
        ASSERT_TRUE (result.finite) << "block " << n;
        ASSERT_TRUE (sameAudio (secondBuffer, referenceBuffer)) << "block " << n;
        if (n >= blocksBeforeOutput)
        {
            ASSERT_FALSE (result.silent) << "block " << n;
        }
    }

    reference.reset();
    EXPECT_EQ (MaskNetworkWeights::liveCount(), 1);
    for (int n = 0; n < blocksBeforeOutput; ++n)
    {
        const auto result = runBlock (*second, secondBuffer, 100 + n);
        ASSERT_TRUE (result.finite && ! result.silent) << "block " << n << " after the others were deleted";
    }

    second.reset();
    EXPECT_EQ (MaskNetworkWeights::liveCount(), 0) << "the last holder frees the set";

    // The next instance decodes anew.
    auto later = makeUnlinkedStereoProcessor();
    later->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (MaskNetworkWeights::liveCount(), 1);
    later.reset();
    EXPECT_EQ (MaskNetworkWeights::liveCount(), 0);
}

TEST (NetworkWeightSharing, ProcessorWhoseNetworksCannotBeBuiltOutputsSilence)
{
    ASSERT_EQ (MaskNetworkWeights::liveCount(), 0) << "another test left a weight set alive";

    struct Case
    {
        const char* name;
        bool linked;
        bool bypassed;
    };

    for (const auto& c : { Case { "unlinked", false, false }, Case { "linked", true, false },
                           Case { "bypassed", false, true } })
    {
        SCOPED_TRACE (c.name);
        auto processor = makeUnlinkedStereoProcessor();
        setParameter (*processor, "link_channels", c.linked ? 1.0f : 0.0f);

        {
            DecodeFailure failure;
            EXPECT_NO_THROW (processor->prepareToPlay (sampleRate, blockSize));
        }
        EXPECT_EQ (MaskNetworkWeights::liveCount(), 0);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int n = 0; n < 3 * blocksBeforeOutput; ++n)
        {
            fillBlock (buffer, n);
            if (c.bypassed)
                processor->processBlockBypassed (buffer, midi);
            else
                processor->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (buffer.findMinMax (ch, 0, blockSize), juce::Range<float> (0.0f, 0.0f)) << "block " << n;
        }

        // The next preparation that succeeds brings the processing back.
        processor->prepareToPlay (sampleRate, blockSize);
        EXPECT_EQ (MaskNetworkWeights::liveCount(), 1);
        bool sound = false;
        for (int n = 0; n < 2 * blocksBeforeOutput; ++n)
        {
            const auto result = runBlock (*processor, buffer, n);
            ASSERT_TRUE (result.finite);
            sound = sound || ! result.silent;
        }
        EXPECT_TRUE (sound);
    }
}
