// One main for every test program: JUCE's GUI machinery is initialised for the whole run, and a JUCE
// assertion logged anywhere (on any thread) fails the test that is running, or the run as a whole.
//
// The run gets a private home folder, so per-user settings written by the tests never touch the real
// user's files (JUCE resolves ~/.config from HOME on Linux), and X errors are ignored the way a host
// ignores them: without a window manager (Xvfb) the first window would otherwise end the process.
// On Windows (the cross build, run under Wine) neither applies: settings go to the Wine prefix of the
// build folder, and there is no X connection of the program's own.
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>
#if ! JUCE_WINDOWS
 #include <dlfcn.h>
#endif

namespace
{
class AssertionLogger final : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message.toStdString();
    }
};

#if ! JUCE_WINDOWS
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

struct PrivateHome
{
    PrivateHome()
    {
        char pattern[] = "/tmp/roradurar-test-home-XXXXXX";
        if (const char* made = ::mkdtemp (pattern))
        {
            folder = made;
            ::setenv ("HOME", made, 1);
            ::setenv ("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
        }
    }

    ~PrivateHome()
    {
        if (! folder.empty())
            juce::File (folder).deleteRecursively();
    }

    std::string folder;
};
#else
void ignoreXErrors() {}
struct PrivateHome {};
#endif
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    PrivateHome home;
    ignoreXErrors();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        AssertionLogger logger;
        juce::Logger::setCurrentLogger (&logger);

        result = RUN_ALL_TESTS();

        juce::Logger::setCurrentLogger (nullptr);
    }
    return result;
}
