#pragma once

#include <JuceHeader.h>

#include "processing/EditorSharedData.h"
#include "ui/BandHandles.h"
#include "ui/GainGraph.h"

#include <atomic>

// The gain-reduction panel: a grey frame around the gain graph with the band-split handles over it. Its
// 40 ms timer feeds the graph (draining the gain FIFO even while the panel is hidden) and shows the
// handles only while Spectral Focus is on.
class GainVisualizer : public juce::Component,
                       public juce::Timer
{
public:
    static constexpr int timerIntervalMs = 40;

    explicit GainVisualizer (EditorSharedData& sharedData);
    ~GainVisualizer() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    const GainGraphSettings& getSettings() const noexcept { return settings; }

private:
    EditorSharedData* sharedData;
    GainGraphSettings settings;

public:
    GainGraph gainGraph;
    BandVisualizer bandVisualizer;

private:
    std::atomic<float>* spectralFocus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainVisualizer)
};
