/*
 * Runs the frame-by-frame spectral noise stage on top of an STFT processor. For each new frame,
 * processFrame averages the channel magnitudes and tracks silence. It then takes the frame
 * `frameDelay` frames older from the ring and derives per-bin gains from mask networks, either one
 * shared gain set or one per channel. GainShaping shapes those gains, and the result is applied to
 * the delayed frame, with the input, gain, output and removed spectra sent to the editor FIFOs.
 * prepare must run before processFrame: it sizes the buffers and builds both networks. Parameter
 * values are read live through atomics captured in the constructor.
 */
#include "processing/FilterProcessor.h"

#include "network/MaskNetwork.h"
#include "processing/EditorSharedData.h"
#include "processing/GainCurve.h"
#include "processing/MaskToGains.h"

#include <cmath>
#include <new>

namespace
{
std::atomic<float>* rawValue (juce::AudioProcessorValueTreeState& apvts, const char* parameterID)
{
    // An unknown ID gives null; only debug builds stop on it.
    auto* value = apvts.getRawParameterValue (parameterID);
    jassert (value != nullptr);
    return value;
}
} // namespace

FilterProcessor::FilterProcessor (juce::AudioProcessorValueTreeState& apvts, EditorSharedData* sharedDataToUse)
    : sensitivity (rawValue (apvts, "sensitivity")),
      maxReduction (rawValue (apvts, "max_reduction")),
      attack (rawValue (apvts, "attack")),
      release (rawValue (apvts, "release")),
      bypass (rawValue (apvts, "bypass")),
      difference (rawValue (apvts, "difference")),
      linkChannels (rawValue (apvts, "link_channels")),
      spectralFocus (rawValue (apvts, "spectralfocus")),
      band12 (rawValue (apvts, "band1-2")),
      band23 (rawValue (apvts, "band2-3")),
      sensitivityBand1 (rawValue (apvts, "sensitivity_band1")),
      maxReductionBand1 (rawValue (apvts, "max_reduction_band1")),
      sensitivityBand2 (rawValue (apvts, "sensitivity_band2")),
      maxReductionBand2 (rawValue (apvts, "max_reduction_band2")),
      sensitivityBand3 (rawValue (apvts, "sensitivity_band3")),
      maxReductionBand3 (rawValue (apvts, "max_reduction_band3")),
      attackBand1 (rawValue (apvts, "attack_band1")),
      releaseBand1 (rawValue (apvts, "release_band1")),
      attackBand2 (rawValue (apvts, "attack_band2")),
      releaseBand2 (rawValue (apvts, "release_band2")),
      attackBand3 (rawValue (apvts, "attack_band3")),
      releaseBand3 (rawValue (apvts, "release_band3")),
      makeup (rawValue (apvts, "makeup")),
      soloBand (rawValue (apvts, "solo_band")),
      sharedData (sharedDataToUse)
{
    // The shaping settings hold the same atomics, so GainShaping always reads the current
    // parameter values.
    shaping.sensitivity = sensitivity;
    shaping.maxReduction = maxReduction;
    shaping.attack = attack;
    shaping.release = release;
    shaping.spectralFocus = spectralFocus;
    shaping.split12 = band12;
    shaping.split23 = band23;
    shaping.soloBand = soloBand;
    shaping.sensitivityOffset = { sensitivityBand1, sensitivityBand2, sensitivityBand3 };
    shaping.reductionOffset = { maxReductionBand1, maxReductionBand2, maxReductionBand3 };
    shaping.attackOffset = { attackBand1, attackBand2, attackBand3 };
    shaping.releaseOffset = { releaseBand1, releaseBand2, releaseBand3 };

    // The first processor of the module builds the gain curve table here, never on the audio thread.
    (void) getGainLookupTable();
}

FilterProcessor::~FilterProcessor() = default;

void FilterProcessor::prepare (int fftSize, float overlap, int channels, int blockSize, double newSampleRate)
{
    // The base is prepared first; the vectors below are sized from numBands and numAnalysedBins.
    STFTProcessor<float>::prepare (fftSize, overlap, channels, blockSize);

    networkInput.resize ((size_t) numBands, 0.0f);
    secondNetworkInput.resize ((size_t) numBands, 0.0f);
    gains.resize ((size_t) numAnalysedBins, 0.0f);
    // Existing smoothing values are kept: a re-preparation does not restart Attack/Release.
    smoothedGainsFirst.resize ((size_t) numAnalysedBins, 1.0f);
    smoothedGainsSecond.resize ((size_t) numAnalysedBins, 1.0f);
    magnitudeMean.resize ((size_t) numAnalysedBins, 0.0f);
    removedSpectrum.resize ((size_t) numAnalysedBins, 0.0f);

    sampleRate = newSampleRate;
    // For example, an FFT size of 2048 gives 1025 bins.
    numBins = fftSize / 2 + 1;

    // Both networks run on the module's one weight set; each has its own state. The new networks are
    // complete before the old ones go, so a re-preparation finds the set still alive and decodes
    // nothing. Without networks (out of memory) processFrame outputs silence.
    try
    {
        auto first = std::make_unique<MaskNetwork>();
        // The second network is built on the first one's weight set, so both share a single
        // decoded set.
        auto second = std::make_unique<MaskNetwork> (first->getWeights());
        // Clears each network's state, so a new preparation starts from no history.
        first->reset();
        second->reset();
        firstNetwork = std::move (first);
        secondNetwork = std::move (second);
    }
    catch (const std::bad_alloc&)
    {
        firstNetwork.reset();
        secondNetwork.reset();
    }

    // Cleared so gains apply again after a preparation.
    bypassRequested = false;
}

