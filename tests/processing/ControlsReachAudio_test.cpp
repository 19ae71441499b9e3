// Every shaping control reaches the audio: real audio through processBlock of a prepared processor,
// checked against an independent model. The network's raw gains are read once, from a run at the
// neutral settings (Sensitivity 50, no floor, no smoothing), through the gains the processor hands
// to the display; the gains of any other setting are then predicted from the shaping laws, and the
// output audio from a double-precision short-time Fourier model with those gains.

#include "EngineReference.h"

using namespace engineref;

namespace
{
constexpr double rate = 48000.0;
constexpr int frameSize = 2048;
constexpr int length = 72000; // 1.5 s: about 70 frames

// Gains agree to float rounding of the shaping; audio to float rounding of the transforms.
constexpr float gainTolerance = 2.0e-5f;

float audioTolerance (const std::vector<float>& input) { return 2.0e-5f * peak (input); }

// The raw gains of the test signal, and the processor's output at the neutral settings.
struct Neutral
{
    Neutral()
    {
        input = { reverberantNoise (length, 21) };
        auto processor = makeProcessor (1, true);
        neutralRun = run (*processor, input);
        raw = unshape (neutralRun.displayedGains);
    }

    Signal input;
    Run neutralRun;
    GainFrames raw;
};

const Neutral& neutral()
{
    static const Neutral n;
    return n;
}

// How far the shaped gains of a setting move away from the neutral ones (so a comparison below is
// known to be able to fail).
float distanceFromNeutral (const GainFrames& predicted) { return maxDifference (predicted, neutral().neutralRun.displayedGains); }
} // namespace

//==================================================================================================
TEST (ControlsReachAudio, DisplayedGainsAreTheGainsAppliedToTheAudio)
{
    // At the neutral settings, and with every shaping control away from it: the output is the input
    // resynthesised with the displayed gains on the frame three hops back.
    const auto& n = neutral();
    const StftModel model (frameSize);

    ASSERT_EQ ((int) n.neutralRun.displayedGains.size(), (length - 1) / (frameSize / 2));
    EXPECT_LT (maxDifference (n.neutralRun.output[0], model.applyDisplayedGains (n.input[0], n.neutralRun.displayedGains)),
               audioTolerance (n.input[0]));

    auto processor = makeProcessor (1, true, { { "sensitivity", 80.0f }, { "max_reduction", 18.0f },
                                               { "attack", 35.0f }, { "release", 90.0f } });
    const auto shaped = run (*processor, n.input);
    EXPECT_LT (maxDifference (shaped.output[0], model.applyDisplayedGains (n.input[0], shaped.displayedGains)),
               audioTolerance (n.input[0]));

    // The network did shape the audio: the output is not the delayed input.
    EXPECT_GT (maxDifference (shaped.output[0], model.resynthesise (n.input[0], (int) shaped.displayedGains.size() - 3,
                                                                     [] (int, int) { return 1.0; })),
               100.0f * audioTolerance (n.input[0]));
}

//==================================================================================================
struct ShapingCase
{
    const char* name;
    float sensitivity, reduction, attack, release;
};

class MainShaping : public ::testing::TestWithParam<ShapingCase>
{
};

TEST_P (MainShaping, ChangesTheOutputAsItsLawSays)
{
    const auto& c = GetParam();
    const auto& n = neutral();
    const StftModel model (frameSize);

    const auto predicted = shapeAndSmooth (n.raw, rate, [&] (int)
    {
        return BandSettings { c.sensitivity, c.reduction, c.attack, c.release };
    });
    ASSERT_GT (distanceFromNeutral (predicted), 0.05f) << "this setting must change the gains clearly";

    auto processor = makeProcessor (1, true, { { "sensitivity", c.sensitivity }, { "max_reduction", c.reduction },
                                               { "attack", c.attack }, { "release", c.release } });
    const auto result = run (*processor, n.input);

    EXPECT_LT (maxDifference (result.displayedGains, predicted), gainTolerance);
    EXPECT_LT (maxDifference (result.output[0], model.applyDisplayedGains (n.input[0], predicted)), audioTolerance (n.input[0]));
}

