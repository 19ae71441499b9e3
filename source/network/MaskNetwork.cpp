#include "MaskNetwork.h"

#include <cmath>

MaskNetwork::~MaskNetwork() = default;

void MaskNetwork::forward (const float* input)
{
    for (size_t k = 0; k < static_cast<size_t> (numBands); ++k)
        inputBuffer.values[k][0] = input[k];

    layerA.forward (inputBuffer.pointers.data());
    layerB.forward (layerA.outputPointers.data());
    layerC.forward (layerB.outputPointers.data());
    layerD.forward (layerC.outputPointers.data());
    layerE.forward (layerD.outputPointers.data());
    layerF.forward (layerE.outputPointers.data());

    for (size_t k = 0; k < 32; ++k)
        for (size_t c = 0; c < 24; ++c)
            flattened[24 * k + c] = layerF.outputs[k][c];

    denseG.forward (flattened.data());
    LayerNorm<numBands>::forward (normOut.data(), denseG.output.data());
    ReLU<numBands>::forward (reluOut.data(), normOut.data());

    block0.forward (reluOut.data());
    block1.forward (block0.result());
    block2.forward (block1.result());
    block3.forward (block2.result());
    block4.forward (block3.result());
    block5.forward (block4.result());
    block6.forward (block5.result());
    block7.forward (block6.result());
    block8.forward (block7.result());
    block9.forward (block8.result());
    block10.forward (block9.result());
    block11.forward (block10.result());

    denseH.forward (block11.result());

    const float* h = denseH.output.data();
    for (size_t k = 0; k < static_cast<size_t> (numBands); ++k)
        output[k] = 1.0f / (std::exp (-h[k]) + 1.0f);
}

void MaskNetwork::reset()
{
    denseG.reset();
    block0.reset();
    block1.reset();
    block2.reset();
    block3.reset();
    block4.reset();
    block5.reset();
    block6.reset();
    block7.reset();
    block8.reset();
    block9.reset();
    block10.reset();
    block11.reset();
    denseH.reset();
}
