#pragma once

#include <JuceHeader.h>

#include "processing/EditorSharedData.h"
#include "ui/GainGraph.h"

#include <atomic>

// Transparent overlay on the gain graph that shows and edits the two Spectral Focus band splits: one
// draggable handle per split (a vertical line with a square at mid-height) and a dark shade over the
// bands that a solo leaves out. Dragged splits are written straight into "band1-2" and "band2-3"; the
// handles follow at the gain panel's next tick.
class BandVisualizer : public juce::Component
{
public:
    BandVisualizer (EditorSharedData& sharedData, GainGraphSettings& settings);
    ~BandVisualizer() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Reads both splits and places the handles on the graph's frequency axis.
    void updateHandlePositions();

    // 0..1 position of a frequency on the graph's axis.
    float frequencyToProportion (float frequency) const;

    float getHandle12X() const noexcept { return handle12X; }
    float getHandle23X() const noexcept { return handle23X; }
    bool isDragging12() const noexcept  { return dragging12; }
    bool isDragging23() const noexcept  { return dragging23; }
    bool isHover12() const noexcept     { return hover12; }
    bool isHover23() const noexcept     { return hover23; }

    static constexpr float minimumSplitGap = 150.0f; // Hz between the two splits
    static constexpr int maximumUpperSplit = 8000;   // Hz; the upper handle never writes more

private:
    void drawHandle (juce::Graphics&, int x, bool dragging, bool hover);
    bool isOnHandle (juce::Point<int> position, float handleX) const;
    int frequencyAtPointerX (int pointerX) const;

    EditorSharedData* sharedData;
    std::atomic<float>* band12;
    std::atomic<float>* band23;
    GainGraphSettings* settings;
    std::atomic<float>* soloBand;
    std::atomic<float>* spectralFocus; // nothing is drawn while Spectral Focus is off
    float handle12X = 0.0f;
    float handle23X = 100.0f;
    float band12Hz = 0.0f;
    float band23Hz = 0.0f;
    bool dragging12 = false;
    bool dragging23 = false;
    bool hover12 = false;
    bool hover23 = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandVisualizer)
};
