// The module's editor in JUCE's VST3 host: opened in a real window on the (Xvfb) desktop while an audio
// thread keeps processing, resized by host automation of Spectral Focus, and closed again, fifty times
// over. The plug-in carries its own copy of JUCE, whose assertions go to standard error rather than to
// this program's logger, so standard error is collected while the editor is in use and searched.

#include "host/HostedEditorSupport.h"

#include <cstdio>

#include <unistd.h>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <psapi.h>
#endif

namespace
{
using rorhost::AudioThread;
using rorhost::drainMessages;
using rorhost::waitFor;

constexpr int latencyAt48k = 5120;
constexpr int spectralFocusIndex = 23;
constexpr int cycles = 50;

// Redirects standard error into a temporary file until finish(), which puts it back, echoes what was
// collected and returns it.
class CollectedStandardError
{
public:
    CollectedStandardError()
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        file = std::tmpfile();

        if (saved >= 0 && file != nullptr)
            ::dup2 (::fileno (file), STDERR_FILENO);
    }

    ~CollectedStandardError() { finish(); }

    std::string finish()
    {
        if (file == nullptr || saved < 0)
            return collected;

        std::fflush (stderr);
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
        saved = -1;

        std::rewind (file);
        char chunk[4096];

        for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), file)) > 0;)
            collected.append (chunk, n);

        std::fclose (file);
        file = nullptr;

        std::fputs (collected.c_str(), stderr);
        return collected;
    }

private:
    int saved = -1;
    std::FILE* file = nullptr;
    std::string collected;
};

#if JUCE_WINDOWS
long residentKilobytes()
{
    PROCESS_MEMORY_COUNTERS counters {};
    return ::GetProcessMemoryInfo (::GetCurrentProcess(), &counters, sizeof (counters)) ? (long) (counters.WorkingSetSize / 1024) : 0;
}
#else
long residentKilobytes()
{
    long pages = 0, resident = 0;

    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }

    return resident * (::sysconf (_SC_PAGESIZE) / 1024);
}
#endif

} // namespace

using HostedEditor = HostedPluginTest;

TEST_F (HostedEditor, OpensInAWindowWhileAudioRunsAndClosesFiftyTimes)
{
    ASSERT_EQ (rorhost::prepareAndWaitForLatency (*plugin, sampleRate, blockSize, latencyAt48k), latencyAt48k);
    ASSERT_TRUE (plugin->hasEditor());

    auto& spectralFocus = parameterAt (spectralFocusIndex);
    ASSERT_EQ (spectralFocus.getName (100), juce::String ("Spectral Focus"));

    long residentAfterWarmUp = 0, growth = 0;
    std::string collected;

    {
        CollectedStandardError standardError;
        AudioThread audio (*plugin, blockSize);

        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            SCOPED_TRACE (testing::Message() << "cycle " << cycle);

            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            EXPECT_EQ (plugin->getActiveEditor(), editor.get());

            editor->setTopLeftPosition (40, 40);
            editor->addToDesktop (0);
            editor->setVisible (true);

            // The plug-in's window is embedded, and the host's window takes the plug-in's size.
            EXPECT_TRUE (waitFor ([&] { return editor->getWidth() == 650 && editor->getHeight() == 515; }))
                << editor->getWidth() << " x " << editor->getHeight();

            // Audio keeps running while the editor is open.
            const auto blocksAtOpen = audio.blocks.load();
            EXPECT_TRUE (waitFor ([&] { return audio.blocks.load() >= blocksAtOpen + 8; }));

            // Every fifth cycle the host switches Spectral Focus on and off again; the editor grows and
            // shrinks by 135 pixels, and the host's window follows.
            if (cycle % 5 == 0)
            {
                spectralFocus.setValueNotifyingHost (1.0f);
                EXPECT_TRUE (waitFor ([&] { return editor->getHeight() == 650; })) << editor->getHeight();
                spectralFocus.setValueNotifyingHost (0.0f);
                EXPECT_TRUE (waitFor ([&] { return editor->getHeight() == 515; })) << editor->getHeight();
            }

            rorhost::pumpMessages (30);
            editor->removeFromDesktop();
            drainMessages();
            editor.reset();
            EXPECT_EQ (plugin->getActiveEditor(), nullptr);
            rorhost::pumpMessages (20);

            if (cycle == 9)
                residentAfterWarmUp = residentKilobytes();
        }

        growth = residentKilobytes() - residentAfterWarmUp;

        audio.stop();
        EXPECT_TRUE (audio.allFinite.load());
        EXPECT_GT (audio.blocks.load(), cycles * 8);

        collected = standardError.finish();
    }

    // The host deletes the instance, as at the end of a session; nothing of the plug-in's may assert.
    std::string atDeletion;
    {
        CollectedStandardError standardError;
        plugin->releaseResources();
        plugin.reset();
        rorhost::pumpMessages (10);
        atDeletion = standardError.finish();
    }

    EXPECT_EQ (atDeletion.find ("JUCE Assertion failure"), std::string::npos) << atDeletion;

    // Forty more editors than at the end of the warm-up may not have left their memory behind: one
    // editor with its display images and panels takes a few megabytes.
    std::printf ("resident memory after warm-up %ld kB, growth over %d more cycles %ld kB\n",
                 residentAfterWarmUp, cycles - 10, growth);
    EXPECT_LT (growth, 16 * 1024);

    EXPECT_EQ (collected.find ("JUCE Assertion failure"), std::string::npos) << collected;
}

// A host's whole use of one instance: create, prepare, run audio, perhaps open and close the editor,
// delete. Being the module's only instance, the deletion also shuts the plug-in's JUCE down, on this
// thread, while the plug-in's message thread is a thread of its own (no editor is attached to the host's
// run loop any more): a timer of the plug-in's that is still running at that moment makes JUCE assert.
TEST (HostedLifetime, LeavesNoAssertionWithOrWithoutEditor)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    for (const bool withEditor : { false, true })
    {
        SCOPED_TRACE (withEditor ? "with editor" : "without editor");
        rorhost::ToleratedForeignThreadRestart toleratedRestarts;
        std::string collected;

        {
            CollectedStandardError standardError;

            juce::String error;
            auto plugin = rorhost::createInstance (sampleRate, blockSize, error);
            ASSERT_NE (plugin, nullptr) << error;
            EXPECT_EQ (rorhost::prepareAndWaitForLatency (*plugin, sampleRate, blockSize, latencyAt48k), latencyAt48k);

            {
                AudioThread audio (*plugin, blockSize);

                if (withEditor)
                {
                    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
                    ASSERT_NE (editor, nullptr);
                    editor->setTopLeftPosition (40, 40);
                    editor->addToDesktop (0);
                    editor->setVisible (true);
                    EXPECT_TRUE (waitFor ([&] { return editor->getWidth() == 650 && editor->getHeight() == 515; }));

                    // Long enough for the editor to have drawn and for its displays to have updated.
                    rorhost::pumpMessages (300);
                    editor->removeFromDesktop();
                    drainMessages();
                    editor.reset();
                }

                EXPECT_TRUE (waitFor ([&] { return audio.blocks.load() >= 20; }));
                audio.stop();
                EXPECT_TRUE (audio.allFinite.load());
            }

            plugin->releaseResources();
            plugin.reset();
            rorhost::pumpMessages (10);
            collected = standardError.finish();
        }

        EXPECT_EQ (collected.find ("JUCE Assertion failure"), std::string::npos) << collected;
    }
}
