/*
 * Checks only that a default-constructed processor reports the name "RoraduRar2".
 */
#include "processing/PluginProcessor.h"
#include <gtest/gtest.h>
TEST (Skeleton, ProcessorName) { RoraduRarAudioProcessor p; EXPECT_EQ (p.getName(), juce::String ("RoraduRar2")); }
