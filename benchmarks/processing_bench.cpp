// Prints the CPU cost of block processing (CPU seconds per second of audio) at 44.1, 48 and 96 kHz
// for mono, stereo linked and stereo unlinked, and the time of one prepareToPlay. Figures only;
// nothing is asserted.

#include "processing/PluginProcessor.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace
{
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

void setParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (plainValue));
}

struct Configuration
{
    const char* name;
    int channels;
    bool linked;
};

double measure (double sampleRate, const Configuration& configuration, int blockSize, double seconds)
{
    RoraduRarAudioProcessor processor;
    const auto set = configuration.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    setParameter (processor, "link_channels", configuration.linked ? 1.0f : 0.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    // Noise with a slowly changing level, so the network runs on every frame.
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    juce::AudioBuffer<float> buffer (configuration.channels, blockSize);
    juce::MidiBuffer midi;

    const auto fill = [&]
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, noise (random));
    };

    // Warm-up: fills the delay line and the network histories.
    for (int i = 0; i < 16; ++i)
    {
        fill();
        processor.processBlock (buffer, midi);
    }

    const auto numBlocks = (int) (seconds * sampleRate / blockSize);
    double cpu = 0.0;

    for (int b = 0; b < numBlocks; ++b)
    {
        fill();
        const auto start = threadCpuSeconds();
        processor.processBlock (buffer, midi);
        cpu += threadCpuSeconds() - start;
    }

    return cpu / ((double) numBlocks * blockSize / sampleRate);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    const Configuration configurations[] = { { "mono", 1, true },
                                             { "stereo linked", 2, true },
                                             { "stereo unlinked", 2, false } };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    constexpr int blockSize = 512;
    constexpr double seconds = 20.0;

    std::printf ("processBlock, blocks of %d samples, %.0f s of noise per figure\n", blockSize, seconds);
    std::printf ("CPU seconds per second of audio (targets at 48 kHz: stereo linked <= 0.05, unlinked <= 0.10)\n\n");
    std::printf ("%-10s %-18s %s\n", "rate (Hz)", "layout", "CPU s / audio s");

    for (auto rate : rates)
        for (const auto& configuration : configurations)
            std::printf ("%-10.0f %-18s %.4f\n", rate, configuration.name, measure (rate, configuration, blockSize, seconds));

    // The transform engine alone (empty per-frame hook), for the share of the figures above that is
    // not the network.
    std::printf ("\n%-10s %-18s %s\n", "rate (Hz)", "engine alone", "CPU s / audio s");

    for (auto rate : rates)
    {
        for (const auto channels : { 1, 2 })
        {
            const auto fftSize = rate == 96000.0 ? 4096 : 2048;
            STFTProcessor<float> engine;
            engine.prepare (fftSize, 0.5f, channels, blockSize);

            std::mt19937 random (3);
            std::normal_distribution<float> noise (0.0f, 0.1f);
            juce::AudioBuffer<float> buffer (channels, blockSize);
            std::vector<float> sample ((size_t) channels);
            const auto numBlocks = (int) (seconds * rate / blockSize);
            double cpu = 0.0;

            for (int b = 0; b < numBlocks; ++b)
            {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, noise (random));

                const auto start = threadCpuSeconds();
                engine.analysis.push (buffer.getArrayOfReadPointers(), blockSize);

                for (int i = 0; i < blockSize; ++i)
                    engine.outputFifo->pop (sample.data());

                cpu += threadCpuSeconds() - start;
            }

            std::printf ("%-10.0f %-18s %.4f\n", rate, channels == 1 ? "mono" : "stereo", cpu / seconds);
        }
    }

    // One preparation (builds two networks from their weight text), at 48 kHz stereo.
    {
        RoraduRarAudioProcessor processor;
        processor.prepareToPlay (48000.0, blockSize);   // the first one also pays for one-time set-up

        constexpr int runs = 5;
        double best = 1.0e9, total = 0.0;

        for (int i = 0; i < runs; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            processor.prepareToPlay (48000.0, blockSize);
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            best = std::min (best, elapsed);
            total += elapsed;
        }

        std::printf ("\nprepareToPlay at 48 kHz stereo (target <= 150 ms): mean %.1f ms, best %.1f ms over %d runs\n",
                     1000.0 * total / runs, 1000.0 * best, runs);
    }

    return 0;
}
