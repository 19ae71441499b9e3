// The processor object: bus rule, fixed answers to the host, construction and teardown, the editor
// factory and the look-and-feel that all processors of the module share.

#include "processing/PluginProcessor.h"
#include "ui/RoridodLookandFeel.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Set = juce::AudioChannelSet;

juce::AudioProcessor::BusesLayout layoutOf (const Set& input, const Set& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}
} // namespace

TEST (Processor, BusRuleAcceptsOnlyMatchingMonoOrStereo)
{
    // Two channels, but not left and right.
    Set surroundPair;
    surroundPair.addChannel (Set::leftSurround);
    surroundPair.addChannel (Set::rightSurround);

    const struct { const char* name; Set in, out; bool accepted; } cases[] = {
        { "mono in, mono out",         Set::mono(),       Set::mono(),       true },
        { "stereo in, stereo out",     Set::stereo(),     Set::stereo(),     true },
        { "mono in, stereo out",       Set::mono(),       Set::stereo(),     false },
        { "stereo in, mono out",       Set::stereo(),     Set::mono(),       false },
        { "disabled in, stereo out",   Set::disabled(),   Set::stereo(),     false },
        { "stereo in, disabled out",   Set::stereo(),     Set::disabled(),   false },
        { "disabled in, disabled out", Set::disabled(),   Set::disabled(),   false },
        { "Ls+Rs in, Ls+Rs out",       surroundPair,      surroundPair,      false },
        { "stereo in, Ls+Rs out",      Set::stereo(),     surroundPair,      false },
        { "LCR in, LCR out",           Set::createLCR(),  Set::createLCR(),  false },
        { "5.1 in, 5.1 out",           Set::create5point1(), Set::create5point1(), false },
    };

    RoraduRarAudioProcessor p;

    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.name;

    // A refused layout changes nothing: the processor keeps its stereo default.
    EXPECT_FALSE (p.setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    EXPECT_TRUE (p.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);

    // Buses can be neither added nor removed.
    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canRemoveBus (false));
}

TEST (Processor, FreshInstanceGivesTheFixedAnswers)
{
    RoraduRarAudioProcessor p;

    EXPECT_EQ (p.getName(), juce::String ("RoraduRar2"));
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String ("Default"));
    EXPECT_EQ (p.getProgramName (1), juce::String());
    p.setCurrentProgram (3);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String ("Default"));
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getLatencySamples(), 0);

    // Buses: one stereo "Input", one stereo "Output", both active.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());

    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (p.getBypassParameter());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->paramID, juce::String ("bypass"));
    EXPECT_FALSE (bypass->get());
    EXPECT_EQ (p.getBypassParameter(), p.getParameters()[4]);
}

TEST (Processor, ConstructionLinksTheExchangeBlockAndTheBandSplits)
{
    RoraduRarAudioProcessor p;

    // The editor reaches the parameters through sharedData from the very start.
    auto* apvts = p.sharedData.apvts;
    ASSERT_NE (apvts, nullptr);
    EXPECT_EQ (&apvts->processor, &p);
    EXPECT_EQ (apvts->state.getType(), juce::Identifier ("RoraduRar2"));
    EXPECT_EQ (apvts->undoManager, nullptr);

    EXPECT_EQ (apvts->getRawParameterValue ("band1-2")->load(), 300.0f);
    EXPECT_EQ (apvts->getRawParameterValue ("band2-3")->load(), 2000.0f);

    // Construction stays cheap: nothing is sized for audio before the first preparation.
    EXPECT_TRUE (p.sharedData.inputSpectrumFifo.slots.empty());
    EXPECT_TRUE (p.sharedData.outputWaveform.samples.empty());
}

TEST (Processor, AllProcessorsOfTheModuleShareOneLookAndFeel)
{
    using SharedLookAndFeel = juce::SharedResourcePointer<RoridodLookandFeel>;

    // Each probe below counts once itself.
    {
        auto first = std::make_unique<RoraduRarAudioProcessor>();
        RoridodLookandFeel* instance = nullptr;
        {
            SharedLookAndFeel probe;
            EXPECT_EQ (probe.getReferenceCount(), 2);
            instance = probe;
        }

        auto second = std::make_unique<RoraduRarAudioProcessor>();
        {
            SharedLookAndFeel probe;
            EXPECT_EQ (probe.getReferenceCount(), 3);
            EXPECT_EQ ((RoridodLookandFeel*) probe, instance) << "the second processor created its own";
        }

        first.reset();
        {
            SharedLookAndFeel probe;
            EXPECT_EQ (probe.getReferenceCount(), 2);
            EXPECT_EQ ((RoridodLookandFeel*) probe, instance);
        }
    }

    // The last processor is gone: nobody holds the look-and-feel any more, so it was deleted and the
    // next holder creates a new one.
    SharedLookAndFeel probe;
    EXPECT_EQ (probe.getReferenceCount(), 1);
}

TEST (Processor, EditorGetsTheSharedLookAndFeelEveryTimeItOpens)
{
    auto p = std::make_unique<RoraduRarAudioProcessor>();
    juce::SharedResourcePointer<RoridodLookandFeel> shared;

    for (int opening = 0; opening < 2; ++opening)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (p->getActiveEditor(), editor.get());
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), static_cast<juce::LookAndFeel*> (shared));
        EXPECT_EQ (&editor->getLookAndFeel(), static_cast<juce::LookAndFeel*> (shared));

        // The client closes the editor before it opens the next one.
        p->editorBeingDeleted (editor.get());
        editor.reset();
        EXPECT_EQ (p->getActiveEditor(), nullptr);
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (Processor, DestroyingTheProcessorClosesAnOpenEditorFirst)
{
    auto p = std::make_unique<RoraduRarAudioProcessor>();
    juce::Component::SafePointer<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    ASSERT_NE (editor.getComponent(), nullptr);

    // The editor's destructor still uses the processor's members (the settings holder), and JUCE
    // asserts when a processor dies with an active editor: either fault would show here.
    p.reset();
    EXPECT_EQ (editor.getComponent(), nullptr);

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
