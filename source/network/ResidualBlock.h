#pragma once

#include "Activations.h"
#include "PairedProduct.h"
#include "StatefulConv1D.h"

#include <cassert>
#include <memory>
#include <vector>

// Trained parameters of one residual block: per branch a dense input layer (256 -> 32) and a temporal
// convolution (32 -> 32, kernel 3), and the merge layer (384 -> 256). The same for every dilation.
struct ResidualBlockParameters
{
    static constexpr int numBranches = 12;

    struct Branch
    {
        ConvParameters<256, 32, 1> input;
        ConvParameters<32, 32, 3> temporal;
    };

    ResidualBlockParameters() : branches (static_cast<size_t> (numBranches)) {}

    // layer 0: input weights of `branch` ([32][256]); 1: temporal weights of `branch` ([32][32][3]);
    // 2: merge weights ([256][384], `branch` unused). Any other layer changes nothing.
    void setWeights (const float* w, int branch, int layer)
    {
        switch (layer)
        {
            case 0: branches[static_cast<size_t> (branch)].input.setWeights (w); break;
            case 1: branches[static_cast<size_t> (branch)].temporal.setWeights (w); break;
            case 2: merge.setWeights (w); break;
            default: break;
        }
    }

    void setBias (const float* b, int branch, int layer)
    {
        switch (layer)
        {
            case 0: branches[static_cast<size_t> (branch)].input.setBias (b); break;
            case 1: branches[static_cast<size_t> (branch)].temporal.setBias (b); break;
            case 2: merge.setBias (b); break;
            default: break;
        }
    }

    std::vector<Branch> branches;
    ConvParameters<384, 256, 1> merge;
};

// One of a residual block's twelve parallel branches: a dense reduction of the block's normalised input
// to 32 values, LayerNorm and ReLU, then a causal temporal convolution over the current frame and the
// frames `dilation` and 2 * `dilation` back.
template <int dilation>
class BlockBranch
{
public:
    static constexpr int width = 32;

    explicit BlockBranch (const ResidualBlockParameters::Branch& parameters)
        : input (parameters.input), temporal (parameters.temporal)
    {
    }

    StatefulConv1D<256, width, 1, 1> input;
    StatefulConv1D<width, width, 3, dilation> temporal;
    float normOut[width];
    float reluOut[width];
};

// A residual block on a 256-value vector per frame:
//   result = input + merge(ReLU(LayerNorm(concat over b of branch_b(ReLU(LayerNorm(input)))))).
// The branches' temporal histories are the only state carried from frame to frame.
//
// The block runs on a ResidualBlockParameters that it refers to. Built with no arguments it owns a
// zeroed set, which setWeights and setBias load (a block used on its own); built on a shared set it
// only reads it.
template <int dilation>
class ResidualBlock
{
public:
    static constexpr int numBranches = ResidualBlockParameters::numBranches;
    static constexpr int size = 256;
    static constexpr int concatSize = 384;
    static_assert (concatSize == numBranches * BlockBranch<dilation>::width, "concat holds every branch's result");

    using Parameters = ResidualBlockParameters;

    ResidualBlock() : ResidualBlock (std::make_unique<Parameters>(), nullptr) {}

    explicit ResidualBlock (const Parameters& sharedParameters) : ResidualBlock (nullptr, &sharedParameters) {}

    ResidualBlock (const ResidualBlock&) = delete;
    ResidualBlock& operator= (const ResidualBlock&) = delete;

    // Load the block's own parameters (see ResidualBlockParameters); not for a block on shared ones.
    void setWeights (const float* w, int branch, int layer)
    {
        assert (ownParameters != nullptr);
        if (ownParameters != nullptr)
            ownParameters->setWeights (w, branch, layer);
    }

    void setBias (const float* b, int branch, int layer)
    {
        assert (ownParameters != nullptr);
        if (ownParameters != nullptr)
            ownParameters->setBias (b, branch, layer);
    }

    const Parameters& parameters() const noexcept { return *params; }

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

        for (size_t b = 0; b < branches.size(); ++b)
        {
            auto& branch = branches[b];
            branch.input.forward (reluOut);
            normaliseBranch (branch);
            branch.temporal.forward (branch.reluOut);
            collectBranch (b);
        }

