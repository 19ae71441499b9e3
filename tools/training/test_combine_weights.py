"""Tests of combine_weights.py.

Run: /usr/bin/python3 -m unittest tools/training/test_combine_weights.py   (from the repository root)
"""
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import combine_weights  # noqa: E402
from weights_io import N_BYTES, load_flat  # noqa: E402

N = N_BYTES // 4


class TestCombineWeights(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        rng = np.random.default_rng(3)
        self.values = [rng.standard_normal(N).astype("<f4") for _ in range(3)]
        self.paths = []
        for i, v in enumerate(self.values):
            p = os.path.join(self.dir.name, f"w{i}.f32")
            v.tofile(p)
            self.paths.append(p)

    def tearDown(self):
        self.dir.cleanup()

    def out(self, name="out.f32"):
        return os.path.join(self.dir.name, name)

    def test_average_and_extrapolation_from_the_command_line(self):
        a, b, c = (v.astype(np.float64) for v in self.values)
        cases = [
            (["--average"] + self.paths, (a + b + c) / 3.0),
            (["--from", self.paths[0], "--toward", self.paths[1], "--factor", "1.5"], a + 1.5 * (b - a)),
            (["--from", self.paths[0], "--toward", self.paths[1], "--factor", "1"], b),
            (["--from", self.paths[0], "--toward", self.paths[1], "--factor", "0"], a),
        ]
        for args, expected in cases:
            with self.subTest(args=args[:1] + args[-1:]):
                combine_weights.main([self.out()] + args)
                got = load_flat(self.out())
                np.testing.assert_array_equal(got, expected.astype("<f4"))

    def test_logit_scale_multiplies_the_output_layer_and_nothing_else(self):
        # Read back through the model, so the slice is checked against the file order the
        # plug-in loads, not against the slice arithmetic itself.
        import torch
        from model import MaskNetwork
        from weights_io import import_weights
        combine_weights.main([self.out("a.f32"), "--average", self.paths[0], self.paths[1]])
        combine_weights.main([self.out("s.f32"), "--average", self.paths[0], self.paths[1],
                              "--logit-scale", "1.25"])
        plain = import_weights(MaskNetwork(), self.out("a.f32"))
        scaled = import_weights(MaskNetwork(), self.out("s.f32"))
        for (name, p), (_, q) in zip(plain.named_parameters(), scaled.named_parameters()):
            with self.subTest(tensor=name):
                if name.startswith("denseH."):
                    np.testing.assert_allclose(q.detach().numpy(), 1.25 * p.detach().numpy(), rtol=1e-6)
                    self.assertFalse(torch.equal(p, q))
                else:
                    self.assertTrue(torch.equal(p, q))
        x = torch.rand(1, 8, 256, generator=torch.Generator().manual_seed(5))
        with torch.no_grad():
            want = 1.25 * plain(x)
            # random weights give logits in the hundreds: allow float32 rounding at that scale
            torch.testing.assert_close(scaled(x), want, rtol=1e-5, atol=1e-5 * float(want.abs().max()))

    def test_logit_scale_and_shift_give_s_times_the_logits_plus_d(self):
        import torch
        from model import MaskNetwork
        from weights_io import import_weights
        combine_weights.main([self.out("a.f32"), "--average", self.paths[0]])
        combine_weights.main([self.out("c.f32"), "--average", self.paths[0], "--logit-scale", "1.5",
                              "--logit-shift", "0.25"])
        plain = import_weights(MaskNetwork(), self.out("a.f32"))
        calibrated = import_weights(MaskNetwork(), self.out("c.f32"))
        changed = [n for (n, p), (_, q) in zip(plain.named_parameters(), calibrated.named_parameters())
                   if not torch.equal(p, q)]
        self.assertEqual(changed, ["denseH.weight", "denseH.bias"])
        x = torch.rand(1, 8, 256, generator=torch.Generator().manual_seed(6))
        with torch.no_grad():
            want = 1.5 * plain(x) + 0.25
            torch.testing.assert_close(calibrated(x), want, rtol=1e-5, atol=1e-5 * float(want.abs().max()))

    def test_logit_bands_change_those_bands_logits_only(self):
        import torch
        from model import MaskNetwork
        from weights_io import import_weights
        combine_weights.main([self.out("a.f32"), "--average", self.paths[0]])
        combine_weights.main([self.out("b.f32"), "--average", self.paths[0], "--logit-scale", "1.2",
                              "--logit-shift", "-0.5", "--logit-bands", "3", "43"])
        plain = import_weights(MaskNetwork(), self.out("a.f32"))
        banded = import_weights(MaskNetwork(), self.out("b.f32"))
        x = torch.rand(1, 8, 256, generator=torch.Generator().manual_seed(7))
        with torch.no_grad():
            p, q = plain(x), banded(x)
        tol = dict(rtol=1e-5, atol=1e-5 * float(p.abs().max()))
        torch.testing.assert_close(q[..., 3:43], 1.2 * p[..., 3:43] - 0.5, **tol)
        self.assertTrue(torch.equal(q[..., :3], p[..., :3]))
        self.assertTrue(torch.equal(q[..., 43:], p[..., 43:]))
        for args in (["--logit-bands", "3", "43"], ["--logit-scale", "2", "--logit-bands", "43", "43"],
                     ["--logit-scale", "2", "--logit-bands", "0", "257"],
                     ["--logit-shift", "1", "--logit-bands", "-1", "4"]):
            with self.subTest(args=args), self.assertRaises(SystemExit):
                combine_weights.main([self.out("x.f32"), "--average", self.paths[0]] + args)
        self.assertFalse(os.path.exists(self.out("x.f32")))

    def test_refuses_bad_input_and_leaves_no_file(self):
        short = self.out("short.f32")
        self.values[0][:-1].tofile(short)
        with self.assertRaises(ValueError):
            combine_weights.main([self.out("x.f32"), "--average", self.paths[0], short])
        huge = self.out("huge.f32")
        np.full(N, 3e38, "<f4").tofile(huge)
        with self.assertRaises(ValueError):    # 3e38 + 2 * 3e38 overflows float32
            combine_weights.main([self.out("x.f32"), "--from", self.paths[0], "--toward", huge,
                                  "--factor", "3"])
        self.assertFalse(os.path.exists(self.out("x.f32")))
        for args in (["--average", self.paths[0], "--from", self.paths[1]], ["--from", self.paths[0]], [],
                     ["--average", self.paths[0], "--logit-scale", "0"],
                     ["--average", self.paths[0], "--logit-scale", "nan"],
                     ["--average", self.paths[0], "--logit-shift", "inf"]):
            with self.subTest(args=args), self.assertRaises(SystemExit):
                combine_weights.main([self.out("x.f32")] + args)


if __name__ == "__main__":
    unittest.main()
