#pragma once

// The 616 weight tensors of MaskNetwork, in the order in which they are stored and loaded:
//
//   0..11    layerA weights, layerA bias, layerB weights, ... , layerF bias
//   12..15   denseG weights, denseG bias, denseH weights, denseH bias
//   16..615  block0 .. block11, 50 tensors each: for branch b = 0..11 input weights, input bias,
//            temporal weights, temporal bias (16 + 50k + 4b .. +3); then merge weights (16 + 50k + 48)
//            and merge bias (16 + 50k + 49)
//
// Layouts: kernel-3 weights [out][in][tap] (tap 0 the oldest input), kernel-1 weights [out][in],
// biases [out]. Each tensor is the base64 text of its little-endian float32 values, stored in pieces of
// 500 characters (the last piece of a tensor is shorter).
//
// Plain constexpr data, shared by the network assembly and the build-time weight text generator.
namespace TensorLayout
{
constexpr int numTensors = 616;
constexpr int tensorsBeforeBlocks = 16;
constexpr int tensorsPerBlock = 50;
constexpr int numBlocks = 12;
constexpr int branchesPerBlock = 12;
constexpr int pieceLength = 500;

constexpr long totalValues = 3089896;
constexpr long totalBytes = totalValues * 4;
constexpr long totalCharacters = 16480072;
constexpr long totalPieces = 33289;

constexpr int valueCount (int tensor)
{
    constexpr int head[tensorsBeforeBlocks] = { 48, 16, 768, 16, 1536, 32, 3072, 32, 6144, 64, 1536, 24,
                                                196608, 256, 65536, 256 };
    constexpr int branch[4] = { 8192, 32, 3072, 32 };

    if (tensor < 0 || tensor >= numTensors)
        return 0;
    if (tensor < tensorsBeforeBlocks)
        return head[tensor];

    const int r = (tensor - tensorsBeforeBlocks) % tensorsPerBlock;
    if (r < 4 * branchesPerBlock)
        return branch[r % 4];
    return r == 4 * branchesPerBlock ? 98304 : 256;
}

// Base64 characters of a tensor (with '=' padding) and the number of pieces they are stored in.
constexpr long characterCount (int tensor) { return 4L * ((4L * valueCount (tensor) + 2) / 3); }
constexpr long pieceCount (int tensor) { return (characterCount (tensor) + pieceLength - 1) / pieceLength; }

constexpr bool totalsAgree()
{
    long values = 0, characters = 0, pieces = 0;
    for (int t = 0; t < numTensors; ++t)
    {
        values += valueCount (t);
        characters += characterCount (t);
        pieces += pieceCount (t);
    }
    return values == totalValues && characters == totalCharacters && pieces == totalPieces;
}

static_assert (totalsAgree(), "tensor table and totals disagree");
} // namespace TensorLayout
