// The identity a VST3 host reads from the built module: the factory's information, both class
// identifiers byte for byte, and the program list of an instance. The module is opened with
// juce::DynamicLibrary and entered the way a VST3 host enters it on each platform; the program list is
// read through the component's own unit interface.

#include "host/HostedPlugin.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <array>
#include <cstring>

namespace
{
using Bytes16 = std::array<juce::uint8, 16>;

// The class identifiers, written out from their four words:
//   component  0xABCDEF01 0x9182FAEB 'Qrbl' 'TQV5'
//   controller 0xABCDEF01 0x1234ABCD 'Qrbl' 'TQV5'
// On Windows the identifiers are COM GUIDs: the first word is stored little-endian, the second as its
// upper and then its lower 16 bits, each little-endian; the last two words in reading order. Elsewhere
// all four words are stored in reading order.
#if JUCE_WINDOWS
const Bytes16 componentId  { 0x01, 0xEF, 0xCD, 0xAB,  0x82, 0x91, 0xEB, 0xFA,  'Q', 'r', 'b', 'l',  'T', 'Q', 'V', '5' };
const Bytes16 controllerId { 0x01, 0xEF, 0xCD, 0xAB,  0x34, 0x12, 0xCD, 0xAB,  'Q', 'r', 'b', 'l',  'T', 'Q', 'V', '5' };
#else
const Bytes16 componentId  { 0xAB, 0xCD, 0xEF, 0x01,  0x91, 0x82, 0xFA, 0xEB,  'Q', 'r', 'b', 'l',  'T', 'Q', 'V', '5' };
const Bytes16 controllerId { 0xAB, 0xCD, 0xEF, 0x01,  0x12, 0x34, 0xAB, 0xCD,  'Q', 'r', 'b', 'l',  'T', 'Q', 'V', '5' };
#endif

juce::String hex (const void* data) { return juce::String::toHexString (data, 16, 1); }

bool sameId (const Steinberg::TUID id, const Bytes16& expected) { return std::memcmp (id, expected.data(), 16) == 0; }

juce::String text (const Steinberg::char8* s) { return juce::String::fromUTF8 (s); }
juce::String text (const Steinberg::Vst::String128 s) { return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (s))); }

// The module's binary: the bundle itself when it is a single file, otherwise the one library in the
// bundle's Contents/<architecture>/ folder.
juce::File moduleBinary()
{
    const auto bundle = rorhost::moduleBundle();

    if (bundle.existsAsFile())
        return bundle;

    juce::Array<juce::File> found;
    bundle.getChildFile ("Contents").findChildFiles (found, juce::File::findFiles, true, "*.so;*.vst3");
    return found.size() == 1 ? found.getFirst() : juce::File();
}

// The module loaded and entered as a host does (InitDll on Windows, ModuleEntry on Linux), and left
// again when this goes out of scope.
class EnteredModule
{
public:
    EnteredModule()
    {
        const auto binary = moduleBinary();

        if (binary == juce::File() || ! library.open (binary.getFullPathName()))
            return;

       #if JUCE_WINDOWS
        if (auto entry = reinterpret_cast<bool (*)()> (library.getFunction ("InitDll")))
            entered = entry();
       #else
        if (auto entry = reinterpret_cast<bool (*) (void*)> (library.getFunction ("ModuleEntry")))
            entered = entry (library.getNativeHandle());
       #endif
    }

    ~EnteredModule()
    {
        if (! entered)
            return;

       #if JUCE_WINDOWS
        if (auto exit = reinterpret_cast<bool (*)()> (library.getFunction ("ExitDll")))
            exit();
       #else
        if (auto exit = reinterpret_cast<bool (*)()> (library.getFunction ("ModuleExit")))
            exit();
       #endif
    }

    // A new reference to the module's factory (the caller releases it), or null.
    Steinberg::IPluginFactory* factory()
    {
        using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*)();
        auto get = reinterpret_cast<GetFactory> (library.getFunction ("GetPluginFactory"));
        return get != nullptr ? get() : nullptr;
    }

    bool entered = false;

private:
    juce::DynamicLibrary library;
};

// The component object behind an instance of JUCE's host.
struct ComponentOf final : juce::ExtensionsVisitor
{
    explicit ComponentOf (juce::AudioPluginInstance& instance) { instance.getExtensions (*this); }
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

    Steinberg::Vst::IComponent* component = nullptr;
};

template <class Interface>
struct Released
{
    ~Released() { if (p != nullptr) p->release(); }
    Interface* p = nullptr;
};
} // namespace

TEST (HostedIdentity, FactoryNamesTheMakerWithAddresses)
{
    EnteredModule module;
    ASSERT_TRUE (module.entered) << moduleBinary().getFullPathName();

    Released<Steinberg::IPluginFactory> factory { module.factory() };
    ASSERT_NE (factory.p, nullptr);

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory.p->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_EQ (text (info.vendor), juce::String ("roridod"));
    EXPECT_EQ (text (info.url), juce::String ("https://roridod.example"));
    EXPECT_EQ (text (info.email), juce::String ("support@roridod.example"));
    EXPECT_EQ (info.flags, 16) << "Unicode class information only";
}

TEST (HostedIdentity, ClassIdentifiersInFull)
{
    EnteredModule module;
    ASSERT_TRUE (module.entered) << moduleBinary().getFullPathName();

    Released<Steinberg::IPluginFactory> factory { module.factory() };
    ASSERT_NE (factory.p, nullptr);
    ASSERT_EQ (factory.p->countClasses(), 2);

    const struct { const char* category; const Bytes16& id; } expected[] = {
        { "Audio Module Class",         componentId },
        { "Component Controller Class", controllerId },
    };

    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo c;
        ASSERT_EQ (factory.p->getClassInfo (i, &c), Steinberg::kResultOk);
        SCOPED_TRACE (text (c.category).toStdString());

        EXPECT_EQ (text (c.category), juce::String (expected[i].category));
        EXPECT_TRUE (sameId (c.cid, expected[i].id)) << hex (c.cid) << "\nexpected\n" << hex (expected[i].id.data());
    }

    // The component names its controller by the same identifier.
    Released<Steinberg::Vst::IComponent> component;
    ASSERT_EQ (factory.p->createInstance (reinterpret_cast<Steinberg::FIDString> (componentId.data()),
                                          Steinberg::Vst::IComponent::iid,
                                          reinterpret_cast<void**> (&component.p)),
               Steinberg::kResultOk);
    ASSERT_NE (component.p, nullptr);

    Steinberg::TUID named {};
    EXPECT_EQ (component.p->getControllerClassId (named), Steinberg::kResultOk);
    EXPECT_TRUE (sameId (named, controllerId)) << hex (named);
}

using HostedPrograms = HostedPluginTest;

TEST_F (HostedPrograms, OneProgramNamedDefault)
{
    // The component publishes one program list, holding one program, which has that name. (JUCE's
    // host lists programs only for a plug-in with a program-change parameter, which JUCE's client
    // adds only for more than one program, so the list is read from the component itself.)
    auto* component = ComponentOf (*plugin).component;
    ASSERT_NE (component, nullptr);

    Released<Steinberg::Vst::IUnitInfo> units;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units.p)), Steinberg::kResultOk);
    ASSERT_NE (units.p, nullptr);
    ASSERT_EQ (units.p->getProgramListCount(), 1);

    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units.p->getProgramListInfo (0, list), Steinberg::kResultOk);
    ASSERT_EQ (list.programCount, 1);

    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units.p->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (text (name), juce::String ("Default"));
}
