#include "host/HostedPlugin.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <cstdio>
#endif

namespace rorhost
{
namespace
{
#if JUCE_WINDOWS
// The plug-in carries its own JUCE, whose log (assertions included) goes to the debugger through
// OutputDebugString on Windows, where on Linux it goes to standard error. OutputDebugString raises a
// continuable exception that a vectored handler sees first: its text is copied to standard error, so
// the tests find the plug-in's messages where they find them on Linux, and the call then goes on as
// usual.
LONG CALLBACK copyDebugStringToStandardError (EXCEPTION_POINTERS* info)
{
    const auto& record = *info->ExceptionRecord;
    constexpr DWORD printNarrow = 0x40010006; // DBG_PRINTEXCEPTION_C
    constexpr DWORD printWide = 0x4001000A;   // DBG_PRINTEXCEPTION_WIDE_C

    if (record.NumberParameters >= 2 && record.ExceptionInformation[1] != 0)
    {
        if (record.ExceptionCode == printNarrow)
            std::fputs (reinterpret_cast<const char*> (record.ExceptionInformation[1]), stderr);
        else if (record.ExceptionCode == printWide)
            std::fputws (reinterpret_cast<const wchar_t*> (record.ExceptionInformation[1]), stderr);
    }

    return EXCEPTION_CONTINUE_SEARCH;
}

const auto debugStringHandler = ::AddVectoredExceptionHandler (1, copyDebugStringToStandardError);
#endif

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
        format().findAllTypesForFile (found, modulePathForHost().getFullPathName());
        return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
    }();

    return description;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize, juce::String& errorMessage)
{
    if (! modulePathForHost().exists())
    {
        errorMessage = "no module at " + modulePathForHost().getFullPathName();
        return {};
    }

    if (pluginDescription().name.isEmpty())
    {
        errorMessage = "the VST3 scanner found no plug-in in " + modulePathForHost().getFullPathName();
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
