"""Tests of the differentiable rendering of the plug-in's signal path and of the render loss.

Run: /usr/bin/python3 -m unittest tools/training/test_rendered.py   (from the repository root)
The comparison with the plug-in itself runs when RORADURAR_RENDER names a built roradurar_render
whose compiled-in weights are the repository's file (or RORADURAR_RENDER_WEIGHTS), as ctest runs it.
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import datadir                             # noqa: E402
import rendered as RD                      # noqa: E402
from test_make_dataset import stand_in_dry_material   # noqa: E402
from maskgain import mask_gain             # noqa: E402

torch.set_num_threads(2)
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
N = 2048
HOP = N // 2


class FixedLogits(torch.nn.Module):
    """Stands in for the network: logits of each frame from a function of the frame index."""

    def __init__(self, per_frame):
        super().__init__()
        self.per_frame = per_frame

    def forward(self, feats):
        t = torch.arange(feats.shape[1], dtype=feats.dtype)
        return self.per_frame(t)[None, :, None].expand(feats.shape[0], -1, 256).clone()


def sines(freqs, length, fs=48000, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(length) / fs
    return sum(0.1 * np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)) for f in freqs)


def quiet_stretch(n, start, stop, seed):
    """A target of three partials and a little noise whose samples start:stop are 40 dB down (a
    rest with a soft note in it): (the stretch's mask, the target [1, n] in float64, the generator
    for what the test adds)."""
    rng = np.random.default_rng(seed)
    quiet = np.zeros(n, dtype=bool)
    quiet[start:stop] = True
    ref = sines([220.0, 660.0, 2500.0], n) + 0.05 * rng.standard_normal(n)
    return quiet, torch.from_numpy(ref * np.where(quiet, 0.01, 1.0))[None], rng


class TestRender(unittest.TestCase):
    @staticmethod
    def reference(x, logit_of_frame):
        """Frame by frame in float64: frame j windowed, transformed, bin 0 cleared, bins 1..333
        gained by g^e (g: the gain of the mask of frame j + 3 under the mask law), the bins above
        by (sum of the top 15 gains / 16)^2, transformed back, windowed and overlap-added."""
        w = RD.window(N, torch.float64)[0].numpy()
        e = RD.SENSITIVITY_EXPONENT
        y = np.zeros(len(x))
        for j in range(len(x) // HOP - 1 - 3):
            g = mask_gain(torch.sigmoid(torch.tensor(float(logit_of_frame(j + 3)), dtype=torch.float64))).item() ** e
            spec = np.fft.rfft(w * x[j * HOP:j * HOP + N])
            spec[0] = 0.0
            spec[1:334] *= g
            spec[334:] *= (15.0 * g / 16.0) ** 2
            y[j * HOP:j * HOP + N] += w * np.fft.irfft(spec, N)
        return y

    def test_output_matches_a_frame_by_frame_reference(self):
        """Steady masks and a mask that opens for frame 20 only, on a signal with content below and
        above bin 334 and a DC offset."""
        length = 40 * HOP
        x = sines([220.0, 1500.0, 6000.0, 12000.0, 17000.0], length) + 0.05
        a, b = RD.complete_range(length, N)
        cases = (("steady -1", lambda t: -1.0), ("steady 0.4", lambda t: 0.4), ("steady 2.5", lambda t: 2.5),
                 ("frame 20 only", lambda t: 40.0 if t == 20 else -40.0))
        for name, f in cases:
            with self.subTest(mask=name):
                model = FixedLogits(lambda t, f=f: torch.tensor([f(int(v)) for v in t], dtype=t.dtype))
                y, _, _ = RD.render(model, torch.from_numpy(x)[None], N)
                np.testing.assert_allclose(y[0, a:b].numpy(), self.reference(x, f)[a:b], atol=1e-9)

    def test_frame_j_takes_the_mask_of_frame_j_plus_3(self):
        """Only frame 20's mask passes sound: the output lies within frame 17 and nowhere else."""
        length = 40 * HOP
        x = torch.from_numpy(sines([440.0, 3000.0], length))[None]
        model = FixedLogits(lambda t: torch.where(t == 20, 40.0, -40.0).to(t.dtype))
        y = RD.render(model, x, N)[0][0].numpy()
        inside = np.zeros(length, dtype=bool)
        inside[17 * HOP:17 * HOP + N] = True
        self.assertEqual(np.abs(y[~inside]).max(), 0.0)
        self.assertGreater(np.sqrt(np.mean(y[inside] ** 2)), 0.01)

    def test_features_match_the_analysis_of_the_training_data(self):
        import features as FE
        x = sines([180.0, 2500.0, 9000.0], 30 * HOP) + 1e-4 * np.random.default_rng(1).standard_normal(30 * HOP)
        spec = torch.fft.rfft(RD.frames_of(torch.from_numpy(x)[None], N), dim=-1)
        np.testing.assert_allclose(RD.band_features(spec, N)[0].numpy(), FE.features(x, N), atol=1e-9)

    def test_loss_gradient_raises_the_early_bands_and_lowers_the_late_ones(self):
        """Early part: low sines; late part: sines of other bands. The render loss's gradient
        raises the mask where the early part lies and lowers it where only the late part does.
        (One logit shared by all bands would get no gradient: SI-SDR ignores a common gain.)"""
        length = 40 * HOP
        early = torch.from_numpy(sines([300.0, 900.0], length))[None]
        late = torch.from_numpy(sines([5000.0, 6500.0], length, seed=4))[None]

        class PerBand(torch.nn.Module):
            def __init__(self):
                super().__init__()
                self.logit = torch.nn.Parameter(torch.full((256,), 1.0, dtype=torch.float64))

            def forward(self, feats):
                return self.logit.expand(feats.shape[0], feats.shape[1], 256)

        model = PerBand()
        sdr, _, _ = RD.rendered_si_sdr(model, early + late, early, N)
        (-sdr.sum()).backward()
        grad = model.logit.grad
        self.assertTrue(torch.isfinite(grad).all())
        band = RD.BAND_OF_BIN
        for f in (300.0, 900.0):
            self.assertLess(grad[band[round(f / 48000 * N)]].item(), 0.0, f)
        for f in (5000.0, 6500.0):
            self.assertGreater(grad[band[round(f / 48000 * N)]].item(), 0.0, f)


