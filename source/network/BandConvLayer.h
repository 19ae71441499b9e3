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

    BandConvLayer()
    {
        outputs.resize (static_cast<size_t> (outputPositions));
        zeroPad.assign (static_cast<size_t> (inSize), 0.0f);
        for (auto& out : outputs)
        {
            out.assign (static_cast<size_t> (outSize), 0.0f);
            outputPointers.push_back (out.data());
        }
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
        conv.reset();

        if constexpr (kernelSize == 1)
        {
            for (int k = 0; k < outputPositions; ++k)
            {
                conv.forward (inputs[k]);
                copyCoreOutput (k);
            }
        }
        else if constexpr (stride == 1)
        {
            conv.forward (inputs[0]);
            for (int k = 1; k < inputPositions; ++k)
            {
                conv.forward (inputs[k]);
                copyCoreOutput (k - 1);
            }
            conv.forward (zeroPad.data());
            copyCoreOutput (inputPositions - 1);
        }
        else
        {
            conv.forward (inputs[0]);
            for (int j = 1; j < inputPositions; ++j)
            {
                if ((j & 1) != 0)
                {
                    conv.push (inputs[j]);
                }
                else
                {
                    conv.forward (inputs[j]);
                    rectifyCoreOutput (j / 2 - 1);
                }
            }
            conv.forward (zeroPad.data());
            rectifyCoreOutput (outputPositions - 1);
        }
    }

    Core conv;
    std::vector<float*> outputPointers;       // outputPointers[m] == outputs[m].data()
    std::vector<std::vector<float>> outputs;  // outputPositions vectors of outSize floats
    std::vector<float> zeroPad;               // the position after the last one (kernel 3 only)

private:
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
