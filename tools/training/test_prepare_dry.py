"""Checks of the dry-material preparation that need the unpacked packages and the renderers.

Run: /usr/bin/python3 -m unittest tools/training/test_prepare_dry.py
Skipped where timidity, a private mount namespace or the unpacked freepats package is not available."""
import os
import shutil
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import prepare_dry as P  # noqa: E402


def _can_isolate():
    try:
        return subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0
    except OSError:
        return False


@unittest.skipUnless(shutil.which("timidity") and os.path.isdir(P.FREEPATS_DIR) and _can_isolate(),
                     "needs timidity, unshare and the unpacked freepats package")
class FreepatsRendering(unittest.TestCase):
    def test_config_names_only_freepats_patches(self):
        text, progs = P.freepats_config()
        dirs = [ln.split()[1] for ln in text.splitlines() if ln.split()[:1] == ["dir"]]
        self.assertEqual(dirs, [P.FREEPATS_DIR])
        # no "source" or "soundfont" line that could pull in other material: only the patch map itself
        directives = {ln.split()[0] for ln in text.splitlines() if ln.split() and not ln.startswith("#")}
        self.assertLessEqual({d for d in directives if not d.isdigit()}, {"dir", "bank", "drumset"})
        self.assertIn(0, progs)
        self.assertNotIn(3, progs)          # freepats has no honky-tonk piano

    def test_only_freepats_can_sound(self):
        # A program freepats lacks must stay silent: with the system-wide config in reach, timidity would
        # play it from whatever General-MIDI soundfont that config names.
        _, progs = P.freepats_config()
        missing = next(p for p in range(128) if p not in progs)
        present = 73
        self.assertIn(present, progs)
        quiet = P.render_events_freepats(P.staccato_note(missing), 480, 500000)
        loud = P.render_events_freepats(P.staccato_note(present), 480, 500000)
        self.assertEqual(float(np.max(np.abs(quiet))), 0.0)
        self.assertGreater(float(np.max(np.abs(loud))), 1e-3)

    def test_a_rendered_staccato_note_passes_the_dryness_test(self):
        # timidity's own reverb would hold the tail above the test's -33 dB limit
        x = P.render_events_freepats(P.staccato_note(73), 480, 500000)
        ok, reason, l50, l100, floor = P.dryness(x)
        self.assertTrue(ok, (reason, l50, l100, floor))


if __name__ == "__main__":
    unittest.main()
