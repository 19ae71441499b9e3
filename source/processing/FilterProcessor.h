#pragma once

#include "processing/GainShaping.h"
#include "processing/STFTProcessor.h"

#include <JuceHeader.h>

#include <atomic>
#include <memory>
#include <vector>

class EditorSharedData;
class MaskNetwork;

// The per-frame spectral gain pipeline. At every hop it decides whether the input is silent, runs a
// mask network on the newest frame's pooled and log-compressed magnitudes (once on the channel mean
// when "link_channels" is on, otherwise once per channel), turns the mask into per-bin gains, shapes
// and smooths them, applies them to the frame three hops older (which the engine resynthesises right
// after), and hands four display frames to the editor.
//
// Only bins 0..333 get individual gains; all bins above share one gain derived from the top ones.
class FilterProcessor : public STFTProcessor<float>
{
public:
    static constexpr int numAnalysedBins = 334;
    static constexpr int numBands = 256;

    FilterProcessor (juce::AudioProcessorValueTreeState& apvts, EditorSharedData* sharedData);
    ~FilterProcessor() override;

    using STFTProcessor<float>::prepare;

    // Prepares the engine and the work vectors, and builds two new, reset mask networks on the
    // module's shared weight set (the first preparation in the module decodes it). If the networks
    // cannot be built (out of memory), the pipeline has none and outputs silence until a later
    // preparation succeeds. Never call it while a block is being processed.
    void prepare (int fftSize, float overlap, int channels, int blockSize, double newSampleRate);

    void processFrame() override;

    // Set for one block by processBlockBypassed: the frames of that block keep their magnitudes.
    bool bypassRequested = false;

    // Shaping steps of the pipeline, on the current parameter values.
    void applySensitivityAndReduction (float* gainsToShape) noexcept;
    void applyAttackRelease (float* gainsToSmooth, int channel) noexcept;
    void applySolo (float* magnitudes, int binsInFrame) noexcept;

    // Read-only views for the tests and the benchmark.
    int getSilentFrames() const noexcept { return silentFrames; }
    const std::vector<float>& getGains() const noexcept { return gains; }
    const std::vector<float>& getNetworkInput (int channel = 0) const noexcept
    {
        return channel == 0 ? networkInput : secondNetworkInput;
    }
    const std::vector<float>& getSmoothedGains (int channel) const noexcept
    {
        return channel == 0 ? smoothedGainsFirst : smoothedGainsSecond;
    }
    MaskNetwork* getNetwork (int channel) const noexcept
    {
        return channel == 0 ? firstNetwork.get() : secondNetwork.get();
    }

private:
    void computeChannelGains (const float* magnitudes, int channel) noexcept;
    static void computeNetworkInput (const float* magnitudes, std::vector<float>& input) noexcept;
    void gainsFromMask (MaskNetwork& network) noexcept;
    void silenceDelayedFrame() noexcept;
    void pushInputSpectrumAndGains() noexcept;
    void applyGainsToChannel (SpectralFrame& frame, const float* channelGains) noexcept;
    static void averageMagnitudes (const std::vector<SpectralFrame>& channels, std::vector<float>& out) noexcept;

    // Raw parameter values, owned by the value-tree state.
    std::atomic<float>* sensitivity = nullptr;
    std::atomic<float>* maxReduction = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* difference = nullptr;
    std::atomic<float>* linkChannels = nullptr;
    std::atomic<float>* spectralFocus = nullptr;
    std::atomic<float>* band12 = nullptr;
    std::atomic<float>* band23 = nullptr;
    std::atomic<float>* sensitivityBand1 = nullptr;
    std::atomic<float>* maxReductionBand1 = nullptr;
    std::atomic<float>* sensitivityBand2 = nullptr;
    std::atomic<float>* maxReductionBand2 = nullptr;
    std::atomic<float>* sensitivityBand3 = nullptr;
    std::atomic<float>* maxReductionBand3 = nullptr;
    std::atomic<float>* attackBand1 = nullptr;
    std::atomic<float>* releaseBand1 = nullptr;
    std::atomic<float>* attackBand2 = nullptr;
    std::atomic<float>* releaseBand2 = nullptr;
    std::atomic<float>* attackBand3 = nullptr;
    std::atomic<float>* releaseBand3 = nullptr;
    std::atomic<float>* makeup = nullptr;
    std::atomic<float>* soloBand = nullptr;

    GainShaping::ParameterValues shaping;   // the same raw values, as the shaping steps read them

    std::unique_ptr<MaskNetwork> firstNetwork;    // channel 0, or the channel mean when linked
    std::unique_ptr<MaskNetwork> secondNetwork;   // every other channel when unlinked

    std::vector<float> magnitudeMean;
    std::vector<float> removedSpectrum;
    std::vector<float> networkInput;         // channel 0, or the channel mean when linked
    std::vector<float> secondNetworkInput;   // channel 1 when unlinked
    std::vector<float> gains;
    std::vector<float> smoothedGainsFirst;
    std::vector<float> smoothedGainsSecond;

    std::vector<SpectralFrame>* delayedFrame = nullptr;
    EditorSharedData* sharedData = nullptr;

    int silentFrames = 10;
    const int silenceThreshold = 3;
    double sampleRate = 48000.0;
    int numBins = 1025;
};
