/*
 * Turns per-bin linear gains popped from a FIFO into two smoothed dB curves and paints them over a
 * logarithmic frequency grid and a dB grid. setGainFifo must run first: it sizes the frame and
 * both curves and sets the right end of the axis. Each update() recomputes the level range and the
 * frequency axis into the shared GainGraphSettings, drains the FIFO, and steps both curves.
 * paint() then turns the curves into paths, using the static mappings that turn bins and levels
 * into pixels.
 */
#include "ui/GainGraph.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr juce::uint32 backgroundColour = 0xff000000;
constexpr juce::uint32 frequencyLineColour = 0xff1e1e1e;
constexpr juce::uint32 levelLineColour = 0xff464646;
constexpr juce::uint32 labelColour = 0x66ffffff;
constexpr float labelFontHeight = 10.0f;
// The bottom of the level range stays between these two values. For example, 20 dB of reduction
// plus the 5 dB headroom gives -25; 70 dB would give -75 and is raised to -65; 3 dB would give -8
// and is lowered to -10.
constexpr float minimumRangeBottom = -65.0f;
constexpr float maximumRangeBottom = -10.0f;
constexpr float rangeHeadroomDb = 5.0f;
constexpr int pointSpacing = 10;    // at most one outline point per this many pixels
constexpr float cornerRadius = 10.0f;

constexpr float gridFrequencies[] = { 100.0f, 200.0f, 300.0f, 400.0f, 500.0f, 600.0f, 700.0f, 800.0f, 900.0f,
                                      1000.0f, 2000.0f, 3000.0f, 4000.0f, 5000.0f, 6000.0f, 7000.0f, 8000.0f, 9000.0f };
constexpr float labelledFrequencies[] = { 100.0f, 300.0f, 1000.0f, 3000.0f };

// p below 0 (or not a number) gives 0, otherwise at most 1.
float clampProportion (float p)
{
    if (! (p >= 0.0f))
        return 0.0f;

    return std::min (1.0f, p);
}
} // namespace

GainGraph::GainGraph (EditorSharedData& data, GainGraphSettings& graphSettings)
    : sharedData (&data),
      maxReduction (data.apvts->getRawParameterValue ("max_reduction")),
      maxReductionBand1 (data.apvts->getRawParameterValue ("max_reduction_band1")),
      maxReductionBand2 (data.apvts->getRawParameterValue ("max_reduction_band2")),
      maxReductionBand3 (data.apvts->getRawParameterValue ("max_reduction_band3")),
      spectralFocus (data.apvts->getRawParameterValue ("spectralfocus")),
      settings (&graphSettings)
{
}

GainGraph::~GainGraph() = default;

//==============================================================================
float GainGraph::proportionOfFrequency (const GainGraphSettings& s, float frequency)
{
    if (frequency == 0.0f)
        return 0.0f;

    // An axis without extent (both ends still at their initial value) has no positions to give; its
    // left end stands for all of them rather than a division by zero reaching the drawing.
    if (! (s.logMaxFrequency > s.logMinFrequency))
        return 0.0f;

    // Proportion in log space: with ends at 100 Hz and 10 kHz, 1 kHz lands at 0.5.
    const auto p = (std::log (frequency) - s.logMinFrequency) / (s.logMaxFrequency - s.logMinFrequency);
    return clampProportion (p);
}

float GainGraph::proportionOfBin (const GainGraphSettings& s, float bin)
{
    if (bin == 0.0f || ! (s.logLastBin > s.logFirstBin))
        return 0.0f;

    // A bin's frequency is bin / numBins * nyquist, so its logarithm is ln(bin) plus a constant.
    // That constant cancels here, which is why this matches proportionOfFrequency of the bin's
    // frequency.
    const auto p = (std::log ((double) bin) - (double) s.logFirstBin)
                   / ((double) s.logLastBin - (double) s.logFirstBin);
    return clampProportion ((float) p);
}

float GainGraph::xOfProportion (const GainGraphSettings& s, int width, float proportion)
{
    // The margin is kept on both sides. With width 200 and margin 2, proportion 0.5 gives 196 *
    // 0.5 + 2 = 100.
    return (float) (width - 2 * s.horizontalMargin) * proportion + (float) s.horizontalMargin;
}

int GainGraph::yOfLevel (const GainGraphSettings& s, int height, float levelDb)
{
    auto level = levelDb;
    // The negated test is absent here, so NaN is caught explicitly; it and anything below the
    // range land on the bottom.
    if (std::isnan (level) || level < s.minDb)
        level = s.minDb;
    else if (level > s.maxDb)
        level = s.maxDb;

    auto n = (level - s.minDb) / (s.maxDb - s.minDb);
    // Keeps every point a hair inside the plot. With height 100 and margins 10 and 8, 0 dB (maxDb
    // 0) gives 82 * 0.001 + 10, which truncates to 10, and minDb gives 82 * 0.999 + 10, which
    // truncates to 91.
    n = std::clamp (n, 0.001f, 0.999f);

    return (int) ((float) (height - s.topMargin - s.bottomMargin) * (1.0f - n) + (float) s.topMargin);
}

