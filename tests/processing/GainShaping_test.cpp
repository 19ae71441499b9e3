// Gain shaping: sensitivity exponent, reduction floor, attack/release coefficients, band edges and
// clamped band offsets, and the three shaping steps on parameter values.
// Reference values computed independently in double precision (Python): exponents
// 3.8 * ((S + 50) / 150)^(1 / 0.26) + 0.2, floors 10^(-R / 20), coefficients
// exp (-1 / (fs / 1024 * t / 1000)), band edges with exact rational arithmetic, and the log-domain
// smoothing exp ((1 - c) * C + c * P) with C, P held at -6.

#include "processing/GainShaping.h"

#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
using namespace GainShaping;

//==================================================================================================
// Arithmetic

TEST (GainShapingArithmetic, SensitivityExponent)
{
    // Each case pairs a sensitivity S with its exponent. For S = 50: ((50 + 50) / 150)^(1 / 0.26)
    // = (2/3)^3.846 ≈ 0.2102, and 3.8 * 0.2102 + 0.2 ≈ 0.9989, which matches the table.
    struct Case { float s; double exponent; };
    constexpr Case cases[] = {
        { 1.0f, 0.2599486532915747 },  { 10.0f, 0.3120069836222842 }, { 25.0f, 0.4642262255729157 },
        { 50.0f, 0.9989314606583926 }, { 75.0f, 2.0846918068350226 }, { 90.0f, 3.1143414269581293 },
        { 99.0f, 3.9034847073840826 }, { 100.0f, 4.0 },
    };

    // The logarithm is scaled by 1 / 0.26 before the exponential: a few float ulps relative.
    for (const auto& c : cases)
        EXPECT_NEAR (sensitivityExponent (c.s), c.exponent, 2e-6 * c.exponent) << "S = " << c.s;

    // At S = 100 the base (S + 50) / 150 is exactly 1. The test therefore asks for bit-exact 4,
    // not just a value within tolerance.
    EXPECT_EQ (sensitivityExponent (100.0f), 4.0f);
}

TEST (GainShapingArithmetic, ReductionFloor)
{
    // Literals such as 0.10000000149011612f are the exact float values of 0.1, 12.3 and 39.9. The
    // references are computed at the value the function actually receives. For example, R = 6
    // gives 10^-0.3 ≈ 0.5012.
    struct Case { float r; double floor; };
    constexpr Case cases[] = {
        { 0.0f, 1.0 },
        { 0.10000000149011612f, 0.9885530944873466 },
        { 6.0f, 0.5011872336272722 },
        { 12.300000190734863f, 0.24266100417960904 },
        { 20.0f, 0.1 },
        { 39.900001525878906f, 0.010115792765524122 },
    };

    for (const auto& c : cases)
    {
        // Every R below 40 counts as having a floor, including R = 0, whose floor is exactly 1.
        EXPECT_TRUE (hasReductionFloor (c.r)) << "R = " << c.r;
        EXPECT_NEAR (reductionFloor (c.r), c.floor, 1e-6 * c.floor) << "R = " << c.r;
    }

    EXPECT_EQ (reductionFloor (0.0f), 1.0f);
    // R of 40 or more switches the floor off entirely. With no floor, gains can go all the way
    // down to 0, as the defaults test relies on.
    EXPECT_FALSE (hasReductionFloor (40.0f));  // no floor at all, not a floor of 0.01
    EXPECT_FALSE (hasReductionFloor (40.5f));
}

