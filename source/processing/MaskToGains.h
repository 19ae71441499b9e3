#pragma once

#include <array>

/*  Conversion of the network's 256-band mask into 334 per-bin linear gains.

    Each mask value u (a sigmoid output, 0 .. 1) is read as a probability and mapped to a level in
    dB through the inverse distribution function of a normal distribution with mean 5 dB and
    standard deviation 22 dB:  d = 5 + 22 * sqrt (2) * erfinv (2u - 1).  The level becomes a gain
    through the gain curve table (GainCurve.h); a level at or below -60 dB gives 0. Each band's gain
    is then copied to the 1, 2 or 4 bins that the band pools.

    Band layout of the analysed spectrum (the same pooling builds the network's input):
        bands   0 .. 209: 1 bin each  (bins   0 .. 209)
        bands 210 .. 239: 2 bins each (bins 210 .. 269)
        bands 240 .. 255: 4 bins each (bins 270 .. 333)
*/
namespace BandLayout
{
    constexpr int numBands = 256;         // network bands
    constexpr int numAnalysedBins = 334;  // bins 0 .. 333 receive individual gains

    /** Number of bins (1, 2 or 4) that band pools; band must be 0 .. 255. */
    constexpr int binsInBand (int band) noexcept
    {
        return band < 210 ? 1 : (band < 240 ? 2 : 4);
    }

    /** First bin of band (0 .. 255). */
    constexpr int firstBinOfBand (int band) noexcept
    {
        return band < 210 ? band : (band < 240 ? 210 + 2 * (band - 210) : 270 + 4 * (band - 240));
    }
}

/** Mean and standard deviation, in dB, of the normal distribution that maps mask values to levels,
    per band (band k reads entry k; entries 256 .. 333 are never read). */
extern const std::array<float, BandLayout::numAnalysedBins> maskMeanDb;       // all 5.0
extern const std::array<float, BandLayout::numAnalysedBins> maskDeviationDb;  // all 22.0

/** Single-precision inverse error function of y (-1 .. 1): t = ln (fma (y, -y, 1)), a Horner
    polynomial in t evaluated with fused multiply-adds (one coefficient set for |t| > 6.125, another
    otherwise), times y. erfinv (+-1) = +-infinity. */
float inverseErrorFunction (float y) noexcept;

/** Level in dB of one mask value u for band k, exactly as maskToGains computes it:
    y = (u + u) - 1;  d = (maskDeviationDb[k] * 1.41421354f) * erfinv (y) + maskMeanDb[k].
    u = 0 gives -infinity, u = 1 gives +infinity, u = 0.5 gives exactly 5.
    Values outside 0 .. 1 are held at the nearer bound; NaN gives NaN. */
float maskValueToLevelDb (float u, int band) noexcept;

/** Gain of a level d in dB: 0 when d <= -60 (and for NaN), otherwise the gain curve table read at
    d (held inside [-60, 40], interpolated linearly). */
float levelDbToGain (float d) noexcept;

/** Turns 256 mask values into 334 per-bin gains.

    mask:  256 values, read and overwritten; on return it holds the 256 band gains (so a second
           call on the same array gives different gains).
    gains: 334 values, all written (bin 0 .. 333).

    Uses no object state: FilterProcessor can call it as it stands (or through a static member of
    the same name), on the audio thread. All arithmetic is single precision; allocation-free and
    lock-free. The gain curve table must have been built before (the FilterProcessor constructor
    does that).
*/
void maskToGains (float* mask, float* gains) noexcept;
