/*
 * Collects the input and output level histories and draws them. pullSamples moves the same number
 * of samples from each ring through pushSample, which folds samplesPerPoint magnitudes into one
 * min/max range and writes it to the next ring slot. paint walks each ring from its oldest point
 * and turns the maxima into filled envelope paths on a logarithmic scale. The output is read shift
 * points further on so that it lines up with the input. displayGain is shared by dragging, the
 * wheel and the automatic reduction inside createEnvelopePath.
 */
#include "ui/WaveformView.h"

#include <cmath>

//==============================================================================
WaveformHistory::WaveformHistory (int spp)
{
    // Sizes the ring to numPoints empty points.
    setPointCount (numPoints);
    clear();
    // samplesLeft is 0 after clear, so the first pushed sample closes the empty current point and
    // opens a new one.
    samplesPerPoint = spp;
}

void WaveformHistory::setPointCount (int count)
{
    // A negative count is treated as zero points.
    count = juce::jmax (0, count);

    if (points.size() > count)
        points.removeRange (count, points.size() - count);

    while (points.size() < count)
        points.add ({});

    // Keeps the write position inside the resized ring.
    if (writePosition.load() >= count)
        writePosition = 0;
}

void WaveformHistory::clear()
{
    points.fill ({});
    currentRange = {};
    samplesLeft = 0;
}

void WaveformHistory::pushSample (float magnitude)
{
    // With 420 samples per point, the opening sample sets samplesLeft to 420, the next 419 samples
    // count it down to 1 while widening the range, and the 420th reaches 0, closes the point and
    // opens the next one.
    if (--samplesLeft > 0)
    {
        currentRange = { juce::jmin (currentRange.getStart(), magnitude),
                         juce::jmax (currentRange.getEnd(), magnitude) };
        return;
    }

    const auto count = points.size();

    // With an empty ring the finished range is dropped, but collecting still restarts.
    if (count > 0)
    {
        auto next = writePosition.load() + 1;

        if (next >= count)
            next = 0;

        // Advancing the position before storing means writePosition always names the newest
        // completed point once set.
        writePosition = next;
        points.set (next, currentRange);
    }

    samplesLeft = samplesPerPoint;
    // The sample that closes a point becomes the first of the next one.
    currentRange = { magnitude, magnitude };
}

//==============================================================================
LiveWaveformComponent::LiveWaveformComponent()
{
    setOpaque (true);
    // Each history keeps the samplesPerPoint it gets here; later changes to the member do not
    // reach it.
    histories.add (new WaveformHistory (samplesPerPoint));
    histories.add (new WaveformHistory (samplesPerPoint));
}

LiveWaveformComponent::~LiveWaveformComponent()
{
    vignetteImage = {};
    histories.clear();
}

void LiveWaveformComponent::pullSamples()
{
    if (inputRing == nullptr || outputRing == nullptr)
        return;

    // Taking the smaller count keeps both histories in step; the surplus stays in the fuller ring
    // for a later pull.
    const auto n = juce::jmin (inputRing->numAvailable.load(), outputRing->numAvailable.load());

    if (n <= 0)
        return;

    for (int i = 0; i < n; ++i)
        histories[0]->pushSample ((float) std::abs (1.2 * (double) inputRing->pop()));

    for (int i = 0; i < n; ++i)
        histories[1]->pushSample ((float) std::abs (1.2 * (double) outputRing->pop()));

    repaint();
}

float LiveWaveformComponent::levelOf (float magnitude, float gain) noexcept
{
    // Magnitude 1 at gain 1 gives (0 + 6) / 6 = 1, and exp(-3) gives 0.5. Zero gives negative
    // infinity and a negative product gives NaN; the next line clamps both to 0.
    const auto y = (std::log (magnitude * gain) + 6.0f) / 6.0f;
    return (! std::isfinite (y) || y < 0.0f) ? 0.0f : y;
}

