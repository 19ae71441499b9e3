#pragma once

#include <JuceHeader.h>

#include <atomic>

#include "processing/EditorSharedData.h"

// The recent level history of one signal: a fixed number of points, each the range of the sample
// magnitudes over samplesPerPoint samples, in a ring.
class WaveformHistory
{
public:
    static constexpr int numPoints = 600;

    explicit WaveformHistory (int samplesPerPoint);

    // Keeps exactly count points, appending empty ones; a write position past the end returns to 0.
    void setPointCount (int count);

    // Empties every point and the point being collected; the write position stays.
    void clear();

    // Adds one magnitude; the sample that completes a point opens the next one.
    void pushSample (float magnitude);

    juce::Array<juce::Range<float>> points; // start: smallest, end: largest magnitude of the point
    juce::Range<float> currentRange;        // the point being collected
    std::atomic<int> writePosition { 0 };   // the newest completed point
    std::atomic<int> samplesLeft { 0 };     // samples still to go into the point being collected
    int samplesPerPoint = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformHistory)
};

// The input and output levels as two filled envelopes over a logarithmic scale: the input translucent
// white, the output opaque cyan in front of it, lined up in time by the processing latency. Dragging
// vertically or turning the wheel changes the displayed level; the view lowers it by itself when an
// envelope reaches the top, down to the same floor as dragging. Message thread only.
class LiveWaveformComponent : public juce::Component
{
public:
    LiveWaveformComponent();
    ~LiveWaveformComponent() override;

    void mouseDrag (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // Moves the samples waiting in both rings into the histories, the same count from each, and repaints.
    void pullSamples();

    // The lowest display gain that dragging, the wheel and the automatic reduction lead to.
    static constexpr float lowestGain = 0.5f;

    // Fills path with the envelope of count points starting after index start (ring of numPoints points):
    // x from 0 (oldest) to count - 1, y from 0 (bottom) to 1 (top). Lowers displayGain, not below
    // lowestGain, when a point lies above 0.99.
    void createEnvelopePath (juce::Path& path, const juce::Range<float>* points, int numPoints, int start, int count);

    // The height of a peak magnitude on the level scale: 0 at exp(-6) and below, 1 at 1.
    static float levelOf (float magnitude, float gain) noexcept;

    juce::OwnedArray<WaveformHistory> histories; // [0] input, [1] output
    WaveformRing* inputRing = nullptr;           // set by the owner; not owned
    WaveformRing* outputRing = nullptr;
    int latencyInSamples = 0;
    int latencyInPoints = 0;                     // the output envelope is drawn this many points later
    int samplesPerPoint = 420;
    float displayGain = 1.0f;
    juce::Image vignetteImage;                   // darkens the ends, rebuilt at every size change

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveWaveformComponent)
};
