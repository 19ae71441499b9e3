// Layer-level behaviour of the mask network: the stateful convolution core, layer normalisation and
// ReLU, the band-axis frontend layers and the residual blocks.
#include "NetworkTestHelpers.h"
#include "network/Activations.h"
#include "network/BandConvLayer.h"
#include "network/ResidualBlock.h"
#include "network/StatefulConv1D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using nettest::randomise;
using nettest::randomValues;
using nettest::sameBits;

namespace
{
// Weight tensor of a kernel-3 layer whose only non-zero value is 1 at [o][i][tap].
template <typename Conv>
std::vector<float> oneHotKernel3 (int o, int i, int tap)
{
    // Layout is output-major, then input, with the tap innermost. For o = 5, i = 7, tap 2 and 32
    // inputs, the index is (5 * 32 + 7) * 3 + 2 = 503.
    std::vector<float> w (Conv::weightCount, 0.0f);
    w[static_cast<size_t> ((o * Conv::inputSize + i) * 3 + tap)] = 1.0f;
    return w;
}

// For each tap, a one-hot weight at [5][7][tap] must return channel 7 of the input (2 - tap) * d calls
// back, and 0 while that call lies before the reset. Inputs differ per channel, so a transposed or
// misplaced weight shows.
template <int d>
void checkTapReach()
{
    using Conv = StatefulConv1D<32, 32, 3, d>;
    // Output and input channels differ, so a swapped pair of indices moves the 1 to a channel the
    // loop expects to be zero.
    constexpr int o = 5, i = 7;

    for (int tap = 0; tap < 3; ++tap)
    {
        SCOPED_TRACE ("dilation " + std::to_string (d) + ", tap " + std::to_string (tap));
        auto conv = std::make_unique<Conv>();
        conv->setWeights (oneHotKernel3<Conv> (o, i, tap).data());
        conv->reset();

        // Tap 2 reads the current input and tap 0 reaches furthest back. With d = 4, tap 0 lags 8
        // calls and tap 1 lags 4.
        const int lag = (2 - tap) * d;
        // Runs three times the history length and more, so the ring wraps several times while
        // checked.
        for (int n = 0; n < 3 * Conv::historyLength + 5; ++n)
        {
            std::vector<float> x (32);
            for (int c = 0; c < 32; ++c)
                x[static_cast<size_t> (c)] = static_cast<float> (n + 1 + 1000 * c);
            conv->forward (x.data());

            // For n = 10, lag 8 and i = 7, the expected value is 10 - 8 + 1 + 7000 = 7003. Earlier
            // calls reach into the zeroed history.
            const float expected = n >= lag ? static_cast<float> (n - lag + 1 + 1000 * i) : 0.0f;
            ASSERT_EQ (conv->output (0, o), expected) << "call " << n;
            for (int other = 0; other < 32; ++other)
            {
                if (other != o)
                {
                    ASSERT_EQ (conv->output (0, other), 0.0f) << "call " << n << ", output " << other;
                }
            }
        }
    }
}

// Every output of a long run (several wraps of the history ring) against the direct sum
// y_t = b + x_t W0 + x_(t-d) W1 + x_(t-2d) W2, taken from the stored input sequence in double precision.
template <int d>
void checkAgainstDirectSum()
{
    using Conv = StatefulConv1D<32, 32, 3, d>;
    SCOPED_TRACE ("dilation " + std::to_string (d));
    // A different seed per dilation gives each instantiation its own weights and inputs.
    std::mt19937 rng (100 + d);
    auto conv = std::make_unique<Conv>();
    const auto w = randomValues (Conv::weightCount, rng, -1.0f, 1.0f);
    const auto b = randomValues (Conv::biasCount, rng, -1.0f, 1.0f);
    conv->setWeights (w.data());
    conv->setBias (b.data());

    std::vector<std::vector<float>> inputs;
    for (int n = 0; n < 5 * Conv::historyLength + 3; ++n)
    {
        inputs.push_back (randomValues (32, rng, -1.0f, 1.0f));
        conv->forward (inputs.back().data());

        for (int out = 0; out < 32; ++out)
        {
            // Accumulated in double, so the 1e-5 tolerance covers only the layer's
            // single-precision rounding.
            double expected = b[static_cast<size_t> (out)];
            for (int tap = 0; tap < 3; ++tap)
            {
                // A negative source is skipped, matching the zeros a fresh layer holds before its
                // first call.
                const int source = n - (2 - tap) * d;
                if (source < 0)
                    continue;
                for (int in = 0; in < 32; ++in)
                    expected += static_cast<double> (w[static_cast<size_t> ((out * 32 + in) * 3 + tap)])
                                * inputs[static_cast<size_t> (source)][static_cast<size_t> (in)];
            }
            ASSERT_NEAR (conv->output (0, out), expected, 1e-5) << "call " << n << ", output " << out;
        }
    }
}
} // namespace

