// The editor window: its size and panel layout for every combination of Spectral Focus and the
// "visualization" setting, the stacking order of its children, the parameter it reports to the host for a
// control, its resizing when "spectralfocus" is automated from another thread and when the user settings
// change, the stored interface scale in force when the editor is first shown, tooltips on hover (also in a
// process that never had the keyboard focus, as in a host), and snapshots of the whole editor at its six
// sizes, fed by a processor that runs real audio.
#include "ControlTestSupport.h"

#include "ui/PluginEditor.h"

#include <cmath>
#include <optional>
#include <random>
#include <thread>

using namespace controltest;

namespace
{
using Editor = RoraduRarAudioProcessorEditor;

constexpr int width = 650;
constexpr int innerWidth = 640;

class EditorTest : public ::testing::Test
{
protected:
    EditorTest() { processor.prepareToPlay (48000.0, 512); }

    ~EditorTest() override
    {
        editor.reset();
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

    juce::PropertiesFile& settings() { return *processor.sharedData.appProperties.getUserSettings(); }

    // Stores "visualization" as text (none: the key is absent).
    void storeVisualization (const std::optional<juce::String>& text)
    {
        if (text)
            settings().setValue ("visualization", *text);
        else
            settings().removeValue ("visualization");
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
    }

    // Runs the message loop until the editor has the height, or a second has passed.
    bool waitForHeight (int height)
    {
        for (int waited = 0; waited < 1000 && editor->getHeight() != height; waited += 5)
            pumpMessages (5);

        return editor->getHeight() == height;
    }

    ScopedUserSettingsFolder settingsFolder; // before the processor, whose settings holder opens the file lazily
    RoraduRarAudioProcessor processor;
    std::unique_ptr<Editor, EditorCloser> editor { nullptr, EditorCloser { &processor } };
};

// Counts the editor's size changes. Held by a safe pointer, the editor may be deleted first.
struct ResizeCounter : juce::ComponentListener
{
    explicit ResizeCounter (juce::Component& c) : component (&c) { c.addComponentListener (this); }

