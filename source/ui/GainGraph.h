#pragma once

#include <JuceHeader.h>

#include "processing/EditorSharedData.h"

#include <atomic>
#include <cmath>
#include <vector>

// Geometry and smoothing shared by the gain graph and the band-split handles. The gain panel owns one;
// the graph and the handles read it through a pointer.
struct GainGraphSettings
{
    float fastSmoothing = 0.3f;      // fast curve: share of the new value per tick
    float heldAttack = 0.3f;         // held curve when the reduction deepens (new value at or below it)
    float heldRelease = 0.02f;       // held curve when the reduction eases
    int horizontalMargin = 2;        // between the plot area and the left and right edges
    int topMargin = 10;
    int bottomMargin = 8;
    float firstBin = 3.0f;           // left end of the axis
    float lastBin = 100.0f;          // right end of the axis; the frame length once the FIFO is known
    float logFirstBin = (float) std::log (3.0);
    float logLastBin = (float) std::log (100.0);
    float logMinFrequency = 1.0f;    // ln of the frequency at firstBin, refreshed on every tick
    float logMaxFrequency = 1.0f;    // ln of the frequency at lastBin, refreshed on every tick
    float minDb = -65.0f;            // bottom of the level range, refreshed on every tick
    float maxDb = 0.0f;              // top of the level range
};

// Per-bin gain reduction over a logarithmic frequency axis: a fast cyan curve and a held curve whose
// area up to the 0 dB line is filled. Reduction grows downwards from the top edge. The gain panel calls
// update() every 40 ms; the graph is the only consumer of the gain FIFO.
class GainGraph : public juce::Component
{
public:
    GainGraph (EditorSharedData& sharedData, GainGraphSettings& settings);
    ~GainGraph() override;

    // Takes the FIFO the gains come from and sizes the curves to its frame length.
    void setGainFifo (FrameFifo* fifo);

    // Level range and frequency axis from the current parameters and preparation, then the newest frame
    // (older ones are dropped), one smoothing step of both curves when there was one, and a repaint.
    void update();

    void paint (juce::Graphics&) override;

    const std::vector<float>& getFastCurve() const noexcept { return fastCurve; }
    const std::vector<float>& getHeldCurve() const noexcept { return heldCurve; }

    // The mappings shared with the band-split handles.
    // 0..1 position of a frequency on the axis; 0 for 0 Hz and for an axis without extent.
    static float proportionOfFrequency (const GainGraphSettings&, float frequency);
    // 0..1 position of bin k on the axis; equals the proportion of the bin's frequency.
    static float proportionOfBin (const GainGraphSettings&, float bin);
    // Horizontal pixel position of a proportion in a component of the given width.
    static float xOfProportion (const GainGraphSettings&, int width, float proportion);
    // Vertical pixel position of a level in dB in a component of the given height. A level that is not
    // a number counts as the bottom of the range.
    static int yOfLevel (const GainGraphSettings&, int height, float levelDb);
    // The level in dB of a linear gain; zero, negative and not-a-number gains give minus infinity, which
    // the range clamp turns into the bottom of the range.
    static float levelOfGain (float gain);
    // Caption of a frequency line: whole hertz below 1 kHz ("300Hz"), otherwise kilohertz to one
    // decimal in the shortest form ("1kHz", "2.5kHz").
    static juce::String frequencyLabelText (float frequency);

private:
    void updateLevelRange();
    void updateFrequencyAxis();
    void drawFrequencyGrid (juce::Graphics&);
    void drawLevelGrid (juce::Graphics&);

    FrameFifo* gainFifo = nullptr;
    std::vector<float> frame;
    std::vector<float> fastCurve;
    std::vector<float> heldCurve;
    juce::Path fastPath;
    juce::Path heldPath;
    EditorSharedData* sharedData;
    std::atomic<float>* maxReduction;
    std::atomic<float>* maxReductionBand1;
    std::atomic<float>* maxReductionBand2;
    std::atomic<float>* maxReductionBand3;
    std::atomic<float>* spectralFocus;
    GainGraphSettings* settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainGraph)
};
