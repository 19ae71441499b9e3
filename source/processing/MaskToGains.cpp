#include "processing/MaskToGains.h"

#include "processing/GainCurve.h"

#include <cmath>

namespace
{
    template <size_t N>
    constexpr std::array<float, N> filled (float value)
    {
        std::array<float, N> a {};
        for (auto& v : a)
            v = value;
        return a;
    }

    // Polynomials in t = ln (1 - y^2) for erfinv (y) / y; the first for the tails (|t| > 6.125).
    constexpr std::array<float, 9> tailCoefficients {
        3.03697567e-10f, 2.93243101e-8f, 1.22150334e-6f, 2.84108955e-5f, 3.93552968e-4f,
        3.02698812e-3f,  4.83185798e-3f, -2.64646143e-1f, 8.40016484e-1f
    };

    constexpr std::array<float, 10> centralCoefficients {
        5.43877832e-9f,   1.43285448e-7f,   1.22774793e-6f, 1.12963626e-7f, -5.61530760e-5f,
        -1.47697632e-4f,  2.31468678e-3f,   1.15392581e-2f, -2.32015476e-1f, 8.86226892e-1f
    };

    template <size_t N>
    float horner (const std::array<float, N>& c, float t) noexcept
    {
        float p = c[0];
        for (size_t i = 1; i < N; ++i)
            p = std::fma (p, t, c[i]);
        return p;
    }

    constexpr float sqrtTwo = 1.41421354f;
}

const std::array<float, BandLayout::numAnalysedBins> maskMeanDb = filled<BandLayout::numAnalysedBins> (5.0f);
const std::array<float, BandLayout::numAnalysedBins> maskDeviationDb = filled<BandLayout::numAnalysedBins> (22.0f);

float inverseErrorFunction (float y) noexcept
{
    const float t = std::log (std::fma (y, -y, 1.0f));
    const float p = std::abs (t) > 6.125f ? horner (tailCoefficients, t) : horner (centralCoefficients, t);
    return y * p;
}

float maskValueToLevelDb (float u, int band) noexcept
{
    // A sigmoid never leaves 0 .. 1; should a value stray outside, it counts as the nearer bound
    // rather than turning into a NaN level. (NaN itself passes through and gives the gain 0.)
    if (u < 0.0f)
        u = 0.0f;
    else if (u > 1.0f)
        u = 1.0f;

    const float y = (u + u) - 1.0f;
    const float e = inverseErrorFunction (y);
    return (maskDeviationDb[(size_t) band] * sqrtTwo) * e + maskMeanDb[(size_t) band];
}

float levelDbToGain (float d) noexcept
{
    // Written as "not above" so that a NaN level gives 0 instead of an out-of-range table index.
    if (! (d > gainCurveMinimumDb))
        return 0.0f;

    return getGainLookupTable().processSample (d);
}

void maskToGains (float* mask, float* gains) noexcept
{
    using namespace BandLayout;

    for (int k = 0; k < numBands; ++k)
        mask[k] = maskValueToLevelDb (mask[k], k);

    for (int k = 0; k < numBands; ++k)
        mask[k] = levelDbToGain (mask[k]);

    int bin = 0;
    for (int k = 0; k < numBands; ++k)
        for (int w = binsInBand (k); w > 0; --w)
            gains[bin++] = mask[k];
}
