"""Tests of run_eval.py: which clips it renders and scores, how and where it builds, its arguments.

Run: /usr/bin/python3 -m unittest tools/eval/test_run_eval.py   (from the repository root)
The render through the plug-in's processor runs when RORADURAR_RENDER names a built roradurar_render
(as ctest runs it); the other tests use a stand-in renderer that copies its input; the build's tests
use stand-in commands for cmake (and one real cmake run, refused at once), never a real build.
"""
import argparse
import contextlib
import io
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_eval  # noqa: E402
import reference  # noqa: E402   (tools/network, on the path run_eval sets)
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


class TerminalOut(io.StringIO):
    def isatty(self):
        return True


NINJA_LIKE = ("import sys\n"
              "print('-- Configuring done')\n"
              "print('[1/3] Building CXX object CMakeFiles/x.dir/a.cpp.o')\n"
              "print('a.cpp:3:1: warning: unused variable', file=sys.stderr)\n"
              "print('[2/3] Generating ' + ', '.join('BinaryData%d.cpp' % i for i in range(30)))\n"
              "print('[3/3] Linking CXX executable roradurar_render')\n")


class BuildStep(unittest.TestCase):
    """One step of the build, run with stand-in commands: what is shown, what is kept."""

    def step(self, code, out, rc=0):
        """Runs CODE as the step's command; keeps what it wrote to stderr and to its log in self.err
        and self.log."""
        cmd = [sys.executable, "-u", "-c", code + f"sys.exit({rc})\n"]
        err = io.StringIO()
        with tempfile.TemporaryDirectory() as d, open(os.path.join(d, "build.log"), "w") as log:
            try:
                with contextlib.redirect_stderr(err), mock.patch.dict(os.environ, {"COLUMNS": "70"}):
                    run_eval.run_build_step(cmd, "the step", log, out)
            finally:
                log.close()
                with open(log.name) as f:
                    self.log = f.read()
                self.err = err.getvalue()

    def test_only_the_progress_lines_are_shown_and_everything_is_logged(self):
        long_line = "[2/3] Generating " + ", ".join("BinaryData%d.cpp" % i for i in range(30))
        cases = [(io.StringIO(), run_eval.LONGEST_LINE,
                  "  [1/3] Building CXX object CMakeFiles/x.dir/a.cpp.o\n"
                  "  %s ...\n"
                  "  [3/3] Linking CXX executable roradurar_render\n"),
                 (TerminalOut(), 69,        # a terminal's width (COLUMNS=70) less one
                  "\r\033[K  [1/3] Building CXX object CMakeFiles/x.dir/a.cpp.o"
                  "\r\033[K  %s ..."
                  "\r\033[K  [3/3] Linking CXX executable roradurar_render\n")]
        for out, width, want in cases:
            with self.subTest(tty=out.isatty()):
                self.step(NINJA_LIKE, out)
                self.assertEqual(self.err, "")
                self.assertEqual(out.getvalue(), want % long_line[:width - 6])
                shown = out.getvalue().replace("\r\033[K", "\n").split("\n")
                self.assertTrue(all(len(line) <= width for line in shown))
                self.assertTrue(self.log.startswith("$ " + sys.executable + " -u -c "))
                for line in ("-- Configuring done", "warning: unused variable", long_line, "[3/3] Linking"):
                    self.assertIn(line, self.log)

    def test_a_failed_step_shows_its_last_lines_and_says_where_the_rest_is(self):
        code = ("import sys\n"
                "for i in range(100): print('[%d/200] Building CXX object f%d.cpp.o' % (i + 1, i))\n"
                "print('FAILED: f100.cpp.o', file=sys.stderr)\n"
                "print('f100.cpp:1:1: error: expected declaration')\n")
        out = io.StringIO()
        with self.assertRaises(run_eval.BuildFailed) as cm:
            self.step(code, out, rc=3)
        message = str(cm.exception)
        self.assertNotIn("\n", message)
        self.assertRegex(message, r"^building the renderer failed: the step exited with code 3 \(the last lines "
                                  r"of its output are above, all of it in .*build\.log\)$")
        err = self.err
        self.assertTrue(err.endswith("  | FAILED: f100.cpp.o\n  | f100.cpp:1:1: error: expected declaration\n"), err)
        self.assertEqual(len(err.splitlines()), run_eval.TAIL_LINES)
        self.assertNotIn("f61.cpp.o", err)      # 102 lines: the last 40 begin with f62
        self.assertIn("  | [63/200] Building CXX object f62.cpp.o\n", err)
        self.assertIn("[100/200] Building CXX object f99.cpp.o", out.getvalue())
        self.assertIn("f0.cpp.o", self.log)

    def test_a_command_that_cannot_start_is_a_build_failure(self):
        with tempfile.TemporaryDirectory() as d, open(os.path.join(d, "build.log"), "w") as log:
            with self.assertRaises(run_eval.BuildFailed) as cm:
                run_eval.run_build_step([os.path.join(d, "no-cmake")], "cmake's configure step", log, io.StringIO())
        self.assertEqual(str(cm.exception), "building the renderer failed: cmake's configure step could not be "
                                            "started (No such file or directory)")