        finish (input);
    }

    // One frame of two blocks on the same parameters (one per channel), each layer's weights read once
    // for both (StatefulConv1D::forwardPair). Each block's result is what its own forward() gives.
    static void forwardPair (ResidualBlock& a, ResidualBlock& b, const float* inputA, const float* inputB)
    {
        LayerNorm<size>::forwardPair (a.normOut, inputA, b.normOut, inputB);
        ReLU<size>::forward (a.reluOut, a.normOut);
        ReLU<size>::forward (b.reluOut, b.normOut);

        if (a.params == b.params && PairedProduct::available())
        {
            // Every branch's input layer reads the same pair of vectors: interleaved once, and the twelve
            // layers' weights read one after the other before the branches go on.
            alignas (16) float interleaved[PairedProduct::interleavedSize (size)];
            PairedProduct::interleave (a.reluOut, b.reluOut, size, interleaved);
            for (size_t k = 0; k < a.branches.size(); ++k)
                decltype (a.branches[k].input)::forwardPairInterleaved (a.branches[k].input, b.branches[k].input,
                                                                       a.reluOut, b.reluOut, interleaved);
        }
        else
        {
            for (size_t k = 0; k < a.branches.size(); ++k)
                decltype (a.branches[k].input)::forwardPair (a.branches[k].input, b.branches[k].input, a.reluOut, b.reluOut);
        }

        for (size_t k = 0; k < a.branches.size(); ++k)
        {
            auto& branchA = a.branches[k];
            auto& branchB = b.branches[k];
            normaliseBranchPair (branchA, branchB);
            decltype (branchA.temporal)::forwardPair (branchA.temporal, branchB.temporal, branchA.reluOut, branchB.reluOut);
            a.collectBranch (k);
            b.collectBranch (k);
        }

        LayerNorm<concatSize>::forwardPair (a.concatNorm, a.concat.data(), b.concatNorm, b.concat.data());
        ReLU<concatSize>::forward (a.concatRelu, a.concatNorm);
        ReLU<concatSize>::forward (b.concatRelu, b.concatNorm);
        decltype (a.merge)::forwardPair (a.merge, b.merge, a.concatRelu, b.concatRelu);
        a.addResidual (inputA);
        b.addResidual (inputB);
    }

    const float* result() const { return merge.output.data(); }

private:
    std::unique_ptr<Parameters> ownParameters;  // only for a block built without shared parameters
    const Parameters* params;

    ResidualBlock (std::unique_ptr<Parameters> own, const Parameters* shared)
        : ownParameters (std::move (own)),
          params (shared != nullptr ? shared : ownParameters.get()),
          concat (static_cast<size_t> (concatSize), 0.0f),
          merge (params->merge)
    {
        branches.reserve (static_cast<size_t> (numBranches));
        for (const auto& branchParameters : params->branches)
            branches.emplace_back (branchParameters);
    }

public:
    std::vector<BlockBranch<dilation>> branches;
    std::vector<float> concat;
    StatefulConv1D<concatSize, size, 1, 1> merge;
    float normOut[size];
    float reluOut[size];
    float concatNorm[concatSize];
    float concatRelu[concatSize];

private:
    static void normaliseBranch (BlockBranch<dilation>& branch)
    {
        constexpr int width = BlockBranch<dilation>::width;
        LayerNorm<width>::forward (branch.normOut, branch.input.output.data());
        ReLU<width>::forward (branch.reluOut, branch.normOut);
    }

    static void normaliseBranchPair (BlockBranch<dilation>& a, BlockBranch<dilation>& b)
    {
        constexpr int width = BlockBranch<dilation>::width;
        LayerNorm<width>::forwardPair (a.normOut, a.input.output.data(), b.normOut, b.input.output.data());
        ReLU<width>::forward (a.reluOut, a.normOut);
        ReLU<width>::forward (b.reluOut, b.normOut);
    }

    void collectBranch (size_t b)
    {
        constexpr int width = BlockBranch<dilation>::width;
        const float* result = branches[b].temporal.output.data();
        float* dst = concat.data() + b * static_cast<size_t> (width);
        for (int k = 0; k < width; ++k)
            dst[k] = result[k];
    }

    void finish (const float* input)
    {
        LayerNorm<concatSize>::forward (concatNorm, concat.data());
        ReLU<concatSize>::forward (concatRelu, concatNorm);
        merge.forward (concatRelu);
        addResidual (input);
    }

    void addResidual (const float* input)
    {
        float* out = merge.output.data();
        for (int k = 0; k < size; ++k)
            out[k] = input[k] + out[k];
    }
};
