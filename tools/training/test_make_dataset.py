"""Checks of the example mixer that need no dry material.

Run: /usr/bin/python3 -m unittest tools/training/test_make_dataset.py"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_dataset as M  # noqa: E402


class ProgrammeChoice(unittest.TestCase):
    def test_kind_boundaries(self):
        # The default must keep the split that the existing shards were mixed with:
        # music below 0.3, synthetic speech up to 0.3 + 0.7 / 4 = 0.475, natural speech above.
        cases = [
            (0.3, 0.0, "music"), (0.3, 0.2999, "music"), (0.3, 0.3, "synth"), (0.3, 0.4749, "synth"),
            (0.3, 0.475, "speech"), (0.3, 0.999, "speech"),
            (0.6, 0.5999, "music"), (0.6, 0.6, "synth"), (0.6, 0.6999, "synth"), (0.6, 0.7, "speech"),
            (0.0, 0.0, "synth"), (0.0, 0.25, "speech"), (1.0, 0.9999, "music"),
        ]
        for share, r, kind in cases:
            with self.subTest(share=share, r=r):
                self.assertEqual(M.train_kind(r, share), kind)
        self.assertEqual(M.train_kind(0.2999), "music")
        self.assertEqual(M.train_kind(0.475), "speech")

    def test_share_outside_unit_interval_is_refused(self):
        for bad in ("-0.1", "1.5", "nan"):
            with self.subTest(share=bad):
                p = subprocess.run([sys.executable, M.__file__, "--music-share", bad, "--num-shards", "0"],
                                   capture_output=True, text=True)
                self.assertEqual(p.returncode, 2)
                self.assertIn("--music-share", p.stderr)


class ClipNumbering(unittest.TestCase):
    def test_validation_layout_is_kept_and_development_clips_are_others(self):
        val = M.clip_jobs(0, 47, 12)
        # the layout the validation audio was made with: 47 clips per range in range order, then 12 dry
        self.assertEqual([j[0] for j in val], list(range(200)))
        self.assertEqual([j[1] for j in val[:188]], [r for r in M.VAL_RT_RANGES for _ in range(47)])
        self.assertTrue(all(j[2] and j[1] is None for j in val[188:]))
        dev = M.clip_jobs(M.DEV_FIRST_INDEX, 50, 0)
        self.assertEqual(len(dev), 200)
        self.assertEqual([j[1] for j in dev], [r for r in M.VAL_RT_RANGES for _ in range(50)])
        self.assertFalse({j[0] for j in dev} & {j[0] for j in val})
        self.assertFalse(any(j[2] for j in dev))


if __name__ == "__main__":
    unittest.main()
