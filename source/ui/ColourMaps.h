#pragma once

#include <JuceHeader.h>

#include <vector>

// One colour of a colour map, components 0..1.
struct ColourMapEntry
{
    float red;
    float green;
    float blue;
};

// Turns a scalar into an opaque colour by picking one entry of an ordered list: the range between a
// minimum and a maximum is cut into as many equal bins as there are entries, without interpolation.
class ColourMap
{
public:
    // The 256-entry magma map: near-black violet for the lowest values, through purple, red and orange,
    // to pale yellow for the highest.
    static ColourMap magma();

    // The colour for value on a scale whose first entry stands at minimum and whose last at maximum
    // (minimum < maximum). A value that is not a number gives the first entry.
    juce::Colour lookup (float value, float minimum, float maximum) const noexcept;

    std::vector<ColourMapEntry> entries; // entry 0 for the lowest values
    int size = 0;                        // number of entries, set after they are filled
};
