// One plug-in instance in JUCE's VST3 host: its parameters, bus layouts, state, latency and audio.

#include "host/HostedPlugin.h"

#include <cmath>
#include <random>

namespace
{
using Set = juce::AudioChannelSet;

// One entry of the table that the host's parameter list is checked against, matched by position in
// the list.
struct PublishedParameter
{
    // Compared with getName (100), so the whole name must fit in 100 characters.
    const char* name;
    // Text that a fresh instance reports for the parameter's current value, compared with
    // getCurrentValueAsText.
    const char* defaultText;
};

// Host index order.
const PublishedParameter publishedParameters[] = {
    { "Sensitivity", "50" },         { "Reduction", "40.0" },          { "Attack", "0" },
    { "Release", "0" },              { "Bypass", "Off" },              { "Room Only", "Off" },
    { "Link L+R channel", "On" },    { "Band Split 1/2", "300" },      { "Band Split 2/3", "2000" },
    { "Sensitivity Band 1", "0.0" }, { "Reduction Band 1", "0.0" },    { "Sensitivity Band 2", "0.0" },
    { "Reduction Band 2", "0.0" },   { "Sensitivity Band 3", "0.0" },  { "Reduction Band 3", "0.0" },
    { "Attack Band 1", "0" },        { "Release Band 1", "0" },        { "Attack Band 2", "0" },
    { "Release Band 2", "0" },       { "Attack Band 3", "0" },         { "Release Band 3", "0" },
    { "Make-Up Gain", "0.0" },       { "Solo Band", "0" },             { "Spectral Focus", "Off" },
};

// Position of "Bypass" in publishedParameters, counting from 0: Sensitivity 0, Reduction 1, Attack
// 2, Release 3, Bypass 4.
constexpr int bypassIndex = 4;
// Latency in samples expected at 48 kHz; every audio test waits for this value before processing
// and compares output shifted by it.
constexpr int latencyAt48k = 5120;

// Builds a layout of exactly one input bus and one output bus, the shape given to
// checkBusesLayoutSupported and setBusesLayout here.
juce::AudioProcessor::BusesLayout layoutOf (const Set& input, const Set& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

float testSignal (int channel, int t)
{
    // A different chirp-like signal per channel, so that a channel swap or a wrong delay shows.
    const auto x = (double) t / 48000.0;
    // The frequency is 220 + 110 * channel Hz (220 Hz on channel 0, 330 Hz on channel 1), rising
    // by the factor 1 + 0.5 x with x in seconds at 48 kHz; the peak is 0.3, and t is the absolute
    // sample index.
    return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * channel) * x * (1.0 + 0.5 * x)));
}

// Runs numBlocks blocks of the test signal through the plug-in; returns the output of every channel.
std::vector<std::vector<float>> process (juce::AudioPluginInstance& plugin, int numChannels, int blockSize, int numBlocks)
{
    // Each channel grows by blockSize samples per block, so it ends with numBlocks * blockSize
    // samples.
    std::vector<std::vector<float>> output ((size_t) numChannels);
    // One buffer serves every block; all its samples are overwritten before each call, so no
    // earlier output is fed back in.
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    // b * blockSize + i is the absolute sample index, so the signal runs on across block
    // boundaries without restarting.
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, testSignal (c, b * blockSize + i));

        // Processing is in place: after the call the buffer holds the output that is appended
        // below.
        plugin.processBlock (buffer, midi);

        for (int c = 0; c < numChannels; ++c)
            output[(size_t) c].insert (output[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
    }

    return output;
}
} // namespace

using HostedInstance = HostedPluginTest;

TEST_F (HostedInstance, PublishesTheParametersInOrderWithTheirNamesAndDefaultTexts)
{
    const auto& params = plugin->getParameters();
    // ASSERT stops the test on a count mismatch, so the loop below never indexes past the table.
    ASSERT_EQ (params.size(), (int) std::size (publishedParameters));

    for (int i = 0; i < params.size(); ++i)
    {
        SCOPED_TRACE (testing::Message() << "index " << i);
        EXPECT_EQ (params[i]->getName (100), juce::String (publishedParameters[i].name));
        EXPECT_EQ (params[i]->getCurrentValueAsText(), juce::String (publishedParameters[i].defaultText));
        // No parameter is expected to carry a unit label.
        EXPECT_EQ (params[i]->getLabel(), juce::String());
        EXPECT_TRUE (params[i]->isAutomatable());
    }
}

