#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <vector>

// Lock-free single-producer single-consumer ring of spectral frames (the 334 analysed bins of one
// frame). The audio thread pushes, the editor pops. A push needs more than one free slot, so a ring of
// n slots holds at most n - 1 frames; when it is full the new frame is dropped.
class FrameFifo
{
public:
    static constexpr int frameLength = 334;

    // Producer (audio thread): copies frameLength values; false when the ring is full or has no slots.
    bool push (const float* frame) noexcept;

    // Consumer (message thread): copies the oldest frame into destination (at least frameLength
    // floats); false when the ring is empty, and destination is then left untouched.
    bool pop (float* destination) noexcept;

    // Consumer: discards every unread frame. Writes only readIndex, so it may run during a push.
    void reset() noexcept;

    // Owner, while no push can run: empties the ring and gives it numFrames slots of frameLength
    // floats. A slot that already has its full length keeps its storage.
    void resize (int numFrames);

    std::atomic<int> readIndex { 0 };  // slot the consumer reads next; written by the consumer only
    std::atomic<int> writeIndex { 0 }; // slot the producer fills next; written by the producer only
    std::vector<std::vector<float>> slots;
};

// Ring of mono display samples (the per-sample mean of all channels). The audio thread never waits:
// when it laps the reader, the oldest unread samples are overwritten and the unread count stays at
// the ring length.
class WaveformRing
{
public:
    // One ring position. Written by the audio thread and read by the editor without a lock, so each
    // position is a relaxed atomic: a lapped reader gets a plausible value, never a torn one.
    struct Sample
    {
        Sample() noexcept = default;
        Sample (const Sample& other) noexcept : value (other.load()) {}
        Sample& operator= (const Sample& other) noexcept { store (other.load()); return *this; }

        float load() const noexcept     { return value.load (std::memory_order_relaxed); }
        void store (float v) noexcept   { value.store (v, std::memory_order_relaxed); }

        std::atomic<float> value { 0.0f };
    };

    // Producer: appends the per-sample channel mean of a block and raises numAvailable by the block
    // length, capped at the ring length.
    void push (const float* const* channels, int numSamples, int numChannels) noexcept;

    // Consumer: the oldest unread sample. Read numAvailable first and pop at most that many.
    float pop() noexcept;

    // Owner, during preparation: numSamples zeros, indices and count 0.
    void reset (int numSamples);

    std::vector<Sample> samples;
    int readIndex = 0;  // consumer's next position
    int writeIndex = 0; // producer's next position
    std::atomic<int> numAvailable { 0 };
};

// What the audio side shares with the editor: display frames and samples, the preparation facts, the
// parameters and the per-user settings holder. The processor owns one; the editor keeps a reference.
class EditorSharedData
{
public:
    static constexpr int spectrumFifoFrames = 10;
    static constexpr int gainFifoFrames = 5;
    static constexpr int waveformLength = 4096;

    EditorSharedData();

    // Points the settings holder at the per-user settings file; touches no file itself.
    void initialiseUserSettings();

    FrameFifo inputSpectrumFifo;   // channel mean of the delayed frame's magnitudes before the gains
    FrameFifo outputSpectrumFifo;  // the same mean after the gains
    FrameFifo removedSpectrumFifo; // input mean minus output mean
    FrameFifo gainFifo;            // per-bin gains
    WaveformRing inputWaveform;
    WaveformRing outputWaveform;

    juce::AudioProcessorValueTreeState* apvts = nullptr; // set by the processor right after it builds it

    juce::ApplicationProperties appProperties; // message thread only

    // Facts of the last preparation, read by the editor at any time.
    std::atomic<float> sampleRate { 48000.0f };
    std::atomic<float> fftSize { 2048.0f };
    std::atomic<int> latencySamples { 0 };
    std::atomic<bool> isStereo { false };

    JUCE_DECLARE_NON_COPYABLE (EditorSharedData)
};
