// The C++ network against the independent numpy reference (tools/network/reference.py): a committed
// fixture holds a fixed input sequence and the reference's masks for the committed weights.
#include "network/MaskNetwork.h"
#include "network/weights/Base64.h"
#include "network/weights/TensorLayout.h"
#include "network/weights/WeightText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Appended to every failure message below, so that a fixture built from other weights names the
// script that rebuilds it.
const char* const regenerateHint =
    "Regenerate the parity fixture whenever the weight file changes:\n"
    "    /usr/bin/python3 tools/network/make_parity_fixture.py\n"
    "(see tools/network/README.md)";

// Header words and payload of the fixture file; `inputs` and `masks` each hold frames × bands
// floats, frame after frame, 256 bands to a frame.
struct ParityFixture
{
    std::uint32_t frames = 0, resetFrame = 0, bands = 0, weightsCrc = 0, weightCount = 0;
    std::vector<float> inputs, masks;
};

// Assembles the four bytes at `offset` as a little-endian word, whatever the host's byte order;
// the caller must keep offset + 4 within the data, which loadFixture does by checking the file
// length first.
std::uint32_t readU32 (const std::vector<unsigned char>& data, size_t offset)
{
    return static_cast<std::uint32_t> (data[offset]) | (static_cast<std::uint32_t> (data[offset + 1]) << 8)
           | (static_cast<std::uint32_t> (data[offset + 2]) << 16) | (static_cast<std::uint32_t> (data[offset + 3]) << 24);
}

// Reads the whole file, checks tag and version, then reads the five header words and the two float
// arrays; on any failure it fills `error` and returns false, and `fixture` may then be partly
// filled.
bool loadFixture (const std::string& path, ParityFixture& fixture, std::string& error)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<unsigned char> data ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // 32 bytes is the whole header: the 8-byte tag, the version word at 8 and five words at 12 to
    // 28.
    if (data.size() < 32 || std::memcmp (data.data(), "RRPARITY", 8) != 0 || readU32 (data, 8) != 1)
    {
        error = path + " is not a version-1 parity fixture";
        return false;
    }

    fixture.frames = readU32 (data, 12);
    fixture.resetFrame = readU32 (data, 16);
    fixture.bands = readU32 (data, 20);
    fixture.weightsCrc = readU32 (data, 24);
    fixture.weightCount = readU32 (data, 28);

    // Multiplied in size_t so that a large frame count cannot wrap in 32 bits before the size
    // check.
    const size_t count = static_cast<size_t> (fixture.frames) * fixture.bands;
    // The size must match exactly: header plus two arrays of 4-byte floats, e.g. 120 frames × 256
    // bands = 30720 values, so 32 + 8 × 30720 = 245792 bytes.
    if (fixture.bands != 256 || data.size() != 32 + 8 * count)
    {
        error = path + " has an unexpected size or band count";
        return false;
    }

    // Each float is stored as its little-endian bit pattern; reading the word and copying its bits
    // gives back the value to the bit on any host.
    const auto readFloats = [&] (size_t offset, std::vector<float>& out) {
        out.resize (count);
        for (size_t k = 0; k < count; ++k)
        {
            const std::uint32_t u = readU32 (data, offset + 4 * k);
            std::memcpy (&out[k], &u, sizeof (float));
        }
    };
    readFloats (32, fixture.inputs);
    // The masks follow the inputs directly, 4 × count bytes after the header.
    readFloats (32 + 4 * count, fixture.masks);
    return true;
}

// CRC-32 (IEEE 802.3, as zlib computes it) of the compiled-in weight values as little-endian bytes.
std::uint32_t compiledWeightsCrc (std::uint32_t& valueCount)
{
    // Byte table for the reflected polynomial: entry n is byte n shifted through eight steps, with
    // the polynomial folded in whenever a 1 bit drops out.
    std::uint32_t table[256];
    for (std::uint32_t n = 0; n < 256; ++n)
    {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }

    // Starts from all ones and inverts at the end, so the result matches what zlib's crc32 gives
    // over the same bytes.
    std::uint32_t crc = 0xFFFFFFFFu;
    valueCount = 0;
    // Tensors in layout order; each tensor's pieces are joined before decoding, as the text test
    // does, so the bytes fed in are exactly the decoded weight values.
    for (int t = 0; t < TensorLayout::numTensors; ++t)
    {
        std::string text;
        for (int p = 0; p < WeightText::tensorPieceCount (t); ++p)
            text.append (WeightText::tensorPieces (t)[p]);
        std::vector<float> values;
        decodeBase64Floats (text, values);

        for (const float v : values)
        {
            std::uint32_t u;
            std::memcpy (&u, &v, sizeof (u));
            // Low byte first, so the checksum covers the same little-endian bytes that the fixture
            // script hashed.
            for (int k = 0; k < 4; ++k)
                crc = table[(crc ^ (u >> (8 * k))) & 0xFFu] ^ (crc >> 8);
        }
        // The value count lets the test tell a changed tensor size apart from changed values.
        valueCount += static_cast<std::uint32_t> (values.size());
    }
    return crc ^ 0xFFFFFFFFu;
}
} // namespace

TEST (NetworkParity, MatchesTheNumpyReferenceWithin1e5)
{
    ParityFixture fixture;
    std::string error;
    ASSERT_TRUE (loadFixture (std::string (ROR_SOURCE_DIR) + "/tests/network/fixtures/parity.bin", fixture, error))
        << error << "\n" << regenerateHint;

    std::uint32_t valueCount = 0;
    const std::uint32_t crc = compiledWeightsCrc (valueCount);
    // Both weight checks come before any inference, so stale weights are reported as a stale
    // fixture and not as a mask mismatch.
    ASSERT_EQ (valueCount, fixture.weightCount) << regenerateHint;
    ASSERT_EQ (crc, fixture.weightsCrc) << "The parity fixture was made from other weights than the ones compiled in.\n"
                                        << regenerateHint;
    // At least 120 frames, and a reset strictly inside the run, so the masks are compared both
    // before and after the network's history restarts.
    ASSERT_GE (fixture.frames, 120u);
    ASSERT_GT (fixture.resetFrame, 0u);
    ASSERT_LT (fixture.resetFrame, fixture.frames);

    auto net = std::make_unique<MaskNetwork>();
    net->reset();

    double largest = 0.0;
    for (std::uint32_t f = 0; f < fixture.frames; ++f)
    {
        // Reset at the same frame as the reference did; without it the carried-over state would
        // diverge from the fixture from this frame on.
        if (f == fixture.resetFrame)
            net->reset();
        net->forward (&fixture.inputs[static_cast<size_t> (f) * 256]);
        for (size_t k = 0; k < 256; ++k)
        {
            const float expected = fixture.masks[static_cast<size_t> (f) * 256 + k];
            // The difference is taken in double, so the subtraction adds no rounding of its own to
            // the absolute 1e-5 bound.
            const double difference = std::abs (static_cast<double> (net->output[k]) - expected);
            largest = std::max (largest, difference);
            ASSERT_LE (difference, 1e-5) << "frame " << f << ", band " << k << ": network " << net->output[k]
                                         << ", reference " << expected << "\n" << regenerateHint;
        }
    }
    // Written in gtest's bracketed style so it lines up with the test output; it shows the margin
    // even when the test passes.
    std::printf ("[          ] largest mask difference to the reference: %.3g over %u frames\n", largest, fixture.frames);
}
