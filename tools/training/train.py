"""Resumable CPU training of the RoraduRar2 mask network.

Data: <data>/{train,val}/shard_XXXXX.npz with
    x    float16 [B, T, 256]  network input features of frame t
    u    float16 [B, T, 256]  target mask of frame t
    rt60 float32 [B]
The plug-in applies the mask computed at frame t to the frame 3 hops older, so
logits[t] are trained against u[t - 3] (binary cross-entropy with logits).

Checkpoints: <ckpt>/last.pt (model + optimizer + step + hours + the run's options), resumed
automatically when the options that decide what is trained match, and beside it <ckpt>/last.f32,
the weight file of the same step. Without a checkpoint the model starts from --init (by default
the repository weight file, read only). Validation every --val-every steps; on improvement
<ckpt>/best.f32 (weight file, atomic) and <ckpt>/best.json. Nothing is written into the repository.

A run whose data is missing (training shards, or the dry material with --render-loss; validation
shards) is refused before anything is written, naming what to make and the command that makes it.
SIGTERM ends a run at any point: after the step in progress, saving the checkpoint, or at once when
no step has been trained yet (a checkpoint folder that the run made is then removed again). A
reader or mixing process of the training data that dies ends the run with a message.

Run with Debian's python:  OMP_WAIT_POLICY=PASSIVE /usr/bin/python3 tools/training/train.py --threads 6
"""
import argparse
import contextlib
import glob
import json
import math
import multiprocessing
import multiprocessing.pool
import os
import queue
import shutil
import signal
import sys
import threading
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import datadir  # noqa: E402
from make_dataset import MUSIC_SHARE, SUSTAIN_TRAIN_MIN_DRR_DB  # noqa: E402
from maskgain import (DELAY, GAIN_TABLE, MASK_DEV_DB, MASK_MEAN_DB, mask_gain,  # noqa: E402,F401
                      mask_level_db)
from model import MaskNetwork  # noqa: E402
from weights_io import export_weights, import_weights  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RT60_RANGES = ((0.3, 0.6), (0.6, 0.9), (0.9, 1.2), (1.2, 1.5))
# reported besides the ranges: "dry" (rt60 < 0.3, e.g. 0 = direct path only) and ">1.5"
EXTRA_RANGES = (("dry", -1.0, 0.3), (">1.5", 1.5 + 1e-6, 1e9))


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def list_shards(folder):
    return sorted(glob.glob(os.path.join(folder, "shard_*.npz")))


def load_shard(path):
    with np.load(path) as z:
        x = np.asarray(z["x"])
        u = np.asarray(z["u"])
        rt = np.asarray(z["rt60"]) if "rt60" in z.files else np.zeros(x.shape[0], np.float32)
    if x.ndim != 3 or x.shape[-1] != 256 or u.shape != x.shape:
        raise ValueError(f"{path}: bad shapes {x.shape} {u.shape}")
    return x, u, rt


def in_rt60_range(rt, rt60_range):
    """Which examples of a shard (RT60s rt) a stream takes: all without a range, else those with
    an RT60 in [lo, hi] and the direct-path-only ones (RT60 0)."""
    rt = np.asarray(rt)
    if rt60_range is None:
        return np.ones(rt.shape, dtype=bool)
    return (rt == 0.0) | ((rt >= rt60_range[0]) & (rt <= rt60_range[1]))


class TrainStream:
    """Endless batches of random crops. Each epoch re-scans the shard folder, visits the
    shards in random order, pools --pool shards at a time and shuffles their examples."""

    def __init__(self, folder, batch, crop, pool, seed, rt60_range=None):
        self.folder, self.batch, self.crop, self.pool = folder, batch, crop, pool
        self.rt60_range = rt60_range
        self.rng = np.random.default_rng(seed)
        self.q = queue.Queue(maxsize=8)
        self.epoch = 0
        self.n_shards = 0
        t = threading.Thread(target=self._run, daemon=True)
        t.start()

    def _run(self):
        while True:
            shards = list_shards(self.folder)
            if not shards:
                time.sleep(30)
                continue
            self.n_shards = len(shards)
            self.epoch += 1
            served = 0
            order = self.rng.permutation(len(shards))
            for g in range(0, len(order), self.pool):
                xs, us = [], []
                for i in order[g:g + self.pool]:
                    try:
                        x, u, rt = load_shard(shards[i])
                    except Exception as e:  # shard being written, damaged, ...
                        print("skip shard", shards[i], e, flush=True)
                        continue
                    keep = in_rt60_range(rt, self.rt60_range)
                    xs.append(x[keep])
                    us.append(u[keep])
                if not xs:
                    continue
                x = np.concatenate(xs)
                u = np.concatenate(us)
                if x.shape[0] < self.batch:
                    continue
                T = x.shape[1]
                L = min(self.crop, T)
                perm = self.rng.permutation(x.shape[0])
                for b in range(0, len(perm) - self.batch + 1, self.batch):
                    idx = perm[b:b + self.batch]
                    starts = self.rng.integers(0, T - L + 1, size=len(idx))
                    xb = np.stack([x[i, s:s + L] for i, s in zip(idx, starts)]).astype(np.float32)
                    ub = np.stack([u[i, s:s + L] for i, s in zip(idx, starts)]).astype(np.float32)
                    self.q.put((xb, ub))
                    served += 1
            if served == 0:   # e.g. an RT60 range no example lies in: say so rather than wait silently
                print(f"no batch of {self.batch} examples in {self.folder}"
                      + (f" with an RT60 in {self.rt60_range}" if self.rt60_range else ""), flush=True)
                time.sleep(30)

    def get(self):
        return self.q.get()

    def progress(self):
        return f"epoch {self.epoch} shards {self.n_shards}"


class StopRequest:
    """The SIGTERM handler of a run: notes the signal. True once a stop is asked for; the run looks at
    it between steps, while it waits for data and in validation."""

    def __init__(self):
        self.signum = None

    def __call__(self, signum, frame):
        self.signum = signum

    def __bool__(self):
        return self.signum is not None


class DataFailure(Exception):
    """No batch can come any more: what produces them has died."""


class Feed:
    """The training loop's end of a batch stream (TrainStream, rendered.AudioStream). A thread of its
    own takes the stream's batches, so that the loop waits for them in short polls: a stop request
    ends the wait at once, and when a thread or a process that the stream started has ended (a mixing
    process that crashed, a reader thread stopped by an error) the wait ends with what happened
    instead of lasting for ever. Those threads and processes run for as long as the stream does, so
    any of them ending is a failure."""

    POLL = 0.2   # seconds between looks at the stop request and at the stream's workers

    def __init__(self, make_stream, what):
        threads, procs = set(threading.enumerate()), set(multiprocessing.active_children())
        self.stream = make_stream()
        self.threads = [t for t in threading.enumerate() if t not in threads]
        self.procs = [p for p in multiprocessing.active_children() if p not in procs]
        self.what = what
        self.q = queue.Queue(maxsize=1)
        self.closed = threading.Event()
        self.error = None
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        try:
            while not self.closed.is_set():
                batch = self.stream.get()
                while not self.closed.is_set():
                    try:
                        self.q.put(batch, timeout=self.POLL)
                        break
                    except queue.Full:
                        pass
        except Exception as e:
            self.error = f"{type(e).__name__}: {e}"

    def failure(self):
        """Why no batch can come any more, or None while the stream's workers all run."""
        if self.error is not None:
            return f"the {self.what} failed: {self.error}"
        for p in self.procs:
            if p.exitcode is not None:
                return (f"{p.name} (pid {p.pid}), a process of the {self.what}, ended with exit code {p.exitcode}, "
                        f"so no more batches can come (what it said, if anything, is above)")
        for t in self.threads:
            if not t.is_alive():
                return (f"thread {t.name} of the {self.what} ended, so no more batches can come (its error, "
                        f"if any, is above)")
        return None

    def get(self, stop):
        """The next batch, or None once `stop` is true; raises DataFailure when no batch can come."""
        while not stop:
            try:
                return self.q.get(timeout=self.POLL)
            except queue.Empty:
                problem = self.failure()
                if problem is not None:
                    raise DataFailure(problem)
        return None

    def progress(self):
        return self.stream.progress()

    def close(self):
        """Ends the thread of the feed and the processes of the stream (a mixing pool's workers)."""
        self.closed.set()
        pool = getattr(self.stream, "pool", None)
        if isinstance(pool, multiprocessing.pool.Pool):
            pool.terminate()
        for p in self.procs:
            if p.exitcode is None:
                p.terminate()
                p.join(5.0)


