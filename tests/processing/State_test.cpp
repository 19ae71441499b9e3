// The saved state: block layout, round trips, version adoption, the root tag rule and every kind of
// block that must be ignored, including a few thousand random and truncated ones.

#include "processing/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Values = std::vector<float>;

Values plainValues (RoraduRarAudioProcessor& p)
{
    Values values;

    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        values.push_back (p.sharedData.apvts->getRawParameterValue (ranged->paramID)->load());
    }

    return values;
}

juce::RangedAudioParameter& parameter (RoraduRarAudioProcessor& p, const char* id)
{
    return *p.sharedData.apvts->getParameter (id);
}

float plainValue (RoraduRarAudioProcessor& p, const char* id)
{
    return p.sharedData.apvts->getRawParameterValue (id)->load();
}

void setPlain (RoraduRarAudioProcessor& p, const char* id, float value)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

// Moves every parameter to a legal value away from its default.
void setAllParameters (RoraduRarAudioProcessor& p, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (unit (rng));
}

juce::MemoryBlock save (RoraduRarAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (RoraduRarAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A block in the binary-XML layout, written byte by byte: magic "VC2!", the text length, the text and
// a terminating zero.
juce::MemoryBlock binaryXml (const std::string& text, int lengthField)
{
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) lengthField);
    block.append (&length, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);
    return block;
}

juce::MemoryBlock binaryXml (const std::string& text) { return binaryXml (text, (int) text.size()); }

std::string document (const std::string& rootTag, const std::string& rootAttributes, const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + rootTag + rootAttributes + ">" + children + "</" + rootTag + ">";
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const char*> (block.getData());
    return juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) block.getSize() - 9));
}

juce::String savedVersion (RoraduRarAudioProcessor& p)
{
    return xmlOf (save (p))->getStringAttribute ("current_version");
}

// JUCE's XML parser accepts some element and attribute names that its XmlElement then flags with a
// debug assertion (a logged line that changes nothing). Blocks damaged at random produce such names, so
// while they are parsed those lines are expected; any other assertion still fails the test.
class ToleratedXmlNameAssertions final : public juce::Logger
{
public:
    ToleratedXmlNameAssertions() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~ToleratedXmlNameAssertions() override { juce::Logger::setCurrentLogger (previous); }

    int count = 0;

private:
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure in juce_XmlElement.cpp"))
        {
            ++count;
            return;
        }

        juce::Logger::setCurrentLogger (previous);
        juce::Logger::writeToLog (message);
        juce::Logger::setCurrentLogger (this);
    }

    juce::Logger* previous;
};

bool allInRangeAndFinite (RoraduRarAudioProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto plain = p.sharedData.apvts->getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();

        if (! std::isfinite (plain) || plain < range.start || plain > range.end)
            return false;

        if (! (param->getValue() >= 0.0f && param->getValue() <= 1.0f))
            return false;
    }

    return true;
}
} // namespace

TEST (State, FreshSaveHasTheBinaryXmlLayout)
{
    RoraduRarAudioProcessor p;
    const auto block = save (p);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    const auto size = block.getSize();

    ASSERT_GT (size, 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes) + 8, size - 9);
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "the document is written on one line";
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), juce::String ("RoraduRar2"));
    EXPECT_EQ (xml->getStringAttribute ("current_version"), juce::String ("2.0.4"));
    EXPECT_EQ (xml->getNumAttributes(), 1);
    ASSERT_EQ (xml->getNumChildElements(), 24);

    // One "PARAM" per parameter with the plain default value.
    juce::StringArray seen;

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), juce::String ("PARAM"));
        const auto id = child->getStringAttribute ("id");
        auto* param = p.sharedData.apvts->getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value"), (double) param->convertFrom0to1 (param->getDefaultValue())) << id;
        seen.addIfNotAlreadyThere (id);
    }

    EXPECT_EQ (seen.size(), 24);
    EXPECT_EQ (xml->getChildByAttribute ("id", "sensitivity")->getDoubleAttribute ("value"), 50.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "link_channels")->getDoubleAttribute ("value"), 1.0);
}

