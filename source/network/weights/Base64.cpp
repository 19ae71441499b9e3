/*
 * Decodes base64 text into a byte string through a bit accumulator, then rebuilds each group of
 * four bytes as a little-endian 32-bit pattern and appends it to `out` as a float.
 */
#include "Base64.h"

#include <cstdint>
#include <cstring>

void decodeBase64Floats (const std::string& text, std::vector<float>& out)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    // Every character outside the alphabet maps to -1, which ends decoding at the first such
    // character.
    std::int32_t table[256];
    for (auto& entry : table)
        entry = -1;
    for (std::int32_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char> (alphabet[i])] = i;

    std::uint32_t accumulator = 0;
    // Starting at -8 means a byte is emitted once 8 bits are held. For example, after two
    // characters bits is 4, and the byte is the accumulator shifted right by 4.
    int bits = -8;
    std::string bytes;

    for (const char c : text)
    {
        const std::int32_t value = table[static_cast<unsigned char> (c)];
        if (value < 0)
            break;

        accumulator = (accumulator << 6) + static_cast<std::uint32_t> (value);
        bits += 6;
        if (bits >= 0)
        {
            bytes.push_back (static_cast<char> ((accumulator >> bits) & 0xFFu));
            bits -= 8;
        }
    }

    // Whole values only: 10 bytes give 2 floats, and the last 2 bytes are dropped.
    const size_t groups = bytes.size() / 4;
    if (out.capacity() < groups)
        out.reserve (groups);

    const auto* b = reinterpret_cast<const unsigned char*> (bytes.data());
    for (size_t g = 0; g < groups; ++g, b += 4)
    {
        const std::uint32_t word = static_cast<std::uint32_t> (b[0])
                                   | (static_cast<std::uint32_t> (b[1]) << 8)
                                   | (static_cast<std::uint32_t> (b[2]) << 16)
                                   | (static_cast<std::uint32_t> (b[3]) << 24);
        float value;
        // Copies the bit pattern into the float without converting the value.
        std::memcpy (&value, &word, sizeof (value));
        out.push_back (value);
    }
}
