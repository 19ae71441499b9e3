/*
 * Implements the gain shaping steps that FilterProcessor forwards to, each reading its parameters
 * through the shared atomic pointers at the moment of use. The two gain steps either cover bins
 * 0..333 in one range or split them into three Spectral Focus bands with bandRanges, then hand
 * each range to applyExponentAndFloor or smoothGains. Smoothing memory is not kept here: the
 * caller passes a per-channel state array that smoothGains reads and overwrites on every call.
 * Solo works on a frame's magnitudes instead of gains, so its bands reach up to the frame's bin
 * count.
 */
#include "processing/GainShaping.h"

#include <algorithm>
#include <cmath>

namespace GainShaping
{
    namespace
    {
        constexpr float logFloor = -6.0f;  // smoothing never goes below e^-6 (-52.1 dB)
        constexpr float noFloorReductionDb = 40.0f;

        float clampTo (float value, float low, float high) noexcept
        {
            return value < low ? low : (high < value ? high : value);
        }

        // std::log gives -infinity for a zero gain and NaN for a negative one, so holding both at
        // -6 keeps the log-domain mix finite; a gain of 0 comes back from smoothing as e^-6, about
        // 0.00248.
        float heldLog (float x) noexcept
        {
            const float l = std::log (x);
            return (! std::isfinite (l) || l < logFloor) ? logFloor : l;
        }

        bool spectralFocusOn (const ParameterValues& p) noexcept
        {
            return p.spectralFocus->load() != 0.0f;
        }

        // A negative limit counts as 0, and both ends are capped separately, so begin can end up
        // above end; every loop over a BinRange then runs zero times.
        BinRange clip (BinRange r, int limit) noexcept
        {
            const int lo = std::max (0, limit);
            return { std::min (r.begin, lo), std::min (r.end, lo) };
        }
    }

    float sensitivityExponent (float sensitivity) noexcept
    {
        // Worked values: S = 100 gives ratio 1, ln 0, exp 1, so 3.8 + 0.2 = 4; S = 50 gives ratio
        // 2/3 and an exponent just under 1.
        const float ratio = (sensitivity + 50.0f) / 150.0f;
        const float scaled = std::log (ratio) / 0.26f;
        return 3.8f * std::exp (scaled) + 0.2f;
    }

    bool hasReductionFloor (float maxReductionDb) noexcept
    {
        return maxReductionDb < noFloorReductionDb;
    }

    float reductionFloor (float maxReductionDb) noexcept
    {
        // For example, R = 20 dB gives 10^-1 = 0.1, so no shaped gain drops below 0.1.
        return std::pow (10.0f, (maxReductionDb * -1.0f) / 20.0f);
    }

    float smoothingCoefficient (double sampleRate, float timeMs) noexcept
    {
        // A time of 0 means no smoothing. Times below 0 (which no parameter produces) are treated
        // the same rather than as a coefficient above 1 that would freeze the gains.
        if (! (timeMs > 0.0f))
            return 0.0f;

        // 0.0009765625 is 1/1024. At 48 kHz and 10 ms this gives 46.875 * 0.01 = 0.46875 frames,
        // and exp (-1 / 0.46875) = exp (-2.1333) = 0.1184.
        const double framesPerTime = sampleRate * 0.0009765625 * static_cast<double> (timeMs) / 1000.0;
        const auto c = static_cast<float> (std::exp (-1.0 / framesPerTime));

        // Catches a NaN result, which fails every comparison, as well as a coefficient that
        // underflowed to 0.
        if (! (c > 0.0f))
            return 0.0f;

        return c > 1.0f ? 1.0f : c;
    }

    int bandEdgeBin (double sampleRate, int numBins, float frequencyHz) noexcept
    {
        constexpr double largest = 1 << 30;
        // For example, 1000 Hz at 48 kHz with 1025 bins gives 1000 / 24000 * 1025 = 42.71, rounded
        // to bin 43.
        const double position = std::round (static_cast<double> (frequencyHz) / (sampleRate * 0.5) * numBins);

        // Written as a negated comparison so that NaN, which fails it, also lands on bin 0.
        if (! (position > 0.0))
            return 0;

        return position > largest ? static_cast<int> (largest) : static_cast<int> (position);
    }

    float bandSensitivity (float sensitivity, float offset) noexcept
    {
        return clampTo (sensitivity + offset, 1.0f, 100.0f);
    }

    float bandReduction (float maxReductionDb, float offset) noexcept
    {
        return clampTo (maxReductionDb + offset, 0.0f, 40.0f);
    }

    float bandTime (float timeMs, float offset) noexcept
    {
        return clampTo (timeMs + offset, 0.0f, 99.0f);
    }

