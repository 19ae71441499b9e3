/*
 * Reads the window tree and the on-screen pixels of a given X11 window through a display
 * connection that NativeWindows opens itself. Connection opens the default display when
 * constructed and closes it when destroyed; isOpen reports whether opening worked, and tree and
 * capture return empty results when it did not or when the window id is 0. tree walks the
 * hierarchy depth first from the given window, recording level, size, viewability and whether each
 * window draws, with X errors silenced for the walk. capture maps the window's origin to root
 * coordinates and copies that area of the root window into an RGB image.
 */
#include "host/NativeWindows.h"

#if ! JUCE_WINDOWS

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace rorhost
{
struct NativeWindows::Connection
{
    // Opens the display named by the environment; display stays null when that fails, which isOpen
    // reports.
    Display* display = XOpenDisplay (nullptr);

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

namespace
{
// Pre-order walk: the window is pushed before its children, and each child sits one level deeper
// than its parent.
void addWindow (Display* display, Window window, int level, bool parentViewable, std::vector<NativeWindow>& windows)
{
    XWindowAttributes attributes {};

    // A zero status means the window is gone, so it and its whole subtree are left out.
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return;

    // IsViewable already requires every ancestor to be mapped; the flag is passed down for clarity.
    const auto viewable = parentViewable && attributes.map_state == IsViewable;
    windows.push_back ({ (unsigned long) window, level, attributes.width, attributes.height, viewable,
                         attributes.c_class == InputOutput });

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    // A failed query keeps the window itself but records none of its children.
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return;

    for (unsigned int i = 0; i < count; ++i)
        addWindow (display, children[i], level + 1, viewable, windows);

    if (children != nullptr)
        XFree (children);
}
} // namespace

NativeWindows::NativeWindows() : connection (std::make_unique<Connection>()) {}

NativeWindows::~NativeWindows() = default;

bool NativeWindows::isOpen() const { return connection->display != nullptr; }

std::vector<NativeWindow> NativeWindows::tree (unsigned long window) const
{
    std::vector<NativeWindow> windows;

    if (isOpen() && window != 0)
    {
        // A window may go between the questions; its error is no failure of this program.
        auto* previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        // The second XSync makes errors caused by the walk arrive while the silent handler is
        // still installed.
        XSync (connection->display, False);
        addWindow (connection->display, (Window) window, 0, true, windows);
        XSync (connection->display, False);
        XSetErrorHandler (previous);
    }

    return windows;
}

juce::Image NativeWindows::capture (unsigned long window) const
{
    if (! isOpen() || window == 0)
        return {};

    auto* display = connection->display;
    XWindowAttributes attributes {};

    // A window that is gone or not viewable gives a null image.
    if (XGetWindowAttributes (display, (Window) window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    const auto root = DefaultRootWindow (display);
    int x = 0, y = 0;
    Window child = 0;
    // The window's top-left corner in root coordinates; child is not used.
    XTranslateCoordinates (display, (Window) window, root, 0, 0, &x, &y, &child);

    // Reading from the root window includes whatever any window draws inside that area.
    auto* xImage = XGetImage (display, root, x, y, (unsigned int) attributes.width, (unsigned int) attributes.height,
                              AllPlanes, ZPixmap);

    if (xImage == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);

    {
        // The BitmapData lives in its own scope, so the pixel writes are complete before the image
        // is returned.
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int row = 0; row < attributes.height; ++row)
            for (int column = 0; column < attributes.width; ++column)
            {
                const auto value = XGetPixel (xImage, column, row);
                // The masks and shifts of 16 and 8 fit red, green and blue in bits 16-23, 8-15 and
                // 0-7; for example, 0x336699 gives red 0x33, green 0x66, blue 0x99.
                pixels.setPixelColour (column, row, juce::Colour ((juce::uint8) ((value & xImage->red_mask) >> 16),
                                                                  (juce::uint8) ((value & xImage->green_mask) >> 8),
                                                                  (juce::uint8) (value & xImage->blue_mask)));
            }
    }

    // Frees the XImage once its pixels have been copied.
    XDestroyImage (xImage);
    return image;
}
} // namespace rorhost

#endif
