"""Combine weight files of one training lineage into a new weight file.

    combine_weights.py OUT --average A.f32 B.f32 ...
        element-wise mean of the files (checkpoints of one run late in its schedule, or the ends
        of runs that all started from one weight file)
    combine_weights.py OUT --from START.f32 --toward END.f32 --factor F
        START + F * (END - START): F = 1 gives END, F > 1 carries a fine-tune's change further
    either form with --logit-scale S and/or --logit-shift D
        multiplies the output layer (denseH weights and bias) of the result by S, then adds D to
        its bias: every logit z becomes S * z + D, so the masks move further from 0.5 (S > 1) or
        toward it, and all of them up (D > 0) or down
    and --logit-bands LO HI
        does that to the logits of bands LO to HI - 1 only (the output layer's rows of those bands)

Averaging the last checkpoints of a run lands nearer the middle of the region they wander in, and a
fine-tune that improves the rendered scores often keeps improving a little past its end point along
the same direction. Both only make sense for files of one lineage (a fine-tune and its start,
checkpoints of one run, runs from one starting file); check every result with eval_model.py and
tools/eval/run_eval.py before shipping it. The arithmetic is done in float64 and the result rounded
once to float32.
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import MaskNetwork  # noqa: E402
from weights_io import N_BYTES, load_flat, save_flat, tensor_list  # noqa: E402


def average(paths):
    if not paths:
        raise ValueError("nothing to average")
    acc = np.zeros(N_BYTES // 4, np.float64)
    for p in paths:
        acc += load_flat(p)
    return acc / len(paths)


def extrapolate(start, end, factor):
    a = load_flat(start).astype(np.float64)
    b = load_flat(end).astype(np.float64)
    return a + factor * (b - a)


def output_layer_slice():
    """Positions of denseH's weights and bias in the flat file (they follow each other)."""
    model = MaskNetwork()
    pos = 0
    for name, t, _ in tensor_list(model):
        if name == "denseH.w":
            start = pos
        if name == "denseH.b":
            return slice(start, pos + t.numel())
        pos += t.numel()
    raise AssertionError("denseH not in the file order")


def _output_rows(bands):
    """Flat positions of denseH's weight rows and bias entries of the output bands in `bands`
    (a range; None for all of them). The weights are stored row by row, one row per band."""
    layer = output_layer_slice()
    outputs, inputs = MaskNetwork().denseH.weight.shape
    lo, hi = (0, outputs) if bands is None else (bands.start, bands.stop)
    if not 0 <= lo < hi <= outputs:
        raise ValueError(f"bands {lo}..{hi - 1} are not within 0..{outputs - 1}")
    bias = layer.start + outputs * inputs
    return slice(layer.start + lo * inputs, layer.start + hi * inputs), slice(bias + lo, bias + hi)


def scale_logits(values, scale, bands=None):
    """Multiplies the output layer's weights and bias (of the bands in `bands`) by scale."""
    out = np.array(values, np.float64)
    for s in _output_rows(bands):
        out[s] *= scale
    return out


def shift_logits(values, shift, bands=None):
    """Adds shift to denseH's bias (of the bands in `bands`)."""
    out = np.array(values, np.float64)
    out[_output_rows(bands)[1]] += shift
    return out


def write(values, path):
    """Rounds the float64 result once to float32 and writes it."""
    values = np.asarray(values, np.float64)
    if not np.all(np.isfinite(values)) or np.max(np.abs(values)) > np.finfo(np.float32).max:
        raise ValueError("non-finite weights (or beyond the range of float32)")
    save_flat(values.astype("<f4"), path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--average", nargs="+", metavar="F32")
    ap.add_argument("--from", dest="start", metavar="F32")
    ap.add_argument("--toward", metavar="F32")
    ap.add_argument("--factor", type=float, default=1.0)
    ap.add_argument("--logit-scale", type=float, default=None, metavar="S")
    ap.add_argument("--logit-shift", type=float, default=None, metavar="D")
    ap.add_argument("--logit-bands", type=int, nargs=2, default=None, metavar=("LO", "HI"))
    a = ap.parse_args(argv)
    if a.average and (a.start or a.toward):
        ap.error("give either --average or --from/--toward")
    bands = None
    if a.logit_bands is not None:
        if a.logit_scale is None and a.logit_shift is None:
            ap.error("--logit-bands needs --logit-scale or --logit-shift")
        lo, hi = a.logit_bands
        if not 0 <= lo < hi <= MaskNetwork().denseH.out_features:
            ap.error("--logit-bands LO HI needs 0 <= LO < HI <= the number of bands")
        bands = range(lo, hi)
    if a.average:
        values = average(a.average)
    elif a.start and a.toward:
        values = extrapolate(a.start, a.toward, a.factor)
    else:
        ap.error("give --average FILES or --from START --toward END")
    if a.logit_scale is not None:
        if not (np.isfinite(a.logit_scale) and a.logit_scale > 0):
            ap.error("--logit-scale must be a positive number")
        values = scale_logits(values, a.logit_scale, bands)
    if a.logit_shift is not None:
        if not np.isfinite(a.logit_shift):
            ap.error("--logit-shift must be a finite number")
        values = shift_logits(values, a.logit_shift, bands)
    write(values, a.out)
    print(f"wrote {a.out}")


if __name__ == "__main__":
    main()
