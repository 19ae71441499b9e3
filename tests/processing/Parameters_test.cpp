// The published parameter set: order, IDs, names, classes, ranges, defaults and the texts hosts show.

#include "processing/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Selects the JUCE parameter class that the first test checks each entry against with
// dynamic_cast. Only Float entries also have their interval compared.
enum class Kind { Float, Bool, Int };

// One row of the expected table. start, end, interval and defaultValue are plain values, not
// normalised ones, and defaultText is what getCurrentValueAsText must return while the parameter
// sits at its default.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval, defaultValue;
    const char* defaultText;
};

// Host index order.
const ExpectedParameter expectedParameters[] = {
    { "sensitivity",         "Sensitivity",        Kind::Float,   1.0f, 100.0f,  1.0f,   50.0f, "50" },
    { "max_reduction",       "Reduction",          Kind::Float,   0.0f,  40.0f,  0.1f,   40.0f, "40.0" },
    { "attack",              "Attack",             Kind::Float,   0.0f,  99.0f,  1.0f,    0.0f, "0" },
    { "release",             "Release",            Kind::Float,   0.0f,  99.0f,  1.0f,    0.0f, "0" },
    { "bypass",              "Bypass",             Kind::Bool,    0.0f,   1.0f,  1.0f,    0.0f, "Off" },
    { "difference",          "Room Only",          Kind::Bool,    0.0f,   1.0f,  1.0f,    0.0f, "Off" },
    { "link_channels",       "Link L+R channel",   Kind::Bool,    0.0f,   1.0f,  1.0f,    1.0f, "On" },
    { "band1-2",             "Band Split 1/2",     Kind::Float, 100.0f, 2000.0f, 1.0f,  300.0f, "300" },
    { "band2-3",             "Band Split 2/3",     Kind::Float, 300.0f, 6000.0f, 1.0f, 2000.0f, "2000" },
    { "sensitivity_band1",   "Sensitivity Band 1", Kind::Float, -50.0f,  50.0f,  0.1f,    0.0f, "0.0" },
    { "max_reduction_band1", "Reduction Band 1",   Kind::Float, -40.0f,  40.0f,  0.1f,    0.0f, "0.0" },
    { "sensitivity_band2",   "Sensitivity Band 2", Kind::Float, -50.0f,  50.0f,  0.1f,    0.0f, "0.0" },
    { "max_reduction_band2", "Reduction Band 2",   Kind::Float, -40.0f,  40.0f,  0.1f,    0.0f, "0.0" },
    { "sensitivity_band3",   "Sensitivity Band 3", Kind::Float, -50.0f,  50.0f,  0.1f,    0.0f, "0.0" },
    { "max_reduction_band3", "Reduction Band 3",   Kind::Float, -40.0f,  40.0f,  0.1f,    0.0f, "0.0" },
    { "attack_band1",        "Attack Band 1",      Kind::Float, -99.0f,  99.0f,  1.0f,    0.0f, "0" },
    { "release_band1",       "Release Band 1",     Kind::Float, -99.0f,  99.0f,  1.0f,    0.0f, "0" },
    { "attack_band2",        "Attack Band 2",      Kind::Float, -99.0f,  99.0f,  1.0f,    0.0f, "0" },
    { "release_band2",       "Release Band 2",     Kind::Float, -99.0f,  99.0f,  1.0f,    0.0f, "0" },
    { "attack_band3",        "Attack Band 3",      Kind::Float, -99.0f,  99.0f,  1.0f,    0.0f, "0" },
    { "release_band3",       "Release Band 3",     Kind::Float, -99.0f,  99.0f,  1.0f,    0.0f, "0" },
    { "makeup",              "Make-Up Gain",       Kind::Float,   0.0f,  20.0f,  0.1f,    0.0f, "0.0" },
    { "solo_band",           "Solo Band",          Kind::Int,     0.0f,   3.0f,  1.0f,    0.0f, "0" },
    { "spectralfocus",       "Spectral Focus",     Kind::Bool,    0.0f,   1.0f,  1.0f,    0.0f, "Off" },
};

