"""Checks of the dry-material preparation: its options, sizes and progress, and the parts that need the
unpacked packages and the renderers.

Run: /usr/bin/python3 -m unittest tools/training/test_prepare_dry.py
The packages (freepats, timgm6mb-soundfont) are fetched with apt-get download into the data folder when
missing; skipped only where timidity, fluidsynth, a private mount namespace (root) or the package archive is
not available."""
import argparse
import contextlib
import glob
import hashlib
import io
import json
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from multiprocessing import Pool
from unittest import mock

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
        P.fetch_packages(["freepats", "timgm6mb-soundfont"], out=io.StringIO())
        return True
    except (subprocess.CalledProcessError, OSError):
        return False


HAVE_PACKAGES = _packages()


def _freepats_piece_digest(job):
    _, _, x, _ = P.render_freepats_item(job)
    return hashlib.sha256(np.ascontiguousarray(x).tobytes()).hexdigest()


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

    def test_a_piece_renders_the_same_every_time(self):
        # With timidity's resampling cache on, about one render in 25 of the same piece differed in a few
        # notes (the cache is placed by memory address): the same options must give the same material.
        _, progs = P.freepats_config()
        job = (0, 20240501 * 1000 + 700000, [p for p in progs if p in (68, 73, 74)])
        with Pool(4) as pool:
            digests = pool.map(_freepats_piece_digest, [job] * 60)
        self.assertEqual(len(set(digests)), 1, "%d different renders of one piece in 60" % len(set(digests)))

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