void LiveWaveformComponent::createEnvelopePath (juce::Path& path, const juce::Range<float>* points,
                                                int numPoints, int start, int count)
{
    // Four entries per point plus spare, reserved before the empty-input check.
    path.preallocateSpace (4 * count + 8);

    if (points == nullptr || numPoints <= 0 || count <= 0)
        return;

    bool reachesTop = false;

    for (int i = 0; i < count; ++i)
    {
        // Non-negative ring index for any start.
        auto index = (start + 1 + i) % numPoints;

        if (index < 0)
            index += numPoints;

        // Only the maximum of each point shapes the envelope.
        const auto y = levelOf (points[index].getEnd(), displayGain);

        if (i == 0)
            path.startNewSubPath (0.0f, y);
        else
            path.lineTo ((float) i, y);

        reachesTop = reachesTop || std::abs (y) > 0.99f;
    }

    // Returns along the baseline from newest to oldest, so the filled shape closes on the bottom
    // edge.
    for (int i = count - 1; i >= 0; --i)
        path.lineTo ((float) i, 0.0f);

    path.closeSubPath();

    // The automatic reduction stops where dragging and the wheel stop. Without a floor one burst far
    // above full scale would take the gain to about zero, and the view would stay flat from then on.
    if (reachesTop && displayGain > lowestGain)
        displayGain = (float) juce::jmax ((double) lowestGain, (double) displayGain - 0.04);
}

void LiveWaveformComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.fillAll (juce::Colour (0xff000000));

    // At least one point is shown, whatever latency was set.
    const auto shift = juce::jlimit (0, WaveformHistory::numPoints - 1, latencyInPoints);
    // A latency of 10 points draws 590 points from each ring.
    const auto count = WaveformHistory::numPoints - shift;
    // Maps path x from 0 to count onto 0 to w, and flips y so that level 1 lands at the top and 0
    // at the bottom.
    const auto transform = juce::AffineTransform::fromTargetPoints (0.0f, 1.0f, 0.0f, 0.0f,
                                                                    0.0f, 0.0f, 0.0f, h,
                                                                    (float) count, 1.0f, w, 0.0f);

    auto& input = *histories[0];
    auto& output = *histories[1];

    g.setColour (juce::Colour (0x4cffffff));
    juce::Path inputPath;
    // Starting after writePosition begins at the oldest point of the ring.
    createEnvelopePath (inputPath, input.points.begin(), input.points.size(), input.writePosition.load(), count);
    g.fillPath (inputPath, transform);

    g.setColour (juce::Colour (0xff00ffff));
    juce::Path outputPath;
    // The input covers the oldest points up to 10 before the newest; the output, 10 later, covers
    // the same span ending at the newest, so both fill the same width.
    createEnvelopePath (outputPath, output.points.begin(), output.points.size(),
                        output.writePosition.load() + shift, count);
    g.fillPath (outputPath, transform);

    // The vignette goes over both envelopes, and the border over everything.
    if (vignetteImage.isValid())
        g.drawImage (vignetteImage, 0, 0, getWidth(), getHeight(),
                     0, 0, vignetteImage.getWidth(), vignetteImage.getHeight());

    g.setColour (juce::Colour (0xff6e6e6e));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 1.0f);
}

void LiveWaveformComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // JUCE has no image without pixels: a view without area draws no vignette.
    if (w <= 0 || h <= 0)
    {
        vignetteImage = {};
        return;
    }

    vignetteImage = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (vignetteImage);
    // A radial gradient with radius w / 2: transparent at the centre and darkest at the left and
    // right edges. The corners, which lie beyond the radius, get the edge colour.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x00000000), (float) w * 0.5f, (float) h * 0.5f,
                                             juce::Colour (0x99000000), 0.0f, (float) h * 0.5f, true));
    g.fillAll();
}

void LiveWaveformComponent::mouseDrag (const juce::MouseEvent& e)
{
    // The distance is measured from the drag start, not from the last event, so holding the mouse
    // away from its start keeps changing the gain each time a drag event arrives; dragging down
    // lowers it.
    const auto distance = e.getDistanceFromDragStartY();
    displayGain = (float) juce::jlimit ((double) lowestGain, 20.0, (double) displayGain - 0.001 * (double) distance);
}

void LiveWaveformComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Ignores tiny wheel movements. A delta of 0.1 lowers the gain by 0.12, and a gain above 5
    // reached by dragging is pulled back to 5 by any wheel step.
    if (std::abs (wheel.deltaY) > 0.003f)
        displayGain = (float) juce::jlimit ((double) lowestGain, 5.0, (double) displayGain - 1.2 * (double) wheel.deltaY);
}
