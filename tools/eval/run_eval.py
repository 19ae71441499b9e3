#!/usr/bin/python3
"""Renders validation clips through the plug-in's processor and prints the score table.

  run_eval.py --weights W.f32 --out OUT [--val DATA/val_audio] [--max-clips N | --clips LIST]
  run_eval.py --render BUILD/roradurar_render --out OUT ...
With --weights, the renderer is first built in --build-dir (default DATA/eval-build, outside the
repository) with that weight file compiled in (the file is copied to BUILD-DIR/eval_weights.f32, so
later checkpoints only rebuild the weight text). With --render, an existing build's renderer is run
as it is, with the weights it was built with.

Every chosen NNNN_input.wav of the validation folder is rendered with the given parameter values
(the plug-in's defaults otherwise) to OUT/NNNN_output.wav, then scored against NNNN_target.wav
beside the unprocessed input (score.py). The table is also written to OUT/scores.txt and the rows
to OUT/scores.json. The clip choice depends only on the folder's manifest, so two weight files
evaluated with the same --clips / --max-clips on the same folder are scored on the same clips.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "training"))
import datadir  # noqa: E402
import score  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build_renderer(weights, build_dir, build_jobs=3):
    """Copies WEIGHTS to a fixed path in BUILD_DIR, points the build at it and builds the
    renderer; for a new file only the weight text and the link are redone."""
    os.makedirs(build_dir, exist_ok=True)
    target = os.path.join(build_dir, "eval_weights.f32")
    if os.path.abspath(weights) != os.path.abspath(target):
        shutil.copyfile(weights, target)
    # Configured every time: a folder configured earlier with another weight file would
    # otherwise render that file.
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", f"-DROR_WEIGHT_FILE={target}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "roradurar_render", "-j", str(build_jobs)],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "roradurar_render")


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
        args.render = build_renderer(args.weights, args.build_dir or datadir.path("eval-build"), args.build_jobs)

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
