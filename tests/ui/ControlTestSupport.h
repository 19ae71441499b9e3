// Helpers shared by the tests of the editor's controls and panels.
#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "processing/PluginProcessor.h"
#include "ui/RoridodLookandFeel.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace controltest
{
// Points the per-user settings at a fresh temporary folder for the lifetime of the object. JUCE resolves
// the application-data folder under HOME (~/.config) on Linux, so HOME is redirected along with
// XDG_CONFIG_HOME. Create it before the processor whose settings file is to live there.
class ScopedUserSettingsFolder
{
public:
    ScopedUserSettingsFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("ror-controls-settings", {}, false))
    {
        folder.createDirectory();
        remember ("HOME", oldHome);
        remember ("XDG_CONFIG_HOME", oldConfigHome);
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedUserSettingsFolder()
    {
        restore ("HOME", oldHome);
        restore ("XDG_CONFIG_HOME", oldConfigHome);
        folder.deleteRecursively();
    }

    juce::File settingsFile() const
    {
        return folder.getChildFile (".config/Roridod/RoraduRar2/RoraduRar2.settings");
    }

    const juce::File folder;

private:
    static void remember (const char* name, std::optional<std::string>& slot)
    {
        if (const char* value = std::getenv (name))
            slot = value;
    }

    static void restore (const char* name, const std::optional<std::string>& slot)
    {
        if (slot)
            ::setenv (name, slot->c_str(), 1);
        else
            ::unsetenv (name);
    }

    std::optional<std::string> oldHome, oldConfigHome;
};

// Makes the module's shared look-and-feel JUCE's default, as an editor's creation does, and puts JUCE's
// own default back afterwards.
class ScopedSharedLookAndFeel
{
public:
    ScopedSharedLookAndFeel()  { lookAndFeel->installAsDefault(); }
    ~ScopedSharedLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    juce::SharedResourcePointer<RoridodLookandFeel> lookAndFeel;
};

// Closes an editor the way a plug-in client does: the processor is told first.
struct EditorCloser
{
    juce::AudioProcessor* processor;
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        processor->editorBeingDeleted (editor);
        delete editor;
    }
};

// Stands in for the editor behind a panel: a dark backdrop that holds the panel at its origin.
class Backdrop : public juce::Component
{
public:
    static constexpr juce::uint32 colour = 0xff101010;

    Backdrop (juce::Component& content, int width, int height)
    {
        setSize (width, height);
        addAndMakeVisible (content);
        content.setBounds (0, 0, width, height);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (colour)); }
};

// JUCE installs its X error handlers only in standalone applications; a plug-in relies on its host's.
// Without them Xlib's default handler ends the process on the first harmless error (Xvfb has no window
// manager, so atoms like WM_PROTOCOLS do not exist yet). Install a handler that ignores errors, as
// JUCE's own does.
inline void ignoreXErrors()
{
    static const bool installed = []
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
            if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            {
                setHandler ([] (void*, void*) { return 0; });
                return true;
            }

        return false;
    }();

    ASSERT_TRUE (installed);
}

// Puts a component on the desktop (an Xvfb screen under test) for as long as the object lives, for what
// needs a real window: keyboard focus and peer mouse events. The component is held by a safe pointer, so
// the object may outlive it: a component deleted first has taken its window with it (JUCE's destructor
// removes it from the desktop), and there is then nothing left to remove. Asking for the peer of a
// component that is gone fails the test instead of reaching freed memory.
class ScopedDesktopWindow
{
public:
    explicit ScopedDesktopWindow (juce::Component& c) : component (&c)
    {
        ignoreXErrors();
        c.setTopLeftPosition (50, 50);
        c.addToDesktop (0);
        c.setVisible (true);
    }

    ~ScopedDesktopWindow()
    {
        if (auto* c = component.getComponent())
            c->removeFromDesktop();
    }

    ScopedDesktopWindow (const ScopedDesktopWindow&) = delete;
    ScopedDesktopWindow& operator= (const ScopedDesktopWindow&) = delete;

    juce::ComponentPeer& peer()
    {
        auto* c = component.getComponent();

        if (c == nullptr || c->getPeer() == nullptr)
            throw std::logic_error ("the component of a ScopedDesktopWindow is gone or off the desktop");

        return *c->getPeer();
    }

private:
    juce::Component::SafePointer<juce::Component> component;
};

inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Renders a component and its children on a transparent background, in the component's coordinates.
inline juce::Image renderTransparent (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

inline void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (ROR_TEST_OUTPUT_DIR).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// Bounding box of the pixels whose alpha is above the threshold; empty when there are none.
inline juce::Rectangle<int> opaqueBounds (const juce::Image& image, int alphaThreshold = 0)
{
    int minX = image.getWidth(), minY = image.getHeight(), maxX = -1, maxY = -1;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (data.getPixelColour (x, y).getAlpha() > alphaThreshold)
            {
                minX = std::min (minX, x); maxX = std::max (maxX, x);
                minY = std::min (minY, y); maxY = std::max (maxY, y);
            }

    return maxX < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (minX, minY, maxX - minX + 1, maxY - minY + 1);
}

// Counts the pixels of an area that satisfy a predicate.
template <typename Predicate>
int countPixels (const juce::Image& image, juce::Rectangle<int> area, Predicate&& predicate)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                ++count;

    return count;
}