void FilterProcessor::averageMagnitudes (const std::vector<SpectralFrame>& channels, std::vector<float>& out) noexcept
{
    // The output vector's size sets how many bins are averaged. For example, two channels holding
    // 0.2 and 0.6 at a bin give 0.4.
    std::fill (out.begin(), out.end(), 0.0f);

    for (const auto& channel : channels)
        for (size_t k = 0; k < out.size(); ++k)
            out[k] += channel.magnitude[k];

    const auto count = (float) channels.size();

    for (auto& value : out)
        value /= count;
}

void FilterProcessor::processFrame()
{
    auto& ring = *frameRing;
    const auto& newest = ring.frames[(size_t) ring.writeIndex];

    averageMagnitudes (newest, magnitudeMean);

    float sum = 0.0f;

    for (auto value : magnitudeMean)
        sum += value;

    // Any frame whose summed magnitude is below 1e-12 counts as silent; one louder frame resets
    // the count to 0.
    if ((double) sum < 1e-12)
        ++silentFrames;
    else
        silentFrames = 0;

    // For example, with writeIndex 1, frameDelay 3 and 8 frames, the index is -2, which wraps to
    // 6.
    auto delayedIndex = ring.writeIndex - frameDelay;

    if (delayedIndex < 0)
        delayedIndex += numFrames;

    delayedFrame = &ring.frames[(size_t) delayedIndex];

    if (firstNetwork == nullptr || secondNetwork == nullptr)
    {
        // Without networks the delayed frame is zeroed, so the output is silence.
        silenceDelayedFrame();
        return;
    }

    // When this is false the gains are still computed and shown in the editor, but the audio
    // passes through unchanged.
    const auto applyGains = [this] { return bypass->load() < 0.5f && ! bypassRequested; };

    if (linkChannels->load() != 0.0f)
    {
        // Linked mode computes one gain set from the channel mean on the first network and applies
        // it to every channel.
        computeChannelGains (magnitudeMean.data(), 0);
        applySensitivityAndReduction (gains.data());
        applyAttackRelease (gains.data(), 0);
        pushInputSpectrumAndGains();

        if (applyGains())
            for (auto& channel : *delayedFrame)
                applyGainsToChannel (channel, gains.data());
    }
    else
    {
        // Stereo: both channels' networks in one pass over the weights (the silent state resets them
        // instead, channel by channel).
        const auto paired = newest.size() == 2 && silentFrames < silenceThreshold;

        if (paired)
        {
            computeNetworkInput (newest[0].magnitude.data(), networkInput);
            computeNetworkInput (newest[1].magnitude.data(), secondNetworkInput);
            MaskNetwork::forwardPair (*firstNetwork, *secondNetwork, networkInput.data(), secondNetworkInput.data());
        }

        for (size_t i = 0; i < newest.size(); ++i)
        {
            const auto channel = (int) i;

            // Paired channels read the mask that forwardPair already produced; otherwise each
            // channel runs its own network or gets the silent gains.
            if (paired)
                gainsFromMask (channel == 0 ? *firstNetwork : *secondNetwork);
            else
                computeChannelGains (newest[i].magnitude.data(), channel);

            applySensitivityAndReduction (gains.data());
            applyAttackRelease (gains.data(), channel);

            // Only channel 0's spectrum and gains go to the editor.
            if (channel == 0)
                pushInputSpectrumAndGains();

            if (applyGains())
                applyGainsToChannel ((*delayedFrame)[i], gains.data());
        }
    }

    if (spectralFocus->load() != 0.0f)
        for (auto& channel : *delayedFrame)
            applySolo (channel.magnitude.data(), channel.numBins);

    // The gains are applied by now, so this mean is the output spectrum.
    averageMagnitudes (*delayedFrame, magnitudeMean);

    if (sharedData != nullptr)
        sharedData->outputSpectrumFifo.push (magnitudeMean.data());

    // removedSpectrum still holds the input mean copied in pushInputSpectrumAndGains, so the
    // difference is what the gains took away.
    for (size_t k = 0; k < removedSpectrum.size(); ++k)
        removedSpectrum[k] -= magnitudeMean[k];

    if (sharedData != nullptr)
        sharedData->removedSpectrumFifo.push (removedSpectrum.data());
}

