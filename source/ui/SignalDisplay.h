#pragma once

#include <JuceHeader.h>

#include "processing/EditorSharedData.h"
#include "ui/SpectrogramView.h"
#include "ui/WaveformView.h"

// The editor panel under the header that shows the live signal: the input and output waveforms, or one
// to three scrolling spectrograms, as the user's "visualization" setting chooses. It follows every change
// message of the user settings, and a 20 ms timer moves new data from the exchange block into the views
// that are shown. Message thread only.
class SpectrogramWrapper : public juce::Component,
                           public juce::Timer,
                           public juce::ChangeListener
{
public:
    static constexpr int timerIntervalMs = 20;

    explicit SpectrogramWrapper (EditorSharedData& sharedData);
    ~SpectrogramWrapper() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // Re-reads "visualization", shows and lays out its arrangement, blackens the spectrograms and
    // empties the three spectrum FIFOs, so that the spectrograms continue only with frames produced
    // after the switch.
    void updateVisualization();

    // Points per second of the waveform view and the latency in points, from the sample rate and the
    // processing latency.
    void updateWaveformTiming();

    // Samples per waveform point at a sample rate; 0 when the rate is not a positive number.
    static int samplesPerPointFor (double sampleRate) noexcept;

    EditorSharedData& sharedData;
    int visualizationMode = 0;
    SpectrogramComponent inputSpectrogram;
    SpectrogramComponent outputSpectrogram;
    SpectrogramComponent removedSpectrogram;
    LiveWaveformComponent liveWaveform;
    int lastSampleRate = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrogramWrapper)
};