TEST (NetworkConv, SetWeightsPlacesEveryValueByItsLayout)
{
    {
        // Each weight is set to its own flat index, so any value found in a matrix names the
        // position it came from.
        StatefulConv1D<16, 32, 3, 1> conv;
        std::vector<float> values (decltype (conv)::weightCount);
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = static_cast<float> (k);
        conv.setWeights (values.data());

        for (int o = 0; o < 32; ++o)
            for (int i = 0; i < 16; ++i)
                for (int t = 0; t < 3; ++t)
                    ASSERT_EQ (conv.parameters().weights[static_cast<size_t> (2 - t)] (i, o), static_cast<float> ((o * 16 + i) * 3 + t))
                        << "o " << o << " i " << i << " tap " << t;
    }
    {
        // With kernel 1 the flat index drops the tap, o * 64 + i. The bias is offset by 0.5, so it
        // can't match any weight value.
        StatefulConv1D<64, 24, 1, 1> conv;
        std::vector<float> values (decltype (conv)::weightCount), bias (24);
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = static_cast<float> (k);
        for (size_t k = 0; k < bias.size(); ++k)
            bias[k] = static_cast<float> (k) + 0.5f;
        conv.setWeights (values.data());
        conv.setBias (bias.data());

        ASSERT_EQ (conv.parameters().weights.size(), 1u);
        for (int o = 0; o < 24; ++o)
        {
            EXPECT_EQ (conv.parameters().bias (0, o), static_cast<float> (o) + 0.5f);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (conv.parameters().weights[0] (i, o), static_cast<float> (o * 64 + i)) << "o " << o << " i " << i;
        }
    }
}

TEST (NetworkConv, TapsReachBackByMultiplesOfTheDilation)
{
    checkTapReach<1>();
    checkTapReach<2>();
    checkTapReach<4>();
    checkTapReach<8>();
}

TEST (NetworkConv, HistoryRingWrapsCorrectly)
{
    checkAgainstDirectSum<1>();
    checkAgainstDirectSum<2>();
    checkAgainstDirectSum<4>();
    checkAgainstDirectSum<8>();
}

TEST (NetworkConv, BiasComesFirstThenTapsNewestToOldest)
{
    // Single precision makes the order visible: only ((b + P0) + P1) + P2 gives 1.5 here.
    using Conv = StatefulConv1D<1, 16, 3, 1>;
    Conv conv;
    std::vector<float> w (Conv::weightCount, 0.0f), b (16, 0.0f);
    // With one input channel, the index (o * 1 + 0) * 3 + tap reduces to the tap for output 0.
    w[2] = -1.0e8f;  // tap 2: current input (W0)
    w[1] = 1.0f;     // tap 1: one call back (W1)
    w[0] = 0.5f;     // tap 0: two calls back (W2)
    b[0] = 1.0e8f;
    conv.setWeights (w.data());
    conv.setBias (b.data());

    // Three calls fill every tap with the same input 1, so only the order of the additions can
    // change the result.
    const float one = 1.0f;
    conv.forward (&one);
    conv.forward (&one);
    conv.forward (&one);
    EXPECT_EQ (conv.output (0, 0), 1.5f);
}

TEST (NetworkConv, PushEntersTheHistoryWithoutComputing)
{
    using Conv = StatefulConv1D<16, 16, 3, 1>;
    std::mt19937 rng (7);
    Conv pushed, forwarded;
    const auto w = randomValues (Conv::weightCount, rng);
    const auto b = randomValues (Conv::biasCount, rng);
    for (Conv* c : { &pushed, &forwarded })
    {
        c->setWeights (w.data());
        c->setBias (b.data());
    }

    const auto a = randomValues (16, rng, -1.0f, 1.0f);
    const auto x = randomValues (16, rng, -1.0f, 1.0f);
    const auto y = randomValues (16, rng, -1.0f, 1.0f);

    pushed.forward (a.data());
    // Copied before push, so a change to output by push would show.
    const Eigen::MatrixXf afterA = pushed.output;
    pushed.push (x.data());
    EXPECT_TRUE (sameBits (pushed.output.data(), afterA.data(), 16)) << "push must leave output alone";
    // After one forward and one push on a 3-slot ring, the pointer has stepped back twice from its
    // start.
    EXPECT_EQ (pushed.statePtr, 1);
    pushed.forward (y.data());

    forwarded.forward (a.data());
    forwarded.forward (x.data());
    forwarded.forward (y.data());
    // Bitwise equality shows push stores x exactly where forward would have.
    EXPECT_TRUE (sameBits (pushed.output.data(), forwarded.output.data(), 16))
        << "after push(x), forward(y) must see x through W1 exactly as after forward(x)";
}