// Looks the parameter up by ID in the processor's value tree state and throws instead of returning
// null. A misspelt or removed ID then fails the calling test with the ID in its message, rather
// than crashing on a null dereference.
juce::RangedAudioParameter& parameter (RoraduRarAudioProcessor& p, const char* id)
{
    auto* param = p.sharedData.apvts->getParameter (id);

    if (param == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);

    return *param;
}

// Reads the plain value from the tree state's atomic, not the parameter's normalised 0..1 value.
// No null check is made here, so the ID must exist.
float plainValue (RoraduRarAudioProcessor& p, const char* id)
{
    return p.sharedData.apvts->getRawParameterValue (id)->load();
}

// Converts the plain value to 0..1 with the parameter's own range before setting it, so the
// range's limiting and snapping apply. For example, sensitivity set to 50.4 is read back as 50.
void setPlain (RoraduRarAudioProcessor& p, const char* id, float value)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}
} // namespace

// Index i of getParameters must match row i of the table. Inserting or reordering a parameter
// therefore fails here at the first shifted index, naming that index and its expected ID.
TEST (Parameters, PublishesTheTwentyFourInHostOrderWithTheirDefinitions)
{
    RoraduRarAudioProcessor p;
    const auto& params = p.getParameters();
    // ASSERT rather than EXPECT, because with a size mismatch the loop below would read the table
    // past its end.
    ASSERT_EQ (params.size(), (int) std::size (expectedParameters));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (testing::Message() << "index " << i << " (" << e.id << ")");

        // Every entry must be a RangedAudioParameter; the cast gives access to paramID and the
        // normalisable range checked below.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterIndex(), i);
        EXPECT_EQ (withId->paramID, juce::String (e.id));
        EXPECT_EQ (withId->getName (100), juce::String (e.name));
        EXPECT_EQ (withId->getLabel(), juce::String());
        EXPECT_EQ (withId->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (withId->isAutomatable());

        const auto& range = withId->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.start);
        EXPECT_FLOAT_EQ (range.end, e.end);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        switch (e.kind)
        {
            case Kind::Float:
                // ASSERT stops the test if the class is wrong. Bool and Int rows carry an interval
                // of 1 in the table, but only Float rows compare it.
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (withId), nullptr);
                EXPECT_EQ (range.interval, e.interval); // exactly the float nearest to the step
                break;
            case Kind::Bool:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr);
                break;
            case Kind::Int:
                EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (withId), nullptr);
                break;
        }

        // A plain linear mapping is valid because skew 1 is checked above. For example,
        // sensitivity gives (50 - 1) / (100 - 1) = 49/99 ≈ 0.495, and band1-2 gives (300 - 100) /
        // 1900 ≈ 0.105.
        const auto normalisedDefault = (e.defaultValue - e.start) / (e.end - e.start);
        EXPECT_NEAR (withId->getDefaultValue(), normalisedDefault, 1.0e-6f);
        EXPECT_NEAR (withId->getValue(), normalisedDefault, 1.0e-6f);
        // Compared exactly, so the plain default must come back unchanged after the round trip
        // through the normalised value.
        EXPECT_EQ (plainValue (p, e.id), e.defaultValue);
        // The text carries as many decimals as the step: "40.0" for a step of 0.1, "50" for a step
        // of 1, and "Off" or "On" for switches.
        EXPECT_EQ (withId->getCurrentValueAsText(), juce::String (e.defaultText));
    }
}

