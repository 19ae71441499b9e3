#pragma once

#include <JuceHeader.h>

#include <array>
#include <memory>
#include <vector>

#include "processing/EditorSharedData.h"
#include "ui/ColourMaps.h"

// One stream of spectrum frames as a scrolling spectrogram: time runs left to right with the newest
// frame at the right edge, frequency from the lowest bin at the bottom upwards on a power-law scale, and
// each pixel is the natural logarithm of its bin's magnitude through the magma map.
//
// Frames are drawn into a column image 250 columns wide and as high as the view; every paint builds a
// copy with both ends faded to black and stretches it over the whole view. Message thread only.
class SpectrogramComponent : public juce::Component
{
public:
    static constexpr int imageWidth = 250;
    static constexpr int fadeLength = 40;

    SpectrogramComponent();
    ~SpectrogramComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Pops every waiting frame and draws each as a new column; true when at least one frame was taken
    // (the owner then repaints). False at once without a FIFO.
    bool pullFrames();

    // Blackens the column image; the next paint shows it.
    void clear();

    // The image that frames are drawn into; null while the view has no area.
    const juce::Image* getColumnImage() const noexcept { return columnImage.get(); }

    // The faded alpha of column k from either edge, k = 0 .. fadeLength - 1.
    static float fadeFactor (int k) noexcept;

    // Set by the owner: the FIFO this view reads (not owned) and the buffer a frame is popped into,
    // which the owner sizes to the FIFO's frame length.
    FrameFifo* fifo = nullptr;
    std::vector<float> frame;

private:
    void drawNextColumn();

    std::vector<float> rowBinPositions;  // per image row: 1 - (row / H)^0.26
    float minLogMagnitude = -12.0f;      // shown with the first colour
    float maxLogMagnitude = -4.0f;       // shown with the last colour
    std::unique_ptr<juce::Image> columnImage;
    std::unique_ptr<juce::Image> displayImage;
    ColourMap colourMap;
    juce::ImageConvolutionKernel smoothingKernel { 3 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrogramComponent)
};
