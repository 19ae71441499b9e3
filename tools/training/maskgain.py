"""The plug-in's mask law and gain curve, shared by the trainer and the rendered path.

The plug-in gains frame t - DELAY with the mask of frame t. A mask value p stands for the level
5 + 22 * sqrt(2) * erfinv(2p - 1) dB, which the log-spectral amplitude gain curve turns into the band
gain (0 at or below -60 dB).
"""
import math

import numpy as np
import torch

DELAY = 3


def _lsa_gain_table():
    """The plug-in's gain curve over -60..40 dB: 4096 points of the log-spectral amplitude gain
    xi / (1 + xi) * exp(E1(xi) / 2), xi = 10^(d / 10), plus the repeated guard point."""
    from scipy.special import exp1
    d = np.float32(100.0) * np.arange(4096, dtype=np.float32) / np.float32(4095.0) - np.float32(60.0)
    xi = np.power(10.0, d.astype(np.float64) / 10.0)
    g = xi / (1.0 + xi) * np.exp(0.5 * exp1(xi))
    return torch.from_numpy(np.append(g, g[-1]).astype(np.float32))


GAIN_TABLE = _lsa_gain_table()
MASK_MEAN_DB, MASK_DEV_DB = 5.0, 22.0


def mask_level_db(p):
    """Level of a mask value p under the mask law: 5 + 22 * sqrt(2) * erfinv(2p - 1) dB.
    p is held away from 0 and 1 so that erfinv (and its gradient) stays finite."""
    p = p.clamp(1e-7, 1.0 - 1e-7)
    return MASK_MEAN_DB + MASK_DEV_DB * math.sqrt(2.0) * torch.erfinv(2.0 * p - 1.0)


def mask_gain(p, dead_zone_grad=False):
    """Band gain the plug-in gives a mask value p (tensor, any shape): the level of p read from
    the gain curve, 0 at or below -60 dB. Differentiable inside the table's range. Below it the gain
    is 0 and so is its gradient, so a loss on the output cannot raise a mask from there; with
    dead_zone_grad the gain stays 0 but its gradient is the curve's slope at -60 dB (a training
    aid: the values are unchanged)."""
    d = mask_level_db(p)
    idx = ((d + 60.0) * 40.95).clamp(0.0, 4095.0)
    i0 = idx.detach().floor().clamp(max=4094.0)
    frac = idx - i0
    table = GAIN_TABLE.to(p.dtype)
    i0 = i0.long()
    g = table[i0] * (1.0 - frac) + table[i0 + 1] * frac
    if dead_zone_grad:
        slope = float(GAIN_TABLE[1] - GAIN_TABLE[0]) * 40.95            # gain per dB at -60 dB
        below = (d - d.detach()) * slope                                 # 0, with that gradient
    else:
        below = torch.zeros_like(g)
    return torch.where(d <= -60.0, below, g)