    ~ResizeCounter() override
    {
        if (auto* c = component.getComponent())
            c->removeComponentListener (this);
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override { count += wasResized ? 1 : 0; }

    juce::Component::SafePointer<juce::Component> component;
    int count = 0;
};

juce::Rectangle<int> row (int y, int height) { return { 5, y, innerWidth, height }; }

std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }
} // namespace

//==============================================================================
TEST_F (EditorTest, SizeAndPanelsFollowSpectralFocusAndTheVisualizationSetting)
{
    // y of -1: the panel is hidden (its bounds are not checked).
    struct Case { bool spectralFocus; std::optional<const char*> visualization; int height; int signalY; int gainY; int focusY; int controlsY; };
    const Case cases[] = {
        { false, std::nullopt, 515, 57, 227, -1,  397 },
        { true,  std::nullopt, 650, 57, 227, 387, 532 },
        { false, "1",          515, 57, 227, -1,  397 },
        { false, "2",          515, 57, 227, -1,  397 },
        { true,  "4",          650, 57, 227, 387, 532 },
        { false, "3",          515, 57, 227, -1,  397 }, // no menu item, shows both displays
        { false, "0",          515, 57, 227, -1,  397 },
        { true,  "not a number", 650, 57, 227, 387, 532 }, // reads as 0, not as the default
        { false, "5",          350, -1, 62,  -1,  232 },
        { true,  "5",          485, -1, 62,  222, 367 },
        { false, "6",          185, -1, -1,  -1,  67 },
        { true,  "6",          320, -1, -1,  57,  202 },
        { true,  "6 and more", 320, -1, -1,  57,  202 }, // the leading number counts
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "spectralfocus " << c.spectralFocus << ", visualization "
                                         << (c.visualization ? *c.visualization : "absent"));
        setFromHost (processor, "spectralfocus", c.spectralFocus ? 1.0f : 0.0f);
        storeVisualization (c.visualization ? std::optional<juce::String> (*c.visualization) : std::nullopt);
        openEditor();

        EXPECT_EQ (editor->getWidth(), width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_FALSE (editor->isResizable());

        EXPECT_EQ (editor->header.getBounds(), row (5, 49));
        EXPECT_TRUE (editor->header.isVisible());

        EXPECT_EQ (editor->spectrogramWrapper.isVisible(), c.signalY >= 0);
        if (c.signalY >= 0)
        {
            EXPECT_EQ (editor->spectrogramWrapper.getBounds(), row (c.signalY, 165));
        }

        EXPECT_EQ (editor->gainVisualizer.isVisible(), c.gainY >= 0);
        if (c.gainY >= 0)
        {
            EXPECT_EQ (editor->gainVisualizer.getBounds(), row (c.gainY, 160));
        }

        EXPECT_EQ (editor->spectralFocusControls.isVisible(), c.focusY >= 0);
        if (c.focusY >= 0)
        {
            EXPECT_EQ (editor->spectralFocusControls.getBounds(), row (c.focusY, 135));
        }

        EXPECT_EQ (editor->controls.getBounds(), row (c.controlsY, 95));
        EXPECT_TRUE (editor->controls.isVisible());
        EXPECT_EQ (editor->settingsFooter.getBounds(), juce::Rectangle<int> (1, c.height - 18, 648, 17));
        EXPECT_TRUE (editor->settingsFooter.isVisible());

        EXPECT_EQ (editor->overlay.getBounds(), juce::Rectangle<int> (0, 0, width, c.height));
        EXPECT_FALSE (editor->overlay.isVisible());
        EXPECT_EQ (editor->aboutWindow.getComponent(), nullptr);

        editor.reset();
    }
}

TEST_F (EditorTest, ChildrenAreStackedWithTheVeilOnTop)
{
    openEditor();

    const std::vector<juce::Component*> expected { &editor->spectrogramWrapper, &editor->controls,
                                                   &editor->settingsFooter, &editor->header,
                                                   &editor->gainVisualizer, &editor->spectralFocusControls,
                                                   &editor->overlay };
    std::vector<juce::Component*> children;

    for (auto* child : editor->getChildren())
        children.push_back (child);

    EXPECT_EQ (children, expected);
    EXPECT_EQ (editor->getParentComponent(), nullptr);
}

TEST_F (EditorTest, ReportsTheParameterBehindSensitivityAndReductionKnobsOnly)
{
    openEditor();
    auto& bands = editor->spectralFocusControls;
    auto& switches = editor->header.headerControls;

    juce::Component plain;
    plain.setComponentID ("max_reduction_band3");
    juce::Component wrongCase;
    wrongCase.setComponentID ("Sensitivity");

    struct Case { juce::Component& component; int index; const char* what; };
    const Case cases[] = {
        { editor->controls.sensitivityKnob,  0,  "Sensitivity knob" },
        { editor->controls.reductionKnob,    1,  "Reduction knob" },
        { editor->controls.attackKnob,       -1, "Attack knob" },
        { editor->controls.releaseKnob,      -1, "Release knob" },
        { bands.lowBand.sensitivityKnob,     9,  "LOW sensitivity offset" },
        { bands.lowBand.reductionKnob,       10, "LOW reduction offset" },
        { bands.midBand.sensitivityKnob,     11, "MID sensitivity offset" },
        { bands.midBand.reductionKnob,       12, "MID reduction offset" },
        { bands.highBand.sensitivityKnob,    13, "HIGH sensitivity offset" },
        { bands.highBand.reductionKnob,      14, "HIGH reduction offset" },
        { bands.lowBand.attackKnob,          -1, "LOW attack offset" },
        { bands.highBand.releaseKnob,        -1, "HIGH release offset" },
        { bands.midBand.soloButton,          -1, "MID solo" },
        { switches.bypassButton.button,      -1, "Bypass switch (ID \"bypass\")" },
        { switches.spectralFocusButton.button, -1, "SpectralFocus switch" },
        { *editor,                           -1, "the editor" },
        { plain,                             14, "any component with the ID of a queried parameter" },
        { wrongCase,                         -1, "an ID in the wrong case" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (editor->getControlParameterIndex (c.component), c.index) << c.what;

    EXPECT_EQ (param (processor, "max_reduction_band3").getParameterIndex(), 14);
}

TEST_F (EditorTest, ResizesWhenTheHostAutomatesSpectralFocusFromAnotherThread)
{
    for (const auto* visualization : { "4", "6" })
    {
        SCOPED_TRACE (visualization);
        storeVisualization (juce::String (visualization));
        setFromHost (processor, "spectralfocus", 0.0f);
        openEditor();

        const auto off = editor->getHeight();
        EXPECT_EQ (off, juce::String (visualization) == "6" ? 185 : 515);

        for (const bool on : { true, false, true })
        {
            std::thread host ([this, on] { setFromHost (processor, "spectralfocus", on ? 1.0f : 0.0f); });
            host.join();

            ASSERT_TRUE (waitForHeight (on ? off + 135 : off)) << "on " << on << ", height " << editor->getHeight();
            EXPECT_EQ (editor->spectralFocusControls.isVisible(), on);
            EXPECT_EQ (editor->controls.getBottom(), editor->getHeight() - 23);

            if (on)
            {
                EXPECT_EQ (editor->spectralFocusControls.getBottom(), editor->controls.getY() - 10);
            }
        }

        editor.reset();
    }
}

TEST_F (EditorTest, FollowsVisualizationChangeMessagesOfTheUserSettings)
{
    storeVisualization (std::nullopt);
    openEditor();
    pumpMessages (50); // the footer writes its selections back once, asynchronously
    ASSERT_EQ (editor->getHeight(), 515);

    ResizeCounter resizes (*editor);

    // Key, value, height after the change message; a change inside the group of 1, 2 and 4, or of
    // another key, keeps the size and lays nothing out again.
    struct Step { const char* key; int value; int height; bool resized; };
    const Step steps[] = {
        { "visualization", 5, 350, true },
        { "visualization", 6, 185, true },
        { "visualization", 5, 350, true },
        { "visualization", 1, 515, true },
        { "visualization", 2, 515, false },
        { "visualization", 4, 515, false },
        { "ui_scaling",    1, 515, false },
        { "visualization", 6, 185, true },
        { "ui_scaling",    2, 185, false },
        { "visualization", 0, 515, true },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (testing::Message() << s.key << " " << s.value);
        resizes.count = 0;
        settings().setValue (s.key, s.value);

        // The change message is asynchronous: nothing has happened yet.
        EXPECT_EQ (resizes.count, 0);

        if (s.resized)
        {
            EXPECT_TRUE (waitForHeight (s.height)) << editor->getHeight();
        }
        else
            pumpMessages (60);

        EXPECT_EQ (editor->getHeight(), s.height);
        EXPECT_EQ (resizes.count, s.resized ? 1 : 0);
        EXPECT_EQ (editor->spectrogramWrapper.isVisible(), s.height == 515);
        EXPECT_EQ (editor->gainVisualizer.isVisible(), s.height != 185);
        EXPECT_EQ (editor->controls.getBottom(), s.height - 23);
    }
}

TEST_F (EditorTest, SpectralFocusAndSettingsChangesCombine)
{
    storeVisualization (juce::String ("5"));
    openEditor();
    pumpMessages (50); // the footer writes its selections back once, asynchronously
    ASSERT_EQ (editor->getHeight(), 350);

    setFromHost (processor, "spectralfocus", 1.0f); // on the message thread: at once
    EXPECT_EQ (editor->getHeight(), 485);
    EXPECT_EQ (editor->spectralFocusControls.getBounds(), row (222, 135));

    settings().setValue ("visualization", 6);
    ASSERT_TRUE (waitForHeight (320));
    EXPECT_EQ (editor->spectralFocusControls.getBounds(), row (57, 135));

    setFromHost (processor, "spectralfocus", 0.0f);
    EXPECT_EQ (editor->getHeight(), 185);
    EXPECT_FALSE (editor->spectralFocusControls.isVisible());
    // Hidden, it keeps the place it had.
    EXPECT_EQ (editor->spectralFocusControls.getBounds(), row (57, 135));

    settings().setValue ("visualization", 4);
    ASSERT_TRUE (waitForHeight (515));
    EXPECT_TRUE (editor->spectrogramWrapper.isVisible());
    EXPECT_EQ (editor->spectrogramWrapper.getBounds(), row (57, 165));
    EXPECT_EQ (editor->gainVisualizer.getBounds(), row (227, 160));
}

namespace
{
// Rests the mouse on the Bypass switch of an editor on the desktop and drives the editor's tooltip
// window through its timer callback, letting the tooltip delay pass in between. The window's own timer is
// stopped: nothing here waits for the display server.
void expectTooltipOnHover (Editor& editor)
{
    ScopedDesktopWindow onScreen (editor);
    PeerMouse mouse (onScreen.peer());
    auto& tip = editor.tooltipWindow;
    // The window's timer is a private base; a C-style cast reaches it all the same.
    auto& tipTimer = (juce::Timer&) tip;
    tipTimer.stopTimer();

    const auto tick = [&tipTimer]
    {
        juce::Time::getMillisecondCounter(); // brings JUCE's approximate clock up to date
        tipTimer.timerCallback();
    };

    auto& bypass = editor.header.headerControls.bypassButton.button;
    ASSERT_TRUE (bypass.getTooltip().isNotEmpty());
    // JUCE places the tip by the pointer's own position, which it asks the display for.
    const auto overBypass = editor.getLocalPoint (&bypass, bypass.getLocalBounds().getCentre());
    juce::Desktop::setMousePosition (editor.localPointToGlobal (overBypass));
    const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    EXPECT_EQ (pointer.roundToInt(), editor.localPointToGlobal (overBypass));
    mouse.newGesture();
    mouse.move (overBypass.toFloat());
    ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), &bypass);

    tick();
    EXPECT_FALSE (tip.isVisible()) << "at once";
    juce::Thread::sleep (300);
    tick();
    EXPECT_FALSE (tip.isVisible()) << "before the delay of 700 ms";
    juce::Thread::sleep (500);
    tick();
    ASSERT_TRUE (tip.isVisible()) << "after the delay";
    EXPECT_TRUE (tip.isOnDesktop());
    // Next to the pointer.
    EXPECT_LT (tip.getScreenBounds().toFloat().getConstrainedPoint (pointer).getDistanceFrom (pointer), 40.0f)
        << tip.getScreenBounds().toString() << ", pointer at " << pointer.toString();

    // Moving on to a place without a tip hides it.
    mouse.move (editor.getLocalPoint (&editor.gainVisualizer, editor.gainVisualizer.getLocalBounds().getCentre()).toFloat());
    tick();
    EXPECT_FALSE (tip.isVisible());
}
} // namespace

TEST_F (EditorTest, TooltipOfAHeaderSwitchAppearsAfterTheDelay)
{
    openEditor();
    expectTooltipOnHover (*editor);
}

// Runs only in the process of its own that the next test starts.
TEST (EditorTooltipWithoutFocus, ShowsOnHover)
{
    if (juce::SystemStats::getEnvironmentVariable ("ROR_TOOLTIP_CHILD", {}) != "1")
        GTEST_SKIP() << "runs in a process of its own, started by EditorTooltip.ShowsOnHoverInAProcessThatNeverHadTheFocus";

    // As for an editor that a host has just opened on X11: no window of the process has had the focus.
    ASSERT_FALSE (juce::Process::isForegroundProcess());

    ScopedUserSettingsFolder settingsFolder;
    RoraduRarAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    std::unique_ptr<Editor, EditorCloser> editor (dynamic_cast<Editor*> (processor.createEditorIfNeeded()),
                                                  EditorCloser { &processor });
    ASSERT_NE (editor, nullptr);

    expectTooltipOnHover (*editor);
    EXPECT_FALSE (juce::Process::isForegroundProcess());
}

TEST (EditorTooltip, ShowsOnHoverInAProcessThatNeverHadTheFocus)
{
    // Once a window of a process has had the keyboard focus, JUCE counts the process as in the foreground
    // until the display reports a loss of focus, which a test could only wait for; other tests here focus
    // windows, so the check runs in a fresh process.
    ::setenv ("ROR_TOOLTIP_CHILD", "1", 1);
    juce::ChildProcess child;
    const auto started = child.start (juce::StringArray {
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
        "--gtest_filter=EditorTooltipWithoutFocus.*" });
    ::unsetenv ("ROR_TOOLTIP_CHILD");
    ASSERT_TRUE (started);

    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test.")) << output;
}

TEST_F (EditorTest, StoredScaleIsInForceWhenTheEditorFirstShows)
{
    struct Case { int uiScaling; float scale; const char* name; bool spectralFocus; int height; int controlsY; };
    const Case cases[] = {
        { 3, 1.5f, "150", true,  650, 532 },
        { 1, 0.8f, "80",  false, 515, 397 },
        { 2, 1.0f, "100", true,  650, 532 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.name << " %");
        settings().setValue ("ui_scaling", c.uiScaling);
        storeVisualization (juce::String ("4"));
        setFromHost (processor, "spectralfocus", c.spectralFocus ? 1.0f : 0.0f);

        // Another scale is in force when the host opens the editor.
        juce::Desktop::getInstance().setGlobalScaleFactor (1.25f);
        openEditor();

        // The VST3 client reports the editor's size times the desktop scale to the host as soon as the
        // editor exists, before any message is handled.
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), c.scale);
        EXPECT_EQ (editor->settingsFooter.scalingBox.getText(), juce::String (c.name) + "%");

