#include "processing/GainCurve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
    constexpr double tolerance = 2.220446049250313e-15;  // ten times the double epsilon
    constexpr double eulerGamma = 0.57721566490153287;

    // Safety net only: for every argument where e^x is a normal double both expansions settle
    // within a few hundred terms.
    constexpr int maxTerms = 100000;

    // Ei (x) for x < -5 by the continued fraction
    //   Ei (x) = -e^x / (b0 + a1 / (b1 + a2 / (b2 + ...))),  b_j = 1 - x + 2j,  a_j = -j^2,
    // evaluated forwards with two numerators and two denominators, rescaled whenever |B| > 1.
    double eiContinuedFraction (double x) noexcept
    {
        double a = std::exp (x);

        // Below the normal range the stopping test compares products that underflow; E1 is far
        // below anything a single-precision gain can resolve there.
        if (a < DBL_MIN)
            return 0.0;

        double b = 1.0 - x;
        double aPrev = 0.0;
        double bPrev = 1.0;

        if (std::abs (a * bPrev - b * aPrev) <= tolerance * std::abs (b * aPrev))
            return -a / b;

        for (int j = 1; j <= maxTerms; ++j)
        {
            if (std::abs (b) > 1.0)
            {
                a /= b;
                aPrev /= b;
                bPrev /= b;
                b = 1.0;
            }

            const double bj = 1.0 - x + 2.0 * j;
            const double aj = -static_cast<double> (j) * j;

            const double aNew = bj * a + aj * aPrev;
            const double bNew = bj * b + aj * bPrev;

            const bool settled = std::abs (aNew * b - bNew * a) <= tolerance * std::abs (bNew * a);

            aPrev = a;
            bPrev = b;
            a = aNew;
            b = bNew;

            if (settled)
                break;
        }

        return -a / b;
    }

    // Ei (x) for -5 <= x < 0 by the series
    //   Ei (x) = (ln |x| + gamma) - e^x * sum_{k >= 1} H_k xi^k / k!,  xi = -x.
    double eiSeries (double x) noexcept
    {
        const double xi = -x;

        double sum = xi;
        double harmonic = 1.0;
        double power = xi;
        double factorial = 1.0;

        for (int k = 2; k <= maxTerms; ++k)
        {
            harmonic += 1.0 / k;
            power *= xi;
            factorial *= k;

            const double next = sum + (harmonic * power) / factorial;
            const bool settled = std::abs (next - sum) <= tolerance * std::abs (sum);
            sum = next;

            if (settled)
                break;
        }

        const double logPart = std::log (std::abs (x)) + eulerGamma;
        return logPart - std::exp (x) * sum;
    }
}

double exponentialIntegralEi (double x) noexcept
{
    if (std::isnan (x) || x > 0.0)
        return std::numeric_limits<double>::quiet_NaN();

    if (x == 0.0)
        return -std::numeric_limits<double>::infinity();

    if (x < -5.0)
        return eiContinuedFraction (x);

    return eiSeries (x);
}

float lsaGain (float d) noexcept
{
    const float a = std::pow (10.0f, d / 10.0f);
    const float xi = std::max (1e-12f, a);
    const auto e1 = static_cast<float> (-exponentialIntegralEi (-static_cast<double> (xi)));
    return std::exp (0.5f * e1) * (xi / std::max (1e-12f, a + 1.0f));
}

const juce::dsp::LookupTableTransform<float>& getGainLookupTable()
{
    static const juce::dsp::LookupTableTransform<float> gainLookupTable (
        [] (float d) { return lsaGain (d); }, gainCurveMinimumDb, gainCurveMaximumDb, gainCurveNumPoints);

    return gainLookupTable;
}
