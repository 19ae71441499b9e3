/*
 * Checks decodeBase64Floats, which appends the floats packed little-endian in a base64 text to a
 * vector. A table of cases fixes how it treats padding, characters outside the standard alphabet,
 * text that ends mid-value and values already in the vector. A second test round-trips random bit
 * patterns through a padded encoder written in the test, and a third reads three known values back
 * as floats. Results are compared as 32-bit patterns, so NaN payloads, signed zeros and denormals
 * must match exactly.
 */
#include "network/weights/Base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// Copies the bytes rather than comparing floats, because float equality treats a NaN as unequal to
// itself and -0 as equal to 0.
std::uint32_t bitsOf (float v)
{
    std::uint32_t u;
    std::memcpy (&u, &v, sizeof (u));
    return u;
}

std::vector<std::uint32_t> bitsOf (const std::vector<float>& values)
{
    std::vector<std::uint32_t> bits;
    for (const float v : values)
        bits.push_back (bitsOf (v));
    return bits;
}

// One table row: the text fed to the decoder, what the vector holds beforehand, and its full
// expected content afterwards.
struct DecodeCase
{
    const char* name;
    std::string text;
    std::vector<float> before;            // what the output vector holds before the call
    std::vector<std::uint32_t> expected;  // bit patterns of the whole vector after the call
};

// IEEE single-precision bit patterns of 1.0f, 2.0f and -0.5f, which the known-values test below
// reads back as those numbers.
constexpr std::uint32_t one = 0x3F800000u, two = 0x40000000u, minusHalf = 0xBF000000u;

const std::vector<DecodeCase>& decodeCases()
{
    // Built on the first call and returned by reference to each later caller.
    static const std::vector<DecodeCase> cases {
        { "empty text appends nothing", "", {}, {} },
        { "empty text keeps what the vector held", "", { 7.0f }, { 0x40E00000u } },
        { "one value, two padding characters", "AACAPw==", {}, { one } },
        { "two values, one padding character", "AACAPwAAAEA=", {}, { one, two } },
        { "three values, no padding", "AACAPwAAAEAAAAC/", {}, { one, two, minusHalf } },
        { "values already held stay in front", "AACAPwAAAEA=", { 7.0f, 8.0f }, { 0x40E00000u, 0x41000000u, one, two } },
        { "line break ends decoding", "AACAPw\nAAAEA=", {}, { one } },
        { "padding ends decoding: a second text after it is ignored", "AACAPw==AACAPwAAAEA=", {}, { one } },
        { "left-over bits of the last character are dropped", "AACAPx==", {}, { one } },
        { "missing padding: decoding ends with the text", "AACAPw", {}, { one } },
        { "blank ends decoding", "AACAPwAA AEA=", {}, { one } },
        { "URL-safe '-' is outside the alphabet", "AACAPwAA-AEA", {}, { one } },
        { "URL-safe '_' is outside the alphabet", "AACAPwAA_AEA", {}, { one } },
        { "byte above 127 ends decoding", "AACAPwAA\xC3" "AEA=", {}, { one } },
        { "NUL inside the string ends decoding", std::string ("AACAPwAA\0AEA=", 13), {}, { one } },
        { "'+' and '/' decode as 62 and 63", "++//AA==", {}, { 0x00FFEFFBu } },
        { "sign bit in the last byte", "AAAAgA==", {}, { 0x80000000u } },
        { "NaN payload is kept bit for bit", "AQDAfw==", {}, { 0x7FC00001u } },
        { "denormal is kept", "AQAAAA==", {}, { 0x00000001u } },
        { "infinity then one", "AACAfwAAgD8=", {}, { 0x7F800000u, one } },
        { "trailing group of one to three bytes is dropped", "AACAPwAAAA==", {}, { one } },
        { "text shorter than one value appends nothing", "AACA", { 7.0f }, { 0x40E00000u } },
    };
    return cases;
}
} // namespace

TEST (NetworkBase64, DecodesTheDocumentedCases)
{
    for (const auto& c : decodeCases())
    {
        SCOPED_TRACE (c.name);
        // Decoding into a copy leaves the table row as it is and starts each case from that row's
        // own before content.
        std::vector<float> out = c.before;
        decodeBase64Floats (c.text, out);
        EXPECT_EQ (bitsOf (out), c.expected);
    }
}

TEST (NetworkBase64, RoundTripsRandomBitPatterns)
{
    // Encoder written here from RFC 4648, with padding.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Three input bytes become four characters. A final group of n = 1 or 2 bytes is zero-filled,
    // yields n + 1 characters and is padded with '='. Four bytes, one value, give four characters
    // for the first three bytes, then two characters and '==' for the fourth.
    const auto encode = [] (const std::vector<std::uint8_t>& bytes) {
        std::string text;
        for (size_t i = 0; i < bytes.size(); i += 3)
        {
            const size_t n = std::min<size_t> (3, bytes.size() - i);
            std::uint32_t v = 0;
            for (size_t k = 0; k < 3; ++k)
                v = (v << 8) | (k < n ? bytes[i + k] : 0u);
            for (size_t k = 0; k < 4; ++k)
                text += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63u] : '=';
        }
        return text;
    };

    std::mt19937 rng (12345);
    // Since 4 * valueCount modulo 3 equals valueCount modulo 3, counts 1, 2 and 3 reach every
    // padding length; the larger counts give long texts.
    for (int valueCount : { 1, 2, 3, 4, 5, 16, 24, 32, 255, 256, 1000 })
    {
        SCOPED_TRACE (valueCount);
        std::vector<std::uint32_t> expected;
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < valueCount; ++i)
        {
            // Random integers rather than random floats, so NaN, infinity and denormal patterns
            // can appear too.
            const std::uint32_t u = rng();
            expected.push_back (u);
            for (int k = 0; k < 4; ++k)
                bytes.push_back (static_cast<std::uint8_t> (u >> (8 * k)));  // little-endian
        }

        std::vector<float> out;
        decodeBase64Floats (encode (bytes), out);
        EXPECT_EQ (bitsOf (out), expected);
        // The vector must hold capacity for at least the values it received.
        EXPECT_GE (out.capacity(), static_cast<size_t> (valueCount));
    }
}

TEST (NetworkBase64, KnownValuesDecodeToTheirFloats)
{
    std::vector<float> out;
    decodeBase64Floats ("AACAPwAAAEAAAAC/", out);
    ASSERT_EQ (out.size(), 3u);
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[1], 2.0f);
    EXPECT_EQ (out[2], -0.5f);
}
