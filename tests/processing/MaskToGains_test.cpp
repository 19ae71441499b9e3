// Mask to gains: erfinv, mask value -> level -> band gain, and the spreading of band gains to bins.
// Reference values: scipy.special.erfinv in double precision at the float y = (u + u) - 1, levels
// 5 + 22 * sqrt (2) * erfinv (y), and gains from the exact curve
// xi / (1 + xi) * exp (E1 (xi) / 2), xi = 10^(d / 10) (0 at or below -60 dB, the +40 dB value above).

#include "processing/GainCurve.h"
#include "processing/MaskToGains.h"

#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
struct ErfinvCase
{
    float y;
    double erfinv;
};

// |y| > 0.998904 (|t| > 6.125) uses the tail coefficients, the rest the central ones.
constexpr ErfinvCase erfinvCases[] = {
    { -0.9999989867210388f, -3.45707472603595 },
    { -0.9998999834060669f, -2.7510354379032873 },
    { -0.9990000128746033f, -2.3267563267961546 },
    { -0.9900000095367432f, -1.8213866009002777 },
    { -0.8999999761581421f, -1.1630870719457722 },
    { -0.5f, -0.4769362762044699 },
    { -0.10000000149011612f, -0.08885599182530649 },
    { 9.999999747378752e-05f, 8.862269053849193e-05 },
    { 0.30000001192092896f, 0.2724627261055238 },
    { 0.699999988079071f, 0.7328690598827589 },
    { 0.949999988079071f, 1.385903752236077 },
    { 0.9980000257492065f, 2.185126922883975 },
    { 0.9988999962806702f, 2.3077245890039393 },
    { 0.9990000128746033f, 2.3267563267961546 },
    { 0.9994999766349792f, 2.4612576063231546 },
    { 0.9999899864196777f, 3.123205771165071 },
};

TEST (MaskToGainsErfinv, MatchesReference)
{
    // The single-precision approximation is good to a few float ulps; near |y| = 1 the
    // rounding of 1 - y^2 adds a little more.
    for (const auto& c : erfinvCases)
        EXPECT_NEAR (inverseErrorFunction (c.y), c.erfinv, 1e-6 * std::abs (c.erfinv) + 1e-9) << "y = " << c.y;
}