def parse_error(argv):
    """The message argparse stops with for argv (its usage lines kept off the console)."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err), unittest.TestCase().assertRaises(SystemExit) as cm:
        P.parse_args(argv)
    assert cm.exception.code == 2, cm.exception.code
    return err.getvalue()


class Options(unittest.TestCase):
    RECIPE = dict(speech_files=0, sample_files=0, midi_pieces=300, synth_sentences=500, freepats_pieces=300,
                  sustain_pieces=160, drop_debs=False, seed=P.BASE_SEED)

    def test_defaults_are_the_recipe_and_small_sets_every_stage(self):
        sizes = lambda a: {k: getattr(a, k) for k in self.RECIPE}  # noqa: E731
        self.assertEqual(sizes(P.parse_args([])), self.RECIPE)
        small = P.parse_args(["--small"])
        self.assertEqual(set(P.STAGE_SIZE.values()) - set(P.SMALL), set())     # a small size for every stage
        for name, value in P.SMALL.items():
            self.assertEqual(getattr(small, name), value, name)
            if name in P.MIN_SIZE:
                self.assertTrue(0 < value < self.RECIPE[name] or self.RECIPE[name] == 0, name)
        # an option given beside the preset wins, the others keep the preset
        mixed = P.parse_args(["--midi-pieces", "20", "--small", "--speech-files", "0"])
        self.assertEqual((mixed.midi_pieces, mixed.speech_files, mixed.sustain_pieces),
                         (20, 0, P.SMALL["sustain_pieces"]))

    def test_sizes_that_would_leave_a_split_empty_are_refused(self):
        cases = [(["--midi-pieces", "1"], "--midi-pieces must be at least 2"),
                 (["--small", "--sustain-pieces", "1"], "--sustain-pieces must be at least 2"),
                 (["--synth-sentences", "0"], "--synth-sentences must be at least 1"),
                 (["--speech-files", "-1"], "--speech-files must be at least 0"),
                 (["--procs", "0"], "--procs must be at least 1"),
                 (["--stages", "speech,drums"], "unknown stage drums")]
        for argv, message in cases:
            with self.subTest(argv=argv):
                self.assertIn(message, parse_error(argv))

    def test_help_explains_every_option_with_its_default(self):
        ap = P.build_parser()
        formatter = ap._get_formatter()
        for action in ap._actions:
            with self.subTest(option=action.dest):
                self.assertTrue(action.help and len(action.help) > 10, action.dest)
                text = formatter._get_help_string(action)
                if action.default not in (None, False, argparse.SUPPRESS):
                    self.assertIn("(default: %(default)s)", text)
        self.assertIn("--small makes a set", ap.format_help().replace("\n", " "))


class Subsets(unittest.TestCase):
    def test_spread_keeps_the_ends_and_the_order(self):
        cases = [(list(range(10)), 0, list(range(10))), (list(range(10)), 12, list(range(10))),
                 (list(range(10)), 1, [0]), (list(range(10)), 2, [0, 9]), (list(range(10)), 4, [0, 3, 6, 9]),
                 (list(range(7)), 3, [0, 3, 6]), ([], 3, [])]
        for items, n, want in cases:
            with self.subTest(n=n, items=len(items)):
                self.assertEqual(P.spread(items, n), want)

    def test_limit_per_group_keeps_every_group_and_split(self):
        rng = np.random.default_rng(1)
        items = [dict(path="/p/%s/%03d.ogg" % (g, i), group=g, split=sp)
                 for g, sp, n in (("klettres-de", "train", 40), ("klettres-nl", "val", 9), ("sonicpi", "train", 30),
                                  ("sonicpi", "val", 3), ("codec2-hts", "train", 1))
                 for i in range(n)]
        self.assertIs(P.limit_per_group(items, 0), items)            # the full set: the list as it is
        for n in (1, 2, 5):
            with self.subTest(n=n):
                got = P.limit_per_group(items, n)
                groups = {}
                for it in got:
                    groups.setdefault((it["group"], it["split"]), []).append(it["path"])
                self.assertEqual(set(groups), {(it["group"], it["split"]) for it in items})
                want_sizes = {("klettres-de", "train"): n, ("klettres-nl", "val"): n, ("sonicpi", "train"): n,
                              ("sonicpi", "val"): min(n, 3), ("codec2-hts", "train"): 1}
                self.assertEqual({k: len(v) for k, v in groups.items()}, want_sizes)
                self.assertEqual(got, [it for it in items if it in got])          # the items keep their order
                if n > 1:      # spread from the first to the last file of a group
                    self.assertEqual(groups[("klettres-de", "train")][::n - 1],
                                     ["/p/klettres-de/000.ogg", "/p/klettres-de/039.ogg"])
                # the same files whatever order the items were listed in
                shuffled = [items[i] for i in rng.permutation(len(items))]
                self.assertEqual(sorted(it["path"] for it in P.limit_per_group(shuffled, n)),
                                 sorted(it["path"] for it in got))


class HeldOutMaterial(unittest.TestCase):
    def test_stages_without_validation_segments_are_named(self):
        def seg(split, kind, group):
            return dict(split=split, kind=kind, group=group)
        full = [seg("val", "speech", "klettres-cs"), seg("val", "music", "kit-Millo_MultiLayered3"),
                seg("val", "music", "midi"), seg("val", "music", "sustain"), seg("train", "synth", "synth"),
                seg("train", "music", "midi-freepats")]
        self.assertEqual([P.stage_of_segment(s) for s in full],
                         ["speech", "samples", "midi", "sustain", "synth", "freepats"])
        every = list(P.STAGES)
        cases = [(full, every, []),
                 (full[1:], every, ["speech"]),
                 ([s for s in full if s["group"] != "sustain"], every, ["sustain"]),
                 # training segments of a stage are no validation material
                 (full[:2] + [seg("train", "music", "midi"), seg("train", "music", "sustain")], every,
                  ["midi", "sustain"]),
                 (full[1:], ["samples", "midi", "sustain", "synth"], []),       # speech not joined
                 ([], ["synth", "freepats"], [])]
        for segments, stages, want in cases:
            with self.subTest(stages=stages, segments=len(segments)):
                self.assertEqual(P.missing_holdout(segments, stages), want)


class Progress(unittest.TestCase):
    def test_lines_name_the_stage_count_and_time(self):
        for every, want_between in ((0.0, 4), (3600.0, 0)):
            with self.subTest(every=every):
                out = io.StringIO()
                got = list(P.progress(iter("abcde"), 5, "speech recordings", "files", every=every, out=out))
                self.assertEqual(got, list("abcde"))
                lines = out.getvalue().splitlines()
                self.assertEqual(len(lines), want_between + 1)
                for k, line in enumerate(lines[:-1]):
                    self.assertRegex(line, r"^  speech recordings: %d/5 files, \d+ s$" % (k + 1))
                self.assertRegex(lines[-1], r"^  speech recordings: 5/5 files done, \d+ s$")


class KeptStages(unittest.TestCase):
    def setUp(self):
        self.td = tempfile.TemporaryDirectory()
        self.addCleanup(self.td.cleanup)
        previous = os.environ.get(P.datadir.ENV)
        os.environ[P.datadir.ENV] = self.td.name
        self.addCleanup(lambda: os.environ.pop(P.datadir.ENV) if previous is None
                        else os.environ.__setitem__(P.datadir.ENV, previous))
        os.makedirs(os.path.join(P.dry_dir(), "stages"))

    def keep(self, name, settings):
        pkl, js = P.stage_files(name)
        with open(pkl, "wb") as f:
            pickle.dump(([], {}), f)
        if settings is not None:
            with open(js, "w") as f:
                json.dump(settings, f)

    def test_a_result_made_with_other_sizes_is_not_taken_for_the_asked_one(self):
        small = P.parse_args(["--small", "--stages", "midi,sustain,synth"])
        self.keep("midi", P.stage_settings("midi", small))
        self.keep("sustain", None)                          # made before the settings were recorded: kept
        self.assertEqual(P.stages_to_run(small), ["synth"])
        self.assertEqual(P.stages_to_run(P.parse_args(["--small", "--stages", "midi,synth", "--redo"])),
                         ["midi", "synth"])
        for argv in (["--stages", "midi"], ["--small", "--stages", "midi", "--seed", "7"]):
            with self.subTest(argv=argv):
                with self.assertRaises(SystemExit) as cm:
                    P.stages_to_run(P.parse_args(argv))
                self.assertIn("stage midi was made with", str(cm.exception.code))
                self.assertIn("--redo", str(cm.exception.code))


    def test_a_join_without_a_deleted_stage_is_refused(self):
        small = ["--small", "--stages"]
        self.keep("speech", P.stage_settings("speech", P.parse_args(small + ["speech"])))
        with open(os.path.join(P.dry_dir(), "manifest.json"), "w") as f:     # joined earlier: speech and midi
            json.dump(dict(stage_settings=dict(speech={}, midi={})), f)
        with self.assertRaises(SystemExit) as cm:
            P.stages_to_run(P.parse_args(small + ["speech"]))
        self.assertIn("stage(s) midi whose kept results were deleted", str(cm.exception.code))
        self.assertEqual(P.stages_to_run(P.parse_args(small + ["speech,midi"])), ["midi"])
        self.assertEqual(P.stages_to_run(P.parse_args(small + ["speech", "--no-join"])), [])


@unittest.skipUnless(HAVE_PACKAGES, "needs timgm6mb-soundfont from the package archive")
class DroppedDebs(unittest.TestCase):
    def test_an_unpacked_package_without_its_deb_is_not_fetched_again(self):
        debs = glob.glob(os.path.join(P.pkg_dir(), "debs", "timgm6mb-soundfont_*.deb"))
        if not debs:
            self.skipTest("the data folder keeps no .deb of timgm6mb-soundfont")
        version = P.fetch_packages(["timgm6mb-soundfont"])["timgm6mb-soundfont"]
        with tempfile.TemporaryDirectory() as td:
            previous = os.environ[P.datadir.ENV] if P.datadir.ENV in os.environ else None
            os.environ[P.datadir.ENV] = td
            try:
                os.makedirs(os.path.join(P.pkg_dir(), "debs"))
                shutil.copy(debs[0], os.path.join(P.pkg_dir(), "debs"))
                quiet = io.StringIO()
                self.assertEqual(P.fetch_packages(["timgm6mb-soundfont"], drop_debs=True, out=quiet),
                                 {"timgm6mb-soundfont": version})
                self.assertEqual(os.listdir(os.path.join(P.pkg_dir(), "debs")), [])
                self.assertTrue(glob.glob(os.path.join(P.pkg_dir(), "timgm6mb-soundfont/**/*.sf2"), recursive=True))
                calls = []
                real_sh = P.sh
                P.sh = lambda cmd, **kw: calls.append(cmd) or real_sh(cmd, **kw)
                try:
                    self.assertEqual(P.fetch_packages(["timgm6mb-soundfont"], out=quiet),
                                     {"timgm6mb-soundfont": version})
                finally:
                    P.sh = real_sh
                self.assertEqual(calls, [])          # no download, no unpacking
                self.assertEqual(quiet.getvalue(), "")
            finally:
                if previous is None:
                    del os.environ[P.datadir.ENV]
                else:
                    os.environ[P.datadir.ENV] = previous


@unittest.skipUnless(shutil.which("fluidsynth") and shutil.which("timidity") and HAVE_PACKAGES and _can_isolate(),
                     "needs fluidsynth, timidity, unshare (root), timgm6mb-soundfont and freepats")
class SmallStages(unittest.TestCase):
    """The smallest rendered stages still hold validation and training material."""

    def run_stage(self, stage, argv):
        a = P.parse_args(argv)
        versions = {"timgm6mb-soundfont": "1", "freepats": "1"}
        with Pool(2) as pool, contextlib.redirect_stdout(io.StringIO()):
            segs, stats = stage(pool, a, versions, None)
        return segs, stats

    def test_two_pieces_give_both_splits(self):
        for stage, argv, key, pieces in (
                (P.stage_midi, ["--midi-pieces", "2"], "timgm6mb-soundfont (rendered MIDI)", 2),
                (P.stage_sustain, ["--sustain-pieces", "2"], "timgm6mb-soundfont (sustained notes)", 2)):
            with self.subTest(stage=stage.__name__):
                segs, stats = self.run_stage(stage, argv)
                self.assertEqual(stats[key]["files"], pieces)
                self.assertEqual({split for split, *_ in segs}, {"train", "val"})
                files = {split: {parts[0]["file"] for sp, _, _, parts, _ in segs if sp == split}
                         for split in ("train", "val")}
                self.assertTrue(all(s[2].dtype == np.float32 and len(s[2]) >= 3 * P.FS for s in segs))
                self.assertEqual(len(files["val"]), 1)      # piece 0 is the validation piece


# Workers are forked from the test's process, so a module-level function of this file, and what _HOLD holds
# when the pool starts, reach them.
_HOLD = {}
_REAL = dict(test_program=P.test_program, test_program_freepats=P.test_program_freepats)


def _held_back(args):
    """A stage's item function (_HOLD["fn"]) whose job number _HOLD["idx"] starts only once all the other
    jobs are through; each job appends its number to the file _HOLD["log"] when it is done."""
    idx = args[0]
    if idx == _HOLD["idx"]:
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            with open(_HOLD["log"]) as f:
                if len(f.read().split()) >= _HOLD["jobs"] - 1:
                    break
            time.sleep(0.02)
    result = _HOLD["fn"](args)
    with open(_HOLD["log"], "a") as f:
        f.write("%d\n" % idx)
    return result


# The program dryness tests run on a few programs only, the others counted as failing: which programs pass
# is not what the order is about, and testing all of them takes minutes. These pass the real test.
def _gm_programs_tried(args):
    if args[0] in (24, 32, 27, 35):          # two training programs, two held-out ones (% 8 == 3)
        return _REAL["test_program"](args)
    return args[0], False, "not tried here", float("nan"), float("nan")


def _freepats_programs_tried(prog):
    if prog in (68, 73, 74):
        return _REAL["test_program_freepats"](prog)
    return prog, False, "not tried here", float("nan"), float("nan")


@unittest.skipUnless(shutil.which("fluidsynth") and shutil.which("timidity") and HAVE_PACKAGES and _can_isolate(),
                     "needs fluidsynth, timidity, unshare (root), timgm6mb-soundfont and freepats")
class SourceOrder(unittest.TestCase):
    """A rendered stage gives its segments in the order of its pieces however its workers finish, and the
    same segments as one worker gives."""

    # (stage, its item function, its program test and the few programs tried, file name of piece i, argv)
    CASES = ((P.stage_midi, "render_midi_item", "test_program", _gm_programs_tried, "generated-midi-%05d",
              ["--midi-pieces", "4"]),
             (P.stage_freepats, "render_freepats_item", "test_program_freepats", _freepats_programs_tried,
              "generated-midi-fp-%05d", ["--freepats-pieces", "3"]))

    def run_stage(self, stage, a, procs):
        versions = {"timgm6mb-soundfont": "1", "freepats": "1"}
        with Pool(procs) as pool, contextlib.redirect_stdout(io.StringIO()):
            return stage(pool, a, versions, None)

    def test_segments_follow_the_pieces_not_the_workers(self):
        for stage, item_fn, program_fn, tried, file_name, argv in self.CASES:
            with self.subTest(stage=stage.__name__), mock.patch.object(P, program_fn, tried), \
                    tempfile.TemporaryDirectory() as td:
                a = P.parse_args(argv)
                pieces = int(argv[1])
                one_worker = self.run_stage(stage, a, 1)
                # the second piece held back until the others are through, the first and those behind it
                log = os.path.join(td, "finished")
                open(log, "w").close()
                _HOLD.update(fn=getattr(P, item_fn), idx=1, jobs=pieces, log=log)
                with mock.patch.object(P, item_fn, _held_back):
                    two_workers = self.run_stage(stage, a, 2)
                with open(log) as f:
                    finished = [int(w) for w in f.read().split()]
                self.assertEqual(sorted(finished), list(range(pieces)))
                self.assertEqual(finished[-1], 1)                  # the workers did finish out of order

                for procs, (segs, _) in ((1, one_worker), (2, two_workers)):
                    starts = [(parts[0]["file"], parts[0]["clip_start"]) for _, _, _, parts, _ in segs]
                    # every piece gave segments (so a piece out of place would show), piece by piece
                    self.assertEqual(sorted({f for f, _ in starts}), [file_name % i for i in range(pieces)])
                    self.assertEqual(starts, sorted(starts), "%d worker(s)" % procs)
                (segs, stats), (got_segs, got_stats) = one_worker, two_workers
                self.assertEqual([(split, kind, parts, group) for split, kind, _, parts, group in got_segs],
                                 [(split, kind, parts, group) for split, kind, _, parts, group in segs])
                for (_, _, got, _, _), (_, _, want, _, _) in zip(got_segs, segs):
                    self.assertTrue(np.array_equal(got, want))
                self.assertEqual(json.dumps(got_stats), json.dumps(stats))    # the same counts and sums


if __name__ == "__main__":
    unittest.main()
