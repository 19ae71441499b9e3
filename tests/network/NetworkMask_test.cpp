// The whole mask network: assembly from the compiled-in weight text, determinism, reset, time reach,
// the sigmoid output, and real-time safety of forward and reset.
#include "../common/AllocationCounter.h"
#include "NetworkTestHelpers.h"
#include "network/MaskNetwork.h"
#include "network/weights/Base64.h"
#include "network/weights/TensorLayout.h"
#include "network/weights/WeightText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

using nettest::randomValues;
using nettest::sameBits;

namespace
{
std::vector<float> decodeTensor (int tensor)
{
    std::string text;
    for (int p = 0; p < WeightText::tensorPieceCount (tensor); ++p)
        text.append (WeightText::tensorPieces (tensor)[p]);
    std::vector<float> values;
    decodeBase64Floats (text, values);
    return values;
}

// Walks the network's layers in tensor order and hands each layer with its tensor index to `visit`.
template <typename Visit>
void forEachLayer (MaskNetwork& net, Visit&& visit)
{
    // t is the running tensor index, advanced by two per layer because each layer's weights sit at
    // tensor t and its bias at t + 1, as the assembly test decodes them.
    int t = 0;
    const auto block = [&] (auto& blk, int index) {
        // Within a block, each branch takes an input layer and then a temporal layer, and the
        // block's merge layer comes after all its branches.
        for (size_t b = 0; b < blk.branches.size(); ++b)
        {
            const std::string name = "block" + std::to_string (index) + " branch " + std::to_string (b);
            visit (blk.branches[b].input, t, name + " input");
            t += 2;
            visit (blk.branches[b].temporal, t, name + " temporal");
            t += 2;
        }
        visit (blk.merge, t, "block" + std::to_string (index) + " merge");
        t += 2;
    };

    // This order must match the order of the weight text; swapping two lines would pair layers
    // with the wrong tensors and fail the size or value checks.
    visit (net.layerA.conv, t, "layerA"); t += 2;
    visit (net.layerB.conv, t, "layerB"); t += 2;
    visit (net.layerC.conv, t, "layerC"); t += 2;
    visit (net.layerD.conv, t, "layerD"); t += 2;
    visit (net.layerE.conv, t, "layerE"); t += 2;
    visit (net.layerF.conv, t, "layerF"); t += 2;
    visit (net.denseG, t, "denseG"); t += 2;
    visit (net.denseH, t, "denseH"); t += 2;
    block (net.block0, 0); block (net.block1, 1); block (net.block2, 2); block (net.block3, 3);
    block (net.block4, 4); block (net.block5, 5); block (net.block6, 6); block (net.block7, 7);
    block (net.block8, 8); block (net.block9, 9); block (net.block10, 10); block (net.block11, 11);
    // Checks that the walk used up exactly the number of tensors in the layout, so an added or
    // forgotten layer shows up here.
    ASSERT_EQ (t, TensorLayout::numTensors);
}

// The same walk over a weight set (const or not), handing each layer's parameters to `visit`.
template <typename Weights, typename Visit>
void forEachParameterSet (Weights& weights, Visit&& visit)
{
    int t = 0;
    const auto block = [&] (auto& blk, int index) {
        for (size_t b = 0; b < blk.branches.size(); ++b)
        {
            const std::string name = "block" + std::to_string (index) + " branch " + std::to_string (b);
            visit (blk.branches[b].input, t, name + " input");
            t += 2;
            visit (blk.branches[b].temporal, t, name + " temporal");
            t += 2;
        }
        visit (blk.merge, t, "block" + std::to_string (index) + " merge");
        t += 2;
    };

    visit (weights.layerA, t, "layerA"); t += 2;
    visit (weights.layerB, t, "layerB"); t += 2;
    visit (weights.layerC, t, "layerC"); t += 2;
    visit (weights.layerD, t, "layerD"); t += 2;
    visit (weights.layerE, t, "layerE"); t += 2;
    visit (weights.layerF, t, "layerF"); t += 2;
    visit (weights.denseG, t, "denseG"); t += 2;
    visit (weights.denseH, t, "denseH"); t += 2;
    // Walks blocks by array index, while forEachLayer names block0 to block11 one by one, so the
    // two walks must keep the same block order to assign equal tensor indices.
    for (int k = 0; k < MaskNetworkWeights::numBlocks; ++k)
        block (weights.blocks[static_cast<size_t> (k)], k);
    ASSERT_EQ (t, TensorLayout::numTensors);
}

std::unique_ptr<MaskNetwork> makeNetwork()
{
    auto net = std::make_unique<MaskNetwork>();
    net->reset();
    return net;
}

// A network on a changed copy of the compiled-in weights.
template <typename Change>
std::unique_ptr<MaskNetwork> makeChangedNetwork (Change&& change)
{
    // Copies the module's shared set before changing it, so other networks built on the shared set
    // keep the compiled-in values.
    auto weights = std::make_shared<MaskNetworkWeights> (*MaskNetworkWeights::shared());
    change (*weights);
    auto net = std::make_unique<MaskNetwork> (std::move (weights));
    net->reset();
    return net;
}

// Plausible log-compressed band values in 0 .. 1.3.
std::vector<std::vector<float>> featureSequence (size_t frames, unsigned seed)
{
    // A fixed seed makes each sequence repeatable, so two runs with the same seed feed
    // bit-identical frames of 256 bands.
    std::mt19937 rng (seed);
    std::vector<std::vector<float>> seq;
    for (size_t f = 0; f < frames; ++f)
        seq.push_back (randomValues (256, rng, 0.0f, 1.3f));
    return seq;
}

std::vector<std::vector<float>> run (MaskNetwork& net, const std::vector<std::vector<float>>& inputs)
{
    std::vector<std::vector<float>> masks;
    for (const auto& x : inputs)
    {
        // output is overwritten by each forward call, so each frame's mask is copied out right
        // away.
        net.forward (x.data());
        masks.emplace_back (net.output.begin(), net.output.end());
    }
    return masks;
}

// Compares exact bit patterns of all 256 values rather than within a tolerance, because the tests
// claim bitwise agreement.
bool sameMask (const std::vector<float>& a, const std::vector<float>& b) { return sameBits (a.data(), b.data(), 256); }
} // namespace

