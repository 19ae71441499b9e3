"""Tests of the training loss, the command line and short runs.

Run: /usr/bin/python3 -m unittest tools/training/test_train.py   (from the repository root)
"""
import atexit
import contextlib
import io
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

import numpy as np

import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from train import (DELAY, TrainStream, bce_delayed, energy_weights, gain_log_error,  # noqa: E402
                   gain_mse_delayed, in_rt60_range, kind_weights, mask_gain,
                   mask_divergence, reference_shortfall, reference_weights, render_weights, training_loss)
import datadir  # noqa: E402
import train  # noqa: E402
from model import MaskNetwork  # noqa: E402
from weights_io import N_BYTES, export_weights, import_weights, load_flat, to_flat  # noqa: E402
from test_make_dataset import dry_material_of_speech_only, stand_in_dry_material  # noqa: E402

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


class TestGainLoss(unittest.TestCase):
    def test_mask_gain_is_the_plug_ins_mask_to_gain_law(self):
        # (mask value, band gain of the plug-in's mask-to-gains step)
        cases = [(0.0, 0.0), (0.0015, 0.0), (0.0016, 0.000762), (0.1, 0.0517506), (0.25, 0.230039),
                 (0.5, 0.763794), (0.75, 0.989728), (0.9, 0.999521), (0.95, 0.9999), (1.0, 0.9999)]
        got = mask_gain(torch.tensor([c[0] for c in cases], dtype=torch.float32))
        for (u, want), g in zip(cases, got.tolist()):
            with self.subTest(u=u):
                self.assertAlmostEqual(g, want, delta=max(2e-6, 2e-5 * want))

    def test_dead_zone_gradient_changes_no_value_and_lifts_the_lowest_masks(self):
        p = torch.tensor([1e-6, 1e-4, 0.0015, 0.0016, 0.1, 0.5], dtype=torch.float64, requires_grad=True)
        plain = mask_gain(p)
        aided = mask_gain(p, dead_zone_grad=True)
        self.assertTrue(torch.equal(plain, aided))                     # the plug-in's values exactly
        g_plain, = torch.autograd.grad(plain.sum(), p)
        g_aided, = torch.autograd.grad(aided.sum(), p)
        below = torch.tensor([True, True, True, False, False, False])
        self.assertTrue(torch.all(g_plain[below] == 0))
        self.assertTrue(torch.all(g_aided[below] > 0))
        self.assertTrue(torch.all(torch.isfinite(g_aided)))
        self.assertTrue(torch.equal(g_plain[~below], g_aided[~below]))

    def test_gradients_finite_everywhere_and_alive_in_the_working_range(self):
        logits = torch.linspace(-40.0, 40.0, 801, dtype=torch.float64).requires_grad_()
        mask_gain(torch.sigmoid(logits)).sum().backward()
        self.assertTrue(torch.all(torch.isfinite(logits.grad)))
        working = (logits.detach().abs() < 2.0)          # mask 0.12 .. 0.88
        self.assertTrue(torch.all(logits.grad[working] > 0))  # a higher mask gives a higher gain

    def test_error_is_paired_with_the_gained_frame_and_weighted_by_its_energy(self):
        mag = torch.full((1, 8, 256), 1e-3, dtype=torch.float64)
        mag[0, 2, 10] = 1e-1                              # one loud band in frame 2
        x = features_of(mag)
        u = torch.full((1, 8, 256), 0.3, dtype=torch.float64)
        right = torch.logit(u)                            # the target's own mask: no error
        self.assertLess(gain_mse_delayed(right, u, x).item(), 1e-20)
        loud, quiet = right.clone(), right.clone()
        loud[0, 2 + DELAY, 10] = 3.0                      # wrong mask for the loud band's frame
        quiet[0, 2 + DELAY, 11] = 3.0                     # the same mistake on a quiet band
        e_loud = gain_mse_delayed(loud, u, x).item()
        e_quiet = gain_mse_delayed(quiet, u, x).item()
        self.assertGreater(e_loud, 100 * e_quiet)
        self.assertGreater(e_quiet, 0.0)
        # the same mistake three frames early gains another frame: not the loud one
        early = right.clone()
        early[0, 2, 10] = 3.0
        self.assertLess(gain_mse_delayed(early, u, x).item(), e_loud / 100)
        # level-independent: the error is relative to the example's energy
        self.assertAlmostEqual(gain_mse_delayed(loud, u, features_of(mag * 0.03)).item(), e_loud,
                               delta=1e-9 * e_loud)

    def test_wiener_target_is_minimised_by_the_least_squares_gain(self):
        from scipy.special import ndtri
        x = features_of(torch.full((1, DELAY + 1, 256), 0.01, dtype=torch.float64))
        scan = torch.linspace(-12.0, 12.0, 2401, dtype=torch.float64)
        for u0 in (0.1, 0.3, 0.5, 0.8):
            with self.subTest(u=u0):
                xi = 10.0 ** ((5.0 + 22.0 * ndtri(u0)) / 10.0)
                u = torch.full((1, DELAY + 1, 256), u0, dtype=torch.float64)
                logits = scan.view(-1, 1, 1).expand(-1, DELAY + 1, 256)
                err = gain_mse_delayed(logits, u.expand(len(scan), -1, -1),
                                       x.expand(len(scan), -1, -1), True, "wiener")
                best = mask_gain(torch.sigmoid(scan[err.argmin()])).item()
                self.assertAlmostEqual(best, xi / (1.0 + xi), delta=2e-3)
                # never milder than the gain the curve itself gives the target
                self.assertLessEqual(best, mask_gain(torch.tensor(u0, dtype=torch.float64)).item() + 2e-3)
        with self.assertRaises(ValueError):
            gain_mse_delayed(scan.view(1, -1, 1), torch.rand(1, 2401, 1), torch.rand(1, 2401, 1), target="x")

    def test_training_loss_adds_the_gain_error_only_when_asked(self):
        g = torch.Generator().manual_seed(9)
        logits = torch.randn(2, 10, 256, generator=g, dtype=torch.float64)
        u = torch.rand(2, 10, 256, generator=g, dtype=torch.float64)
        x = torch.rand(2, 10, 256, generator=g, dtype=torch.float64)
        self.assertEqual(training_loss(logits, u, x, 1.0, 0.0).item(), bce_delayed(logits, u, x, 1.0).item())
        self.assertAlmostEqual(training_loss(logits, u, x, 1.0, 4.0).item(),
                               bce_delayed(logits, u, x, 1.0).item()
                               + 4.0 * gain_mse_delayed(logits, u, x).item(), places=12)

    def test_log_error_is_the_log_of_the_whole_output_error(self):
        from scipy.special import ndtri
        x = features_of(torch.full((1, DELAY + 2, 256), 0.01, dtype=torch.float64))
        scan = torch.linspace(-12.0, 12.0, 2401, dtype=torch.float64)
        for u0, logit, floor in ((0.1, -1.0, 0.01), (0.5, 0.5, 0.01), (0.8, 2.0, 1e-4), (0.95, 6.0, 0.003)):
            with self.subTest(u=u0, logit=logit, floor=floor):
                s = 1.0 / (1.0 + 10.0 ** (-(5.0 + 22.0 * ndtri(u0)) / 10.0))    # early share of the power
                u = torch.full((1, DELAY + 2, 256), u0, dtype=torch.float64)
                logits = torch.full_like(u, logit)
                g = mask_gain(torch.sigmoid(torch.tensor(logit, dtype=torch.float64))).item()
                # the unreachable part s (1 - s) counts: it sets how much a gain error weighs in dB
                self.assertAlmostEqual(gain_log_error(logits, u, x, floor).item(),
                                       math.log((g - s) ** 2 + s * (1.0 - s) + floor), places=9)
                # the logarithm does not move the best gain: still the least-squares one
                many = scan.view(-1, 1, 1).expand(-1, DELAY + 2, 256)
                err = gain_log_error(many, u.expand(len(scan), -1, -1), x.expand(len(scan), -1, -1), floor, True)
                self.assertAlmostEqual(mask_gain(torch.sigmoid(scan[err.argmin()])).item(), s, delta=2e-3)

    def test_log_error_weighs_each_example_by_its_own_error(self):
        # Two examples, one nearly dry (little reachable error) and one reverberant. A plain
        # mean lets the reverberant one rule; the log gives each the gradient of its own dB.
        x = features_of(torch.full((2, DELAY + 4, 256), 0.01, dtype=torch.float64))
        u = torch.empty(2, DELAY + 4, 256, dtype=torch.float64)
        u[0], u[1] = 0.85, 0.35
        logits = torch.logit(u).clone()
        logits[:, DELAY + 1] -= 1.5                          # the same mask error on both
        floor = 1e-4
        lg = logits.clone().requires_grad_(True)
        gain_log_error(lg, u, x, floor).backward()
        lm = logits.clone().requires_grad_(True)
        gain_mse_delayed(lm, u, x, target="wiener").backward()
        with torch.no_grad():
            whole = gain_log_error(logits, u, x, floor, True).exp()
        ratio_log = lg.grad[0].abs().sum() / lg.grad[1].abs().sum()
        ratio_mse = lm.grad[0].abs().sum() / lm.grad[1].abs().sum()
        self.assertAlmostEqual((ratio_log / ratio_mse).item(), (whole[1] / whole[0]).item(), places=6)
        self.assertGreater((whole[1] / whole[0]).item(), 5.0)
        # a dry example with its right gain sits at the floor, finite with a finite gradient
        dry = torch.ones(1, DELAY + 4, 256, dtype=torch.float64)
        ld = torch.full_like(dry, 40.0).requires_grad_(True)
        v = gain_log_error(ld, dry, x[:1], 0.01)
        v.backward()
        self.assertAlmostEqual(v.item(), math.log(0.01), delta=1e-4)
        self.assertTrue(torch.isfinite(ld.grad).all())

    def test_training_loss_uses_the_log_error_when_given_a_floor(self):
        g = torch.Generator().manual_seed(11)
        logits = torch.randn(2, 10, 256, generator=g, dtype=torch.float64)
        u = torch.rand(2, 10, 256, generator=g, dtype=torch.float64)
        x = torch.rand(2, 10, 256, generator=g, dtype=torch.float64)
        self.assertAlmostEqual(training_loss(logits, u, x, 1.0, 0.5, "plugin", 0.01).item(),
                               bce_delayed(logits, u, x, 1.0).item()
                               + 0.5 * gain_log_error(logits, u, x, 0.01).item(), places=12)
        self.assertEqual(training_loss(logits, u, x, 1.0, 0.0, "plugin", 0.01).item(),
                         bce_delayed(logits, u, x, 1.0).item())

    def test_render_weights_single_out_reverberant_music_only(self):
        a = type("Args", (), {"render_music_weight": 3.0})()
        w = render_weights(np.array(["speech", "music", "sustain", "synth", "music"]), a)
        self.assertEqual(w.tolist(), [1.0, 3.0, 1.0, 1.0, 3.0])

    def test_reference_shortfall_counts_only_the_examples_below_the_reference(self):
        """Shortfalls under the reference of a speech, a music (weighed 4 times), a sustained and a
        synth example: the sustained one counts nothing and is not in the mean's count, an example
        better than the reference counts nothing, the music counts four times."""
        kinds = ["speech", "music", "sustain", "synth"]
        w = kind_weights(kinds, {"sustain": 0.0, "music": 4.0})
        short = torch.tensor([0.5, 0.25, 3.0, -1.0], requires_grad=True)
        v = reference_shortfall(short, w)
        self.assertAlmostEqual(v.item(), (0.5 + 4.0 * 0.25) / 3.0, places=6)
        v.backward()
        for got, want in zip(short.grad.tolist(), [1.0 / 3.0, 4.0 / 3.0, 0.0, 0.0]):
            self.assertAlmostEqual(got, want, places=6)
        self.assertEqual(reference_shortfall(short, kind_weights(["sustain"] * 4, {"sustain": 0.0})).item(), 0.0)

    def test_reference_weights_weigh_the_long_rooms_on_top_of_the_programme(self):
        """The sustained examples stay out whatever their room; music counts its own weight; an
        example whose RT60 reaches the threshold (the threshold itself included) counts the long-room
        weight on top; a dry example (RT60 0) stays below every threshold used here; at a long-room
        weight of 1 nothing changes, at 0 the long rooms drop out."""
        kinds = np.array(["speech", "music", "sustain", "synth", "music", "speech", "speech"])
        rt60 = np.array([1.2, 1.0, 1.5, 0.4, 0.99, 0.0, 1.0], dtype=np.float32)
        cases = [(1.0, 1.0, [1.0, 4.0, 0.0, 1.0, 4.0, 1.0, 1.0]),
                 (3.0, 1.0, [3.0, 12.0, 0.0, 1.0, 4.0, 1.0, 3.0]),
                 (3.0, 0.3, [3.0, 12.0, 0.0, 3.0, 12.0, 1.0, 3.0]),
                 (0.0, 1.0, [0.0, 0.0, 0.0, 1.0, 4.0, 1.0, 0.0])]
        for long_weight, long_rt60, want in cases:
            a = type("Args", (), {"teacher_music_weight": 4.0, "teacher_long_weight": long_weight,
                                  "teacher_long_rt60": long_rt60})()
            with self.subTest(long_weight=long_weight, long_rt60=long_rt60):
                self.assertEqual(reference_weights(kinds, rt60, a).tolist(), want)

    def test_mask_divergence_is_zero_on_agreement_and_pulls_toward_the_reference(self):
        """Per example: 0 where the masks agree, positive elsewhere, its gradient on the logits the
        mask difference (so it pulls each mask toward the reference's), frames before the delay left
        out, and with alpha > 0 a band's stray weighted by the gained frame three frames earlier."""
        g = torch.Generator().manual_seed(9)
        ref = torch.randn(2, 12, 256, generator=g, dtype=torch.float64)
        x0 = torch.rand(2, 12, 256, generator=g, dtype=torch.float64)
        stray = ref.clone()
        stray[1] += 0.7 * torch.randn(12, 256, generator=g, dtype=torch.float64)
        stray.requires_grad_(True)
        d = mask_divergence(stray, ref)
        self.assertAlmostEqual(d[0].item(), 0.0, places=12)
        self.assertGreater(d[1].item(), 1e-3)
        d.sum().backward()
        n = (ref.shape[1] - DELAY) * ref.shape[2]
        want = (torch.sigmoid(stray.detach()) - torch.sigmoid(ref)) / n
        want[:, :DELAY] = 0.0
        self.assertTrue(torch.allclose(stray.grad, want, atol=1e-12))
        # energy weighting: a stray only in band 7 of frame 5 is weighted by frame 2's band 7
        one = ref.clone()
        one[:, 5, 7] += 2.0
        x = x0.clone()
        base = mask_divergence(one, ref, x, 1.0)
        x[:, 2, 7] += 0.3
        self.assertTrue(torch.all(mask_divergence(one, ref, x, 1.0) > base))
        x = x0.clone()
        x[:, 5, 7] += 0.3   # the frame's own features do not weigh it
        self.assertTrue(torch.all(mask_divergence(one, ref, x, 1.0) < base))

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "train.py")


