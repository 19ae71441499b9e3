// The magma colour map: the published table, the lookup from a value to one of its colours (ends,
// bins, middle, not a number) and lookups with limits that are not usable numbers.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ui/ColourMaps.h"

#include <cmath>
#include <limits>
#include <set>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

juce::Colour entryColour (const ColourMap& map, int k)
{
    const auto& e = map.entries[(size_t) k];
    return juce::Colour::fromFloatRGBA (e.red, e.green, e.blue, 1.0f);
}

std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }
} // namespace

TEST (ColourMap, MagmaHoldsThePublishedTable)
{
    const auto map = ColourMap::magma();
    ASSERT_EQ (map.size, 256);
    ASSERT_EQ (map.entries.size(), 256u);

    struct Anchor { int index; float r, g, b; };
    for (const auto& a : { Anchor { 0, 0.001462f, 0.000466f, 0.013866f },
                           Anchor { 1, 0.002258f, 0.001295f, 0.018331f },
                           Anchor { 128, 0.716387f, 0.214982f, 0.475290f },
                           Anchor { 254, 0.987387f, 0.984288f, 0.742002f },
                           Anchor { 255, 0.987053f, 0.991438f, 0.749504f } })
    {
        EXPECT_EQ (map.entries[(size_t) a.index].red, a.r) << a.index;
        EXPECT_EQ (map.entries[(size_t) a.index].green, a.g) << a.index;
        EXPECT_EQ (map.entries[(size_t) a.index].blue, a.b) << a.index;
    }

    // As 8-bit colours all 256 entries differ, so every bin of the scale has a colour of its own.
    std::set<juce::uint32> colours;
    for (int k = 0; k < map.size; ++k)
        colours.insert (entryColour (map, k).getARGB());
    EXPECT_EQ (colours.size(), 256u);
}

TEST (ColourMap, LookupOnTheSpectrogramScale)
{
    // Limits -12 and -4: 256 bins of 1/32, each closed at its lower end, no interpolation.
    const auto map = ColourMap::magma();

    struct Case { float value; juce::uint32 expected; const char* what; };
    const Case cases[] = {
        { -12.0f,      0xff000004, "minimum: first entry" },
        { -30.0f,      0xff000004, "below the minimum" },
        { -inf,        0xff000004, "minus infinity" },
        { notANumber,         0xff000004, "not a number" },
        { -11.97f,     0xff000004, "0.96 of a bin above the minimum" },
        { -11.96875f,  0xff010005, "exactly one bin: entry 1" },
        { -11.9375f,   0xff010106, "two bins: entry 2" },
        { -11.0f,      0xff1d1147, "entry 32" },
        { -10.0f,      0xff51127c, "entry 64" },
        { -8.0000005f, 0xffb5367a, "just below the middle: entry 127" },
        { -8.0f,       0xffb73779, "middle: entry 128" },
        { -5.75f,      0xfffd9869, "entry 200" },
        { -4.0625f,    0xfffcfbbd, "entry 254" },
        { -4.000001f,  0xfffcfdbf, "just below the maximum: entry 255 through the bins" },
        { -4.0f,       0xfffcfdbf, "maximum: last entry" },
        { 3.0f,        0xfffcfdbf, "above the maximum" },
        { inf,         0xfffcfdbf, "infinity" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hex (map.lookup (c.value, -12.0f, -4.0f)), hex (juce::Colour (c.expected))) << c.what;
}

TEST (ColourMap, EveryBinStartsAtItsLowerEdge)
{
    const auto map = ColourMap::magma();

    for (int k = 1; k < 256; ++k)
    {
        const auto edge = -12.0f + (float) k / 32.0f; // exact in float
        EXPECT_EQ (map.lookup (edge, -12.0f, -4.0f), entryColour (map, k)) << "edge of bin " << k;
        EXPECT_EQ (map.lookup (std::nextafter (edge, -inf), -12.0f, -4.0f), entryColour (map, k - 1)) << "below bin " << k;
    }
}

TEST (ColourMap, UnusableLimitsStillGiveATableColour)
{
    // Limits that are not numbers, infinite or in the wrong order must neither crash nor reach an int
    // conversion with an infinite or undefined index; the result is always one of the table's colours.
    const auto map = ColourMap::magma();
    const auto first = entryColour (map, 0);
    const auto last = entryColour (map, 255);

    struct Case { float value, minimum, maximum; juce::Colour expected; const char* what; };
    const Case cases[] = {
        { 0.5f, notANumber,   1.0f,  first, "minimum not a number" },
        { 0.5f, 0.0f,  notANumber,   first, "maximum not a number" },
        { 0.5f, -inf,  1.0f,  first, "infinite range: position not a number" },
        { 0.5f, 0.0f,  inf,   first, "infinite step" },
        { 0.5f, 0.0f,  0.0f,  last,  "equal limits, value above" },
        { 0.5f, 1.0f,  1.0f,  first, "equal limits, value below" },
        { 0.5f, 1.0f,  -1.0f, last,  "limits swapped" },
        { 1e30f, -1e38f, 1e38f, entryColour (map, 128), "huge range" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (map.lookup (c.value, c.minimum, c.maximum), c.expected) << c.what;

    // A map without entries has nothing to divide by: black, not a crash.
    EXPECT_EQ (ColourMap().lookup (0.0f, -1.0f, 1.0f), juce::Colours::black);
}