// Repeats some normalised defaults as literal fractions, independent of the table formula. For
// example, attack_band3 has range -99..99 and default 0, giving 99/198 = 0.5.
TEST (Parameters, NormalisedDefaultsHostsSee)
{
    RoraduRarAudioProcessor p;
    const struct { const char* id; float normalised; } cases[] = {
        { "sensitivity", 49.0f / 99.0f }, { "max_reduction", 1.0f }, { "link_channels", 1.0f },
        { "band1-2", 200.0f / 1900.0f }, { "band2-3", 1700.0f / 5700.0f }, { "attack_band3", 0.5f },
        { "max_reduction_band2", 0.5f }, { "solo_band", 0.0f }, { "spectralfocus", 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (parameter (p, c.id).getValue(), c.normalised, 1.0e-6f) << c.id;
}

TEST (Parameters, PlainValuesAreLimitedAndSnappedToTheirStep)
{
    // max_reduction 12.34 snaps to the nearest 0.1 step, 12.3, and 55 lies above the end and is
    // limited to 40. band2-3 1234.6 rounds to 1235, and sensitivity 0 is raised to the start, 1.
    const struct { const char* id; float set; float expected; } cases[] = {
        { "sensitivity",         50.4f,   50.0f },
        { "sensitivity",         0.0f,    1.0f },
        { "max_reduction",       12.34f,  12.3f },
        { "max_reduction",       55.0f,   40.0f },
        { "band1-2",             50.0f,   100.0f },
        { "band1-2",             2500.0f, 2000.0f },
        { "band2-3",             1234.6f, 1235.0f },
        { "release_band2",       -120.0f, -99.0f },
        { "sensitivity_band1",   -12.34f, -12.3f },
        { "makeup",              7.77f,   7.8f },
    };

    for (const auto& c : cases)
    {
        // A fresh processor for each case, so a value left by an earlier case cannot hide a
        // failure.
        RoraduRarAudioProcessor p;
        setPlain (p, c.id, c.set);
        // The tolerance allows for snapped floats that are not bit-equal to the decimal literal,
        // such as 12.3.
        EXPECT_NEAR (plainValue (p, c.id), c.expected, 1.0e-4f) << c.id << " set to " << c.set;
    }
}

TEST (Parameters, DisplayTextHasTheDecimalsOfTheStep)
{
    // The same step rule applies to values set after construction: "12.3" and "20.0" at step 0.1,
    // integers with no point at step 1, and "On" for the bool.
    const struct { const char* id; float set; const char* text; } cases[] = {
        { "sensitivity", 73.0f, "73" },
        { "max_reduction", 12.3f, "12.3" },
        { "band2-3", 4321.0f, "4321" },
        { "attack_band1", -42.0f, "-42" },
        { "makeup", 20.0f, "20.0" },
        { "bypass", 1.0f, "On" },
        { "solo_band", 2.0f, "2" },
    };

    for (const auto& c : cases)
    {
        RoraduRarAudioProcessor p;
        setPlain (p, c.id, c.set);
        EXPECT_EQ (parameter (p, c.id).getCurrentValueAsText(), juce::String (c.text)) << c.id;
    }
}

TEST (Parameters, SwitchesAndSoloBandTakeOnlyTheirDiscreteValues)
{
    RoraduRarAudioProcessor p;

    // "solo_band": normalised value = value / 3, nothing in between.
    for (int i = 0; i <= 30; ++i)
    {
        // Walks 0..1 in thirtieths, so most inputs fall between the four positions 0, 1/3, 2/3 and
        // 1.
        const auto normalised = (float) i / 30.0f;
        parameter (p, "solo_band").setValueNotifyingHost (normalised);
        const auto v = plainValue (p, "solo_band");
        // The plain value must be whole and at most half a step from normalised × 3, i.e. rounded
        // to the nearest value. For example, 0.5 gives 1.5, which must land on 1 or 2.
        EXPECT_EQ (v, std::round (v)) << normalised;
        EXPECT_LE (std::abs (v - normalised * 3.0f), 0.5f) << normalised;
        // After snapping, getValue reports the snapped position v / 3, not the normalised value
        // that was set.
        EXPECT_NEAR (parameter (p, "solo_band").getValue(), v / 3.0f, 1.0e-6f);
    }

    // A switch is on from a normalised value of one half.
    const struct { float normalised; float expected; } switches[] = { { 0.0f, 0.0f }, { 0.49f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 1.0f } };

    for (const auto& s : switches)
    {
        // The cases 0.49 (off) and 0.5 (on) pin the switch threshold at exactly one half, with one
        // half itself counting as on.
        parameter (p, "difference").setValueNotifyingHost (s.normalised);
        EXPECT_EQ (plainValue (p, "difference"), s.expected) << s.normalised;
    }
}