TEST (State, RoundTripRestoresValuesAndIsByteIdentical)
{
    std::mt19937 rng (7);

    for (int trial = 0; trial < 20; ++trial)
    {
        RoraduRarAudioProcessor source;
        setAllParameters (source, rng);
        const auto saved = save (source);
        const auto savedValues = plainValues (source);

        // Restoring undoes later changes.
        setAllParameters (source, rng);
        restore (source, saved);
        EXPECT_EQ (plainValues (source), savedValues);

        // A second instance loads it and writes back exactly the same bytes.
        RoraduRarAudioProcessor copy;
        restore (copy, saved);
        EXPECT_EQ (plainValues (copy), savedValues);
        EXPECT_EQ (save (copy), saved);
        EXPECT_EQ (save (source), saved);
    }
}

TEST (State, VersionAndRootTagRules)
{
    const struct
    {
        const char* name;
        std::string tag;
        std::string attributes;
        bool parametersApplied;
        const char* savedVersion;
        const char* savedTag;
    } cases[] = {
        { "older version is kept",          "RoraduRar2", " current_version=\"2.0.1\"", true,  "2.0.1", "RoraduRar2" },
        { "empty version is no version",    "RoraduRar2", " current_version=\"\"",      true,  "2.0.4", "RoraduRar2" },
        { "missing version",                "RoraduRar2", "",                           true,  "2.0.4", "RoraduRar2" },
        { "attribute name is exact",        "RoraduRar2", " Current_Version=\"3.0\"",   true,  "2.0.4", "RoraduRar2" },
        { "foreign tag, version adopted",   "Other",      " current_version=\"1.0\"",   false, "1.0",   "RoraduRar2" },
        { "foreign tag without version",    "Other",      "",                           false, "2.0.4", "RoraduRar2" },
        { "tag differs only in case",       "roradurar2", " current_version=\"2.0.3\"", true,  "2.0.3", "roradurar2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RoraduRarAudioProcessor p;
        restore (p, binaryXml (document (c.tag, c.attributes, "<PARAM id=\"sensitivity\" value=\"77\"/>")));

        EXPECT_EQ (plainValue (p, "sensitivity"), c.parametersApplied ? 77.0f : 50.0f);

        const auto xml = xmlOf (save (p));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), juce::String (c.savedTag));
        EXPECT_EQ (xml->getStringAttribute ("current_version"), juce::String (c.savedVersion));
    }
}

TEST (State, AdoptedVersionSurvivesLaterSavesAndVersionlessLoads)
{
    RoraduRarAudioProcessor p;
    restore (p, binaryXml (document ("RoraduRar2", " current_version=\"2.0.1\"", "")));
    EXPECT_EQ (savedVersion (p), juce::String ("2.0.1"));

    restore (p, binaryXml (document ("RoraduRar2", "", "<PARAM id=\"attack\" value=\"12\"/>")));
    EXPECT_EQ (plainValue (p, "attack"), 12.0f);
    EXPECT_EQ (savedVersion (p), juce::String ("2.0.1"));

    // The first save of a versionless processor fixes the running version for good.
    RoraduRarAudioProcessor q;
    EXPECT_EQ (savedVersion (q), juce::String ("2.0.4"));
    restore (q, binaryXml (document ("RoraduRar2", " current_version=\"\"", "")));
    EXPECT_EQ (savedVersion (q), juce::String ("2.0.4"));
}