TEST (NetworkAssembly, EveryParameterComesFromItsTensorInItsLayout)
{
    auto net = std::make_unique<MaskNetwork>();

    forEachLayer (*net, [] (auto& conv, int tensor, const std::string& name) {
        using Conv = std::decay_t<decltype (conv)>;
        const auto& parameters = conv.parameters();
        SCOPED_TRACE (name + ", tensor " + std::to_string (tensor));
        // decodeTensor joins a tensor's text pieces in order and decodes the joined string, so the
        // visited tensor yields its flat weights and the next tensor its bias.
        const auto w = decodeTensor (tensor);
        const auto b = decodeTensor (tensor + 1);
        ASSERT_EQ (w.size(), static_cast<size_t> (Conv::weightCount));
        ASSERT_EQ (b.size(), static_cast<size_t> (Conv::biasCount));

        // The flat weight index is (o * in + i) * taps + t, while the layer stores one matrix per
        // tap in reverse order, so tap t lands in weights[taps - 1 - t]; with taps = 3, t = 0 maps
        // to weights[2].
        constexpr int in = Conv::inputSize, out = Conv::outputSize, taps = Conv::taps;
        for (int o = 0; o < out; ++o)
        {
            ASSERT_TRUE (sameBits (&parameters.bias (0, o), &b[static_cast<size_t> (o)], 1)) << "bias " << o;
            for (int i = 0; i < in; ++i)
                for (int t = 0; t < taps; ++t)
                    ASSERT_TRUE (sameBits (&parameters.weights[static_cast<size_t> (taps - 1 - t)] (i, o),
                                           &w[static_cast<size_t> ((o * in + i) * taps + t)], 1))
                        << "o " << o << " i " << i << " tap " << t;
        }
    });

    // The first and the last value of the whole set.
    const auto first = decodeTensor (0);
    // The test treats tensor 615 as the last one, the bias of block11's merge layer, so its value
    // 255 must land at bias (0, 255).
    const auto last = decodeTensor (615);
    // The very first weight (o = 0, i = 0, t = 0) goes to the highest tap index, which the check
    // expects at weights[2] of layerA.
    EXPECT_TRUE (sameBits (&net->layerA.conv.parameters().weights[2] (0, 0), &first[0], 1));
    EXPECT_TRUE (sameBits (&net->block11.merge.parameters().bias (0, 255), &last[255], 1));
}

