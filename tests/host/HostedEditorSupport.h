#pragma once

// What the editor tests in a host need besides the host itself: an audio thread that keeps the plug-in
// processing, and the host's way of letting the plug-in's pending window messages run.

#include "host/HostedPlugin.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

namespace juce
{
// One step of JUCE's message loop (defined by juce_events, declared in no header); false when nothing
// was waiting.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace rorhost
{
// Keeps a plug-in processing blocks of a decaying noise-and-tone signal, roughly in real time, on a
// thread of its own, as a host's audio thread does.
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& p, int blockSize) : plugin (p), size (blockSize)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 };
    std::atomic<bool> allFinite { true };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        std::mt19937 random (5);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        juce::int64 t = 0;

        while (running)
        {
            for (int i = 0; i < size; ++i, ++t)
            {
                const auto seconds = (double) t / 48000.0;
                const auto level = 0.4 * std::exp (-std::fmod (seconds, 0.7) / 0.15);
                const auto tone = 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * seconds);

                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, (float) (level * uniform (random) + tone));
            }

            plugin.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < size; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        allFinite = false;

            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (size * 1000 / 48000));
        }
    }

    juce::AudioPluginInstance& plugin;
    const int size;
    std::atomic<bool> running { true };
    std::thread thread;
};

// Delivers every message that is waiting, then lets a little time pass for the X server, and again.
//
// JUCE's host embeds the plug-in's window with an XEmbedComponent, which answers a ConfigureNotify of the
// plug-in's window with an asynchronous call that holds a plain pointer to itself. Deleting the host's
// editor while such a call waits crashes the host, so a host (this test included) lets the calls run
// before it deletes the window.
inline void drainMessages()
{
    for (int round = 0; round < 3; ++round)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
            ;

        juce::Thread::sleep (10);
    }

    while (juce::dispatchNextMessageOnSystemQueue (true))
        ;
}

inline bool waitFor (const std::function<bool()>& condition, int milliseconds = 3000)
{
    for (int waited = 0; waited < milliseconds && ! condition(); waited += 10)
        pumpMessages (10);

    return condition();
}
} // namespace rorhost
