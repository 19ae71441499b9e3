// Preparation and block processing of the plug-in processor.

#include "processing/PluginProcessor.h"

namespace
{
// Frame size of the analysis for a host sample rate (only these exact rates take the larger frames).
int frameSizeForSampleRate (double sampleRate) noexcept
{
    if (sampleRate == 96000.0 || sampleRate == 88200.0)
        return 4096;

    if (sampleRate == 192000.0)
        return 8192;

    if (sampleRate <= 32000.0)
        return 1024;

    return 2048;
}

// Reads n samples from the engine's output FIFO into samples start .. start + n - 1 of the buffer.
// When fewer are stored, the missing samples at the front are zeros.
void readOutput (SampleFifo& fifo, juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    const auto channels = juce::jmin (fifo.numChannels, buffer.getNumChannels());
    auto* const* out = buffer.getArrayOfWritePointers();
    const auto missing = n - fifo.numStored;

    if (missing >= 1)
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::clear (out[c] + start, missing);

    for (int t = juce::jmax (missing, 0); t < n; ++t)
        fifo.pop (out, start + t, channels);
}
} // namespace

void RoraduRarAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto fftSize = frameSizeForSampleRate (sampleRate);
    const auto numInputChannels = getTotalNumInputChannels();

    filterProcessor.prepare (fftSize, 0.5f, numInputChannels, maximumExpectedSamplesPerBlock, sampleRate);

    sharedData.inputSpectrumFifo.resize (10);
    sharedData.outputSpectrumFifo.resize (10);
    sharedData.removedSpectrumFifo.resize (10);
    sharedData.gainFifo.resize (5);

    sharedData.inputWaveform.reset (4096);
    sharedData.outputWaveform.reset (4096);

    sharedData.apvts = &apvts;
    sharedData.sampleRate = (float) sampleRate;
    sharedData.fftSize = (float) fftSize;

    // N + 3 hops: N/2 samples of analysis priming, the frame itself, three frames of delay and one
    // hop of output priming.
    const auto latency = fftSize + (3 * fftSize) / 2;
    setLatencySamples (latency);   // tells the host only when the value changes

    sharedData.isStereo = numInputChannels > 1;
    sharedData.latencySamples = latency;
}

void RoraduRarAudioProcessor::releaseResources()
{
}

void RoraduRarAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputChannels = getTotalNumInputChannels();
    const auto numOutputChannels = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    // Keep the lower band split at least 150 Hz below the upper one. The new value goes to the
    // parameter itself (which tells the host and every listener at once); the value-tree state copies
    // it into its tree on the message thread, so the audio thread never writes the tree that the
    // message thread writes too, and allocates nothing for the lookup.
    if (band12Value->load() > band23Value->load() - 150.0f)
    {
        if (auto* parameter = apvts.getParameter ("band1-2"))
        {
            const auto newValue = band23Value->load() - 150.0f;
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (newValue));
        }
    }

    for (int c = numInputChannels; c < numOutputChannels; ++c)
        buffer.clear (c, 0, numSamples);

    // A block the engine cannot take (no preparation yet, or fewer channels than prepared) comes out
    // as silence instead of reading past the buffer.
    if (! filterProcessor.isPrepared() || buffer.getNumChannels() < filterProcessor.numChannels)
    {
        buffer.clear();
        filterProcessor.bypassRequested = false;
        return;
    }

    sharedData.inputWaveform.push (buffer.getArrayOfReadPointers(), numSamples, buffer.getNumChannels());

    // Blocks longer than the output FIFO can hold are run in slices; the engine's output does not
    // depend on how its input is split.
    const auto sliceLimit = juce::jmax (1, filterProcessor.maxSamplesPerPush());
    auto* fifo = filterProcessor.outputFifo.get();

    for (int start = 0; start < numSamples; start += sliceLimit)
    {
        const auto sliceLength = juce::jmin (sliceLimit, numSamples - start);
        filterProcessor.analysis.push (buffer.getArrayOfReadPointers(), start, sliceLength);
        readOutput (*fifo, buffer, start, sliceLength);
    }

    sharedData.outputWaveform.push (buffer.getArrayOfReadPointers(), numSamples, buffer.getNumChannels());

    filterProcessor.bypassRequested = false;
}

void RoraduRarAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    filterProcessor.bypassRequested = true;
    processBlock (buffer, midiMessages);
}
