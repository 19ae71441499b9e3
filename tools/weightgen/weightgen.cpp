// Build-time generator of the network's weight text.
//
//   weightgen <weights.f32> <output.cpp>
//
// Reads the committed weight value file (3,089,896 little-endian float32 values in tensor order,
// nothing else) and writes one C++ source holding the 616 tensors as base64 text: a table of
// NUL-terminated string literals of 500 characters (the last piece of each tensor shorter), plus the
// index of each tensor's first piece. Before writing, every text is decoded again with the decoder the
// module uses and compared with the file, bit for bit. Any disagreement fails the build (exit code 1).
// The output is written to a temporary file and renamed, so a failed run leaves no half-written source.

#include "network/weights/Base64.h"
#include "network/weights/TensorLayout.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::string tensorName (int tensor)
{
    static const char* const head[] = { "layerA weights", "layerA bias", "layerB weights", "layerB bias",
                                        "layerC weights", "layerC bias", "layerD weights", "layerD bias",
                                        "layerE weights", "layerE bias", "layerF weights", "layerF bias",
                                        "denseG weights", "denseG bias",  "denseH weights", "denseH bias" };
    if (tensor < TensorLayout::tensorsBeforeBlocks)
        return head[tensor];

    const int block = (tensor - TensorLayout::tensorsBeforeBlocks) / TensorLayout::tensorsPerBlock;
    const int r = (tensor - TensorLayout::tensorsBeforeBlocks) % TensorLayout::tensorsPerBlock;
    const std::string prefix = "block" + std::to_string (block) + " ";
    if (r == 48)
        return prefix + "merge weights";
    if (r == 49)
        return prefix + "merge bias";

    static const char* const kinds[] = { "input weights", "input bias", "temporal weights", "temporal bias" };
    return prefix + "branch " + std::to_string (r / 4) + " " + kinds[r % 4];
}

std::string encodeBase64 (const unsigned char* bytes, size_t count)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve ((count + 2) / 3 * 4);

    size_t i = 0;
    for (; i + 3 <= count; i += 3)
    {
        const std::uint32_t v = (std::uint32_t (bytes[i]) << 16) | (std::uint32_t (bytes[i + 1]) << 8) | bytes[i + 2];
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += alphabet[(v >> 6) & 63];
        text += alphabet[v & 63];
    }

    if (count - i == 1)
    {
        const std::uint32_t v = std::uint32_t (bytes[i]) << 16;
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += "==";
    }
    else if (count - i == 2)
    {
        const std::uint32_t v = (std::uint32_t (bytes[i]) << 16) | (std::uint32_t (bytes[i + 1]) << 8);
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += alphabet[(v >> 6) & 63];
        text += '=';
    }
    return text;
}

int fail (const std::string& message)
{
    std::cerr << "weightgen: error: " << message << "\n";
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return fail ("usage: weightgen <weights.f32> <output.cpp>");

    const std::string inputPath = argv[1];
    const std::string outputPath = argv[2];

    std::ifstream in (inputPath, std::ios::binary);
    if (! in)
        return fail ("cannot open weight file " + inputPath);
    const std::vector<unsigned char> data ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    if (static_cast<long> (data.size()) != TensorLayout::totalBytes)
        return fail (inputPath + " holds " + std::to_string (data.size()) + " bytes; the network needs "
                     + std::to_string (TensorLayout::totalBytes) + " (" + std::to_string (TensorLayout::totalValues)
                     + " float32 values)");

    std::string body;
    body.reserve (static_cast<size_t> (TensorLayout::totalCharacters + TensorLayout::totalPieces * 8));
    std::vector<long> firstPiece;

    size_t offset = 0;
    long pieces = 0, characters = 0, nonFinite = 0;
    for (int t = 0; t < TensorLayout::numTensors; ++t)
    {
        const size_t count = static_cast<size_t> (TensorLayout::valueCount (t));
        const size_t byteCount = count * 4;
        const unsigned char* bytes = data.data() + offset;

        const std::string text = encodeBase64 (bytes, byteCount);
        if (static_cast<long> (text.size()) != TensorLayout::characterCount (t))
            return fail (tensorName (t) + ": text of " + std::to_string (text.size()) + " characters, expected "
                         + std::to_string (TensorLayout::characterCount (t)));

        std::vector<float> decoded;
        decodeBase64Floats (text, decoded);
        if (decoded.size() != count)
            return fail (tensorName (t) + " (tensor " + std::to_string (t) + "): text decodes to "
                         + std::to_string (decoded.size()) + " values, expected " + std::to_string (count));
        if (std::memcmp (decoded.data(), bytes, byteCount) != 0)
            return fail (tensorName (t) + " (tensor " + std::to_string (t) + "): text does not decode to the file's values");

        for (const float v : decoded)
            if (! (v - v == 0.0f))
                ++nonFinite;

        firstPiece.push_back (pieces);
        for (size_t p = 0; p < text.size(); p += TensorLayout::pieceLength)
        {
            body += '"';
            body.append (text, p, TensorLayout::pieceLength);
            body += "\",\n";
            ++pieces;
        }
        characters += static_cast<long> (text.size());
        offset += byteCount;
    }
    firstPiece.push_back (pieces);

    if (nonFinite != 0)
        return fail (inputPath + " holds " + std::to_string (nonFinite) + " values that are infinite or NaN");
    if (pieces != TensorLayout::totalPieces || characters != TensorLayout::totalCharacters)
        return fail ("generated " + std::to_string (pieces) + " pieces of " + std::to_string (characters)
                     + " characters, expected " + std::to_string (TensorLayout::totalPieces) + " and "
                     + std::to_string (TensorLayout::totalCharacters));

    const std::string temporaryPath = outputPath + ".tmp";
    {
        std::ofstream out (temporaryPath, std::ios::binary | std::ios::trunc);
        if (! out)
            return fail ("cannot write " + temporaryPath);

        out << "// Generated at build time by weightgen from the network's weight value file. Do not edit.\n"
               "// 616 tensors, "
            << TensorLayout::totalValues << " values, " << characters << " base64 characters in " << pieces
            << " pieces.\n\n"
               "#include \"network/weights/WeightText.h\"\n\n"
               "namespace\n{\n"
               "static const char* const pieces["
            << pieces << "] = {\n"
            << body << "};\n\n"
            << "static const int firstPiece[" << firstPiece.size() << "] = {";
        for (size_t i = 0; i < firstPiece.size(); ++i)
            out << (i % 12 == 0 ? "\n    " : " ") << firstPiece[i] << (i + 1 < firstPiece.size() ? "," : "");
        out << "\n};\n} // namespace\n\n"
               "namespace WeightText\n{\n"
               "const char* const* tensorPieces (int tensor) { return pieces + firstPiece[tensor]; }\n\n"
               "int tensorPieceCount (int tensor) { return firstPiece[tensor + 1] - firstPiece[tensor]; }\n"
               "} // namespace WeightText\n";
        if (! out)
            return fail ("cannot write " + temporaryPath);
    }

    if (std::rename (temporaryPath.c_str(), outputPath.c_str()) != 0)
        return fail ("cannot rename " + temporaryPath + " to " + outputPath);
    return 0;
}