TEST (GainShapingArithmetic, SmoothingCoefficients)
{
    // Each coefficient is exp (-1 / frames), where frames = fs / 1024 * t / 1000. Worked example
    // at 48 kHz, 10 ms: 46.875 * 0.01 = 0.46875 frames, so exp (-2.1333) ≈ 0.11844.
    struct Case { double sampleRate; float timeMs; double coefficient; };
    constexpr Case cases[] = {
        { 44100.0, 1.0f, 8.235724800658267e-11 }, { 44100.0, 10.0f, 0.09807767964508253 },
        { 44100.0, 50.0f, 0.62851266941895 },     { 44100.0, 99.0f, 0.7909306440196895 },
        { 48000.0, 1.0f, 5.433141960916677e-10 }, { 48000.0, 10.0f, 0.1184418290138037 },
        { 48000.0, 50.0f, 0.6526810763306461 },   { 48000.0, 99.0f, 0.8061477702600395 },
        { 96000.0, 1.0f, 2.3309101142937016e-05 }, { 96000.0, 10.0f, 0.34415378686541237 },
        { 96000.0, 50.0f, 0.8078867967299912 },   { 96000.0, 99.0f, 0.8978573217722511 },
        { 192000.0, 1.0f, 0.004827949993831441 }, { 192000.0, 10.0f, 0.5866462195100318 },
        { 192000.0, 50.0f, 0.8988252314716089 },  { 192000.0, 99.0f, 0.9475533345264798 },
    };

    // Computed in double and rounded once to float.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (smoothingCoefficient (c.sampleRate, c.timeMs), static_cast<float> (c.coefficient))
            << c.sampleRate << " Hz, " << c.timeMs << " ms";

    // Zero, negative zero, negative and NaN times all give 0. A coefficient of 0 makes the
    // smoothing take the new gain at once. It never yields a value that would hold the old state.
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        EXPECT_EQ (smoothingCoefficient (fs, 0.0f), 0.0f);
        EXPECT_EQ (smoothingCoefficient (fs, -0.0f), 0.0f);
        EXPECT_EQ (smoothingCoefficient (fs, -5.0f), 0.0f);  // no parameter gives this; no freezing
        EXPECT_EQ (smoothingCoefficient (fs, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    }
}

TEST (GainShapingArithmetic, BandEdges)
{
    // The fractional values in the comments equal hz * 2 * numBins / fs. For example, 300 * 2050 /
    // 48000 = 12.8125, which rounds to 13. An exact half, such as 256.5, rounds up to 257.
    struct Case { double sampleRate; int numBins; float hz; int bin; };
    constexpr Case cases[] = {
        { 48000.0, 1025, 300.0f, 13 },   // 12.8125
        { 48000.0, 1025, 2000.0f, 85 },  // 85.4167
        { 44100.0, 1025, 300.0f, 14 },   // 13.9456
        { 44100.0, 1025, 2000.0f, 93 },  // 92.9705
        { 96000.0, 2049, 300.0f, 13 },   // 12.80625
        { 96000.0, 2049, 2000.0f, 85 },  // 85.375
        { 192000.0, 4097, 2000.0f, 85 }, // 85.3542
        { 32000.0, 513, 100.0f, 3 },     // 3.20625
        { 32000.0, 513, 6000.0f, 192 },  // 192.375
        { 8000.0, 513, 2000.0f, 257 },   // 256.5: halves go away from zero
        { 8000.0, 513, 3000.0f, 385 },   // 384.75
        { 88200.0, 2049, 1000.0f, 46 },  // 46.4626
        { 48000.0, 1025, 6000.0f, 256 }, // 256.25
    };

    for (const auto& c : cases)
        EXPECT_EQ (bandEdgeBin (c.sampleRate, c.numBins, c.hz), c.bin) << c.sampleRate << " Hz, " << c.hz;

    // Nonsense values saturate instead of overflowing the int conversion.
    EXPECT_EQ (bandEdgeBin (48000.0, 1025, -300.0f), 0);
    // NaN gives bin 0, the same as a negative frequency.
    EXPECT_EQ (bandEdgeBin (48000.0, 1025, std::numeric_limits<float>::quiet_NaN()), 0);
    // Huge frequencies stop at 1 << 30 rather than overflowing the int conversion.
    EXPECT_EQ (bandEdgeBin (48000.0, 1025, 1e30f), 1 << 30);

    // The ranges are contiguous. Band 1 starts at 0, each band begins where the previous one ends,
    // and the last band ends at the limit passed in (334 here).
    const auto bands = bandRanges (48000.0, 1025, 300.0f, 2000.0f, 334);
    EXPECT_EQ (bands[0].begin, 0);
    EXPECT_EQ (bands[0].end, 13);
    EXPECT_EQ (bands[1].begin, 13);
    EXPECT_EQ (bands[1].end, 85);
    EXPECT_EQ (bands[2].begin, 85);
    EXPECT_EQ (bands[2].end, 334);

    // Edges above the limit cut band 3 (and band 2) short.
    const auto cut = bandRanges (8000.0, 513, 2000.0f, 3000.0f, 334);
    // At 8 kHz the edges 257 and 385 are computed first. The limit of 334 then ends band 2 early
    // and leaves band 3 empty (begin >= end), so loops over it do nothing.
    EXPECT_EQ (cut[1].begin, 257);
    EXPECT_EQ (cut[1].end, 334);
    EXPECT_GE (cut[2].begin, cut[2].end);
}

TEST (GainShapingArithmetic, ClampedBandOffsets)
{
    // The cases show the clamping ranges. Sensitivity is clamped to 1..100 (80 + 50 gives 100),
    // reduction to 0..40 (10 - 40 gives 0), and time to 0..99 (60 + 60 gives 99).
    struct Case { float (*fn) (float, float) noexcept; float main; float offset; float expected; };
    const Case cases[] = {
        { bandSensitivity, 80.0f, 50.0f, 100.0f }, { bandSensitivity, 30.0f, -50.0f, 1.0f },
        { bandSensitivity, 20.0f, 10.5f, 30.5f },  { bandSensitivity, 1.0f, 0.0f, 1.0f },
        { bandReduction, 30.0f, 20.0f, 40.0f },    { bandReduction, 10.0f, -40.0f, 0.0f },
        { bandReduction, 20.0f, 5.0f, 25.0f },     { bandReduction, 40.0f, 0.0f, 40.0f },
        { bandTime, 10.0f, -50.0f, 0.0f },         { bandTime, 60.0f, 60.0f, 99.0f },
        { bandTime, 30.0f, -10.0f, 20.0f },        { bandTime, 0.0f, 99.0f, 99.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.fn (c.main, c.offset), c.expected) << c.main << " + " << c.offset;
}

//==================================================================================================
// The shaping steps, driven by parameter values as the processor holds them.

struct Parameters
{
    // The defaults are sensitivity 50, no floor (40 dB), no smoothing, focus off, splits at 300
    // and 2000 Hz, and no solo band.
    std::atomic<float> sensitivity { 50.0f }, maxReduction { 40.0f }, attack { 0.0f }, release { 0.0f };
    std::atomic<float> spectralFocus { 0.0f }, split12 { 300.0f }, split23 { 2000.0f }, soloBand { 0.0f };
    std::array<std::atomic<float>, 3> sensitivityOffset, reductionOffset, attackOffset, releaseOffset;

    // The offsets are zeroed here because the atomics inside std::array get no initialiser of
    // their own.
    Parameters()
    {
        for (size_t b = 0; b < 3; ++b)
        {
            sensitivityOffset[b] = 0.0f;
            reductionOffset[b] = 0.0f;
            attackOffset[b] = 0.0f;
            releaseOffset[b] = 0.0f;
        }
    }

    // The returned ParameterValues holds pointers into this object. It is valid only while the
    // Parameters lives, and it reads whatever the atomics hold when a step runs.
    ParameterValues values() const
    {
        ParameterValues v;
        v.sensitivity = &sensitivity;
        v.maxReduction = &maxReduction;
        v.attack = &attack;
        v.release = &release;
        v.spectralFocus = &spectralFocus;
        v.split12 = &split12;
        v.split23 = &split23;
        v.soloBand = &soloBand;
        for (size_t b = 0; b < 3; ++b)
        {
            v.sensitivityOffset[b] = &sensitivityOffset[b];
            v.reductionOffset[b] = &reductionOffset[b];
            v.attackOffset[b] = &attackOffset[b];
            v.releaseOffset[b] = &releaseOffset[b];
        }
        return v;
    }
};

// -123 can never be a gain. A guard slot that still holds it proves no step wrote there.
constexpr float guardValue = -123.0f;
constexpr size_t guardCount = 6;

// 334 gains spread over (0, 1], then guard values that no step may touch.
std::vector<float> rampGains()
{
    // Gains run from 1/334 up to exactly 1, so none is zero. Slots 334 to 339 keep the guard
    // value.
    std::vector<float> g (334 + guardCount, guardValue);
    for (size_t k = 0; k < 334; ++k)
        g[k] = static_cast<float> (k + 1) / 334.0f;
    return g;
}

void expectGuardsIntact (const std::vector<float>& v)
{
    for (size_t k = 334; k < v.size(); ++k)
        EXPECT_EQ (v[k], guardValue) << "written past bin 333";
}

// These are the exponents for S = 50 and S = 80. e50 matches the S = 50 row of the sensitivity
// table.
constexpr double e50 = 0.9989314606583926;
constexpr double e80 = 2.3915590961265285;

TEST (GainShapingSensitivityAndReduction, DefaultsBarelyChangeTheGains)
{
    Parameters p;  // sensitivity 50, reduction 40 (no floor)
    auto g = rampGains();
    // A zero gain probes the floor. At 40 dB there is none, so 0 raised to the exponent must stay
    // 0.
    g[5] = 0.0f;
    const auto in = g;

    applySensitivityAndReduction (p.values(), 48000.0, 1025, g.data());

    for (size_t k = 0; k < 334; ++k)
    {
        const double expected = std::pow (static_cast<double> (in[k]), e50);
        EXPECT_NEAR (g[k], expected, 2e-6 * expected) << "bin " << k;
    }

    EXPECT_EQ (g[5], 0.0f);  // no floor at 40 dB
    expectGuardsIntact (g);
}

TEST (GainShapingSensitivityAndReduction, ReductionFloors)
{
    // With exponent 4 the result is max (g^4, floor). At R = 20 and g = 0.8, 0.4096 beats the
    // floor of 0.1. At g = 0.05, 6.25e-6 is lifted to 0.1. R = 0 forces every gain to 1.
    struct Case { float reduction; float in; double out; };
    // Sensitivity 100: exponent 4.
    constexpr Case cases[] = {
        { 20.0f, 0.0f, 0.1 },  { 20.0f, 0.05f, 0.1 },     { 20.0f, 0.8f, 0.4096 },
        { 20.0f, 1.0f, 1.0 },  { 40.0f, 0.0f, 0.0 },      { 40.0f, 0.05f, 6.25e-06 },
        { 0.0f, 0.0f, 1.0 },   { 0.0f, 0.5f, 1.0 },       { 6.0f, 0.5f, 0.5011872336272722 },
        { 6.0f, 0.9f, 0.6561 },
    };

    for (const auto& c : cases)
    {
        Parameters p;
        p.sensitivity = 100.0f;
        p.maxReduction = c.reduction;
        std::vector<float> g (334, c.in);

        applySensitivityAndReduction (p.values(), 48000.0, 1025, g.data());

        // When out is 0 (R = 40, g = 0) the tolerance is 0, so the result must be exactly zero.
        for (size_t k = 0; k < 334; ++k)
            ASSERT_NEAR (g[k], c.out, 1e-6 * c.out) << "R = " << c.reduction << ", g = " << c.in << ", bin " << k;
    }
}

TEST (GainShapingSensitivityAndReduction, SpectralFocusBandsWithClampedOffsets)
{
    Parameters p;
    p.spectralFocus = 1.0f;
    p.sensitivity = 80.0f;
    p.sensitivityOffset[0] = 50.0f;   // 130 -> 100: exponent 4
    p.sensitivityOffset[1] = -30.0f;  // 50
    p.sensitivityOffset[2] = 0.0f;    // 80
    p.maxReduction = 30.0f;
    p.reductionOffset[0] = 0.0f;      // 30: floor 10^-1.5
    p.reductionOffset[1] = 20.0f;     // 50 -> 40: no floor in band 2
    p.reductionOffset[2] = -40.0f;    // -10 -> 0: floor 1

    auto g = rampGains();
    const auto in = g;
    applySensitivityAndReduction (p.values(), 48000.0, 1025, g.data());

    // 48 kHz, 1025 bins, splits 300 / 2000 Hz: bands [0, 13), [13, 85), [85, 334).
    for (size_t k = 0; k < 334; ++k)
    {
        const double x = in[k];
        double expected;
        // Band 1 uses exponent 4 with floor 10^-1.5 ≈ 0.0316. Band 2 uses exponent e50, and its
        // reduction clamps to 40, so it has no floor. In band 3 the reduction clamps to 0, giving
        // a floor of 1, so every gain becomes 1.
        if (k < 13)
            expected = std::max (std::pow (x, 4.0), 0.03162277660168379);
        else if (k < 85)
            expected = std::pow (x, e50);
        else
            expected = 1.0;

        EXPECT_NEAR (g[k], expected, 2e-6 * expected) << "bin " << k;
    }

    expectGuardsIntact (g);
}

TEST (GainShapingSensitivityAndReduction, BandsAreCutOffAtTheAnalysedRange)
{
    // 8 kHz with 1024-sample frames: the splits at 2000 and 3000 Hz lie at bins 257 and 385, so
    // band 3 has no analysed bins and band 2 ends at bin 333.
    Parameters p;
    p.spectralFocus = 1.0f;
    p.split12 = 2000.0f;
    p.split23 = 3000.0f;
    p.sensitivityOffset[1] = 50.0f;  // band 2: exponent 4
    p.maxReduction = 30.0f;
    p.reductionOffset[2] = -40.0f;   // band 3 would force every gain to 1

    std::vector<float> g (334 + guardCount, guardValue);
    // Only the 334 analysed bins get 0.5; the guards follow them.
    std::fill (g.begin(), g.begin() + 334, 0.5f);

    applySensitivityAndReduction (p.values(), 8000.0, 513, g.data());

    for (size_t k = 0; k < 334; ++k)
    {
        // Band 1, [0, 257), gives 0.5^e50 ≈ 0.5004, which is above the 0.0316 floor. Band 2, [257,
        // 334), has exponent 4: 0.5^4 = 0.0625, which is also above the floor. The -40 offset of
        // band 3 never applies because that band has no bins.
        const double expected = k < 257 ? std::max (std::pow (0.5, e50), 0.03162277660168379) : 0.0625;
        EXPECT_NEAR (g[k], expected, 2e-6 * expected) << "bin " << k;
    }

    expectGuardsIntact (g);
}

TEST (GainShapingSpectralFocus, ZeroOffsetsShapeExactlyAsWithoutFocus)
{
    std::vector<float> gains (334), state (334);
    // The fixed seed makes the random gains and states the same on every run.
    std::srand (7);
    for (size_t k = 0; k < 334; ++k)
    {
        gains[k] = static_cast<float> (std::rand()) / static_cast<float> (RAND_MAX);
        state[k] = static_cast<float> (std::rand()) / static_cast<float> (RAND_MAX);
    }

    Parameters off;
    off.sensitivity = 70.0f;
    off.maxReduction = 12.0f;
    off.attack = 20.0f;
    off.release = 50.0f;

    Parameters on;
    on.sensitivity = 70.0f;
    on.maxReduction = 12.0f;
    on.attack = 20.0f;
    on.release = 50.0f;
    on.spectralFocus = 1.0f;

    auto gOff = gains, sOff = state, gOn = gains, sOn = state;

    for (int frame = 0; frame < 3; ++frame)
    {
        applySensitivityAndReduction (off.values(), 44100.0, 1025, gOff.data());
        applyAttackRelease (off.values(), 44100.0, 1025, gOff.data(), sOff.data());
        applySensitivityAndReduction (on.values(), 44100.0, 1025, gOn.data());
        applyAttackRelease (on.values(), 44100.0, 1025, gOn.data(), sOn.data());
    }

    // Whole-vector equality: with all offsets at zero the focus path must give bit-identical gains
    // and states over three chained frames.
    EXPECT_EQ (gOff, gOn);
    EXPECT_EQ (sOff, sOn);
    // This check ensures the equality above is not met simply because neither path did anything.
    EXPECT_NE (gOff, gains);  // the shaping did change something
}

//==================================================================================================
// Attack and release

TEST (GainShapingAttackRelease, OneFrameAt48kHz)
{
    // attack 10 ms (0.118442), release 50 ms (0.652681)
    struct Case { float state; float gain; double out; };
    // The output is exp ((1 - c) * ln g + c * ln s), with each log held at -6 where it lies below
    // -6, is NaN, or the gain is infinite. A falling gain uses the attack coefficient. Example: s
    // = 1, g = 0.5, c = 0.118442 gives exp (0.881558 * -0.693147) ≈ 0.5428.
    const Case cases[] = {
        { 1.0f, 0.5f, 0.5427808885127943 },    // falling: attack
        { 0.1f, 0.8f, 0.20590184694032884 },   // rising: release
        { 0.5f, 0.5f, 0.5 },                   // unchanged
        { 1.0f, 0.0f, 0.005045043383450142 },  // 0 counts as e^-6
        { 0.0f, 1.0f, 0.019918895841931485 },
        { 0.0f, 0.0f, 0.0024787521766663585 },
        { 1e-4f, 1e-5f, 0.0024787521766663585 },  // both below e^-6
        { 0.3f, -0.2f, 0.004374558113315483 },    // not a gain: its log is NaN, held at -6
        { 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.005045043383450142 },
        { 1.0f, std::numeric_limits<float>::infinity(), 0.005045043383450142 },
    };

    Parameters p;
    p.attack = 10.0f;
    p.release = 50.0f;

    std::vector<float> g (334 + guardCount, guardValue), s (334 + guardCount, guardValue);
    for (size_t k = 0; k < 334; ++k)
    {
        // The ten cases repeat across the 334 bins, so each one is checked in many positions.
        s[k] = cases[k % std::size (cases)].state;
        g[k] = cases[k % std::size (cases)].gain;
    }

    applyAttackRelease (p.values(), 48000.0, 1025, g.data(), s.data());

    for (size_t k = 0; k < 334; ++k)
    {
        const double expected = cases[k % std::size (cases)].out;
        EXPECT_NEAR (g[k], expected, 2e-6 * expected) << "bin " << k;
        // The new state is exactly the output gain; the next frame smooths from it.
        EXPECT_EQ (s[k], g[k]) << "bin " << k;
    }

    expectGuardsIntact (g);
    expectGuardsIntact (s);
}

TEST (GainShapingAttackRelease, ZeroAttackTakesFallingGainsAtOnce)
{
    Parameters p;
    p.release = 50.0f;

    const float states[] = { 1.0f, 1.0f, 0.1f };
    const float ins[] = { 0.5f, 0.0f, 0.8f };
    // With attack 0 a falling gain is taken at once. A zero gain still comes out as e^-6 ≈
    // 0.002479, not 0, because the log is held at -6. The rising bin still uses the 50 ms release.
    const double outs[] = { 0.5, 0.0024787521766663585, 0.20590184694032884 };

    std::vector<float> g (334, 1.0f), s (334, 1.0f);
    for (size_t k = 0; k < 3; ++k)
    {
        s[k] = states[k];
        g[k] = ins[k];
    }

    applyAttackRelease (p.values(), 48000.0, 1025, g.data(), s.data());

    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR (g[k], outs[k], 2e-6 * outs[k]) << "bin " << k;
}

TEST (GainShapingAttackRelease, NoSmoothingCopiesTheGains)
{
    // When both times are 0, the gains pass through untouched. Even 0 and 1e-6 keep their values
    // and are not lifted to e^-6, and the state becomes a copy of the gains.
    Parameters p;  // attack 0, release 0
    auto g = rampGains();
    g[0] = 0.0f;
    g[1] = 1e-6f;
    const auto in = g;
    std::vector<float> s (334 + guardCount, guardValue);
    std::fill (s.begin(), s.begin() + 334, 0.7f);

    applyAttackRelease (p.values(), 96000.0, 2049, g.data(), s.data());

    EXPECT_EQ (g, in);
    for (size_t k = 0; k < 334; ++k)
        EXPECT_EQ (s[k], in[k]) << "bin " << k;
    expectGuardsIntact (s);
}

TEST (GainShapingAttackRelease, ApproachesAConstantGainGeometrically)
{
    // From unity towards a constant 0.25 with attack 50 ms at 48 kHz (c = 0.652681):
    // after n frames the log gain is ln (0.25) * (1 - c^n).
    Parameters p;
    p.attack = 50.0f;
    p.release = 10.0f;

    // The state persists across the loop. The frame counter continues from one checkpoint to the
    // next, so n counts frames from the start.
    std::vector<float> s (334, 1.0f);
    const std::pair<int, double> after[] = {
        { 1, 0.6178643985681954 }, { 2, 0.4512457266858158 }, { 5, 0.2946110929347384 },
        { 10, 0.25490948015799125 }, { 20, 0.25006821425335496 },
    };

    int frames = 0;
    for (const auto& [n, expected] : after)
    {
        std::vector<float> g (334);
        for (; frames < n; ++frames)
        {
            // The step overwrites g with its output, so g is refilled with the target before every
            // frame.
            std::fill (g.begin(), g.end(), 0.25f);
            applyAttackRelease (p.values(), 48000.0, 1025, g.data(), s.data());
        }

        // After one frame: ln 0.25 * (1 - 0.652681) = -0.48149, so exp gives 0.61786.
        EXPECT_NEAR (g[100], expected, 5e-6 * expected) << "after " << n << " frames";
        EXPECT_EQ (s[100], g[100]);
    }
}

TEST (GainShapingAttackRelease, SpectralFocusBandCoefficients)
{
    // 48 kHz, bands [0, 13), [13, 85), [85, 334).
    Parameters p;
    p.spectralFocus = 1.0f;
    p.attack = 10.0f;
    p.release = 50.0f;
    // Band 1 gets attack 99 ms (c 0.80615) and release 50 ms. Falling from 1 to 0.5: exp (0.19385
    // * -0.693147) ≈ 0.87427. Rising from 0.2 to 0.6 with c 0.652681 gives ≈ 0.29292.
    p.attackOffset[0] = 89.0f;    // 99 ms
    p.attackOffset[1] = 99.0f;    // 109 -> 99 ms
    p.releaseOffset[1] = -60.0f;  // -10 -> 0 ms
    p.attackOffset[2] = -50.0f;   // -40 -> 0
    p.releaseOffset[2] = -50.0f;  // 0: band 3 is copied

    std::vector<float> g (334), s (334);
    for (size_t k = 0; k < 334; ++k)
    {
        // Odd bins rise from 0.2 to 0.6 and even bins fall from 1 to 0.5. This exercises release
        // and attack within every band.
        const bool rising = (k % 2) == 1;
        s[k] = rising ? 0.2f : 1.0f;
        g[k] = rising ? 0.6f : 0.5f;
    }
    const auto in = g;

    applyAttackRelease (p.values(), 48000.0, 1025, g.data(), s.data());

    for (size_t k = 0; k < 334; ++k)
    {
        const bool rising = (k % 2) == 1;
        double expected;
        if (k < 13)
            expected = rising ? 0.2929160953981187 : 0.874268164086778;  // release 50, attack 99
        else if (k < 85)
            expected = rising ? 0.6 : 0.874268164086778;                 // release 0, attack 99
        else
            expected = in[k];                                            // copied

        EXPECT_NEAR (g[k], expected, 2e-6 * expected) << "bin " << k;
        EXPECT_EQ (s[k], g[k]) << "bin " << k;
    }
}

//==================================================================================================
// Solo

TEST (GainShapingSolo, KeepsOnlyTheSoloedBand)
{
    // Here the bands are split over all 1025 bins because the last argument of applySolo is 1025.
    // Values 1 to 3 (truncated) keep one band. Anything else, including NaN and huge values, keeps
    // every bin.
    struct Case { float solo; int keepBegin; int keepEnd; };
    // 48 kHz, 1025 bins, splits 300 / 2000 Hz: bands [0, 13), [13, 85), [85, 1025).
    constexpr Case cases[] = {
        { 1.0f, 0, 13 }, { 2.0f, 13, 85 }, { 3.0f, 85, 1025 },
        { 2.7f, 13, 85 },  // truncated to 2
        { 0.0f, 0, 1025 }, { 0.9f, 0, 1025 }, { 4.0f, 0, 1025 }, { -1.0f, 0, 1025 }, { 1e30f, 0, 1025 },
        { std::numeric_limits<float>::quiet_NaN(), 0, 1025 },
    };

    for (const auto& c : cases)
    {
        Parameters p;
        p.spectralFocus = 1.0f;
        p.soloBand = c.solo;
        std::vector<float> m (1025 + guardCount, guardValue);
        std::fill (m.begin(), m.begin() + 1025, 0.75f);

        // Bins outside the kept band are set to 0; the kept band is left as it was.
        applySolo (p.values(), 48000.0, 1025, m.data(), 1025);

        for (int k = 0; k < 1025; ++k)
        {
            const float expected = (k >= c.keepBegin && k < c.keepEnd) ? 0.75f : 0.0f;
            ASSERT_EQ (m[(size_t) k], expected) << "solo " << c.solo << ", bin " << k;
        }

        // The guard values confirm that nothing is written past the given bin count.
        for (size_t k = 1025; k < m.size(); ++k)
            ASSERT_EQ (m[k], guardValue) << "solo " << c.solo << ": written past the frame";
    }
}

TEST (GainShapingSolo, BandThreeBeyondTheAnalysedRange)
{
    // 8 kHz, 513 bins: band 3 starts at bin 385.
    Parameters p;
    p.spectralFocus = 1.0f;
    p.split12 = 2000.0f;
    p.split23 = 3000.0f;
    p.soloBand = 3.0f;

    std::vector<float> m (513, 1.0f);
    // Band 3 starts at bin 385 and ends at the 513-bin frame, so only bins 385 to 512 survive.
    applySolo (p.values(), 8000.0, 513, m.data(), 513);

    for (size_t k = 0; k < 513; ++k)
        ASSERT_EQ (m[k], k >= 385 ? 1.0f : 0.0f) << "bin " << k;
}

//==================================================================================================

TEST (GainShapingRealTime, AllocatesNothing)
{
    // Without counting, the zero result below would prove nothing, so the test is skipped.
    if (! rortest::AllocationScope::isCounting())
        GTEST_SKIP() << "allocation counting is off in this build";

    {
        // The volatile sink keeps this malloc from being dropped. The canary confirms the counter
        // sees an allocation made inside a scope.
        static void* volatile sink = nullptr;
        rortest::AllocationScope canary;
        sink = std::malloc (16);
        std::free (sink);
        ASSERT_GT (canary.allocations(), 0);
    }

    Parameters p;
    p.attack = 20.0f;
    p.release = 40.0f;
    p.soloBand = 2.0f;
    std::vector<float> g (334, 0.5f), s (334, 1.0f), m (1025, 1.0f);

    // A single scope covers all three steps, run with focus both off and on, and all of them must
    // allocate nothing.
    rortest::AllocationScope scope;
    for (float focus : { 0.0f, 1.0f })
    {
        p.spectralFocus = focus;
        applySensitivityAndReduction (p.values(), 48000.0, 1025, g.data());
        applyAttackRelease (p.values(), 48000.0, 1025, g.data(), s.data());
        applySolo (p.values(), 48000.0, 1025, m.data(), 1025);
    }
    EXPECT_EQ (scope.allocations(), 0);
}
} // namespace
