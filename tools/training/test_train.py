"""Tests of the training loss.

Run: /usr/bin/python3 -m unittest tools/training/test_train.py   (from the repository root)
"""
import contextlib
import io
import math
import os
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from train import (DELAY, TrainStream, bce_delayed, energy_weights, gain_log_error,  # noqa: E402
                   cd_weights, gain_mse_delayed, in_rt60_range, kind_weights, make_optimizer, mask_gain,
                   mask_divergence, reference_shortfall, reference_weights, render_weights, training_loss)
from model import MaskNetwork  # noqa: E402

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

    def test_cd_weights_single_out_sustained_music_only(self):
        a = type("Args", (), {"sustain_cd_weight": 5.0, "render_music_weight": 3.0})()
        w = cd_weights(np.array(["speech", "music", "sustain", "synth", "sustain"]), a)
        self.assertEqual(w.tolist(), [1.0, 1.0, 5.0, 1.0, 5.0])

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

    def test_train_blocks_leaves_the_later_blocks_and_the_output_layer_as_loaded(self):
        """A step (weight decay on) moves exactly the layers asked for: with --train-blocks 6 the front
        layers and blocks 0-5; with --train-last-blocks K the last K blocks and the output layer; with
        neither, every parameter."""
        import argparse

        def learns_first6(n):
            return not (n.startswith("denseH") or (n.startswith("blocks.") and int(n.split(".")[1]) >= 6))

        def learns_last(k):
            return lambda n: n.startswith("denseH") or (n.startswith("blocks.") and int(n.split(".")[1]) >= 12 - k)

        cases = ((dict(train_blocks=6), learns_first6),
                 (dict(train_last_blocks=0), learns_last(0)),
                 (dict(train_last_blocks=2), learns_last(2)),
                 (dict(train_blocks=None), lambda n: True))
        for opts, learns in cases:
            with self.subTest(**opts):
                torch.manual_seed(1)
                model = MaskNetwork()
                before = {n: p.detach().clone() for n, p in model.named_parameters()}
                ns = argparse.Namespace(train_blocks=None, train_last_blocks=None, wd=0.01, lr=1e-3)
                vars(ns).update(opts)
                opt = make_optimizer(model, ns)
                model(torch.rand(1, 8, 256)).pow(2).mean().backward()
                opt.step()
                for n, p in model.named_parameters():
                    moved = not torch.equal(p.detach(), before[n])
                    self.assertEqual(moved, learns(n), n)

    def test_command_line_refuses_bad_values(self):
        here = os.path.dirname(os.path.abspath(__file__))
        script = os.path.join(here, "train.py")
        cases = ((["--gain-log-floor", "-0.01"], "--gain-log-floor"),
                 (["--gain-log-floor", "nan"], "--gain-log-floor"),
                 (["--gain-log-floor", "inf"], "--gain-log-floor"),
                 (["--rt60", "1.5", "0.3"], "--rt60"),
                 (["--rt60", "0.3", "nan"], "--rt60"),
                 (["--rt60", "-1", "0.5"], "--rt60"),
                 (["--render-loss", "-0.1"], "--render-loss"),
                 (["--render-loss", "nan"], "--render-loss"),
                 (["--render-loss", "0.03", "--render-cap", "inf"], "--render-cap"),
                 (["--render-loss", "0.03", "--render-cap", "0"], "--render-cap"),
                 (["--render-loss", "0.03", "--render-procs", "0"], "--render-procs"),
                 (["--music-share", "1.5"], "--music-share"),
                 (["--render-loss", "0.03", "--held-music-share", "1.5"], "--held-music-share"),
                 (["--render-loss", "0.03", "--held-music-share", "nan"], "--held-music-share"),
                 (["--held-music-share", "0.3"], "--held-music-share"),
                 (["--render-loss", "0.03", "--sustain-share", "0.1", "--made-notes-share", "1.5"],
                  "--made-notes-share"),
                 (["--render-loss", "0.03", "--made-notes-share", "0.5"], "--made-notes-share"),
                 (["--render-loss", "0.03", "--sustain-min-drr", "15"], "--sustain-min-drr"),
                 (["--render-loss", "0.03", "--sustain-min-drr", "nan"], "--sustain-min-drr"),
                 (["--render-loss", "0.03", "--render-segsnr", "-0.1"], "--render-segsnr"),
                 (["--render-loss", "0.03", "--render-cd", "nan"], "--render-cd"),
                 (["--render-cd", "0.3"], "--render-cd"),
                 (["--render-music-weight", "2"], "--render-music-weight"),
                 (["--render-loss", "0.03", "--render-music-weight", "-1"], "--render-music-weight"),
                 (["--render-loss", "0.03", "--render-cd", "0.1", "--cd-tail-grad", "nan"], "--cd-tail-grad"),
                 (["--render-loss", "0.03", "--cd-tail-grad", "1"], "--cd-tail-grad"),
                 (["--render-loss", "0.03", "--sustain-cd-weight", "4"], "--sustain-cd-weight"),
                 (["--render-loss", "0.03", "--render-cd", "0.1", "--sustain-cd-weight", "-1"], "--sustain-cd-weight"),
                 (["--render-cd-frames", "0.5"], "--render-cd-frames"),
                 (["--render-loss", "0.03", "--render-cd-frames", "inf"], "--render-cd-frames"),
                 (["--render-loss", "0.03", "--render-cd-frames", "0.5", "--cd-frame-margin", "nan"], "--cd-frame-margin"),
                 (["--render-fw-frames", "0.5"], "--render-fw-frames"),
                 (["--render-loss", "0.03", "--render-fw-frames", "-1"], "--render-fw-frames"),
                 (["--render-loss", "0.03", "--render-fw-frames", "0.5", "--fw-frame-margin", "nan"], "--fw-frame-margin"),
                 (["--render-loss", "0.03", "--render-fw-frames", "0.5", "--fw-loud-db", "0"], "--fw-loud-db"),
                 (["--render-loss", "0.03", "--render-segsnr", "0.1", "--segsnr-margin", "inf"], "--segsnr-margin"),
                 (["--render-rest-level", "0.1"], "--render-rest-level"),
                 (["--train-blocks", "-1"], "--train-blocks"),
                 (["--train-last-blocks", "13"], "--train-last-blocks"),
                 (["--train-blocks", "6", "--train-last-blocks", "2"], "--train-last-blocks"),
                 (["--render-loss", "0.03", "--teacher-weight", "0.3"], "--teacher-weight"),
                 (["--render-loss", "0.03", "--teacher-fws-weight", "0.1", "--teacher", script],
                  "--teacher-fws-weight"),
                 (["--render-loss", "0.03", "--teacher-weight", "0.3", "--teacher", script,
                   "--teacher-fws-weight", "-1"], "--teacher-fws-weight"),
                 (["--render-loss", "0.03", "--teacher-weight", "0.3", "--teacher", script,
                   "--teacher-music-weight", "nan"], "--teacher-music-weight"),
                 (["--render-loss", "0.03", "--teacher-weight", "-1", "--teacher", script], "--teacher-weight"),
                 (["--render-loss", "0.03", "--teacher-weight", "0.3", "--teacher", script,
                   "--teacher-long-weight", "-2"], "--teacher-long-weight"),
                 (["--render-loss", "0.03", "--teacher-weight", "0.3", "--teacher", script,
                   "--teacher-long-rt60", "inf"], "--teacher-long-rt60"),
                 (["--render-loss", "0.03", "--teacher-mask-weight", "1"], "--teacher-mask-weight"),
                 (["--teacher-mask-weight", "1", "--teacher", script], "--teacher-mask-weight"),
                 (["--render-loss", "0.03", "--teacher-mask-weight", "inf", "--teacher", script],
                  "--teacher-mask-weight"),
                 (["--render-loss", "0.03", "--teacher-weight", "0.3", "--teacher", os.path.join(here, "nothing.f32")],
                  "--teacher"),
                 (["--render-loss", "0.03", "--render-rest-level", "nan"], "--render-rest-level"),
                 (["--render-loss", "0.03", "--render-rest-level", "0.1", "--rest-level-margin", "inf"],
                  "--rest-level-margin"),
                 (["--render-loss", "0.03", "--render-rest-level", "0.1", "--rest-db", "60"], "--rest-db"),
                 (["--render-loss", "0.03", "--rt60", "0.3", "1.5"], "--rt60"),
                 (["--render-val", os.path.join(here, "no such folder")], "--render-val"))
        for args, name in cases:
            with self.subTest(args=args):
                # a checkpoint folder inside the repository: should the check be missing, the run
                # stops there (status 1) instead of training
                r = subprocess.run([sys.executable, script, *args, "--ckpt-dir", here],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(name, r.stderr)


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
        with tempfile.TemporaryDirectory() as d:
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
