#!/usr/bin/python3
"""Renders validation clips through the plug-in's processor and prints the score table.

  run_eval.py --weights W.f32 --out OUT [--val DATA/val_audio] [--max-clips N | --clips LIST]
  run_eval.py --render BUILD/roradurar_render --out OUT ...
With --weights, the renderer is first built in --build-dir (default DATA/eval-build, outside the
repository) with that weight file compiled in (the file is copied to BUILD-DIR/eval_weights.f32, so
later checkpoints only rebuild the weight text): a few minutes the first time in a folder, its
progress printed, its whole output kept in BUILD-DIR/eval_build.log. With --render, an existing
build's renderer is run as it is, with the weights it was built with.

Every chosen NNNN_input.wav of the validation folder is rendered with the given parameter values
(the plug-in's defaults otherwise) to OUT/NNNN_output.wav, then scored against NNNN_target.wav
beside the unprocessed input (score.py). The table is also written to OUT/scores.txt and the rows
to OUT/scores.json. The clip choice depends only on the folder's manifest, so two weight files
evaluated with the same --clips / --max-clips on the same folder are scored on the same clips.
"""
import argparse
import collections
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "training"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "network"))
import datadir  # noqa: E402
import reference  # noqa: E402
import score  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class BuildFailed(Exception):
    """The renderer could not be built; the message says why in one line."""


PROGRESS = re.compile(r"\[\d+/\d+\] ")     # Ninja's "[12/130] Building CXX object ..."
TAIL_LINES = 40
LONGEST_LINE = 160      # progress lines are cut there (a terminal's width on a terminal)


def run_build_step(cmd, what, log, out=None):
    """Runs one step of the build (CMD, called WHAT in messages), its output (stdout and stderr)
    appended to the open file LOG. Ninja's progress lines are printed to OUT (default stdout): one
    line each, or on a terminal one line rewritten in place. If the step fails, the last lines of
    its output are printed to stderr and BuildFailed says where the rest is."""
    out = out or sys.stdout
    tty = out.isatty()
    width = shutil.get_terminal_size().columns - 1 if tty else LONGEST_LINE
    tail = collections.deque(maxlen=TAIL_LINES)
    log.write("$ " + shlex.join(cmd) + "\n")
    log.flush()
    shown = False
    try:
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                errors="replace", bufsize=1)
    except OSError as e:
        raise BuildFailed(f"building the renderer failed: {what} could not be started ({e.strerror})") from None
    with proc:
        for line in proc.stdout:
            log.write(line)
            line = line.rstrip("\n")
            tail.append(line)
            if PROGRESS.match(line):
                shown_line = "  " + line if len(line) + 2 <= width else "  " + line[:width - 6] + " ..."
                out.write("\r\033[K" + shown_line if tty else shown_line + "\n")
                out.flush()
                shown = True
    log.flush()
    if tty and shown:
        out.write("\n")
        out.flush()
    if proc.returncode != 0:
        sys.stderr.write("".join(f"  | {line}\n" for line in tail))
        raise BuildFailed(f"building the renderer failed: {what} exited with code {proc.returncode} "
                          f"(the last lines of its output are above, all of it in {log.name})")


