#include "host/HostedPlugin.h"

namespace rorhost
{
namespace
{
juce::VST3PluginFormat& format()
{
    static juce::VST3PluginFormat vst3;
    return vst3;
}
} // namespace

const juce::PluginDescription& pluginDescription()
{
    static const juce::PluginDescription description = [] {
        juce::OwnedArray<juce::PluginDescription> found;
        format().findAllTypesForFile (found, moduleBundle().getFullPathName());
        return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
    }();

    return description;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize, juce::String& errorMessage)
{
    if (! moduleBundle().exists())
    {
        errorMessage = "no module at " + moduleBundle().getFullPathName();
        return {};
    }

    if (pluginDescription().name.isEmpty())
    {
        errorMessage = "the VST3 scanner found no plug-in in " + moduleBundle().getFullPathName();
        return {};
    }

    return format().createInstanceFromDescription (pluginDescription(), sampleRate, blockSize, errorMessage);
}

int prepareAndWaitForLatency (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int expectedLatency)
{
    plugin.prepareToPlay (sampleRate, blockSize);

    for (int waited = 0; waited < 3000 && plugin.getLatencySamples() != expectedLatency; waited += 10)
        pumpMessages (10);

    return plugin.getLatencySamples();
}

ToleratedForeignThreadRestart::ToleratedForeignThreadRestart()
    : previous (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

ToleratedForeignThreadRestart::~ToleratedForeignThreadRestart()
{
    juce::Logger::setCurrentLogger (previous);
}

void ToleratedForeignThreadRestart::logMessage (const juce::String& message)
{
    if (message.startsWith ("JUCE Assertion failure in juce_VST3PluginFormat.cpp")
        && ! juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;

    // Hand the message on to the previous logger (its logMessage is not reachable from here).
    juce::Logger::setCurrentLogger (previous);
    juce::Logger::writeToLog (message);
    juce::Logger::setCurrentLogger (this);
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace rorhost
