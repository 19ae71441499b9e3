#pragma once

#include "Activations.h"
#include "StatefulConv1D.h"

#include <vector>

// One of a residual block's twelve parallel branches: a dense reduction of the block's normalised input
// to 32 values, LayerNorm and ReLU, then a causal temporal convolution over the current frame and the
// frames `dilation` and 2 * `dilation` back.
template <int dilation>
class BlockBranch
{
public:
    static constexpr int width = 32;

    StatefulConv1D<256, width, 1, 1> input;
    StatefulConv1D<width, width, 3, dilation> temporal;
    float normOut[width];
    float reluOut[width];
};

// A residual block on a 256-value vector per frame:
//   result = input + merge(ReLU(LayerNorm(concat over b of branch_b(ReLU(LayerNorm(input)))))).
// The branches' temporal histories are the only state carried from frame to frame.
template <int dilation>
class ResidualBlock
{
public:
    static constexpr int numBranches = 12;
    static constexpr int size = 256;
    static constexpr int concatSize = 384;
    static_assert (concatSize == numBranches * BlockBranch<dilation>::width, "concat holds every branch's result");

    ResidualBlock()
        : branches (static_cast<size_t> (numBranches)),
          concat (static_cast<size_t> (concatSize), 0.0f)
    {
    }

    // layer 0: input weights of `branch` ([32][256]); 1: temporal weights of `branch` ([32][32][3]);
    // 2: merge weights ([256][384], `branch` unused). Any other layer changes nothing.
    void setWeights (const float* w, int branch, int layer)
    {
        switch (layer)
        {
            case 0: branchAt (branch).input.setWeights (w); break;
            case 1: branchAt (branch).temporal.setWeights (w); break;
            case 2: merge.setWeights (w); break;
            default: break;
        }
    }

    void setBias (const float* b, int branch, int layer)
    {
        switch (layer)
        {
            case 0: branchAt (branch).input.setBias (b); break;
            case 1: branchAt (branch).temporal.setBias (b); break;
            case 2: merge.setBias (b); break;
            default: break;
        }
    }

    void reset()
    {
        for (auto& branch : branches)
        {
            branch.input.reset();
            branch.temporal.reset();
        }
    }

    // input: 256 floats, unchanged until this returns. The result is merge.output (1 x 256).
    void forward (const float* input)
    {
        LayerNorm<size>::forward (normOut, input);
        ReLU<size>::forward (reluOut, normOut);

        constexpr int width = BlockBranch<dilation>::width;
        for (size_t b = 0; b < branches.size(); ++b)
        {
            auto& branch = branches[b];
            branch.input.forward (reluOut);
            LayerNorm<width>::forward (branch.normOut, branch.input.output.data());
            ReLU<width>::forward (branch.reluOut, branch.normOut);
            branch.temporal.forward (branch.reluOut);

            const float* result = branch.temporal.output.data();
            float* dst = concat.data() + b * static_cast<size_t> (width);
            for (int k = 0; k < width; ++k)
                dst[k] = result[k];
        }

        LayerNorm<concatSize>::forward (concatNorm, concat.data());
        ReLU<concatSize>::forward (concatRelu, concatNorm);
        merge.forward (concatRelu);

        float* out = merge.output.data();
        for (int k = 0; k < size; ++k)
            out[k] = input[k] + out[k];
    }

    const float* result() const { return merge.output.data(); }

    std::vector<BlockBranch<dilation>> branches;
    std::vector<float> concat;
    StatefulConv1D<concatSize, size, 1, 1> merge;
    float normOut[size];
    float reluOut[size];
    float concatNorm[concatSize];
    float concatRelu[concatSize];

private:
    BlockBranch<dilation>& branchAt (int branch) { return branches[static_cast<size_t> (branch)]; }
};
