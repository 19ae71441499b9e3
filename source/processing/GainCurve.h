#pragma once

#include <juce_dsp/juce_dsp.h>

/*  The suppression gain curve.

    A band's gain is a fixed function of a level d in decibels of a power ratio: the log-spectral
    amplitude gain of Ephraim and Malah,

        lsaGain (d) = xi / (1 + xi) * exp (E1 (xi) / 2),   xi = 10^(d / 10),

    E1 being the exponential integral. Evaluating E1 takes up to a few dozen series or continued
    fraction terms, so the curve is tabulated once per loaded module into a 4096-point
    juce::dsp::LookupTableTransform over -60 .. +40 dB (point i at (100 * i) / 4095 - 60, point
    index of a level 40.95 * d + 2457, plus JUCE's guard point that repeats point 4095).

    The table is built by the first call of getGainLookupTable(), which the FilterProcessor
    constructor makes (and discards the result), so it is complete before any audio arrives and is
    never built on the audio thread. After that it is only read, lock-free, by any number of audio
    threads.
*/

/** Range and size of the gain curve table. */
constexpr float gainCurveMinimumDb = -60.0f;
constexpr float gainCurveMaximumDb = 40.0f;
constexpr size_t gainCurveNumPoints = 4096;

/** The exponential integral Ei (x), in double precision.

    Meant for negative arguments x = -xi (then E1 (xi) = -Ei (-xi)): a power series for
    -5 <= x < 0 and a continued fraction for x < -5, each stopped at a relative change of
    2.220446049250313e-15. As soon as e^x is no longer a normal double (x below about -708) the
    result is 0: the continued fraction's stopping test cannot be met reliably with subnormal
    products, and an E1 that small gives exactly the same single-precision gain.

    Arguments outside the intended domain: 0 gives -infinity, positive or NaN arguments give NaN.
*/
double exponentialIntegralEi (double x) noexcept;

/** The gain curve at level d (dB of a power ratio), in single precision apart from E1:
    a = 10^(d / 10); xi = max (1e-12, a); E = float (E1 (xi));
    result = exp (0.5 * E) * (xi / max (1e-12, a + 1)).
    Between 0 and 1 for every finite d; lsaGain (0) = 0.5 * exp (E1 (1) / 2) = 0.557967.
*/
float lsaGain (float d) noexcept;

/** The module-wide table of lsaGain over -60 .. +40 dB with 4096 points.

    The table is a function-local static built on the first call (thread-safe one-time
    initialisation; a concurrent first caller waits) and immutable afterwards. Read it with
    processSample (d), which holds d inside [-60, 40] and interpolates linearly between the two
    neighbouring points; lookups allocate nothing and take no lock.
*/
const juce::dsp::LookupTableTransform<float>& getGainLookupTable();
