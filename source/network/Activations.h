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
