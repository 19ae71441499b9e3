#!/usr/bin/python3
"""Writes tests/network/fixtures/parity.bin: a fixed input sequence and the reference network's masks.

    /usr/bin/python3 tools/network/make_parity_fixture.py [weights.f32] [output.bin]

Defaults: source/network/weights/mask_network.f32 and tests/network/fixtures/parity.bin (relative to
the repository). Regenerate the fixture whenever the weight file changes; the C++ test NetworkParity
recognises a stale fixture by the CRC-32 of the weights and says so.

The input sequence is deterministic (fixed seed of numpy's legacy RandomState): FRAMES frames of 256
band values in 0 .. 1.3 shaped like log-compressed band magnitudes (a sloping spectrum with moving
harmonic peaks, decaying tails and noise), including a silent frame and a frame of maxima. The
reference network is reset before frame 0 and again before frame RESET_FRAME, as the C++ test does.

File format (all little-endian):

    offset  size            field
    0       8               magic "RRPARITY"
    8       4   uint32      format version (1)
    12      4   uint32      frame count F
    16      4   uint32      reset frame R: the network is reset before frame R (and before frame 0)
    20      4   uint32      bands per frame B (256)
    24      4   uint32      CRC-32 (zlib / IEEE 802.3) of the weight values, as the bytes of the weight file
    28      4   uint32      number of weight values (3,089,896)
    32      4*F*B float32   inputs, frame-major (frame f, band k at index f*B + k)
    ...     4*F*B float32   reference masks, same layout
"""

import os
import struct
import sys
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference import NUM_BANDS, ReferenceNetwork  # noqa: E402

FRAMES = 160
RESET_FRAME = 100
SEED = 20240601
MAGIC = b"RRPARITY"
VERSION = 1

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEFAULT_WEIGHTS = os.path.join(REPO, "source", "network", "weights", "mask_network.f32")
DEFAULT_OUTPUT = os.path.join(REPO, "tests", "network", "fixtures", "parity.bin")


def make_inputs():
    rng = np.random.RandomState(SEED)
    bands = np.arange(NUM_BANDS, dtype=np.float64)
    frames = np.empty((FRAMES, NUM_BANDS), np.float64)
    level = 0.0
    for f in range(FRAMES):
        onset = (f % 23) == 0
        level = 1.0 if onset else level * 0.88
        f0 = 6.0 + 3.0 * np.sin(f * 0.11)
        harmonics = sum(np.exp(-0.5 * ((bands - f0 * h) / 1.5) ** 2) / h for h in range(1, 12))
        tilt = 0.9 - 0.5 * bands / NUM_BANDS
        frame = tilt * (0.35 + 0.45 * level) + 0.4 * level * harmonics + 0.08 * rng.rand(NUM_BANDS)
        frames[f] = np.clip(frame, 0.0, 1.3)
    frames[37] = 0.0            # a silent frame
    frames[61] = 1.3            # a frame at the top of the range
    return frames.astype(np.float32)


def main():
    weights_path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_WEIGHTS
    output_path = sys.argv[2] if len(sys.argv) > 2 else DEFAULT_OUTPUT

    with open(weights_path, "rb") as fh:
        weight_bytes = fh.read()
    crc = zlib.crc32(weight_bytes) & 0xFFFFFFFF
    value_count = len(weight_bytes) // 4

    net = ReferenceNetwork(weights_path)
    inputs = make_inputs()
    outputs = np.empty_like(inputs)
    net.reset()
    for f in range(FRAMES):
        if f == RESET_FRAME:
            net.reset()
        outputs[f] = net.forward(inputs[f])

    os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
    with open(output_path, "wb") as fh:
        fh.write(MAGIC)
        fh.write(struct.pack("<6I", VERSION, FRAMES, RESET_FRAME, NUM_BANDS, crc, value_count))
        fh.write(inputs.astype("<f4").tobytes())
        fh.write(outputs.astype("<f4").tobytes())
    print(f"wrote {output_path}: {FRAMES} frames, reset before frame {RESET_FRAME}, weights CRC-32 {crc:08x}, "
          f"mask range {outputs.min():.6f} .. {outputs.max():.6f}")


if __name__ == "__main__":
    main()