INSTANTIATE_TEST_SUITE_P (
    Settings, MainShaping,
    ::testing::Values (ShapingCase { "SensitivityHigh", 90.0f, 40.0f, 0.0f, 0.0f },
                       ShapingCase { "SensitivityLow", 10.0f, 40.0f, 0.0f, 0.0f },
                       ShapingCase { "Reduction12dB", 50.0f, 12.0f, 0.0f, 0.0f },
                       ShapingCase { "SensitivityAndReduction", 100.0f, 25.0f, 0.0f, 0.0f },
                       ShapingCase { "AttackOnly", 50.0f, 40.0f, 40.0f, 0.0f },
                       ShapingCase { "ReleaseOnly", 50.0f, 40.0f, 0.0f, 80.0f },
                       ShapingCase { "AttackAndRelease", 70.0f, 30.0f, 15.0f, 60.0f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ControlsReachAudio, NoReductionLeavesTheAnalysedRangeAndScalesTheRestBy0_87890625)
{
    // Reduction 0 dB: the floor is 1, so every analysed gain is 1 whatever the network says, bin 0
    // included, and the bins above take (15/16)^2.
    const auto& n = neutral();
    const StftModel model (frameSize);
    auto processor = makeProcessor (1, true, { { "sensitivity", 100.0f }, { "max_reduction", 0.0f } });
    const auto result = run (*processor, n.input);

    for (const auto& frame : result.displayedGains)
        for (auto g : frame)
            ASSERT_EQ (g, 1.0f);

    const auto expected = model.resynthesise (n.input[0], (int) result.displayedGains.size() - 3,
                                              [] (int, int k) { return k < analysedBins ? 1.0 : 0.87890625; });
    EXPECT_LT (maxDifference (result.output[0], expected), audioTolerance (n.input[0]));
}

//==================================================================================================
// Spectral Focus: at 48 kHz with 2048-sample frames the default splits at 300 and 2000 Hz lie at
// bins 300 / 24000 * 1025 = 12.8 -> 13 and 2000 / 24000 * 1025 = 85.4 -> 85.

struct BandCase
{
    const char* name;
    float split12, split23;
    int edge12, edge23;                 // the split bins, derived by hand
    float sensitivityOffset[3], reductionOffset[3], attackOffset[3], releaseOffset[3];
};

class BandShaping : public ::testing::TestWithParam<BandCase>
{
};

TEST_P (BandShaping, EachBandsOffsetsActOnItsOwnBinsOnly)
{
    const auto& c = GetParam();
    const auto& n = neutral();
    const StftModel model (frameSize);

    // Main settings: sensitivity 60, reduction 30, attack 10, release 20; the offsets are clamped to
    // [1, 100], [0, 40] and [0, 99].
    const double mainS = 60.0, mainR = 30.0, mainA = 10.0, mainRel = 20.0;

    ASSERT_EQ (edgeBin (rate, 1025, c.split12), c.edge12);
    ASSERT_EQ (edgeBin (rate, 1025, c.split23), c.edge23);

    const auto predicted = shapeAndSmooth (n.raw, rate, [&] (int k)
    {
        const auto b = k < c.edge12 ? 0 : (k < c.edge23 ? 1 : 2);
        return BandSettings { clampTo (mainS + c.sensitivityOffset[b], 1.0, 100.0),
                              clampTo (mainR + c.reductionOffset[b], 0.0, 40.0),
                              clampTo (mainA + c.attackOffset[b], 0.0, 99.0),
                              clampTo (mainRel + c.releaseOffset[b], 0.0, 99.0) };
    });

    // The same settings without Spectral Focus, to show that the offsets matter in their band and
    // nowhere else.
    const auto withoutOffsets = shapeAndSmooth (n.raw, rate, [&] (int) { return BandSettings { mainS, mainR, mainA, mainRel }; });

    std::vector<Setting> settings { { "spectralfocus", 1.0f }, { "band2-3", c.split23 }, { "band1-2", c.split12 },
                                    { "sensitivity", (float) mainS }, { "max_reduction", (float) mainR },
                                    { "attack", (float) mainA }, { "release", (float) mainRel } };
    const char* ids[4][3] = { { "sensitivity_band1", "sensitivity_band2", "sensitivity_band3" },
                              { "max_reduction_band1", "max_reduction_band2", "max_reduction_band3" },
                              { "attack_band1", "attack_band2", "attack_band3" },
                              { "release_band1", "release_band2", "release_band3" } };
    const float* offsets[4] = { c.sensitivityOffset, c.reductionOffset, c.attackOffset, c.releaseOffset };

    for (int p = 0; p < 4; ++p)
        for (int b = 0; b < 3; ++b)
            settings.push_back ({ ids[p][b], offsets[p][b] });

    auto processor = makeProcessor (1, true, settings);
    const auto result = run (*processor, n.input);

    ASSERT_EQ (result.displayedGains.size(), predicted.size());

    for (int band = 0; band < 3; ++band)
    {
        const auto begin = band == 0 ? 0 : (band == 1 ? c.edge12 : c.edge23);
        const auto end = band == 0 ? c.edge12 : (band == 1 ? c.edge23 : analysedBins);
        const auto hasOffsets = c.sensitivityOffset[band] != 0.0f || c.reductionOffset[band] != 0.0f
                                || c.attackOffset[band] != 0.0f || c.releaseOffset[band] != 0.0f;
        float worst = 0.0f, moved = 0.0f;

        for (size_t f = 0; f < predicted.size(); ++f)
        {
            for (int k = begin; k < end; ++k)
            {
                worst = std::max (worst, std::abs (result.displayedGains[f][(size_t) k] - predicted[f][(size_t) k]));
                moved = std::max (moved, std::abs (predicted[f][(size_t) k] - withoutOffsets[f][(size_t) k]));
            }
        }

        EXPECT_LT (worst, gainTolerance) << "band " << band + 1 << ", bins " << begin << " .. " << end - 1;

        if (hasOffsets)
            EXPECT_GT (moved, 0.05f) << "band " << band + 1 << ": the offsets should change its gains clearly";
        else
            EXPECT_EQ (moved, 0.0f) << "band " << band + 1;
    }

    EXPECT_LT (maxDifference (result.output[0], model.applyDisplayedGains (n.input[0], predicted)), audioTolerance (n.input[0]));
}

INSTANTIATE_TEST_SUITE_P (
    Bands, BandShaping,
    ::testing::Values (
        BandCase { "Band1", 300.0f, 2000.0f, 13, 85, { 40, 0, 0 }, { -25, 0, 0 }, { 50, 0, 0 }, { -20, 0, 0 } },
        BandCase { "Band2", 300.0f, 2000.0f, 13, 85, { 0, 40, 0 }, { 0, -25, 0 }, { 0, 50, 0 }, { 0, 40, 0 } },
        BandCase { "Band3", 300.0f, 2000.0f, 13, 85, { 0, 0, -45 }, { 0, 0, 20 }, { 0, 0, -10 }, { 0, 0, 60 } },
        // Splits at 500 and 3000 Hz: 21.35 -> 21, 128.1 -> 128. Every band different, limits reached.
        BandCase { "AllBandsOtherSplits", 500.0f, 3000.0f, 21, 128, { 50, -30, 15 }, { -30, 20, -10 }, { 95, 0, 30 }, { 0, -20, 79 } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ControlsReachAudio, SoloPassesOnlyTheSoloedBand)
{
    // Band 1 is bins 0 .. 12, band 2 bins 13 .. 84, band 3 bins 85 up to the top of the frame.
    const auto& n = neutral();
    const StftModel model (frameSize);

    for (const auto solo : { 1, 2, 3 })
    {
        auto processor = makeProcessor (1, true, { { "spectralfocus", 1.0f }, { "solo_band", (float) solo } });
        const auto result = run (*processor, n.input);

        // Offsets all 0: the gains are the neutral ones.
        EXPECT_LT (maxDifference (result.displayedGains, n.neutralRun.displayedGains), gainTolerance) << "solo " << solo;

        const auto keep = [solo] (int k) { return solo == 1 ? k < 13 : (solo == 2 ? k >= 13 && k < 85 : k >= 85); };
        EXPECT_LT (maxDifference (result.output[0], model.applyDisplayedGains (n.input[0], result.displayedGains, keep)),
                   audioTolerance (n.input[0]))
            << "solo " << solo;
    }
}

TEST (ControlsReachAudio, MakeUpGainAndRoomOnly)
{
    // Make-up multiplies the normal output by 10^(dB / 20); Room Only outputs what the gains take
    // away, (1 - g) on the analysed bins and 1 - min (g[325], g[333]) above them, without make-up.
    const auto& n = neutral();
    const StftModel model (frameSize);
    const auto& g = n.neutralRun.displayedGains;
    const auto frames = (int) g.size() - 3;

    auto boosted = makeProcessor (1, true, { { "makeup", 6.0f } });
    const auto boostedRun = run (*boosted, n.input);
    auto expected = model.applyDisplayedGains (n.input[0], g);

    for (auto& v : expected)
        v *= 1.99526231f; // 10^(6 / 20)

    EXPECT_LT (maxDifference (boostedRun.displayedGains, g), gainTolerance);
    EXPECT_LT (maxDifference (boostedRun.output[0], expected), 2.0f * audioTolerance (n.input[0]));

    for (const auto makeup : { 0.0f, 12.0f })
    {
        auto roomOnly = makeProcessor (1, true, { { "difference", 1.0f }, { "makeup", makeup } });
        const auto roomRun = run (*roomOnly, n.input);
        const auto removed = model.resynthesise (n.input[0], frames, [&] (int j, int k)
        {
            const auto& frameGains = g[(size_t) (j + 2)];
            return k < analysedBins ? 1.0 - frameGains[(size_t) k] : 1.0 - std::min (frameGains[325], frameGains[333]);
        });

        EXPECT_LT (maxDifference (roomRun.displayedGains, g), gainTolerance) << makeup;
        EXPECT_LT (maxDifference (roomRun.output[0], removed), audioTolerance (n.input[0])) << makeup;
    }
}