void FilterProcessor::applyGainsToChannel (SpectralFrame& frame, const float* g) noexcept
{
    auto* m = frame.magnitude.data();
    const auto binsInFrame = frame.numBins;

    if (difference->load() < 0.5f)
    {
        // Converts makeup from dB to a factor; for example, 6 dB gives about 1.995.
        const auto makeupFactor = std::pow (10.0f, makeup->load() / 20.0f);

        // The bins above the analysed range follow the top analysed gains.
        float high = 0.0f;

        // Sums the top 15 analysed gains, multiplies the sum by 0.0625 and squares it. If all 15
        // gains are 1, that gives 0.9375 and then about 0.879.
        for (int k = numAnalysedBins - 1; k >= numAnalysedBins - 15; --k)
            high += g[k];

        high *= 0.0625f;
        high *= high;

        for (int k = 0; k < numAnalysedBins; ++k)
            m[k] = (g[k] * m[k]) * makeupFactor;

        for (int k = numAnalysedBins; k < binsInFrame; ++k)
            m[k] = (high * m[k]) * makeupFactor;
    }
    else
    {
        // Room Only: what the gains take away.
        for (int k = 0; k < numAnalysedBins; ++k)
            m[k] = (1.0f - g[k]) * m[k];

        // Uses 1 minus the smaller of the gains at bins 325 and 333, which is the larger of the
        // two removals.
        const auto high = 1.0f - std::min (g[325], g[333]);

        for (int k = numAnalysedBins; k < binsInFrame; ++k)
            m[k] = high * m[k];
    }
}

void FilterProcessor::pushInputSpectrumAndGains() noexcept
{
    // Runs before any gains are applied, so this mean is the unprocessed input spectrum.
    averageMagnitudes (*delayedFrame, magnitudeMean);

    if (sharedData != nullptr)
        sharedData->inputSpectrumFifo.push (magnitudeMean.data());

    std::copy (magnitudeMean.begin(), magnitudeMean.end(), removedSpectrum.begin());

    if (sharedData != nullptr)
        sharedData->gainFifo.push (gains.data());
}

void FilterProcessor::computeChannelGains (const float* magnitudes, int channel) noexcept
{
    auto& network = channel == 0 ? *firstNetwork : *secondNetwork;

    // In a long silence the network state is reset and every gain is 1. The counter is clamped at
    // the threshold so it cannot keep growing.
    if (silentFrames >= silenceThreshold)
    {
        silentFrames = silenceThreshold;
        network.reset();
        std::fill (gains.begin(), gains.end(), 1.0f);
        // Bin 0 always gets gain 0.
        gains[0] = 0.0f;
    }
    else
    {
        auto& input = channel == 0 ? networkInput : secondNetworkInput;
        computeNetworkInput (magnitudes, input);
        network.forward (input.data());
        gainsFromMask (network);
    }
}

void FilterProcessor::computeNetworkInput (const float* magnitudes, std::vector<float>& input) noexcept
{
    std::fill (input.begin(), input.end(), 0.0f);

    int bin = 0;

    for (int band = 0; band < numBands; ++band)
    {
        // Each band value is the mean magnitude of its consecutive bins; bins are consumed in
        // order across the bands.
        const auto width = BandLayout::binsInBand (band);
        auto& value = input[(size_t) band];

        for (int i = 0; i < width; ++i)
            value += magnitudes[bin++];

        value /= (float) width;
    }

    for (auto& value : input)
    {
        // A log value below -14 (or an infinite or NaN one, as from a magnitude of 0) becomes -14
        // and is then mapped by (v + 14) / 14. For example, magnitude 1 gives 1.0 and e^-7 gives
        // 0.5.
        auto v = std::log (value);

        if (v < -14.0f || ! std::isfinite (v))
            v = -14.0f;

        value = (v + 14.0f) / 14.0f;
    }
}

void FilterProcessor::gainsFromMask (MaskNetwork& network) noexcept
{
    maskToGains (network.output.data(), gains.data());
    // Bin 0 is zeroed here too, matching the silent path.
    gains[0] = 0.0f;
}

void FilterProcessor::silenceDelayedFrame() noexcept
{
    for (auto& channel : *delayedFrame)
        std::fill (channel.magnitude.begin(), channel.magnitude.end(), 0.0f);
}

void FilterProcessor::applySensitivityAndReduction (float* g) noexcept
{
    // Each wrapper passes the prepared sample rate and bin count, which GainShaping uses to place
    // bins in frequency.
    GainShaping::applySensitivityAndReduction (shaping, sampleRate, numBins, g);
}

void FilterProcessor::applyAttackRelease (float* g, int channel) noexcept
{
    // Each channel has its own smoothing buffer, so attack and release follow each channel
    // separately.
    GainShaping::applyAttackRelease (shaping, sampleRate, numBins, g,
                                     channel == 0 ? smoothedGainsFirst.data() : smoothedGainsSecond.data());
}

void FilterProcessor::applySolo (float* magnitudes, int binsInFrame) noexcept
{
    GainShaping::applySolo (shaping, sampleRate, numBins, magnitudes, binsInFrame);
}
