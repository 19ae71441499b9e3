#pragma once

#include <Eigen/Core>

#include <vector>

// Causal one-dimensional convolution over a sequence of input vectors that arrive one call at a time.
//
// Each forward() stores the input in the layer's history and produces
//     y_t = b + x_t W_0 + x_(t-d) W_1 + x_(t-2d) W_2     (kernel 3, d = dilation)
//     y_t = b + x_t W_0                                  (kernel 1: a dense layer with bias)
// Inputs older than the last reset read as zeros. push() only enters an input into the history.
//
// The history is a ring of S = kernelSize * dilation rows kept twice (rows r and r + S are equal), so
// that the rows of the current and older inputs are always statePtr, statePtr + d, statePtr + 2d
// without wrap-around.
//
// Real time: forward(), push() and reset() never allocate. Each tap's product is added straight into
// `output`, after the bias, in tap order (current input first). (A history row is strided in the
// column-major `state`; Eigen's matrix-vector product copies it into a stack buffer, not the heap.)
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

    StatefulConv1D()
        : state (Eigen::MatrixXf::Zero (2 * historyLength, inSize)),
          weights (static_cast<size_t> (kernelSize), Eigen::MatrixXf::Zero (inSize, outSize)),
          output (Eigen::MatrixXf::Zero (1, outSize)),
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

    void forward (const float* input)
    {
        const int p = statePtr;
        store (p, input);

        float* out = output.data();
        const float* b = bias.data();
        for (int o = 0; o < outSize; ++o)
            out[o] = b[o];

        Eigen::Map<Eigen::Matrix<float, 1, outSize>> outRow (out);
        for (int j = 0; j < kernelSize; ++j)
            outRow.noalias() += state.row (p + j * dilation) * weights[static_cast<size_t> (j)];

        advance (p);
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

    int statePtr = 0;                     // history row that receives the next input, 0 .. S-1
    Eigen::MatrixXf state;                // 2S x inSize input history
    std::vector<Eigen::MatrixXf> weights; // W_0 .. W_(kernelSize-1), each inSize x outSize
    Eigen::MatrixXf output;               // 1 x outSize, result of the latest forward()
    Eigen::MatrixXf bias;                 // 1 x outSize

private:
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