        {
            ResizeCounter resizes (*editor);
            ScopedDesktopWindow onScreen (*editor);
            const auto firstShown = onScreen.peer().getBounds();
            EXPECT_EQ (firstShown.getWidth(), juce::roundToInt (650.0f * c.scale));
            EXPECT_EQ (firstShown.getHeight(), juce::roundToInt ((float) c.height * c.scale));

            EXPECT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (650, c.height));
            EXPECT_EQ (editor->header.getBounds(), row (5, 49));
            EXPECT_EQ (editor->spectrogramWrapper.getBounds(), row (57, 165));
            EXPECT_EQ (editor->controls.getBounds(), row (c.controlsY, 95));
            EXPECT_EQ (editor->settingsFooter.getBounds(), juce::Rectangle<int> (1, c.height - 18, 648, 17));

            // What the window shows: the whole editor at the scale, filling the window.
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, c.scale);
            writePng (image, juce::String ("editor_opened_at_") + c.name + "pc");
            EXPECT_EQ (image.getBounds(), firstShown.withZeroOrigin());

            // The footer's delayed write-back and the settings' change message change nothing.
            pumpMessages (200);
            EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), c.scale);
            EXPECT_EQ (onScreen.peer().getBounds(), firstShown);
            EXPECT_EQ (resizes.count, 0);
        }

        editor.reset();
    }
}