inline bool closeTo (juce::Colour actual, juce::uint32 expected, int tolerance = 3)
{
    const juce::Colour e (expected);
    return std::abs (actual.getRed() - e.getRed()) <= tolerance
        && std::abs (actual.getGreen() - e.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - e.getBlue()) <= tolerance
        && std::abs (actual.getAlpha() - e.getAlpha()) <= tolerance;
}

inline bool isCyanish (juce::Colour c)   { return c.getGreen() > 120 && c.getBlue() > 120 && c.getRed() < c.getGreen() - 60; }
inline bool isReddish (juce::Colour c)   { return c.getRed() > 120 && c.getGreen() < 60 && c.getBlue() < 60; }
inline bool isGreyish (juce::Colour c)   { return c.getRed() > 80 && std::abs (c.getRed() - c.getGreen()) < 12 && std::abs (c.getRed() - c.getBlue()) < 12; }
inline bool isBrightText (juce::Colour c) { return c.getBrightness() > 0.5f; }

// A mouse event as JUCE would deliver it to `target`, positions in the target's coordinates.
inline juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                                    juce::Point<float> downPosition, juce::ModifierKeys mods,
                                    int numberOfClicks = 1, bool wasDragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, downPosition, now, numberOfClicks, wasDragged);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

// A press and release at one point without movement.
inline void click (juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods = leftButton)
{
    target.mouseDown (mouseEvent (target, at, at, mods));
    target.mouseUp (mouseEvent (target, at, at, mods));
}

// Mouse events sent through a window's peer, as the windowing system delivers them: JUCE finds the
// component under the pointer, blocks what a modal component blocks and counts multiple clicks from the
// time stamps. Positions are in the window's coordinates. The time stamps come from one clock shared by
// every instance, and each gesture starts a second after the previous one, so separate gestures never
// count as one double-click.
class PeerMouse
{
public:
    explicit PeerMouse (juce::ComponentPeer& p) : peer (p) {}

    void move (juce::Point<float> at)    { send (at, {}, 20); }
    void press (juce::Point<float> at)   { send (at, leftButton, 10); }
    void dragTo (juce::Point<float> at)  { send (at, leftButton, 10); }
    void release (juce::Point<float> at) { send (at, {}, 10); }

    void click (juce::Point<float> at)
    {
        newGesture();
        move (at);
        press (at);
        release (at);
    }

    void doubleClick (juce::Point<float> at)
    {
        click (at);
        press (at);
        release (at);
    }

    // Press, move to `to` in a few steps, release there.
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        newGesture();
        move (from);
        press (from);
        for (int step = 1; step <= 4; ++step)
            dragTo (from + (to - from) * ((float) step / 4.0f));
        release (to);
    }

    void newGesture() { clock() = std::max (clock() + 1000, juce::Time::currentTimeMillis()); }

private:
    void send (juce::Point<float> at, juce::ModifierKeys mods, int afterMs)
    {
        clock() += afterMs;
        // The platform layer keeps the global modifier state in step with its events; do the same.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons()
                                                   .withFlags (mods.getRawFlags());
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clock());
    }

    static juce::int64& clock()
    {
        static juce::int64 now = juce::Time::currentTimeMillis();
        return now;
    }

    juce::ComponentPeer& peer;
};

// Records what a parameter tells the host, in order: "begin", "value", "end".
class ParameterRecorder : public juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override                { add ("value"); }
    void parameterGestureChanged (int, bool starting) override      { add (starting ? "begin" : "end"); }

    std::vector<std::string> events() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return recorded;
    }

    // True when every value change lies between a "begin" and its "end", and there is at least one.
    bool valuesInsideGestures() const
    {
        const auto e = events();
        bool open = false, sawValue = false;

        for (const auto& event : e)
        {
            if (event == "begin")      { if (open) return false; open = true; }
            else if (event == "end")   { if (! open) return false; open = false; }
            else                       { if (! open) return false; sawValue = true; }
        }

        return sawValue && ! open;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        recorded.clear();
    }

private:
    void add (const char* what)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        recorded.emplace_back (what);
    }

    juce::AudioProcessorParameter& parameter;
    mutable std::mutex mutex;
    std::vector<std::string> recorded;
};

inline juce::RangedAudioParameter& param (RoraduRarAudioProcessor& processor, const char* id)
{
    auto* p = processor.sharedData.apvts->getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

inline float rawValue (RoraduRarAudioProcessor& processor, const char* id)
{
    return processor.sharedData.apvts->getRawParameterValue (id)->load();
}

// Sets a parameter, given in its own units, the way a host does.
inline void setFromHost (RoraduRarAudioProcessor& processor, const char* id, float value)
{
    auto& p = param (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}
} // namespace controltest