TEST (NetworkConv, HistoryPointerCycles)
{
    StatefulConv1D<16, 16, 3, 1> s3;
    StatefulConv1D<32, 32, 3, 8> s24;
    StatefulConv1D<256, 32, 1, 1> s1;
    std::vector<float> x (256, 1.0f);

    // Forward and push alternate, and the pointer steps 2, 1, 0 and wraps, so each call advances
    // it by one slot.
    const int expectedS3[] = { 2, 1, 0, 2, 1, 0, 2 };
    for (size_t n = 0; n < std::size (expectedS3); ++n)
    {
        if (n % 2 == 0)
            s3.forward (x.data());
        else
            s3.push (x.data());
        EXPECT_EQ (s3.statePtr, expectedS3[n]) << "call " << n;
    }

    for (int n = 1; n <= 48; ++n)
    {
        s24.forward (x.data());
        // The dilation-8 ring cycles with period 24: call 1 leaves 23, and call 24 returns to 0.
        EXPECT_EQ (s24.statePtr, (24 - n % 24) % 24) << "call " << n;
    }

    for (int n = 0; n < 5; ++n)
    {
        s1.forward (x.data());
        // A kernel-1 layer keeps its pointer at 0.
        EXPECT_EQ (s1.statePtr, 0);
    }
}

TEST (NetworkConv, ResetRestartsTheHistoryAndKeepsParameters)
{
    using Conv = StatefulConv1D<32, 32, 3, 2>;
    std::mt19937 rng (11);
    auto conv = std::make_unique<Conv>();
    auto fresh = std::make_unique<Conv>();

    const auto x0 = randomValues (32, rng, -1.0f, 1.0f);
    fresh->forward (x0.data());
    // Default parameters are all zero, whatever the input.
    EXPECT_TRUE (fresh->output.isZero (0.0f)) << "a layer with zero weights and bias outputs zeros";

    const auto w = randomValues (Conv::weightCount, rng);
    const auto b = randomValues (Conv::biasCount, rng);
    for (Conv* c : { conv.get(), fresh.get() })
    {
        c->setWeights (w.data());
        c->setBias (b.data());
    }
    // fresh starts from a cleared history with the same parameters conv has.
    fresh->reset();

    // Nine calls fill and wrap the history with non-zero data before the reset.
    for (int n = 0; n < 9; ++n)
        conv->forward (randomValues (32, rng, -1.0f, 1.0f).data());

    const Eigen::MatrixXf outputBefore = conv->output;
    const Eigen::MatrixXf w0 = conv->parameters().weights[0], w2 = conv->parameters().weights[2], biasBefore = conv->parameters().bias;
    conv->reset();
    EXPECT_EQ (conv->statePtr, 0);
    EXPECT_TRUE (conv->state.isZero (0.0f));
    // reset clears only the ring and its pointer; the last output and all parameters stay.
    EXPECT_EQ (conv->output, outputBefore);
    EXPECT_EQ (conv->parameters().weights[0], w0);
    EXPECT_EQ (conv->parameters().weights[2], w2);
    EXPECT_EQ (conv->parameters().bias, biasBefore);

    for (int n = 0; n < 6; ++n)
    {
        const auto x = randomValues (32, rng, -1.0f, 1.0f);
        conv->forward (x.data());
        fresh->forward (x.data());
        // Bitwise equality with a layer that never saw the nine inputs shows no trace of them is
        // left after reset.
        ASSERT_TRUE (sameBits (conv->output.data(), fresh->output.data(), 32)) << "call " << n;
    }
}

