#pragma once

#include "Activations.h"
#include "StatefulConv1D.h"

#include <vector>

// The 256 scalar band values of one frame, presented like a layer's outputs: one pointer per band
// position to a vector of channels (here one channel).
class BandInputBuffer
{
public:
    static constexpr int positions = 256;

    BandInputBuffer()
    {
        values.resize (static_cast<size_t> (positions));
        for (auto& value : values)
        {
            value.assign (1, 0.0f);
            pointers.push_back (value.data());
        }
    }

    std::vector<float*> pointers;            // pointers[k] == values[k].data()
    std::vector<std::vector<float>> values;  // 256 vectors of one float
};

// One convolution layer along the band axis of a single frame: the core is fed the band positions
// one after the other as if they were successive time steps, and its history is cleared at the start
// of every pass, so a pass depends on the current frame only.
//
//   kernel 3, stride 1: outputs[m] = b + W0 x[m+1] + W1 x[m] + W2 x[m-1]           (x[-1] = x[N] = 0)
//   kernel 3, stride 2: outputs[m] = ReLU(b + W0 x[2m+2] + W1 x[2m+1] + W2 x[2m])  (x[N] = 0)
//   kernel 1:           outputs[m] = b + W0 x[m]
template <int inSize, int outSize, int kernelSize, int outputPositions, int stride>
class BandConvLayer
{
    static_assert (stride == 1 || stride == 2, "band layers have stride 1 or 2");
    static_assert (kernelSize == 3 || stride == 1, "a kernel-1 band layer has stride 1");
    static_assert (outputPositions > 0, "a band layer has at least one output position");

public:
    static constexpr int inputPositions = outputPositions * stride;
    using Core = StatefulConv1D<inSize, outSize, kernelSize, 1>;

    // A layer on its own zeroed core parameters (loaded through conv.setWeights and conv.setBias).
    BandConvLayer() { makeOutputs(); }

    // A layer whose core runs on parameters held elsewhere, which must outlive it.
    explicit BandConvLayer (const typename Core::Parameters& sharedParameters) : conv (sharedParameters)
    {
        makeOutputs();
    }

    ~BandConvLayer()
    {
        outputPointers.clear();
        outputs.clear();
    }

    BandConvLayer (const BandConvLayer&) = delete;
    BandConvLayer& operator= (const BandConvLayer&) = delete;

    // inputs: one pointer per input position, in ascending band order, each to inSize floats.
    void forward (float* const* inputs)
    {
        BandConvLayer* layers[1] = { this };
        float* const* layerInputs[1] = { inputs };
        pass (layers, layerInputs);
    }

    // The same pass for two layers on the same core parameters (one per channel): every step of the
    // cores reads the weights once for both (StatefulConv1D::forwardPair). Each layer's outputs are
    // what its own forward() gives.
    static void forwardPair (BandConvLayer& a, BandConvLayer& b, float* const* inputsA, float* const* inputsB)
    {
        BandConvLayer* layers[2] = { &a, &b };
        float* const* layerInputs[2] = { inputsA, inputsB };
        pass (layers, layerInputs);
    }

    Core conv;
    std::vector<float*> outputPointers;       // outputPointers[m] == outputs[m].data()
    std::vector<std::vector<float>> outputs;  // outputPositions vectors of outSize floats
    std::vector<float> zeroPad;               // the position after the last one (kernel 3 only)

private:
    void makeOutputs()
    {
        outputs.resize (static_cast<size_t> (outputPositions));
        zeroPad.assign (static_cast<size_t> (inSize), 0.0f);
        for (auto& out : outputs)
        {
            out.assign (static_cast<size_t> (outSize), 0.0f);
            outputPointers.push_back (out.data());
        }
    }

    // One pass of one layer, or of two layers in step. Position `inputPositions` is the zero pad.
    template <size_t n>
    static void pass (BandConvLayer* const (&layers)[n], float* const* const (&inputs)[n])
    {
        static_assert (n == 1 || n == 2, "one layer, or a pair");

        const auto input = [&] (size_t l, int position) -> const float* {
            return position < inputPositions ? inputs[l][position] : layers[l]->zeroPad.data();
        };
        const auto forwardAt = [&] (int position) {
            if constexpr (n == 1)
                layers[0]->conv.forward (input (0, position));
            else
                Core::forwardPair (layers[0]->conv, layers[1]->conv, input (0, position), input (1, position));
        };
        const auto pushAt = [&] (int position) {
            for (size_t l = 0; l < n; ++l)
                layers[l]->conv.push (input (l, position));
        };
        const auto copyAt = [&] (int position) {
            for (size_t l = 0; l < n; ++l)
                layers[l]->copyCoreOutput (position);
        };
        const auto rectifyAt = [&] (int position) {
            for (size_t l = 0; l < n; ++l)
                layers[l]->rectifyCoreOutput (position);
        };

        for (size_t l = 0; l < n; ++l)
            layers[l]->conv.reset();

        if constexpr (kernelSize == 1)
        {
            for (int k = 0; k < outputPositions; ++k)
            {
                forwardAt (k);
                copyAt (k);
            }
        }
        else if constexpr (stride == 1)
        {
            forwardAt (0);
            for (int k = 1; k < inputPositions; ++k)
            {
                forwardAt (k);
                copyAt (k - 1);
            }
            forwardAt (inputPositions);
            copyAt (inputPositions - 1);
        }
        else
        {
            forwardAt (0);
            for (int j = 1; j < inputPositions; ++j)
            {
                if ((j & 1) != 0)
                {
                    pushAt (j);
                }
                else
                {
                    forwardAt (j);
                    rectifyAt (j / 2 - 1);
                }
            }
            forwardAt (inputPositions);
            rectifyAt (outputPositions - 1);
        }
    }

    void copyCoreOutput (int position)
    {
        const float* src = conv.output.data();
        float* dst = outputPointers[static_cast<size_t> (position)];
        for (int o = 0; o < outSize; ++o)
            dst[o] = src[o];
    }

    void rectifyCoreOutput (int position)
    {
        ReLU<outSize>::forward (outputPointers[static_cast<size_t> (position)], conv.output.data());
    }
};