TEST (State, UnreadableBlocksChangeNothing)
{
    // A valid block that would change a parameter and the version, as the base for the damaged ones.
    const auto text = document ("RoraduRar2", " current_version=\"9.9\"", "<PARAM id=\"release\" value=\"42\"/>");
    const auto valid = binaryXml (text);

    auto withByte = [] (juce::MemoryBlock b, size_t index, char value) { b[index] = value; return b; };
    auto prefix = [&] (size_t n) { return juce::MemoryBlock (valid.getData(), n); };

    std::string invalidUtf8 = text;
    invalidUtf8.insert (invalidUtf8.find ("42"), "\xC3\x28"); // a lead byte without its continuation
    std::string truncatedSequenceAtEnd = text + "\xF0\x9F";    // the text ends inside a 4-byte sequence

    const struct { const char* name; juce::MemoryBlock block; } cases[] = {
        { "empty block",                juce::MemoryBlock() },
        { "header only (8 bytes)",      prefix (8) },
        { "5 bytes",                    prefix (5) },
        { "wrong magic",                withByte (valid, 0, 'X') },
        { "length field 0",             binaryXml (text, 0) },
        { "negative length field",      binaryXml (text, -5) },
        { "cut inside the document",    prefix (valid.getSize() - 20) },
        { "cut inside the root tag",    prefix (8 + text.find ("9.9") + 2) },
        { "cut after the root tag",     prefix (8 + text.find ("<PARAM")) },
        { "not XML",                    binaryXml ("hello, host") },
        { "invalid UTF-8",              binaryXml (invalidUtf8) },
        { "UTF-8 cut at the block end", [&] { auto b = binaryXml (truncatedSequenceAtEnd); b.setSize (b.getSize() - 1); return b; }() },
    };

    for (const auto& c : cases)
    {
        RoraduRarAudioProcessor p;
        const auto before = save (p);
        restore (p, c.block);
        EXPECT_EQ (plainValue (p, "release"), 0.0f) << c.name;
        EXPECT_EQ (save (p), before) << c.name;
    }

    RoraduRarAudioProcessor p;
    const auto before = save (p);
    p.setStateInformation (nullptr, 64);
    EXPECT_EQ (save (p), before) << "null data";

    // The undamaged base block is accepted, so the cases above fail for their own reasons.
    restore (p, valid);
    EXPECT_EQ (plainValue (p, "release"), 42.0f);
}

TEST (State, PartialAndOddDocuments)
{
    // A length field larger than the data: only the bytes present are parsed.
    {
        RoraduRarAudioProcessor p;
        restore (p, binaryXml (document ("RoraduRar2", "", "<PARAM id=\"makeup\" value=\"6.5\"/>"), 1 << 20));
        EXPECT_FLOAT_EQ (plainValue (p, "makeup"), 6.5f);
    }

    // A parameter without its child keeps its current value; the others take the saved ones.
    {
        RoraduRarAudioProcessor source;
        setPlain (source, "attack", 20.0f);
        setPlain (source, "release", 30.0f);
        auto xml = xmlOf (save (source));
        xml->removeChildElement (xml->getChildByAttribute ("id", "attack"), true);
        juce::MemoryBlock withoutAttack;
        juce::AudioProcessor::copyXmlToBinary (*xml, withoutAttack);

        RoraduRarAudioProcessor p;
        setPlain (p, "attack", 55.0f);
        setPlain (p, "release", 66.0f);
        restore (p, withoutAttack);
        EXPECT_EQ (plainValue (p, "attack"), 55.0f);
        EXPECT_EQ (plainValue (p, "release"), 30.0f);
    }

    // Values that are not plain legal numbers: limited to the range, and a NaN is ignored.
    {
        const struct { const char* text; float expected; } cases[] = {
            { "1e9", 100.0f }, { "-5", 1.0f }, { "inf", 100.0f }, { "-inf", 1.0f },
            { "1e40", 100.0f }, { "nan", 33.0f }, { "NaN", 33.0f }, { "73.6", 74.0f },
        };

        for (const auto& c : cases)
        {
            RoraduRarAudioProcessor p;
            setPlain (p, "sensitivity", 33.0f);
            restore (p, binaryXml (document ("RoraduRar2", "", std::string ("<PARAM id=\"sensitivity\" value=\"") + c.text + "\"/>")));
            EXPECT_EQ (plainValue (p, "sensitivity"), c.expected) << c.text;
            EXPECT_TRUE (allInRangeAndFinite (p)) << c.text;
        }
    }

    // Unknown IDs and foreign children are ignored.
    {
        RoraduRarAudioProcessor p;
        restore (p, binaryXml (document ("RoraduRar2", "", "<PARAM id=\"volume\" value=\"3\"/><NOTE text=\"x\"/><PARAM id=\"solo_band\" value=\"2\"/>")));
        EXPECT_EQ (plainValue (p, "solo_band"), 2.0f);
        EXPECT_TRUE (allInRangeAndFinite (p));
    }
}

