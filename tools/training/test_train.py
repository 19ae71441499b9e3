"""Tests of the training loss.

Run: /usr/bin/python3 -m unittest tools/training/test_train.py   (from the repository root)
"""
import os
import sys
import unittest

import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from train import DELAY, bce_delayed, energy_weights  # noqa: E402

torch.set_num_threads(2)


def features_of(magnitude):
    """Network features of band magnitudes (ln, floored at -14, (v + 14) / 14)."""
    return (torch.log(magnitude).clamp_min(-14.0) + 14.0) / 14.0


class TestLoss(unittest.TestCase):
    def setUp(self):
        g = torch.Generator().manual_seed(5)
        self.logits = torch.randn(2, 12, 256, generator=g, dtype=torch.float64)
        self.u = torch.rand(2, 12, 256, generator=g, dtype=torch.float64)
        self.x = torch.rand(2, 12, 256, generator=g, dtype=torch.float64)

    def test_unweighted_pairs_logits_with_target_three_frames_older(self):
        expected = F.binary_cross_entropy_with_logits(self.logits[:, DELAY:], self.u[:, :-DELAY])
        self.assertEqual(bce_delayed(self.logits, self.u).item(), expected.item())
        self.assertEqual(bce_delayed(self.logits, self.u, self.x, 0.0).item(), expected.item())
        # a target change in the last three frames has no partner and cannot move the loss
        u2 = self.u.clone()
        u2[:, -DELAY:] = 1.0 - u2[:, -DELAY:]
        self.assertEqual(bce_delayed(self.logits, u2, self.x, 0.5).item(),
                         bce_delayed(self.logits, self.u, self.x, 0.5).item())

    def test_weights_follow_level_width_and_gained_frame(self):
        mag = torch.full((1, 8, 256), 1e-3, dtype=torch.float64)
        mag[0, 2, 10] = 1e-1                          # one loud single-bin band in frame 2
        w = energy_weights(features_of(mag), 0.5)
        self.assertGreater(w[0, 2, 10].item(), 5 * w[0, 2, 11].item())
        self.assertAlmostEqual(w[0, 0, 250].item() / w[0, 0, 100].item(), 4.0, places=9)  # 4-bin band
        self.assertTrue(torch.all(w > 0))
        # the same scaled by 30 dB gives the same weights: the level is relative to the example
        self.assertTrue(torch.allclose(energy_weights(features_of(mag * 0.03), 0.5), w, rtol=1e-9))
        # frame t's logits are weighted by the features of frame t - 3, the frame they gain
        lg = torch.zeros(1, 8, 256, dtype=torch.float64)
        u = torch.full((1, 8, 256), 0.5, dtype=torch.float64)
        lg_bad = lg.clone()
        lg_bad[0, 2 + DELAY, 10] = 8.0                # error on the loud band's own mask
        lg_off = lg.clone()
        lg_off[0, 2 + DELAY, 11] = 8.0                # the same error on a quiet band
        x = features_of(mag)
        base = bce_delayed(lg, u, x, 0.5).item()
        loud = bce_delayed(lg_bad, u, x, 0.5).item() - base
        quiet = bce_delayed(lg_off, u, x, 0.5).item() - base
        self.assertGreater(loud, 5 * quiet)
        self.assertGreater(quiet, 0.0)


if __name__ == "__main__":
    unittest.main()