// A plug-in format holds the editor in a component of its own, which it puts on the desktop. On Linux,
// JUCE gives that component the window's size in pixels when the host's XEmbed notice arrives, which at a
// desktop scale other than 1 makes the window grow or shrink by the scale. The editor gives the component
// its size back within the same call; any other size is the format's and the host's business.
TEST_F (EditorTest, AHoldingComponentGivenTheWindowsPixelSizeGetsTheEditorsSizeBack)
{
    struct Case { float scale; bool spectralFocus; int height; };
    const Case cases[] = { { 0.8f, false, 515 }, { 1.5f, false, 515 }, { 1.5f, true, 650 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "scale " << c.scale << (c.spectralFocus ? ", Spectral Focus" : ""));
        setFromHost (processor, "spectralfocus", c.spectralFocus ? 1.0f : 0.0f);
        openEditor();
        juce::Desktop::getInstance().setGlobalScaleFactor (c.scale);

        juce::Component wrapper;
        wrapper.addAndMakeVisible (*editor);
        wrapper.setSize (650, c.height);

        wrapper.setSize (juce::roundToInt (650.0f * c.scale), juce::roundToInt ((float) c.height * c.scale));
        EXPECT_EQ (wrapper.getBounds(), juce::Rectangle<int> (650, c.height)) << wrapper.getBounds().toString();

        // Sizes that are not the window's pixel size stay.
        wrapper.setSize (700, 600);
        EXPECT_EQ (wrapper.getBounds(), juce::Rectangle<int> (700, 600));

        // At a scale of 1 the pixel size is the editor's size; any other is left alone.
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        wrapper.setSize (975, 772);
        EXPECT_EQ (wrapper.getBounds(), juce::Rectangle<int> (975, 772));

        wrapper.removeChildComponent (editor.get());
        editor.reset();
    }
}

