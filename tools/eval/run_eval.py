#!/usr/bin/python3
"""Renders a validation set through the plug-in's processor and prints the score table.

  run_eval.py --render BUILD/roradurar_render --val DATA/val_audio --out /tmp/render [--jobs 4]
              [--param id=value ...]
  run_eval.py --weights W.f32 [--build-dir build-eval] --val ... --out ...
With --weights, the renderer is first built in BUILD-DIR with that weight file compiled in (the
file is copied to BUILD-DIR/eval_weights.f32, so later checkpoints only rebuild the weight text).

Every NNNN_input.wav of the validation folder is rendered with the given parameter values (the
plug-in's defaults otherwise) to OUT/NNNN_output.wav, then scored against NNNN_target.wav beside the
unprocessed input (score.py). The table is also written to OUT/scores.txt and the rows to
OUT/scores.json.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402


def build_renderer(weights, build_dir, build_jobs=3):
    """Copies WEIGHTS to a fixed path in BUILD_DIR, points the build at it and builds the
    renderer; for a new file only the weight text and the link are redone."""
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    os.makedirs(build_dir, exist_ok=True)
    target = os.path.join(build_dir, "eval_weights.f32")
    if os.path.abspath(weights) != os.path.abspath(target):
        shutil.copyfile(weights, target)
    # Configured every time: a folder configured earlier with another weight file would
    # otherwise render that file.
    subprocess.run(["cmake", "-S", repo, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", f"-DROR_WEIGHT_FILE={target}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "roradurar_render", "-j", str(build_jobs)],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "roradurar_render")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--render", help="renderer to run (default: the one built by --weights)")
    ap.add_argument("--weights", help="weight file to build the renderer with")
    ap.add_argument("--build-dir", default="build-eval", help="build folder for --weights")
    ap.add_argument("--build-jobs", type=int, default=3, help="parallel compile jobs of that build")
    ap.add_argument("--val", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--param", action="append", default=[])
    args = ap.parse_args()
    if args.weights:
        args.render = build_renderer(args.weights, args.build_dir, args.build_jobs)
    elif not args.render:
        ap.error("give --render or --weights")

    os.makedirs(args.out, exist_ok=True)
    inputs = sorted(glob.glob(os.path.join(args.val, "*_input.wav")))

    def render(path):
        name = os.path.basename(path)[: -len("_input.wav")]
        cmd = [args.render, path, os.path.join(args.out, f"{name}_output.wav")]
        for p in args.param:
            cmd += ["--param", p]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)

    with ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(render, inputs))

    rows = score.evaluate(args.val, args.out)
    text = score.table(rows)
    print(text)
    with open(os.path.join(args.out, "scores.txt"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(args.out, "scores.json"), "w") as f:
        json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