TEST (NetworkMask, TwoDecodesGiveTheSameParametersAndNetworksAgreeBitwise)
{
    // Two sets decoded one after the other hold bit-identical parameters.
    const auto first = MaskNetworkWeights::decodeCompiledIn();
    const auto second = MaskNetworkWeights::decodeCompiledIn();
    std::vector<const Eigen::MatrixXf*> paramsA, paramsB;
    // Returns a visitor that records the address of each tap matrix and then the bias, in walk
    // order, so the two lists line up entry by entry.
    const auto collect = [] (std::vector<const Eigen::MatrixXf*>& into) {
        return [&into] (auto& parameters, int, const std::string&) {
            for (const auto& w : parameters.weights)
                into.push_back (&w);
            into.push_back (&parameters.bias);
        };
    };
    forEachParameterSet (*first, collect (paramsA));
    forEachParameterSet (*second, collect (paramsB));
    ASSERT_EQ (paramsA.size(), paramsB.size());
    for (size_t k = 0; k < paramsA.size(); ++k)
    {
        // Without separate storage the bitwise comparison below would compare memory with itself
        // and prove nothing.
        ASSERT_NE (paramsA[k]->data(), paramsB[k]->data()) << "two decodes must not share storage";
        ASSERT_TRUE (sameBits (paramsA[k]->data(), paramsB[k]->data(), static_cast<size_t> (paramsA[k]->size()))) << k;
    }

    // Networks on either set, and on the module's shared set, give bitwise identical masks.
    auto a = std::make_unique<MaskNetwork> (first);
    auto b = std::make_unique<MaskNetwork> (second);
    // c runs on the shared set that the default constructor uses, so all three networks should
    // give the same masks.
    auto c = makeNetwork();
    const auto inputs = featureSequence (120, 1);
    const auto masksA = run (*a, inputs);
    const auto masksB = run (*b, inputs);
    const auto masksC = run (*c, inputs);
    for (size_t f = 0; f < inputs.size(); ++f)
    {
        ASSERT_TRUE (sameMask (masksA[f], masksB[f])) << "frame " << f;
        ASSERT_TRUE (sameMask (masksA[f], masksC[f])) << "frame " << f;
    }
}

TEST (NetworkMask, ResetGivesTheResultsOfAFreshNetwork)
{
    // The junk and test sequences use different seeds, so the network state left by the junk
    // differs from the state a fresh network starts in.
    const auto junk = featureSequence (57, 2);
    const auto inputs = featureSequence (110, 3);

    auto fresh = makeNetwork();
    const auto expected = run (*fresh, inputs);

    auto used = makeNetwork();
    run (*used, junk);
    used->reset();
    const auto afterReset = run (*used, inputs);

    auto twice = makeNetwork();
    run (*twice, junk);
    twice->reset();
    twice->reset();
    const auto afterTwoResets = run (*twice, inputs);

    // This network is never reset, so it checks that construction alone gives the same state as
    // reset.
    auto neverReset = std::make_unique<MaskNetwork>();
    const auto withoutReset = run (*neverReset, inputs);

    for (size_t f = 0; f < inputs.size(); ++f)
    {
        ASSERT_TRUE (sameMask (afterReset[f], expected[f])) << "frame " << f;
        ASSERT_TRUE (sameMask (afterTwoResets[f], expected[f])) << "frame " << f;
        ASSERT_TRUE (sameMask (withoutReset[f], expected[f])) << "frame " << f;
    }
}