TEST_F (EditorTest, ClosingWithTheAboutBoxOpenDeletesTheBox)
{
    openEditor();
    editor->toggleAboutWindow();
    juce::Component::SafePointer<AboutWindow> box (editor->aboutWindow.getComponent());
    ASSERT_NE (box, nullptr);
    ASSERT_EQ (box->getParentComponent(), editor.get());

    editor.reset();
    EXPECT_EQ (box.getComponent(), nullptr);
}

//==============================================================================
namespace
{
// A room-like test signal: noise bursts with an exponentially decaying tail, and tone notes whose pitch
// climbs from note to note, each with a decaying tail of its own. Slightly different per channel.
class ReverberantSignal
{
public:
    explicit ReverberantSignal (double sampleRate) : rate (sampleRate) {}

    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++t)
        {
            const auto seconds = (double) t / rate;

            const auto burstPhase = std::fmod (seconds, 0.9);
            const auto burstLevel = burstPhase < 0.05 ? 0.5 : 0.5 * std::exp (-(burstPhase - 0.05) / 0.18);

            const auto notePhase = std::fmod (seconds + 0.45, 0.9);
            const auto note = std::floor ((seconds + 0.45) / 0.9);
            const auto frequency = 220.0 * std::pow (2.0, std::fmod (note, 6.0) / 2.0);
            const auto noteLevel = 0.25 * std::exp (-notePhase / 0.25);
            phase += 2.0 * juce::MathConstants<double>::pi * frequency / rate;

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const auto noise = (double) uniform (rng);
                buffer.setSample (c, i, (float) (burstLevel * noise * (c == 0 ? 1.0 : 0.9) + noteLevel * std::sin (phase + 0.3 * c)));
            }
        }
    }

