#pragma once

#include <JuceHeader.h>

#include <cmath>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

// Short-time Fourier transform engine: square-root periodic Hann windows, overlap-add resynthesis.
//
// The input is cut into frames of N samples every hop (N/2 at the overlap of one half that the
// plug-in uses). Every frame's magnitudes and phases go into a small ring of frames; the per-frame
// hook `processFrame` may then change the magnitudes of the frame `frameDelay` hops older, which is
// resynthesised right after the hook returns and appended (one hop of samples) to `outputFifo`.
//
// Output sample m after a preparation is built from input sample m - (N + frameDelay * hop); the
// samples before that are zero. Nothing on the processing path allocates: every buffer is sized by
// prepare().

//==============================================================================
// One analysed frame of one channel.
struct SpectralFrame
{
    std::vector<float> magnitude;
    std::vector<float> phase;   // radians, from atan2
    int numBins = 0;            // N/2 + 1
};

//==============================================================================
// Ring of the last numFrames analysed frames, each a list of one SpectralFrame per channel.
class SpectralFrameRing
{
public:
    SpectralFrameRing (int numFramesToHold, int channels)
        : numChannels (channels),
          frames ((size_t) numFramesToHold, std::vector<SpectralFrame> ((size_t) channels))
    {
    }

    int numChannels = 0;
    std::vector<std::vector<SpectralFrame>> frames;
    int writeIndex = 0;   // entry of the newest frame
};

//==============================================================================
// Single-thread ring of multichannel samples (one slot of numChannels floats per sample). The
// synthesis appends, the owner takes the oldest samples out; both on the audio thread.
class SampleFifo
{
public:
    SampleFifo (int channels, int capacityInSamples)
        : numChannels (channels),
          slots ((size_t) capacityInSamples, std::vector<float> ((size_t) channels, 0.0f))
    {
    }

    int capacity() const noexcept { return (int) slots.size(); }

    // Zeroes every slot and forgets everything stored.
    void clear() noexcept
    {
        for (auto& slot : slots)
            std::fill (slot.begin(), slot.end(), 0.0f);

        writeIndex = 0;
        numStored = 0;
    }

    void push (const float* sample) noexcept
    {
        auto& slot = slots[(size_t) writeIndex];

        for (int c = 0; c < numChannels; ++c)
            slot[(size_t) c] = sample[c];

        if (++writeIndex == capacity())
            writeIndex = 0;

        ++numStored;
    }

    void pop (float* sample) noexcept
    {
        const auto& slot = takeOldest();

        for (int c = 0; c < numChannels; ++c)
            sample[c] = slot[(size_t) c];
    }

    // The same, written straight into position `position` of the first numChannelsToWrite channels.
    void pop (float* const* channels, int position, int numChannelsToWrite) noexcept
    {
        const auto& slot = takeOldest();

        for (int c = 0; c < numChannelsToWrite; ++c)
            channels[c][position] = slot[(size_t) c];
    }

    int writeIndex = 0;
    int numChannels = 0;
    std::vector<std::vector<float>> slots;
    int numStored = 0;

private:
    const std::vector<float>& takeOldest() noexcept
    {
        auto readIndex = writeIndex - numStored;

        while (readIndex < 0)
            readIndex += capacity();

        --numStored;
        return slots[(size_t) readIndex];
    }
};

//==============================================================================
namespace stft_detail
{
// The square root of an N-point periodic Hann window (the first N points of an (N + 1)-point
// symmetric Hann table), and the float sum of its values.
inline float fillSqrtHannWindow (std::vector<float>& window, int fftSize)
{
    juce::dsp::WindowingFunction<float> hann ((size_t) fftSize + 1,
                                              juce::dsp::WindowingFunction<float>::hann,
                                              false);

    window.assign ((size_t) fftSize, 1.0f);
    hann.multiplyWithWindowingTable (window.data(), (size_t) fftSize);

    float sum = 0.0f;

    for (auto& w : window)
    {
        w = std::sqrt (w);
        sum += w;
    }

    return sum;
}

inline int fftOrderFor (int fftSize) { return (int) std::log2 ((double) fftSize); }
} // namespace stft_detail

//==============================================================================
// Input side: scales every incoming sample by 2/S, keeps the last N samples per channel and
// transforms a frame every hop.
class StftAnalysis
{
public:
    void prepare (int newFftSize, float newOverlap, int channels)
    {
        if (channels != numChannels)
        {
            numChannels = channels;
            allocateChannels();
        }

        for (auto& b : inputBuffers)
            b.resize ((size_t) newFftSize, 0.0f);

        for (auto& b : fftBuffers)
            b.resize ((size_t) newFftSize * 2, 0.0f);

        window.resize ((size_t) newFftSize);

        fftSize = newFftSize;
        overlap = newOverlap;
        hopSize = (int) ((1.0f - overlap) * (float) fftSize);
        overlapSize = (int) ((float) fftSize * overlap);

        fft = std::make_unique<juce::dsp::FFT> (stft_detail::fftOrderFor (fftSize));
        const auto windowSum = stft_detail::fillSqrtHannWindow (window, fftSize);
        gain = 2.0f / windowSum;

        fillPosition = 0;

        // Priming: N * overlap zero samples, so the first frame is due after one hop of input.
        std::fill (scratchSample.begin(), scratchSample.end(), 0.0f);
        const std::vector<float> zeros ((size_t) numChannels, 0.0f);

        for (int i = 0; (float) i < (float) fftSize * overlap; ++i)
            pushSample (zeros.data());
    }

