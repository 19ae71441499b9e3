// The module's editor opened in a real host window at each stored interface scale, three times per
// instance. The X server's own view of every window of the editor (the host's window, the window the host
// embeds the plug-in in, and the plug-in's windows inside it) is read every 10 ms from the moment the
// host's window appears until well after every delayed message of the plug-in has run (its settings file
// saves itself 3 s after a change): a shown window of any other size than the scaled editor's is what the
// user sees as a clipped or oversized editor. The plug-in runs audio all the while, as in a host that
// plays. The first opening at 150 % is also written as a screenshot, taken 1 s after it appeared.

#include "host/HostedEditorSupport.h"

#if ! JUCE_WINDOWS

#include "host/NativeWindows.h"

#include <map>
#include <sstream>

namespace
{
constexpr int latencyAt48k = 5120;
constexpr int openingsPerInstance = 3;
constexpr int watchedMilliseconds = 5500;
constexpr int screenshotAtMilliseconds = 1000;

struct StoredScale
{
    int uiScaling; // the stored "ui_scaling"
    const char* name;
    int width, height; // the editor of 650 x 515 at that scale, in screen pixels
};

const StoredScale storedScales[] = {
    { 1, "80 %", 520, 412 },
    { 2, "100 %", 650, 515 },
    { 3, "150 %", 975, 772 },
};

// The per-user settings file of the plug-in, in this run's private home: only "ui_scaling" stored, as
// after a user's choice in an earlier session.
void storeUiScaling (int uiScaling)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "RoraduRar2";
    options.filenameSuffix = ".settings";
    options.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                             .getChildFile ("Roridod")
                             .getChildFile ("RoraduRar2")
                             .getFullPathName();
    options.storageFormat = juce::PropertiesFile::storeAsXML;

    const auto file = options.getDefaultFile();
    file.deleteFile();

    juce::PropertiesFile settings (options);
    settings.setValue ("ui_scaling", uiScaling);
    ASSERT_TRUE (settings.save()) << file.getFullPathName();
}

void removeStoredSettings()
{
    juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Roridod/RoraduRar2/RoraduRar2.settings")
        .deleteFile();
}

struct Observation
{
    int milliseconds; // since the host's window first showed
    int level;        // 0 the host's window, 1 the host's embedding window, 2 and deeper the plug-in's
    int width, height;
};

// Opens the editor in a host window, watches its windows for watchedMilliseconds after the host's window
// first shows and closes it again: every size of a shown window that differs from the expected one (each
// level and size once, when first seen) and how deep below the host's window shown windows were found.
struct WatchResult
{
    std::vector<Observation> wrongSizes;
    int deepestShownLevel = -1;
    bool appeared = false;
};

WatchResult openAndWatch (juce::AudioPluginInstance& plugin, const rorhost::NativeWindows& windows,
                          const StoredScale& scale, const juce::File& screenshot)
{
    WatchResult result;

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

    if (editor == nullptr)
        return result;

    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (0);
    editor->setVisible (true);

    const auto hostWindow = (unsigned long) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
    const auto start = juce::Time::getMillisecondCounter();
    juce::uint32 appearedAt = 0;
    bool screenshotTaken = false;
    std::map<std::tuple<int, int, int>, int> reported; // one entry per level and size

    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        const auto tree = windows.tree (hostWindow);

        if (! result.appeared && ! tree.empty() && tree.front().viewable)
        {
            result.appeared = true;
            appearedAt = now;
        }

        if (result.appeared)
        {
            const auto elapsed = (int) (now - appearedAt);

            for (const auto& window : tree)
            {
                if (! window.viewable || ! window.drawn)
                    continue;

                result.deepestShownLevel = std::max (result.deepestShownLevel, window.level);

                if (window.width != scale.width || window.height != scale.height)
                    if (reported.emplace (std::make_tuple (window.level, window.width, window.height), elapsed).second)
                        result.wrongSizes.push_back ({ elapsed, window.level, window.width, window.height });
            }

            if (! screenshotTaken && screenshot != juce::File() && elapsed >= screenshotAtMilliseconds)
            {
                screenshotTaken = true;

                if (auto image = windows.capture (hostWindow); image.isValid())
                {
                    screenshot.getParentDirectory().createDirectory();
                    screenshot.deleteFile();
                    juce::FileOutputStream stream (screenshot);
                    juce::PNGImageFormat().writeImageToStream (image, stream);
                }
            }

            if (elapsed >= watchedMilliseconds)
                break;
        }
        else if (now - start > 3000)
        {
            break; // never shown
        }

        rorhost::pumpMessages (10);
    }

    rorhost::pumpMessages (30);
    editor->removeFromDesktop();
    rorhost::drainMessages();
    editor.reset();
    rorhost::pumpMessages (20);
    return result;
}
} // namespace

TEST (HostedEditorScale, EveryWindowHasTheScaledSizeFromItsFirstFrameAtEachStoredScale)
{
    rorhost::NativeWindows windows;
    ASSERT_TRUE (windows.isOpen()) << "no X display";

    rorhost::ToleratedForeignThreadRestart toleratedRestarts;

    const auto screenshot = juce::File (ROR_TEST_OUTPUT_DIR).getChildFile ("host-editor-150-percent.png");
    screenshot.deleteFile();

    // The tests that follow open the editor with nothing stored, however this one ends.
    struct SettingsRemover
    {
        ~SettingsRemover() { removeStoredSettings(); }
    } settingsRemover;

    for (const auto& scale : storedScales)
    {
        SCOPED_TRACE (testing::Message() << "stored scale " << scale.name);

        ASSERT_NO_FATAL_FAILURE (storeUiScaling (scale.uiScaling));

        juce::String error;
        auto plugin = rorhost::createInstance (48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_EQ (rorhost::prepareAndWaitForLatency (*plugin, 48000.0, 512, latencyAt48k), latencyAt48k);

        {
            rorhost::AudioThread audio (*plugin, 512);

            for (int opening = 0; opening < openingsPerInstance; ++opening)
            {
                SCOPED_TRACE (testing::Message() << "opening " << opening);

                const auto result = openAndWatch (*plugin, windows, scale,
                                                  scale.uiScaling == 3 && opening == 0 ? screenshot : juce::File());
                ASSERT_TRUE (result.appeared);

                // The host's window, its embedding window and at least one window of the plug-in's.
                EXPECT_GE (result.deepestShownLevel, 2);

                std::ostringstream wrong;
                for (const auto& o : result.wrongSizes)
                    wrong << "\n  at " << o.milliseconds << " ms, window level " << o.level << ": "
                          << o.width << " x " << o.height;

                EXPECT_TRUE (result.wrongSizes.empty())
                    << "expected " << scale.width << " x " << scale.height << " throughout; seen:" << wrong.str();
            }

            audio.stop();
            EXPECT_TRUE (audio.allFinite.load());
        }

        plugin->releaseResources();
        plugin.reset();
        rorhost::pumpMessages (10);
    }

    EXPECT_TRUE (screenshot.existsAsFile()) << screenshot.getFullPathName();
}

#endif
