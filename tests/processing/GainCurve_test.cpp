// Gain curve: the exponential integral, the LSA gain in single precision and the module-wide table.
// Reference values: scipy.special.exp1 in double precision; for lsaGain the exact curve
// xi / (1 + xi) * exp (E1 (xi) / 2) at xi = 10^(float (d / 10)), i.e. with d / 10 rounded to float
// as the single-precision curve does.

#include "processing/GainCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct E1Case
{
    double xi;
    double e1;
};

// The series covers 0 < xi <= 5, the continued fraction xi > 5.
constexpr E1Case e1Cases[] = {
    { 1e-06, 13.23829589306249 },
    { 0.001, 6.331539364136149 },
    { 0.1, 1.8229239584193906 },
    { 0.5, 0.5597735947761608 },
    { 1.0, 0.21938393439552062 },
    { 2.0, 0.048900510708061125 },
    { 4.999, 0.0011496439895612948 },
    { 5.0, 0.0011482955912753257 },
    { 5.0001, 0.0011481608404205483 },
    { 7.5, 6.583089326708024e-05 },
    { 10.0, 4.156968929685325e-06 },
    { 20.0, 9.835525290649882e-11 },
    { 50.0, 3.783264029550459e-24 },
    { 100.0, 3.683597761682032e-46 },
    { 300.0, 1.71038427680451e-133 },
    { 700.0, 1.406518766234033e-307 },
};

TEST (GainCurveExponentialIntegral, MatchesReferenceE1)
{
    for (const auto& c : e1Cases)
    {
        const double e1 = -exponentialIntegralEi (-c.xi);
        // Near xi = 5 the series subtracts two numbers of about 2.19 to get 0.00115, which costs
        // about three decimal digits; the continued fraction keeps nearly full precision.
        const double relTol = c.xi <= 5.0 ? 1e-11 : 1e-13;
        EXPECT_NEAR (e1, c.e1, relTol * c.e1) << "xi = " << c.xi;
    }
}

TEST (GainCurveExponentialIntegral, StopsAtTheEdgeOfTheNormalRange)
{
    // e^-708 is still a normal double: the continued fraction runs (the result is subnormal).
    EXPECT_NEAR (-exponentialIntegralEi (-708.0), 4.66510516928e-311, 1e-9 * 4.66510516928e-311);

    // From about xi = 708.4 on, e^-xi is subnormal or zero: E1 is taken as 0, and the call returns.
    for (double xi : { 708.5, 709.0, 745.2, 800.0, 1e4, 1e300, std::numeric_limits<double>::infinity() })
        EXPECT_EQ (exponentialIntegralEi (-xi), 0.0) << "xi = " << xi;
}

