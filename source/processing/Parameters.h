#pragma once

#include <JuceHeader.h>

// The 24 host-automatable parameters, in host index order. The value-tree state adds them to the
// processor in the order of this layout, so the order here is the order hosts see and automate.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
