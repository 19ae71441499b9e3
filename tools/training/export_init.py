"""Write the deterministic initial weights (seed 20261213) of the mask network.

Usage: /usr/bin/python3 tools/training/export_init.py [out_path]
Default out_path: source/network/weights/mask_network.f32 (relative to the repository root).
Reproduces that file bit-exactly (Debian python3-torch 1.13, CPU).
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import build_initial_model, INIT_SEED  # noqa: E402
from weights_io import export_weights  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "source", "network", "weights", "mask_network.f32")
    export_weights(build_initial_model(INIT_SEED), out)
    data = open(out, "rb").read()
    print(out, len(data), "bytes, sha256", hashlib.sha256(data).hexdigest())