TEST (GainCurveExponentialIntegral, ArgumentsOutsideTheDomain)
{
    EXPECT_EQ (exponentialIntegralEi (0.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE (std::isnan (exponentialIntegralEi (1.0)));
    EXPECT_TRUE (std::isnan (exponentialIntegralEi (std::numeric_limits<double>::quiet_NaN())));
}

struct GainCase
{
    float d;
    double gain;
};

constexpr GainCase lsaCases[] = {
    { -60.0f, 0.0007493056266358229 }, { -50.0f, 0.0023695017810548935 },
    { -40.0f, 0.007492685397345299 },  { -30.0f, 0.023683300552306812 },
    { -20.0f, 0.07455965553602625 },   { -10.0f, 0.22617792886797725 },
    { -5.0f, 0.370618790260091 },      { -1.0f, 0.5178923353484465 },
    { 0.0f, 0.5579671365749459 },      { 1.0f, 0.5990329181334245 },
    { 2.5f, 0.661784975991153 },       { 5.0f, 0.7637940561332296 },
    { 7.5f, 0.8492563295881571 },      { 10.0f, 0.9090927986242043 },
    { 11.0f, 0.9264125643653384 },     { 12.0f, 0.9406490666922177 },
    { 15.0f, 0.9693465699682846 },     { 20.0f, 0.9900990099009901 },
    { 30.0f, 0.999000999000999 },      { 40.0f, 0.9999000099990001 },
};

TEST (GainCurveLsaGain, MatchesReferenceCurve)
{
    // Single precision: a few roundings (power, E1 to float, exponential, quotient) of about
    // 6e-8 each.
    for (const auto& c : lsaCases)
        EXPECT_NEAR (lsaGain (c.d), c.gain, 1.5e-6 * c.gain) << "d = " << c.d;
}

TEST (GainCurveLsaGain, HighLevelsGiveThePlainQuotient)
{
    // Above about 11.2 dB E1 (xi) < 2^-23, so exp (E / 2) is exactly 1 in float.
    for (float d : { 12.0f, 20.0f, 33.3f, 40.0f })
    {
        const float a = std::pow (10.0f, d / 10.0f);
        EXPECT_EQ (lsaGain (d), a / (a + 1.0f)) << "d = " << d;
    }
}

struct PointCase
{
    int index;
    double gain;
};

// Point i lies at (100 * i) / 4095 - 60 (in float).
constexpr PointCase pointCases[] = {
    { 0, 0.0007493056266358229 }, { 1, 0.0007514155401261961 }, { 500, 0.0030560215431886173 },
    { 1000, 0.01246236328704622 }, { 1500, 0.05071832800422956 }, { 2000, 0.1999563839098744 },
    { 2456, 0.5569757591491393 }, { 2457, 0.5579671365749459 }, { 2458, 0.5589591109535644 },
    { 2700, 0.7984516425093195 }, { 2900, 0.9235053160455224 }, { 3100, 0.9738022769022792 },
    { 3500, 0.9971701672874721 }, { 4000, 0.9998294247514617 }, { 4094, 0.999899446208842 },
    { 4095, 0.9999000099990001 },
};

float pointLevel (int i)
{
    return (100.0f * static_cast<float> (i)) / 4095.0f - 60.0f;
}

TEST (GainCurveTable, ReadsTheCurveAtItsPoints)
{
    const auto& table = getGainLookupTable();

    for (const auto& c : pointCases)
        EXPECT_NEAR (table.processSample (pointLevel (c.index)), c.gain, 2e-6 * c.gain) << "point " << c.index;
}

TEST (GainCurveTable, PointsAndRangeEnds)
{
    const auto& table = getGainLookupTable();

    // 0 dB lands exactly on point 2457, -60 and +40 dB on the first and last points: no
    // interpolation, so the values are bit-identical to the curve. (With 4095 or 4097 points 0 dB
    // would fall between two points.)
    EXPECT_EQ (table.processSample (0.0f), lsaGain (0.0f));
    EXPECT_EQ (table.processSample (-60.0f), lsaGain (-60.0f));
    EXPECT_EQ (table.processSample (40.0f), lsaGain (40.0f));

    // Outside the range the end points are read.
    for (float d : { -60.5f, -100.0f, -1e30f, -std::numeric_limits<float>::infinity() })
        EXPECT_EQ (table.processSample (d), lsaGain (-60.0f)) << "d = " << d;

    for (float d : { 40.5f, 100.0f, 1e30f, std::numeric_limits<float>::infinity() })
        EXPECT_EQ (table.processSample (d), lsaGain (40.0f)) << "d = " << d;

    EXPECT_NEAR (table.processSample (1000.0f), 0.9999, 1e-6);
}

TEST (GainCurveTable, InterpolatesLinearlyBetweenPoints)
{
    const auto& table = getGainLookupTable();

    // Halfway between points 1234 and 1235 the table gives the mean of the two point values
    // (reference: mean of the exact curve at both points).
    const float mid = 0.5f * (pointLevel (1234) + pointLevel (1235));
    EXPECT_NEAR (table.processSample (mid), 0.02408580805034746, 2e-6 * 0.02408580805034746);

    // Between two points the result stays between their values.
    const float lo = table.processSample (pointLevel (2000));
    const float hi = table.processSample (pointLevel (2001));
    for (float f : { 0.1f, 0.25f, 0.5f, 0.75f, 0.9f })
    {
        const float v = table.processSample (pointLevel (2000) + f * (pointLevel (2001) - pointLevel (2000)));
        EXPECT_GE (v, lo);
        EXPECT_LE (v, hi);
    }
}
} // namespace
