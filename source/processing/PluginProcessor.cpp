#include "processing/PluginProcessor.h"

#include "processing/Parameters.h"
#include "ui/PluginEditor.h"
#include "ui/RoridodLookandFeel.h"

#include <cmath>
#include <cstring>

namespace
{
const juce::Identifier stateType { "RoraduRar2" };
constexpr const char* versionAttribute = "current_version";

// A restored "PARAM" child whose value reads as NaN (the text "nan", which JUCE parses as a number)
// would pass straight through the parameter's range limits into the audio path. Such a value is
// unreadable, so the child is treated like a missing one: its parameter keeps the value it has. Other
// out-of-range values, infinities included, are limited to the parameter's range as usual.
void dropUnreadableParameterValues (juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto value = tree.getChild (i).getProperty ("value");

        if (! value.isVoid() && std::isnan ((float) value))
            tree.removeChild (i, nullptr);
    }
}

// Text between the elements of a loaded document has no place in a value tree (JUCE would turn it into
// an invalid child); it is dropped before the tree is built.
void removeTextElements (juce::XmlElement& element)
{
    for (auto* child = element.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (child->isTextElement())
            element.removeChildElement (child, true);
        else
            removeTextElements (*child);

        child = next;
    }
}

// When the value-tree state adopts a tree that lacks the child of a parameter, it adds the child
// without a value, which resets the parameter to its default. A restored state must leave such a
// parameter as it is, so the missing children are added here with the current values.
void addMissingParameterValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto* param : apvts.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);

        if (ranged == nullptr || tree.getChildWithProperty ("id", ranged->paramID).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", ranged->paramID, nullptr);
        child.setProperty ("value", apvts.getRawParameterValue (ranged->paramID)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }
}

// Reads the XML document of a saved-state block (JUCE's binary XML: magic number, text length, text),
// or nothing when the block is unreadable. On top of the checks of JUCE's reader it rejects two kinds
// of damage that the reader would let through:
// - text that is not valid UTF-8: the reader's decoder would read past the end of the host's buffer
//   when the text ends inside a multi-byte sequence;
// - a document cut short inside the start tag of its root element: JUCE's parser returns such a root
//   as a complete element, without children and with whatever attributes it got. A complete document
//   ends with the '>' of its root element.
// The text is checked on a zero-padded copy, so nothing beyond the block is ever read.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    constexpr int headerSize = 8;
    constexpr juce::uint32 magicNumber = 0x21324356; // "VC2!"

    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto textLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (juce::ByteOrder::littleEndianInt (bytes) != magicNumber || textLength <= 0)
        return {};

    const auto numBytes = juce::jmin (sizeInBytes - headerSize, textLength);
    juce::HeapBlock<char> padded ((size_t) numBytes + 4, true);
    std::memcpy (padded.get(), bytes + headerSize, (size_t) numBytes);

    if (! juce::CharPointer_UTF8::isValidString (padded.get(), numBytes))
        return {};

    if (! juce::String::fromUTF8 (padded.get(), numBytes).trimEnd().endsWithChar ('>'))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}
} // namespace

RoraduRarAudioProcessor::RoraduRarAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, createParameterLayout()),
      filterProcessor (apvts, &sharedData)
{
    // Every editor panel reaches the parameters through this pointer, already while it is built.
    sharedData.apvts = &apvts;
    band12Value = apvts.getRawParameterValue ("band1-2");
    band23Value = apvts.getRawParameterValue ("band2-3");
}

RoraduRarAudioProcessor::~RoraduRarAudioProcessor()
{
    // JUCE's clients normally close the editor first; if one is still open it goes before any member.
    if (auto* editor = getActiveEditor())
    {
        editorBeingDeleted (editor);
        delete editor;
    }
}

const juce::String RoraduRarAudioProcessor::getName() const { return "RoraduRar2"; }

double RoraduRarAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool RoraduRarAudioProcessor::acceptsMidi() const { return false; }
bool RoraduRarAudioProcessor::producesMidi() const { return false; }
bool RoraduRarAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* RoraduRarAudioProcessor::getBypassParameter() const
{
    return apvts.getParameter ("bypass");
}

juce::AudioProcessorEditor* RoraduRarAudioProcessor::createEditor()
{
    lookAndFeel->installAsDefault();
    return new RoraduRarAudioProcessorEditor (*this);
}

bool RoraduRarAudioProcessor::hasEditor() const { return true; }

int RoraduRarAudioProcessor::getNumPrograms() { return 1; }
int RoraduRarAudioProcessor::getCurrentProgram() { return 0; }
void RoraduRarAudioProcessor::setCurrentProgram (int) {}

// The one program carries a name: JUCE's VST3 client publishes it in a program list, and hosts and
// validators expect every program there to be named.
const juce::String RoraduRarAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void RoraduRarAudioProcessor::changeProgramName (int, const juce::String&) {}

void RoraduRarAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    const auto xml = state.createXml();

    // A state that never carried a version gets the running one; a loaded version is kept for good.
    if (version.isEmpty())
        version = JucePlugin_VersionString;

    xml->setAttribute (versionAttribute, version);
    copyXmlToBinary (*xml, destData);
}

void RoraduRarAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);

    if (xml == nullptr)
        return;

    // The root tag is compared ignoring letter case (what juce::XmlElement::hasTagName does, minus its
    // debug assertion about case-differing tags, which saved projects may legitimately contain).
    if (xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
    {
        removeTextElements (*xml);
        auto tree = juce::ValueTree::fromXml (*xml);
        dropUnreadableParameterValues (tree);
        addMissingParameterValues (tree, apvts);
        apvts.replaceState (tree);
    }

    // Attribute names compare exactly; an empty version is no version.
    const auto loadedVersion = xml->getStringAttribute (versionAttribute);

    if (loadedVersion.isNotEmpty())
        version = loadedVersion;
}

bool RoraduRarAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RoraduRarAudioProcessor();
}