def range_name(r60):
    for lo, hi in RT60_RANGES:
        if lo <= r60 < hi or (hi == RT60_RANGES[-1][1] and r60 == hi):
            return f"{lo:.1f}-{hi:.1f}"
    for name, lo, hi in EXTRA_RANGES:
        if lo <= r60 < hi:
            return name
    return None


BAND_WIDTHS = torch.tensor([1.0] * 210 + [2.0] * 30 + [4.0] * 16)
WEIGHT_FLOOR = 0.1


def energy_weights(x, alpha):
    """Per-element loss weights from the input features x [B, T, 256] of the gained frames.

    A band counts with its number of bins times (its magnitude / the example's mean bin
    magnitude) ** alpha, plus a floor so quiet bands still learn: errors on loud bands cost
    more output error than errors on bands near the noise floor."""
    v = torch.exp(14.0 * x - 14.0)                                   # band mean magnitude
    mean = (v * BAND_WIDTHS).sum(dim=(1, 2), keepdim=True) / (BAND_WIDTHS.sum() * x.shape[1])
    r = v / mean.clamp_min(1e-12)
    return BAND_WIDTHS * (r.pow(alpha) + WEIGHT_FLOOR)


def bce_delayed(logits, u, x=None, alpha=0.0, dims=None):
    """logits[:, t] vs u[:, t - 3] for t >= 3, averaged over dims (all when None). Plain mean
    when alpha is 0, else weighted by energy_weights of the gained frame t - 3 (x holds the features)."""
    b = F.binary_cross_entropy_with_logits(logits[:, DELAY:], u[:, :-DELAY], reduction="none")
    dims = dims if dims is not None else tuple(range(b.dim()))
    if alpha <= 0.0:
        return b.mean(dim=dims)
    w = energy_weights(x[:, :-DELAY], alpha)
    return (w * b).sum(dim=dims) / w.sum(dim=dims)


GAIN_TARGETS = ("plugin", "wiener")


def early_share(u):
    """s = xi / (1 + xi), the early share of a band's power, from target mask values u (xi held
    to the targets' own range of +-80 dB)."""
    xi_db = mask_level_db(u).clamp(-80.0, 80.0)
    return torch.sigmoid(xi_db * (math.log(10.0) / 10.0))


def gained_frame_energy(x):
    """Energy share of each band of the gained frames from their features x [B, T, 256]: band
    mean magnitude squared times the band's bin count, normalised per example."""
    e = torch.exp(2.0 * (14.0 * x - 14.0)) * BAND_WIDTHS.to(x.dtype)
    return e / e.sum(dim=(1, 2), keepdim=True).clamp_min(1e-30)


def gain_mse_delayed(logits, u, x, per_example=False, target="plugin"):
    """Output error of the gains of sigmoid(logits[t]) on the gained frame t - 3, weighted by that
    frame's energy (band mean magnitude squared times the band's bin count, normalised per
    example). Mean over the batch, or one figure per example.

    target "plugin": squared difference to the gain the plug-in gives the target mask u[t - 3],
    the error relative to what the target mask would give.
    target "wiener": the expected squared error of the output against the early part,
    (1 - g)^2 s + g^2 (1 - s) with s = xi / (1 + xi) the early share of the band's power (xi from
    u[t - 3]); its minimum, g = s, is the least-squares gain, stronger than the gain curve's own
    gain at the same xi. Shifted by -s(1 - s) so that 0 is the minimum: (g - s)^2."""
    g = mask_gain(torch.sigmoid(logits[:, DELAY:]))
    with torch.no_grad():
        if target == "plugin":
            gt = mask_gain(u[:, :-DELAY])
        elif target == "wiener":
            gt = early_share(u[:, :-DELAY])
        else:
            raise ValueError(f"unknown gain target {target!r}")
        e = gained_frame_energy(x[:, :-DELAY])
    err = (e * (g - gt) ** 2).sum(dim=(1, 2))
    return err if per_example else err.mean()


def gain_log_error(logits, u, x, floor, per_example=False):
    """Per example, ln of the whole expected output error against the early part relative to the
    input energy: sum over bands of e * ((g - s)^2 + s (1 - s)), the least-squares gain's own
    error s (1 - s) included (see gain_mse_delayed, target "wiener"), plus floor.

    The evaluation averages SI-SDR in dB over clips, so a clip whose error is already small
    counts as much as one with a large error: the logarithm gives each example the gradient of
    its own dB figure (1 / error times the plain error's), where the plain mean is ruled by the
    reverberant examples. floor keeps examples that are dry (no reachable error) from ruling."""
    g = mask_gain(torch.sigmoid(logits[:, DELAY:]))
    with torch.no_grad():
        s = early_share(u[:, :-DELAY])
        e = gained_frame_energy(x[:, :-DELAY])
    err = (e * ((g - s) ** 2 + s * (1.0 - s))).sum(dim=(1, 2))
    le = torch.log(err + floor)
    return le if per_example else le.mean()


def kind_weights(kinds, weights, other=1.0):
    """Per example, the weight its programme has in `weights` (a dict), `other` for programmes not in it."""
    return torch.tensor([weights.get(k, other) for k in kinds], dtype=torch.float32)


def render_weights(kinds, a):
    """Weight of each example's rendered SI-SDR in the loss, from its programme: reverberant music
    --render-music-weight, everything else 1."""
    return kind_weights(kinds, {"music": a.render_music_weight})


def reference_weights(kinds, rt60, a):
    """Weight of each example in the reference terms: 0 for the sustained music the run is to mend,
    --teacher-music-weight for reverberant music, 1 for the rest, each times --teacher-long-weight
    when its room's RT60 (seconds) is at least --teacher-long-rt60."""
    w = kind_weights(kinds, {"sustain": 0.0, "music": a.teacher_music_weight})
    long_room = torch.as_tensor(np.asarray(rt60, dtype=np.float32)) >= a.teacher_long_rt60
    return torch.where(long_room, w * a.teacher_long_weight, w)


def counted_mean(v, weights):
    """Mean over the examples of nonzero weight (those that are not sustained music) of the weighted
    v [B]: a heavier weight makes an example count more without diluting the others."""
    return (v * weights).sum() / (weights > 0).sum().clamp_min(1)


def reference_shortfall(short, weights):
    """counted_mean of the positive part of short [B], how far each example falls below the reference."""
    return counted_mean(torch.relu(short), weights)


def mask_divergence(logits, ref_logits, x=None, alpha=0.0):
    """Per example [B], how far the masks of logits [B, T, 256] stray from those of ref_logits: the
    Bernoulli KL divergence of sigmoid(logits) from sigmoid(ref_logits) per band and frame t >= 3,
    0 where they agree, averaged as bce_delayed averages (weighted by the gained frame t - 3's
    energy when alpha > 0)."""
    p = torch.sigmoid(ref_logits[:, DELAY:])
    kl = (F.binary_cross_entropy_with_logits(logits[:, DELAY:], p, reduction="none")
          - F.binary_cross_entropy_with_logits(ref_logits[:, DELAY:], p, reduction="none"))
    if alpha <= 0.0:
        return kl.mean(dim=(1, 2))
    w = energy_weights(x[:, :-DELAY], alpha)
    return (w * kl).sum(dim=(1, 2)) / w.sum(dim=(1, 2))


def training_loss(logits, u, x, alpha, gain_weight, gain_target="plugin", log_floor=0.0):
    """BCE (energy-weighted when alpha > 0) plus gain_weight times the gain term: the plain
    energy-weighted gain error against gain_target, or with log_floor > 0 its logarithm per
    example (gain_log_error, always against the least-squares gain)."""
    loss = bce_delayed(logits, u, x, alpha)
    if gain_weight > 0.0:
        if log_floor > 0.0:
            loss = loss + gain_weight * gain_log_error(logits, u, x, log_floor)
        else:
            loss = loss + gain_weight * gain_mse_delayed(logits, u, x, target=gain_target)
    return loss


