/*
 * Draws the two split handles of the band overlay on the gain graph and lets the user drag them.
 * updateHandlePositions reads both split parameters, caches them, and maps them through the
 * graph's frequency axis to x positions. Painting, hit tests and drag limits use only these cached
 * values, so a written split shows up only after that method runs again. Mouse moves set hover
 * flags. A drag latches one handle until mouseUp and converts the pointer's x back to a frequency,
 * clamped against the other split's cached value before the parameter is written.
 */
#include "ui/BandHandles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int hitDistance = 7;               // pixels around a square that still catch it
constexpr juce::uint32 shadeColour = 0xa6000000;
constexpr juce::uint32 lineColour = 0xffa5a5a5;
constexpr juce::uint32 activeLineColour = 0xffc8c8c8;
constexpr juce::uint32 squareColour = 0xffdcdcdc;
constexpr juce::uint32 draggedSquareColour = 0xff00dcdc;
constexpr juce::uint32 hoverSquareColour = 0xff00ffff;
constexpr int squareSize = 8;
} // namespace

BandVisualizer::BandVisualizer (EditorSharedData& data, GainGraphSettings& graphSettings)
    : sharedData (&data),
      band12 (data.apvts->getRawParameterValue ("band1-2")),
      band23 (data.apvts->getRawParameterValue ("band2-3")),
      settings (&graphSettings),
      soloBand (data.apvts->getRawParameterValue ("solo_band")),
      spectralFocus (data.apvts->getRawParameterValue ("spectralfocus"))
{
    updateHandlePositions();
}

BandVisualizer::~BandVisualizer() = default;

float BandVisualizer::frequencyToProportion (float frequency) const
{
    return GainGraph::proportionOfFrequency (*settings, frequency);
}

void BandVisualizer::updateHandlePositions()
{
    band12Hz = band12->load();
    band23Hz = band23->load();

    const auto m = settings->horizontalMargin;
    // Example: width 500 and margin 20 give a plot 460 px wide, so a proportion of 0.5 puts the
    // handle at x 250.
    const auto plotWidth = (float) (getWidth() - 2 * m);
    handle12X = frequencyToProportion (band12Hz) * plotWidth + (float) m;
    handle23X = frequencyToProportion (band23Hz) * plotWidth + (float) m;
}

bool BandVisualizer::isOnHandle (juce::Point<int> position, float handleX) const
{
    // The pointer's x less the margin is compared with the handle's x (which includes the margin), so
    // the catch zone leans towards the right by the margin.
    const auto m = settings->horizontalMargin;
    // The square is drawn at this row, so a press must land within 7 px of the component's middle
    // vertically.
    const auto mid = getHeight() / 2;
    return std::abs ((float) (position.x - m) - handleX) < (float) hitDistance
        && std::abs (position.y - mid) < hitDistance;
}

int BandVisualizer::frequencyAtPointerX (int pointerX) const
{
    const auto m = settings->horizontalMargin;
    const auto plotWidth = getWidth() - 2 * m;

    auto p = 0.0f;
    if (plotWidth > 0)
    {
        // Example: width 500, margin 20, pointer at 250 gives p = 230 / 460 = 0.5; a pointer left
        // of the margin clamps to 0.
        p = (float) (pointerX - m) / (float) plotWidth;
        p = p < 0.0f ? 0.0f : std::min (1.0f, p);
    }

    // The frequency is exp of a value interpolated between the two log limits; if those are
    // natural logs of 20 and 20000 Hz, p = 0.5 gives about 632 Hz.
    const auto f = std::exp (settings->logMinFrequency + p * (settings->logMaxFrequency - settings->logMinFrequency));

    // Without a valid axis there is no frequency to convert; the limits below then decide.
    if (! std::isfinite (f) || f > (float) std::numeric_limits<int>::max())
        return 0;

    // The cast truncates toward zero, so 632.46 becomes 632.
    return (int) f;
}