def parse_quietly(args):
    """train.parse_args on args with its error output captured: (options or None, status, stderr)."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        try:
            return train.parse_args(args)[1], 0, err.getvalue()
        except SystemExit as e:
            return None, e.code, err.getvalue()


class TestCommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.clips = os.path.join(cls.tmp.name, "clips")          # a folder --render-val accepts
        os.makedirs(cls.clips)
        open(os.path.join(cls.clips, "0000_input.wav"), "wb").close()
        cls.weights = os.path.join(cls.tmp.name, "F.f32")        # a file --teacher accepts
        open(cls.weights, "wb").close()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_refuses_bad_values(self):
        """Each refused by the whole program (main) with exit code 2 and a one-line message naming the
        option, before any checkpoint folder is made."""
        W = self.weights
        RL = ["--render-loss", "0.03"]
        SUS = RL + ["--sustain-share", "0.1"]
        REF = RL + ["--teacher-weight", "0.3", "--teacher", W]
        runs = os.path.join(self.tmp.name, "runs")          # where the cases' checkpoint folders would go
        os.makedirs(runs)
        in_repo = os.path.join(HERE, "ckpt-of-a-test")
        cases = ((["--warmup", "1000", "--total-steps", "600"], "--warmup"),
                 (["--warmup", "21", "--total-steps", "20"], "--warmup"),
                 (["--lr", "-1"], "--lr"),
                 (["--lr", "0"], "--lr"),
                 (["--lr", "nan"], "--lr"),
                 (["--lr", "inf"], "--lr"),
                 (["--min-lr-frac", "-0.1"], "--min-lr-frac"),
                 (["--min-lr-frac", "nan"], "--min-lr-frac"),
                 (["--wd", "nan"], "--wd"),
                 (["--wd", "inf"], "--wd"),
                 (["--clip", "0"], "--clip"),
                 (["--clip", "-1"], "--clip"),
                 (["--clip", "nan"], "--clip"),
                 (["--init", os.path.join(HERE, "nothing.f32"), "--ckpt-dir", os.path.join(runs, "new", "run")],
                  "--init"),
(["--gain-loss", "1", "--gain-log-floor", "-0.01"], "--gain-log-floor"),
                 (["--gain-loss", "1", "--gain-log-floor", "nan"], "--gain-log-floor"),
                 (["--gain-loss", "1", "--gain-log-floor", "inf"], "--gain-log-floor"),
                 (["--rt60", "1.5", "0.3"], "--rt60"),
                 (["--rt60", "0.3", "nan"], "--rt60"),
                 (["--rt60", "-1", "0.5"], "--rt60"),
                 (["--render-loss", "-0.1"], "--render-loss"),
                 (["--render-loss", "nan"], "--render-loss"),
                 (RL + ["--render-cap", "inf"], "--render-cap"),
                 (RL + ["--render-cap", "0"], "--render-cap"),
                 (RL + ["--render-procs", "0"], "--render-procs"),
                 (RL + ["--music-share", "1.5"], "--music-share"),
                 (RL + ["--held-music-share", "1.5"], "--held-music-share"),
                 (RL + ["--held-music-share", "nan"], "--held-music-share"),
                 (SUS + ["--made-notes-share", "1.5"], "--made-notes-share"),
                 (SUS + ["--sustain-min-drr", "15"], "--sustain-min-drr"),
                 (SUS + ["--sustain-min-drr", "nan"], "--sustain-min-drr"),
                 (RL + ["--render-segsnr", "-0.1"], "--render-segsnr"),
                 (RL + ["--render-cd", "nan"], "--render-cd"),
                 (RL + ["--render-music-weight", "-1"], "--render-music-weight"),
                 (RL + ["--render-cd", "0.1", "--cd-tail-grad", "nan"], "--cd-tail-grad"),
                 (SUS + ["--render-cd-frames", "inf"], "--render-cd-frames"),
                 (SUS + ["--render-cd-frames", "0.5", "--cd-frame-margin", "nan"], "--cd-frame-margin"),
                 (SUS + ["--render-fw-frames", "-1"], "--render-fw-frames"),
                 (SUS + ["--render-fw-frames", "0.5", "--fw-frame-margin", "nan"], "--fw-frame-margin"),
                 (SUS + ["--render-fw-frames", "0.5", "--fw-loud-db", "0"], "--fw-loud-db"),
                 (RL + ["--render-segsnr", "0.1", "--segsnr-margin", "inf"], "--segsnr-margin"),
                 (SUS + ["--render-rest-level", "nan"], "--render-rest-level"),
                 (SUS + ["--render-rest-level", "0.1", "--rest-level-margin", "inf"], "--rest-level-margin"),
                 (SUS + ["--render-rest-level", "0.1", "--rest-db", "60"], "--rest-db"),
                 (REF + ["--teacher-fws-weight", "-1"], "--teacher-fws-weight"),
                 (REF + ["--teacher-music-weight", "nan"], "--teacher-music-weight"),
                 (RL + ["--teacher-weight", "-1", "--teacher", W], "--teacher-weight"),
                 (REF + ["--teacher-long-weight", "-2"], "--teacher-long-weight"),
                 (REF + ["--teacher-long-weight", "2", "--teacher-long-rt60", "inf"], "--teacher-long-rt60"),
                 (RL + ["--teacher-mask-weight", "inf", "--teacher", W], "--teacher-mask-weight"),
                 (RL + ["--teacher-weight", "0.3", "--teacher", os.path.join(HERE, "nothing.f32")], "--teacher"),
                 (["--total-steps", "0"], "--total-steps"),
                 (["--batch", "0"], "--batch"),
                 (["--ckpt-every", "0"], "--ckpt-every"),
                 (["--render-val", os.path.join(HERE, "no such folder")], "--render-val"))
        empty = os.path.join(self.tmp.name, "no-data")
        for i, (args, name) in enumerate(cases):
            with self.subTest(args=args):
                head = ["--data-dir", empty, "--ckpt-dir", os.path.join(runs, str(i))]   # the case's own win
                with mock.patch.dict(os.environ):       # an accepted --data-dir sets the data folder
                    a, status, err = parse_quietly(head + args)
                self.assertEqual(status, 2, err)
                self.assertIn(name, err.splitlines()[-1])
                # the program as a whole (only once the parse refuses: an accepted case would train)
                err = io.StringIO()
                with mock.patch.dict(os.environ), contextlib.redirect_stderr(err), \
                        self.assertRaises(SystemExit) as cm:
                    train.main(head + args)
                self.assertEqual(cm.exception.code, 2, err.getvalue())
                self.assertEqual(len(err.getvalue().strip().splitlines()), 1, err.getvalue())   # the message alone
                self.assertIn(name, err.getvalue())
                self.assertNotIn("Traceback", err.getvalue())
                self.assertEqual(os.listdir(runs), [])
                self.assertFalse(os.path.exists(in_repo))
                self.assertFalse(os.path.exists(empty))
        # a checkpoint folder inside the repository: the options pass (the data folder decides where the
        # default one lies), the program refuses it before it makes anything
        err = io.StringIO()
        with mock.patch.dict(os.environ), contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as cm:
            train.main(["--data-dir", empty, "--ckpt-dir", in_repo])
        self.assertEqual(cm.exception.code, 2, err.getvalue())
        self.assertEqual(len(err.getvalue().strip().splitlines()), 1, err.getvalue())
        self.assertIn("--ckpt-dir", err.getvalue())
        self.assertFalse(os.path.exists(in_repo))
        self.assertFalse(os.path.exists(empty))

    def test_a_missing_init_counts_only_when_it_would_be_read(self):
        """--init is read by a new run only: beside a last.pt to resume, a missing file is no error."""
        ckpt = os.path.join(self.tmp.name, "resumable")
        os.makedirs(ckpt)
        nothing = os.path.join(HERE, "nothing.f32")
        a, status, err = parse_quietly(["--init", nothing, "--ckpt-dir", ckpt])
        self.assertEqual(status, 2, err)
        self.assertIn("--init: no such file", err.splitlines()[-1])
        open(os.path.join(ckpt, "last.pt"), "wb").close()
        a, status, err = parse_quietly(["--init", nothing, "--ckpt-dir", ckpt])
        self.assertEqual(status, 0, err)
        self.assertEqual(a.init, nothing)

    def test_refuses_options_that_would_have_no_effect(self):
        """Each option given at other than its default without what makes it act: the error names
        the option and what it needs."""
        W = self.weights
        RL = ["--render-loss", "0.03"]
        SUS = RL + ["--sustain-share", "0.1"]
        cases = (
            (RL + ["--teacher", W], "--teacher", "with --teacher-weight or --teacher-mask-weight"),
            (RL + ["--teacher-long-weight", "4"], "--teacher-long-weight", "with --teacher and"),
            (RL + ["--teacher-long-weight", "4", "--teacher-long-rt60", "0.9"], "--teacher-long-rt60", "with --teacher and"),
            (RL + ["--teacher-music-weight", "4"], "--teacher-music-weight", "with --teacher and"),
            (RL + ["--teacher", W, "--teacher-weight", "0.3", "--teacher-long-rt60", "0.9"], "--teacher-long-rt60",
             "with --teacher-long-weight other than 1"),
            (RL + ["--teacher", W, "--teacher-mask-weight", "5", "--teacher-fws-weight", "0.1"], "--teacher-fws-weight",
             "with --teacher-weight"),
            (RL + ["--teacher-weight", "0.3"], "--teacher-weight", "with --teacher"),
            (RL + ["--teacher-mask-weight", "1"], "--teacher-mask-weight", "with --teacher"),
            (["--teacher", W, "--teacher-mask-weight", "1"], "--teacher-mask-weight", "with --render-loss"),
            (RL + ["--sustain-min-drr", "3"], "--sustain-min-drr", "with --sustain-share"),
            (RL + ["--held-music-share", "0.3", "--sustain-min-drr", "3"], "--sustain-min-drr", "with --sustain-share"),
            (RL + ["--made-notes-share", "0.5"], "--made-notes-share", "with --sustain-share or --held-music-share"),
            (["--sustain-share", "0.1"], "--sustain-share", "with --render-loss"),
            (["--held-music-share", "0.3"], "--held-music-share", "with --render-loss"),
            (["--render-music-weight", "2"], "--render-music-weight", "with --render-loss"),
            (["--render-cd", "0.3"], "--render-cd", "with --render-loss"),
            (["--render-procs", "1"], "--render-procs", "with --render-loss"),
            (["--music-share", "0.5"], "--music-share", "with --render-loss"),
            (["--render-cap", "20"], "--render-cap", "with --render-loss"),
            (["--dead-zone-grad"], "--dead-zone-grad", "with --render-loss"),
            (RL + ["--crop", "128"], "--crop", "on the shards, without --render-loss"),
            (RL + ["--pool", "2"], "--pool", "on the shards, without --render-loss"),
            (RL + ["--rt60", "0.3", "1.5"], "--rt60", "on the shards, without --render-loss"),
            (RL + ["--segsnr-margin", "-0.2"], "--segsnr-margin", "with --render-segsnr"),
            (RL + ["--cd-margin", "0.8"], "--cd-margin", "with --render-cd"),
            (RL + ["--cd-tail-grad", "1"], "--cd-tail-grad", "with --render-cd or --render-cd-frames"),
            (RL + ["--render-cd-frames", "2"], "--render-cd-frames", "with --sustain-share"),
            (SUS + ["--cd-frame-margin", "0.5"], "--cd-frame-margin", "with --render-cd-frames"),
            (RL + ["--render-fw-frames", "0.15"], "--render-fw-frames", "with --sustain-share"),
            (SUS + ["--fw-frame-margin", "0.3"], "--fw-frame-margin", "with --render-fw-frames"),
            (SUS + ["--fw-loud-db", "6"], "--fw-loud-db", "with --render-fw-frames"),
            (RL + ["--render-rest-level", "0.3"], "--render-rest-level", "with --sustain-share"),
            (SUS + ["--rest-level-margin", "2"], "--rest-level-margin", "with --render-rest-level"),
            (SUS + ["--rest-db", "30"], "--rest-db", "with --render-rest-level"),
            (["--gain-target", "wiener"], "--gain-target", "with --gain-loss"),
            (["--gain-loss", "2", "--gain-log-floor", "0.01", "--gain-target", "wiener"], "--gain-target",
             "with --gain-loss and without --gain-log-floor"),
            (["--gain-log-floor", "0.01"], "--gain-log-floor", "with --gain-loss"),
        )
        for args, name, need in cases:
            with self.subTest(args=args):
                a, status, err = parse_quietly(args)
                self.assertEqual(status, 2, err)
                self.assertIn(f"{name} only acts {need}", err)
        # several at once: every one is named
        a, status, err = parse_quietly(["--segsnr-margin", "0", "--rest-db", "30", "--teacher-music-weight", "2"])
        self.assertEqual(status, 2)
        for name in ("--segsnr-margin", "--rest-db", "--teacher-music-weight"):
            self.assertIn(f"{name} only acts", err)

    def test_accepts_defaults_given_explicitly_and_the_documented_command_lines(self):
        """An option given at its default is not an option without effect; the command lines in use
        parse to the values they give."""
        W, V = self.weights, self.clips
        lead = ("--threads 2 --render-procs 1 --render-loss 0.08 --render-segsnr 0.2 --segsnr-margin -0.2 "
                "--cd-margin 0.8 --dead-zone-grad --cd-tail-grad 1 --render-cd 0.3 --render-cd-frames 2 "
                "--cd-frame-margin 1 --render-music-weight 4 --sustain-share 0.12 --render-fw-frames 0.15 "
                "--fw-frame-margin 0.5 --render-rest-level 0.3 --teacher F.f32 --teacher-weight 0.3 "
                "--teacher-fws-weight 0.1 --teacher-long-weight 4 --teacher-long-rt60 0.9 --teacher-mask-weight 20 "
                "--lr 1e-5 --warmup 20 --total-steps 3000 --batch 12 --energy-weight 1.0 --init F.f32 "
                "--render-val DIR --val-every 200 --ckpt-every 50 --keep-val-weights --val-max 256 "
                "--ckpt-dir CKPT").replace("F.f32", W).replace("DIR", V).replace("CKPT", self.tmp.name).split()
        a, status, err = parse_quietly(lead)
        self.assertEqual(status, 0, err)
        want = dict(threads=2, render_procs=1, render_loss=0.08, render_segsnr=0.2, segsnr_margin=-0.2,
                    cd_margin=0.8, dead_zone_grad=True, cd_tail_grad=1.0, render_cd=0.3, render_cd_frames=2.0,
                    cd_frame_margin=1.0, render_music_weight=4.0, sustain_share=0.12, render_fw_frames=0.15,
                    fw_frame_margin=0.5, render_rest_level=0.3, teacher=W, teacher_weight=0.3,
                    teacher_fws_weight=0.1, teacher_long_weight=4.0, teacher_long_rt60=0.9,
                    teacher_mask_weight=20.0, lr=1e-5, warmup=20, total_steps=3000, batch=12, energy_weight=1.0,
                    init=W, render_val=V, val_every=200, ckpt_every=50, keep_val_weights=True, val_max=256,
                    ckpt_dir=self.tmp.name, max_steps=0, seed=1234, allow_option_change=False)
        for k, v in want.items():
            self.assertEqual(getattr(a, k), v, k)
        others = (
            ["--threads", "4", "--total-steps", "11000", "--energy-weight", "0.5"],
            ("--threads 4 --render-loss 0.06 --render-procs 1 --lr 4e-5 --warmup 30 --energy-weight 1.0 --batch 12 "
             "--total-steps 1000 --sustain-share 0.15 --seed 1235 --render-val DIR --val-every 150 --ckpt-every 50 "
             "--keep-val-weights --val-max 256").replace("DIR", V).split(),
            ("--threads 5 --render-loss 0.06 --render-procs 2 --lr 3e-5 --warmup 30 --energy-weight 1.0 --batch 12 "
             "--total-steps 4000 --sustain-share 0.25 --seed 1240 --render-segsnr 0.2 --render-cd 0.5 "
             "--dead-zone-grad --init X.f32 --render-val DIR --val-every 250").replace("DIR", V).replace(
                "X.f32", W).split(),   # a weight file that exists: a new run's --init is read
            ["--gain-loss", "2", "--gain-target", "wiener", "--lr", "1.5e-4"],
            ["--render-loss", "0.03", "--held-music-share", "0.3", "--made-notes-share", "0.5"],
            ["--render-loss", "0.03", "--teacher", W, "--teacher-mask-weight", "2", "--teacher-long-weight", "50",
             "--teacher-long-rt60", "0.6", "--teacher-music-weight", "4"],
            # defaults given explicitly, each without what it would need
            ["--segsnr-margin", "0.5", "--cd-margin", "0.05", "--render-procs", "3", "--render-cap", "30",
             "--music-share", str(train.MUSIC_SHARE), "--sustain-share", "0", "--teacher-long-weight", "1",
             "--teacher-long-rt60", "1", "--gain-target", "plugin", "--rest-db", "20", "--fw-loud-db", "10",
             "--sustain-min-drr", str(train.SUSTAIN_TRAIN_MIN_DRR_DB)],
            ["--render-loss", "0.03", "--crop", "256", "--pool", "4"],
        )
        for args in others:
            with self.subTest(args=args):
                a, status, err = parse_quietly(args)
                self.assertEqual(status, 0, err)

    def test_help_gives_every_option_a_text_and_a_default_in_groups(self):
        ap = train.build_parser()
        text = ap.format_help()
        for title in ("run", "checkpoints and validation", "data", "loss", "rendered-output terms",
                      "reference model", "schedule"):
            self.assertIn("\n" + title, text)
        for act in ap._actions:
            if not act.option_strings or act.dest == "help":
                continue
            with self.subTest(option=act.option_strings[0]):
                self.assertTrue(act.help and len(act.help) > 10)
                shown = ap._get_formatter()._get_help_string(act)
                if act.default is not None and act.default is not False:
                    self.assertIn("(default", shown)
        helps = {act.dest: act.help for act in ap._actions}
        self.assertIn("default: 8e-4", helps["lr"])
        self.assertIn("default: 1,000", helps["warmup"])
        self.assertIn("--max-steps", helps["total_steps"])
        self.assertIn("--total-steps", helps["max_steps"])


def train_env():
    """The environment of train.py in these tests: one thread, and no data folder but the one given."""
    env = dict(os.environ, OMP_WAIT_POLICY="PASSIVE", OMP_NUM_THREADS="1")
    env.pop(datadir.ENV, None)
    return env


def run_train(*args, timeout=300):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, timeout=timeout,
                          env=train_env())


def start_train(*args):
    """train.py started with its output (stdout and stderr) on a pipe."""
    return subprocess.Popen([sys.executable, SCRIPT, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, env=train_env())


def stand_in_shards(root, splits=("train", "val"), frames=12, seed=3):
    """A shard of 4 random examples of `frames` frames (RT60 0.7 s) added to root/shards/<split> for
    each split."""
    rng = np.random.default_rng(seed)
    for split in splits:
        d = os.path.join(root, "shards", split)
        os.makedirs(d, exist_ok=True)
        x = rng.random((4, frames, 256)).astype(np.float16)
        u = rng.random((4, frames, 256)).astype(np.float16)
        np.savez(os.path.join(d, "shard_%05d.npz" % len(train.list_shards(d))), x=x, u=u,
                 rt60=np.full(4, 0.7, np.float32))


class TestRun(unittest.TestCase):
    """Short real runs on a tiny shard folder: the weight file of the last step, and resuming."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        stand_in_shards(cls.tmp.name)
        stand_in_dry_material(cls.tmp.name, seconds=1.0)   # what a run with --render-loss needs to start
        torch.manual_seed(4)
        cls.init = os.path.join(cls.tmp.name, "init.f32")
        export_weights(MaskNetwork(), cls.init)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def base(self, ckpt):
        return ["--data-dir", self.tmp.name, "--ckpt-dir", ckpt, "--init", self.init, "--threads", "1",
                "--batch", "2", "--val-max", "4", "--log-every", "1", "--warmup", "2", "--total-steps", "20"]

    def stored(self, ckpt):
        ck = torch.load(os.path.join(ckpt, "last.pt"), map_location="cpu")
        model = MaskNetwork()
        model.load_state_dict(ck["model"])
        return ck, to_flat(model)

    def test_last_weights_and_resuming(self):
        ckpt = os.path.join(self.tmp.name, "ckpt")
        last = os.path.join(ckpt, "last.f32")
        r = run_train(*self.base(ckpt), "--max-steps", "5")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(last, r.stdout.splitlines()[-1])
        ck, flat = self.stored(ckpt)
        self.assertEqual(ck["step"], 5)
        self.assertEqual(os.path.getsize(last), N_BYTES)
        w5 = load_flat(last)
        self.assertTrue(np.array_equal(w5, flat))                   # the weights of last.pt's step
        self.assertFalse(np.array_equal(w5, load_flat(self.init)))  # trained, not the start
        import_weights(MaskNetwork(), last)

        # another objective in the same folder: refused, naming the option, nothing written
        r = run_train(*self.base(ckpt), "--max-steps", "8", "--lr", "1e-4", "--energy-weight", "0.5")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("--lr: 0.0008 in the checkpoint, 0.0001 now", r.stderr)
        self.assertIn("--energy-weight: 0.0 in the checkpoint, 0.5 now", r.stderr)
        self.assertIn("--ckpt-dir", r.stderr)
        self.assertIn("--allow-option-change", r.stderr)
        self.assertNotIn("--threads", r.stderr)
        self.assertEqual(self.stored(ckpt)[0]["step"], 5)

        # the same command again: the run is complete, and says so
        r = run_train(*self.base(ckpt), "--max-steps", "5")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("nothing to train", r.stdout)
        self.assertIn("is at step 5 and this run ends at step 5", r.stdout)
        self.assertTrue(np.array_equal(load_flat(last), w5))

        # how it runs may change: more threads, a later stop
        r = run_train(*self.base(ckpt), "--threads", "2", "--max-steps", "7", "--val-every", "100")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        ck, flat = self.stored(ckpt)
        self.assertEqual(ck["step"], 7)
        self.assertTrue(np.array_equal(load_flat(last), flat))
        self.assertFalse(np.array_equal(flat, w5))

        # asked for: resumes with the new rate and keeps it as the run's option from then on
        r = run_train(*self.base(ckpt), "--max-steps", "8", "--lr", "1e-4", "--allow-option-change")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("--lr: 0.0008 in the checkpoint, 0.0001 now", r.stdout)
        ck, flat = self.stored(ckpt)
        self.assertEqual((ck["step"], ck["args"]["lr"]), (8, 1e-4))
        self.assertTrue(np.array_equal(load_flat(last), flat))

        # a checkpoint without a record of its options resumes with a warning
        del ck["args"]
        torch.save(ck, os.path.join(ckpt, "last.pt"))
        r = run_train(*self.base(ckpt), "--max-steps", "9", "--lr", "3e-4")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("warning", r.stdout)
        self.assertEqual(self.stored(ckpt)[0]["step"], 9)


    def test_sigterm_saves_the_step_and_its_weights(self):
        ckpt = os.path.join(self.tmp.name, "ckpt-term")
        p = start_train(*self.base(ckpt), "--max-steps", "100000")
        watchdog = threading.Timer(240, p.kill)
        watchdog.start()
        try:
            lines = []
            for line in p.stdout:
                lines.append(line)
                if " step 3 loss" in line:
                    p.send_signal(signal.SIGTERM)
                    break
            lines += p.stdout.readlines()
            self.assertEqual(p.wait(), 0, "".join(lines))
        finally:
            watchdog.cancel()
            p.stdout.close()
        self.assertIn("stopped at step", lines[-1])
        ck, flat = self.stored(ckpt)
        self.assertGreaterEqual(ck["step"], 3)
        self.assertTrue(np.array_equal(load_flat(os.path.join(ckpt, "last.f32")), flat))


    def test_a_fine_tune_with_every_render_term_trains(self):
        """The fine-tune command line in use, with stand-in mixes (noise bursts and their noisier
        copies) for the mixing processes: every term of it is computed and the run ends with its
        weight file. In the test process, with what the run sets (threads, signal handler, data
        folder) restored."""
        import rendered
        from features import samples_for_frames
        from make_dataset import T_FRAMES
        rng = np.random.default_rng(8)
        length = samples_for_frames(T_FRAMES, rendered.FRAME)

        def pair(n):
            early = rng.standard_normal(n) * np.exp(-np.linspace(0.0, 3.0, n)) * 0.1
            return (early + 0.05 * rng.standard_normal(n)).astype(np.float32), early.astype(np.float32)

        class Mixes:
            def __init__(self, batch, *args):
                self.batch = batch

            def get(self):
                wet, early = zip(*(pair(length) for _ in range(self.batch)))
                u = rng.random((self.batch, T_FRAMES, 256)).astype(np.float32)
                kinds = np.array(["sustain", "music", "speech"] * self.batch)[:self.batch]
                return np.stack(wet), np.stack(early), u, kinds, np.linspace(0.3, 1.4, self.batch).astype(np.float32)

            def progress(self):
                return "stand-in mixes"

        d = os.path.join(self.tmp.name, "fine-tune")
        os.makedirs(os.path.join(d, "clips"))
        import soundfile as sf
        wet, early = pair(24000)
        sf.write(os.path.join(d, "clips", "0000_input.wav"), wet, 48000, subtype="FLOAT")
        sf.write(os.path.join(d, "clips", "0000_target.wav"), early, 48000, subtype="FLOAT")
        torch.manual_seed(9)
        ref = os.path.join(d, "ref.f32")
        export_weights(MaskNetwork(), ref)
        line = ("--threads 1 --render-procs 1 --render-loss 0.08 --render-segsnr 0.2 --segsnr-margin -0.2 "
                "--cd-margin 0.8 --dead-zone-grad --cd-tail-grad 1 --render-cd 0.3 --render-cd-frames 2 "
                "--cd-frame-margin 1 --render-music-weight 4 --sustain-share 0.12 --render-fw-frames 0.15 "
                "--fw-frame-margin 0.5 --render-rest-level 0.3 --teacher REF --teacher-weight 0.3 "
                "--teacher-fws-weight 0.1 --teacher-long-weight 4 --teacher-long-rt60 0.9 --teacher-mask-weight 20 "
                "--lr 1e-5 --warmup 20 --total-steps 3000 --batch 3 --energy-weight 1.0 --init INIT "
                "--render-val CLIPS --val-every 200 --ckpt-every 50 --keep-val-weights --val-max 256 "
                "--ckpt-dir CKPT --max-steps 2 --log-every 1 --data-dir DATA").replace("REF", ref).replace(
                    "INIT", self.init).replace("CLIPS", os.path.join(d, "clips")).replace(
                    "CKPT", os.path.join(d, "ckpt")).replace("DATA", self.tmp.name).split()
        out = io.StringIO()
        threads, handler = torch.get_num_threads(), signal.getsignal(signal.SIGTERM)
        try:
            with mock.patch.object(rendered, "AudioStream", Mixes), mock.patch.dict(os.environ), \
                    contextlib.redirect_stdout(out):
                train.main(line)
        finally:
            torch.set_num_threads(threads)
            signal.signal(signal.SIGTERM, handler)
        self.assertIn("done: step 2 of 2", out.getvalue())
        self.assertIn("rendered SI-SDR", out.getvalue())            # the clips were validated
        ck, flat = self.stored(os.path.join(d, "ckpt"))
        self.assertTrue(np.array_equal(load_flat(os.path.join(d, "ckpt", "last.f32")), flat))
        self.assertFalse(np.array_equal(flat, load_flat(self.init)))