@torch.no_grad()
def validate(model, val_dir, max_examples, batch=16, alpha=0.0, gain_weight=0.0, gain_target="plugin",
             log_floor=0.0, stop=()):
    """Figures of the model on the validation shards of val_dir (at most max_examples examples), or
    None when there is none to read or `stop` turns true on the way."""
    shards = list_shards(val_dir)
    if not shards:
        return None
    model.eval()
    n_tot = 0
    bce_sum = 0.0
    mae_sum = 0.0
    wbce_sum = 0.0
    gmse_sum = 0.0
    glog_sum = 0.0
    rng_stats = {f"{r[0]:.1f}-{r[1]:.1f}": [0.0, 0.0, 0] for r in RT60_RANGES}
    for name, _, _ in EXTRA_RANGES:
        rng_stats[name] = [0.0, 0.0, 0]
    for p in shards:
        try:
            x, u, rt = load_shard(p)
        except Exception as e:
            print("skip val shard", p, e, flush=True)
            continue
        for b in range(0, x.shape[0], batch):
            if n_tot >= max_examples or stop:
                break
            xb = torch.from_numpy(x[b:b + batch].astype(np.float32))
            ub = torch.from_numpy(u[b:b + batch].astype(np.float32))
            logits = model(xb)
            bce = bce_delayed(logits, ub, dims=(1, 2))
            mae = (torch.sigmoid(logits[:, DELAY:]) - ub[:, :-DELAY]).abs().mean(dim=(1, 2))
            wb = bce_delayed(logits, ub, xb, alpha, (1, 2)) if alpha > 0.0 else bce
            wbce_sum += wb.sum().item()
            gmse_sum += gain_mse_delayed(logits, ub, xb, True, gain_target).sum().item()
            if log_floor > 0.0:
                glog_sum += gain_log_error(logits, ub, xb, log_floor, True).sum().item()
            for i in range(xb.shape[0]):
                bce_sum += bce[i].item()
                mae_sum += mae[i].item()
                key = range_name(float(rt[b + i]))
                if key is not None:
                    rng_stats[key][0] += bce[i].item()
                    rng_stats[key][1] += mae[i].item()
                    rng_stats[key][2] += 1
            n_tot += xb.shape[0]
        if n_tot >= max_examples or stop:
            break
    model.train()
    if n_tot == 0 or stop:
        return None
    res = {"n": n_tot, "bce": bce_sum / n_tot, "mae": mae_sum / n_tot, "gmse": gmse_sum / n_tot,
           "per_rt60": {}}
    if alpha > 0.0:
        res["wbce"] = wbce_sum / n_tot
    if log_floor > 0.0:
        res["glog"] = glog_sum / n_tot
    if gain_weight > 0.0:   # the training objective
        res["obj"] = wbce_sum / n_tot + gain_weight * (res["glog"] if log_floor > 0.0 else res["gmse"])
    for key, (bs, ms, n) in rng_stats.items():
        if n:
            res["per_rt60"][key] = {"n": n, "bce": bs / n, "mae": ms / n}
    return res


def lr_at(step, a):
    if step < a.warmup:
        return a.lr * (step + 1) / a.warmup
    p = min(1.0, (step - a.warmup) / max(1, a.total_steps - a.warmup))
    return a.lr * (a.min_lr_frac + (1 - a.min_lr_frac) * 0.5 * (1 + math.cos(math.pi * p)))


def atomic_torch_save(obj, path):
    tmp = path + ".tmp"
    torch.save(obj, tmp)
    os.replace(tmp, path)