namespace
{
// Runs two networks on the same sequence except for one frame and returns the last frame whose mask
// differs (or -1), after checking that no frame before the change differs and the changed frame does.
template <typename Change>
long lastFrameReachedBy (size_t changedFrame, size_t frames, Change&& changeWeights)
{
    const auto inputs = featureSequence (frames, 4);
    auto changedInputs = inputs;
    // Only this one frame is swapped for a frame drawn with another seed; every other frame stays
    // identical.
    changedInputs[changedFrame] = featureSequence (1, 5)[0];

    auto a = makeChangedNetwork (changeWeights);
    // b shares a's changed weights, so the two runs differ only in their inputs.
    auto b = std::make_unique<MaskNetwork> (a->getWeights());
    b->reset();
    const auto masks = run (*a, inputs);
    const auto changed = run (*b, changedInputs);

    long lastDiffering = -1;
    for (size_t f = 0; f < frames; ++f)
    {
        const bool differs = ! sameMask (masks[f], changed[f]);
        // The network must be causal: no mask before the changed frame may depend on it.
        EXPECT_FALSE (f < changedFrame && differs) << "frame " << f << " lies before the change";
        if (differs)
            lastDiffering = static_cast<long> (f);
    }
    EXPECT_FALSE (sameMask (masks[changedFrame], changed[changedFrame])) << "the changed frame itself";
    return lastDiffering;
}

// Selects temporal layers by the label the walk gives them, so a change to that label text would
// make this visit nothing.
template <typename Visit>
void forEachTemporalLayer (MaskNetworkWeights& weights, Visit&& visit)
{
    forEachParameterSet (weights, [&] (auto& parameters, int, const std::string& name) {
        if (name.find ("temporal") != std::string::npos)
            visit (parameters);
    });
}
} // namespace

TEST (NetworkMask, AFrameReachesTheNext90FramesAndNoFurther)
{
    // With 200 frames, the last frame the bound allows (40 + 90 = 130) leaves room to see any
    // effect that runs past it.
    constexpr size_t changedFrame = 40, frames = 200;

    // How far the effect stays visible depends on the weights (it fades below single precision, or a
    // ReLU closes the path), so only the bound is exact: no frame beyond the 90th may change, also with
    // every temporal layer reduced to its oldest tap, where the longest path carries full strength. The
    // exact reach is checked from the other side in ConstantInputSettlesFromThe91stFrame.
    const long natural = lastFrameReachedBy (changedFrame, frames, [] (MaskNetworkWeights&) {});
    EXPECT_GE (natural, static_cast<long> (changedFrame));
    EXPECT_LE (natural, static_cast<long> (changedFrame + 90));

    const long oldestTapOnly = lastFrameReachedBy (changedFrame, frames, [] (MaskNetworkWeights& weights) {
        forEachTemporalLayer (weights, [] (auto& temporal) {
            // Zeroes the first two tap matrices of each temporal layer, leaving only the tap the
            // comment above calls the oldest.
            temporal.weights[0].setZero();
            temporal.weights[1].setZero();
        });
    });
    EXPECT_GE (oldestTapOnly, static_cast<long> (changedFrame));
    EXPECT_LE (oldestTapOnly, static_cast<long> (changedFrame + 90));
}

TEST (NetworkMask, ConstantInputSettlesFromThe91stFrame)
{
    const auto frame = featureSequence (1, 6)[0];
    // The same frame is repeated 130 times, so any change between masks comes from the state left
    // by the reset.
    const std::vector<std::vector<float>> inputs (130, frame);
    auto net = makeNetwork();
    const auto masks = run (*net, inputs);

    // masks[90] is the 91st frame. It must still differ from the 90th, and every later mask must
    // equal it. The message prints f + 1 as a one-based frame number.
    EXPECT_FALSE (sameMask (masks[89], masks[90])) << "frame 90 still sees the reset";
    for (size_t f = 91; f < masks.size(); ++f)
        ASSERT_TRUE (sameMask (masks[f], masks[90])) << "frame " << f + 1;
}

TEST (NetworkMask, FrontendDependsOnTheCurrentFrameOnly)
{
    const auto inputs = featureSequence (5, 7);
    auto net = makeNetwork();
    net->forward (inputs[0].data());
    // Copies the flattened front-end values of the first frame before further frames overwrite
    // them.
    const auto flattened = net->flattened;
    for (size_t f = 1; f < inputs.size(); ++f)
        net->forward (inputs[f].data());
    net->reset();
    net->forward (inputs[0].data());
    // After four more frames and a reset, the same first frame must give bit-identical front-end
    // values.
    EXPECT_TRUE (sameBits (net->flattened.data(), flattened.data(), flattened.size()));
}