def build_renderer(weights, build_dir, build_jobs=3, out=None):
    """Copies WEIGHTS to a fixed path in BUILD_DIR, points the build at it and builds the
    renderer; for a new file only the weight text and the link are redone. The build's output
    goes to BUILD_DIR/eval_build.log, its progress to OUT (default stdout)."""
    out = out or sys.stdout
    if not os.path.isfile(weights):
        raise BuildFailed(f"--weights: no weight file {weights}")
    size = os.path.getsize(weights)
    if size != reference.TOTAL_VALUES * 4:
        raise BuildFailed(f"--weights: {weights} holds {size} bytes, not the {reference.TOTAL_VALUES * 4} "
                          f"of a weight file ({reference.TOTAL_VALUES} float32 values)")
    os.makedirs(build_dir, exist_ok=True)
    print(f"building the renderer in {build_dir} with the weight file {weights} ({build_jobs} compile jobs): "
          "the first build in a folder takes a few minutes, later ones only redo the weight text and the link",
          file=out, flush=True)
    start = time.monotonic()
    target = os.path.join(build_dir, "eval_weights.f32")
    if os.path.abspath(weights) != os.path.abspath(target):
        shutil.copyfile(weights, target)
    with open(os.path.join(build_dir, "eval_build.log"), "w") as log:
        # Configured every time: a folder configured earlier with another weight file would
        # otherwise render that file.
        run_build_step(["cmake", "-S", REPO, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        f"-DROR_WEIGHT_FILE={target}"], "cmake's configure step", log, out)
        run_build_step(["cmake", "--build", build_dir, "--target", "roradurar_render", "-j", str(build_jobs)],
                       "cmake --build", log, out)
    render = os.path.join(build_dir, "roradurar_render")
    print(f"built the renderer in {time.monotonic() - start:.0f} s: {render}", file=out, flush=True)
    return render


class HelpFormatter(argparse.ArgumentDefaultsHelpFormatter):
    """Shows an option's default where it has one (not for flags and options without a value)."""

    def _get_help_string(self, action):
        if action.default is None or action.default is False or action.default == []:
            return action.help
        return super()._get_help_string(action)


def build_parser():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], formatter_class=HelpFormatter)
    datadir.add_option(ap)
    which = ap.add_mutually_exclusive_group(required=True)
    which.add_argument("--weights", help="weight file to build the renderer with (in --build-dir)")
    which.add_argument("--render",
                       help="renderer to run instead of building one: an existing build's roradurar_render "
                            "(BUILD/roradurar_render), with the weights it was built with")
    ap.add_argument("--build-dir", default=None,
                    help="build folder of --weights (default: DATA/eval-build, in the data folder)")
    ap.add_argument("--build-jobs", type=int, default=3, help="parallel compile jobs of that build")
    ap.add_argument("--val", default=None,
                    help="folder of the clips and their manifest.json (default: DATA/val_audio; "
                         "DATA/dev_audio holds the development clips)")
    ap.add_argument("--out", required=True, help="folder for the rendered clips and the scores")
    ap.add_argument("--jobs", type=int, default=4, help="clips rendered at once")
    ap.add_argument("--param", action="append", default=[], metavar="ID=VALUE",
                    help="a plug-in parameter for the render in its own units, e.g. --param max_reduction=20 "
                         "(repeatable; the plug-in's defaults otherwise)")
    score.add_clip_options(ap)
    return ap


def main(argv=None):
    ap = build_parser()
    args = ap.parse_args(argv)
    datadir.use(args.data_dir)
    args.val = args.val or datadir.path("val_audio")
    if not os.path.exists(os.path.join(args.val, "manifest.json")):
        ap.error(f"--val: no manifest.json in {args.val} (make_dataset.py --split val makes it)")
    names = score.chosen_names(ap, args, args.val)
    if names is None:
        names = [score.clip_name(it) for it in score.manifest_clips(args.val)]
    if args.weights:
        try:
            args.render = build_renderer(args.weights, args.build_dir or datadir.path("eval-build"), args.build_jobs)
        except BuildFailed as e:
            sys.exit(str(e))

    os.makedirs(args.out, exist_ok=True)
    print(f"rendering {len(names)} clips of {args.val} with {args.render}", flush=True)

    def render(name):
        cmd = [args.render, os.path.join(args.val, f"{name}_input.wav"), os.path.join(args.out, f"{name}_output.wav")]
        for p in args.param:
            cmd += ["--param", p]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)

    with ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(render, names))

    rows = score.evaluate(args.val, args.out, names)
    text = score.table(rows)
    print(text)
    with open(os.path.join(args.out, "scores.txt"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(args.out, "scores.json"), "w") as f:
        json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
