#pragma once

#include "BandConvLayer.h"
#include "MaskNetworkWeights.h"
#include "ResidualBlock.h"
#include "StatefulConv1D.h"

#include <array>
#include <memory>

// The neural mask estimator. Per analysis frame it takes 256 log-compressed band magnitudes and
// leaves 256 mask values between 0 and 1 in `output`.
//
//   band frontend (six convolutions along the band axis of the frame) -> 768 features
//   -> denseG -> LayerNorm -> ReLU -> twelve residual blocks (dilations 1,2,4,8 three times)
//   -> denseH -> sigmoid
//
// The network is causal in time: `output` at frame t depends on the inputs of frames t-90 .. t only,
// through the temporal histories of its residual blocks. reset() clears those histories.
//
// A network holds its state only (histories, work buffers, output); its trained weights
// are a MaskNetworkWeights that it shares with every other network on the same set and keeps alive.
// Construction may throw std::bad_alloc (and, through MaskNetworkWeights::shared(), may decode the
// weights and take a lock): do it off the audio thread, and hold the object by std::unique_ptr.
// forward(), forwardPair() and reset() never allocate, lock or wait.
class MaskNetwork
{
public:
    static constexpr int numBands = 256;

    // A network on the module's shared weight set (decoded now if no set is alive).
    MaskNetwork();

    // A network on the given weight set (not null).
    explicit MaskNetwork (std::shared_ptr<const MaskNetworkWeights> weightSet);

    ~MaskNetwork();

    MaskNetwork (const MaskNetwork&) = delete;
    MaskNetwork& operator= (const MaskNetwork&) = delete;

    // input: 256 floats, band 0 first. The mask is left in `output`.
    void forward (const float* input);

    // One frame of two networks (the two channels of a stereo signal), every layer reading its weights
    // once for both when the networks share their weight set. Each network keeps its own state, and
    // each `output` is bit for bit the one its own forward() would give on its input.
    static void forwardPair (MaskNetwork& first, MaskNetwork& second, const float* inputFirst, const float* inputSecond);

    // Forgets every earlier frame (as if they had all produced zero activations).
    void reset();

    const std::shared_ptr<const MaskNetworkWeights>& getWeights() const noexcept { return weights; }

private:
    std::shared_ptr<const MaskNetworkWeights> weights;  // first: alive before, and after, every layer on it

    void scatterInput (const float* input);
    void flatten();
    void sigmoid();

public:
    // Members in construction order.
    BandInputBuffer inputBuffer;
    BandConvLayer<1, 16, 3, 256, 1> layerA;
    BandConvLayer<16, 16, 3, 128, 2> layerB;
    BandConvLayer<16, 32, 3, 128, 1> layerC;
    BandConvLayer<32, 32, 3, 64, 2> layerD;
    BandConvLayer<32, 64, 3, 32, 2> layerE;
    BandConvLayer<64, 24, 1, 32, 1> layerF;
    std::array<float, 768> flattened;  // layerF's outputs, position-major: [24 k + c]
    StatefulConv1D<768, 256, 1, 1> denseG;
    ResidualBlock<1> block0;
    ResidualBlock<2> block1;
    ResidualBlock<4> block2;
    ResidualBlock<8> block3;
    ResidualBlock<1> block4;
    ResidualBlock<2> block5;
    ResidualBlock<4> block6;
    ResidualBlock<8> block7;
    ResidualBlock<1> block8;
    ResidualBlock<2> block9;
    ResidualBlock<4> block10;
    ResidualBlock<8> block11;
    StatefulConv1D<256, 256, 1, 1> denseH;
    std::array<float, numBands> reluOut;
    std::array<float, numBands> normOut;

    // The mask of the latest forward(): 256 values in 0..1 (undefined before the first forward()).
    std::array<float, numBands> output;
};