class TestRunsThatCannotTrain(unittest.TestCase):
    """Runs whose data is missing are refused at once; a run whose batches stop coming because what
    makes them died ends with a message; SIGTERM ends a run that waits for data. None of them hangs
    (each has a time limit) or leaves a checkpoint folder behind."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        torch.manual_seed(4)
        cls.init = os.path.join(cls.tmp.name, "init.f32")
        export_weights(MaskNetwork(), cls.init)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def args(self, data, *extra):
        """A short run on the data folder `data`, its checkpoints in the default DATA/ckpt."""
        return ["--data-dir", data, "--init", self.init, "--threads", "1", "--batch", "2", "--val-max", "4",
                "--log-every", "1", "--warmup", "2", "--total-steps", "20", *extra]

    def test_missing_data_is_refused_at_once(self):
        RL = ["--render-loss", "0.03", "--render-procs", "1"]
        # (data folder: its shard splits, stand-in dry material?, a dry array removed; options; the message)
        cases = ((((), False, None), [], ["no training shards", os.path.join("shards", "train"),
                                          "tools/training/make_dataset.py --split train --data-dir"]),
                 ((("val",), True, None), [], ["no training shards", "make_dataset.py --split train"]),
                 ((("train",), False, None), [], ["no validation shards", os.path.join("shards", "val"),
                                                  "tools/training/make_dataset.py --split val --data-dir"]),
                 ((("train", "val"), False, None), RL, ["no dry material", "tools/training/prepare_dry.py --data-dir"]),
                 ((("val",), True, "train_speech_s.npy"), RL, ["train_speech_s.npy", "tools/training/prepare_dry.py"]),
                 ((("train",), True, None), RL, ["no validation shards", "make_dataset.py --split val"]))
        for i, ((splits, dry, gone), extra, want) in enumerate(cases):
            with self.subTest(splits=splits, dry=dry, gone=gone, options=extra):
                d = os.path.join(self.tmp.name, "refused-%d" % i)
                os.makedirs(d)
                stand_in_shards(d, splits)
                if dry:
                    stand_in_dry_material(d, seconds=1.0)
                if gone:
                    os.remove(os.path.join(d, "dry", gone))
                before = sorted(os.listdir(d))
                r = run_train(*self.args(d, *extra), timeout=60)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                message = r.stderr.strip()
                self.assertEqual(len(message.splitlines()), 1, message)
                for text in want:
                    self.assertIn(text, message)
                self.assertEqual(sorted(os.listdir(d)), before)      # no checkpoint folder (DATA/ckpt)

    def test_a_producer_that_dies_ends_the_run(self):
        """The mixing process ends (the dry material lacks a stage), the mixing thread stops on an error
        (a damaged dry array), the shard reader stops on an error (shards of two lengths pooled)."""
        def speech_only(d):
            stand_in_shards(d, ("val",))
            dry_material_of_speech_only(d)

        def damaged_array(d):
            stand_in_shards(d, ("val",))
            stand_in_dry_material(d, seconds=1.0)
            with open(os.path.join(d, "dry", "train_speech_s.npy"), "wb") as f:
                f.write(b"not an array")

        def two_lengths(d):
            stand_in_shards(d)
            stand_in_shards(d, ("train",), frames=10, seed=4)

        RL = ["--render-loss", "0.03", "--render-procs", "1"]
        cases = ((speech_only, RL + ["--music-share", "1"], ["prepare_dry.py --stages",
                                                             "a process of the mixing of the training examples, "
                                                             "ended with exit code 1"]),
                 (damaged_array, RL, ["of the mixing of the training examples ended"]),
                 (two_lengths, ["--pool", "2"], ["of the reading of the training shards ended"]))
        for make, extra, want in cases:
            with self.subTest(data=make.__name__):
                d = os.path.join(self.tmp.name, make.__name__)
                os.makedirs(d)
                make(d)
                r = run_train(*self.args(d, *extra), timeout=180)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("so no more batches can come", r.stderr.strip().splitlines()[-1])
                for text in want:
                    self.assertIn(text, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(d, "ckpt")), r.stdout)

    def test_sigterm_ends_a_run_that_waits_for_data(self):
        """Training shards none of whose examples lies in the --rt60 range: the stream never delivers a
        batch. SIGTERM, sent during the start-up or while the run waits, ends it within seconds, and the
        checkpoint folder the run made goes again: no step was trained."""
        d = os.path.join(self.tmp.name, "waits")
        os.makedirs(d)
        stand_in_shards(d)
        # the lines after which the signal is sent: in the start-up; past the validation of step 0, waiting
        for triggers in (("no checkpoint: initialised",), ("VAL step 0", "no batch of 2 examples")):
            with self.subTest(signal_after=triggers):
                p = start_train(*self.args(d, "--rt60", "2.0", "3.0"))
                watchdog = threading.Timer(240, p.kill)
                watchdog.start()
                try:
                    lines = []
                    for line in p.stdout:
                        lines.append(line)
                        if all(any(t in seen for seen in lines) for t in triggers):
                            break
                    for t in triggers:
                        self.assertIn(t, "".join(lines))
                    t0 = time.time()
                    p.send_signal(signal.SIGTERM)
                    lines += p.stdout.readlines()
                    self.assertEqual(p.wait(), 0, "".join(lines))
                    self.assertLess(time.time() - t0, 30.0)
                finally:
                    watchdog.cancel()
                    p.stdout.close()
                self.assertIn("stopped before the first step of this run: nothing trained, nothing saved",
                              "".join(lines))
                self.assertFalse(os.path.exists(os.path.join(d, "ckpt")), "".join(lines))


class TestOptionChanges(unittest.TestCase):
    """Which differences between a checkpoint's options and a new command line stop a resume."""

    def test_only_options_that_change_what_is_trained_count(self):
        ap = train.build_parser()
        with tempfile.TemporaryDirectory() as d:
            ref = os.path.join(d, "ref.f32")
            open(ref, "wb").close()
            base = ["--render-loss", "0.03", "--teacher", ref, "--teacher-weight", "0.3", "--sustain-share", "0.1"]
            stored = vars(parse_quietly(base)[0])
            cases = ((["--threads", "2", "--render-procs", "1", "--max-steps", "9", "--ckpt-every", "5",
                       "--val-every", "7", "--val-max", "16", "--keep-val-weights", "--log-every", "3",
                       "--init", ref, "--data", d], []),
                     (["--lr", "1e-4"], ["--lr"]),
                     (["--total-steps", "20000", "--seed", "7"], ["--seed", "--total-steps"]),
                     (["--render-cd", "0.3"], ["--render-cd"]),
                     (["--sustain-min-drr", "3"], ["--sustain-min-drr"]),
                     (["--teacher-mask-weight", "2"], ["--teacher-mask-weight"]))
            for extra, want in cases:
                with self.subTest(extra=extra):
                    a, status, err = parse_quietly(base + extra)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(sorted(c[0] for c in train.option_changes(ap, stored, a)), sorted(want))
            # the same reference file named another way is the same reference
            cwd = os.getcwd()
            try:
                os.chdir(d)
                a, _, _ = parse_quietly(["--render-loss", "0.03", "--teacher", "ref.f32", "--teacher-weight", "0.3",
                                         "--sustain-share", "0.1"])
                self.assertEqual(train.option_changes(ap, stored, a), [])
            finally:
                os.chdir(cwd)
            # a checkpoint from before an option existed counts it at its default; a stored option that
            # had no effect there (an older command line allowed it) does not count
            old = {k: v for k, v in stored.items() if k != "teacher_long_weight"}
            old["segsnr_margin"] = -0.2
            a, _, _ = parse_quietly(base)
            self.assertEqual(train.option_changes(ap, old, a), [])
            a, _, _ = parse_quietly(base + ["--teacher-long-weight", "4"])
            self.assertEqual(train.option_changes(ap, old, a), [("--teacher-long-weight", 1.0, 4.0)])
            # an option this version no longer has counts where it acted, and only there
            a, _, _ = parse_quietly(base)
            for gone, value, counts in (("train_blocks", 6, True), ("train_blocks", None, False),
                                        ("sustain_cd_weight", 4.0, True), ("sustain_cd_weight", 1.0, False)):
                with self.subTest(gone=gone, value=value):
                    changes = train.option_changes(ap, dict(stored, **{gone: value}), a)
                    self.assertEqual([c[0] for c in changes], ["--" + gone.replace("_", "-")] if counts else [])
                    if counts:
                        self.assertIn("no longer has", train.describe_changes(changes))


