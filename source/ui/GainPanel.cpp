#include "ui/GainPanel.h"

namespace
{
constexpr juce::uint32 frameColour = 0xff6e6e6e;
constexpr int childInset = 2;
} // namespace

GainVisualizer::GainVisualizer (EditorSharedData& data)
    : sharedData (&data),
      gainGraph (data, settings),
      bandVisualizer (data, settings),
      spectralFocus (data.apvts->getRawParameterValue ("spectralfocus"))
{
    addAndMakeVisible (gainGraph);
    addAndMakeVisible (bandVisualizer); // on top of the graph

    gainGraph.setGainFifo (&sharedData->gainFifo);

    // The handles belong on screen only with Spectral Focus; decide now rather than at the first tick,
    // so a paint before it cannot show them for a frame.
    bandVisualizer.setVisible (spectralFocus->load() > 0.5f);

    startTimer (timerIntervalMs);
}

GainVisualizer::~GainVisualizer() = default;

void GainVisualizer::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (frameColour));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}

void GainVisualizer::resized()
{
    const auto area = getLocalBounds().reduced (childInset);
    gainGraph.setBounds (area);
    bandVisualizer.setBounds (area);

    // The handle positions depend on the width; place visible handles now rather than at the next tick.
    if (bandVisualizer.isVisible())
        bandVisualizer.updateHandlePositions();
}

void GainVisualizer::timerCallback()
{
    gainGraph.update();

    if (spectralFocus->load() > 0.5f)
    {
        bandVisualizer.setVisible (true);
        bandVisualizer.updateHandlePositions();
    }
    else
    {
        bandVisualizer.setVisible (false);
    }
}
