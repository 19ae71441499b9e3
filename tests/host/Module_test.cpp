// What a VST3 host learns about the module before it creates an instance: the scanner's description
// and the factory's two classes with their identifiers.

#include "host/HostedPlugin.h"

#include <pluginterfaces/base/ipluginbase.h>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

#include <cstring>

// The scanner must make exactly one description from the module, and its fields must match the
// expected names, category, version and channel counts.
TEST (HostedModule, ScannerFindsOneEffectWithItsIdentity)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, rorhost::modulePathForHost().getFullPathName());
    // The module path is printed on failure, so a wrong location shows at once.
    ASSERT_EQ (found.size(), 1) << rorhost::modulePathForHost().getFullPathName();

    const auto& d = *found.getFirst();
    EXPECT_EQ (d.name, juce::String ("RoraduRar2"));
    EXPECT_EQ (d.descriptiveName, juce::String ("RoraduRar2"));
    EXPECT_EQ (d.manufacturerName, juce::String ("roridod"));
    EXPECT_EQ (d.category, juce::String ("Fx|Restoration"));
    EXPECT_EQ (d.version, juce::String ("2.0.4"));
    EXPECT_EQ (d.pluginFormatName, juce::String ("VST3"));
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    // The bundle on disk must carry this file name.
    EXPECT_EQ (rorhost::moduleBundle().getFileName(), juce::String ("RoraduRar2.vst3"));
}

namespace
{
#if JUCE_WINDOWS
// The module's DLL inside the bundle, loaded and entered as a VST3 host does on Windows.
void* openLibrary (const juce::File& file) { return ::LoadLibraryW (file.getFullPathName().toWideCharPointer()); }
void* symbol (void* library, const char* name) { return reinterpret_cast<void*> (::GetProcAddress (static_cast<HMODULE> (library), name)); }
void closeLibrary (void* library) { ::FreeLibrary (static_cast<HMODULE> (library)); }
// LoadLibrary gives no message text here, so a failed load reports this fixed text.
const char* libraryError() { return "LoadLibrary failed"; }
// Used below to find the loadable binary anywhere under the bundle's Contents folder.
constexpr const char* libraryPattern = "*.vst3";
// Succeeds only when InitDll is exported and returns true; a missing entry counts as failure.
bool enter (void* library) { auto entry = reinterpret_cast<bool (PLUGIN_API*)()> (symbol (library, "InitDll")); return entry != nullptr && entry(); }
// ExitDll is called only when exported, and its result is ignored.
void leave (void* library) { if (auto exit = reinterpret_cast<bool (PLUGIN_API*)()> (symbol (library, "ExitDll"))) exit(); }
#else
// The module's shared library inside the bundle, opened and entered as a VST3 host does on Linux.
void* openLibrary (const juce::File& file) { return dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL); }
void* symbol (void* library, const char* name) { return dlsym (library, name); }
void closeLibrary (void* library) { dlclose (library); }
// Text of the most recent dl* failure, printed when opening fails.
const char* libraryError() { return dlerror(); }
constexpr const char* libraryPattern = "*.so";
// Succeeds only when ModuleEntry is exported and returns true; it is given the library handle.
bool enter (void* library) { auto entry = reinterpret_cast<bool (*) (void*)> (symbol (library, "ModuleEntry")); return entry != nullptr && entry (library); }
void leave (void* library) { if (auto exit = reinterpret_cast<bool (*)()> (symbol (library, "ModuleExit"))) exit(); }
#endif

// Opens and enters the module on construction, then leaves and closes it on destruction in the
// reverse order.
class OpenedModule
{
public:
    OpenedModule()
    {
        juce::Array<juce::File> libraries;
        // Recursive search for files that match libraryPattern under Contents.
        rorhost::moduleBundle().getChildFile ("Contents").findChildFiles (libraries, juce::File::findFiles, true, libraryPattern);

        // With no match or several matches, handle stays null, and the test fails at its handle
        // check.
        if (libraries.size() == 1)
            handle = openLibrary (libraries.getFirst());

        // The entry function is called only once the library is open.
        if (handle != nullptr)
            entered = enter (handle);
    }

    ~OpenedModule()
    {
        if (handle == nullptr)
            return;

        // The exit function runs only when the entry function succeeded, and always before the
        // library is closed.
        if (entered)
            leave (handle);

        closeLibrary (handle);
    }

    // Looks up GetPluginFactory on each call and returns null when the symbol is missing; the test
    // checks handle before calling this.
    Steinberg::IPluginFactory* factory() const
    {
        using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*)();
        auto get = reinterpret_cast<GetFactory> (symbol (handle, "GetPluginFactory"));
        return get != nullptr ? get() : nullptr;
    }

    // Public, so the test can check handle and entered directly.
    void* handle = nullptr;
    bool entered = false;
};

// Factory strings are 8-bit and are read as UTF-8 for comparison.
juce::String text (const Steinberg::char8* s) { return juce::String::fromUTF8 (s); }
} // namespace

TEST (HostedModule, FactoryPublishesComponentAndControllerClasses)
{
    OpenedModule module;
    ASSERT_NE (module.handle, nullptr) << libraryError();
    ASSERT_TRUE (module.entered);

    auto* factory = module.factory();
    ASSERT_NE (factory, nullptr);

    auto* again = module.factory();
    // Two calls must yield one and the same factory object.
    EXPECT_EQ (again, factory) << "one factory per loaded module";

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_EQ (text (info.vendor), juce::String ("roridod"));
    // kUnicode must be the only flag set.
    EXPECT_EQ (info.flags, Steinberg::PFactoryInfo::kUnicode);

    ASSERT_EQ (factory->countClasses(), 2);

    Steinberg::IPluginFactory2* factory2 = nullptr;
    // IPluginFactory2 is needed for getClassInfo2, which adds sub-categories, version and SDK
    // version to the class information.
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), Steinberg::kResultOk);
    ASSERT_NE (factory2, nullptr);

    const char* expectedCategories[] = { "Audio Module Class", "Component Controller Class" };

    // Index 0 must be the audio component and index 1 its controller.
    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expectedCategories[i]);
        Steinberg::PClassInfo2 c;
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), Steinberg::kResultOk);

        EXPECT_EQ (text (c.category), juce::String (expectedCategories[i]));
        EXPECT_EQ (text (c.name), juce::String ("RoraduRar2"));
        EXPECT_EQ (text (c.vendor), juce::String ("roridod"));
        EXPECT_EQ (text (c.subCategories), juce::String ("Fx|Restoration"));
        EXPECT_EQ (text (c.version), juce::String ("2.0.4"));
        EXPECT_TRUE (text (c.sdkVersion).startsWith ("VST 3.7")) << text (c.sdkVersion);
        EXPECT_EQ (c.cardinality, Steinberg::PClassInfo::kManyInstances);
        EXPECT_EQ (c.classFlags, 0u);

        // The identifier ends with the manufacturer code and then the plug-in code, in reading order.
        EXPECT_EQ (std::memcmp (c.cid + 8, "QrblTQV5", 8), 0)
            << juce::String::toHexString (reinterpret_cast<const juce::uint8*> (c.cid), 16);
    }

    // One release for each of the three references taken above: two from factory () and one from
    // queryInterface.
    factory2->release();
    again->release();
    factory->release();
}