class TestStream(unittest.TestCase):
    def test_rt60_range_keeps_the_range_and_the_dry_examples(self):
        rt = [0.0, 0.1, 0.29, 0.3, 0.75, 1.5, 1.51, 2.4]
        cases = (
            (None, [True] * 8),
            ((0.3, 1.5), [True, False, False, True, True, True, False, False]),
            ((0.6, 0.9), [True, False, False, False, True, False, False, False]),
        )
        for rng, want in cases:
            with self.subTest(range=rng):
                self.assertEqual(in_rt60_range(np.array(rt, dtype=np.float32), rng).tolist(), want)

    def test_stream_serves_only_examples_of_the_range(self):
        # each example's features carry its RT60, so a batch shows which examples it came from
        rts = np.array([0.0, 0.2, 0.4, 0.8, 1.2, 1.8] * 4, dtype=np.float32)
        x = np.repeat(rts[:, None, None], 6, axis=1).repeat(256, axis=2).astype(np.float16)
        # the stream's thread outlives the test (it waits to hand over its next batch): its folder stays
        # until the process ends, so that it has nothing to report
        d = tempfile.mkdtemp()
        atexit.register(shutil.rmtree, d, True)
        np.savez(os.path.join(d, "shard_00000.npz"), x=x, u=x, rt60=rts)
        s = TrainStream(d, 4, 6, 1, 3, (0.3, 1.5))
        seen = set()
        for _ in range(12):
            xb, _ = s.get()
            seen.update(int(round(float(v) * 10)) for v in xb[:, 0, 0])
        self.assertEqual(seen, {0, 4, 8, 12})   # tenths of a second

    def test_stream_says_when_no_example_lies_in_the_range(self):
        rts = np.array([0.4, 0.8] * 4, dtype=np.float32)
        x = np.zeros((8, 6, 256), dtype=np.float16)
        out = io.StringIO()
        with tempfile.TemporaryDirectory() as d, contextlib.redirect_stdout(out):
            np.savez(os.path.join(d, "shard_00000.npz"), x=x, u=x, rt60=rts)
            s = TrainStream(d, 4, 6, 1, 3, (2.0, 3.0))
            for _ in range(100):
                if "no batch" in out.getvalue():
                    break
                time.sleep(0.05)
            self.assertTrue(s.q.empty())
        self.assertIn("no batch of 4 examples", out.getvalue())
        self.assertIn("(2.0, 3.0)", out.getvalue())


if __name__ == "__main__":
    unittest.main()
