#!/usr/bin/python3
"""Renders a validation set through the plug-in's processor and prints the score table.

  run_eval.py --render BUILD/roradurar_render --val /work/data/val_audio --out /tmp/render [--jobs 4]
              [--param id=value ...]

Every NNNN_input.wav of the validation folder is rendered with the given parameter values (the
plug-in's defaults otherwise) to OUT/NNNN_output.wav, then scored against NNNN_target.wav beside the
unprocessed input (score.py). The table is also written to OUT/scores.txt and the rows to
OUT/scores.json.
"""
import argparse
import glob
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--render", required=True)
    ap.add_argument("--val", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--param", action="append", default=[])
    args = ap.parse_args()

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
