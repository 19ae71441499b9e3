#include "PairedProduct.h"

#include <Eigen/Core>

#include <atomic>

// The layers' single-vector products are Eigen's row-major matrix-vector kernel on 4-lane SSE packets
// without fused multiply-add: per output, lane l accumulates (W x) over i = l mod 4 as acc + w * x, and
// the lanes are reduced as (l0 + l2) + (l1 + l3). The kernel below repeats exactly that in each half of
// an AVX register (first vector in the low half, second in the high half). It is compiled for AVX but
// without FMA, so no product is fused into an addition. Builds whose Eigen uses other packets (AVX,
// FMA) or other processors fall back to two single-vector products.
//
// MinGW's GCC does not realign the stack for 32-byte values (a 256-bit spill could fault), so Windows
// builds made with it take the fallback as well.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) \
    && ! defined(__MINGW32__) && defined(EIGEN_VECTORIZE_SSE2) && ! defined(EIGEN_VECTORIZE_AVX) \
    && ! defined(EIGEN_VECTORIZE_FMA)
    #define ROR_PAIRED_AVX 1
    #include <immintrin.h>
#else
    #define ROR_PAIRED_AVX 0
#endif

namespace PairedProduct
{
namespace
{
std::atomic<bool> enabledForTests { true };
}

void setEnabled (bool enabled) noexcept { enabledForTests.store (enabled, std::memory_order_relaxed); }

#if ROR_PAIRED_AVX
namespace
{
const bool avxPresent = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

__attribute__ ((target ("avx"))) inline float reduceHalf (__m128 a)
{
    const __m128 tmp = _mm_add_ps (a, _mm_movehl_ps (a, a));
    return _mm_cvtss_f32 (_mm_add_ss (tmp, _mm_shuffle_ps (tmp, tmp, 1)));
}

// The lanes reduced, then the inputs beyond the last whole group of four added one by one (as the
// single-vector kernel does), then the sums added to the outputs.
__attribute__ ((target ("avx"))) inline void finish (__m256 acc, const float* wo, int full, int rows, const float* xA,
                                                     const float* xB, float* outA, float* outB, int o)
{
    float sumA = reduceHalf (_mm256_castps256_ps128 (acc));
    float sumB = reduceHalf (_mm256_extractf128_ps (acc, 1));
    for (int j = full; j < rows; ++j)
    {
        sumA += wo[j] * xA[j];
        sumB += wo[j] * xB[j];
    }
    outA[o] += sumA;
    outB[o] += sumB;
}

__attribute__ ((target ("avx"))) inline __m256 step (__m256 acc, const float* w, __m256 x)
{
    const __m256 weights = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (w));
    return _mm256_add_ps (_mm256_mul_ps (weights, x), acc);
}

__attribute__ ((target ("avx")))
void addProductsAvx (const float* w, int rows, int cols, const float* xA, const float* xB, float* outA, float* outB) noexcept
{
    const int full = rows & ~3;

    if (full == 0)
    {
        // Fewer than four inputs: only the one-by-one part, after a zero lane sum.
        for (int o = 0; o < cols; ++o)
        {
            const float* wo = w + static_cast<long> (o) * rows;
            float sumA = 0.0f, sumB = 0.0f;
            for (int j = 0; j < rows; ++j)
            {
                sumA += wo[j] * xA[j];
                sumB += wo[j] * xB[j];
            }
            outA[o] += sumA;
            outB[o] += sumB;
        }
        return;
    }

    // Inputs interleaved by four: xA[j..j+3], xB[j..j+3], xA[j+4..j+7], ...
    alignas (16) float x[2 * maxRows];
    for (int j = 0; j < full; j += 4)
    {
        _mm_store_ps (x + 2 * j, _mm_loadu_ps (xA + j));
        _mm_store_ps (x + 2 * j + 4, _mm_loadu_ps (xB + j));
    }

    int o = 0;
    for (; o + 8 <= cols; o += 8)
    {
        const float* w0 = w + static_cast<long> (o) * rows;
        __m256 c0 = _mm256_setzero_ps(), c1 = _mm256_setzero_ps(), c2 = _mm256_setzero_ps(), c3 = _mm256_setzero_ps(),
               c4 = _mm256_setzero_ps(), c5 = _mm256_setzero_ps(), c6 = _mm256_setzero_ps(), c7 = _mm256_setzero_ps();

        for (int j = 0; j < full; j += 4)
        {
            const __m256 xx = _mm256_loadu_ps (x + 2 * j);
            c0 = step (c0, w0 + j, xx);
            c1 = step (c1, w0 + rows + j, xx);
            c2 = step (c2, w0 + 2 * rows + j, xx);
            c3 = step (c3, w0 + 3 * rows + j, xx);
            c4 = step (c4, w0 + 4 * rows + j, xx);
            c5 = step (c5, w0 + 5 * rows + j, xx);
            c6 = step (c6, w0 + 6 * rows + j, xx);
            c7 = step (c7, w0 + 7 * rows + j, xx);
        }

        finish (c0, w0 + 0, full, rows, xA, xB, outA, outB, o);
        finish (c1, w0 + rows, full, rows, xA, xB, outA, outB, o + 1);
        finish (c2, w0 + 2 * rows, full, rows, xA, xB, outA, outB, o + 2);
        finish (c3, w0 + 3 * rows, full, rows, xA, xB, outA, outB, o + 3);
        finish (c4, w0 + 4 * rows, full, rows, xA, xB, outA, outB, o + 4);
        finish (c5, w0 + 5 * rows, full, rows, xA, xB, outA, outB, o + 5);
        finish (c6, w0 + 6 * rows, full, rows, xA, xB, outA, outB, o + 6);
        finish (c7, w0 + 7 * rows, full, rows, xA, xB, outA, outB, o + 7);
    }

    for (; o < cols; ++o)
    {
        const float* wo = w + static_cast<long> (o) * rows;
        __m256 c = _mm256_setzero_ps();
        for (int j = 0; j < full; j += 4)
            c = step (c, wo + j, _mm256_loadu_ps (x + 2 * j));
        finish (c, wo, full, rows, xA, xB, outA, outB, o);
    }
}
} // namespace

bool available() noexcept { return avxPresent && enabledForTests.load (std::memory_order_relaxed); }

void addProducts (const float* w, int rows, int cols, const float* xA, const float* xB, float* outA, float* outB) noexcept
{
    addProductsAvx (w, rows, cols, xA, xB, outA, outB);
}
#else
bool available() noexcept { return false; }

void addProducts (const float*, int, int, const float*, const float*, float*, float*) noexcept {}
#endif
} // namespace PairedProduct
