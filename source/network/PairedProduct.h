#pragma once

// Row vector times matrix for two row vectors at once, one pass over the matrix:
//     outA[o] += sum over i of xA[i] W(i, o),   outB[o] += sum over i of xB[i] W(i, o)
// with W column-major, `rows` x `cols` (column o contiguous), cols >= 2 (a single column is a dot
// product, which the single-vector code sums in another order). Every sum is formed exactly as the
// single-vector product of the layers forms it (four running partial sums over the whole groups of four
// i, lane l taking i = l mod 4, added as (s0 + s2) + (s1 + s3), then the remaining i one by one, then
// the sum added to out), so each result is bit for bit the one-vector result; the
// two vectors share the 8-lane registers that AVX offers, so the pair costs about what one vector costs
// with 4-lane arithmetic. The lane sums of four columns are reduced together, in the same order.
namespace PairedProduct
{
// Largest `rows` handled.
constexpr int maxRows = 768;

// True when this build's single-vector products are the 4-lane ones that the paired kernel matches and
// the processor runs AVX; otherwise callers use two single-vector products. Fixed when the module loads.
bool available() noexcept;

// For tests: false makes available() report false, so that the portable path runs; true restores the
// processor's own answer.
void setEnabled (bool enabled) noexcept;

// Floats of an interleaved pair of `rows`-long vectors (see interleave()).
constexpr int interleavedSize (int rows) noexcept { return 2 * (rows & ~3); }

// The whole groups of four of xA and xB, interleaved as the kernel reads them: xA[0..3], xB[0..3],
// xA[4..7], xB[4..7], ... (interleavedSize (rows) floats; inputs beyond the last group are read from xA
// and xB themselves). For a pair of inputs that several products share, to interleave it once.
// rows: at most maxRows. Call only when available() is true.
void interleave (const float* xA, const float* xB, int rows, float* interleaved) noexcept;

// addProducts() on inputs already interleaved (`interleaved` from interleave (xA, xB, rows, ...)).
void addProductsInterleaved (const float* w, int rows, int cols, const float* interleaved, const float* xA,
                             const float* xB, float* outA, float* outB) noexcept;

// rows: at most maxRows. Call only when available() is true.
void addProducts (const float* w, int rows, int cols, const float* xA, const float* xB, float* outA, float* outB) noexcept;
} // namespace PairedProduct