def atomic_write_text(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def make_optimizer(model, a):
    decay, no_decay = [], []
    for n, p in model.named_parameters():
        (no_decay if n.endswith("bias") else decay).append(p)
    return torch.optim.AdamW([{"params": decay, "weight_decay": a.wd},
                              {"params": no_decay, "weight_decay": 0.0}],
                             lr=a.lr, betas=(0.9, 0.98), eps=1e-8)


class HelpFormatter(argparse.HelpFormatter):
    """Shows each option's default after its help, unless the help already names it or there is
    none to show (flags, options whose absence the help describes)."""

    def _get_help_string(self, action):
        text = action.help or ""
        if ("(default" in text or action.default is None or action.default is False
                or action.default == argparse.SUPPRESS or not action.option_strings):
            return text
        return text + " (default: %(default)s)"


DEFAULT_INIT = os.path.join(REPO, "source", "network", "weights", "mask_network.f32")


# Options that say how fast, how often or where a run goes, not what it trains: a resumed run may change
# them (the folders may move; --init is read only by a new run). The validation options among them change
# only what best.f32 is chosen by: its mark restarts.
FREE_OPTIONS = ("threads", "render_procs", "log_every", "max_steps", "ckpt_every", "val_every", "val_max",
                "keep_val_weights", "render_val", "data_dir", "data", "ckpt_dir", "init", "allow_option_change")
VALIDATION_OPTIONS = ("val_max", "render_val")
PATH_OPTIONS = ("teacher", "render_val")     # compared as the files they name
# Options of earlier versions, with the value at which they did nothing: a checkpoint trained with
# another value cannot be resumed as it was.
REMOVED_OPTIONS = {"render_spectral": 0.0, "sustain_cd_weight": 1.0, "teacher_margin": 0.0,
                   "train_blocks": None, "train_last_blocks": None}
GONE = object()   # the new "value" of a removed option


class Parser(argparse.ArgumentParser):
    """Refuses a command line with its message alone (exit code 2): the usage line of this many options
    would bury it, and --help lists them."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message}\n")


def build_parser():
    ap = Parser(
        prog="train.py", formatter_class=HelpFormatter,
        description="Trains the mask network on the CPU, resumably. A run lives in one checkpoint folder "
                    "(--ckpt-dir): it starts from --init, saves last.pt (model, optimizer, step, options) and "
                    "last.f32 (the weight file of that step) every --ckpt-every steps, on SIGTERM and at its "
                    "end, and best.f32/best.json at the best validation. Run the same command again to resume. "
                    "SIGTERM stops the run after the step in progress; before its first step it stops at once, "
                    "saves nothing and removes the checkpoint folder if the run made it. A run whose data is "
                    "missing is refused before anything is written (see --data and --render-loss).",
        epilog="Resuming: a checkpoint folder holds one run. Options that decide what is trained (examples, loss, "
               "terms, reference, schedule, seed) must match the ones its last.pt was trained with, else the "
               "run stops and names them: give another --ckpt-dir for a new run (--init FILE to start it from "
               "a weight file, e.g. a last.f32), or --allow-option-change to go on with the new ones. "
               + ", ".join("--" + d.replace("_", "-") for d in FREE_OPTIONS[:-2]) + " and --"
               + FREE_OPTIONS[-2] + " may differ freely.")

    g = ap.add_argument_group("run")
    g.add_argument("--threads", type=int, default=6,
                   help="PyTorch threads of the training process (on 8 cores two runs of 4 threads train faster "
                        "in total than one of 8)")
    g.add_argument("--log-every", type=int, default=20, help="log loss, learning rate and speed every this many steps")

    g = ap.add_argument_group("checkpoints and validation")
    g.add_argument("--ckpt-dir", default=None,
                   help="checkpoint folder of the run, one per run, outside the repository: last.pt (resumed "
                        "automatically), last.f32, best.f32, best.json (default: DATA-DIR/ckpt)")
    g.add_argument("--init", default=DEFAULT_INIT,
                   help="weight file a new run starts from; not read when --ckpt-dir holds last.pt, and refused when "
                        "missing otherwise (default: the repository's source/network/weights/mask_network.f32, the "
                        "shipped weights)")
    g.add_argument("--allow-option-change", action="store_true",
                   help="resume last.pt although options that decide what is trained differ from the ones it was "
                        "trained with (the new ones apply from its step on); without this such a resume stops "
                        "and lists them")
    g.add_argument("--ckpt-every", type=int, default=250,
                   help="save last.pt and last.f32 every this many steps (also at every validation, on SIGTERM "
                        "and at the end of the run)")
    g.add_argument("--val-every", type=int, default=500,
                   help="validate at step 0 and every this many steps; best.f32/best.json follow the best "
                        "figure (the rendered SI-SDR of --render-val when given)")
    g.add_argument("--val-max", type=int, default=2000, help="most examples of the validation shards validated")
    g.add_argument("--keep-val-weights", action="store_true",
                   help="also write the weights of every validation to <ckpt-dir>/step_NNNNNN.f32, to be judged "
                        "afterwards (e.g. by run_eval.py) on other figures than the one best.f32 is chosen by")
    g.add_argument("--render-val", default=None,
                   help="folder of *_input.wav / *_target.wav clips (e.g. DATA-DIR/dev_audio): validation also "
                        "renders them and selects best.f32 by their mean SI-SDR; tools/training/make_dataset.py "
                        "--split dev makes DATA-DIR/dev_audio (default: select by the validation shards' loss)")

    g = ap.add_argument_group("data")
    datadir.add_option(g)
    g.add_argument("--data", default=None,
                   help="shard folder with train/ and val/: validation reads val/, and without --render-loss the "
                        "training examples come from train/. A run without shards in val/ (or, without "
                        "--render-loss, in train/) is refused; tools/training/make_dataset.py --split val and "
                        "--split train make them in DATA-DIR/shards (default: DATA-DIR/shards)")
    g.add_argument("--batch", type=int, default=12, help="examples per step")
    g.add_argument("--seed", type=int, default=1234,
                   help="seed of the shards' order and crops, or with --render-loss of the mixed examples")
    g.add_argument("--crop", type=int, default=256,
                   help="frames per example cut from the shards (not with --render-loss: mixed examples are whole)")
    g.add_argument("--pool", type=int, default=4,
                   help="shards whose examples are shuffled together (not with --render-loss)")
    g.add_argument("--rt60", type=float, nargs=2, metavar=("LO", "HI"), default=None,
                   help="train only on the shards' examples with an RT60 in [LO, HI] seconds and the "
                        "direct-path-only ones (not with --render-loss; default: all)")

    g = ap.add_argument_group("examples mixed on the fly (with --render-loss)")
    g.add_argument("--render-procs", type=int, default=3,
                   help="processes mixing the examples (speed only; each takes a core)")
    g.add_argument("--music-share", type=float, default=MUSIC_SHARE,
                   help="share of music among the mixed examples (as in the shards)")
    g.add_argument("--sustain-share", type=float, default=0.0,
                   help="share of the mixed examples that are sustained music in close, lightly reverberant "
                        "rooms (RT60 0.15-0.7 s, a sixth direct path only)")
    g.add_argument("--sustain-min-drr", type=float, default=SUSTAIN_TRAIN_MIN_DRR_DB,
                   help="with --sustain-share: least direct-to-reverberant ratio (dB, -10 to 10) of the sustained "
                        "examples' rooms")
    g.add_argument("--held-music-share", type=float, default=0.0,
                   help="share of the reverberant-music examples played from the sustained-note pieces (held "
                        "notes in the usual rooms, RT60 0.15-2 s, whose tails must still go)")
    g.add_argument("--made-notes-share", type=float, default=0.0,
                   help="with --sustain-share or --held-music-share: share of their sustained-note draws played "
                        "on made-up instruments synthesised on the fly")

    g = ap.add_argument_group(
        "schedule", "The learning rate rises linearly over --warmup steps to --lr, then falls along a cosine to "
                    "--min-lr-frac x --lr at step --total-steps. --total-steps sets the schedule, --max-steps "
                    "only where this invocation stops.")
    g.add_argument("--lr", type=float, default=8e-4,
                   help="peak learning rate (AdamW), a finite value > 0, reached at the end of the warm-up (default: "
                        "8e-4; fine-tunes of a trained file take far less, e.g. 1e-5 to 1e-4)")
    g.add_argument("--warmup", type=int, default=1000,
                   help="steps of linear warm-up from 0 to --lr, at most --total-steps (default: 1,000; short "
                        "fine-tunes take e.g. 20-50)")
    g.add_argument("--total-steps", type=int, default=50000,
                   help="length of the schedule: the step at which the cosine reaches its floor. It sets the "
                        "rate of every step, not where the run stops (--max-steps does; without it the run "
                        "stops here)")
    g.add_argument("--max-steps", type=int, default=0,
                   help="stop this invocation at this step, on the unchanged --total-steps schedule (0: stop at "
                        "--total-steps; past it the rate stays at its floor). Resume by giving a larger value")
    g.add_argument("--min-lr-frac", type=float, default=0.05,
                   help="learning rate at the end of the schedule, as a share of --lr (finite, >= 0)")
    g.add_argument("--wd", type=float, default=0.01, help="AdamW weight decay (not on biases; finite)")
    g.add_argument("--clip", type=float, default=1.0, help="largest gradient norm (clipped above it; > 0, inf: no clipping)")

    g = ap.add_argument_group(
        "loss", "Binary cross-entropy of logits[t] against the target mask u[t - 3], plus the terms below.")
    g.add_argument("--energy-weight", type=float, default=0.0,
                   help="alpha of the energy weighting of the BCE (0: plain mean BCE)")
    g.add_argument("--gain-loss", type=float, default=0.0,
                   help="weight of the energy-weighted squared error of the plug-in's gains added to the BCE")
    g.add_argument("--gain-target", choices=GAIN_TARGETS, default="plugin",
                   help="with --gain-loss: gain the error is taken against, the target mask's own gain (plugin) "
                        "or the least-squares gain (wiener)")
    g.add_argument("--gain-log-floor", type=float, default=0.0,
                   help="with --gain-loss, > 0: the gain term is the per-example log of the whole output error "
                        "plus this floor (against the least-squares gain; --gain-target is then not used)")
    g.add_argument("--render-loss", type=float, default=0.0,
                   help="> 0: train on audio mixed on the fly (48 kHz mono) from the dry material DATA-DIR/dry "
                        "(tools/training/prepare_dry.py makes it; a run without it is refused) and add this weight "
                        "times the negative SI-SDR (dB) of the output rendered through the plug-in's gain path")
    g.add_argument("--render-cap", type=float, default=30.0,
                   help="with --render-loss: SI-SDR in the render loss is bounded above by this figure (dB)")
    g.add_argument("--render-music-weight", type=float, default=1.0,
                   help="with --render-loss: weight of the rendered SI-SDR term on the reverberant-music examples "
                        "(every other programme, sustained music included, weighs 1)")
    g.add_argument("--dead-zone-grad", action="store_true",
                   help="with --render-loss: give the render path's gain, 0 below the gain curve's -60 dB, the "
                        "curve's slope there as its gradient, so that the loss can raise masks out of that zone")

    g = ap.add_argument_group(
        "rendered-output terms (with --render-loss)",
        "Terms on the rendered output, measured as tools/eval/score.py measures it. The frame terms "
        "(--render-cd-frames, --render-fw-frames, --render-rest-level) act on the sustained examples alone "
        "and need --sustain-share.")
    g.add_argument("--render-segsnr", type=float, default=0.0,
                   help="> 0: add this weight times the shortfall (dB) of the rendered output's frequency-weighted "
                        "segmental SNR against the early part below its input's plus --segsnr-margin: a loss only "
                        "where processing does harm")
    g.add_argument("--segsnr-margin", type=float, default=0.5,
                   help="with --render-segsnr: dB the output's fwSegSNR should stay above its input's")
    g.add_argument("--render-cd", type=float, default=0.0,
                   help="> 0: add this weight times the excess (dB) of the rendered output's cepstral distance to "
                        "the early part over its input's minus --cd-margin")
    g.add_argument("--cd-margin", type=float, default=0.05,
                   help="with --render-cd: dB the output's cepstral distance should stay below its input's")
    g.add_argument("--cd-tail-grad", type=float, default=0.0,
                   help="with --render-cd or --render-cd-frames: share of their own gradient given to frames whose "
                        "cepstral distance lies beyond the scorer's 10 dB cap (a quiet stretch of the target "
                        "suppressed far below it); the cap leaves them only what the cepstral mean passes on")
    g.add_argument("--render-cd-frames", type=float, default=0.0,
                   help="> 0: on sustained-music examples add this weight times the mean, over the target's active "
                        "frames, of how far each frame's cepstral distance exceeds the input's in that frame "
                        "beyond --cd-frame-margin (harm in a few frames counts in full)")
    g.add_argument("--cd-frame-margin", type=float, default=1.0,
                   help="with --render-cd-frames: dB a frame's cepstral distance may exceed the input's before it "
                        "counts")
    g.add_argument("--render-fw-frames", type=float, default=0.0,
                   help="> 0: on sustained-music examples add this weight times the mean, over the target's loud "
                        "frames (within --fw-loud-db of its loudest), of how far each frame's fwSegSNR falls below "
                        "the input's in that frame beyond --fw-frame-margin")
    g.add_argument("--fw-frame-margin", type=float, default=0.5,
                   help="with --render-fw-frames: dB a loud frame's fwSegSNR may fall below the input's before it "
                        "counts")
    g.add_argument("--fw-loud-db", type=float, default=10.0,
                   help="with --render-fw-frames: frames of the target within this many dB of its loudest count")
    g.add_argument("--render-rest-level", type=float, default=0.0,
                   help="> 0: on sustained-music examples add this weight times the mean, over the target's rests "
                        "(active frames more than --rest-db below its loudest) and the scorer's mel bands, of how "
                        "far the output's band power falls below the target's beyond --rest-level-margin dB")
    g.add_argument("--rest-level-margin", type=float, default=1.0,
                   help="with --render-rest-level: dB a rest band may fall below the target before it counts")
    g.add_argument("--rest-db", type=float, default=20.0,
                   help="with --render-rest-level: frames of the target more than this many dB (0-50) below its "
                        "loudest are rests")

    g = ap.add_argument_group(
        "reference model (with --render-loss)",
        "Terms that hold the run near a reference model (--teacher) on every example that is not sustained "
        "music. --teacher needs --teacher-weight or --teacher-mask-weight, and the other options need --teacher.")
    g.add_argument("--teacher", default=None, metavar="WEIGHTS",
                   help="weight file of the reference model, rendered on every batch")
    g.add_argument("--teacher-weight", type=float, default=0.0,
                   help="> 0: add this weight times the mean, over the examples that are not sustained music, of "
                        "how far the rendered SI-SDR (capped as the render loss caps it) falls below the "
                        "reference's on the same example")
    g.add_argument("--teacher-fws-weight", type=float, default=0.0,
                   help="> 0, with --teacher-weight: also add this weight times the mean, over the same examples, "
                        "of how far the output's fwSegSNR falls below the reference's (no margin)")
    g.add_argument("--teacher-mask-weight", type=float, default=0.0,
                   help="> 0: add this weight times the mean, over the same examples, of how far the masks stray "
                        "from the reference's (KL divergence per band and frame, energy-weighted as "
                        "--energy-weight weighs the BCE)")
    g.add_argument("--teacher-music-weight", type=float, default=1.0,
                   help="the reverberant music examples count this many times in the reference terms")
    g.add_argument("--teacher-long-weight", type=float, default=1.0,
                   help="the examples whose room has an RT60 of at least --teacher-long-rt60 count this many "
                        "times in the reference terms (on top of --teacher-music-weight)")
    g.add_argument("--teacher-long-rt60", type=float, default=1.0,
                   help="with --teacher-long-weight: seconds, the least RT60 of the rooms it weighs")
    return ap


def _reference_on(a):
    return a.teacher is not None and (a.teacher_weight > 0.0 or a.teacher_mask_weight > 0.0)


# Options that act only together with another: (the options, what they need, whether the parsed options
# give it). Given without it (at a value other than their default) they would be accepted and do nothing,
# so the command line is refused; a resumed checkpoint's options are compared with these set aside.
REQUIRES = (
    (("crop", "pool", "rt60"), "on the shards, without --render-loss (whose examples are mixed whole)",
     lambda a: a.render_loss <= 0.0),
    (("render_cap", "render_procs", "music_share", "sustain_share", "held_music_share", "render_music_weight",
      "dead_zone_grad", "render_segsnr", "render_cd", "render_cd_frames", "render_fw_frames",
      "render_rest_level", "teacher_weight", "teacher_mask_weight"),
     "with --render-loss", lambda a: a.render_loss > 0.0),
    (("sustain_min_drr", "render_cd_frames", "render_fw_frames", "render_rest_level"),
     "with --sustain-share (on the sustained examples alone)", lambda a: a.sustain_share > 0.0),
    (("made_notes_share",), "with --sustain-share or --held-music-share (the draws it shares)",
     lambda a: a.sustain_share > 0.0 or a.held_music_share > 0.0),
    (("segsnr_margin",), "with --render-segsnr", lambda a: a.render_segsnr > 0.0),
    (("cd_margin",), "with --render-cd", lambda a: a.render_cd > 0.0),
    (("cd_tail_grad",), "with --render-cd or --render-cd-frames", lambda a: a.render_cd > 0.0 or a.render_cd_frames > 0.0),
    (("cd_frame_margin",), "with --render-cd-frames", lambda a: a.render_cd_frames > 0.0),
    (("fw_frame_margin", "fw_loud_db"), "with --render-fw-frames", lambda a: a.render_fw_frames > 0.0),
    (("rest_level_margin", "rest_db"), "with --render-rest-level", lambda a: a.render_rest_level > 0.0),
    (("gain_log_floor",), "with --gain-loss", lambda a: a.gain_loss > 0.0),
    (("gain_target",), "with --gain-loss and without --gain-log-floor (whose term is always taken against the "
                       "least-squares gain)", lambda a: a.gain_loss > 0.0 and a.gain_log_floor <= 0.0),
    (("teacher",), "with --teacher-weight or --teacher-mask-weight",
     lambda a: a.teacher_weight > 0.0 or a.teacher_mask_weight > 0.0),
    (("teacher_weight", "teacher_mask_weight"), "with --teacher", lambda a: a.teacher is not None),
    (("teacher_fws_weight",), "with --teacher-weight", lambda a: a.teacher_weight > 0.0),
    (("teacher_music_weight", "teacher_long_weight", "teacher_long_rt60"),
     "with --teacher and --teacher-weight or --teacher-mask-weight", _reference_on),
    (("teacher_long_rt60",), "with --teacher-long-weight other than 1", lambda a: a.teacher_long_weight != 1.0),
)


def option_name(ap, dest):
    for act in ap._actions:
        if act.dest == dest and act.option_strings:
            return act.option_strings[0]
    return "--" + dest.replace("_", "-")


def unmet_requirements(ap, a):
    """(option, what it needs) for each option given at other than its default without what it needs."""
    out = []
    for dests, need, met in REQUIRES:
        if met(a):
            continue
        out += [(d, need) for d in dests if getattr(a, d) != ap.get_default(d)]
    return out


def check_options(ap, a):
    """Refuses (ap.error) values out of range, files that are missing and options that would have no
    effect. a.ckpt_dir is the resolved checkpoint folder."""
    if not (0.0 <= a.sustain_share <= 1.0 and 0.0 <= a.held_music_share <= 1.0
            and 0.0 <= a.made_notes_share <= 1.0) or not all(
            v >= 0.0 and math.isfinite(v) for v in (a.render_segsnr, a.render_cd, a.render_music_weight,
                                                    a.cd_tail_grad, a.render_cd_frames, a.render_fw_frames,
                                                    a.render_rest_level)):
        ap.error("--sustain-share, --held-music-share and --made-notes-share must lie in [0, 1], "
                 "--render-segsnr, --render-cd, --render-music-weight, --cd-tail-grad, --render-cd-frames, "
                 "--render-fw-frames and --render-rest-level be finite values >= 0")
    if not all(math.isfinite(v) for v in (a.segsnr_margin, a.cd_margin, a.cd_frame_margin, a.fw_frame_margin,
                                          a.rest_level_margin)):
        ap.error("--segsnr-margin, --cd-margin, --cd-frame-margin, --fw-frame-margin and --rest-level-margin "
                 "must be finite")
    if not (a.teacher_weight >= 0.0 and math.isfinite(a.teacher_weight)
            and a.teacher_music_weight >= 0.0 and math.isfinite(a.teacher_music_weight)
            and a.teacher_fws_weight >= 0.0 and math.isfinite(a.teacher_fws_weight)
            and a.teacher_mask_weight >= 0.0 and math.isfinite(a.teacher_mask_weight)
            and a.teacher_long_weight >= 0.0 and math.isfinite(a.teacher_long_weight)
            and a.teacher_long_rt60 >= 0.0 and math.isfinite(a.teacher_long_rt60)):
        ap.error("--teacher-weight, --teacher-music-weight, --teacher-fws-weight, --teacher-mask-weight, "
                 "--teacher-long-weight and --teacher-long-rt60 must be finite values >= 0")
    if a.teacher is not None and not os.path.isfile(a.teacher):
        ap.error(f"--teacher: no such file: {a.teacher}")
    if not -10.0 <= a.sustain_min_drr <= 10.0:     # nearer than 0.6 m the rooms cannot give more
        ap.error("--sustain-min-drr must lie between -10 and 10 dB")
    if not (0.0 < a.rest_db < 50.0):
        ap.error("--rest-db must lie between 0 and 50 (the cepstral distance's active frames)")
    if not (a.fw_loud_db > 0.0 and math.isfinite(a.fw_loud_db)):
        ap.error("--fw-loud-db must be a finite value > 0")
    if not (a.render_loss >= 0.0 and math.isfinite(a.render_loss)):
        ap.error("--render-loss must be a finite value >= 0")
    if not (a.render_cap > 0.0 and math.isfinite(a.render_cap)) or a.render_procs < 1:
        ap.error("--render-cap must be a finite figure > 0 dB and --render-procs at least 1")
    if not 0.0 <= a.music_share <= 1.0:
        ap.error("--music-share must lie in [0, 1]")
    if a.render_val is not None and not glob.glob(os.path.join(a.render_val, "*_input.wav")):
        ap.error(f"--render-val: no *_input.wav clips in {a.render_val} (tools/training/make_dataset.py "
                 f"--split dev makes the development clips, in DATA-DIR/dev_audio)")
    if not (a.gain_log_floor >= 0.0 and math.isfinite(a.gain_log_floor)):
        ap.error("--gain-log-floor must be a finite value >= 0")
    if a.rt60 is not None and not (0.0 <= a.rt60[0] <= a.rt60[1] and math.isfinite(a.rt60[1])):
        ap.error("--rt60 needs 0 <= LO <= HI, both finite")
    if a.total_steps < 1 or a.max_steps < 0 or a.warmup < 0 or a.batch < 1:
        ap.error("--total-steps and --batch must be at least 1, --max-steps and --warmup at least 0")
    if a.warmup > a.total_steps:
        ap.error(f"--warmup ({a.warmup}) is longer than the schedule, --total-steps ({a.total_steps}): the rate "
                 f"would never reach --lr nor follow the cosine")
    if not (a.lr > 0.0 and math.isfinite(a.lr)):
        ap.error("--lr must be a finite value > 0")
    if not (a.min_lr_frac >= 0.0 and math.isfinite(a.min_lr_frac)):
        ap.error("--min-lr-frac must be a finite value >= 0 (a negative rate climbs the loss)")
    if not math.isfinite(a.wd):
        ap.error("--wd must be finite")
    if not a.clip > 0.0:
        ap.error("--clip must be > 0 (inf: no clipping; 0 or less stops or reverses the updates)")
    if not os.path.exists(os.path.join(a.ckpt_dir, "last.pt")) and not os.path.isfile(a.init):
        ap.error(f"--init: no such file: {a.init} (a new run starts from it: {a.ckpt_dir} holds no last.pt)")
    if a.ckpt_every < 1 or a.val_every < 1 or a.log_every < 1 or a.threads < 1:
        ap.error("--ckpt-every, --val-every, --log-every and --threads must be at least 1")
    unmet = unmet_requirements(ap, a)
    if unmet:
        ap.error("options given that would have no effect (drop them, or add what they need):\n" + "\n".join(
            f"  {option_name(ap, d)} only acts {need}" for d, need in unmet))


def parse_args(argv=None):
    """The parser and the checked options of a command line (sys.argv[1:] when None); the shard and
    checkpoint folders resolved against the data folder."""
    ap = build_parser()
    a = ap.parse_args(argv)
    # the data folder, made this process's only once the options pass
    root = datadir.root_of(a.data_dir)
    a.data = a.data or os.path.join(root, "shards")
    a.ckpt_dir = a.ckpt_dir or os.path.join(root, "ckpt")
    check_options(ap, a)
    datadir.use(a.data_dir)
    return ap, a


def missing_data(a):
    """What the run needs from the data folder and would wait for in vain or fail on, as a message that
    names it and the command that makes it; None when it is all there."""
    dd = f" --data-dir {a.data_dir}" if a.data_dir else ""
    # --data may name another folder than the one make_dataset.py writes
    into = "" if os.path.abspath(a.data) == datadir.path("shards") else f" (it writes them into {datadir.path('shards')})"
    if a.render_loss > 0.0:
        dry = datadir.path("dry")
        man = os.path.join(dry, "manifest.json")
        if not os.path.isfile(man):
            return (f"no dry material in {dry} (no manifest.json): the examples of --render-loss are mixed from "
                    f"it; make it with tools/training/prepare_dry.py{dd}")
        try:
            with open(man) as f:
                arrays = list(json.load(f)["arrays"])
        except (OSError, ValueError, KeyError, TypeError) as e:
            return f"unreadable dry material manifest {man} ({e}): make it again with tools/training/prepare_dry.py{dd}"
        gone = [fn for fn in arrays if not os.path.isfile(os.path.join(dry, fn))]
        if gone:
            return (f"dry material missing: {man} lists {gone[0]}" + (f" and {len(gone) - 1} more" if len(gone) > 1 else "")
                    + f", not in {dry}; make it again with tools/training/prepare_dry.py{dd}")
    elif not list_shards(os.path.join(a.data, "train")):
        return (f"no training shards (shard_*.npz) in {os.path.join(a.data, 'train')}: make them with "
                f"tools/training/make_dataset.py --split train{dd}{into}")
    if not list_shards(os.path.join(a.data, "val")):
        return (f"no validation shards (shard_*.npz) in {os.path.join(a.data, 'val')}, which every run validates "
                f"on: make them with tools/training/make_dataset.py --split val{dd}{into}")
    return None


def new_folders(path):
    """The folders that making `path` would make, innermost first."""
    out = []
    path = os.path.abspath(path)
    while not os.path.exists(path):
        out.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    return out


def remove_untrained(folders):
    """Removes the checkpoint folder that this run made (folders: new_folders of it, innermost first)
    when it holds no last.pt: the run saved no trained step. Its parents go too when nothing else is in
    them."""
    if not folders or os.path.exists(os.path.join(folders[0], "last.pt")):
        return
    shutil.rmtree(folders[0], ignore_errors=True)
    for d in folders[1:]:
        try:
            os.rmdir(d)
        except OSError:
            break
    log(f"removed {folders[0]}, which this run made: it holds no checkpoint of a trained step")


def _same_value(dest, old, new):
    if dest in PATH_OPTIONS and old is not None and new is not None:
        return os.path.realpath(os.path.expanduser(old)) == os.path.realpath(os.path.expanduser(new))
    if isinstance(old, (list, tuple)) and isinstance(new, (list, tuple)):
        return list(old) == list(new)
    return old == new


def effective_options(ap, stored):
    """The options of a dict of stored options as they act: the parser's default for each option the
    dict lacks (a run from before the option existed) and for each that has no effect there."""
    opts = {act.dest: act.default for act in ap._actions if act.dest != "help"}
    opts.update({k: v for k, v in stored.items() if k in opts})
    ns = argparse.Namespace(**opts)
    while True:
        unmet = unmet_requirements(ap, ns)
        if not unmet:
            return vars(ns)
        for d, _ in unmet:
            setattr(ns, d, ap.get_default(d))


def option_changes(ap, stored, a, dests=None):
    """[(option, old value, new value)] of the options (dests, default: all but FREE_OPTIONS) that
    differ between a checkpoint's stored options and the parsed options a."""
    old = effective_options(ap, stored)
    new = effective_options(ap, vars(a))
    gone = []
    if dests is None:
        dests = [d for d in new if d not in FREE_OPTIONS]
        gone = [("--" + d.replace("_", "-"), stored[d], GONE) for d, off in REMOVED_OPTIONS.items()
                if stored.get(d, off) != off]
    return [(option_name(ap, d), old[d], new[d]) for d in dests if not _same_value(d, old[d], new[d])] + gone


def show_value(v):
    if v is None:
        return "not given"
    if isinstance(v, bool):
        return "given" if v else "not given"
    if isinstance(v, (list, tuple)):
        return " ".join(str(x) for x in v)
    return str(v)


def describe_changes(changes):
    return "\n".join(f"  {name}: {show_value(old)} in the checkpoint, "
                     + ("an option this version no longer has" if new is GONE else f"{show_value(new)} now")
                     for name, old, new in changes)


def clip_scores(model, clips, stop, batch=8):
    """rendered.clip_scores of the clips (SI-SDR, LSD, fwSegSNR and cepstral distance of each), a batch
    at a time, or None once `stop` turns true."""
    import rendered
    out = ([], [], [], [])
    for i in range(0, len(clips), batch):
        if stop:
            return None
        part = rendered.clip_scores(model, clips[i:i + batch], batch, with_lsd=True, with_fws=True, with_cd=True)
        for o, p in zip(out, part):
            o.extend(p)
    return out


def main(argv=None):
    ap, a = parse_args(argv)
    # where the folder lies depends on the data folder as well as on the command line, so it is
    # checked here, before anything is made, and not with the options' values
    ckpt_abs = os.path.abspath(a.ckpt_dir)
    if ckpt_abs == REPO or ckpt_abs.startswith(REPO + os.sep):
        ap.error(f"--ckpt-dir: {a.ckpt_dir} lies in the repository; checkpoints go outside it")
    with contextlib.ExitStack() as leave:
        stop = StopRequest()
        previous = signal.signal(signal.SIGTERM, stop)
        if previous is not None:
            leave.callback(signal.signal, signal.SIGTERM, previous)
        problem = missing_data(a)
        if problem is not None:
            sys.exit(problem)
        torch.set_num_threads(a.threads)
        try:
            torch.set_num_interop_threads(1)
        except RuntimeError:
            pass
        made = new_folders(a.ckpt_dir)
        os.makedirs(a.ckpt_dir, exist_ok=True)
        leave.callback(remove_untrained, made)
        run(ap, a, stop, leave)


def run(ap, a, stop, leave):
    """The run of main's checked options a: trains until --max-steps (or --total-steps) or until `stop`
    (a StopRequest) turns true. What has to be ended when it returns (the stream) goes on the ExitStack
    `leave`."""
    ckpt_path = os.path.join(a.ckpt_dir, "last.pt")
    log("torch", torch.__version__, "threads", torch.get_num_threads(), "args", vars(a))

    last_f32 = os.path.join(a.ckpt_dir, "last.f32")
    max_steps = a.max_steps or a.total_steps

    model = MaskNetwork()
    opt = make_optimizer(model, a)
    step, hours, best = 0, 0.0, None

    def save_ckpt():
        """last.pt, and beside it last.f32, the weight file of the same step (both written atomically)."""
        atomic_torch_save({"model": model.state_dict(), "opt": opt.state_dict(), "step": step,
                           "hours": hours, "best": best, "args": vars(a)}, ckpt_path)
        export_weights(model, last_f32)

    def stopped():
        """Leaves on a stop request: with the checkpoint of the last step when this run trained any."""
        if step > first_step:
            save_ckpt()
            log(f"stopped at step {step} of {max_steps} (checkpoint saved; run the same command to resume); "
                f"weights of step {step}: {last_f32}")
        else:
            log("stopped before the first step of this run: nothing trained, "
                + (f"{ckpt_path} unchanged (step {step})" if os.path.exists(ckpt_path) else "nothing saved"))

    if os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path, map_location="cpu")
        stored = ck.get("args")
        if stored is None:
            log(f"warning: {ckpt_path} holds no record of the options it was trained with; resuming it "
                f"with these without comparing them")
        else:
            changes = option_changes(ap, stored, a)
            if changes and not a.allow_option_change:
                sys.exit(f"{ckpt_path} (step {ck['step']}) was trained with other options than these:\n"
                         f"{describe_changes(changes)}\n"
                         f"Resuming would go on from its weights, optimizer and step under the new options. "
                         f"For a new run give another --ckpt-dir (with --init FILE to start from a weight file, "
                         f"e.g. {last_f32}); to go on with the new options, add --allow-option-change.")
            if changes:
                log(f"resuming with changed options (--allow-option-change):\n{describe_changes(changes)}")
            val_changes = option_changes(ap, stored, a, VALIDATION_OPTIONS)
            if val_changes and ck.get("best") is not None:
                log(f"validation differs from the checkpoint's, so the best mark restarts at the next "
                    f"validation:\n{describe_changes(val_changes)}")
                ck["best"] = None
        if a.init != DEFAULT_INIT:
            log(f"--init {a.init} is not read: the run resumes from {ckpt_path}")
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step, hours, best = ck["step"], ck["hours"], ck.get("best")
        log(f"resumed from {ckpt_path}: step {step}, {hours:.3f} h, best {best}")
        if step >= max_steps:
            if not os.path.exists(last_f32):
                export_weights(model, last_f32)
            end = "--max-steps" if a.max_steps else "the end of --total-steps"
            log(f"nothing to train: {ckpt_path} is at step {step} and this run ends at step {max_steps} ({end}). "
                f"Weights of step {step}: {last_f32}. To train on, give a larger --max-steps (past --total-steps "
                f"the rate stays at --min-lr-frac x --lr); for a new run, another --ckpt-dir.")
            return
    else:
        import_weights(model, a.init)
        log(f"no checkpoint: initialised from {a.init}")
    first_step = step
    if stop:
        return stopped()
    teacher = None
    if a.teacher_weight > 0.0 or a.teacher_mask_weight > 0.0:
        teacher = MaskNetwork()
        import_weights(teacher, a.teacher)
        teacher.eval()
        for p in teacher.parameters():
            p.requires_grad_(False)

    import rendered
    if a.render_loss > 0.0:
        feed = Feed(lambda: rendered.AudioStream(
            a.batch, a.render_procs, rendered.AUDIO_BASE_INDEX + (a.seed % 1000) * 10_000_000 + step * a.batch,
            a.music_share, a.sustain_share, a.held_music_share, a.sustain_min_drr, a.made_notes_share),
            "mixing of the training examples")
    else:
        feed = Feed(lambda: TrainStream(os.path.join(a.data, "train"), a.batch, a.crop, a.pool, a.seed + step,
                                        a.rt60), "reading of the training shards")
    leave.callback(feed.close)
    clips = rendered.load_clips(a.render_val) if a.render_val else None
    entries = rendered.clip_entries(a.render_val) if a.render_val else []
    groups = [e.get("group") for e in entries]
    # reverberant clips outside any group, by programme: their SI-SDR is logged on its own
    wet_kind = [None if e.get("group") is not None or e.get("is_dry") else e.get("kind") for e in entries]
    clip_fws_in, clip_cd_in = ([], []) if clips is not None else (None, None)
    for x, t in clips or ():
        if stop:
            return stopped()
        x, t = torch.from_numpy(x)[None].double(), torch.from_numpy(t)[None].double()
        clip_fws_in.append(rendered.fw_segmental_snr(x, t).item())
        clip_cd_in.append(rendered.cepstral_distance(x, t).item())
    model.train()

    def run_val():
        nonlocal best
        t0 = time.time()
        val_dir = os.path.join(a.data, "val")
        res = validate(model, val_dir, a.val_max, alpha=a.energy_weight, gain_weight=a.gain_loss,
                       gain_target=a.gain_target, log_floor=a.gain_log_floor, stop=stop)
        if res is not None and clips is not None:
            scores = clip_scores(model, clips, stop)
        if stop:
            log(f"validation of step {step} cut short by the stop request")
            return
        if res is None:
            log(f"validation: no example of the shards in {val_dir} could be read")
            return
        if clips is not None:
            sdr, lsd, fws, cds = scores
            res["rsdr"] = float(np.mean(sdr))
            res["robj"] = -res["rsdr"]
            for kind in sorted(set(wet_kind) - {None}):
                res[f"rsdr_wet{kind}"] = float(np.mean([s for s, k in zip(sdr, wet_kind) if k == kind]))
            for g in sorted(set(groups) - {None}):   # e.g. the sustained music: SI-SDR and LSD of its own
                sel = [i for i, gi in enumerate(groups) if gi == g]
                res[f"rsdr_{g}"] = float(np.mean([sdr[i] for i in sel]))
                res[f"lsd_{g}"] = float(np.mean([lsd[i] for i in sel]))
                dfw = [fws[i] - clip_fws_in[i] for i in sel]   # fwSegSNR change over the input, per clip
                res[f"dfws_{g}"] = float(np.mean(dfw))
                res[f"worstfws_{g}"] = float(np.min(dfw))
                res[f"nlose_{g}"] = float(sum(d < -0.5 for d in dfw))
                dcd = [cds[i] - clip_cd_in[i] for i in sel]      # cepstral distance change, per clip
                res[f"worstcd_{g}"] = float(np.max(dcd))
                res[f"ncd_{g}"] = float(sum(d > 0.1 for d in dcd))
        per = " ".join(f"{k}: bce {v['bce']:.4f} mae {v['mae']:.4f} (n{v['n']})" for k, v in res["per_rt60"].items())
        key = "robj" if "robj" in res else "obj" if "obj" in res else "wbce" if "wbce" in res else "bce"
        extra = f" wbce {res['wbce']:.5f}" if "wbce" in res else ""
        extra += f" gmse {res['gmse']:.6f}" + (f" glog {res['glog']:.5f}" if "glog" in res else "")
        extra += f" obj {res['obj']:.5f}" if "obj" in res else ""
        extra += f" rendered SI-SDR {res['rsdr']:.4f} dB" if "rsdr" in res else ""
        extra += "".join(f" {k} {v:.4f}" for k, v in res.items() if k.startswith(("rsdr_", "lsd_", "dfws_", "worstfws_", "nlose_", "worstcd_", "ncd_")))
        log(f"VAL step {step}: bce {res['bce']:.5f}{extra} mae {res['mae']:.5f} n {res['n']} [{per}] ({time.time() - t0:.1f}s)")
        if a.keep_val_weights:
            export_weights(model, os.path.join(a.ckpt_dir, "step_%06d.f32" % step))
        if best is not None and key not in best:
            best = None   # the selection measure changed: the next validation sets the mark
        if best is None or res[key] < best[key]:
            best = {"step": step, "hours": hours, "bce": res["bce"], "mae": res["mae"], "n": res["n"],
                    **{k: res[k] for k in ("wbce", "gmse", "glog", "obj", "rsdr", "robj") if k in res},
                    **{k: v for k, v in res.items() if k.startswith(("rsdr_", "lsd_", "dfws_", "worstfws_", "nlose_", "worstcd_", "ncd_"))},
                    "per_rt60": res["per_rt60"], "time": time.strftime("%Y-%m-%d %H:%M:%S")}
            export_weights(model, os.path.join(a.ckpt_dir, "best.f32"))
            atomic_write_text(os.path.join(a.ckpt_dir, "best.json"), json.dumps(best, indent=1) + "\n")
            log(f"  new best -> {a.ckpt_dir}/best.f32")

    if step == 0:
        run_val()
    t_busy, s_last = 0.0, step
    loss_acc, n_acc = 0.0, 0
    t_wait = 0.0
    while step < max_steps and not stop:   # a stop request ends the run after the step in progress
        tw = time.time()
        try:
            batch = feed.get(stop)
        except DataFailure as e:
            if step > first_step:
                save_ckpt()
                sys.exit(f"{e}; the checkpoint of step {step} is saved")
            sys.exit(str(e))
        if batch is None:
            break
        t_wait += time.time() - tw
        lr = lr_at(step, a)
        for g in opt.param_groups:
            g["lr"] = lr
        if a.render_loss > 0.0:
            wet, early, ub = (torch.from_numpy(v) for v in batch[:3])
            sdr, logits, x, y = rendered.rendered_si_sdr(model, wet, early, rendered.FRAME, a.render_cap,
                                                         with_output=True, dead_zone_grad=a.dead_zone_grad)
            loss = training_loss(logits, ub, x.detach(), a.energy_weight, a.gain_loss, a.gain_target,
                                 a.gain_log_floor) - a.render_loss * (sdr * render_weights(batch[3], a)).mean()
            teacher_fws = teacher is not None and a.teacher_fws_weight > 0.0
            if a.render_segsnr > 0.0 or a.render_cd > 0.0 or a.render_cd_frames > 0.0 or a.render_fw_frames > 0.0 \
                    or a.render_rest_level > 0.0 or teacher_fws:
                # the scorer's spectra of target, input and output, from every other 10 ms frame
                lo, hi = rendered.complete_range(wet.shape[-1], rendered.FRAME)
                with torch.no_grad():
                    R = rendered.scorer_spectra(early[:, lo:hi], frame_step=2)
                    X = rendered.scorer_spectra(wet[:, lo:hi], frame_step=2)
                Y = rendered.scorer_spectra(y[:, lo:hi], frame_step=2)
            if teacher is not None:
                # do no worse than the reference on everything but the held music the run is to mend
                others = reference_weights(batch[3], batch[4], a)
                if others.any():
                    with torch.no_grad():
                        sdr_ref, logits_ref, _, y_ref = rendered.rendered_si_sdr(teacher, wet, early, rendered.FRAME,
                                                                                 a.render_cap, with_output=True)
                    if a.teacher_weight > 0.0:
                        loss = loss + a.teacher_weight * reference_shortfall(sdr_ref - sdr, others)
                    if a.teacher_mask_weight > 0.0:
                        stray = mask_divergence(logits, logits_ref, x.detach(), a.energy_weight)
                        loss = loss + a.teacher_mask_weight * counted_mean(stray, others)
                    if teacher_fws:
                        with torch.no_grad():
                            fws_ref = rendered.fws_of_spectra(
                                rendered.scorer_spectra(y_ref[:, lo:hi], frame_step=2), R)
                        fws_short = fws_ref - rendered.fws_of_spectra(Y, R)
                        loss = loss + a.teacher_fws_weight * reference_shortfall(fws_short, others)
            if a.render_segsnr > 0.0 or a.render_cd > 0.0 or a.render_cd_frames > 0.0 or a.render_fw_frames > 0.0 \
                    or a.render_rest_level > 0.0:
                # do no harm: only an output that scores worse than its own input (by a margin) pays,
                # on the scorer's fwSegSNR and cepstral distance
                if a.render_segsnr > 0.0:
                    with torch.no_grad():
                        fws_in = rendered.fws_of_spectra(X, R)
                    short = torch.relu(fws_in + a.segsnr_margin - rendered.fws_of_spectra(Y, R))
                    loss = loss + a.render_segsnr * short.mean()
                if a.render_cd > 0.0:
                    with torch.no_grad():
                        cd_in = rendered.cd_of_spectra(X, R)
                    excess = torch.relu(rendered.cd_of_spectra(Y, R, tail_grad=a.cd_tail_grad) - cd_in + a.cd_margin)
                    loss = loss + a.render_cd * excess.mean()
                held = kind_weights(batch[3], {"sustain": 1.0}, other=0.0)
                if a.render_cd_frames > 0.0 and held.any():
                    excess = rendered.cd_frame_excess(Y, X, R, a.cd_frame_margin, a.cd_tail_grad)
                    loss = loss + a.render_cd_frames * (excess * held).sum() / held.sum()
                if a.render_fw_frames > 0.0 and held.any():
                    short = rendered.fws_loud_shortfall(Y, X, R, a.fw_frame_margin, a.fw_loud_db)
                    loss = loss + a.render_fw_frames * (short * held).sum() / held.sum()
                if a.render_rest_level > 0.0 and held.any():
                    short = rendered.rest_level_shortfall(Y, R, a.rest_level_margin, a.rest_db)
                    loss = loss + a.render_rest_level * (short * held).sum() / held.sum()
        else:
            x = torch.from_numpy(batch[0])
            u = torch.from_numpy(batch[1])
            loss = training_loss(model(x), u, x, a.energy_weight, a.gain_loss, a.gain_target, a.gain_log_floor)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        gn = torch.nn.utils.clip_grad_norm_(model.parameters(), a.clip)
        opt.step()
        step += 1
        dt = time.time() - tw
        t_busy += dt
        hours += dt / 3600.0
        loss_acc += loss.item()
        n_acc += 1
        if not math.isfinite(loss.item()):
            sys.exit(f"non-finite loss at step {step}")
        if step % a.log_every == 0:
            sps = (step - s_last) / t_busy
            log(f"step {step} loss {loss_acc / n_acc:.5f} gnorm {gn.item():.3f} lr {lr:.2e} "
                f"{sps:.3f} steps/s ({1 / sps:.2f} s/step, data wait {t_wait / (step - s_last):.3f} s/step) "
                f"{feed.progress()} hours {hours:.3f}")
            t_busy, s_last, loss_acc, n_acc, t_wait = 0.0, step, 0.0, 0, 0.0
        if step % a.val_every == 0:
            run_val()
        if not stop and (step % a.ckpt_every == 0 or step % a.val_every == 0):
            save_ckpt()
    if stop:
        return stopped()
    save_ckpt()
    log(f"done: step {step} of {max_steps}; weights of the last step: {last_f32}")


if __name__ == "__main__":
    main()