    void push (const float* const* channels, int numSamples) noexcept
    {
        push (channels, 0, numSamples);
    }

    // The same for samples startSample .. startSample + numSamples - 1 of the given channels.
    void push (const float* const* channels, int startSample, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            for (int c = 0; c < numChannels; ++c)
                scratchSample[(size_t) c] = channels[c][startSample + i];

            pushScratch();
        }
    }

    void pushSample (const float* sample) noexcept
    {
        if (sample != scratchSample.data())
            for (int c = 0; c < numChannels; ++c)
                scratchSample[(size_t) c] = sample[c];

        pushScratch();
    }

    void allocateChannels()
    {
        inputBuffers.assign ((size_t) numChannels, {});
        fftBuffers.assign ((size_t) numChannels, {});
        scratchSample.assign ((size_t) numChannels, 0.0f);
    }

    float gain = 1.0f;
    int numChannels = -1;
    std::vector<std::vector<float>> inputBuffers;
    int fftSize = 0;
    float overlap = 0.0f;
    int hopSize = 0;
    int overlapSize = 0;
    int fillPosition = 0;
    std::vector<float> window;
    std::vector<float> scratchSample;
    std::vector<std::vector<float>> fftBuffers;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::function<void (std::vector<std::vector<float>>*)> frameCallback;

private:
    void pushScratch() noexcept
    {
        if (fillPosition == fftSize)
            runFrame();

        for (int c = 0; c < numChannels; ++c)
            inputBuffers[(size_t) c][(size_t) fillPosition] = scratchSample[(size_t) c] * gain;

        ++fillPosition;
    }

    void runFrame() noexcept
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto& buffer = fftBuffers[(size_t) c];
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            std::copy (inputBuffers[(size_t) c].begin(), inputBuffers[(size_t) c].end(), buffer.begin());
            juce::FloatVectorOperations::multiply (buffer.data(), window.data(), fftSize);
            fft->performRealOnlyForwardTransform (buffer.data(), false);
        }

        if (frameCallback)
            frameCallback (&fftBuffers);

        for (int c = 0; c < numChannels; ++c)
        {
            auto& input = inputBuffers[(size_t) c];

            for (int k = 0; k < overlapSize; ++k)
                input[(size_t) k] = input[(size_t) (k + hopSize)];
        }

        fillPosition = (int) ((float) fftSize * overlap);
    }
};

//==============================================================================
// Output side: inverse transform, the same window, overlap-add; one hop of finished samples per
// frame.
class StftSynthesis
{
public:
    void prepare (int newFftSize, float newOverlap, int channels)
    {
        if (channels != numChannels)
        {
            numChannels = channels;
            allocateChannels();
        }

        for (auto& b : overlapAddBuffers)
            b.resize ((size_t) newFftSize, 0.0f);

        for (auto& b : fftBuffers)
            b.resize ((size_t) newFftSize * 2, 0.0f);

        // A new stream starts from silence: whatever the previous stream left half-added must
        // not come out after the preparation.
        for (auto& b : overlapAddBuffers)
            std::fill (b.begin(), b.end(), 0.0f);

        window.resize ((size_t) newFftSize);

        fftSize = newFftSize;
        overlap = newOverlap;
        hopSize = (int) ((1.0f - overlap) * (float) fftSize);
        overlapSize = (int) ((float) fftSize * overlap);

        fft = std::make_unique<juce::dsp::FFT> (stft_detail::fftOrderFor (fftSize));
        const auto windowSum = stft_detail::fillSqrtHannWindow (window, fftSize);
        gain = (2.0f / windowSum) / ((1.0f - overlap) + (1.0f - overlap));
    }

    void synthesiseFrame (const std::vector<SpectralFrame>& frame, SampleFifo& out) noexcept
    {
        const auto halfSize = fftSize / 2;

        for (int c = 0; c < numChannels; ++c)
        {
            auto& buffer = fftBuffers[(size_t) c];
            const auto& magnitude = frame[(size_t) c].magnitude;
            const auto& phase = frame[(size_t) c].phase;

            for (int k = 0; k <= halfSize; ++k)
            {
                const auto m = magnitude[(size_t) k];
                const auto p = phase[(size_t) k];
                buffer[(size_t) (2 * k)] = std::cos (p) * m;
                buffer[(size_t) (2 * k + 1)] = std::sin (p) * m;
            }

            fft->performRealOnlyInverseTransform (buffer.data());

            auto& accumulator = overlapAddBuffers[(size_t) c];

            for (int i = 0; i < fftSize; ++i)
                accumulator[(size_t) i] += (buffer[(size_t) i] * window[(size_t) i]) / gain;
        }

        for (int i = 0; i < hopSize; ++i)
        {
            for (int c = 0; c < numChannels; ++c)
                scratchSample[(size_t) c] = overlapAddBuffers[(size_t) c][(size_t) i];

            out.push (scratchSample.data());
        }

        for (auto& accumulator : overlapAddBuffers)
        {
            for (int k = 0; k < overlapSize; ++k)
                accumulator[(size_t) k] = accumulator[(size_t) (k + hopSize)];

            std::fill (accumulator.begin() + overlapSize, accumulator.end(), 0.0f);
        }
    }

