#pragma once

// The built RoraduRar2.vst3 in JUCE's own VST3 host. The module is scanned once per run; every test of
// a fixture derived from HostedPluginTest gets a fresh instance, created in SetUp and deleted in
// TearDown, exactly as a host creates and deletes plug-in instances.

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <memory>

namespace rorhost
{
inline juce::File moduleBundle() { return juce::File (juce::String (ROR_VST3_PATH)); }

// The path JUCE's VST3 host is given: the bundle on Linux. On Windows, JUCE's host loads the path it is
// given as the DLL itself, so it gets the DLL inside the bundle (as a host that knows bundles finds it).
inline juce::File modulePathForHost()
{
   #if JUCE_WINDOWS
    return moduleBundle().getChildFile ("Contents/x86_64-win").getChildFile (moduleBundle().getFileName());
   #else
    return moduleBundle();
   #endif
}

// The plug-in's description as JUCE's VST3 scanner reports it. Scanned on first use.
const juce::PluginDescription& pluginDescription();

// A new instance of the plug-in (null, with the reason in errorMessage, when it cannot be created).
std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize, juce::String& errorMessage);

// Runs the message loop for a while, so that messages posted by the plug-in are delivered.
void pumpMessages (int milliseconds);

// Prepares the plug-in and runs the message loop until JUCE's host has taken in the latency that the
// plug-in announces (it does so on its message thread); returns the latency the host then reports.
int prepareAndWaitForLatency (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int expectedLatency);

// On Linux, JUCE's VST3 client announces changes (such as a new latency) from a message thread of its
// own while the host has attached no run loop (no editor is open). JUCE's host asserts that such a call
// arrives on its message thread, and then handles it anyway. While an instance of this class exists,
// that one assertion is dropped; every other log message goes on to the logger that was current.
class ToleratedForeignThreadRestart final : public juce::Logger
{
public:
    ToleratedForeignThreadRestart();
    ~ToleratedForeignThreadRestart() override;

private:
    void logMessage (const juce::String& message) override;

    juce::Logger* previous;
};
} // namespace rorhost

class HostedPluginTest : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        juce::String error;
        plugin = rorhost::createInstance (sampleRate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        if (plugin != nullptr)
        {
            plugin->releaseResources();
            plugin.reset();
        }

        rorhost::pumpMessages (10);
    }

    juce::AudioProcessorParameter& parameterAt (int index) { return *plugin->getParameters()[index]; }

    std::unique_ptr<juce::AudioPluginInstance> plugin;

private:
    rorhost::ToleratedForeignThreadRestart toleratedRestarts;
};