    std::array<BinRange, 3> bandRanges (double sampleRate, int numBins, float split12Hz,
                                        float split23Hz, int upperLimit) noexcept
    {
        const int edge12 = bandEdgeBin (sampleRate, numBins, split12Hz);
        const int edge23 = bandEdgeBin (sampleRate, numBins, split23Hz);

        // Each band begins where the previous split lands. If split23 lies below split12, band 2
        // is empty because its end is below its begin.
        return { clip ({ 0, edge12 }, upperLimit),
                 clip ({ edge12, edge23 }, upperLimit),
                 clip ({ edge23, upperLimit }, upperLimit) };
    }

    void applyExponentAndFloor (float* gains, BinRange bins, float sensitivity,
                                float maxReductionDb) noexcept
    {
        const float exponent = sensitivityExponent (sensitivity);

        for (int k = bins.begin; k < bins.end; ++k)
            gains[k] = std::pow (gains[k], exponent);

        if (hasReductionFloor (maxReductionDb))
        {
            const float floor = reductionFloor (maxReductionDb);

            for (int k = bins.begin; k < bins.end; ++k)
                gains[k] = std::max (gains[k], floor);
        }
    }

    void smoothGains (float* gains, float* state, BinRange bins, float attackCoefficient,
                      float releaseCoefficient) noexcept
    {
        // With no smoothing the state still follows the latest gains, so a later nonzero attack or
        // release starts from the previous frame's result and not from stale values.
        if (attackCoefficient == 0.0f && releaseCoefficient == 0.0f)
        {
            for (int k = bins.begin; k < bins.end; ++k)
                state[k] = gains[k];

            return;
        }

        for (int k = bins.begin; k < bins.end; ++k)
        {
            const float previous = heldLog (state[k]);
            const float current = heldLog (gains[k]);
            // A falling gain (current below previous) uses attack; a rising or equal one uses
            // release.
            const float c = current < previous ? attackCoefficient : releaseCoefficient;
            // For example, c = 0.5, P = -1 and C = -3 give L = -2, so the gain becomes e^-2 =
            // 0.135 in place of e^-3.
            const float mixed = (1.0f - c) * current + c * previous;
            const float g = std::exp (mixed);
            gains[k] = g;
            state[k] = g;
        }
    }

    void applySensitivityAndReduction (const ParameterValues& p, double sampleRate, int numBins,
                                       float* gains) noexcept
    {
        if (! spectralFocusOn (p))
        {
            applyExponentAndFloor (gains, { 0, numShapedBins }, p.sensitivity->load(), p.maxReduction->load());
            return;
        }

        const auto bands = bandRanges (sampleRate, numBins, p.split12->load(), p.split23->load(), numShapedBins);

        for (size_t b = 0; b < 3; ++b)
        {
            const float s = bandSensitivity (p.sensitivity->load(), p.sensitivityOffset[b]->load());
            const float r = bandReduction (p.maxReduction->load(), p.reductionOffset[b]->load());
            applyExponentAndFloor (gains, bands[b], s, r);
        }
    }

    void applyAttackRelease (const ParameterValues& p, double sampleRate, int numBins, float* gains,
                             float* state) noexcept
    {
        const float attack = smoothingCoefficient (sampleRate, p.attack->load());
        const float release = smoothingCoefficient (sampleRate, p.release->load());

        // The per-band coefficients are computed even when Spectral Focus is off, so the work done
        // per call does not depend on that switch.
        std::array<float, 3> bandAttack {}, bandRelease {};

        for (size_t b = 0; b < 3; ++b)
        {
            bandAttack[b] = smoothingCoefficient (sampleRate, bandTime (p.attack->load(), p.attackOffset[b]->load()));
            bandRelease[b] = smoothingCoefficient (sampleRate, bandTime (p.release->load(), p.releaseOffset[b]->load()));
        }

        if (! spectralFocusOn (p))
        {
            smoothGains (gains, state, { 0, numShapedBins }, attack, release);
            return;
        }

        const auto bands = bandRanges (sampleRate, numBins, p.split12->load(), p.split23->load(), numShapedBins);

        for (size_t b = 0; b < 3; ++b)
            smoothGains (gains, state, bands[b], bandAttack[b], bandRelease[b]);
    }

    void applySolo (const ParameterValues& p, double sampleRate, int numBins, float* magnitudes,
                    int frameNumBins) noexcept
    {
        // Truncation to int; checked in float first so that no value can make the conversion
        // undefined. Anything but 1, 2 or 3 solos nothing.
        const float solo = p.soloBand->load();

        // NaN fails this test too, so it solos nothing, and the check also keeps the int
        // conversion below in range.
        if (! (solo >= 1.0f && solo < 4.0f))
            return;

        // Truncation maps 1..3.99 onto band indices 0..2; for example, 2.7 becomes 2, which is
        // index 1, band 2.
        const auto soloed = static_cast<size_t> (static_cast<int> (solo) - 1);
        const auto bands = bandRanges (sampleRate, numBins, p.split12->load(), p.split23->load(), frameNumBins);

        for (size_t b = 0; b < 3; ++b)
            if (b != soloed)
                for (int k = bands[b].begin; k < bands[b].end; ++k)
                    magnitudes[k] = 0.0f;
    }
}
