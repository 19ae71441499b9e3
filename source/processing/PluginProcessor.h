#pragma once

#include <JuceHeader.h>

#include "processing/EditorSharedData.h"
#include "processing/FilterProcessor.h"

#include <atomic>

class RoridodLookandFeel;

// The plug-in instance that JUCE's format clients create and drive. It owns the exchange block the
// editor reads, the 24 parameters and their state tree, the spectral gain pipeline with its two mask
// networks, and one reference to the module-wide look-and-feel.
//
// Construction stays cheap (format clients may build an instance only to describe the plug-in): the
// networks are built in prepareToPlay, never here.
class RoraduRarAudioProcessor : public juce::AudioProcessor
{
public:
    RoraduRarAudioProcessor();
    ~RoraduRarAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Read by the editor (and only this): display data, preparation facts, parameters, user settings.
    EditorSharedData sharedData;

private:
    juce::AudioProcessorValueTreeState apvts;
    FilterProcessor filterProcessor;                                   // points into apvts and at sharedData
    juce::SharedResourcePointer<RoridodLookandFeel> lookAndFeel;       // one instance per module
    std::atomic<float>* band12Value = nullptr;                         // "band1-2" in Hz
    std::atomic<float>* band23Value = nullptr;                         // "band2-3" in Hz
    juce::String version;                                              // version carried by the saved state

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoraduRarAudioProcessor)
};