    void allocateChannels()
    {
        overlapAddBuffers.assign ((size_t) numChannels, {});
        fftBuffers.assign ((size_t) numChannels, {});
        scratchSample.assign ((size_t) numChannels, 0.0f);
    }

    float gain = 1.0f;
    std::vector<std::vector<float>> overlapAddBuffers;
    std::vector<std::vector<float>> fftBuffers;
    int numChannels = -1;
    int fftSize = 0;
    float overlap = 0.0f;
    int hopSize = 0;
    int overlapSize = 0;
    std::vector<float> scratchSample;
    std::vector<float> window;
    std::unique_ptr<juce::dsp::FFT> fft;
};

//==============================================================================
template <typename FloatType>
class STFTProcessor
{
    static_assert (std::is_same<FloatType, float>::value, "the engine works in single precision");

public:
    STFTProcessor() = default;
    virtual ~STFTProcessor() = default;

    STFTProcessor (const STFTProcessor&) = delete;
    STFTProcessor& operator= (const STFTProcessor&) = delete;

    // Frame size (a power of two), overlap, channel count and the largest block the owner will
    // push at once.
    virtual void prepare (int fftSize, float overlap, int channels, int blockSize)
    {
        numChannels = channels;

        frameRing = std::make_unique<SpectralFrameRing> (numFrames, channels);
        const auto numBins = fftSize / 2 + 1;

        for (auto& entry : frameRing->frames)
        {
            for (auto& frame : entry)
            {
                frame.magnitude.assign ((size_t) numBins, 0.0f);
                frame.phase.assign ((size_t) numBins, 0.0f);
                frame.numBins = numBins;
            }
        }

        const auto capacity = (int) ((float) fftSize * overlap + (float) juce::jmax (fftSize, blockSize));
        outputFifo = std::make_unique<SampleFifo> (channels, capacity);

        synthesis.prepare (fftSize, overlap, channels);

        // One hop of zeros in front of the first synthesised samples.
        outputFifo->clear();
        const std::vector<float> zeros ((size_t) channels, 0.0f);

        for (int i = 0; (float) i < (1.0f - overlap) * (float) fftSize; ++i)
            outputFifo->push (zeros.data());

        analysis.frameCallback = [this] (std::vector<std::vector<float>>* buffers) { onFrame (*buffers); };
        analysis.prepare (fftSize, overlap, channels);
    }

    // Per-frame hook: may read the newest frame of frameRing and change the magnitudes of the frame
    // frameDelay entries back, which is resynthesised when the hook returns.
    virtual void processFrame() {}

    bool isPrepared() const noexcept { return frameRing != nullptr && outputFifo != nullptr; }

    // The longest stretch of input that may be pushed before the output is drained again: the output
    // FIFO holds one hop plus max(N, blockSize) samples, and a push of n samples can leave up to
    // n + hop - 1 of them waiting.
    int maxSamplesPerPush() const noexcept
    {
        return outputFifo != nullptr ? outputFifo->capacity() - analysis.hopSize : 0;
    }

    std::unique_ptr<SpectralFrameRing> frameRing;
    int numFrames = 5;
    int frameDelay = 3;
    int numChannels = -1;
    StftAnalysis analysis;
    StftSynthesis synthesis;
    std::unique_ptr<SampleFifo> outputFifo;

private:
    void onFrame (std::vector<std::vector<float>>& buffers) noexcept
    {
        auto& ring = *frameRing;

        if (++ring.writeIndex == numFrames)
            ring.writeIndex = 0;

        auto& newest = ring.frames[(size_t) ring.writeIndex];

        for (int c = 0; c < ring.numChannels; ++c)
        {
            auto& frame = newest[(size_t) c];
            const auto* bins = buffers[(size_t) c].data();

            for (int k = 0; k < frame.numBins; ++k)
            {
                const auto re = bins[2 * k];
                const auto im = bins[2 * k + 1];
                frame.magnitude[(size_t) k] = std::sqrt (re * re + im * im);
                frame.phase[(size_t) k] = std::atan2 (im, re);
            }
        }

        processFrame();

        auto delayed = ring.writeIndex - frameDelay;

        if (delayed < 0)
            delayed += numFrames;

        synthesis.synthesiseFrame (ring.frames[(size_t) delayed], *outputFifo);
    }
};
