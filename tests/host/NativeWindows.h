#pragma once

// The X11 windows of a component on the desktop, as the X server has them, read through a connection of
// this program's own (not the one JUCE draws through), so that what is seen is what the server shows
// and not what either copy of JUCE believes. Linux only: Xlib stays inside NativeWindows.cpp.

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace rorhost
{
struct NativeWindow
{
    unsigned long id = 0;
    int level = 0; // 0 for the window asked about, 1 for its children, and so on
    int width = 0, height = 0;
    bool viewable = false; // mapped, and every ancestor mapped too
    bool drawn = true;     // false for an input-only window, which shows no pixels of its own
};

class NativeWindows
{
public:
    NativeWindows();
    ~NativeWindows();

    bool isOpen() const;

    // The window and every window below it, each parent before its children; empty when the window
    // does not exist (any more).
    std::vector<NativeWindow> tree (unsigned long window) const;

    // What the screen shows in the window's area (read from the root window, so the pixels of every
    // window inside it are included); a null image when the window is not on screen.
    juce::Image capture (unsigned long window) const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace rorhost