TEST (NetworkConv, KernelOneLayerIgnoresWhatCameBefore)
{
    using Conv = StatefulConv1D<256, 32, 1, 1>;
    std::mt19937 rng (13);
    auto conv = std::make_unique<Conv>();
    randomise (*conv, rng);

    const auto x = randomValues (256, rng, -1.0f, 1.0f);
    conv->forward (x.data());
    const Eigen::MatrixXf first = conv->output;

    for (int n = 0; n < 3; ++n)
        conv->forward (randomValues (256, rng, -1.0f, 1.0f).data());
    conv->forward (x.data());
    // The same input gives the same bits after three other inputs, and again after reset.
    EXPECT_TRUE (sameBits (conv->output.data(), first.data(), 32));

    conv->reset();
    conv->forward (x.data());
    EXPECT_TRUE (sameBits (conv->output.data(), first.data(), 32));
}

TEST (NetworkLayerNorm, ReferenceValues)
{
    {
        float in[32], out[32];
        for (int i = 0; i < 32; ++i)
            in[i] = static_cast<float> (i);
        LayerNorm<32>::forward (out, in);
        // Inputs 0..31 have mean 15.5 and population variance 85.25. The divisor 9.2331467 checked
        // next is sqrt(85.25 + 0.001), giving -15.5 / 9.2331467 = -1.6787343.
        EXPECT_FLOAT_EQ (out[0], -1.6787343f);
        EXPECT_FLOAT_EQ (out[31], 1.6787343f);
        EXPECT_FLOAT_EQ (out[0] * 9.2331467f, -15.5f);
    }

    const auto checkAlternating = [] (auto n) {
        // The integral_constant argument makes N a compile-time constant usable as the LayerNorm
        // template argument.
        constexpr int N = decltype (n)::value;
        SCOPED_TRACE (N);
        std::vector<float> in (N), out (N);
        for (int i = 0; i < N; ++i)
            in[static_cast<size_t> (i)] = i % 2 == 0 ? 1.0f : -1.0f;
        LayerNorm<N>::forward (out.data(), in.data());
        for (int i = 0; i < N; ++i)
            ASSERT_FLOAT_EQ (out[static_cast<size_t> (i)], i % 2 == 0 ? 0.9995004f : -0.9995004f) << i;

        std::vector<float> zeros (N, 0.0f);
        // An all-zero input must give exact zeros, not NaN from dividing zero by zero.
        LayerNorm<N>::forward (out.data(), zeros.data());
        for (const float v : out)
            ASSERT_EQ (v, 0.0f);
    };
    checkAlternating (std::integral_constant<int, 32>());
    checkAlternating (std::integral_constant<int, 256>());
    checkAlternating (std::integral_constant<int, 384>());
}

TEST (NetworkLayerNorm, SumsRunInIndexOrderInSinglePrecision)
{
    // 1e8, thirty ones, -1e8: a running float sum loses every one (mean 0, output[1] = 1 / 2.5e7);
    // a pairwise or wider sum would give a mean near 0.94 and a much smaller output[1].
    float in[32], out[32];
    in[0] = 1.0e8f;
    for (int i = 1; i < 31; ++i)
        in[i] = 1.0f;
    in[31] = -1.0e8f;
    LayerNorm<32>::forward (out, in);
    EXPECT_EQ (out[1], 1.0f / 25000000.0f);
    // The squares sum to 2e16, as the ones are lost again. Dividing by 32 gives 6.25e14, whose
    // root is 2.5e7, so 1e8 maps to 4.
    EXPECT_EQ (out[0], 4.0f);
    EXPECT_EQ (out[31], -4.0f);
}

TEST (NetworkLayerNorm, NaNAnywhereMakesEveryOutputNaN)
{
    for (int position : { 0, 17, 255 })
    {
        std::vector<float> in (256, 0.25f), out (256);
        in[static_cast<size_t> (position)] = std::numeric_limits<float>::quiet_NaN();
        LayerNorm<256>::forward (out.data(), in.data());
        // A NaN at the first, a middle or the last position spreads through the shared statistics
        // to every position.
        for (const float v : out)
            ASSERT_TRUE (std::isnan (v)) << "NaN at " << position;
    }
}

