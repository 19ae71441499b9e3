#pragma once

#include "ResidualBlock.h"
#include "StatefulConv1D.h"

#include <array>
#include <memory>

// Every trained parameter of MaskNetwork: 3,089,896 values in 616 tensors (12.36 MB). Immutable once
// decoded; every network of every plug-in instance in the module runs on the same set, through
// shared(), and keeps only its own state (histories, work buffers, outputs).
struct MaskNetworkWeights
{
    static constexpr int numBlocks = 12;

    MaskNetworkWeights() = default;
    MaskNetworkWeights (const MaskNetworkWeights&) = default;
    MaskNetworkWeights& operator= (const MaskNetworkWeights&) = delete;

    // Decodes the base64 weight text compiled into the module into a new set. Only allocation can fail
    // (std::bad_alloc). Takes some tens of milliseconds: never on the audio thread.
    static std::shared_ptr<const MaskNetworkWeights> decodeCompiledIn();

    // The module's one decoded set: decoded on the first call while no set is alive, and freed when its
    // last holder lets it go (the module keeps only a weak reference). Takes a lock, and may decode
    // (std::bad_alloc): for preparation only, never on the audio thread. Callers on several threads at
    // once get the same set.
    static std::shared_ptr<const MaskNetworkWeights> shared();

    // Weight sets alive in the module (decoded or copied), for tests and benchmarks.
    static long liveCount() noexcept;

    // Test seam: while set, shared() fails with std::bad_alloc instead of decoding, as if memory had run
    // out (a set that is still alive is returned as usual).
    static void simulateDecodeFailure (bool shouldFail) noexcept;

    ConvParameters<1, 16, 3> layerA;
    ConvParameters<16, 16, 3> layerB;
    ConvParameters<16, 32, 3> layerC;
    ConvParameters<32, 32, 3> layerD;
    ConvParameters<32, 64, 3> layerE;
    ConvParameters<64, 24, 1> layerF;
    ConvParameters<768, 256, 1> denseG;
    ConvParameters<256, 256, 1> denseH;
    std::array<ResidualBlockParameters, numBlocks> blocks;  // block0 .. block11

private:
    // Counts the sets alive: every construction, copies included, and every destruction.
    struct LiveCounter
    {
        LiveCounter() noexcept;
        LiveCounter (const LiveCounter&) noexcept;
        LiveCounter& operator= (const LiveCounter&) = delete;
        ~LiveCounter();
    };

    LiveCounter liveCounter;
};
