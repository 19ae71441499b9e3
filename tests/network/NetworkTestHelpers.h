/*
 * Helpers shared by the network tests: seeded uniform random vectors, a bit-for-bit float
 * comparison, and a loader that fills a convolution layer's weights and bias through its
 * setWeights and setBias.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace nettest
{
inline std::vector<float> randomValues (size_t count, std::mt19937& rng, float low = -0.1f, float high = 0.1f)
{
    std::uniform_real_distribution<float> dist (low, high);
    std::vector<float> values (count);
    for (auto& v : values)
        v = dist (rng);
    return values;
}

// Compares raw bytes, so it is stricter than ==: 0.0 and -0.0 differ, while NaNs with the same
// bits match.
inline bool sameBits (const float* a, const float* b, size_t count)
{
    return std::memcmp (a, b, count * sizeof (float)) == 0;
}

// Loads random weights and bias into a StatefulConv1D.
template <typename Conv>
void randomise (Conv& conv, std::mt19937& rng, float scale = 0.1f)
{
    const auto w = randomValues (Conv::weightCount, rng, -scale, scale);
    const auto b = randomValues (Conv::biasCount, rng, -scale, scale);
    conv.setWeights (w.data());
    conv.setBias (b.data());
}
} // namespace nettest
