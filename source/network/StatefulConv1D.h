#pragma once

#include "PairedProduct.h"

#include <Eigen/Core>

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

// Trained parameters of one causal convolution layer: W_0 .. W_(kernelSize-1), each inSize x outSize
// (W_j multiplies the input of j * dilation calls ago), and a 1 x outSize bias. Loaded once; after that
// they are only read, so any number of layers, in any number of networks, may run on one set.
template <int inSize, int outSize, int kernelSize>
struct ConvParameters
{
    static_assert (inSize > 0 && outSize > 0, "layer sizes must be positive");
    static_assert (kernelSize == 1 || kernelSize == 3, "only kernels of 1 or 3 taps are used");

    static constexpr int weightCount = kernelSize * inSize * outSize;  // values read by setWeights
    static constexpr int biasCount = outSize;                          // values read by setBias

    ConvParameters()
        : weights (static_cast<size_t> (kernelSize), Eigen::MatrixXf::Zero (inSize, outSize)),
          bias (Eigen::MatrixXf::Zero (1, outSize))
    {
    }

    // Weight tensor stored output-major: [out][in][tap] for kernel 3, tap 0 being the oldest input
    // (2 * dilation calls back) and tap 2 the current one; [out][in] for kernel 1. Copied bit for bit.
    void setWeights (const float* values)
    {
        for (int o = 0; o < outSize; ++o)
        {
            for (int i = 0; i < inSize; ++i)
            {
                if constexpr (kernelSize == 3)
                {
                    const float* v = values + (o * inSize + i) * 3;
                    for (int t = 0; t < 3; ++t)
                        weights[static_cast<size_t> (2 - t)] (i, o) = v[t];
                }
                else
                {
                    weights[0] (i, o) = values[o * inSize + i];
                }
            }
        }
    }

    void setBias (const float* values)
    {
        for (int o = 0; o < outSize; ++o)
            bias (0, o) = values[o];
    }

    std::vector<Eigen::MatrixXf> weights; // W_0 .. W_(kernelSize-1), each inSize x outSize, column-major
    Eigen::MatrixXf bias;                 // 1 x outSize
};

// Causal one-dimensional convolution over a sequence of input vectors that arrive one call at a time.
//
// Each forward() stores the input in the layer's history and produces
//     y_t = b + x_t W_0 + x_(t-d) W_1 + x_(t-2d) W_2     (kernel 3, d = dilation)
//     y_t = b + x_t W_0                                  (kernel 1: a dense layer with bias)
// Inputs older than the last reset read as zeros. push() only enters an input into the history.
//
// The history is a ring of S = kernelSize * dilation rows kept twice (rows r and r + S are equal), so
// that the rows of the current and older inputs are always statePtr, statePtr + d, statePtr + 2d
// without wrap-around. Rows are contiguous (row-major storage).
//
// The layer keeps only its history and its output; the weights and bias are a ConvParameters that it
// refers to. A layer built with no arguments owns a zeroed set that setWeights and setBias load (for a
// layer used on its own); a layer built on a shared set only reads it and cannot change it.
//
// Real time: forward(), forwardPair(), push() and reset() never allocate. Each tap's product is added
// straight into `output`, after the bias, in tap order (current input first).
template <int inSize, int outSize, int kernelSize, int dilation>
class StatefulConv1D
{
    static_assert (inSize > 0 && outSize > 0, "layer sizes must be positive");
    static_assert (kernelSize == 1 || kernelSize == 3, "only kernels of 1 or 3 taps are used");
    static_assert (dilation >= 1, "dilation must be at least 1");
    static_assert (kernelSize == 3 || dilation == 1, "a kernel-1 layer has dilation 1");

public:
    static constexpr int inputSize = inSize;
    static constexpr int outputSize = outSize;
    static constexpr int taps = kernelSize;
    static constexpr int historyLength = kernelSize * dilation;          // S
    static constexpr int weightCount = kernelSize * inSize * outSize;    // values read by setWeights
    static constexpr int biasCount = outSize;                            // values read by setBias

    using Parameters = ConvParameters<inSize, outSize, kernelSize>;

    // A layer on its own zeroed parameters, to be loaded with setWeights and setBias.
    StatefulConv1D()
        : ownParameters (std::make_unique<Parameters>()),
          params (ownParameters.get()),
          state (HistoryMatrix::Zero (2 * historyLength, inSize)),
          output (Eigen::MatrixXf::Zero (1, outSize))
    {
    }

    // A layer on parameters held elsewhere, which must outlive it.
    explicit StatefulConv1D (const Parameters& sharedParameters)
        : params (&sharedParameters),
          state (HistoryMatrix::Zero (2 * historyLength, inSize)),
          output (Eigen::MatrixXf::Zero (1, outSize))
    {
    }

    // Load the layer's own parameters (see ConvParameters); not for a layer on shared parameters.
    void setWeights (const float* values)
    {
        assert (ownParameters != nullptr);
        if (ownParameters != nullptr)
            ownParameters->setWeights (values);
    }

    void setBias (const float* values)
    {
        assert (ownParameters != nullptr);
        if (ownParameters != nullptr)
            ownParameters->setBias (values);
    }

    const Parameters& parameters() const noexcept { return *params; }

