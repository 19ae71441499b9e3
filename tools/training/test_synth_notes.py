"""Checks of the held notes on made-up instruments.

Run: /usr/bin/python3 -m unittest tools/training/test_synth_notes.py   (from the repository root)"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_dataset as MD  # noqa: E402
import synth_notes as SN  # noqa: E402

FRAME = 960   # 20 ms at 48 kHz


def frame_db(x):
    n = len(x) // FRAME
    return 10 * np.log10(np.mean(x[:n * FRAME].reshape(n, FRAME) ** 2, axis=1) + 1e-20)


def centroid(x):
    s = np.abs(np.fft.rfft(x)) ** 2
    f = np.fft.rfftfreq(len(x), 1 / SN.FS)
    return float((s * f).sum() / s.sum())


class HeldPiece(unittest.TestCase):
    def test_pieces_are_reproducible_held_and_at_the_dry_level(self):
        """Every seed: the same samples twice, the asked length, the dry segments' active level as the
        mixer takes them, and held notes: the level stays up through the piece, no long rests."""
        for seed in range(8):
            with self.subTest(seed=seed):
                x = MD.made_piece(seed, 4 * SN.FS)
                np.testing.assert_array_equal(x, MD.made_piece(seed, 4 * SN.FS))
                self.assertEqual(x.shape, (4 * SN.FS,))
                self.assertTrue(np.all(np.isfinite(x)))
                db = frame_db(x)
                active = db[db >= db.max() - 40.0]
                level = 10 * np.log10(np.mean(10 ** (active / 10)))
                self.assertAlmostEqual(level, MD.DRY_ACTIVE_DBFS, delta=0.05)
                # after the first note's attack, nearly every frame within 30 dB of the loudest
                held = np.mean(db[25:] >= db.max() - 30.0)
                self.assertGreater(held, 0.9, held)

    def test_instruments_vary(self):
        """The point of the pieces is timbres no sample set has: their spectral centroids and their
        envelopes must spread, not repeat one instrument."""
        cents = [centroid(SN.held_piece(np.random.default_rng(100 + s), 2.0)) for s in range(12)]
        self.assertGreater(max(cents) / min(cents), 2.0, cents)
        envs = {SN._instrument(np.random.default_rng(s))["env"] for s in range(40)}
        self.assertEqual(envs, set(SN.ENVELOPES))

    def test_struck_notes_decay_and_organ_notes_hold(self):
        """A struck note dies away while held, an organ note keeps its level until its release, and
        both end within a few of their release times."""
        for env, falls in (("struck", True), ("organ", False)):
            with self.subTest(env=env):
                rng = np.random.default_rng(7)
                inst = SN._instrument(rng)
                inst.update(env=env, decay=2.0, release=0.1, attack=0.005, trem=0.0, breath=0.0, vib_depth=0.0)
                x = SN._note(rng, inst, 220.0, 2.0, 1.0)
                db = frame_db(x)
                drop = db[10] - db[95]                # 0.2 s against 1.9 s, both held
                if falls:
                    self.assertGreater(drop, 6.0)
                else:
                    self.assertLess(abs(drop), 1.0)
                self.assertLess(db[-1], db.max() - 50.0)   # the release has run out


if __name__ == "__main__":
    unittest.main()
