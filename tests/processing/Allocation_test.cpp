// Steady-state block processing allocates nothing: every block size, mono and stereo, linked and
// unlinked, with and without the band-specific shaping, at each frame size (48, 96 and 192 kHz). The counter sees JUCE's, Eigen's and the
// standard library's allocations alike.

#include "common/AllocationCounter.h"
#include "processing/PluginProcessor.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Sets a parameter by plain value through its own range conversion; an ID that matches nothing is
// ignored.
void setParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (plainValue));
}

// Opaque to the optimiser, so an allocation made for the canary cannot be elided.
void* volatile sink = nullptr;
} // namespace

// Proves the counter is not blind: each canary must register at least one allocation, or a count
// of zero in the test below would prove nothing.
TEST (Allocation, CounterSeesEveryKindOfAllocation)
{
    if (! rortest::AllocationScope::isCounting())
        GTEST_SKIP() << "allocation functions are not replaced in this build";

    struct Canary
    {
        const char* name;
        void (*allocate)();
    };

    // The lambdas capture nothing, so they convert to the plain function pointer in Canary.
    const Canary canaries[] = {
        { "operator new", [] { sink = ::operator new (16); ::operator delete (sink); } },
        { "malloc", [] { sink = std::malloc (16); std::free (sink); } },
        { "std::vector", [] { std::vector<float> v (100); sink = v.data(); } },
        { "Eigen", [] { Eigen::MatrixXf m (8, 8); sink = m.data(); } },
        { "juce::HeapBlock", [] { juce::HeapBlock<float> b (64); sink = b.get(); } },
        { "juce::String", [] { juce::String s ("a string long enough to need the heap"); sink = (void*) s.toRawUTF8(); } },
    };

    for (const auto& canary : canaries)
    {
        // A new scope per canary, so one canary's count cannot cover for another's.
        rortest::AllocationScope scope;
        canary.allocate();
        EXPECT_GE (scope.allocations(), 1) << canary.name;
    }
}

struct AllocationCase
{
    double sampleRate;
    int channels;
    bool linked;
    int blockSize;
    bool bandShaping;
};

class SteadyStateAllocation : public ::testing::TestWithParam<AllocationCase>
{
};

TEST_P (SteadyStateAllocation, ProcessBlockAllocatesNothing)
{
    if (! rortest::AllocationScope::isCounting())
        GTEST_SKIP() << "allocation functions are not replaced in this build";

    const auto [sampleRate, channels, linked, blockSize, bandShaping] = GetParam();

    RoraduRarAudioProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    ASSERT_TRUE (processor.setBusesLayout (layout));

    setParameter (processor, "link_channels", linked ? 1.0f : 0.0f);

    // Non-default values for the shaping parameters, so those paths run during the measured
    // blocks.
    if (bandShaping)
    {
        setParameter (processor, "spectralfocus", 1.0f);
        setParameter (processor, "solo_band", 2.0f);
        setParameter (processor, "attack", 10.0f);
        setParameter (processor, "release", 40.0f);
        setParameter (processor, "max_reduction", 12.0f);
        setParameter (processor, "difference", 1.0f);
        setParameter (processor, "makeup", 6.0f);
    }

    // Preparation may allocate; counting starts only after the warm-up blocks.
    processor.prepareToPlay (sampleRate, blockSize);

    // Audio, a stretch of digital silence long enough to enter the silent state, audio again.
    const int hop = sampleRate == 192000.0 ? 4096 : (sampleRate == 96000.0 ? 2048 : 1024);
    // Six hops of warm-up. At 48 kHz with 4096-sample blocks: hop 1024, warmUp 6144, measured
    // max(16384, 16384) = 16384, totalBlocks = (22528 + 4095) / 4096 = 6.
    const auto warmUp = 6 * hop;
    const auto measured = std::max (16 * hop, 4 * blockSize);
    // Ceiling division, so the last partial stretch still gets a whole block.
    const auto totalBlocks = (warmUp + measured + blockSize - 1) / blockSize;

    std::mt19937 random (1);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    // All blocks are built before counting starts, so constructing the buffers is not counted.
    std::vector<juce::AudioBuffer<float>> blocks;
    blocks.reserve ((size_t) totalBlocks);

    for (int b = 0; b < totalBlocks; ++b)
    {
        auto& block = blocks.emplace_back (channels, blockSize);
        const auto start = b * blockSize;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                // t counts from the end of the warm-up; samples 4 to 10 hops after it are zeros,
                // six hops of silence followed by noise again, all inside the measured stretch.
                const auto t = start + i - warmUp;
                const auto silent = t >= 4 * hop && t < 10 * hop;
                block.setSample (c, i, silent ? 0.0f : noise (random));
            }
    }

    juce::MidiBuffer midi;
    int b = 0;

    // Warm-up runs until a block starts at or past warmUp; in the example above, blocks 0 and 1
    // (start 4096 < 6144) are warm-up, and block 2 is the first one measured.
    for (; b * blockSize < warmUp; ++b)
        processor.processBlock (blocks[(size_t) b], midi);

    rortest::AllocationScope scope;

    for (; b < totalBlocks; ++b)
    {
        // Blocks 3, 10, 17 and so on go through the host bypass, so switching between the bypassed
        // and processed paths is measured as well.
        if (b % 7 == 3)
            processor.processBlockBypassed (blocks[(size_t) b], midi);
        else
            processor.processBlock (blocks[(size_t) b], midi);
    }

    EXPECT_EQ (scope.allocations(), 0);
    EXPECT_EQ (scope.deallocations(), 0);
}

// 2 × 2 × 4 × 2 = 32 cases at 48 kHz and 2 × 2 × 2 × 2 × 2 = 32 at the higher rates, 64 in all.
std::vector<AllocationCase> allocationCases()
{
    std::vector<AllocationCase> cases;

    for (const auto channels : { 1, 2 })
        for (const auto linked : { true, false })
            for (const auto blockSize : { 1, 64, 512, 4096 })
                for (const auto bandShaping : { false, true })
                    cases.push_back ({ 48000.0, channels, linked, blockSize, bandShaping });

    // The larger frames: a short block and a long one (one hop at 192 kHz, two at 96 kHz).
    for (const auto sampleRate : { 96000.0, 192000.0 })
        for (const auto channels : { 1, 2 })
            for (const auto linked : { true, false })
                for (const auto blockSize : { 64, 4096 })
                    for (const auto bandShaping : { false, true })
                        cases.push_back ({ sampleRate, channels, linked, blockSize, bandShaping });

    return cases;
}

INSTANTIATE_TEST_SUITE_P (Layouts, SteadyStateAllocation, ::testing::ValuesIn (allocationCases()),
                          [] (const auto& testInfo)
                          {
                              const auto& p = testInfo.param;
                              // Builds names such as "96kHzStereoUnlinkedBlock4096BandShaping";
                              // each combination gives a different name, as gtest requires.
                              return std::to_string ((int) p.sampleRate / 1000) + "kHz"
                                     + std::string (p.channels == 1 ? "Mono" : "Stereo") + (p.linked ? "Linked" : "Unlinked")
                                     + "Block" + std::to_string (p.blockSize) + (p.bandShaping ? "BandShaping" : "Defaults");
                          });