void BandVisualizer::mouseMove (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();
    // Hover is suppressed while either handle is being dragged.
    const bool free = ! dragging12 && ! dragging23;
    hover12 = free && isOnHandle (position, handle12X);
    hover23 = free && isOnHandle (position, handle23X);
}

void BandVisualizer::mouseDrag (const juce::MouseEvent& e)
{
    hover12 = false;
    hover23 = false;

    // The handle is caught where the button went down, then follows the pointer's absolute position.
    const auto press = e.getMouseDownPosition();
    const auto pointerX = e.getDistanceFromDragStartX() + e.getMouseDownX();

    // Because each branch also checks the other's drag flag, only one handle moves at a time; if a
    // press catches both handles, the 1-2 branch runs first and its flag blocks the second.
    if (! dragging23 && (dragging12 || isOnHandle (press, handle12X)))
    {
        dragging12 = true;
        // Example: with the upper split cached at 1000 Hz, the lower handle writes at most 850 and
        // never less than 0.
        const auto upper = (int) (band23Hz - minimumSplitGap);
        const auto v = std::max (0, std::min (frequencyAtPointerX (pointerX), upper));
        // The cached band12Hz is not updated here, so the limits for the rest of the drag still
        // use the values read at the last updateHandlePositions.
        sharedData->apvts->getParameterAsValue ("band1-2") = v;
    }

    if (! dragging12 && (dragging23 || isOnHandle (press, handle23X)))
    {
        dragging23 = true;
        const auto lower = (int) (band12Hz + minimumSplitGap);
        // Example: with the lower split at 500 Hz the upper handle writes at least 650; the 8000
        // cap is applied last, so it wins even when the lower split is above it.
        const auto v = std::min (maximumUpperSplit, std::max (frequencyAtPointerX (pointerX), lower));
        sharedData->apvts->getParameterAsValue ("band2-3") = v;
    }
}

void BandVisualizer::mouseUp (const juce::MouseEvent&)
{
    // Releasing the button ends the latch and clears hover until the next move.
    dragging12 = false;
    dragging23 = false;
    hover12 = false;
    hover23 = false;
}

void BandVisualizer::paint (juce::Graphics& g)
{
    // The gain panel hides the overlay on its next tick after Spectral Focus goes off; until then a
    // repaint must not show the handles.
    if (spectralFocus->load() <= 0.5f)
        return;

    const auto w = getWidth();
    const auto h = getHeight();
    const auto x12 = (int) handle12X;
    const auto x23 = (int) handle23X;

    g.setColour (juce::Colour (shadeColour));
    // Solo 1 shades right of the lower split, 2 shades both outer bands, 3 shades left of the
    // upper split; any other value shades nothing.
    switch ((int) soloBand->load())
    {
        case 1:
            g.fillRect (x12, 0, w - x12, h);
            break;
        case 2:
            g.fillRect (0, 0, x12, h);
            g.fillRect (x23, 0, w - x23, h);
            break;
        case 3:
            g.fillRect (0, 0, x23, h);
            break;
        default:
            break;
    }

    drawHandle (g, x12, dragging12, hover12);
    drawHandle (g, x23, dragging23, hover23);
}

void BandVisualizer::drawHandle (juce::Graphics& g, int x, bool dragging, bool hover)
{
    const auto mid = getHeight() / 2;

    // A hovered or dragged handle gets the brighter line; the square is dark cyan while dragged,
    // bright cyan on hover, and grey otherwise.
    g.setColour (juce::Colour ((dragging || hover) ? activeLineColour : lineColour));
    g.drawLine ((float) x, 0.0f, (float) x, (float) getHeight());

    g.setColour (juce::Colour (dragging ? draggedSquareColour : (hover ? hoverSquareColour : squareColour)));
    // An 8 px square centred on the line, spanning x - 4 to x + 4.
    g.fillRect (x - squareSize / 2, mid - squareSize / 2, squareSize, squareSize);
}
