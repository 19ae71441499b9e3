#include "ui/SignalDisplay.h"

#include "ui/Footer.h"

#include <cmath>
#include <limits>

namespace
{
void attach (SpectrogramComponent& view, FrameFifo& fifo)
{
    view.fifo = &fifo;

    // At least a whole frame, so that no pop can write past the buffer, whatever the FIFO held when the
    // panel was built.
    const auto slotLength = fifo.slots.empty() ? 0 : fifo.slots.front().size();
    view.frame.resize (juce::jmax (slotLength, (size_t) FrameFifo::frameLength));
}
} // namespace

SpectrogramWrapper::SpectrogramWrapper (EditorSharedData& data)
    : sharedData (data)
{
    attach (inputSpectrogram, sharedData.inputSpectrumFifo);
    attach (outputSpectrogram, sharedData.outputSpectrumFifo);
    attach (removedSpectrogram, sharedData.removedSpectrumFifo);
    liveWaveform.inputRing = &sharedData.inputWaveform;
    liveWaveform.outputRing = &sharedData.outputWaveform;

    addAndMakeVisible (inputSpectrogram);
    addAndMakeVisible (outputSpectrogram);
    addAndMakeVisible (removedSpectrogram);
    addAndMakeVisible (liveWaveform);

    sharedData.appProperties.getUserSettings()->addChangeListener (this);

    updateVisualization();
    updateWaveformTiming();
    startTimer (timerIntervalMs);
}

SpectrogramWrapper::~SpectrogramWrapper()
{
    sharedData.appProperties.getUserSettings()->removeChangeListener (this);
    stopTimer();
}

void SpectrogramWrapper::paint (juce::Graphics&)
{
    // No background of its own: the visible view covers the panel.
}

void SpectrogramWrapper::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateVisualization();
}

void SpectrogramWrapper::updateVisualization()
{
    visualizationMode = sharedData.appProperties.getUserSettings()->getIntValue (UserSettings::visualizationKey,
                                                                                 UserSettings::defaultVisualization);

    if (visualizationMode >= 1 && visualizationMode <= 4)
    {
        setVisible (true);
        inputSpectrogram.setVisible (visualizationMode == 1);
        outputSpectrogram.setVisible (visualizationMode == 1 || visualizationMode == 2);
        removedSpectrogram.setVisible (visualizationMode == 3);
        liveWaveform.setVisible (visualizationMode == 4);

        if (visualizationMode == 4)
            for (auto* history : liveWaveform.histories)
                history->clear();

        startTimer (timerIntervalMs);
    }
    else if (visualizationMode == 5 || visualizationMode == 6)
    {
        setVisible (false);
        stopTimer();
    }

    inputSpectrogram.clear();
    outputSpectrogram.clear();
    removedSpectrogram.clear();

    // Consumer side only: each reset moves the read index up to the producer's write index, so whatever
    // was queued is dropped while a push that runs meanwhile stays in the FIFO.
    sharedData.inputSpectrumFifo.reset();
    sharedData.outputSpectrumFifo.reset();
    sharedData.removedSpectrumFifo.reset();

    resized();
}

void SpectrogramWrapper::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    switch (visualizationMode)
    {
        case 1:
            // The lower view starts one row above the middle and covers the upper view's last row.
            inputSpectrogram.setBounds (0, 0, w, h / 2);
            outputSpectrogram.setBounds (0, h / 2 - 1, w, h - h / 2 + 1);
            break;
        case 2: outputSpectrogram.setBounds (0, 0, w, h); break;
        case 3: removedSpectrogram.setBounds (0, 0, w, h); break;
        case 4: liveWaveform.setBounds (0, 0, w, h); break;
        default: break;
    }
}

void SpectrogramWrapper::timerCallback()
{
    switch (visualizationMode)
    {
        case 1:
        {
            const auto input = inputSpectrogram.pullFrames();
            const auto output = outputSpectrogram.pullFrames();

            if (input || output)
                repaint();

            break;
        }
        case 2:
            if (outputSpectrogram.pullFrames())
                repaint();
            break;
        case 3:
            if (removedSpectrogram.pullFrames())
                repaint();
            break;
        case 4:
            if (sharedData.sampleRate.load() != (float) lastSampleRate)
                updateWaveformTiming();

            liveWaveform.pullSamples();
            repaint();
            break;
        default:
            break;
    }
}

int SpectrogramWrapper::samplesPerPointFor (double sampleRate) noexcept
{
    // Not a positive number (zero, negative, NaN): no timing at all rather than a division by zero.
    if (! (sampleRate > 0.0))
        return 0;

    // A point covers 20160000 / rate samples: 420 at 48 kHz. Limited before the conversion to int, and
    // never fewer than one sample per point.
    return (int) juce::jlimit (1.0, 20160000.0, 20160000.0 / sampleRate);
}

void SpectrogramWrapper::updateWaveformTiming()
{
    const auto sampleRate = (double) sharedData.sampleRate.load();
    const auto samplesPerPoint = samplesPerPointFor (sampleRate);

    // A sample rate that is not a positive number keeps the timing there was; as it never equals
    // lastSampleRate, a later tick picks up the next valid rate.
    if (samplesPerPoint <= 0)
        return;

    liveWaveform.samplesPerPoint = samplesPerPoint;

    for (auto* history : liveWaveform.histories)
        history->samplesPerPoint = samplesPerPoint;

    liveWaveform.latencyInSamples = sharedData.latencySamples.load();

    const auto latencyInPoints = (float) liveWaveform.latencyInSamples / (float) samplesPerPoint;
    liveWaveform.latencyInPoints = (int) std::round (juce::jlimit (0.0f, (float) WaveformHistory::numPoints, latencyInPoints));

    lastSampleRate = (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), sampleRate);
}
