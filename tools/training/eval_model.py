"""Evaluate a weight file on validation shards: BCE (logits[t] vs u[t-3]) and mean |mask - u|
overall and per RT60 range, beside two trivial baselines (constant mask 0.8 and the
per-band mean target of the shards).

Usage: /usr/bin/python3 tools/training/eval_model.py WEIGHTS.f32 [--val DATA/shards/val] [--max 1000]
"""
import argparse
import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import datadir  # noqa: E402
from model import MaskNetwork  # noqa: E402
from weights_io import import_weights  # noqa: E402
from train import validate, list_shards, load_shard, DELAY  # noqa: E402


def baseline(val_dir, max_examples, const=0.8):
    tot_b, tot_m, n = 0.0, 0.0, 0
    c = np.float64(const)
    for p in list_shards(val_dir):
        x, u, rt = load_shard(p)
        for i in range(x.shape[0]):
            if n >= max_examples:
                break
            ut = u[i, :-DELAY].astype(np.float64)
            tot_b += float(np.mean(-(ut * np.log(c) + (1 - ut) * np.log(1 - c))))
            tot_m += float(np.mean(np.abs(c - ut)))
            n += 1
    return {"n": n, "bce": tot_b / max(n, 1), "mae": tot_m / max(n, 1)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("weights")
    datadir.add_option(ap)
    ap.add_argument("--val", default=None, help="validation shards (default: DATA-DIR/shards/val)")
    ap.add_argument("--max", type=int, default=100000)
    ap.add_argument("--threads", type=int, default=4)
    a = ap.parse_args()
    datadir.use(a.data_dir)
    a.val = a.val or datadir.path("shards", "val")
    torch.set_num_threads(a.threads)
    m = import_weights(MaskNetwork(), a.weights)
    res = validate(m, a.val, a.max)
    print(json.dumps({"model": res, "const_0.8": baseline(a.val, a.max)}, indent=1))


if __name__ == "__main__":
    main()
