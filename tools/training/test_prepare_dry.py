"""Checks of the dry-material preparation that need the unpacked packages and the renderers.

Run: /usr/bin/python3 -m unittest tools/training/test_prepare_dry.py
The packages (freepats, timgm6mb-soundfont) are fetched with apt-get download into the data folder when
missing; skipped only where timidity, fluidsynth, a private mount namespace (root) or the package archive is
not available."""
import glob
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


def _packages():
    """Unpacks the two sample sets into the data folder if they are not there; False if it cannot."""
    try:
        P.fetch_packages(["freepats", "timgm6mb-soundfont"])
        return True
    except (subprocess.CalledProcessError, OSError):
        return False


HAVE_PACKAGES = _packages()


@unittest.skipUnless(shutil.which("timidity") and HAVE_PACKAGES and _can_isolate(),
                     "needs timidity, unshare (root) and freepats from the package archive")
class FreepatsRendering(unittest.TestCase):
    def test_config_names_only_freepats_patches(self):
        text, progs = P.freepats_config()
        dirs = [ln.split()[1] for ln in text.splitlines() if ln.split()[:1] == ["dir"]]
        self.assertEqual(dirs, [P.freepats_dir()])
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


@unittest.skipUnless(shutil.which("fluidsynth") and HAVE_PACKAGES,
                     "needs fluidsynth and timgm6mb-soundfont from the package archive")
class SustainedPieces(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sf2 = glob.glob(os.path.join(P.pkg_dir(), "timgm6mb-soundfont/**/*.sf2"), recursive=True)[0]

    def test_shortened_release_lets_sustaining_programs_pass_the_dryness_test(self):
        # strings, choir, synth strings, pad: their own release fails the test, shortened it passes
        for prog in (48, 52, 51, 91):
            with self.subTest(program=prog):
                self.assertFalse(P.test_program((prog, self.sf2))[1])
                self.assertTrue(P.test_program_short_release((prog, self.sf2))[1])

    def test_a_sustained_piece_holds_its_notes(self):
        idx, split, seed, x, info = P.render_sustain_item((0, "val", 11, self.sf2, [51, 91]))
        self.assertIsNotNone(x, info)
        self.assertGreater(len(x), 10 * P.FS)
        self.assertLessEqual(set(info["programs"]), {51, 91})
        # held notes: nearly every 5 ms frame stays within 30 dB of the loudest
        lev = P.frame_levels_db(x)
        self.assertGreater(np.mean(lev > lev.max() - 30.0), 0.9)


if __name__ == "__main__":
    unittest.main()