TEST (MaskToGainsErfinv, ExactPoints)
{
    EXPECT_EQ (inverseErrorFunction (0.0f), 0.0f);
    EXPECT_EQ (inverseErrorFunction (1.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ (inverseErrorFunction (-1.0f), -std::numeric_limits<float>::infinity());
}

struct MaskCase
{
    float u;
    double levelDb;
    double gain;
};

constexpr double inf = std::numeric_limits<double>::infinity();

constexpr MaskCase maskCases[] = {
    { 0.0f, -inf, 0.0 },
    { 0.0002f, -72.88174530170417, 0.0 },
    { 0.0015f, -60.29018706184044, 0.0 },
    { 0.0016f, -59.85254770170495, 0.0007621344643063708 },
    { 0.01f, -46.17966110100257, 0.003678501373394983 },
    { 0.1f, -23.19413518916906, 0.051750606196827545 },
    { 0.25f, -9.8387745043138, 0.2300390947282169 },
    { 0.4f, -0.5736359295731983, 0.5348447108408619 },
    { 0.5f, 5.0, 0.7637940561332296 },
    { 0.6f, 10.5736376266452, 0.9194335600729605 },
    { 0.75f, 19.8387745043138, 0.9897283886852785 },
    { 0.9f, 33.19413145323014, 0.9995209523025576 },
    { 0.94f, 39.205018640811936, 0.9998799268274384 },
    { 0.95f, 41.18677725006351, 0.9999000099990001 },
    { 0.99f, 56.17966110100257, 0.9999000099990001 },
    { 0.9999f, 86.81744051266551, 0.9999000099990001 },
    { 1.0f, inf, 0.9999000099990001 },
};

TEST (MaskToGainsLevels, MaskValueToLevelAndGain)
{
    for (const auto& c : maskCases)
    {
        const float d = maskValueToLevelDb (c.u, 0);

        if (std::isinf (c.levelDb))
            EXPECT_EQ (d, static_cast<float> (c.levelDb)) << "u = " << c.u;
        else
            EXPECT_NEAR (d, c.levelDb, 1e-4) << "u = " << c.u;  // 31 dB per unit of erfinv

        // The table interpolates linearly over 0.0244 dB steps: about 4e-6 relative at most.
        EXPECT_NEAR (levelDbToGain (d), c.gain, 2e-5 * c.gain) << "u = " << c.u;
    }

    EXPECT_EQ (maskValueToLevelDb (0.5f, 0), 5.0f);
}

// The level of a mask value is fully determined in single precision by the order of operations:
// y = (u + u) - 1; t = ln (fma (y, -y, 1)); Horner steps p = fma (p, t, c_i); e = y * p;
// d = (22 * 1.41421354) * e + 5. Reference: those steps emulated with exact rational arithmetic and
// one rounding to float per step (logarithm correctly rounded). Most of these mask values were picked
// because a plain multiply-add in the polynomial ("poly") or in 1 - y^2 ("1-y2") changes the result.
TEST (MaskToGainsLevels, BitExactSinglePrecisionSteps)
{
    struct Case { float u; float levelDb; };
    constexpr Case cases[] = {
        { 0.0001f, -76.81909942626953f },   // 1-y2, tail coefficients
        { 0.0004f, -68.76138305664062f },   // 1-y2, tail coefficients
        { 0.0011f, -62.35987854003906f },   // 1-y2
        { 0.0016f, -59.85254669189453f },   // poly
        { 0.0122f, -44.51698303222656f },   // poly, 1-y2
        { 0.0196f, -40.365787506103516f },  // poly
        { 0.0713f, -27.255897521972656f },  // 1-y2
        { 0.1044f, -22.651180267333984f },  // poly
        { 0.2129f, -12.520782470703125f },  // 1-y2
        { 0.2365f, -10.78734016418457f },   // poly
        { 0.25f, -9.838774681091309f },
        { 0.3179f, -5.418743133544922f },   // 1-y2
        { 0.4f, -0.5736360549926758f },
        { 0.55f, 7.76455020904541f },
        { 0.6237f, 11.934684753417969f },   // poly
        { 0.7413f, 19.241884231567383f },   // 1-y2
        { 0.8473f, 27.548280715942383f },   // poly
        { 0.8711f, 29.895336151123047f },   // poly, 1-y2
        { 0.9f, 33.19413375854492f },       // poly
        { 0.9376f, 38.7685546875f },        // 1-y2
        { 0.9581f, 43.03912353515625f },    // poly
        { 0.9993f, 75.28235626220703f },    // tail coefficients
        { 0.9999f, 86.81744384765625f },    // poly, tail coefficients
    };

    for (const auto& c : cases)
        EXPECT_EQ (maskValueToLevelDb (c.u, 0), c.levelDb) << "u = " << c.u;
}

TEST (MaskToGainsLevels, LevelsAtAndBelowMinus60GiveZero)
{
    EXPECT_EQ (levelDbToGain (-60.0f), 0.0f);
    EXPECT_EQ (levelDbToGain (-1000.0f), 0.0f);
    EXPECT_EQ (levelDbToGain (-std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_GT (levelDbToGain (-59.99f), 0.0007f);

    // The switch to 0 happens between mask values 0.001565 and 0.001567.
    EXPECT_LT (maskValueToLevelDb (0.001565f, 0), -60.0f);
    EXPECT_GT (maskValueToLevelDb (0.001567f, 0), -60.0f);
}

TEST (MaskToGainsLevels, UnsoundMaskValues)
{
    // Mask values outside 0 .. 1 count as the nearer bound; NaN gives the gain 0. None of them may
    // reach the table with a NaN index.
    EXPECT_EQ (maskValueToLevelDb (-0.5f, 0), -std::numeric_limits<float>::infinity());
    EXPECT_EQ (maskValueToLevelDb (1.5f, 0), std::numeric_limits<float>::infinity());
    EXPECT_EQ (levelDbToGain (std::numeric_limits<float>::quiet_NaN()), 0.0f);

    std::array<float, 256> mask {};
    mask.fill (std::numeric_limits<float>::quiet_NaN());
    mask[1] = -3.0f;
    mask[2] = 7.0f;
    mask[3] = std::numeric_limits<float>::infinity();
    std::array<float, 334> gains {};
    gains.fill (-1.0f);

    maskToGains (mask.data(), gains.data());

    EXPECT_EQ (gains[0], 0.0f);
    EXPECT_EQ (gains[1], 0.0f);
    EXPECT_NEAR (gains[2], 0.9999, 1e-6);
    EXPECT_NEAR (gains[3], 0.9999, 1e-6);
    for (size_t k = 4; k < gains.size(); ++k)
        EXPECT_EQ (gains[k], 0.0f) << "bin " << k;
}

// Band of each bin: bins 0-209 one per band, 210-269 two per band, 270-333 four per band.
int bandOfBin (int bin)
{
    if (bin < 210)
        return bin;
    if (bin < 270)
        return 210 + (bin - 210) / 2;
    return 240 + (bin - 270) / 4;
}

TEST (MaskToGainsSpreading, EveryBinGetsItsBandsGain)
{
    // Neighbouring bands get clearly different gains, so a shifted walk shows up.
    std::array<float, 256> mask {};
    for (size_t k = 0; k < mask.size(); ++k)
        mask[k] = 0.05f + 0.1f * static_cast<float> (k % 7);

    std::vector<float> gains (334 + 4, -1.0f);  // four guard values after the 334 bins
    maskToGains (mask.data(), gains.data());

    // The mask array now holds the band gains.
    for (size_t k = 0; k < mask.size(); ++k)
        EXPECT_EQ (mask[k], levelDbToGain (maskValueToLevelDb (0.05f + 0.1f * static_cast<float> (k % 7), 0)));

    for (int bin = 0; bin < 334; ++bin)
        EXPECT_EQ (gains[(size_t) bin], mask[(size_t) bandOfBin (bin)]) << "bin " << bin;

    for (size_t i = 334; i < gains.size(); ++i)
        EXPECT_EQ (gains[i], -1.0f) << "written past bin 333";

    // The boundaries named in the layout.
    EXPECT_EQ (bandOfBin (209), 209);
    EXPECT_EQ (gains[210], gains[211]);
    EXPECT_NE (gains[209], gains[210]);
    EXPECT_EQ (gains[268], gains[269]);
    EXPECT_NE (gains[269], gains[270]);
    EXPECT_EQ (gains[270], gains[273]);
    EXPECT_EQ (gains[330], gains[333]);
    EXPECT_EQ (gains[330], mask[255]);
}

TEST (MaskToGainsSpreading, MatchesReferenceGainsPerBand)
{
    std::array<float, 256> mask {};
    for (size_t k = 0; k < mask.size(); ++k)
        mask[k] = maskCases[k % std::size (maskCases)].u;

    std::array<float, 334> gains {};
    maskToGains (mask.data(), gains.data());

    for (int bin = 0; bin < 334; ++bin)
    {
        const auto& c = maskCases[(size_t) bandOfBin (bin) % std::size (maskCases)];
        EXPECT_NEAR (gains[(size_t) bin], c.gain, 2e-5 * c.gain) << "bin " << bin << ", u = " << c.u;
    }
}

TEST (MaskToGainsSpreading, AllocatesNothing)
{
    if (! rortest::AllocationScope::isCounting())
        GTEST_SKIP() << "allocation counting is off in this build";

    getGainLookupTable();  // built outside the measured scope, as the processor's constructor does

    std::array<float, 256> mask {};
    mask.fill (0.3f);
    std::array<float, 334> gains {};

    {
        // The counter must see an allocation, or the check below proves nothing.
        static void* volatile sink = nullptr;
        rortest::AllocationScope canary;
        sink = std::malloc (16);
        std::free (sink);
        ASSERT_GT (canary.allocations(), 0);
    }

    rortest::AllocationScope scope;
    maskToGains (mask.data(), gains.data());
    EXPECT_EQ (scope.allocations(), 0);
}
} // namespace