class TestScore(unittest.TestCase):
    def test_log_spectral_distance_sees_the_shape_not_the_level(self):
        rng = np.random.default_rng(5)
        ref = torch.from_numpy(sines([220.0, 440.0, 3000.0], 3 * 48000) + 1e-3 * rng.standard_normal(3 * 48000))[None]
        cut = torch.from_numpy(sines([220.0, 440.0], 3 * 48000) + 1e-3 * rng.standard_normal(3 * 48000))[None]
        same = RD.log_spectral_distance(0.3 * ref, ref, N).item()
        worse = RD.log_spectral_distance(cut, ref, N).item()
        self.assertLess(same, 1e-3)
        self.assertGreater(worse, 1.0)

    def test_segmental_snr_agrees_with_the_scorer(self):
        """fw_segmental_snr at 48 kHz gives the scorer's 16 kHz fwSegSNR: matched output (capped at
        35 dB), one partial gained to 0.9 (a held note taken for a tail), an echo, noise; and its
        gradient pulls the gained partial back up."""
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "eval"))
        import score
        rng = np.random.default_rng(7)
        n = 2 * 48000
        ref = sines([220.0, 660.0, 2500.0], n) + 1e-3 * rng.standard_normal(n)
        echo = np.concatenate([np.zeros(4800), ref[:-4800]])
        cases = {"same": 0.5 * ref,
                 "partial at 0.9": sines([220.0, 2500.0], n) + 0.9 * sines([660.0], n) + 1e-3 * rng.standard_normal(n),
                 "echo": ref + 0.3 * echo,
                 "noise": ref + 0.05 * rng.standard_normal(n)}
        ref16 = score.at_reverb_rate(ref, 48000)
        for name, est in cases.items():
            with self.subTest(name):
                want = score.fwsegsnr(score.at_reverb_rate(est, 48000), ref16, 16000)
                got = RD.fw_segmental_snr(torch.from_numpy(est)[None], torch.from_numpy(ref)[None]).item()
                self.assertAlmostEqual(got, want, delta=0.5)
                if name == "same":
                    self.assertAlmostEqual(got, 35.0, places=6)
        g = torch.tensor(0.9, dtype=torch.float64, requires_grad=True)
        est = torch.from_numpy(sines([220.0, 2500.0], n))[None] + g * torch.from_numpy(sines([660.0], n))[None]
        RD.fw_segmental_snr(est, torch.from_numpy(ref)[None]).sum().backward()
        self.assertTrue(math.isfinite(g.grad.item()))
        self.assertGreater(g.grad.item(), 0.0)

    def test_cepstral_distance_agrees_with_the_scorer(self):
        """cepstral_distance (its own 16 kHz copies) gives the scorer's figure: same signal (0), a
        dulled spectrum, an echo, a quiet stretch suppressed far below the target; and the hinge the
        trainer puts on it has a gradient that lifts the suppressed stretch."""
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "eval"))
        import score
        rng = np.random.default_rng(8)
        n = 2 * 48000
        ref = sines([220.0, 660.0, 2500.0], n) + 1e-3 * rng.standard_normal(n)
        quiet = np.ones(n)
        quiet[48000:60000] = 0.01                     # a stretch 40 dB down
        ref = ref * np.where(quiet < 1, 0.05, 1.0)    # the target itself is 26 dB down there
        dulled = sines([220.0, 660.0], n) + 0.3 * sines([2500.0], n) + 1e-3 * rng.standard_normal(n)
        cases = {"same": ref, "dulled": dulled * np.where(quiet < 1, 0.05, 1.0),
                 "echo": ref + 0.3 * np.concatenate([np.zeros(4800), ref[:-4800]]), "suppressed": ref * quiet}
        ref16 = score.at_reverb_rate(ref, 48000)
        for name, est in cases.items():
            with self.subTest(name):
                want = score.cepstral_distance(score.at_reverb_rate(est, 48000), ref16, 16000)
                got = RD.cepstral_distance(torch.from_numpy(est)[None], torch.from_numpy(ref)[None]).item()
                self.assertAlmostEqual(got, want, delta=0.05 + 0.03 * want)
                if name == "same":
                    self.assertLess(got, 1e-3)
        g = torch.tensor(0.01, dtype=torch.float64, requires_grad=True)
        scale = torch.ones(n, dtype=torch.float64)
        est = torch.from_numpy(ref)[None] * torch.where(torch.from_numpy(quiet) < 1, g, scale)
        RD.cepstral_distance(est, torch.from_numpy(ref)[None]).sum().backward()
        self.assertLess(g.grad.item(), 0.0)           # raising the stretch lowers the distance

    def test_cepstral_tail_gradient_reaches_frames_beyond_the_cap(self):
        """A quiet stretch of the target suppressed 60 dB: its frames lie beyond the 10 dB cap, and
        only the cepstral mean carries a gradient from them; tail_grad adds their own, which lifts
        the stretch harder, and leaves the value as it was."""
        n = 2 * 48000
        quiet, ref, _ = quiet_stretch(n, 40000, 70000, seed=3)
        R = RD.scorer_spectra(ref)
        got = {}
        for tail in (0.0, 1.0):
            g = torch.tensor(1e-3, dtype=torch.float64, requires_grad=True)
            est = ref * torch.where(torch.from_numpy(quiet), g, torch.ones((), dtype=torch.float64))
            d = RD.cd_of_spectra(RD.scorer_spectra(est), R, tail_grad=tail).sum()
            d.backward()
            got[tail] = (d.item(), g.grad.item())
        self.assertAlmostEqual(got[1.0][0], got[0.0][0], places=9)
        self.assertLess(got[0.0][1], 0.0)
        self.assertLess(got[1.0][1], 1.5 * got[0.0][1])       # at least half as much again

    def test_frame_excess_counts_harm_in_a_few_frames_only(self):
        """The per-frame cepstral excess over the input: nothing for an output equal to its input or
        one better than it in every frame; a short stretch suppressed 60 dB scores at least half its
        share of the frames times the way to the cap, and its gradient lifts the stretch."""
        n = 2 * 48000
        quiet, ref, rng = quiet_stretch(n, 40000, 60000, seed=4)
        wet = ref + 0.3 * torch.from_numpy(rng.standard_normal(n) * np.where(quiet, 0.01, 1.0))[None]
        R, X = RD.scorer_spectra(ref), RD.scorer_spectra(wet)
        self.assertEqual(RD.cd_frame_excess(X, X, R, 0.5).item(), 0.0)
        self.assertEqual(RD.cd_frame_excess(RD.scorer_spectra(ref), X, R, 0.5).item(), 0.0)   # better everywhere
        g = torch.tensor(1e-3, dtype=torch.float64, requires_grad=True)
        est = ref * torch.where(torch.from_numpy(quiet), g, torch.ones((), dtype=torch.float64))
        e = RD.cd_frame_excess(RD.scorer_spectra(est), X, R, 0.5, tail_grad=1.0)
        e.sum().backward()
        d_in, active = RD.cd_frames_of_spectra(X, R)
        centre = np.minimum(np.arange(active.shape[1]) * 480 + 600, n - 1)
        share = (active[0] * torch.from_numpy(quiet[centre]).to(active.dtype)).sum() / active.sum()
        self.assertGreater(e.item(), 0.5 * share.item() * (10.0 - d_in.max().item() - 0.5))
        self.assertLess(g.grad.item(), 0.0)

    def test_loud_shortfall_counts_ripple_on_loud_frames_only(self):
        """The loud-frame fwSegSNR shortfall against the input: nothing for an output equal to its
        input or better than it; one partial gained to 0.7 through the loud half scores more than the
        margin, and its gradient lifts the partial; the same harm in the half 40 dB down does not
        count (it is below the loudness threshold), though it lowers the clip's mean."""
        n = 2 * 48000
        rng = np.random.default_rng(5)
        quiet = np.arange(n) >= n // 2
        env = torch.from_numpy(np.where(quiet, 0.01, 1.0))[None]
        mid = torch.from_numpy(sines([660.0], n, seed=6))[None] * env
        ref = (torch.from_numpy(sines([220.0, 2500.0], n) + 0.01 * rng.standard_normal(n))[None]) * env + mid
        wet = ref + 3e-3 * torch.from_numpy(rng.standard_normal(n))[None] * env
        R, X = RD.scorer_spectra(ref), RD.scorer_spectra(wet)
        self.assertEqual(RD.fws_loud_shortfall(X, X, R, 0.5, 10.0).item(), 0.0)
        self.assertEqual(RD.fws_loud_shortfall(R, X, R, 0.5, 10.0).item(), 0.0)
        def harm(part):
            """The partial gained by g = 0.7 over the samples in part: (shortfall, g, output spectra)."""
            g = torch.tensor(0.7, dtype=torch.float64, requires_grad=True)
            Y = RD.scorer_spectra(wet + (g - 1.0) * mid * torch.from_numpy(part.astype(np.float64))[None])
            return RD.fws_loud_shortfall(Y, X, R, 0.5, 10.0), g, Y

        s, g, _ = harm(~quiet)
        s.sum().backward()
        self.assertGreater(s.item(), 0.5)
        self.assertLess(g.grad.item(), 0.0)
        s, _, Y = harm(quiet)
        self.assertEqual(s.item(), 0.0)
        self.assertLess(RD.fws_of_spectra(Y, R).item(), RD.fws_of_spectra(X, R).item() - 0.5)

    def test_rest_shortfall_counts_holes_in_quiet_active_frames_only(self):
        """The rest-level shortfall: nothing for an output equal to the target or louder than it in the
        rests; a partial of a rest 30 dB down gained to 0.1 counts about its 20 dB over the bands it
        fills, and its gradient lifts the partial; the same hole in the loud half, or in a stretch 60 dB
        down (no active frame of the cepstral distance), does not count."""
        n = 3 * 48000
        third = np.arange(n) * 3 // n                      # 0: loud, 1: a rest 30 dB down, 2: 60 dB down
        env = torch.from_numpy(np.array([1.0, 10 ** (-30 / 20), 1e-3])[third])[None]
        part = torch.from_numpy(sines([2500.0], n, seed=8))[None] * env
        ref = torch.from_numpy(sines([220.0, 700.0], n))[None] * env + part
        R = RD.scorer_spectra(ref)
        self.assertEqual(RD.rest_level_shortfall(R, R, 1.0, 20.0).item(), 0.0)
        louder = ref * torch.from_numpy(np.where(third == 1, 2.0, 1.0))[None]
        self.assertEqual(RD.rest_level_shortfall(RD.scorer_spectra(louder), R, 1.0, 20.0).item(), 0.0)

        def hole(where):
            g = torch.tensor(0.1, dtype=torch.float64, requires_grad=True)
            sel = torch.from_numpy((third == where).astype(np.float64))[None]
            return RD.rest_level_shortfall(RD.scorer_spectra(ref + (g - 1.0) * part * sel), R, 1.0, 20.0), g

        s, g = hole(1)
        s.sum().backward()
        self.assertGreater(s.item(), 0.5)
        self.assertLess(s.item(), 19.0)                    # only the bands about 2.5 kHz hold the hole
        self.assertLess(g.grad.item(), 0.0)
        for where in (0, 2):
            with self.subTest(where=where):
                self.assertAlmostEqual(hole(where)[0].item(), 0.0, places=6)

    def test_si_sdr_and_its_cap(self):
        g = torch.Generator().manual_seed(2)
        ref = torch.randn(1, 4000, generator=g, dtype=torch.float64)
        noise = torch.randn(1, 4000, generator=g, dtype=torch.float64)
        ref, noise = ref - ref.mean(), noise - noise.mean()                      # the score removes means
        noise = noise - (noise * ref).sum() / (ref * ref).sum() * ref            # orthogonal to ref
        for snr_db in (-5.0, 10.0, 25.0, 60.0):
            est = 0.7 * ref + noise * math.sqrt(0.49 * (ref * ref).sum() / (noise * noise).sum()) * 10 ** (-snr_db / 20)
            with self.subTest(snr_db=snr_db):
                self.assertAlmostEqual(RD.si_sdr(est, ref).item(), snr_db, places=6)
                capped = RD.si_sdr(est, ref, cap_db=30.0).item()
                want = -10 * math.log10(10 ** (-snr_db / 10) + 1e-3)
                self.assertAlmostEqual(capped, want, places=6)
                self.assertLess(capped, 30.0)
        self.assertAlmostEqual(RD.si_sdr(3.0 * ref, ref, cap_db=30.0).item(), 30.0, places=6)


