"""Tests of run_eval.py: which clips it renders and scores, where it builds, its arguments.

Run: /usr/bin/python3 -m unittest tools/eval/test_run_eval.py   (from the repository root)
The render through the plug-in's processor runs when RORADURAR_RENDER names a built roradurar_render
(as ctest runs it); the other tests use a stand-in renderer that copies its input.
"""
import argparse
import contextlib
import io
import json
import os
import shutil
import stat
import sys
import tempfile
import unittest

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_eval  # noqa: E402
import score  # noqa: E402
from test_score import clip_folder  # noqa: E402

CLIPS = [("0000", 0.45, False, "speech"), ("0001", 0.5, False, "music"), ("0047", 0.7, False, "speech"),
         ("0094", 1.0, False, "speech"), ("0141", 1.3, False, "music"), ("0188", 0.0, True, "speech"),
         ("3000", 0.4, False, "music"), ("3001", 0.5, False, "music")]


class Folders(unittest.TestCase):
    """A data folder with a validation folder (DATA/val_audio) and a stand-in renderer that copies its
    input and notes its arguments."""

    def setUp(self):
        self.data = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.data)
        self.val = os.path.join(self.data, "val_audio")
        self.out = os.path.join(self.data, "render")
        os.makedirs(self.val)
        clip_folder(self.val, clips=CLIPS)
        self.calls = os.path.join(self.data, "calls.txt")
        self.fake = os.path.join(self.data, "fake_render")
        with open(self.fake, "w") as f:
            f.write('#!/bin/sh\necho "$@" >> "%s"\ncp "$1" "$2"\n' % self.calls)
        os.chmod(self.fake, os.stat(self.fake).st_mode | stat.S_IXUSR)

    def run_eval(self, *argv):
        with contextlib.redirect_stdout(io.StringIO()) as out:
            run_eval.main(["--data-dir", self.data, "--out", self.out] + list(argv))
        return out.getvalue()

    def rendered(self):
        return sorted(f[:4] for f in os.listdir(self.out) if f.endswith("_output.wav"))

    def scored(self):
        with open(os.path.join(self.out, "scores.json")) as f:
            return [r["name"] for r in json.load(f)]

    def calls_made(self):
        with open(self.calls) as f:
            return [line.split() for line in f.read().splitlines()]


class ClipChoice(Folders):
    def test_only_the_chosen_clips_are_rendered_and_scored(self):
        all_names = [c[0] for c in CLIPS]
        cases = [([], all_names),
                 (["--max-clips", "3"], score.choose_clips(score.manifest_clips(self.val), None, 3)),
                 (["--clips", "47,3001,0"], ["0000", "0047", "3001"]),
                 (["--clips", "0-1,3000-3001", "--max-clips", "2"], ["0000", "3000"])]
        for argv, want in cases:
            with self.subTest(argv=argv):
                shutil.rmtree(self.out, ignore_errors=True)
                text = self.run_eval("--render", self.fake, *argv)
                self.assertEqual(self.rendered(), want)
                self.assertEqual(self.scored(), want)
                with open(os.path.join(self.out, "scores.txt")) as f:
                    self.assertIn(f.read().strip(), text)
        self.assertEqual(len(cases[1][1]), 3)

    def test_outputs_of_an_earlier_run_are_not_scored(self):
        # a baseline rendered on every clip, then a candidate on a few in the same folder: the table
        # holds the chosen clips only
        self.run_eval("--render", self.fake)
        self.run_eval("--render", self.fake, "--clips", "94,188")
        self.assertEqual(len(self.rendered()), len(CLIPS))
        self.assertEqual(self.scored(), ["0094", "0188"])

    def test_parameters_reach_the_renderer(self):
        self.run_eval("--render", self.fake, "--clips", "0", "--param", "max_reduction=20", "--param", "bypass=1")
        (call,) = self.calls_made()
        self.assertEqual(call[0], os.path.join(self.val, "0000_input.wav"))
        self.assertEqual(call[2:], ["--param", "max_reduction=20", "--param", "bypass=1"])