    void forward (const float* input)
    {
        const int p = statePtr;
        store (p, input);
        setOutputToBias();

        Eigen::Map<Eigen::Matrix<float, 1, outSize>> outRow (output.data());
        for (int j = 0; j < kernelSize; ++j)
            outRow.noalias() += state.row (p + j * dilation) * params->weights[static_cast<size_t> (j)];

        advance (p);
    }

    // One step of two layers on the same parameters (one per channel of a stereo signal) in one pass
    // over the weights. Each layer keeps its own history, and its output is bit for bit what its own
    // forward() gives. Where PairedProduct is available, each weight is read once and multiplied with
    // both inputs in one register (see PairedProduct.h); otherwise each block of weight columns is
    // multiplied with the first input and then, while it is still in cache, with the second (every
    // output value is the same dot product by the same matrix-vector kernel, whichever block of
    // columns it lies in). Layers on different parameters simply step one after the other.
    static void forwardPair (StatefulConv1D& a, StatefulConv1D& b, const float* inputA, const float* inputB)
    {
        if (a.params != b.params)
        {
            a.forward (inputA);
            b.forward (inputB);
            return;
        }

        const int pa = a.statePtr, pb = b.statePtr;

        if constexpr (inSize <= PairedProduct::maxRows)
        {
            if (PairedProduct::available())
            {
                a.setOutputToBias();
                b.setOutputToBias();

                if constexpr (kernelSize == 1)
                {
                    // One tap reads only the current input: straight from the caller, no history kept.
                    PairedProduct::addProducts (a.params->weights[0].data(), inSize, outSize, inputA, inputB,
                                                a.output.data(), b.output.data());
                    return;
                }

                a.store (pa, inputA);
                b.store (pb, inputB);
                for (int j = 0; j < kernelSize; ++j)
                    PairedProduct::addProducts (a.params->weights[static_cast<size_t> (j)].data(), inSize, outSize,
                                                &a.state (pa + j * dilation, 0), &b.state (pb + j * dilation, 0),
                                                a.output.data(), b.output.data());
                a.advance (pa);
                b.advance (pb);
                return;
            }
        }

        a.store (pa, inputA);
        b.store (pb, inputB);
        a.setOutputToBias();
        b.setOutputToBias();

        Eigen::Map<Eigen::Matrix<float, 1, outSize>> outA (a.output.data()), outB (b.output.data());
        for (int j = 0; j < kernelSize; ++j)
        {
            const Eigen::MatrixXf& w = a.params->weights[static_cast<size_t> (j)];
            const auto rowA = a.state.row (pa + j * dilation);
            const auto rowB = b.state.row (pb + j * dilation);

            for (int first = 0; first < outSize; first += columnsPerBlock)
            {
                const int n = std::min (columnsPerBlock, outSize - first);
                outA.segment (first, n).noalias() += rowA * w.middleCols (first, n);
                outB.segment (first, n).noalias() += rowB * w.middleCols (first, n);
            }
        }

        a.advance (pa);
        b.advance (pb);
    }

    // forwardPair() of two one-tap layers on the same parameters whose inputs are already interleaved
    // (PairedProduct::interleave (inputA, inputB, inSize, interleaved)), for inputs that several layers
    // share. Only where PairedProduct::available().
    static void forwardPairInterleaved (StatefulConv1D& a, StatefulConv1D& b, const float* inputA, const float* inputB,
                                        const float* interleaved)
    {
        static_assert (kernelSize == 1, "a layer with history takes its inputs from its history");
        assert (a.params == b.params && PairedProduct::available());
        a.setOutputToBias();
        b.setOutputToBias();
        PairedProduct::addProductsInterleaved (a.params->weights[0].data(), inSize, outSize, interleaved, inputA, inputB,
                                               a.output.data(), b.output.data());
    }

    void push (const float* input)
    {
        const int p = statePtr;
        store (p, input);
        advance (p);
    }

    void reset()
    {
        statePtr = 0;
        state.setZero();
    }

    using HistoryMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

private:
    std::unique_ptr<Parameters> ownParameters;  // only for a layer built without shared parameters
    const Parameters* params;

public:
    int statePtr = 0;                     // history row that receives the next input, 0 .. S-1
    HistoryMatrix state;                  // 2S x inSize input history, one contiguous row per input
    Eigen::MatrixXf output;               // 1 x outSize, result of the latest forward()

private:
    // Columns of a weight matrix taken per block by forwardPair: about 32 KB of weights, a multiple
    // of 8 (never a single column, which the matrix-vector kernel would treat as a dot product).
    static constexpr int columnsPerBlock = std::min (outSize, std::max (8, (32768 / (4 * inSize)) / 8 * 8));
    static_assert (outSize % columnsPerBlock == 0, "whole blocks of at least 8 columns, or one block");

    void setOutputToBias()
    {
        float* out = output.data();
        const float* b = params->bias.data();
        for (int o = 0; o < outSize; ++o)
            out[o] = b[o];
    }

    void store (int p, const float* input)
    {
        for (int c = 0; c < inSize; ++c)
        {
            state (p, c) = input[c];
            state (p + historyLength, c) = input[c];
        }
    }

    void advance (int p) { statePtr = (p == 0) ? historyLength - 1 : p - 1; }
};