@unittest.skipUnless(os.environ.get("RORADURAR_RENDER"), "RORADURAR_RENDER names no built renderer")
class TestAgainstThePlugin(unittest.TestCase):
    def test_render_clip_reproduces_the_plug_ins_output(self):
        """A reverberant clip through the built plug-in and through render_clip, same weights: the
        outputs agree sample by sample and in SI-SDR against the clip's early part."""
        import soundfile as sf
        import rir as R
        from scipy.signal import fftconvolve
        from model import MaskNetwork
        from weights_io import import_weights
        rng = np.random.default_rng(7)
        fs = 48000
        room = R.generate_rir_with_rt60(rng, (0.8, 1.0), fs)
        dry = sines([196.0, 247.0, 330.0, 1200.0], 5 * fs) * np.repeat(rng.uniform(0.2, 1.0, 50), fs // 10)
        early = fftconvolve(dry, room["early"])[:len(dry)]
        wet = early + fftconvolve(dry, room["late"])[:len(dry)] + 1e-5 * rng.standard_normal(len(dry))
        model = MaskNetwork()
        # the weight file the renderer was built with (ctest names it), else the repository's
        import_weights(model, os.environ.get("RORADURAR_RENDER_WEIGHTS")
                       or os.path.join(REPO, "source", "network", "weights", "mask_network.f32"))
        with tempfile.TemporaryDirectory() as d:
            sf.write(os.path.join(d, "in.wav"), wet.astype(np.float32), fs, subtype="FLOAT")
            subprocess.run([os.environ["RORADURAR_RENDER"], os.path.join(d, "in.wav"), os.path.join(d, "out.wav")],
                           check=True, capture_output=True)
            plugin, _ = sf.read(os.path.join(d, "out.wav"), dtype="float64")
        with torch.no_grad():
            ours = RD.render_clip(model, torch.from_numpy(wet.astype(np.float32))[None], N)[0].double().numpy()
        err = np.sqrt(np.mean((ours - plugin) ** 2) / np.mean(plugin ** 2))
        self.assertLess(err, 1e-4)
        ref = torch.from_numpy(early)[None]
        self.assertAlmostEqual(RD.si_sdr(torch.from_numpy(ours)[None], ref).item(),
                               RD.si_sdr(torch.from_numpy(plugin)[None], ref).item(), delta=0.02)


class TestAudioStream(unittest.TestCase):
    def setUp(self):
        # the mixing processes read the dry material of the data folder $RORADURAR_DATA
        self.td = tempfile.TemporaryDirectory()
        stand_in_dry_material(self.td.name)
        self.previous = os.environ.get(datadir.ENV)
        os.environ[datadir.ENV] = self.td.name

    def tearDown(self):
        if self.previous is None:
            del os.environ[datadir.ENV]
        else:
            os.environ[datadir.ENV] = self.previous
        self.td.cleanup()

    def test_stream_delivers_after_the_trainer_has_run_parallel_work(self):
        """The mixing processes start after torch's threads have run (as in training) and still
        deliver; batches have the shapes of 288-frame examples."""
        torch.set_num_threads(2)
        torch.randn(512, 512) @ torch.randn(512, 512)
        stream = RD.AudioStream(2, 1, RD.AUDIO_BASE_INDEX, 0.3)
        t0 = time.time()
        wet, early, u, kind, rt60 = stream.get()
        self.assertLess(time.time() - t0, 120.0)
        self.assertEqual(wet.shape, (2, 295936))
        self.assertEqual(early.shape, wet.shape)
        self.assertEqual(u.shape, (2, 288, 256))
        self.assertEqual(kind.shape, (2,))
        self.assertTrue(set(kind) <= {"speech", "synth", "music", "sustain"}, kind)
        self.assertEqual(rt60.shape, (2,))
        self.assertTrue(np.all((rt60 == 0.0) | ((rt60 > 0.1) & (rt60 < 2.5))), rt60)
        # the trainer stalls: mixing stops at the batches queued and two batches in hand
        time.sleep(20.0)
        self.assertLessEqual(stream.next_index - RD.AUDIO_BASE_INDEX, (1 + 4 + 1 + 2) * 2)
        stream.pool.terminate()
