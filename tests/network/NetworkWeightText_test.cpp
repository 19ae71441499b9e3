// The weight text compiled into the module: pieces, lengths, padding and decoded counts of all 616
// tensors.
#include "network/weights/Base64.h"
#include "network/weights/TensorLayout.h"
#include "network/weights/WeightText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Concatenates a tensor's pieces in order into its complete base64 text.
std::string joinedText (int tensor)
{
    std::string text;
    const char* const* pieces = WeightText::tensorPieces (tensor);
    for (int p = 0; p < WeightText::tensorPieceCount (tensor); ++p)
        text.append (pieces[p]);
    return text;
}
} // namespace

TEST (NetworkWeightText, EveryTensorHasItsPiecesLengthPaddingAndCount)
{
    long totalPieces = 0, totalCharacters = 0, totalValues = 0;
    for (int t = 0; t < TensorLayout::numTensors; ++t)
    {
        SCOPED_TRACE ("tensor " + std::to_string (t));
        const int n = TensorLayout::valueCount (t);
        const int pieceCount = WeightText::tensorPieceCount (t);
        // The piece count compiled in must agree with the layout table.
        ASSERT_EQ (pieceCount, TensorLayout::pieceCount (t));

        const char* const* pieces = WeightText::tensorPieces (t);
        // Every piece but the last is exactly 500 characters, and the last is 1 to 499, so a text
        // whose length is a multiple of 500 fails here.
        for (int p = 0; p + 1 < pieceCount; ++p)
            ASSERT_EQ (std::strlen (pieces[p]), 500u) << "piece " << p;
        const size_t last = std::strlen (pieces[pieceCount - 1]);
        EXPECT_GE (last, 1u);
        EXPECT_LT (last, 500u) << "every text ends in a short piece";

        const std::string text = joinedText (t);
        ASSERT_EQ (static_cast<long> (text.size()), TensorLayout::characterCount (t));
        // Counts the trailing '=': find_last_not_of gives the index of the last data character,
        // e.g. a text of 88 ending "==" gives 88 − 85 − 1 = 2.
        const size_t padding = text.size() - text.find_last_not_of ('=') - 1;
        // Each float is 4 bytes, so the byte count 4n leaves the same remainder mod 3 as n:
        // remainder 1 needs "==", remainder 2 needs "=". E.g. 16 values are 64 bytes, 64 mod 3 =
        // 1, so "==" and 22 groups of 4 characters make 88.
        EXPECT_EQ (padding, n % 3 == 0 ? 0u : (n % 3 == 1 ? 2u : 1u));
        // The first '=' must start the padding; one anywhere earlier would split the text.
        EXPECT_EQ (text.find ('='), padding == 0 ? std::string::npos : text.size() - padding) << "'=' only at the end";

        std::vector<float> values;
        decodeBase64Floats (text, values);
        EXPECT_EQ (values.size(), static_cast<size_t> (n));

        totalPieces += pieceCount;
        totalCharacters += static_cast<long> (text.size());
        totalValues += static_cast<long> (values.size());
    }

    // The totals pin the whole set: adding, dropping or resizing any tensor changes at least one
    // of them.
    EXPECT_EQ (totalPieces, 33289);
    EXPECT_EQ (totalCharacters, 16480072);
    EXPECT_EQ (totalValues, 3089896);
}

TEST (NetworkWeightText, TensorKindsSitAtTheirPlaces)
{
    struct Expected { int tensor; size_t characters; const char* ending; int values; };
    const Expected cases[] = {
        { 1, 88, "==", 16 },          // layerA bias: smallest text
        { 3, 88, "==", 16 },          // layerB bias
        { 11, 128, "", 24 },           // layerF bias: no padding
        { 5, 172, "=", 32 },           // layerC bias
        { 12, 1048576, "", 196608 },   // denseG weights
        { 14, 349528, "==", 65536 },   // denseH weights
        { 15, 1368, "==", 256 },       // denseH bias comes before the blocks
        { 16, 43692, "=", 8192 },      // block0 branch 0 input weights
        { 18, 16384, "", 3072 },       // block0 branch 0 temporal weights
        { 19, 172, "=", 32 },          // block0 branch 0 temporal bias
        { 64, 524288, "", 98304 },     // block0 merge weights
        { 615, 1368, "==", 256 },      // block11 merge bias: the last tensor
    };

    // Spot checks at fixed indices: text length, exact ending and decoded count. E.g. 24 values
    // are 96 bytes, a multiple of 3, so 32 groups give 128 characters and no padding.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("tensor " + std::to_string (c.tensor));
        const std::string text = joinedText (c.tensor);
        EXPECT_EQ (text.size(), c.characters);
        const std::string ending = c.ending;
        // With an empty ending, substr (size) is empty, so the unpadded cases compare "" with "".
        EXPECT_EQ (text.substr (text.size() - ending.size()), ending);
        // Also checks that the unpadded texts really end in a data character, which the substring
        // check above cannot show.
        EXPECT_EQ (text.back() == '=', ! ending.empty()) << "padding only where the byte count needs it";

        std::vector<float> values;
        decodeBase64Floats (text, values);
        EXPECT_EQ (values.size(), static_cast<size_t> (c.values));
    }
}