class Build(Folders):
    """build_renderer with a stand-in cmake on the PATH, and the script's failures as a user sees them."""

    def setUp(self):
        super().setUp()
        self.weights = os.path.join(self.data, "w.f32")
        with open(self.weights, "wb") as f:
            f.truncate(reference.TOTAL_VALUES * 4)
        self.build_dir = os.path.join(self.data, "eval-build")

    def fake_cmake(self, build_rc):
        bin_dir = os.path.join(self.data, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        cmake = os.path.join(bin_dir, "cmake")
        with open(cmake, "w") as f:
            f.write('#!/bin/sh\necho "$@" >> "%s"\n'
                    'if [ "$1" = --build ]; then\n'
                    '  echo "[1/2] Building CXX object render.cpp.o"\n'
                    '  echo "render.cpp:9:1: error: expected declaration" >&2\n'
                    '  echo "[2/2] Linking CXX executable roradurar_render"\n'
                    '  exit %d\n'
                    'fi\necho "-- Generating done"\n' % (self.calls, build_rc))
        os.chmod(cmake, 0o755)
        return mock.patch.dict(os.environ, {"PATH": bin_dir + os.pathsep + os.environ["PATH"]})

    def test_the_build_says_what_it_builds_shows_its_progress_and_its_time(self):
        out = io.StringIO()
        with self.fake_cmake(0):
            render = run_eval.build_renderer(self.weights, self.build_dir, 2, out)
        self.assertEqual(render, os.path.join(self.build_dir, "roradurar_render"))
        lines = out.getvalue().splitlines()
        self.assertEqual(lines[0], f"building the renderer in {self.build_dir} with the weight file {self.weights} "
                                   "(2 compile jobs): the first build in a folder takes a few minutes, later ones "
                                   "only redo the weight text and the link")
        self.assertEqual(lines[1:3], ["  [1/2] Building CXX object render.cpp.o",
                                      "  [2/2] Linking CXX executable roradurar_render"])
        self.assertRegex(lines[3], r"^built the renderer in \d+ s: " + re.escape(render) + "$")
        self.assertEqual(len(lines), 4)
        configure, build = self.calls_made()
        self.assertIn("-DROR_WEIGHT_FILE=" + os.path.join(self.build_dir, "eval_weights.f32"), configure)
        self.assertEqual(build, ["--build", self.build_dir, "--target", "roradurar_render", "-j", "2"])
        with open(os.path.join(self.build_dir, "eval_build.log")) as f:
            self.assertIn("render.cpp:9:1: error: expected declaration", f.read())

    def script(self, *argv):
        """run_eval.py as a user runs it: exit code, stdout, stderr."""
        p = subprocess.run([sys.executable, run_eval.__file__, "--data-dir", self.data, "--out", self.out] + list(argv),
                           capture_output=True, text=True)
        return p.returncode, p.stdout, p.stderr

    def test_a_failed_build_ends_the_script_with_one_line(self):
        short = os.path.join(self.data, "short.f32")
        with open(short, "wb") as f:
            f.write(b"\0" * 40)
        missing = os.path.join(self.data, "none.f32")
        log = os.path.join(self.build_dir, "eval_build.log")
        cases = [(missing, "--weights: no weight file " + missing),
                 (short, f"--weights: {short} holds 40 bytes, not the {reference.TOTAL_VALUES * 4} of a weight file "
                         f"({reference.TOTAL_VALUES} float32 values)"),
                 (self.weights, "building the renderer failed: cmake --build exited with code 2 (the last lines of "
                                f"its output are above, all of it in {log})")]
        for weights, message in cases:
            with self.subTest(message=message), self.fake_cmake(2):
                rc, out, err = self.script("--weights", weights)
                if weights == self.weights:
                    self.assertIn("  | render.cpp:9:1: error: expected declaration\n", err)
                    self.assertIn("  [2/2] Linking CXX executable roradurar_render", out)
                else:
                    self.assertEqual(out, "")      # refused before building
                    self.assertFalse(os.path.exists(self.calls))
                self.assertEqual(rc, 1)
                self.assertEqual(err.splitlines()[-1], message)
                self.assertNotIn("Traceback", err)
                self.assertNotIn("built the renderer", out)
                self.assertFalse(os.path.exists(self.out))

    @unittest.skipUnless(shutil.which("cmake"), "no cmake")
    def test_a_real_cmake_failure_ends_the_script_with_one_line(self):
        # a build folder configured earlier with another generator: cmake refuses it at once
        os.makedirs(self.build_dir)
        with open(os.path.join(self.build_dir, "CMakeCache.txt"), "w") as f:
            f.write(f"CMAKE_GENERATOR:INTERNAL=Unix Makefiles\nCMAKE_HOME_DIRECTORY:INTERNAL={run_eval.REPO}\n")
        rc, out, err = self.script("--weights", self.weights)
        self.assertEqual(rc, 1)
        self.assertIn("Does not match the generator used previously: Unix Makefiles", err)
        self.assertEqual(err.splitlines()[-1],
                         "building the renderer failed: cmake's configure step exited with code 1 (the last lines "
                         f"of its output are above, all of it in {os.path.join(self.build_dir, 'eval_build.log')})")
        self.assertNotIn("Traceback", err)
        self.assertTrue(out.startswith(f"building the renderer in {self.build_dir} with the weight file"))
        self.assertFalse(os.path.exists(self.out))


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