private:
    double rate;
    juce::int64 t = 0;
    double phase = 0.0;
    std::mt19937 rng { 7 };
    std::uniform_real_distribution<float> uniform { -1.0f, 1.0f };
};

bool isBackground (juce::Colour c)
{
    // The radial gradient runs from 0xff191919 in the centre to 0xff050505 in the corners.
    return c.getRed() == c.getGreen() && c.getGreen() == c.getBlue() && c.getRed() >= 0x05 && c.getRed() <= 0x19;
}
} // namespace

TEST_F (EditorTest, SnapshotsAtTheSixSizesWithLiveAudio)
{
    struct Case { bool spectralFocus; int visualization; int height; const char* file; int gainY; int focusY; int controlsY; };
    const Case cases[] = {
        { false, 4, 515, "editor_650x515_waveform",        227, -1,  397 },
        { true,  1, 650, "editor_650x650_spectrum_in_out", 227, 387, 532 },
        { false, 2, 515, "editor_650x515_spectrum_out",    227, -1,  397 },
        { false, 5, 350, "editor_650x350_hide_signal",     62,  -1,  232 },
        { true,  5, 485, "editor_650x485_hide_signal",     62,  222, 367 },
        { false, 6, 185, "editor_650x185_hide_all",        -1,  -1,  67 },
        { true,  6, 320, "editor_650x320_hide_all",        -1,  57,  202 },
    };

    ReverberantSignal signal (48000.0);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        setFromHost (processor, "spectralfocus", c.spectralFocus ? 1.0f : 0.0f);
        storeVisualization (juce::String (c.visualization));
        openEditor();

        // The window goes before the editor, as a host closes it.
        {
            ScopedDesktopWindow onScreen (*editor);
            ASSERT_EQ (editor->getHeight(), c.height);

            // About six seconds of audio, three blocks per 20 ms tick of the signal display, so that its
            // views and the gain graph fill up.
            for (int tick = 0; tick < 190; ++tick)
            {
                for (int b = 0; b < 3; ++b)
                {
                    signal.fill (block);
                    processor.processBlock (block, midi);
                }

                pumpMessages (20);
            }

            const auto image = snapshot (*editor);
            writePng (image, c.file);
            const auto h = c.height;

            // Corners show the background, darkest there.
            EXPECT_TRUE (closeTo (image.getPixelAt (0, 0), 0xff050505, 1)) << hex (image.getPixelAt (0, 0));
            EXPECT_TRUE (closeTo (image.getPixelAt (649, h - 1), 0xff050505, 1));

            // Footer: black with a dark grey line along its top edge.
            EXPECT_TRUE (closeTo (image.getPixelAt (325, h - 18), 0xff1e1e1e, 1));
            EXPECT_TRUE (closeTo (image.getPixelAt (20, h - 9), 0xff000000, 1));

            // The background shows between the Reduction and Attack knobs.
            EXPECT_TRUE (isBackground (image.getPixelAt (330, c.controlsY + 50)));

            // Signal display: the waveform shows the cyan output, the spectrograms bright colours.
            const juce::Rectangle<int> signalArea (5, 57, 640, 165);
            const auto cyan = countPixels (image, signalArea, [] (juce::Colour p) { return isCyanish (p); });
            const auto lit = countPixels (image, signalArea, [] (juce::Colour p) { return p.getBrightness() > 0.35f; });

            if (c.visualization == 4)
            {
                EXPECT_GT (cyan, 2000);
            }
            else if (c.visualization <= 2)
            {
                EXPECT_GT (lit, 3000);
            }

            // The gain panel's grey frame, where it is shown; elsewhere something else.
            if (c.gainY >= 0)
            {
                EXPECT_TRUE (closeTo (image.getPixelAt (5, c.gainY + 80), 0xff6e6e6e, 1));
                EXPECT_TRUE (closeTo (image.getPixelAt (300, c.gainY), 0xff6e6e6e, 1));
                EXPECT_TRUE (closeTo (image.getPixelAt (644, c.gainY + 159), 0xff6e6e6e, 1));
            }
            else
            {
                EXPECT_FALSE (closeTo (image.getPixelAt (300, 57), 0xff6e6e6e, 1));
            }

            // Spectral Focus panel: black bands with a grey line along their bottom.
            if (c.focusY >= 0)
            {
                EXPECT_TRUE (closeTo (image.getPixelAt (15, c.focusY + 2), 0xff000000, 1));
                EXPECT_TRUE (closeTo (image.getPixelAt (620, c.focusY + 2), 0xff000000, 1));
            }
            else
            {
                EXPECT_TRUE (isBackground (image.getPixelAt (330, c.controlsY - 5)));
            }
        }

        editor.reset();
    }
}
