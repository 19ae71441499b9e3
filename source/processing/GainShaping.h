#pragma once

#include <array>
#include <atomic>

/*  Gain shaping: what turns the raw per-bin gains of maskToGains into the gains the user hears.

    - Sensitivity raises every gain to a power e (S); Reduction bounds it from below by a floor.
    - Attack and Release smooth the gains over time in the log domain against a per-channel memory
      of the previous frame's result (falling gains use the attack coefficient, rising gains the
      release coefficient).
    - With Spectral Focus both work separately in three frequency bands split at "band1-2" and
      "band2-3", each with its own (clamped) offsets; Solo silences every band but one in the
      magnitudes of a frame.

    Everything here is allocation-free and lock-free and runs on the audio thread. Parameter values
    are read through their std::atomic<float> raw values at each point of use; nothing is cached.

    How FilterProcessor plugs this in
    ---------------------------------
    It keeps a GainShaping::ParameterValues member bound once in its constructor (from the same
    getRawParameterValue pointers it holds anyway) and forwards its three members:

        void FilterProcessor::applySensitivityAndReduction (float* g)
        {
            GainShaping::applySensitivityAndReduction (shaping, sampleRate, numBins, g);
        }
        void FilterProcessor::applyAttackRelease (float* g, int channel)
        {
            GainShaping::applyAttackRelease (shaping, sampleRate, numBins, g,
                                             channel == 0 ? smoothedGainsFirst.data()
                                                          : smoothedGainsSecond.data());
        }
        void FilterProcessor::applySolo (float* magnitudes, int frameNumBins)
        {
            GainShaping::applySolo (shaping, sampleRate, numBins, magnitudes, frameNumBins);
        }

    (The namespace qualification matters: inside FilterProcessor the member names hide these.)
    sampleRate and numBins (fftSize / 2 + 1) are FilterProcessor's members; the smoothing state
    vectors hold 334 values, initialised to 1.0 by prepare.
*/
namespace GainShaping
{
    /** Bins 0 .. 333 receive individual gains; the gain functions work on exactly these. */
    constexpr int numShapedBins = 334;

    //==============================================================================================
    // Arithmetic building blocks

    /** Sensitivity exponent, in float: 3.8 * exp (ln ((S + 50) / 150) / 0.26) + 0.2, in that
        order. e (1) = 0.259949, e (50) = 0.998932, e (100) = 4 exactly. */
    float sensitivityExponent (float sensitivity) noexcept;

    /** A reduction below 40 dB sets a floor; 40 or more sets none at all. */
    bool hasReductionFloor (float maxReductionDb) noexcept;

    /** The floor of a reduction R in dB (amplitude): 10^((R * -1) / 20), in float.
        Only meaningful when hasReductionFloor (R). */
    float reductionFloor (float maxReductionDb) noexcept;

    /** Smoothing coefficient of a time in ms at a sample rate:
        exp (-1 / (sampleRate * 0.0009765625 * timeMs / 1000)) in double, in that order, converted
        to float and held inside [0, 1] (the frame rate is taken as sampleRate / 1024 whatever the
        frame size). A time of 0 gives 0; a NaN result gives 0.
        At 48 kHz: c (10) = 0.118442, c (50) = 0.652681; at 96 kHz c (10) = 0.344154. */
    float smoothingCoefficient (double sampleRate, float timeMs) noexcept;

    /** Bin of a band split at frequencyHz: frequencyHz / (sampleRate * 0.5) * numBins in double,
        rounded to the nearest integer with halves away from zero. Saturates at 0 below (and for
        NaN) and at 2^30 above, so any parameter value gives a usable index. */
    int bandEdgeBin (double sampleRate, int numBins, float frequencyHz) noexcept;

    /** Main setting plus a band's offset, held inside the setting's range. */
    float bandSensitivity (float sensitivity, float offset) noexcept;   // [1, 100]
    float bandReduction (float maxReductionDb, float offset) noexcept;  // [0, 40]
    float bandTime (float timeMs, float offset) noexcept;               // [0, 99]

    /** Half-open bin range [begin, end); empty when end <= begin. */
    struct BinRange
    {
        int begin = 0;
        int end = 0;
    };

