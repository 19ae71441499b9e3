#pragma once

#include <cmath>

// Parameter-free layer normalisation: zero mean, unit (population) variance, epsilon 0.001 added to
// the variance. The two sums are plain running sums in index order, so the result is reproducible to
// the bit; the standard deviation is taken in double precision and rounded to float.
template <int N>
struct LayerNorm
{
    static_assert (N > 0, "LayerNorm needs at least one value");

    static void forward (float* out, const float* in)
    {
        float sum = 0.0f;
        for (int i = 0; i < N; ++i)
            sum = sum + in[i];
        const float mean = sum / static_cast<float> (N);

        float squares = 0.0f;
        for (int i = 0; i < N; ++i)
        {
            const float d = in[i] - mean;
            squares = squares + d * d;
        }
        const float variance = squares / static_cast<float> (N);
        const float sd = static_cast<float> (std::sqrt (static_cast<double> (variance) + 0.001));

        for (int i = 0; i < N; ++i)
            out[i] = (in[i] - mean) / sd;
    }

    // forward() of two vectors (the two channels of a stereo signal) in one loop: each result is bit for
    // bit forward()'s, and the two running sums, each waiting on its previous addition, run side by side.
    static void forwardPair (float* outA, const float* inA, float* outB, const float* inB)
    {
        float sumA = 0.0f, sumB = 0.0f;
        for (int i = 0; i < N; ++i)
        {
            sumA = sumA + inA[i];
            sumB = sumB + inB[i];
        }
        const float meanA = sumA / static_cast<float> (N);
        const float meanB = sumB / static_cast<float> (N);

        float squaresA = 0.0f, squaresB = 0.0f;
        for (int i = 0; i < N; ++i)
        {
            const float dA = inA[i] - meanA;
            const float dB = inB[i] - meanB;
            squaresA = squaresA + dA * dA;
            squaresB = squaresB + dB * dB;
        }
        const float sdA = static_cast<float> (std::sqrt (static_cast<double> (squaresA / static_cast<float> (N)) + 0.001));
        const float sdB = static_cast<float> (std::sqrt (static_cast<double> (squaresB / static_cast<float> (N)) + 0.001));

        for (int i = 0; i < N; ++i)
            outA[i] = (inA[i] - meanA) / sdA;
        for (int i = 0; i < N; ++i)
            outB[i] = (inB[i] - meanB) / sdB;
    }
};

// Rectifier: positive values pass, everything else (negatives, -0 and NaN) becomes +0.
template <int N>
struct ReLU
{
    static_assert (N > 0, "ReLU needs at least one value");

    static void forward (float* out, const float* in)
    {
        for (int i = 0; i < N; ++i)
            out[i] = in[i] > 0.0f ? in[i] : 0.0f;
    }
};
