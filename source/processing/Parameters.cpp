/*
 * Builds the plug-in's parameter layout: three small helpers wrap JUCE's float, bool and int
 * parameter classes, and createParameterLayout adds the 24 parameters one at a time to a single
 * layout and returns it. The order of the add calls is the host index order, so inserting or
 * moving a line shifts the host index of every parameter after it.
 */
#include "processing/Parameters.h"

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// The interval is the step size: values snap to multiples of it counted from start, so
// "max_reduction" (0 to 40, step 0.1) takes 401 values.
void addFloat (Layout& layout, const char* id, const char* name, float start, float end, float interval, float defaultValue)
{
    // Skew 1, not symmetric: plain and normalised values map linearly. No label and JUCE's own
    // value/text conversion, so hosts show bare numbers with as many decimals as the interval.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id }, name,
                                                             juce::NormalisableRange<float> (start, end, interval),
                                                             defaultValue));
}

void addBool (Layout& layout, const char* id, const char* name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id }, name, defaultValue));
}

// Both bounds are inclusive, so "solo_band" (0 to 3) takes four values.
void addInt (Layout& layout, const char* id, const char* name, int minimum, int maximum, int defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id }, name, minimum, maximum, defaultValue));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;

    // The id strings are the keys of the saved state's "PARAM" children and are also looked up by
    // name in the processor ("band1-2", "band2-3", "bypass"), so renaming one breaks restoring
    // saved state and those lookups.
    addFloat (layout, "sensitivity",         "Sensitivity",        1.0f,   100.0f,  1.0f,  50.0f);
    addFloat (layout, "max_reduction",       "Reduction",          0.0f,   40.0f,   0.1f,  40.0f);
    addFloat (layout, "attack",              "Attack",             0.0f,   99.0f,   1.0f,  0.0f);
    addFloat (layout, "release",             "Release",            0.0f,   99.0f,   1.0f,  0.0f);
    addBool  (layout, "bypass",              "Bypass",             false);
    addBool  (layout, "difference",          "Room Only",          false);
    addBool  (layout, "link_channels",       "Link L+R channel",   true);
    // These two ranges overlap from 300 to 2000 Hz; processBlock pulls "band1-2" down to 150 Hz
    // below "band2-3" whenever it gets closer, and the defaults of 300 and 2000 are already
    // farther apart than that.
    addFloat (layout, "band1-2",             "Band Split 1/2",     100.0f, 2000.0f, 1.0f,  300.0f);
    addFloat (layout, "band2-3",             "Band Split 2/3",     300.0f, 6000.0f, 1.0f,  2000.0f);
    addFloat (layout, "sensitivity_band1",   "Sensitivity Band 1", -50.0f, 50.0f,   0.1f,  0.0f);
    addFloat (layout, "max_reduction_band1", "Reduction Band 1",   -40.0f, 40.0f,   0.1f,  0.0f);
    addFloat (layout, "sensitivity_band2",   "Sensitivity Band 2", -50.0f, 50.0f,   0.1f,  0.0f);
    addFloat (layout, "max_reduction_band2", "Reduction Band 2",   -40.0f, 40.0f,   0.1f,  0.0f);
    addFloat (layout, "sensitivity_band3",   "Sensitivity Band 3", -50.0f, 50.0f,   0.1f,  0.0f);
    addFloat (layout, "max_reduction_band3", "Reduction Band 3",   -40.0f, 40.0f,   0.1f,  0.0f);
    addFloat (layout, "attack_band1",        "Attack Band 1",      -99.0f, 99.0f,   1.0f,  0.0f);
    addFloat (layout, "release_band1",       "Release Band 1",     -99.0f, 99.0f,   1.0f,  0.0f);
    addFloat (layout, "attack_band2",        "Attack Band 2",      -99.0f, 99.0f,   1.0f,  0.0f);
    addFloat (layout, "release_band2",       "Release Band 2",     -99.0f, 99.0f,   1.0f,  0.0f);
    addFloat (layout, "attack_band3",        "Attack Band 3",      -99.0f, 99.0f,   1.0f,  0.0f);
    addFloat (layout, "release_band3",       "Release Band 3",     -99.0f, 99.0f,   1.0f,  0.0f);
    addFloat (layout, "makeup",              "Make-Up Gain",       0.0f,   20.0f,   0.1f,  0.0f);
    addInt   (layout, "solo_band",           "Solo Band",          0, 3, 0);
    addBool  (layout, "spectralfocus",       "Spectral Focus",     false);

    // The layout holds unique pointers and cannot be copied, so it is moved out to the value-tree
    // state, which takes the parameters.
    return layout;
}