    /** The three Spectral Focus bands for splits at split12Hz and split23Hz:
        band 1 [0, edge12), band 2 [edge12, edge23), band 3 [edge23, upperLimit), each cut off at
        upperLimit (334 for the gain functions, the frame's bin count for solo). An edge above the
        limit leaves band 3 (and possibly band 2) shorter or empty. */
    std::array<BinRange, 3> bandRanges (double sampleRate, int numBins, float split12Hz,
                                        float split23Hz, int upperLimit) noexcept;

    /** g = g^exponent (S) on [begin, end); then, when hasReductionFloor (R), g = max (g, floor (R)). */
    void applyExponentAndFloor (float* gains, BinRange bins, float sensitivity,
                                float maxReductionDb) noexcept;

    /** Smooths gains on [begin, end) against state (the previous frame's results), or, when both
        coefficients are exactly 0, copies the gains into state and leaves them unchanged.
        Per bin: P = ln (state), C = ln (gain), each held at -6 when below it or not finite;
        c = attack when C < P, otherwise release; L = (1 - c) * C + c * P;
        gain = state = exp (L). Every smoothed gain is therefore at least e^-6. */
    void smoothGains (float* gains, float* state, BinRange bins, float attackCoefficient,
                      float releaseCoefficient) noexcept;

    //==============================================================================================
    // The three shaping steps of FilterProcessor

    /** Raw parameter values read by the shaping (pointers from
        juce::AudioProcessorValueTreeState::getRawParameterValue; non-owning, must outlive use).
        Array index 0, 1, 2 is band 1, 2, 3. */
    struct ParameterValues
    {
        const std::atomic<float>* sensitivity = nullptr;    // "sensitivity"
        const std::atomic<float>* maxReduction = nullptr;   // "max_reduction"
        const std::atomic<float>* attack = nullptr;         // "attack"
        const std::atomic<float>* release = nullptr;        // "release"
        const std::atomic<float>* spectralFocus = nullptr;  // "spectralfocus"
        const std::atomic<float>* split12 = nullptr;        // "band1-2"
        const std::atomic<float>* split23 = nullptr;        // "band2-3"
        const std::atomic<float>* soloBand = nullptr;       // "solo_band"
        std::array<const std::atomic<float>*, 3> sensitivityOffset {};  // "sensitivity_band1..3"
        std::array<const std::atomic<float>*, 3> reductionOffset {};    // "max_reduction_band1..3"
        std::array<const std::atomic<float>*, 3> attackOffset {};       // "attack_band1..3"
        std::array<const std::atomic<float>*, 3> releaseOffset {};      // "release_band1..3"
    };

    /** Sensitivity and Reduction on 334 gains in place.
        Spectral Focus off: exponent of "sensitivity" on all bins, then the floor of
        "max_reduction" when it is below 40.
        Spectral Focus on: per band 1, 2, 3 in order, with S_b = bandSensitivity (...) and
        R_b = bandReduction (...), the same on the band's bins below 334.
        sampleRate and numBins (fftSize / 2 + 1) place the band edges. */
    void applySensitivityAndReduction (const ParameterValues& p, double sampleRate, int numBins,
                                       float* gains) noexcept;

    /** Attack and Release on 334 gains in place against state (334 values: the smoothing memory of
        this channel, smoothedGainsFirst for channel 0 or the linked mean, smoothedGainsSecond
        otherwise). All eight coefficients are computed first from the current values; then with
        Spectral Focus off all bins use ("attack", "release"), with it on each band uses its own
        clamped pair. */
    void applyAttackRelease (const ParameterValues& p, double sampleRate, int numBins, float* gains,
                             float* state) noexcept;

    /** Solo of one channel of a frame: with "solo_band" (truncated to int) 1, 2 or 3, every other
        band's magnitudes are set to 0 on its bins below frameNumBins (band 3 reaches up to
        frameNumBins); 0 or any other value changes nothing. Called only while Spectral Focus is on
        (the caller checks). numBins places the band edges. */
    void applySolo (const ParameterValues& p, double sampleRate, int numBins, float* magnitudes,
                    int frameNumBins) noexcept;
}
