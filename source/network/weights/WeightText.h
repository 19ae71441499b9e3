#pragma once

// The compiled-in weight text: for each of the 616 tensors (order: TensorLayout.h) the consecutive
// NUL-terminated pieces whose concatenation is the tensor's base64 text. Defined in a source that the
// build generates from the committed weight value file.
namespace WeightText
{
// First piece of `tensor` (0..615); the tensor's pieces follow it contiguously.
const char* const* tensorPieces (int tensor);

// Number of pieces of `tensor`.
int tensorPieceCount (int tensor);
} // namespace WeightText