juce::String GainGraph::frequencyLabelText (float frequency)
{
    // Below 1 kHz the label is whole hertz; from 1 kHz it is tenths of a kilohertz, e.g. 2500
    // gives 25 / 10 = 2.5.
    if (frequency < 1000.0f)
        return juce::String (juce::roundToInt (frequency)) + "Hz";

    return juce::String (std::round (frequency / 100.0f) / 10.0) + "kHz";
}

float GainGraph::levelOfGain (float gain)
{
    // The negated comparison also sends NaN to minus infinity, along with zero and negative gains.
    if (! (gain > 0.0f))
        return -std::numeric_limits<float>::infinity();

    return 20.0f * std::log10 (gain);
}

//==============================================================================
void GainGraph::setGainFifo (FrameFifo* fifo)
{
    gainFifo = fifo;

    // The FIFO is sized when the processor is prepared; an unprepared one still has the fixed length.
    const auto length = (fifo != nullptr && ! fifo->slots.empty()) ? (int) fifo->slots.front().size()
                                                                   : FrameFifo::frameLength;
    // resize only fills newly added elements with 0; elements already present keep their values.
    frame.resize ((size_t) length, 0.0f);
    fastCurve.resize ((size_t) length, 0.0f);
    heldCurve.resize ((size_t) length, 0.0f);

    // The axis now runs from firstBin to the frame length, so the right end follows the FIFO.
    settings->lastBin = (float) length;
    settings->logLastBin = (float) std::log ((double) length);

    // Place the axis and the level range now, so that a paint before the first tick already shows them.
    updateLevelRange();
    updateFrequencyAxis();
}

void GainGraph::updateLevelRange()
{
    const auto reduction = maxReduction->load();
    auto depth = reduction;

    // Any nonzero value, NaN included, counts as Spectral Focus on. The depth is then the deepest
    // broadband-plus-band sum: reduction 10 with bands 5, 20 and 0 gives 30, so the bottom is -35.
    if (spectralFocus->load() != 0.0f)
        depth = std::max ({ reduction + maxReductionBand1->load(),
                            reduction + maxReductionBand2->load(),
                            reduction + maxReductionBand3->load() });

    auto bottom = -depth - rangeHeadroomDb;
    // Written as a negated test so that a NaN bottom also falls to the minimum.
    if (! (bottom >= minimumRangeBottom))
        bottom = minimumRangeBottom;
    else if (bottom > maximumRangeBottom)
        bottom = maximumRangeBottom;

    settings->minDb = bottom;
}

void GainGraph::updateFrequencyAxis()
{
    // Bin count and Nyquist of the current preparation: fftSize 1024 gives 513 bins, and 48 kHz
    // gives 24 kHz, so bin 3 sits near 140.35 Hz. A sample rate of 0 makes both logarithms minus
    // infinity, and proportionOfFrequency then treats the axis as having no extent.
    const auto numBins = sharedData->fftSize.load() * 0.5f + 1.0f;
    const auto nyquist = sharedData->sampleRate.load() * 0.5f;

    settings->logMinFrequency = std::log (settings->firstBin / numBins * nyquist);
    settings->logMaxFrequency = std::log (settings->lastBin / numBins * nyquist);
}

void GainGraph::update()
{
    updateLevelRange();
    updateFrequencyAxis();

    if (gainFifo == nullptr)
        return;

    // Only the newest frame counts; older ones are dropped.
    bool gotFrame = false;
    // pop copies into frame; the loop keeps only the last successful copy.
    while (gainFifo->pop (frame.data()))
        gotFrame = true;

    // Without a new frame the curves stay as they are, but the repaint below still shows any
    // change of range.
    if (gotFrame)
    {
        const auto minDb = settings->minDb;
        const auto maxDb = settings->maxDb;
        const auto fast = settings->fastSmoothing;

        for (size_t i = 0; i < frame.size(); ++i)
        {
            const auto level = levelOfGain (frame[i]);
            // Curves are clamped into the range before smoothing, so the minus infinity of a zero
            // gain enters as minDb.
            const auto clamped = level < minDb ? minDb : (level > maxDb ? maxDb : level);

            // The held curve deepens as fast as the fast one but recovers slowly.
            const auto a = level > heldCurve[i] ? settings->heldRelease : settings->heldAttack;
            // The unclamped level picks the rate. From a held value of -20 toward -5, heldRelease
            // 0.02 gives -19.7 after one tick, while the fast curve with 0.3 moves from -20 to
            // -15.5.
            heldCurve[i] = (1.0f - a) * heldCurve[i] + a * clamped;
            fastCurve[i] = (1.0f - fast) * fastCurve[i] + fast * clamped;
        }
    }

    repaint();
}