TEST_F (HostedInstance, BypassIsThePluginsOwnParameter)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Pointer equality: the bypass the host sees is the very object at index 4 of the parameter
    // list.
    EXPECT_EQ (bypass, plugin->getParameters()[bypassIndex]);
    EXPECT_EQ (bypass->getName (100), juce::String ("Bypass"));
    // A normalised value of 0 means off, in line with the "Off" default text in the table.
    EXPECT_EQ (bypass->getValue(), 0.0f);

    int namedBypass = 0;

    // Counts every parameter whose name contains "bypass" in any letter case; exactly one may.
    for (auto* param : plugin->getParameters())
        if (param->getName (100).containsIgnoreCase ("bypass"))
            ++namedBypass;

    EXPECT_EQ (namedBypass, 1) << "the wrapper must not add a bypass of its own";
}

TEST_F (HostedInstance, AcceptsMonoAndStereoOnly)
{
    // A two-channel set that is not stereo, so accepting two channels alone would not pass.
    Set surroundPair;
    surroundPair.addChannel (Set::leftSurround);
    surroundPair.addChannel (Set::rightSurround);

    // Each case pairs an input set and an output set with whether the layout must be accepted; the
    // name labels any failure.
    const struct { const char* name; Set in, out; bool accepted; } cases[] = {
        { "mono",                  Set::mono(),          Set::mono(),          true },
        { "stereo",                Set::stereo(),        Set::stereo(),        true },
        { "mono in, stereo out",   Set::mono(),          Set::stereo(),        false },
        { "stereo in, mono out",   Set::stereo(),        Set::mono(),          false },
        { "Ls+Rs",                 surroundPair,         surroundPair,         false },
        { "LCR",                   Set::createLCR(),     Set::createLCR(),     false },
        { "quadraphonic",          Set::quadraphonic(),  Set::quadraphonic(),  false },
        { "5.1",                   Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.name;

    // The host can switch to mono and back.
    ASSERT_TRUE (plugin->setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    ASSERT_TRUE (plugin->setBusesLayout (layoutOf (Set::stereo(), Set::stereo())));
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

TEST_F (HostedInstance, StateRoundTrip)
{
    // The host keeps its own copy of every value as it was set, before the plug-in snapped it to the
    // parameter's step, so the round trip is judged on the state the plug-in writes.
    std::mt19937 rng (11);
    // Normalised values in [0, 1); the fixed seed 11 makes every run set the same values.
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    auto setRandomValues = [&] {
        for (auto* param : plugin->getParameters())
            param->setValueNotifyingHost (unit (rng));

        rorhost::pumpMessages (20);
    };

    // Takes the instance as an argument so that it serves the fixture's plug-in and the second
    // instance alike.
    auto stateOf = [] (juce::AudioPluginInstance& p) {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    };

    setRandomValues();
    const auto saved = stateOf (*plugin);

    setRandomValues();
    // Unless the second set of values changes the state, restoring the saved state below would
    // prove nothing.
    ASSERT_NE (stateOf (*plugin), saved) << "the second set of values should differ";

    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    rorhost::pumpMessages (20);
    // MemoryBlock equality compares the bytes, so the restored state must match the saved one
    // exactly.
    EXPECT_EQ (stateOf (*plugin), saved);

    // A second instance that loads the state saves the same state.
    juce::String error;
    // The second instance is made with the fixture's sample rate and block size.
    auto second = rorhost::createInstance (sampleRate, blockSize, error);
    ASSERT_NE (second, nullptr) << error;
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    rorhost::pumpMessages (20);
    EXPECT_EQ (stateOf (*second), saved);
}

TEST_F (HostedInstance, MonoBypassedAudioComesOutDelayedByTheLatency)
{
    ASSERT_TRUE (plugin->setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    // A normalised value of 1 turns bypass on before the instance is prepared.
    plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    ASSERT_EQ (rorhost::prepareAndWaitForLatency (*plugin, sampleRate, blockSize, latencyAt48k), latencyAt48k);

    const auto out = process (*plugin, 1, blockSize, 40);
    float worst = 0.0f;

    // Before the latency the expected output is silence; from sample 5120 on it is the input
    // shifted by 5120 samples.
    for (int t = 0; t < (int) out[0].size(); ++t)
        worst = std::max (worst, std::abs (out[0][(size_t) t] - (t >= latencyAt48k ? testSignal (0, t - latencyAt48k) : 0.0f)));

    EXPECT_LT (worst, 1.0e-4f);
}

TEST_F (HostedInstance, ProcessedAudioStaysFinite)
{
    ASSERT_EQ (rorhost::prepareAndWaitForLatency (*plugin, sampleRate, blockSize, latencyAt48k), latencyAt48k);
    // Bypass is left off here, so this is processed audio on two channels over 60 blocks.
    const auto out = process (*plugin, 2, blockSize, 60);

    // ASSERT stops at the first bad sample and prints it; the bound of 10 is about 33 times the
    // 0.3 peak of the input.
    for (const auto& channel : out)
        for (const auto v : channel)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 10.0f) << v;
}
