/*
 * Runs the mask network on one frame of 256 band values. The values are spread over one-channel
 * band positions and pass through six band convolution layers. The result is flattened into 32
 * positions of 24 channels, then goes through a dense layer, layer normalisation and ReLU, twelve
 * blocks in a chain, a second dense layer and a logistic sigmoid into output. forwardPair runs two
 * networks stage by stage in step when they share one weight set. reset clears the state of the
 * dense layers and blocks.
 */
#include "MaskNetwork.h"

#include <cmath>
#include <type_traits>
#include <utility>

// Builds on the set that MaskNetworkWeights::shared() returns, so constructing a network does not
// decode weights again.
MaskNetwork::MaskNetwork() : MaskNetwork (MaskNetworkWeights::shared())
{
}

// Every layer and block runs on its part of the weight set rather than on a copy. A band layer
// needs its parameters to outlive it, and the weights pointer held here keeps the set alive while
// this network exists.
MaskNetwork::MaskNetwork (std::shared_ptr<const MaskNetworkWeights> weightSet)
    : weights (std::move (weightSet)),
      layerA (weights->layerA),
      layerB (weights->layerB),
      layerC (weights->layerC),
      layerD (weights->layerD),
      layerE (weights->layerE),
      layerF (weights->layerF),
      denseG (weights->denseG),
      block0 (weights->blocks[0]),
      block1 (weights->blocks[1]),
      block2 (weights->blocks[2]),
      block3 (weights->blocks[3]),
      block4 (weights->blocks[4]),
      block5 (weights->blocks[5]),
      block6 (weights->blocks[6]),
      block7 (weights->blocks[7]),
      block8 (weights->blocks[8]),
      block9 (weights->blocks[9]),
      block10 (weights->blocks[10]),
      block11 (weights->blocks[11]),
      denseH (weights->denseH)
{
}

MaskNetwork::~MaskNetwork() = default;

// Each of the numBands values becomes the single channel of its band position, which is the form
// the first band layer reads.
void MaskNetwork::scatterInput (const float* input)
{
    for (size_t k = 0; k < static_cast<size_t> (numBands); ++k)
        inputBuffer.values[k][0] = input[k];
}

// The order is position-major: element 24k + c is channel c of position k. For example, position
// 1, channel 0 lands at index 24, and all 768 values fill flattened.
void MaskNetwork::flatten()
{
    for (size_t k = 0; k < 32; ++k)
        for (size_t c = 0; c < 24; ++c)
            flattened[24 * k + c] = layerF.outputs[k][c];
}

// Worked values: h = 0 gives 0.5, and a very negative h makes exp overflow to infinity, giving 0.
void MaskNetwork::sigmoid()
{
    const float* h = denseH.output.data();
    for (size_t k = 0; k < static_cast<size_t> (numBands); ++k)
        output[k] = 1.0f / (std::exp (-h[k]) + 1.0f);
}

void MaskNetwork::forward (const float* input)
{
    scatterInput (input);

    layerA.forward (inputBuffer.pointers.data());
    layerB.forward (layerA.outputPointers.data());
    layerC.forward (layerB.outputPointers.data());
    layerD.forward (layerC.outputPointers.data());
    layerE.forward (layerD.outputPointers.data());
    layerF.forward (layerE.outputPointers.data());
    flatten();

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
    sigmoid();
}

// Stepping the two networks together only happens when both hold the same weight set, because each
// paired step reads one set of weights for both.
void MaskNetwork::forwardPair (MaskNetwork& a, MaskNetwork& b, const float* inputA, const float* inputB)
{
    if (a.weights != b.weights)
    {
        a.forward (inputA);
        b.forward (inputB);
        return;
    }

    a.scatterInput (inputA);
    b.scatterInput (inputB);

    // The generic lambda calls the static forwardPair of whichever layer type it is given, since
    // the six band layers differ in template arguments.
    const auto layerPair = [] (auto& layerOfA, auto& layerOfB, float* const* inA, float* const* inB) {
        std::decay_t<decltype (layerOfA)>::forwardPair (layerOfA, layerOfB, inA, inB);
    };
    layerPair (a.layerA, b.layerA, a.inputBuffer.pointers.data(), b.inputBuffer.pointers.data());
    layerPair (a.layerB, b.layerB, a.layerA.outputPointers.data(), b.layerA.outputPointers.data());
    layerPair (a.layerC, b.layerC, a.layerB.outputPointers.data(), b.layerB.outputPointers.data());
    layerPair (a.layerD, b.layerD, a.layerC.outputPointers.data(), b.layerC.outputPointers.data());
    layerPair (a.layerE, b.layerE, a.layerD.outputPointers.data(), b.layerD.outputPointers.data());
    layerPair (a.layerF, b.layerF, a.layerE.outputPointers.data(), b.layerE.outputPointers.data());
    a.flatten();
    b.flatten();

    decltype (a.denseG)::forwardPair (a.denseG, b.denseG, a.flattened.data(), b.flattened.data());
    LayerNorm<numBands>::forwardPair (a.normOut.data(), a.denseG.output.data(), b.normOut.data(), b.denseG.output.data());
    // ReLU has no paired form, so each channel is rectified on its own.
    ReLU<numBands>::forward (a.reluOut.data(), a.normOut.data());
    ReLU<numBands>::forward (b.reluOut.data(), b.normOut.data());

    const auto blockPair = [] (auto& blockOfA, auto& blockOfB, const float* inA, const float* inB) {
        std::decay_t<decltype (blockOfA)>::forwardPair (blockOfA, blockOfB, inA, inB);
    };
    blockPair (a.block0, b.block0, a.reluOut.data(), b.reluOut.data());
    blockPair (a.block1, b.block1, a.block0.result(), b.block0.result());
    blockPair (a.block2, b.block2, a.block1.result(), b.block1.result());
    blockPair (a.block3, b.block3, a.block2.result(), b.block2.result());
    blockPair (a.block4, b.block4, a.block3.result(), b.block3.result());
    blockPair (a.block5, b.block5, a.block4.result(), b.block4.result());
    blockPair (a.block6, b.block6, a.block5.result(), b.block5.result());
    blockPair (a.block7, b.block7, a.block6.result(), b.block6.result());
    blockPair (a.block8, b.block8, a.block7.result(), b.block7.result());
    blockPair (a.block9, b.block9, a.block8.result(), b.block8.result());
    blockPair (a.block10, b.block10, a.block9.result(), b.block9.result());
    blockPair (a.block11, b.block11, a.block10.result(), b.block10.result());

    decltype (a.denseH)::forwardPair (a.denseH, b.denseH, a.block11.result(), b.block11.result());
    a.sigmoid();
    b.sigmoid();
}

// The band layers are left out because every pass clears their core history itself.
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