TEST (NetworkReLU, ClearsEverythingButPositiveValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min();
    const struct { float in; float out; } cases[] = {
        { -0.0f, 0.0f }, { 0.0f, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { -std::numeric_limits<float>::quiet_NaN(), 0.0f }, { -1.0f, 0.0f }, { -denormal, 0.0f },
        { -inf, 0.0f }, { denormal, denormal }, { 2.5f, 2.5f }, { inf, inf },
    };
    // Every case is fed to one call, which also exercises a length that is not a multiple of any
    // vector width.
    constexpr int n = static_cast<int> (std::size (cases));
    float in[n], out[n];
    for (int i = 0; i < n; ++i)
        in[i] = cases[i].in;
    ReLU<n>::forward (out, in);
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE (sameBits (&out[i], &cases[i].out, 1)) << "input " << cases[i].in << " gave " << out[i];
}

namespace
{
// Stride 1: with a one-hot weight on tap t, output m must be input position m - 1 + t, and zero where
// that position lies outside 0..N-1 (the cleared history before the first position, the zero pad after
// the last).
template <typename Layer>
void checkStrideOneTaps (int o, int i)
{
    using Conv = typename Layer::Core;
    // A fresh layer per tap below has zero bias, so each output holds only the one weighted input
    // value.
    constexpr int positions = Layer::inputPositions;
    constexpr int inSize = Conv::inputSize;

    std::vector<std::vector<float>> frame (positions, std::vector<float> (inSize));
    std::vector<float*> pointers;
    for (int k = 0; k < positions; ++k)
    {
        for (int c = 0; c < inSize; ++c)
            frame[static_cast<size_t> (k)][static_cast<size_t> (c)] = static_cast<float> (k + 1 + 1000 * c);
        pointers.push_back (frame[static_cast<size_t> (k)].data());
    }

    for (int tap = 0; tap < 3; ++tap)
    {
        SCOPED_TRACE ("tap " + std::to_string (tap));
        auto layer = std::make_unique<Layer>();
        layer->conv.setWeights (oneHotKernel3<Conv> (o, i, tap).data());
        layer->forward (pointers.data());

        for (int m = 0; m < positions; ++m)
        {
            // Tap 1 is centred on position m. With m = 0 and tap 0 the source is -1; with the last
            // m and tap 2 it is past the end. Both give 0.
            const int source = m - 1 + tap;
            const float expected = source >= 0 && source < positions ? static_cast<float> (source + 1 + 1000 * i) : 0.0f;
            ASSERT_EQ (layer->outputs[static_cast<size_t> (m)][static_cast<size_t> (o)], expected) << "position " << m;
            // Each output pointer must address the storage of its own output vector.
            ASSERT_EQ (layer->outputPointers[static_cast<size_t> (m)], layer->outputs[static_cast<size_t> (m)].data());
        }
    }
}

// Stride 2: output m covers input positions 2m, 2m+1, 2m+2 (tap 0..2) with a zero pad after the last,
// and is rectified.
template <typename Layer>
void checkStrideTwoTaps (int o, int i, float sign)
{
    using Conv = typename Layer::Core;
    constexpr int positions = Layer::inputPositions;
    constexpr int inSize = Conv::inputSize;

    std::vector<std::vector<float>> frame (positions, std::vector<float> (inSize));
    std::vector<float*> pointers;
    for (int k = 0; k < positions; ++k)
    {
        for (int c = 0; c < inSize; ++c)
            frame[static_cast<size_t> (k)][static_cast<size_t> (c)] = sign * static_cast<float> (k + 1 + 1000 * c);
        pointers.push_back (frame[static_cast<size_t> (k)].data());
    }

    for (int tap = 0; tap < 3; ++tap)
    {
        SCOPED_TRACE ("tap " + std::to_string (tap) + ", sign " + std::to_string (sign));
        auto layer = std::make_unique<Layer>();
        layer->conv.setWeights (oneHotKernel3<Conv> (o, i, tap).data());
        layer->forward (pointers.data());

        for (int m = 0; m < positions / 2; ++m)
        {
            // There is no position before 0 here; for the last m, tap 2 reaches one past the end,
            // which reads the zero pad.
            const int source = 2 * m + tap;
            const float raw = source < positions ? sign * static_cast<float> (source + 1 + 1000 * i) : 0.0f;
            // With sign -1 every raw value is negative, so all outputs must be 0, which checks the
            // rectification.
            ASSERT_EQ (layer->outputs[static_cast<size_t> (m)][static_cast<size_t> (o)], raw > 0.0f ? raw : 0.0f)
                << "position " << m;
        }
    }
}
} // namespace

TEST (NetworkBandConv, StrideOneOutputsAreCentredWithZeroEdges)
{
    checkStrideOneTaps<BandConvLayer<1, 16, 3, 256, 1>> (3, 0);
    checkStrideOneTaps<BandConvLayer<16, 32, 3, 128, 1>> (20, 9);
}

TEST (NetworkBandConv, StrideTwoOutputsCoverThreePositionsAndAreRectified)
{
    // Three layer shapes, including a last output channel and a negative input, each exercising
    // the stride-two path.
    checkStrideTwoTaps<BandConvLayer<16, 16, 3, 128, 2>> (2, 11, 1.0f);
    checkStrideTwoTaps<BandConvLayer<32, 64, 3, 32, 2>> (63, 31, 1.0f);
    checkStrideTwoTaps<BandConvLayer<32, 32, 3, 64, 2>> (0, 5, -1.0f);
}

TEST (NetworkBandConv, EdgePositionsContributeZeroNotTheBiasBelow)
{
    std::mt19937 rng (17);
    auto layerA = std::make_unique<BandConvLayer<1, 16, 3, 256, 1>>();
    auto layerB = std::make_unique<BandConvLayer<16, 16, 3, 128, 2>>();
    randomise (layerA->conv, rng, 1.0f);
    randomise (layerB->conv, rng, 0.5f);

    std::vector<float> zeros (256, 0.0f);
    std::vector<float*> pointers;
    for (auto& z : zeros)
        pointers.push_back (&z);

    // With all-zero inputs every weight term is zero, so each stride-one output, edges included,
    // must equal the bias bit for bit. That also shows stride one is not rectified here.
    layerA->forward (pointers.data());
    const float* biasA = layerA->conv.parameters().bias.data();
    for (size_t m = 0; m < 256; ++m)
        ASSERT_TRUE (sameBits (layerA->outputs[m].data(), biasA, 16)) << "position " << m;

    layerB->forward (layerA->outputPointers.data());
    const auto& w = layerB->conv.parameters().weights;
    int channelsWhereTheEdgeDiffers = 0;
    for (int o = 0; o < 16; ++o)
    {
        // Inner positions see biasA through all three taps. The last position, 127, covers 254,
        // 255 and 256, and 256 is the pad.
        double inner = layerB->conv.parameters().bias (0, o), last = layerB->conv.parameters().bias (0, o);
        for (int i = 0; i < 16; ++i)
        {
            inner += (static_cast<double> (w[0] (i, o)) + w[1] (i, o) + w[2] (i, o)) * biasA[i];
            // weights[0] holds tap 2, the tap that lands on the pad, so it is left out of the edge
            // sum.
            last += (static_cast<double> (w[1] (i, o)) + w[2] (i, o)) * biasA[i];
        }
        inner = inner > 0 ? inner : 0;
        last = last > 0 ? last : 0;
        for (size_t m = 0; m < 127; ++m)
            ASSERT_NEAR (layerB->outputs[m][static_cast<size_t> (o)], inner, 1e-5) << "position " << m << " channel " << o;
        EXPECT_NEAR (layerB->outputs[127][static_cast<size_t> (o)], last, 1e-5) << "channel " << o;
        if (std::abs (inner - last) > 1e-3)
            ++channelsWhereTheEdgeDiffers;
    }
    // Needs at least one channel where the two sums differ by more than the tolerance; otherwise
    // the edge check proves nothing.
    EXPECT_GT (channelsWhereTheEdgeDiffers, 0) << "weights too weak to tell the last position apart";
}

TEST (NetworkBandConv, PassesDependOnTheCurrentFrameOnly)
{
    std::mt19937 rng (19);
    auto layer = std::make_unique<BandConvLayer<16, 32, 3, 128, 1>>();
    auto dense = std::make_unique<BandConvLayer<64, 24, 1, 32, 1>>();
    randomise (layer->conv, rng);
    randomise (dense->conv, rng);

    const auto makeFrame = [&] (int positions, int channels) {
        std::vector<std::vector<float>> frame;
        for (int k = 0; k < positions; ++k)
            frame.push_back (randomValues (static_cast<size_t> (channels), rng, -1.0f, 1.0f));
        return frame;
    };
    const auto pointersOf = [] (std::vector<std::vector<float>>& frame) {
        std::vector<float*> p;
        for (auto& v : frame)
            p.push_back (v.data());
        return p;
    };

    auto x = makeFrame (128, 16), y = makeFrame (128, 16);
    auto px = pointersOf (x), py = pointersOf (y);
    layer->forward (px.data());
    const auto first = layer->outputs;
    // Running a different frame between two identical ones must leave no trace in the result.
    layer->forward (py.data());
    layer->forward (px.data());
    EXPECT_EQ (layer->outputs, first);

    auto u = makeFrame (32, 64), v = makeFrame (32, 64);
    auto pu = pointersOf (u), pv = pointersOf (v);
    dense->forward (pu.data());
    const auto denseFirst = dense->outputs;
    dense->forward (pv.data());
    dense->forward (pu.data());
    EXPECT_EQ (dense->outputs, denseFirst);
    for (size_t k = 0; k < 32; ++k)
    {
        for (int o = 0; o < 24; ++o)
        {
            double expected = dense->conv.parameters().bias (0, o);
            for (int i = 0; i < 64; ++i)
                expected += static_cast<double> (dense->conv.parameters().weights[0] (i, o)) * u[k][static_cast<size_t> (i)];
            // Kernel 1 makes each output k depend on input position k alone: bias plus the
            // weighted sum of its 64 channels.
            ASSERT_NEAR (dense->outputs[k][static_cast<size_t> (o)], expected, 1e-5);
        }
    }
}

namespace
{
template <int d>
std::unique_ptr<ResidualBlock<d>> makeRandomBlock (std::mt19937& rng)
{
    auto block = std::make_unique<ResidualBlock<d>>();
    const auto load = [&] (int branch, int layer, int weightCount, int biasCount, float scale) {
        const auto w = randomValues (static_cast<size_t> (weightCount), rng, -scale, scale);
        const auto b = randomValues (static_cast<size_t> (biasCount), rng, -scale, scale);
        block->setWeights (w.data(), branch, layer);
        block->setBias (b.data(), branch, layer);
    };
    for (int branch = 0; branch < ResidualBlock<d>::numBranches; ++branch)
    {
        // Layer 0 takes 256 channels to 32 (8192 = 256 * 32), and layer 1 is kernel 3 on 32
        // channels (3072 = 32 * 32 * 3).
        load (branch, 0, 8192, 32, 0.1f);
        load (branch, 1, 3072, 32, 0.3f);
    }
    // The merge layer is loaded once through branch 0, as its setter ignores the branch. 98304 =
    // 384 * 256.
    load (0, 2, 98304, 256, 0.1f);
    return block;
}

std::vector<std::vector<float>> randomSequence (size_t frames, std::mt19937& rng)
{
    std::vector<std::vector<float>> seq;
    for (size_t f = 0; f < frames; ++f)
        seq.push_back (randomValues (256, rng, -1.0f, 1.0f));
    return seq;
}

template <int d>
std::vector<float> lastResult (ResidualBlock<d>& block, const std::vector<std::vector<float>>& inputs)
{
    // Resetting first makes every run start from the same cleared history, so results can be
    // compared bitwise.
    block.reset();
    for (const auto& x : inputs)
        block.forward (x.data());
    return std::vector<float> (block.result(), block.result() + 256);
}

// The result at frame t must depend on the inputs of frames t, t-d and t-2d, and on no other frame.
template <int d>
void checkBlockReach()
{
    SCOPED_TRACE ("dilation " + std::to_string (d));
    std::mt19937 rng (200 + d);
    auto block = makeRandomBlock<d> (rng);
    // 4d + 3 frames put t - 2d at 2d + 2, which leaves earlier frames that must not reach. For d =
    // 2, t = 10 and only frames 10, 8 and 6 reach.
    const auto base = randomSequence (static_cast<size_t> (4 * d + 3), rng);
    const int t = static_cast<int> (base.size()) - 1;
    const auto reference = lastResult (*block, base);

    for (int s = 0; s <= t; ++s)
    {
        auto changed = base;
        changed[static_cast<size_t> (s)] = randomValues (256, rng, -1.0f, 1.0f);
        const auto result = lastResult (*block, changed);
        const bool reaches = s == t || s == t - d || s == t - 2 * d;
        // The result must change exactly when the changed frame is one of the three reaching
        // frames.
        EXPECT_EQ (! sameBits (result.data(), reference.data(), 256), reaches) << "frame " << s << " of " << t;
    }
}
} // namespace

TEST (NetworkResidualBlock, ResultDependsOnFramesTTMinusDAndTMinusTwoD)
{
    checkBlockReach<1>();
    checkBlockReach<2>();
    checkBlockReach<4>();
    checkBlockReach<8>();
}

TEST (NetworkResidualBlock, ZeroMergeWeightsPassTheInputThrough)
{
    std::mt19937 rng (23);
    auto block = makeRandomBlock<2> (rng);
    // The zero vector is sized for the merge weights, and it is long enough for the merge bias
    // too.
    std::vector<float> zeros (decltype (block->merge)::weightCount, 0.0f);
    block->setWeights (zeros.data(), 0, 2);
    block->setBias (zeros.data(), 0, 2);
    block->reset();

    for (int n = 0; n < 6; ++n)
    {
        const auto x = randomValues (256, rng, -2.0f, 2.0f);
        block->forward (x.data());
        // With a zero merge the result is the input unchanged, bit for bit, at every frame.
        ASSERT_TRUE (sameBits (block->result(), x.data(), 256)) << "frame " << n;
    }
}

TEST (NetworkResidualBlock, ResetReproducesResultsBitwise)
{
    std::mt19937 rng (29);
    auto block = makeRandomBlock<4> (rng);
    const auto inputs = randomSequence (30, rng);

    std::vector<float> first, second;
    block->reset();
    for (const auto& x : inputs)
    {
        block->forward (x.data());
        first.insert (first.end(), block->result(), block->result() + 256);
    }
    block->reset();
    for (const auto& x : inputs)
    {
        block->forward (x.data());
        second.insert (second.end(), block->result(), block->result() + 256);
    }
    ASSERT_EQ (first.size(), second.size());
    // Two runs after reset must match in every value of every frame.
    EXPECT_TRUE (sameBits (first.data(), second.data(), first.size()));
}

TEST (NetworkResidualBlock, SettersAddressLayersByBranchAndLayer)
{
    std::mt19937 rng (31);
    auto block = makeRandomBlock<1> (rng);
    auto other = std::make_unique<ResidualBlock<1>>();

    // Layer 0 and 1 reach exactly the named branch; layer 2 ignores the branch; others change nothing.
    const auto inW = randomValues (8192, rng), inB = randomValues (32, rng);
    const auto tW = randomValues (3072, rng), tB = randomValues (32, rng);
    const auto mW = randomValues (98304, rng), mB = randomValues (256, rng);
    // other starts with all-zero parameters, so only the addressed tensors become non-zero.
    other->setWeights (inW.data(), 5, 0);
    other->setBias (inB.data(), 5, 0);
    other->setWeights (tW.data(), 9, 1);
    other->setBias (tB.data(), 9, 1);
    // Weights and bias of layer 2 go through different branch numbers, so an effect of the branch
    // would show as a mismatch below.
    other->setWeights (mW.data(), 7, 2);
    other->setBias (mB.data(), 11, 2);

    // A separate merge layer of the same type, loaded directly, is the reference for what layer 2
    // must hold.
    decltype (block->merge) merge;
    merge.setWeights (mW.data());
    merge.setBias (mB.data());
    EXPECT_EQ (other->merge.parameters().weights[0], merge.parameters().weights[0]);
    EXPECT_EQ (other->merge.parameters().bias, merge.parameters().bias);

    for (size_t b = 0; b < 12; ++b)
    {
        const auto& br = other->branches[b];
        // Only branch 5's input layer and only branch 9's temporal layer may hold values. The
        // middle temporal tap stands for all three.
        EXPECT_EQ (br.input.parameters().weights[0].isZero (0.0f), b != 5) << "branch " << b;
        EXPECT_EQ (br.input.parameters().bias.isZero (0.0f), b != 5) << "branch " << b;
        EXPECT_EQ (br.temporal.parameters().weights[1].isZero (0.0f), b != 9) << "branch " << b;
        EXPECT_EQ (br.temporal.parameters().bias.isZero (0.0f), b != 9) << "branch " << b;
    }

    // Flattens every parameter of the block in a fixed order, so a stray write anywhere changes
    // the comparison.
    const auto snapshot = [] (const ResidualBlock<1>& blk) {
        std::vector<float> all;
        const auto add = [&] (const Eigen::MatrixXf& m) { all.insert (all.end(), m.data(), m.data() + m.size()); };
        for (const auto& br : blk.branches)
        {
            for (const auto& w : br.input.parameters().weights) add (w);
            for (const auto& w : br.temporal.parameters().weights) add (w);
            add (br.input.parameters().bias);
            add (br.temporal.parameters().bias);
        }
        add (blk.merge.parameters().weights[0]);
        add (blk.merge.parameters().bias);
        return all;
    };
    const auto before = snapshot (*block);
    // As long as the merge weight tensor, so any layer could read it in full.
    const auto junk = randomValues (98304, rng);
    for (int layer : { -1, 3, 4 })
    {
        block->setWeights (junk.data(), 0, layer);
        block->setBias (junk.data(), 0, layer);
    }
    const auto after = snapshot (*block);
    ASSERT_EQ (before.size(), after.size());
    // Layers -1, 3 and 4 must leave every parameter bit as it was.
    EXPECT_TRUE (sameBits (before.data(), after.data(), before.size()));
}
