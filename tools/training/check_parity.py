"""Parity of the PyTorch model (tools/training/model.py) with the independent numpy
frame-by-frame reference (tools/network/reference.py) on the same weight file.

Usage: /usr/bin/python3 tools/training/check_parity.py [weights.f32 ...]
Without arguments: the repository weight file, plus a "stressed" variant of the initial weights
(larger merge / denseH weights, so the mask varies strongly and every path matters), written to a
temporary folder and removed afterwards.

For each weight file: a random input sequence of 150 frames with a reset before frame 70
runs (a) through the reference frame by frame, (b) through the PyTorch sequence model
(two sequences: frames 0-69 and 70-149, each starting from a reset) and (c) through the
PyTorch streaming mode; prints the max abs difference of the masks.
"""
import os
import sys
import tempfile

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "network"))
from model import MaskNetwork, build_initial_model  # noqa: E402
from weights_io import export_weights, import_weights  # noqa: E402
from reference import ReferenceNetwork  # noqa: E402

T, RESET_AT = 150, 70


def make_input(seed=7):
    rng = np.random.default_rng(seed)
    base = rng.uniform(0.1, 0.9, (1, 256))
    walk = np.cumsum(rng.normal(0, 0.04, (T, 1)), axis=0)
    x = np.clip(base + walk + rng.normal(0, 0.08, (T, 256)), 0.0, 1.3)
    x[100:103] = 0.0  # a few all-floor frames (silence-like input without reset)
    return x.astype(np.float32)


def check(path, x):
    ref = ReferenceNetwork(path)
    ref.reset()
    r = []
    for t in range(T):
        if t == RESET_AT:
            ref.reset()
        r.append(ref.forward(x[t]))
    r = np.stack(r)

    res = {}
    for dtype in (torch.float32, torch.float64):
        m = import_weights(MaskNetwork(), path).to(dtype).eval()
        xt = torch.from_numpy(x).to(dtype)
        with torch.no_grad():
            seq = torch.cat([torch.sigmoid(m(xt[None, :RESET_AT]))[0],
                             torch.sigmoid(m(xt[None, RESET_AT:]))[0]]).numpy()
            st = m.init_state(1)
            fr = []
            for t in range(T):
                if t == RESET_AT:
                    st = m.init_state(1)
                fr.append(torch.sigmoid(m.forward_frame(xt[t][None], st))[0])
            fr = torch.stack(fr).numpy()
        name = "f32" if dtype == torch.float32 else "f64"
        res[f"seq_{name}_vs_ref"] = float(np.abs(seq - r).max())
        res[f"stream_{name}_vs_ref"] = float(np.abs(fr - r).max())
        res[f"seq_{name}_vs_stream"] = float(np.abs(seq - fr).max())
    res["mask_range"] = (float(r.min()), float(r.max()))
    res["mask_std"] = float(r.std())
    return res


def stressed_weights(path):
    torch.manual_seed(5)
    m = build_initial_model()
    with torch.no_grad():
        for blk in m.blocks:
            blk.merge.weight.mul_(10.0)
            blk.merge.bias.normal_(0, 0.1)
            blk.temporal.weight.mul_(2.0)
        m.denseH.weight.mul_(30.0)
        m.denseH.bias.normal_(0, 0.5)
    export_weights(m, path)


def main():
    paths = sys.argv[1:]
    if paths:
        return compare([(p, p) for p in paths])
    with tempfile.TemporaryDirectory(prefix="parity-") as tmp:
        stressed = os.path.join(tmp, "parity_stressed.f32")
        stressed_weights(stressed)
        shipped = os.path.join(REPO, "source", "network", "weights", "mask_network.f32")
        return compare([(shipped, shipped), ("stressed initial weights (a temporary file)", stressed)])


def compare(files):
    """Checks each (label, weight file) of FILES; prints the differences and the verdict, returns
    the exit code."""
    x = make_input()
    worst = 0.0
    for label, p in files:
        res = check(p, x)
        print(label)
        for k, v in res.items():
            print(f"  {k}: {v}")
        worst = max(worst, res["seq_f32_vs_ref"], res["stream_f32_vs_ref"])
    print("worst max |mask_torch_f32 - mask_ref| =", worst)
    ok = worst < 1e-5
    print("PARITY", "OK" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    torch.set_num_threads(2)
    sys.exit(main())
