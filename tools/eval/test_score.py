"""Tests of the objective scores and the score table.

Run: /usr/bin/python3 -m unittest tools/eval/test_score.py   (from the repository root)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

FS = 16000


def speech_like(seconds, seed):
    """White noise plus three tones under a syllable-rate envelope (silent half of the time):
    broadband and not stationary."""
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    t = np.arange(n) / FS
    env = np.maximum(0.0, np.sin(2 * np.pi * 3.0 * t)) ** 2
    x = rng.standard_normal(n) * env
    for f0 in (300.0, 1200.0, 2500.0):
        x = x + 0.5 * np.sin(2 * np.pi * f0 * t + rng.uniform(0, 6)) * env
    return x


def with_noise_at(ref, snr_db, seed):
    """ref plus white noise made orthogonal to ref, at exactly snr_db."""
    noise = np.random.default_rng(seed).standard_normal(len(ref))
    noise -= noise.mean()
    noise -= np.dot(noise, ref) / np.dot(ref, ref) * ref
    noise *= np.sqrt(np.dot(ref, ref) / np.dot(noise, noise) / 10 ** (snr_db / 10))
    return ref + noise


class TestMeasures(unittest.TestCase):
    def setUp(self):
        self.ref = speech_like(2.0, 1)
        self.ref -= self.ref.mean()

    def test_sisdr_is_scale_invariant_and_exact_for_orthogonal_noise(self):
        for snr in (-5.0, 0.0, 12.5, 30.0):
            with self.subTest(snr=snr):
                est = with_noise_at(self.ref, snr, 2)
                self.assertAlmostEqual(score.sisdr(est, self.ref), snr, places=6)
                self.assertAlmostEqual(score.sisdr(-3.0 * est, self.ref), score.sisdr(est, self.ref), places=9)

    def test_elr_is_target_over_residual_energy(self):
        late = np.random.default_rng(3).standard_normal(len(self.ref))
        late *= np.sqrt(np.dot(self.ref, self.ref) / np.dot(late, late) / 10 ** (6.0 / 10))
        self.assertAlmostEqual(score.elr(self.ref + late, self.ref), 6.0, places=9)

    def test_fwsegsnr_ignores_level_and_stays_in_the_clip_range(self):
        self.assertEqual(score.fwsegsnr(self.ref, self.ref, FS), 35.0)
        # REVERB scales both signals to unit energy: a pure level change is no error
        self.assertEqual(score.fwsegsnr(0.25 * self.ref, self.ref, FS), 35.0)
        # unrelated noise: below a 0 dB mixture, and still inside the clip range
        garbage = np.random.default_rng(4).standard_normal(len(self.ref))
        value = score.fwsegsnr(garbage, self.ref, FS)
        self.assertTrue(-10.0 <= value < score.fwsegsnr(with_noise_at(self.ref, 0.0, 4), self.ref, FS), value)

    def test_fwsegsnr_falls_with_the_noise_and_skips_silent_target_frames(self):
        values = [score.fwsegsnr(with_noise_at(self.ref, snr, 5), self.ref, FS) for snr in (30, 20, 10, 0)]
        self.assertTrue(all(a > b + 2.0 for a, b in zip(values, values[1:])), values)
        self.assertTrue(-10.0 < values[-1] < values[0] < 35.0, values)
        # a digital gap in the target: its frames have no weight and are left out, not NaN
        gap = self.ref.copy()
        gap[FS // 2:FS] = 0.0
        est = with_noise_at(gap, 10, 6)
        value = score.fwsegsnr(est, gap, FS)
        self.assertTrue(np.isfinite(value))
        self.assertTrue(np.isnan(score.fwsegsnr(est, np.zeros_like(gap), FS)))

    def test_mel_filterbank_is_23_unit_triangles_that_tile_the_band(self):
        for fs, nfft in ((16000, 512), (48000, 2048)):
            with self.subTest(fs=fs):
                mel = score.mel_filterbank(fs, nfft)
                self.assertEqual(mel.shape, (23, nfft // 2 + 1))
                self.assertTrue(np.all(mel >= 0.0) and np.all(mel <= 1.0))
                self.assertTrue(np.all(mel.max(axis=1) > 0.5))   # no band falls between FFT bins
                peaks = np.argmax(mel, axis=1)
                self.assertTrue(np.all(np.diff(peaks) > 0))      # centres rise
                # between the first and the last centre, neighbouring triangles add up to 1
                centres = score._mel_to_hz(np.linspace(0.0, score._hz_to_mel(fs / 2), 25))[1:-1]
                freqs = np.arange(nfft // 2 + 1) * fs / nfft
                inner = (freqs >= centres[0]) & (freqs <= centres[-1])
                np.testing.assert_allclose(mel[:, inner].sum(axis=0), 1.0, atol=1e-12)
                self.assertAlmostEqual(mel[:, -1].sum(), 0.0, places=12)   # nothing at fs / 2
                self.assertGreater(np.count_nonzero(mel[-1]), np.count_nonzero(mel[0]))  # mel spacing

    def test_cepstral_distance_zero_for_a_copy_or_a_gain_change(self):
        self.assertAlmostEqual(score.cepstral_distance(self.ref, self.ref, FS), 0.0, places=9)
        # cepstral mean normalisation removes a fixed gain
        self.assertAlmostEqual(score.cepstral_distance(0.1 * self.ref, self.ref, FS), 0.0, places=6)
        noisy = score.cepstral_distance(with_noise_at(self.ref, 0, 7), self.ref, FS)
        self.assertTrue(0.5 < noisy <= 10.0, noisy)

    def test_reverb_measures_are_taken_at_16_khz(self):
        fs = 48000
        rng = np.random.default_rng(8)
        # band-limited material at 48 kHz, never near silence (a steady 16 kHz-band noise under it)
        ref = score.resample_poly(with_noise_at(self.ref, 20.0, 10), 3, 1)
        hiss = rng.standard_normal(len(ref))
        spectrum = np.fft.rfft(hiss)
        spectrum[np.fft.rfftfreq(len(hiss), 1 / fs) < 12000.0] = 0.0
        hiss = np.fft.irfft(spectrum, len(hiss))
        hiss *= 0.1 * np.sqrt(np.dot(ref, ref) / np.dot(hiss, hiss))   # -20 dB
        # a floor above 8 kHz, where the target is empty, is not part of these measures
        s = score.score(ref + hiss, ref, fs)
        self.assertEqual(s["fwsegsnr"], 35.0)
        self.assertLess(s["cd"], 0.05)
        self.assertAlmostEqual(s["sisdr"], 20.0, delta=0.1)   # while the full-band measures see it
        # and they equal the measures of the 16 kHz signals
        est = with_noise_at(ref, 10.0, 9)
        s = score.score(est, ref, fs)
        e16, r16 = score.at_reverb_rate(est, fs), score.at_reverb_rate(ref, fs)
        self.assertEqual(s["fwsegsnr"], score.fwsegsnr(e16, r16, 16000))
        self.assertEqual(s["cd"], score.cepstral_distance(e16, r16, 16000))
        self.assertEqual(s["sisdr"], score.sisdr(est, ref))


TABLE_CLIPS = [("0000", 0.45, False, "speech"), ("0001", 1.3, False, "music"),
               ("0002", 0.0, True, "speech"), ("0003", 0.7, False, "speech"), ("3000", 0.4, False, "music")]


def clip_folder(val, out=None, clips=TABLE_CLIPS, fs=FS, unrendered=("0003",)):
    """A validation folder (clips: (name, rt60, dry, kind); "3000" is a sustained-music clip the
    processing made worse) and, in out, outputs of its clips but the unrendered ones."""
    for i, (name, rt60, dry, kind) in enumerate(clips):
        tgt = speech_like(fs / FS, 10 + i)
        inp = with_noise_at(tgt, 0.0, 20 + i) if not dry else tgt
        if name == "3000":
            inp = with_noise_at(tgt, 15.0, 20 + i)
        sf.write(os.path.join(val, f"{name}_input.wav"), inp.astype(np.float32), fs, subtype="FLOAT")
        sf.write(os.path.join(val, f"{name}_target.wav"), tgt.astype(np.float32), fs, subtype="FLOAT")
        if out is not None and name not in unrendered:
            o = with_noise_at(tgt, 10.0, 30 + i) if not dry else 0.5 * tgt
            sf.write(os.path.join(out, f"{name}_output.wav"), o.astype(np.float32), fs, subtype="FLOAT")
    with open(os.path.join(val, "manifest.json"), "w") as f:
        json.dump({"fs": fs, "clips": [dict({"id": n, "rt60": r, "is_dry": d, "kind": k},
                                            **({"group": "sustain"} if n.startswith("3") else {}))
                                       for n, r, d, k in clips]}, f)


class TestTable(unittest.TestCase):
    """evaluate() reads a validation folder and the rendered outputs; table() groups them."""

    def setUp(self):
        self.val = tempfile.mkdtemp()
        self.out = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.val)
        self.addCleanup(shutil.rmtree, self.out)
        clip_folder(self.val, self.out)

    def test_rows_groups_and_dry_level(self):
        rows = score.evaluate(self.val, self.out)
        self.assertEqual([r["name"] for r in rows], ["0000", "0001", "0002", "3000"])   # unrendered clip skipped
        self.assertEqual([r["kind"] for r in rows], ["speech", "music", "speech", "music"])
        wet = rows[0]
        self.assertAlmostEqual(wet["input"]["sisdr"], 0.0, delta=0.01)
        self.assertAlmostEqual(wet["output"]["sisdr"], 10.0, delta=0.01)
        self.assertAlmostEqual(rows[2]["level_change_db"], 20 * np.log10(0.5), places=4)

        lines = score.table(rows).splitlines()
        labels = [l.split("  ")[0].strip() for l in lines[2:]]
        self.assertEqual(labels[:5], ["0.3-0.6 s", "1.2-1.5 s", "all wet", "wet music", "wet speech"])
        # the group on its own rows, kept out of the ranges and programmes, with its worst clip
        self.assertEqual(labels[5], "sustain")
        self.assertEqual(lines[7].split()[1], "1")
        worst = rows[3]["output"]["fwsegsnr"] - rows[3]["input"]["fwsegsnr"]
        self.assertLess(worst, -0.5)
        self.assertIn(f"fwSegSNR {worst:+.2f} dB", lines[8])
        self.assertIn("clips losing > 0.5 dB fwSegSNR: 1", lines[8])
        self.assertEqual(labels[7], "dry inputs: 1, level change mean -6.02 dB, worst -6.02 dB")
        all_wet = lines[labels.index("all wet") + 2].split()
        self.assertEqual(all_wet[2], "2")   # the two wet rendered clips of the RT60 ranges
        expected = np.mean([r["output"]["sisdr"] for r in rows[:2]])
        self.assertEqual(all_wet[5], f"{expected:.2f}")


    def test_chosen_clips_only_and_all_of_them(self):
        rows = score.evaluate(self.val, self.out, ["0002", "0000"])
        self.assertEqual([r["name"] for r in rows], ["0000", "0002"])
        self.assertEqual(rows, [r for r in score.evaluate(self.val, self.out) if r["name"] in ("0000", "0002")])
        # a chosen clip without its output is an error, not a smaller set of clips
        with self.assertRaises(FileNotFoundError) as cm:
            score.evaluate(self.val, self.out, ["0000", "0003"])
        self.assertIn("0003", str(cm.exception))

    def test_program_scores_the_chosen_clips(self):
        p = subprocess.run([sys.executable, score.__file__, self.val, self.out, "--clips", "0000,0001"],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.splitlines()[2:], score.table(score.evaluate(self.val, self.out,
                                                                                ["0000", "0001"])).splitlines()[2:])
        for argv, message in ((["--clips", "0003"], "lacks the output of clip(s) 0003"),
                              (["--clips", "0009"], "--clips: no clip 0009 in the manifest"),
                              (["--max-clips", "0"], "--max-clips must be at least 1")):
            with self.subTest(argv=argv):
                p = subprocess.run([sys.executable, score.__file__, self.val, self.out] + argv,
                                   capture_output=True, text=True)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(message, p.stderr)


class TestClipChoice(unittest.TestCase):
    # 4 RT60 ranges of 10 clips, 3 dry clips, 5 sustained-music clips, one clip outside the ranges
    ITEMS = ([{"id": "%04d" % (10 * k + i), "rt60": 0.35 + 0.3 * k + 0.01 * i, "is_dry": False}
              for k in range(4) for i in range(10)]
             + [{"id": "%04d" % (40 + i), "rt60": 0.0, "is_dry": True} for i in range(3)]
             + [{"id": "%04d" % (3000 + i), "rt60": 0.4, "is_dry": False, "group": "sustain"} for i in range(5)]
             + [{"id": "0050", "rt60": 2.0, "is_dry": False}])

    def test_spread_over_the_rows(self):
        cases = [
            (None, None, [it["id"] for it in self.ITEMS]),
            (None, 100, [it["id"] for it in self.ITEMS]),
            (None, 1, ["0000"]),
            (None, 3, ["0000", "0010", "0020"]),
            # one from each row in turn: ranges, dry, the group, the clip outside the ranges
            (None, 7, ["0000", "0010", "0020", "0030", "0040", "3000", "0050"]),
            # a second round, and a third for the first range: its ends and middle
            (None, 14, ["0000", "0004", "0009", "0010", "0019", "0020", "0029", "0030", "0039", "0040", "0042",
                        "3000", "3004", "0050"]),
            (["0001", "0002", "0003", "3001", "3002"], None, ["0001", "0002", "0003", "3001", "3002"]),
            (["0001", "0002", "0003", "3001", "3002"], 3, ["0001", "0003", "3001"]),
        ]
        for names, n, want in cases:
            with self.subTest(names=names, n=n):
                got = score.choose_clips(self.ITEMS, names, n)
                self.assertEqual(sorted(got), sorted(want))
                order = [it["id"] for it in self.ITEMS]
                self.assertEqual(got, sorted(got, key=order.index))          # in manifest order
                self.assertEqual(got, score.choose_clips(list(self.ITEMS), names, n))

    def test_growing_choices_and_unknown_names(self):
        sizes = [len(score.choose_clips(self.ITEMS, None, n)) for n in range(1, 60)]
        self.assertEqual(sizes, [min(n, len(self.ITEMS)) for n in range(1, 60)])
        with self.assertRaises(ValueError) as cm:
            score.choose_clips(self.ITEMS, ["0000", "0999"])
        self.assertIn("0999", str(cm.exception))

    def test_clip_lists(self):
        cases = [("3000", ["3000"]), ("1,3001", ["0001", "3001"]), ("8-10, 0042", ["0008", "0009", "0010", "0042"])]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(score.parse_clip_list(text), want)
        for bad in ("x", "1-y", "-3"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                score.parse_clip_list(bad)


if __name__ == "__main__":
    unittest.main()