TEST (StateFuzz, RandomAndTruncatedBlocksNeverChangeTheParameters)
{
    std::mt19937 rng (20240613);
    std::uniform_int_distribution<int> byte (0, 255);

    RoraduRarAudioProcessor p;
    setAllParameters (p, rng);
    const auto before = save (p);
    const auto valuesBefore = plainValues (p);

    // A valid block of other values, whose text is used for headers and truncations below.
    RoraduRarAudioProcessor other;
    setAllParameters (other, rng);
    const auto valid = save (other);
    const auto* validBytes = static_cast<const char*> (valid.getData());

    auto expectUnchanged = [&] (const juce::MemoryBlock& block, const char* kind, int i) {
        p.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_EQ (plainValues (p), valuesBefore) << kind << " " << i;
        ASSERT_EQ (save (p), before) << kind << " " << i;
    };

    // Random bytes, sometimes behind a valid magic number and a random or plausible length field.
    for (int i = 0; i < 3000; ++i)
    {
        juce::MemoryBlock block ((size_t) std::uniform_int_distribution<int> (0, 700) (rng));

        for (size_t b = 0; b < block.getSize(); ++b)
            block[b] = (char) byte (rng);

        if (block.getSize() >= 8 && i % 3 != 0)
        {
            std::memcpy (block.getData(), "VC2!", 4);

            if (i % 3 == 2)
            {
                const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (block.getSize() - 9));
                std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
            }
        }

        expectUnchanged (block, "random", i);
    }

    // Every truncation of a valid block that cuts into its document.
    const auto documentEnd = valid.getSize() - 1; // the terminating zero may go; the text may not

    for (size_t n = 0; n < documentEnd; ++n)
        expectUnchanged (juce::MemoryBlock (validBytes, n), "truncated to", (int) n);

    // A valid text with random byte damage: whatever is accepted stays within the ranges.
    RoraduRarAudioProcessor target;
    ToleratedXmlNameAssertions tolerated;

    for (int i = 0; i < 2000; ++i)
    {
        auto damaged = valid;

        for (int k = std::uniform_int_distribution<int> (1, 3) (rng); --k >= 0;)
            damaged[(size_t) std::uniform_int_distribution<int> (8, (int) damaged.getSize() - 2) (rng)] = (char) byte (rng);

        restore (target, damaged);
        ASSERT_TRUE (allInRangeAndFinite (target)) << "damaged " << i;
    }

    // The complete block (with or without its terminating zero) is accepted.
    restore (p, juce::MemoryBlock (validBytes, documentEnd));
    EXPECT_EQ (plainValues (p), plainValues (other));
}

TEST (StateFuzz, RandomParameterValuesStayWithinTheirRanges)
{
    std::mt19937 rng (99);
    const char* texts[] = { "nan", "-nan", "inf", "-inf", "1e39", "-1e39", "", "abc", "0x10", "12abc", "  5", "1e-45", "-0" };

    RoraduRarAudioProcessor p;
    juce::StringArray ids;

    for (auto* param : p.getParameters())
        ids.add (dynamic_cast<juce::RangedAudioParameter*> (param)->paramID);

    for (int i = 0; i < 300; ++i)
    {
        std::string children;

        for (const auto& id : ids)
        {
            std::string value;

            if (rng() % 2 == 0)
                value = texts[rng() % std::size (texts)];
            else
                value = std::to_string (std::uniform_real_distribution<double> (-1.0e5, 1.0e5) (rng));

            children += "<PARAM id=\"" + id.toStdString() + "\" value=\"" + value + "\"/>";
        }

        restore (p, binaryXml (document ("RoraduRar2", "", children)));
        ASSERT_TRUE (allInRangeAndFinite (p)) << children;
    }
}
