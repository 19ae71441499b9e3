"""Checks of the example mixer that need no dry material.

Run: /usr/bin/python3 -m unittest tools/training/test_make_dataset.py"""
import argparse
import contextlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_dataset as M  # noqa: E402


def stand_in_dry_material(folder, seconds=8.0):
    """A dry-material folder as prepare_dry.py writes it, with a noise-burst segment for every kind
    the training mixes draw from (speech, synthetic speech, rendered MIDI, samples, sustained notes)."""
    rng = np.random.default_rng(0)
    n = int(seconds * 48000)
    os.makedirs(os.path.join(folder, "dry"), exist_ok=True)
    man = dict(arrays={}, segments=[])
    for split in ("train", "val"):
        for kind, group in (("speech", "s"), ("synth", "synth"), ("music", "midi"), ("music", "kit-x"),
                            ("music", "sustain")):
            fn = f"{split}_{kind}_{group}.npy"
            x = (rng.standard_normal(n) * np.repeat(rng.uniform(0.0, 0.1, n // 4800), 4800)).astype(np.float32)
            np.save(os.path.join(folder, "dry", fn), x)
            man["arrays"][fn] = {}
            man["segments"].append(dict(split=split, kind=kind, array=fn, offset=0, length=n, group=group, parts=[]))
    with open(os.path.join(folder, "dry", "manifest.json"), "w") as f:
        json.dump(man, f)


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
                self.assertIn("--music-share must lie in [0, 1]", parse_error(["--music-share", bad, "--num-shards", "0"]))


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

    def test_sustained_group_follows_and_uses_other_indices(self):
        val = M.clip_jobs(0, 47, 12, M.SUSTAIN_CLIPS)
        dev = M.clip_jobs(M.DEV_FIRST_INDEX, 50, 0, M.SUSTAIN_CLIPS)
        self.assertEqual(val[:200], M.clip_jobs(0, 47, 12))       # the other clips are unchanged
        for jobs, n in ((val, 200), (dev, 200)):
            sus = jobs[n:]
            self.assertEqual(len(sus), M.SUSTAIN_CLIPS)
            self.assertTrue(all(j[1] == "sustain" and not j[2] for j in sus))
        indices = [j[0] for j in val + dev]
        self.assertEqual(len(indices), len(set(indices)))


class ClipChoice(unittest.TestCase):
    def test_sizes_take_the_first_clips_of_each_kind_of_the_full_layout(self):
        val = M.clip_jobs(0, M.VAL_PER_RANGE, M.VAL_DRY, M.SUSTAIN_CLIPS)
        dev = M.clip_jobs(M.DEV_FIRST_INDEX, M.DEV_PER_RANGE, 0, M.SUSTAIN_CLIPS)
        cases = [
            (val, {}, [j[0] for j in val]),
            (val, dict(per_range=2, n_dry=1, n_sustain=2), [0, 1, 47, 48, 94, 95, 141, 142, 188, 3000, 3001]),
            (val, dict(per_range=0, n_dry=0, n_sustain=3), [3000, 3001, 3002]),
            (val, dict(per_range=1), [0, 47, 94, 141] + list(range(188, 200)) + list(range(3000, 3040))),
            (val, dict(ids={5, 48, 190, 3039, 3040}), [5, 48, 190, 3039]),
            (val, dict(per_range=2, ids={1, 5, 48}), [1, 48]),
            (dev, dict(per_range=1, n_sustain=1), [5000, 5050, 5100, 5150, 8000]),
        ]
        for jobs, take, want in cases:
            with self.subTest(take=take):
                got = M.choose_clips(jobs, **take)
                self.assertEqual([j[0] for j in got], want)
                full = {j[0]: j for j in jobs}
                self.assertTrue(all(full[j[0]] == j for j in got))     # each clip keeps its room range

    def test_clip_lists(self):
        cases = [("3000", {3000}), ("0,47, 94", {0, 47, 94}), ("5-8,3001", {5, 6, 7, 8, 3001}), ("", set())]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(M.parse_clip_ids(text), want)
        for bad in ("a", "3-x", "-4", "1.5"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                M.parse_clip_ids(bad)


def parse_error(argv):
    """The message argparse stops with for argv (kept off the console)."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        try:
            M.parse_args(argv)
        except SystemExit as e:
            assert e.code == 2, e.code
            return err.getvalue()
    raise AssertionError("accepted: %s" % argv)


class Options(unittest.TestCase):
    def test_sizes_and_clip_lists_are_checked_against_the_split(self):
        cases = [(["--split", "val", "--clips-per-range", "48"], "--clips-per-range must lie in [0, 47]"),
                 (["--split", "dev", "--clips-per-range", "51"], "--clips-per-range must lie in [0, 50]"),
                 (["--split", "dev", "--dry-clips", "1"], "--dry-clips must lie in [0, 0]"),
                 (["--split", "val", "--sustain-clips", "-1"], "--sustain-clips must lie in [0, 40]"),
                 (["--clips-per-range", "3"], "--clips-per-range is for --split val or dev"),
                 (["--clips", "1"], "--clips is for --split val or dev"),
                 (["--split", "val", "--clips", "1,x"], "not a clip number or range: 'x'"),
                 (["--split", "val", "--clips", "200,3001"], "no val clip 200 (the val clips: 0-199, 3000-3039)"),
                 (["--split", "dev", "--clips", "0"], "no dev clip 0 (the dev clips: 5000-5199, 8000-8039)"),
                 (["--music-share", "1.5"], "--music-share must lie in [0, 1]")]
        for argv, message in cases:
            with self.subTest(argv=argv):
                self.assertIn(message, parse_error(argv))
        a = M.parse_args(["--split", "dev", "--clips", "5000-5002,8000", "--clips-per-range", "50"])
        self.assertEqual(a.clip_ids, {5000, 5001, 5002, 8000})

    def test_small_set_sizes(self):
        sizes = lambda argv: tuple(getattr(M.parse_args(argv), k) for k in  # noqa: E731
                                   ("num_shards", "clips_per_range", "dry_clips", "sustain_clips"))
        small = M.SMALL
        cases = [([], (63, None, None, None)),
                 (["--split", "val"], (63, None, None, None)),
                 (["--small"], (small["num_shards"], None, None, None)),
                 (["--small", "--num-shards", "9"], (9, None, None, None)),
                 (["--small", "--split", "val"], tuple(small.values())),
                 (["--split", "dev", "--small", "--sustain-clips", "0"],
                  (small["num_shards"], small["clips_per_range"], 0, 0))]
        for argv, want in cases:
            with self.subTest(argv=argv):
                self.assertEqual(sizes(argv), want)

    def test_help_explains_every_option(self):
        ap = M.build_parser()
        formatter = ap._get_formatter()
        for action in ap._actions:
            with self.subTest(option=action.dest):
                self.assertTrue(action.help and len(action.help) > 10, action.dest)
                if action.default not in (None, False, argparse.SUPPRESS):
                    self.assertIn("(default: %(default)s)", formatter._get_help_string(action))


class CloseRooms(unittest.TestCase):
    def test_close_rooms_have_the_asked_reverberation_and_direct_sound(self):
        for seed in range(4):
            with self.subTest(seed=seed):
                r = M.close_rir(np.random.default_rng(seed), 48000)
                self.assertGreaterEqual(r["drr_db"], M.SUSTAIN_MIN_DRR_DB)
                self.assertTrue(M.SUSTAIN_RT_RANGE[0] <= r["rt60"] < M.SUSTAIN_RT_RANGE[1], r["rt60"])
                self.assertFalse(r["no_room"])


class StandInFolder:
    """A data folder of stand-in dry material (stand_in_dry_material) for the test's time."""

    def setUp(self):
        self.td = tempfile.TemporaryDirectory()
        stand_in_dry_material(self.td.name)
        self.previous = os.environ.get(M.datadir.ENV)
        os.environ[M.datadir.ENV] = self.td.name
        M._DRY = None

    def tearDown(self):
        M._DRY = None
        if self.previous is None:
            del os.environ[M.datadir.ENV]
        else:
            os.environ[M.datadir.ENV] = self.previous
        self.td.cleanup()


class SustainedExamples(StandInFolder, unittest.TestCase):
    def test_share_of_sustained_examples(self):
        """sustain_share 0 leaves every example as it was (same draws); share 1 makes mono
        sustained music in close, light rooms or direct-path-only ones."""
        for i in range(6):
            with self.subTest(index=i):
                a = M.make_example("train", i, fs=48000)[3]
                b = M.make_example("train", i, fs=48000, sustain_share=0.0)[3]
                self.assertEqual(json.dumps(a, sort_keys=True, default=str), json.dumps(b, sort_keys=True, default=str))
                for min_drr in (M.SUSTAIN_TRAIN_MIN_DRR_DB, 6.0):
                    c = M.make_example("train", i, fs=48000, sustain_share=1.0, sustain_min_drr=min_drr)[3]
                    self.assertEqual(c["kind"], "sustain")
                    self.assertFalse(c["stereo"])
                    self.assertTrue(c["is_dry"] or (0.15 <= c["rt60"] < 0.7 and c["drr_db"] >= min_drr), c)

    def test_held_notes_in_ordinary_rooms(self):
        """held_share 0 leaves every example as it was; held_share 1 plays every music example from
        the sustained-note pieces, still as reverberant music in the usual rooms; the validation
        split never takes the option."""
        _, segs = M._load_dry()
        held = {s[0] for s in segs[("train", "music", "sustain")]}
        # input levels of the first music examples on this stand-in material, as mixed before the option
        # existed: the level is drawn after the dry material, so one extra draw there would move it
        levels_before = [-33.5682, -30.3239, -34.628, -16.9633]
        rt60s = []
        for i in range(8):
            with self.subTest(index=i):
                a = M.make_example("train", i, fs=48000, music_share=1.0, held_share=0.0)[3]
                if i < len(levels_before):
                    self.assertAlmostEqual(a["level_dbfs"], levels_before[i], places=3)
                self.assertFalse({d[0] for d in a["dry"]} & held)
                c = M.make_example("train", i, fs=48000, music_share=1.0, held_share=1.0)[3]
                self.assertEqual(c["kind"], "music")
                self.assertLessEqual({d[0] for d in c["dry"]}, held)
                rt60s.append(c["rt60"])
                v = M.make_example("val", i, fs=48000, held_share=1.0)[3]
                self.assertEqual(json.dumps(v, sort_keys=True, default=str),
                                 json.dumps(M.make_example("val", i, fs=48000)[3], sort_keys=True, default=str))
        self.assertGreater(max(rt60s), 0.7)       # not only the close, light rooms of the sustained examples

    def test_made_up_held_notes(self):
        """made_share 1 plays every sustained-note draw on made-up instruments: the sustained examples
        (close, light rooms) and the held-note music (the usual rooms) alike, and nothing else; the
        validation split never takes the option."""
        rt60s = []
        for i in range(6):
            with self.subTest(index=i):
                s = M.make_example("train", i, fs=48000, sustain_share=1.0, made_share=1.0)[3]
                self.assertEqual(s["kind"], "sustain")
                self.assertEqual([d[0] for d in s["dry"]], ["made"])
                self.assertTrue(s["is_dry"] or 0.15 <= s["rt60"] < 0.7, s)
                h = M.make_example("train", i, fs=48000, music_share=1.0, held_share=1.0, made_share=1.0)[3]
                self.assertEqual((h["kind"], [d[0] for d in h["dry"]]), ("music", ["made"]))
                rt60s.append(h["rt60"])
                # without the held-note draw the music stays the rendered pieces'
                m = M.make_example("train", i, fs=48000, music_share=1.0, made_share=1.0)[3]
                self.assertNotIn("made", [d[0] for d in m["dry"]])
                v = M.make_example("val", 3000 + i, fs=48000, force_mono=True, sustain=True, made_share=1.0)[3]
                self.assertNotIn("made", [d[0] for d in v["dry"]])
        self.assertGreater(max(rt60s), 0.7)

    def test_validation_folder_holds_the_group_apart(self):
        with contextlib.redirect_stdout(io.StringIO()):
            M.run_val(2, per_range=1, n_dry=1, n_sustain=2)
        with open(os.path.join(self.td.name, "val_audio", "manifest.json")) as f:
            clips = json.load(f)["clips"]
        self.assertEqual([c["id"] for c in clips], ["0000", "0001", "0002", "0003", "0004", "3000", "3001"])
        for c in clips:
            self.assertTrue(os.path.exists(os.path.join(self.td.name, "val_audio", c["input"])))
            if c["id"] >= "3000":
                self.assertEqual((c["group"], c["kind"]), ("sustain", "music"))
                self.assertTrue(0.3 <= c["rt60"] < 0.6 and c["drr_db"] >= 0.0, c)
            else:
                self.assertNotIn("group", c)
        with np.load(os.path.join(self.td.name, "shards", "val", "shard_00000.npz")) as z:
            self.assertEqual(z["x"].shape[0], 5)              # the group stays out of the shards


class SmallFolders(StandInFolder, unittest.TestCase):
    def test_a_small_folder_holds_the_clips_of_the_full_one(self):
        """The sizes make the first clips of each kind of the full layout, the same clips; a folder made
        earlier with more clips keeps none of its other shards or clips."""
        audio = os.path.join(self.td.name, "val_audio")
        shards = os.path.join(self.td.name, "shards", "val")
        with contextlib.redirect_stdout(io.StringIO()):
            M.run_val(2, per_range=2, n_dry=1, n_sustain=1)               # a stand-in "full" folder
        with open(os.path.join(audio, "manifest.json")) as f:
            full = {c["id"]: c for c in json.load(f)["clips"]}
        first = sf.read(os.path.join(audio, "0002_input.wav"))[0]
        for name in ("shard_00001.npz", "shard_00002.npz"):               # left by a bigger folder
            M.write_shard(os.path.join(shards, name), [np.zeros((1, 1))], [np.zeros((1, 1))], [0.0])
        with contextlib.redirect_stdout(io.StringIO()):
            M.run_val(2, per_range=2, n_dry=1, n_sustain=1, take=dict(per_range=1, n_sustain=0))
        with open(os.path.join(audio, "manifest.json")) as f:
            clips = json.load(f)["clips"]
        self.assertEqual([c["id"] for c in clips], ["0000", "0002", "0004", "0006", "0008"])
        for c in clips:
            self.assertEqual(json.dumps(c, sort_keys=True), json.dumps(full[c["id"]], sort_keys=True))
        np.testing.assert_array_equal(sf.read(os.path.join(audio, "0002_input.wav"))[0], first)
        self.assertEqual(sorted(os.listdir(audio)), sorted(["manifest.json"] + [
            "%s_%s.wav" % (c["id"], w) for c in clips for w in ("input", "target")]))
        self.assertEqual(os.listdir(shards), ["shard_00000.npz"])
        with np.load(os.path.join(shards, "shard_00000.npz")) as z:
            self.assertEqual(z["x"].shape[0], 5)

    def test_the_sizes_reach_the_folder_from_the_command_line(self):
        with contextlib.redirect_stdout(io.StringIO()):
            M.main(["--split", "dev", "--clips-per-range", "1", "--sustain-clips", "1", "--procs", "2"])
            M.main(["--split", "val", "--clips", "0,47,3000", "--procs", "2"])
        for folder, want in (("dev_audio", ["5000", "5050", "5100", "5150", "8000"]),
                             ("val_audio", ["0000", "0047", "3000"])):
            with open(os.path.join(self.td.name, folder, "manifest.json")) as f:
                self.assertEqual([c["id"] for c in json.load(f)["clips"]], want)


def dry_material_of_speech_only(folder):
    """Dry material of a manifest that lists training speech alone (as after prepare_dry.py --stages
    speech): mixing anything else stops with a message naming the stage to run."""
    os.makedirs(os.path.join(folder, "dry"))
    np.save(os.path.join(folder, "dry", "train_speech.npy"), np.zeros(48000 * 4, np.float32))
    man = dict(arrays={"train_speech.npy": {}},
               segments=[dict(split="train", kind="speech", array="train_speech.npy", offset=0,
                              length=48000 * 4, group="x", parts=[])])
    with open(os.path.join(folder, "dry", "manifest.json"), "w") as f:
        json.dump(man, f)


class MissingStages(unittest.TestCase):
    def test_a_missing_stage_is_named(self):
        """Dry material from only some stages: mixing says which prepare_dry.py stage to run."""
        with tempfile.TemporaryDirectory() as td:
            dry_material_of_speech_only(td)
            for split, stage in (("train", "synth"), ("val", "speech")):
                with self.subTest(split=split):
                    p = subprocess.run([sys.executable, M.__file__, "--data-dir", td, "--split", split,
                                        "--num-shards", "1", "--procs", "1"], capture_output=True, text=True)
                    self.assertNotEqual(p.returncode, 0)
                    self.assertIn("prepare_dry.py --stages " + stage, p.stderr)
                    self.assertNotIn("Traceback", p.stderr)


if __name__ == "__main__":
    unittest.main()
