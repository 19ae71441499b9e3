#include "ui/SpectrogramView.h"

#include <cmath>

namespace
{
// Faded strengths of the first fadeLength columns from either edge: a raised cosine from 0 to just
// below 1.
const std::array<float, SpectrogramComponent::fadeLength>& fadeFactors()
{
    static const auto factors = []
    {
        std::array<float, SpectrogramComponent::fadeLength> f {};

        for (int k = 0; k < SpectrogramComponent::fadeLength; ++k)
            f[(size_t) k] = (float) ((1.0 - std::cos ((double) k * 3.141 / 39.0)) * 0.5);

        return f;
    }();

    return factors;
}
} // namespace

SpectrogramComponent::SpectrogramComponent()
    : colourMap (ColourMap::magma())
{
    setOpaque (true);

    // Vertical smoothing: a quarter of the pixel above, half of the pixel, a quarter of the pixel below.
    smoothingKernel.clear();
    smoothingKernel.setKernelValue (1, 0, 0.25f);
    smoothingKernel.setKernelValue (1, 1, 0.5f);
    smoothingKernel.setKernelValue (1, 2, 0.25f);
}

SpectrogramComponent::~SpectrogramComponent() = default;

float SpectrogramComponent::fadeFactor (int k) noexcept
{
    return fadeFactors()[(size_t) juce::jlimit (0, fadeLength - 1, k)];
}

void SpectrogramComponent::resized()
{
    columnImage.reset();
    displayImage.reset();
    rowBinPositions.clear();

    // JUCE has no image without pixels: a view without area keeps no images and draws no frames.
    const auto height = getHeight();

    if (height <= 0 || getWidth() <= 0)
        return;

    columnImage = std::make_unique<juce::Image> (juce::Image::RGB, imageWidth, height, true);
    displayImage = std::make_unique<juce::Image> (juce::Image::RGB, imageWidth, height, true);

    // Row i shows the bin at n * (1 - (i / H)^0.26) of a frame of n bins; row 0 gets 1.
    rowBinPositions.resize ((size_t) height);

    for (int i = 0; i < height; ++i)
        rowBinPositions[(size_t) i] = 1.0f - std::exp (0.26f * std::log ((float) i / (float) height));
}

bool SpectrogramComponent::pullFrames()
{
    // A buffer shorter than a FIFO frame would be overrun by the copy: nothing is popped into it.
    if (fifo == nullptr || frame.size() < (size_t) FrameFifo::frameLength)
        return false;

    bool drewAny = false;

    while (fifo->pop (frame.data()))
    {
        drawNextColumn();
        drewAny = true;
    }

    return drewAny;
}

void SpectrogramComponent::clear()
{
    if (columnImage != nullptr)
        columnImage->clear (columnImage->getBounds(), juce::Colour (0xff000000));
}

void SpectrogramComponent::drawNextColumn()
{
    if (columnImage == nullptr || frame.empty())
        return;

    auto& image = *columnImage;
    const auto width = image.getWidth();
    const auto height = image.getHeight();
    const auto numBins = (int) frame.size();
    const auto x = width - 1;

    image.moveImageSection (0, 0, 1, 0, width - 1, height);

    {
        const juce::Image::BitmapData pixels (image, x, 0, 1, height, juce::Image::BitmapData::writeOnly);

        for (int i = 1; i < height; ++i)
        {
            // Limited as a float, so that nothing out of range or not a number is converted to int.
            const auto position = (float) numBins * rowBinPositions[(size_t) i];
            const auto bin = std::isnan (position) ? 0 : (int) juce::jlimit (0.0f, (float) (numBins - 1), position);

            // ln of zero is -inf (limited to the minimum); of a negative value or not a number it is not a
            // number, which the colour map shows with its first colour.
            const auto level = juce::jlimit (minLogMagnitude, maxLogMagnitude, std::log (frame[(size_t) bin]));
            pixels.setPixelColour (0, i, colourMap.lookup (level, minLogMagnitude, maxLogMagnitude));
        }
    }

    // The previous column is smoothed once, in place, now that its upper and lower neighbours are final.
    smoothingKernel.applyToImage (image, image, { width - 2, 0, 1, height });
}

void SpectrogramComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));

    if (columnImage != nullptr && displayImage != nullptr)
    {
        const auto width = columnImage->getWidth();
        const auto height = columnImage->getHeight();

        {
            const juce::Image::BitmapData source (*columnImage, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData target (*displayImage, juce::Image::BitmapData::writeOnly);

            // The image has no alpha channel: a faded colour is stored premultiplied, i.e. darkened.
            auto copyFaded = [&] (int x, int y, float strength)
            {
                target.setPixelColour (x, y, source.getPixelColour (x, y).withAlpha (strength));
            };

            for (int y = 1; y < height; ++y)
            {
                for (int x = 0; x < fadeLength; ++x)
                    copyFaded (x, y, fadeFactor (x));

                for (int x = fadeLength; x <= width - fadeLength; ++x)
                    target.setPixelColour (x, y, source.getPixelColour (x, y));

                for (int k = fadeLength - 1; k >= 1; --k)
                    copyFaded (width - k, y, fadeFactor (k));
            }
        }

        g.drawImage (*displayImage, 0, 0, getWidth(), getHeight(), 0, 0, width, height);
    }

    g.setColour (juce::Colour (0xff505050));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}
