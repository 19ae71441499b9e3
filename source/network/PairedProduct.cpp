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

#define ROR_TARGET_AVX __attribute__ ((target ("avx")))

ROR_TARGET_AVX inline __m256 step (__m256 acc, const float* w, __m256 x)
{
    const __m256 weights = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (w));
    return _mm256_add_ps (_mm256_mul_ps (weights, x), acc);
}

// Four accumulators (first vector's lanes in the low half, second's in the high half) reduced to
// [c0, c1, c2, c3 of the first vector | the same of the second], each as (l0 + l2) + (l1 + l3).
ROR_TARGET_AVX inline __m256 reduce4 (__m256 c0, __m256 c1, __m256 c2, __m256 c3)
{
    // [c0.0 + c0.2, c1.0 + c1.2, c0.1 + c0.3, c1.1 + c1.3 | ...], and the same of c2, c3
    const __m256 e01 = _mm256_add_ps (_mm256_unpacklo_ps (c0, c1), _mm256_unpackhi_ps (c0, c1));
    const __m256 e23 = _mm256_add_ps (_mm256_unpacklo_ps (c2, c3), _mm256_unpackhi_ps (c2, c3));
    const __m256 evens = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (e01), _mm256_castps_pd (e23)));
    const __m256 odds = _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (e01), _mm256_castps_pd (e23)));
    return _mm256_add_ps (evens, odds);
}

// The sums of columns o .. o+3 (see reduce4), then the inputs beyond the last whole group of four
// added one by one, then the sums added to the outputs.
ROR_TARGET_AVX inline void finish4 (__m256 sums, const float* wo, int rows, int full, const float* xA, const float* xB,
                                    float* outA, float* outB)
{
    for (int j = full; j < rows; ++j)
    {
        const __m256 w = _mm256_set_ps (wo[3 * rows + j], wo[2 * rows + j], wo[rows + j], wo[j],
                                        wo[3 * rows + j], wo[2 * rows + j], wo[rows + j], wo[j]);
        const __m256 x = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_set1_ps (xA[j])), _mm_set1_ps (xB[j]), 1);
        sums = _mm256_add_ps (sums, _mm256_mul_ps (w, x));
    }
    _mm_storeu_ps (outA, _mm_add_ps (_mm_loadu_ps (outA), _mm256_castps256_ps128 (sums)));
    _mm_storeu_ps (outB, _mm_add_ps (_mm_loadu_ps (outB), _mm256_extractf128_ps (sums, 1)));
}

ROR_TARGET_AVX inline float reduceHalf (__m128 a)
{
    const __m128 tmp = _mm_add_ps (a, _mm_movehl_ps (a, a));
    return _mm_cvtss_f32 (_mm_add_ss (tmp, _mm_shuffle_ps (tmp, tmp, 1)));
}

// One column: the lanes reduced, the remaining inputs added one by one, the sums added to the outputs.
ROR_TARGET_AVX inline void finish1 (__m256 acc, const float* wo, int rows, int full, const float* xA, const float* xB,
                                    float* outA, float* outB)
{
    float sumA = reduceHalf (_mm256_castps256_ps128 (acc));
    float sumB = reduceHalf (_mm256_extractf128_ps (acc, 1));
    for (int j = full; j < rows; ++j)
    {
        sumA += wo[j] * xA[j];
        sumB += wo[j] * xB[j];
    }
    *outA += sumA;
    *outB += sumB;
}

ROR_TARGET_AVX void interleaveAvx (const float* xA, const float* xB, int rows, float* x) noexcept
{
    const int full = rows & ~3;
    for (int j = 0; j < full; j += 4)
    {
        _mm_storeu_ps (x + 2 * j, _mm_loadu_ps (xA + j));
        _mm_storeu_ps (x + 2 * j + 4, _mm_loadu_ps (xB + j));
    }
}

ROR_TARGET_AVX void addInterleavedAvx (const float* w, int rows, int cols, const float* x, const float* xA, const float* xB,
                                       float* outA, float* outB) noexcept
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

        finish4 (reduce4 (c0, c1, c2, c3), w0, rows, full, xA, xB, outA + o, outB + o);
        finish4 (reduce4 (c4, c5, c6, c7), w0 + 4 * rows, rows, full, xA, xB, outA + o + 4, outB + o + 4);
    }

    if (o + 4 <= cols)
    {
        const float* w0 = w + static_cast<long> (o) * rows;
        __m256 c0 = _mm256_setzero_ps(), c1 = _mm256_setzero_ps(), c2 = _mm256_setzero_ps(), c3 = _mm256_setzero_ps();
        for (int j = 0; j < full; j += 4)
        {
            const __m256 xx = _mm256_loadu_ps (x + 2 * j);
            c0 = step (c0, w0 + j, xx);
            c1 = step (c1, w0 + rows + j, xx);
            c2 = step (c2, w0 + 2 * rows + j, xx);
            c3 = step (c3, w0 + 3 * rows + j, xx);
        }
        finish4 (reduce4 (c0, c1, c2, c3), w0, rows, full, xA, xB, outA + o, outB + o);
        o += 4;
    }

    for (; o < cols; ++o)
    {
        const float* wo = w + static_cast<long> (o) * rows;
        __m256 c = _mm256_setzero_ps();
        for (int j = 0; j < full; j += 4)
            c = step (c, wo + j, _mm256_loadu_ps (x + 2 * j));
        finish1 (c, wo, rows, full, xA, xB, outA + o, outB + o);
    }
}
} // namespace

bool available() noexcept { return avxPresent && enabledForTests.load (std::memory_order_relaxed); }

void interleave (const float* xA, const float* xB, int rows, float* interleaved) noexcept
{
    interleaveAvx (xA, xB, rows, interleaved);
}

void addProductsInterleaved (const float* w, int rows, int cols, const float* interleaved, const float* xA,
                             const float* xB, float* outA, float* outB) noexcept
{
    addInterleavedAvx (w, rows, cols, interleaved, xA, xB, outA, outB);
}

void addProducts (const float* w, int rows, int cols, const float* xA, const float* xB, float* outA, float* outB) noexcept
{
    alignas (32) float x[interleavedSize (maxRows)];
    interleaveAvx (xA, xB, rows, x);
    addInterleavedAvx (w, rows, cols, x, xA, xB, outA, outB);
}
#else
bool available() noexcept { return false; }

void interleave (const float*, const float*, int, float*) noexcept {}

void addProductsInterleaved (const float*, int, int, const float*, const float*, const float*, float*, float*) noexcept {}

void addProducts (const float*, int, int, const float*, const float*, float*, float*) noexcept {}
#endif
} // namespace PairedProduct