TEST (NetworkMask, MaskIsASigmoidInZeroToOne)
{
    auto net = makeNetwork();
    std::mt19937 rng (8);
    // Ranges far beyond the 0 .. 1.3 feature range push the logits hard and check that the outputs
    // still stay in the closed interval.
    for (const float range : { 1.3f, 10.0f, 1000.0f })
    {
        for (int f = 0; f < 20; ++f)
        {
            const auto x = randomValues (256, rng, -range, range);
            net->forward (x.data());
            for (const float m : net->output)
                ASSERT_TRUE (m >= 0.0f && m <= 1.0f) << m << " for inputs within +-" << range;
        }
    }

    // Output layer forced to constant logits: 0 gives exactly 0.5, large magnitudes saturate.
    const auto x = randomValues (256, rng, 0.0f, 1.3f);
    // sigmoid (0) is exactly 0.5. For -200 the term e^-200, about 1e-87, lies below the smallest
    // float, so the result is 0. For 200 the sum 1 + e^-200 rounds to 1, so the result is 1.
    const struct { float logit; float mask; } cases[] = { { 0.0f, 0.5f }, { -200.0f, 0.0f }, { 200.0f, 1.0f } };
    for (const auto& c : cases)
    {
        auto constant = makeChangedNetwork ([&] (MaskNetworkWeights& weights) {
            // With all weights zero, each logit equals the bias whatever the input, so every
            // output takes the case's mask value.
            std::vector<float> zeroWeights (decltype (weights.denseH)::weightCount, 0.0f);
            std::vector<float> bias (256, c.logit);
            weights.denseH.setWeights (zeroWeights.data());
            weights.denseH.setBias (bias.data());
        });
        constant->forward (x.data());
        for (const float m : constant->output)
            ASSERT_EQ (m, c.mask) << "logit " << c.logit;
    }
}

TEST (NetworkMask, ForwardAndResetDoNotAllocate)
{
    // Counting only works where the allocation functions are replaced; otherwise every count would
    // read zero and the test would pass for nothing.
    if (! rortest::AllocationScope::isCounting())
        GTEST_SKIP() << "allocation functions are not replaced in this build";

    // Canary: the counter must see allocations of every kind the network could make.
    {
        // Calling through a volatile function pointer stops the compiler from removing the malloc
        // and free pair, so the counter really sees one of each.
        void* (*volatile allocate) (size_t) = std::malloc;
        rortest::AllocationScope scope;
        void* p = allocate (64);
        std::free (p);
        EXPECT_EQ (scope.allocations(), 1) << "malloc not counted";
        EXPECT_EQ (scope.deallocations(), 1) << "free not counted";
    }
    {
        rortest::AllocationScope scope;
        void* p = ::operator new (64);
        ::operator delete (p);
        // Only at least one allocation is required, since operator new may allocate more than
        // once.
        EXPECT_GE (scope.allocations(), 1) << "operator new not counted";
    }
    {
        // m is built before the scope opens so that its own allocation is not counted. Each entry
        // of m * m sums 24 products of 0.5 * 0.5, which gives 6.
        const Eigen::MatrixXf m = Eigen::MatrixXf::Constant (24, 24, 0.5f);
        rortest::AllocationScope scope;
        const Eigen::MatrixXf product = m * m;  // Eigen's heap temporaries go through malloc
        EXPECT_EQ (product (3, 4), 6.0f);
        EXPECT_GE (scope.allocations(), 1) << "Eigen allocation not counted";
    }

    // The network and the inputs are created before the scope, so their allocations stay outside
    // the count.
    auto net = makeNetwork();
    const auto inputs = featureSequence (100, 9);
    float checksum = 0.0f;

    rortest::AllocationScope scope;
    for (size_t f = 0; f < inputs.size(); ++f)
    {
        // Resets at frames 39 and 79, so reset is measured between forward calls as well.
        if (f % 40 == 39)
            net->reset();
        net->forward (inputs[f].data());
        // Reading the output into a checksum keeps the forward work from being discarded, and the
        // index f % 256 stays inside the 256-value mask.
        checksum += net->output[f % 256];
    }
    // The counts are read before the EXPECT macros, whose failure messages could allocate inside
    // the still-open scope.
    const long allocations = scope.allocations();
    const long deallocations = scope.deallocations();

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    EXPECT_TRUE (std::isfinite (checksum));
}