class BuildFolder(Folders):
    def build(self, *argv):
        seen = []

        def fake_build(weights, build_dir, build_jobs=3):
            seen.append((weights, build_dir, build_jobs))
            return self.fake
        real = run_eval.build_renderer
        run_eval.build_renderer = fake_build
        try:
            self.run_eval("--weights", "w.f32", "--clips", "0", *argv)
        finally:
            run_eval.build_renderer = real
        return seen

    def test_the_renderer_is_built_in_the_data_folder_unless_told(self):
        ((weights, build_dir, jobs),) = self.build()
        self.assertEqual((weights, build_dir, jobs), ("w.f32", os.path.join(self.data, "eval-build"), 3))
        self.assertFalse(os.path.abspath(build_dir).startswith(run_eval.REPO + os.sep))
        elsewhere = os.path.join(self.data, "b2")
        self.assertEqual(self.build("--build-dir", elsewhere, "--build-jobs", "2"), [("w.f32", elsewhere, 2)])


class Arguments(Folders):
    def error(self, argv):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as cm:
            run_eval.main(["--data-dir", self.data, "--out", self.out] + argv)
        self.assertEqual(cm.exception.code, 2)
        return err.getvalue()

    def test_argument_errors_say_what_is_wrong(self):
        empty = os.path.join(self.data, "empty")
        os.makedirs(empty)
        cases = [([], "one of the arguments --weights --render is required"),
                 (["--render", self.fake, "--weights", "w.f32"], "not allowed with argument"),
                 (["--render", self.fake, "--max-clips", "0"], "--max-clips must be at least 1"),
                 (["--render", self.fake, "--clips", "0002"], "--clips: no clip 0002 in the manifest"),
                 (["--render", self.fake, "--clips", "1,a"], "--clips: not a clip number or range: 'a'"),
                 (["--render", self.fake, "--val", empty], "--val: no manifest.json in " + empty)]
        for argv, message in cases:
            with self.subTest(argv=argv):
                self.assertIn(message, self.error(argv))
        self.assertFalse(os.path.exists(self.out))     # nothing rendered

    def test_help_explains_every_option(self):
        ap = run_eval.build_parser()
        formatter = ap._get_formatter()
        for action in ap._actions:
            with self.subTest(option=action.dest):
                self.assertTrue(action.help and len(action.help) > 10, action.dest)
                if action.default not in (None, False, [], argparse.SUPPRESS):
                    self.assertIn("(default: %(default)s)", formatter._get_help_string(action))


@unittest.skipUnless(os.environ.get("RORADURAR_RENDER"), "RORADURAR_RENDER names no built renderer")
class PluginRender(unittest.TestCase):
    def test_a_few_clips_through_the_plug_in(self):
        with tempfile.TemporaryDirectory() as data:
            val, out = os.path.join(data, "val_audio"), os.path.join(data, "render")
            os.makedirs(val)
            clip_folder(val, clips=CLIPS, fs=48000)
            with contextlib.redirect_stdout(io.StringIO()):
                run_eval.main(["--data-dir", data, "--render", os.environ["RORADURAR_RENDER"], "--out", out,
                               "--max-clips", "2", "--jobs", "2"])
            want = score.choose_clips(score.manifest_clips(val), None, 2)
            self.assertEqual(sorted(f[:4] for f in os.listdir(out) if f.endswith("_output.wav")), want)
            with open(os.path.join(out, "scores.json")) as f:
                rows = json.load(f)
            self.assertEqual([r["name"] for r in rows], want)
            for name in want:
                x, fs = sf.read(os.path.join(val, f"{name}_input.wav"))
                y, fs_out = sf.read(os.path.join(out, f"{name}_output.wav"))
                self.assertEqual((len(y), fs_out), (len(x), fs))
                self.assertTrue(np.all(np.isfinite(y)) and np.max(np.abs(y)) > 0.0)


if __name__ == "__main__":
    unittest.main()
