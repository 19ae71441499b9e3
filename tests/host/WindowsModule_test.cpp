// What Windows itself reads from the module's DLL: the version resource (as Explorer's properties page
// shows it) and the application manifest, read through the Windows API under Wine, and the editor as
// it appears on the (Xvfb) screen, saved as a PNG. Windows build only.

#include "host/HostedPlugin.h"

#if JUCE_WINDOWS

 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>

 #include <map>
 #include <set>
 #include <thread>
 #include <vector>

namespace
{
juce::File moduleDll()
{
    return rorhost::modulePathForHost();
}

juce::String versionString (std::vector<char>& block, const juce::String& name)
{
    void* value = nullptr;
    UINT length = 0;
    const auto path = "\\StringFileInfo\\040904E4\\" + name;

    if (! ::VerQueryValueW (block.data(), path.toWideCharPointer(), &value, &length) || value == nullptr)
        return "<missing>";

    return juce::String (static_cast<const wchar_t*> (value));
}

// The module's resources, loaded as data only: type -> names (numbers).
struct Resources
{
    Resources()
    {
        module = ::LoadLibraryExW (moduleDll().getFullPathName().toWideCharPointer(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);

        if (module == nullptr)
            return;

        ::EnumResourceTypesW (module, [] (HMODULE m, LPWSTR type, LONG_PTR self) -> BOOL {
            auto& names = reinterpret_cast<Resources*> (self)->names[IS_INTRESOURCE (type) ? (int) (ULONG_PTR) type : -1];
            ::EnumResourceNamesW (m, type, [] (HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) -> BOOL {
                reinterpret_cast<std::set<int>*> (list)->insert (IS_INTRESOURCE (name) ? (int) (ULONG_PTR) name : -1);
                return TRUE;
            }, reinterpret_cast<LONG_PTR> (&names));
            return TRUE;
        }, reinterpret_cast<LONG_PTR> (this));
    }

    ~Resources()
    {
        if (module != nullptr)
            ::FreeLibrary (module);
    }

    juce::String text (int type, int name) const
    {
        auto* found = ::FindResourceW (module, MAKEINTRESOURCEW (name), MAKEINTRESOURCEW (type));
        auto* loaded = found != nullptr ? ::LoadResource (module, found) : nullptr;

        if (loaded == nullptr)
            return {};

        return juce::String::fromUTF8 (static_cast<const char*> (::LockResource (loaded)), (int) ::SizeofResource (module, found));
    }

    HMODULE module = nullptr;
    std::map<int, std::set<int>> names;
};
} // namespace

TEST (WindowsModule, VersionResourceAsWindowsReadsIt)
{
    const auto path = moduleDll().getFullPathName();
    ASSERT_TRUE (moduleDll().existsAsFile()) << path;

    DWORD ignored = 0;
    const auto size = ::GetFileVersionInfoSizeW (path.toWideCharPointer(), &ignored);
    ASSERT_GT (size, 0u) << "no version resource";
    std::vector<char> block (size);
    ASSERT_TRUE (::GetFileVersionInfoW (path.toWideCharPointer(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE (::VerQueryValueW (block.data(), L"\\", reinterpret_cast<void**> (&fixed), &length));
    ASSERT_GE (length, sizeof (VS_FIXEDFILEINFO));
    EXPECT_EQ (fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ (fixed->dwFileVersionMS, 0x00020000u) << "file version 2.0.4.0";
    EXPECT_EQ (fixed->dwFileVersionLS, 0x00040000u) << "file version 2.0.4.0";
    EXPECT_EQ (fixed->dwProductVersionMS, 0u) << "product version 0.0.0.0";
    EXPECT_EQ (fixed->dwProductVersionLS, 0u) << "product version 0.0.0.0";
    EXPECT_EQ (fixed->dwFileFlags, 0u);
    EXPECT_EQ (fixed->dwFileOS, 0u);
    EXPECT_EQ (fixed->dwFileType, 0u);
    EXPECT_EQ (fixed->dwFileSubtype, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE (::VerQueryValueW (block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**> (&translation), &length));
    ASSERT_EQ (length, 4u) << "one language and code page pair";
    EXPECT_EQ (translation[0], 0x0409);
    EXPECT_EQ (translation[1], 0x04E4);

    const struct { const char* name; const char* value; } strings[] = {
        { "CompanyName", "roridod" },       { "FileDescription", "RoraduRar2" }, { "FileVersion", "2.0.4" },
        { "ProductName", "RoraduRar2" },    { "ProductVersion", "2.0.4" },
    };

    for (const auto& s : strings)
    {
        const auto value = versionString (block, s.name);
        std::printf ("StringFileInfo\\040904E4\\%s = \"%s\"\n", s.name, value.toRawUTF8());
        EXPECT_EQ (value, juce::String (s.value)) << s.name;
    }
}

TEST (WindowsModule, ManifestAndNoOtherResources)
{
    Resources resources;
    ASSERT_NE (resources.module, nullptr) << moduleDll().getFullPathName();

    // A version resource (16) numbered 1 and a manifest (24) numbered 2, the number of a library's
    // manifest; nothing else.
    const std::map<int, std::set<int>> expected { { 16, { 1 } }, { 24, { 2 } } };
    EXPECT_TRUE (resources.names == expected);

    for (const auto& [type, names] : resources.names)
        for (auto name : names)
            std::printf ("resource type %d, name %d\n", type, name);

    const auto manifest = juce::parseXML (resources.text (24, 2));
    ASSERT_NE (manifest, nullptr) << "the manifest is not XML";
    EXPECT_EQ (manifest->getTagName(), juce::String ("assembly"));

    auto* level = manifest->getChildByName ("trustInfo");
    for (auto* tag : { "security", "requestedPrivileges", "requestedExecutionLevel" })
        level = level != nullptr ? level->getChildByName (tag) : nullptr;

    ASSERT_NE (level, nullptr) << "no requestedExecutionLevel";
    EXPECT_EQ (level->getStringAttribute ("level"), juce::String ("asInvoker"));
    EXPECT_EQ (level->getStringAttribute ("uiAccess"), juce::String ("false"));

    int dependencies = 0;

    for (auto* dependency : manifest->getChildWithTagNameIterator ("dependency"))
    {
        ++dependencies;
        auto* identity = dependency->getChildByName ("dependentAssembly");
        identity = identity != nullptr ? identity->getChildByName ("assemblyIdentity") : nullptr;
        ASSERT_NE (identity, nullptr);
        EXPECT_EQ (identity->getStringAttribute ("type"), juce::String ("win32"));
        EXPECT_EQ (identity->getStringAttribute ("name"), juce::String ("Microsoft.Windows.Common-Controls"));
        EXPECT_EQ (identity->getStringAttribute ("version"), juce::String ("6.0.0.0"));
        EXPECT_EQ (identity->getStringAttribute ("publicKeyToken"), juce::String ("6595b64144ccf1df"));
    }

    EXPECT_EQ (dependencies, 1);
}

namespace
{
// The pixels of a window as they are on the screen (the host's window with the plug-in's child window
// in it), copied through GDI.
juce::Image capture (HWND window)
{
    RECT area {};
    ::GetClientRect (window, &area);
    const int width = area.right - area.left, height = area.bottom - area.top;

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    auto* screen = ::GetDC (window);
    auto* memory = ::CreateCompatibleDC (screen);
    void* bits = nullptr;
    auto* bitmap = ::CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* previous = ::SelectObject (memory, bitmap);
    ::BitBlt (memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ::GdiFlush();

    juce::Image image (juce::Image::RGB, width, height, false);
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto bgr = static_cast<const juce::uint32*> (bits)[y * width + x];
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) (bgr >> 16), (juce::uint8) (bgr >> 8), (juce::uint8) bgr));
            }
    }

    ::SelectObject (memory, previous);
    ::DeleteObject (bitmap);
    ::DeleteDC (memory);
    ::ReleaseDC (window, screen);
    return image;
}

bool waitFor (const std::function<bool()>& condition, int milliseconds = 3000)
{
    for (int waited = 0; waited < milliseconds && ! condition(); waited += 10)
        rorhost::pumpMessages (10);

    return condition();
}
} // namespace

using HostedWindowsEditor = HostedPluginTest;

TEST_F (HostedWindowsEditor, SnapshotOfTheEditorOnTheScreen)
{
    ASSERT_EQ (rorhost::prepareAndWaitForLatency (*plugin, sampleRate, blockSize, 5120), 5120);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (0);
    editor->setVisible (true);
    EXPECT_TRUE (waitFor ([&] { return editor->getWidth() == 650 && editor->getHeight() == 515; }))
        << editor->getWidth() << " x " << editor->getHeight();

    // Three seconds of decaying tones and noise on an audio thread, roughly in real time, while the
    // message loop runs, so the displays have something to show.
    std::thread audio ([this] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);

        for (int b = 0; b < 280; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto t = (double) (b * blockSize + i) / sampleRate;
                const auto level = 0.3 * std::exp (-std::fmod (t, 0.6) / 0.2);
                const auto v = (float) (level * (std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t) + 0.3 * (random.nextFloat() - 0.5f)));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }

            plugin->processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });

    rorhost::pumpMessages (3500);
    audio.join();
    rorhost::pumpMessages (100);

    // JUCE on Windows hands its repaints to the window system at the display's vertical blank, which
    // it waits for through DXGI; Wine on Xvfb offers no such output, so the plug-in's own repaints
    // never reach the screen there. Windows repaints everything on request, as it does when a window
    // is uncovered, so the displays are drawn as they are now.
    const auto window = static_cast<HWND> (editor->getWindowHandle());
    ::RedrawWindow (window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    rorhost::pumpMessages (50);

    const auto image = capture (window);
    EXPECT_EQ (image.getWidth(), 650);
    EXPECT_EQ (image.getHeight(), 515);

    const auto file = juce::File (ROR_TEST_OUTPUT_DIR).getChildFile ("host-editor-windows.png");
    file.deleteFile();
    {
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    }
    std::printf ("editor snapshot: %s\n", file.getFullPathName().toRawUTF8());

    // A painted editor, not an empty or black window: many colours (the logo, the displays, the
    // anti-aliased text).
    std::set<juce::uint32> colours;

    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 200u);

    // The waveform display (the black panel under the header) shows the audio that ran.
    int lit = 0;

    for (int y = 62; y < 218; ++y)
        for (int x = 10; x < 640; ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.3f)
                ++lit;

    EXPECT_GT (lit, 5000) << "the waveform display is empty";

    editor->removeFromDesktop();
    rorhost::pumpMessages (50);
    editor.reset();
}

#endif
