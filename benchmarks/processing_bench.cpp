// Prints the CPU cost of block processing (CPU seconds per second of audio) at 44.1, 48 and 96 kHz
// for mono, stereo linked and stereo unlinked, the cost of unlinked over linked stereo, the time of
// one prepareToPlay, the time of a second instance's first prepareToPlay over the first instance's,
// and the resident memory that each further prepared stereo instance adds. Figures only; nothing is
// asserted.

#include "processing/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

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

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Resident set size of this process in bytes (second field of /proc/self/statm, in pages).
double residentBytes()
{
    long pages = 0, resident = 0;

    if (auto* file = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;

        std::fclose (file);
    }

    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

std::unique_ptr<RoraduRarAudioProcessor> makeStereoProcessor()
{
    auto processor = std::make_unique<RoraduRarAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor->setBusesLayout (layout);
    return processor;
}

// Several plug-in instances in one host: the first preparation of the first instance against the
// first preparation of a second one made while the first still exists (thread CPU time, which a loaded
// machine disturbs less than wall time; both are printed), over several rounds with no instance left
// between them; then the resident memory that each further prepared stereo instance adds. Runs
// before anything else has prepared a processor.
void instanceFigures (int blockSize)
{
    struct Timing
    {
        double cpu, wall;
    };

    std::vector<std::unique_ptr<RoraduRarAudioProcessor>> instances;

    const auto prepareNew = [&]
    {
        instances.push_back (makeStereoProcessor());
        const auto wallStart = std::chrono::steady_clock::now();
        const auto cpuStart = threadCpuSeconds();
        instances.back()->prepareToPlay (48000.0, blockSize);
        return Timing { threadCpuSeconds() - cpuStart, secondsSince (wallStart) };
    };

    constexpr int rounds = 5;
    std::vector<double> firstCpu, secondCpu, firstWall, secondWall, ratios;

    for (int r = 0; r < rounds; ++r)
    {
        instances.clear();
        const auto first = prepareNew();
        const auto second = prepareNew();
        firstCpu.push_back (first.cpu);
        secondCpu.push_back (second.cpu);
        firstWall.push_back (first.wall);
        secondWall.push_back (second.wall);
        ratios.push_back (second.cpu / first.cpu);
    }

    std::printf ("\nInstances (48 kHz stereo), medians of %d rounds\n", rounds);
    std::printf ("first prepareToPlay of the first instance:  CPU %.2f ms, wall %.2f ms\n",
                 1000.0 * median (firstCpu), 1000.0 * median (firstWall));
    std::printf ("first prepareToPlay of a second instance:   CPU %.2f ms, wall %.2f ms\n",
                 1000.0 * median (secondCpu), 1000.0 * median (secondWall));
    std::printf ("  second over first (CPU time): %.3f (target <= 0.1)\n", median (ratios));

    constexpr int further = 6;
    std::vector<double> added;
    auto before = residentBytes();

    for (int i = 0; i < further; ++i)
    {
        prepareNew();
        const auto after = residentBytes();
        added.push_back (after - before);
        before = after;
    }

    std::printf ("resident memory added by each further prepared stereo instance (%d instances): median %.2f MB"
                 " (min %.2f, max %.2f; target <= 3 MB)\n",
                 further, median (added) / 1.0e6, *std::min_element (added.begin(), added.end()) / 1.0e6,
                 *std::max_element (added.begin(), added.end()) / 1.0e6);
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

    instanceFigures (blockSize);
    std::printf ("\n");

    std::printf ("processBlock, blocks of %d samples, %.0f s of noise per figure\n", blockSize, seconds);
    std::printf ("CPU seconds per second of audio (targets at 48 kHz: stereo linked <= 0.05, unlinked <= 0.10)\n\n");
    std::printf ("%-10s %-18s %s\n", "rate (Hz)", "layout", "CPU s / audio s");

    double linked48 = 0.0, unlinked48 = 0.0;

    for (auto rate : rates)
    {
        for (const auto& configuration : configurations)
        {
            const auto cost = measure (rate, configuration, blockSize, seconds);
            std::printf ("%-10.0f %-18s %.4f\n", rate, configuration.name, cost);

            if (rate == 48000.0 && configuration.channels == 2)
                (configuration.linked ? linked48 : unlinked48) = cost;
        }
    }

    std::printf ("\nstereo unlinked over stereo linked at 48 kHz, from the table: %.2f\n", unlinked48 / linked48);

    // The same ratio from alternating runs of 4 s each, which a machine under changing load disturbs less.
    {
        constexpr int rounds = 7;
        std::vector<double> ratios;

        for (int r = 0; r < rounds; ++r)
        {
            const auto linked = measure (48000.0, configurations[1], blockSize, 4.0);
            const auto unlinked = measure (48000.0, configurations[2], blockSize, 4.0);
            ratios.push_back (unlinked / linked);
        }

        std::printf ("stereo unlinked over stereo linked at 48 kHz, median of %d alternating rounds: %.2f"
                     " (min %.2f, max %.2f; target <= 1.3)\n",
                     rounds, median (ratios), *std::min_element (ratios.begin(), ratios.end()),
                     *std::max_element (ratios.begin(), ratios.end()));
    }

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