//==============================================================================
void GainGraph::drawFrequencyGrid (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setColour (juce::Colour (frequencyLineColour));
    for (auto f : gridFrequencies)
    {
        // Frequencies outside the axis are clamped to proportion 0 or 1, so their lines fall on
        // the plot edges.
        const auto x = xOfProportion (*settings, w, proportionOfFrequency (*settings, f));
        g.drawLine (x, 0.0f, x, (float) h);
    }

    g.setColour (juce::Colour (labelColour));
    g.setFont (labelFontHeight);
    for (auto f : labelledFrequencies)
    {
        const auto x = xOfProportion (*settings, w, proportionOfFrequency (*settings, f));
        // Each label sits in a 40-pixel box centred on its line, starting 8 pixels above the
        // bottom edge.
        g.drawText (frequencyLabelText (f), (int) (x - 20.0f), h - 8, 40, 15, juce::Justification::centredTop, true);
    }
}

void GainGraph::drawLevelGrid (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto span = settings->maxDb - settings->minDb;

    // The line step is chosen from the span: 65 dB gives 10, 30 gives 5, 12 gives 2 and 8 gives 1.
    double step = 10.0;
    if (span < 10.0f)       step = 1.0;
    else if (span < 16.0f)  step = 2.0;
    else if (span < 35.0f)  step = 5.0;

    // Lines are drawn from the top down; the 0.01 tolerance lets the bottom line through despite
    // rounding in the double steps. For example, a range of 0 to -25 with step 5 draws six lines.
    for (double level = settings->maxDb; level >= (double) settings->minDb - 0.01; level -= step)
    {
        const auto y = yOfLevel (*settings, h, (float) level);

        g.setColour (juce::Colour (levelLineColour));
        g.drawLine (0.0f, (float) y, (float) w, (float) y);

        g.setColour (juce::Colour (labelColour));
        g.setFont (labelFontHeight);
        // The label sits in a 25-pixel box at the left edge, right-aligned and ending just above
        // its line.
        g.drawText (juce::String (juce::roundToInt (level)) + "dB", 0, y - 14, 25, 15,
                    juce::Justification::bottomRight, true);
    }
}

void GainGraph::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (juce::Colour (backgroundColour));
    drawFrequencyGrid (g);
    drawLevelGrid (g);

    fastPath.clear();
    heldPath.clear();

    // Bins below firstBin are never drawn; the last point is the final element of the frame.
    const auto first = (int) settings->firstBin;
    const auto last = (int) frame.size() - 1;
    // Starting 20 pixels off to the left puts the first point at least pointSpacing away, so it is
    // never skipped and always starts the sub-path.
    int lastX = -20;

    for (int i = first; i <= last; ++i)
    {
        const auto x = (int) xOfProportion (*settings, w, proportionOfBin (*settings, (float) i));
        const bool isFirst = (float) i == settings->firstBin;
        const bool isLast = i == last;

        // Both outlines begin and end on the 0 dB line.
        const auto yFast = (isFirst || isLast) ? settings->topMargin : yOfLevel (*settings, h, fastCurve[(size_t) i]);
        const auto yHeld = (isFirst || isLast) ? settings->topMargin : yOfLevel (*settings, h, heldCurve[(size_t) i]);

        // Points closer than pointSpacing to the previous kept one are dropped, except the last,
        // which closes the outline on the 0 dB line.
        if (std::abs (x - lastX) < pointSpacing && ! isLast)
            continue;

        lastX = x;

        if (isFirst)
        {
            fastPath.startNewSubPath ((float) x, (float) yFast);
            heldPath.startNewSubPath ((float) x, (float) yHeld);
        }
        else
        {
            fastPath.lineTo ((float) x, (float) yFast);
            heldPath.lineTo ((float) x, (float) yHeld);
        }
    }

    // The fast path stays open and is only stroked.
    fastPath = fastPath.createPathWithRoundedCorners (cornerRadius);
    // Both ends of the held path lie on the top margin, so closing it runs along the 0 dB line and
    // encloses the area between that line and the curve for the fill.
    heldPath.closeSubPath();
    heldPath = heldPath.createPathWithRoundedCorners (cornerRadius);

    const auto halfW = (float) w * 0.5f;
    const auto halfH = (float) h * 0.5f;

    // A vertical gradient from the bottom edge to the top edge.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x80ffffff), halfW, (float) h,
                                             juce::Colour (0x0affffff), halfW, 0.0f, false));
    g.fillPath (heldPath);

    // A radial gradient from the centre out to the left edge; the stroke is 3 pixels wide with
    // mitered joins.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff00ffff), halfW, halfH,
                                             juce::Colour (0x9900ffff), 0.0f, halfH, true));
    g.strokePath (fastPath, juce::PathStrokeType (3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                  juce::AffineTransform());
}
