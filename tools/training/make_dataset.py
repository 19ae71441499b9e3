"""Mixes dry segments with synthetic room responses into training / validation shards.

Each shard DATA/shards/{split}/shard_XXXXX.npz holds 64 examples (DATA: the data folder, see datadir.py):
  x    float16 [B, T, 256]  network input features of the reverberant input (linked mode: channel-mean magnitudes)
  u    float16 [B, T, 256]  mask target of the SAME frame t (the trainer shifts it by the network's 3-frame delay)
  rt60 float32 [B]          mid-band RT60 of the room (0 for direct-path-only examples)
T = 288 frames (hop N/2; 2048/1024 at 48 and 44.1 kHz, 1024/512 at 32 kHz).

Example i of a split uses the RNG seeded with (base seed of the split + i); the dry material comes from
DATA/dry (prepare_dry.py). The validation split also writes DATA/val_audio/NNNN_{input,target}.wav;
the development clips (--split dev) are only audio, in DATA/dev_audio. Both folders also hold a group
of sustained music (held notes of held-out programs) in lightly reverberant rooms with the source
close (RT60 0.3-0.6 s, direct-to-reverberant ratio 0 dB or more), marked group "sustain" in the
manifest and left out of the validation shards.
"""
import argparse
import glob
import json
import os
import sys
import time
from multiprocessing import Pool

import numpy as np
import soundfile as sf
from scipy.signal import fftconvolve, resample_poly

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import datadir        # noqa: E402
import features as F  # noqa: E402
import rir as R       # noqa: E402
import synth_notes as SN  # noqa: E402
from prepare_dry import ACTIVE_DBFS as DRY_ACTIVE_DBFS, HelpFormatter  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "eval"))
import score              # noqa: E402

DEV_FIRST_INDEX = 5000   # development clips: validation material and rooms, indices no validation clip uses
T_FRAMES = 288
SHARD_SIZE = 64
TRAIN_SEED = 1_000_000
VAL_SEED = 900_000_000
VAL_RT_RANGES = [(0.3, 0.6), (0.6, 0.9), (0.9, 1.2), (1.2, 1.5)]
MUSIC_SHARE = 0.3       # share of music among training examples; a quarter of the rest is synthetic speech
SUSTAIN_RT_RANGE = (0.3, 0.6)   # rooms of the sustained-music clips; the source close: DRR >= SUSTAIN_MIN_DRR_DB
SUSTAIN_MIN_DRR_DB = 0.0
SUSTAIN_TRAIN_MIN_DRR_DB = -3.0  # rooms of the sustained training examples: DRR at least this, by default
SUSTAIN_CLIPS = 40              # sustained-music clips in the validation and in the development folder
SUSTAIN_FIRST_INDEX = 3000      # their example indices (validation; development: + DEV_FIRST_INDEX)
# which prepare_dry.py stage makes the dry material of each (kind, subset)
STAGE_OF = {"speech": "speech", "synth": "synth", "samples": "samples", "midi": "midi", "sustain": "sustain"}

_DRY = None


def _load_dry():
    global _DRY
    if _DRY is None:
        dry_dir = datadir.path("dry")
        man_path = os.path.join(dry_dir, "manifest.json")
        if not os.path.exists(man_path):
            raise SystemExit(f"no dry material in {dry_dir}: run prepare_dry.py first")
        with open(man_path) as f:
            man = json.load(f)
        arrays = {fn: np.load(os.path.join(dry_dir, fn), mmap_mode="r") for fn in man["arrays"]}
        segs = {}
        for s in man["segments"]:
            key = (s["split"], s["kind"])
            if s["kind"] == "music":          # rendered MIDI (both sample sets), sustained notes, one-shots / loops
                key = key + ("sustain" if s["group"] == "sustain" else
                             "midi" if s["group"].startswith("midi") else "samples",)
            segs.setdefault(key, []).append((s["array"], s["offset"], s["length"]))
        _DRY = (arrays, segs)
    return _DRY


def active_rms(x, fs):
    """x: [C, n]. RMS over 20 ms frames within 40 dB of the loudest frame (channel mean power)."""
    fl = int(0.02 * fs)
    n = x.shape[-1] // fl
    e = np.mean(x[:, :n * fl].reshape(x.shape[0], n, fl) ** 2, axis=(0, 2))
    act = e[e >= np.max(e) * 1e-4]
    return float(np.sqrt(np.mean(act) + 1e-30))


def _segments(segs, key):
    if key not in segs:
        stage = STAGE_OF[key[-1]]
        raise SystemExit(f"no dry material {key} in {datadir.path('dry')}: run "
                         f"prepare_dry.py --stages {stage} (its manifest lists only the stages run so far)")
    return segs[key]


def made_piece(seed, need):
    """`need` samples of held notes on made-up instruments (synth_notes.py) at the dry segments'
    active level."""
    x = SN.held_piece(np.random.default_rng(seed), need / 48000 + 0.01)[:need]
    return x * (10 ** (DRY_ACTIVE_DBFS / 20) / active_rms(x[None], 48000))


def dry_signal(rng, split, kind, need, held_share=0.0, made_share=0.0):
    """Concatenate random segments of (split, kind) with short gaps until `need` samples at 48 kHz.
    kind "sustain": the sustained-note pieces (music). held_share > 0: that share of the "music"
    draws takes the sustained-note pieces instead (no extra draw at 0, so older mixes stay as they were).
    made_share > 0: that share of the sustained-note draws (both kinds) is a piece of held notes on
    made-up instruments (synth_notes.py) instead of the rendered pieces."""
    arrays, segs = _load_dry()
    if kind == "sustain" or (kind == "music" and held_share > 0.0 and rng.uniform() < held_share):
        if made_share > 0.0 and rng.uniform() < made_share:
            seed = int(rng.integers(2 ** 31))
            return made_piece(seed, need) * 10 ** (rng.uniform(-6, 6) / 20), [["made", seed, int(need)]]
        lst = _segments(segs, (split, "music", "sustain"))
    elif kind == "music":
        lst = _segments(segs, (split, kind, "samples" if rng.uniform() < 0.3 else "midi"))
    else:
        lst = _segments(segs, (split, kind))
    parts = []
    total = 0
    used = []
    while total < need:
        fn, off, ln = lst[int(rng.integers(len(lst)))]
        s = np.asarray(arrays[fn][off:off + ln], dtype=np.float64) * 10 ** (rng.uniform(-6, 6) / 20)
        if parts:
            gap = np.zeros(int(rng.uniform(0.0 if kind in ("music", "sustain") else 0.05, 0.6) * 48000))
            parts.append(gap)
            total += len(gap)
        parts.append(s)
        total += len(s)
        used.append([fn, int(off), int(ln)])
    return np.concatenate(parts)[:need], used


def train_kind(r, music_share=MUSIC_SHARE):
    """Programme of a training example from its uniform draw r in [0, 1)."""
    if r < music_share:
        return "music"
    return "synth" if r < music_share + (1.0 - music_share) * 0.25 else "speech"


def close_rir(rng, fs, rt_range=SUSTAIN_RT_RANGE, min_drr_db=SUSTAIN_MIN_DRR_DB):
    """A room with an RT60 in rt_range and the source close enough for a direct-to-reverberant
    ratio of at least min_drr_db: distances 0.5-2.5 m, redrawn (nearer each time) until it holds."""
    hi = 2.5
    for _ in range(40):
        r = R.generate_rir_with_rt60(rng, rt_range, fs, distance_range=(0.5, hi))
        if r["drr_db"] >= min_drr_db:
            return r
        hi = max(0.6, hi * 0.85)
    raise RuntimeError("no room with the asked direct-to-reverberant ratio")


def make_example(split, index, rt_range=None, force_dry=False, force_mono=False, fs=None, want_audio=False,
                 music_share=MUSIC_SHARE, sustain=False, sustain_share=0.0, held_share=0.0,
                 sustain_min_drr=SUSTAIN_TRAIN_MIN_DRR_DB, made_share=0.0):
    """One example. sustain: sustained music in a close, lightly reverberant room (close_rir) -- the
    validation group; sustain_share (training): the share of such examples, in rooms of RT60
    0.15-0.7 s with a DRR of sustain_min_drr or more, a sixth of them direct path only.
    held_share (training): the share of the other music examples, in the usual rooms, played from the
    sustained-note pieces: held notes with the room's whole tail to remove.
    made_share (training): the share of both kinds of sustained-note draws made up on the fly
    (synth_notes.py), so the held notes come on instruments no sample set has."""
    seed = (VAL_SEED if split == "val" else TRAIN_SEED) + index
    rng = np.random.default_rng(seed)
    if fs is None:
        fs = int(rng.choice([48000, 44100, 32000], p=[0.7, 0.15, 0.15]))
    n = F.FRAME_SIZE[fs]
    hop = n // 2
    length = F.samples_for_frames(T_FRAMES, n)
    stereo = (not force_mono) and rng.uniform() < 0.3
    if split == "val":
        kind = "speech" if rng.uniform() < 0.7 else "music"
    else:
        kind = train_kind(rng.uniform(), music_share)
        if sustain_share > 0.0 and rng.uniform() < sustain_share:
            kind, sustain = "sustain", True
    if sustain:
        kind = "sustain"
        stereo = False

    # room responses
    if sustain and split == "val":
        rirs = [close_rir(rng, fs)]
    elif sustain:
        rirs = ([R.generate_rir(rng, fs, no_room=True)] if rng.uniform() < 1 / 6 else
                [close_rir(rng, fs, (0.15, 0.7), sustain_min_drr)])
    elif force_dry:
        rirs = [R.generate_rir(rng, fs, no_room=True)]
    elif rt_range is not None:
        rirs = [R.generate_rir_with_rt60(rng, rt_range, fs)]
    elif stereo:
        rirs = R.generate_rir_pair(rng, fs)
    else:
        rirs = [R.generate_rir(rng, fs)]

    # dry material: pre-roll so that tails crossing the crop are consistent; sometimes an onset from silence
    pre = rng.uniform(-0.5, 1.5)
    pre_s = int(max(pre, 0.0) * fs)
    lead = int(max(-pre, 0.0) * fs)
    need48 = int((pre_s + length - lead) * 48000 / fs) + 4800
    dry, used = dry_signal(rng, split, kind, need48, held_share if split == "train" else 0.0,
                           made_share if split == "train" else 0.0)
    if fs != 48000:
        g = np.gcd(fs, 48000)
        dry = resample_poly(dry, fs // g, 48000 // g)
    dry = np.concatenate([np.zeros(lead), dry])

    early = np.stack([fftconvolve(dry, r["early"])[pre_s:pre_s + length] for r in rirs])
    late = np.stack([fftconvolve(dry, r["late"])[pre_s:pre_s + length] for r in rirs])
    if early.shape[1] < length:
        pad = length - early.shape[1]
        early = np.pad(early, ((0, 0), (0, pad)))
        late = np.pad(late, ((0, 0), (0, pad)))
    inp = early + late
    level_db = rng.uniform(-45.0, -10.0)
    gain = 10 ** (level_db / 20) / active_rms(inp, fs)
    peak = np.max(np.abs(inp)) * gain
    if peak > 10 ** (-1.0 / 20):
        gain *= 10 ** (-1.0 / 20) / peak
    early *= gain
    late *= gain
    inp = early + late
    # tiny noise floor (input only): never digital silence, which would reset the plug-in's network
    floor_db = rng.uniform(-105.0, -95.0)
    inp = inp + rng.standard_normal(inp.shape) * 10 ** (floor_db / 20)

    x = F.features(inp, n)
    u = F.target(early, late, n)
    assert x.shape == (T_FRAMES, 256) and u.shape == (T_FRAMES, 256), (x.shape, u.shape)
    info = dict(index=index, seed=seed, fs=fs, kind=kind, stereo=len(rirs) == 2, rt60=rirs[0]["rt60"],
                distance=rirs[0]["distance"], is_dry=bool(rirs[0]["no_room"]), drr_db=rirs[0]["drr_db"],
                c50_db=rirs[0]["c50_db"], level_dbfs=20 * np.log10(active_rms(inp, fs)), dry=used)
    if split == "train":
        info["music_share"] = music_share       # with the seed, enough to remake the example
        if sustain_share > 0.0:
            info["sustain_share"] = sustain_share
            if sustain_min_drr != SUSTAIN_TRAIN_MIN_DRR_DB:
                info["sustain_min_drr"] = sustain_min_drr
        if held_share > 0.0:
            info["held_share"] = held_share
        if made_share > 0.0:
            info["made_share"] = made_share
    audio = (inp.astype(np.float32), early.astype(np.float32)) if want_audio else None
    return x.astype(np.float16), u.astype(np.float16), np.float32(rirs[0]["rt60"]), info, audio


def _train_job(args):
    index, music_share = args
    x, u, rt, info, _ = make_example("train", index, music_share=music_share)
    return x, u, rt, info


def _val_job(args):
    index, rt_range, dry, audio_dir = args
    sustain = rt_range == "sustain"
    x, u, rt, info, audio = make_example("val", index, rt_range=None if sustain else rt_range, force_dry=dry,
                                         force_mono=True, fs=48000, want_audio=True, sustain=sustain)
    sf.write(os.path.join(audio_dir, "%04d_input.wav" % index), audio[0][0], 48000, subtype="FLOAT")
    sf.write(os.path.join(audio_dir, "%04d_target.wav" % index), audio[1][0], 48000, subtype="FLOAT")
    return x, u, rt, info


def write_shard(path, xs, us, rts):
    tmp = path + ".tmp.npz"
    np.savez(tmp, x=np.stack(xs), u=np.stack(us), rt60=np.array(rts, dtype=np.float32))
    os.replace(tmp, path)


def run_train(start_shard, num_shards, procs, music_share=MUSIC_SHARE):
    d = datadir.path("shards", "train")
    _load_dry()
    _, segs = _DRY
    for key in [("train", "speech"), ("train", "synth"), ("train", "music", "midi"), ("train", "music", "samples")]:
        _segments(segs, key)
    os.makedirs(d, exist_ok=True)
    t0 = time.time()
    idx = range(start_shard * SHARD_SIZE, (start_shard + num_shards) * SHARD_SIZE)
    log = open(os.path.join(d, "examples.jsonl"), "a")
    xs, us, rts = [], [], []
    with Pool(procs) as pool:
        jobs = ((i, music_share) for i in idx)
        for k, (x, u, rt, info) in enumerate(pool.imap(_train_job, jobs, chunksize=2)):
            xs.append(x)
            us.append(u)
            rts.append(rt)
            log.write(json.dumps(info) + "\n")
            if len(xs) == SHARD_SIZE:
                shard = start_shard + k // SHARD_SIZE
                write_shard(os.path.join(d, "shard_%05d.npz" % shard), xs, us, rts)
                log.flush()
                xs, us, rts = [], [], []
                print("train shard %05d written, %.1f s elapsed" % (shard, time.time() - t0), flush=True)


def clip_jobs(first_index, per_range, n_dry, n_sustain=0):
    """(index, RT60 range, direct path only) of each clip: per_range clips in each evaluated RT60
    range, then n_dry direct-path-only clips, numbered from first_index; then n_sustain
    sustained-music clips (RT60 range "sustain") numbered from first_index + SUSTAIN_FIRST_INDEX."""
    jobs = [(first_index + k * per_range + i, rr, False) for k, rr in enumerate(VAL_RT_RANGES)
            for i in range(per_range)]
    start = first_index + len(jobs)
    jobs += [(start + i, None, True) for i in range(n_dry)]
    return jobs + [(first_index + SUSTAIN_FIRST_INDEX + i, "sustain", False) for i in range(n_sustain)]


VAL_PER_RANGE, VAL_DRY, DEV_PER_RANGE = 47, 12, 50     # the clip layout of the validation and development folders
# --small: a few training shards, and the first clips of each kind of the validation / development layout
SMALL = dict(num_shards=4, clips_per_range=5, dry_clips=2, sustain_clips=5)


def choose_clips(jobs, per_range=None, n_dry=None, n_sustain=None, ids=None):
    """The clips of `jobs` (clip_jobs) to make: the first per_range of each RT60 range, the first n_dry
    direct-path-only ones, the first n_sustain sustained-music ones (None: all of a kind), and of those
    only the indices in ids (None: all). A clip keeps its index, room and material whatever the others
    are, so a smaller folder holds the same clips as the full one."""
    seen, out = {}, []
    for job in jobs:
        index, rr, dry = job
        cat = "dry" if dry else rr
        limit = n_dry if dry else n_sustain if rr == "sustain" else per_range
        seen[cat] = seen.get(cat, 0) + 1
        if (limit is None or seen[cat] <= limit) and (ids is None or index in ids):
            out.append(job)
    return out


def parse_clip_ids(text):
    """'3000,3001,5-9' -> {3000, 3001, 5, 6, 7, 8, 9}: the clip lists of run_eval.py and score.py."""
    return {int(name) for name in score.parse_clip_list(text)}


def run_val(procs, per_range=VAL_PER_RANGE, n_dry=VAL_DRY, dev=False, n_sustain=SUSTAIN_CLIPS, take=None):
    """The validation split: shards and audio (VAL_AUDIO). With dev, the development clips instead:
    audio only (DEV_AUDIO), 50 per range, no direct-path-only clips; they are made like the
    validation clips, from other indices, for choosing between weights without fitting the choice
    to the clips that report the result. take: keyword arguments of choose_clips, for a part of the
    clips of that layout."""
    audio_dir = datadir.path("dev_audio" if dev else "val_audio")
    d = None if dev else datadir.path("shards", "val")
    _load_dry()
    _, segs = _DRY
    for key in [("val", "speech"), ("val", "music", "midi"), ("val", "music", "samples"), ("val", "music", "sustain")]:
        _segments(segs, key)
    for folder in (d, audio_dir):
        if folder:
            os.makedirs(folder, exist_ok=True)
    jobs = (clip_jobs(DEV_FIRST_INDEX, DEV_PER_RANGE, 0, n_sustain) if dev else
            clip_jobs(0, per_range, n_dry, n_sustain))
    jobs = choose_clips(jobs, **(take or {}))
    if not jobs:
        raise SystemExit("no clips chosen")
    t0 = time.time()
    xs, us, rts, infos = [], [], [], []
    shard = 0
    with Pool(procs) as pool:
        for k, (x, u, rt, info) in enumerate(pool.imap(_val_job, [j + (audio_dir,) for j in jobs], chunksize=1)):
            infos.append(info)
            if (k + 1) % 20 == 0:
                print("%s: %d/%d clips, %.0f s" % ("dev" if dev else "val", k + 1, len(jobs), time.time() - t0),
                      flush=True)
            if d is None or info["kind"] == "sustain":   # the shards keep the clips of the RT60 ranges
                continue
            xs.append(x)
            us.append(u)
            rts.append(rt)
            if len(xs) == SHARD_SIZE:
                write_shard(os.path.join(d, "shard_%05d.npz" % shard), xs, us, rts)
                shard += 1
                xs, us, rts = [], [], []
    if xs:
        write_shard(os.path.join(d, "shard_%05d.npz" % shard), xs, us, rts)
        shard += 1
    # a folder made earlier with more clips: its other shards and clips would be taken for this one's
    kept = {"shard_%05d.npz" % i for i in range(shard)} | {"%04d_%s.wav" % (inf["index"], w) for inf in infos
                                                          for w in ("input", "target")}
    for folder, pattern in ((d, "shard_*.npz"), (audio_dir, "[0-9][0-9][0-9][0-9]_input.wav"),
                            (audio_dir, "[0-9][0-9][0-9][0-9]_target.wav")):
        for fn in glob.glob(os.path.join(folder, pattern)) if folder else []:
            if os.path.basename(fn) not in kept:
                os.remove(fn)
    man = [dict(id="%04d" % inf["index"], input="%04d_input.wav" % inf["index"],
                target="%04d_target.wav" % inf["index"], rt60=inf["rt60"], distance=inf["distance"],
                is_dry=inf["is_dry"], drr_db=inf["drr_db"], c50_db=inf["c50_db"],
                kind="music" if inf["kind"] == "sustain" else inf["kind"],
                level_dbfs=inf["level_dbfs"], seed=inf["seed"], dry=inf["dry"],
                **({"group": "sustain"} if inf["kind"] == "sustain" else {})) for inf in infos]
    with open(os.path.join(audio_dir, "manifest.json"), "w") as f:
        json.dump(dict(fs=48000, target="dry convolved with the early part (direct + 50 ms) of the same response, "
                                        "same gain and time base as the input; input has a ~-100 dBFS noise floor",
                       clips=man), f, indent=1)
    print("%s: %d clips" % ("dev" if dev else "val", len(man)), flush=True)


def sanity(max_shards=40):
    """Figures: mean u per RT60 range, dry examples, feature ranges, over the first shards of each split."""
    for split in ("train", "val"):
        d = datadir.path("shards", split)
        files = sorted(f for f in os.listdir(d) if f.startswith("shard_") and f.endswith(".npz"))[:max_shards]
        xs_min, xs_max, xs_p99 = [], [], []
        rows = []
        for f in files:
            z = np.load(os.path.join(d, f))
            x = z["x"].astype(np.float32)
            u = z["u"].astype(np.float32)
            xs_min.append(x.min())
            xs_max.append(x.max())
            xs_p99.append(np.percentile(x, 99))
            # frames with signal: mean feature above 0.15
            act = x.mean(axis=2) > 0.15
            for b in range(x.shape[0]):
                a = act[b]
                rows.append((float(z["rt60"][b]), float(u[b].mean()), float(u[b][a].mean()) if a.any() else np.nan,
                             float(u[b][a][:, :210].mean()) if a.any() else np.nan))
        rows = np.array(rows)
        print("%s: %d shards, %d examples; x min %.3f, max %.3f, p99 %.3f; u in [%.3f, %.3f]" % (
            split, len(files), len(rows), min(xs_min), max(xs_max), float(np.mean(xs_p99)), 0, 1))
        print("   RT60 range      n   mean u   mean u (active frames)   (bands 0-209)")
        for lo, hi in ((0.0, 0.001), (0.001, 0.3), (0.3, 0.6), (0.6, 0.9), (0.9, 1.2), (1.2, 1.5), (1.5, 2.1)):
            m = (rows[:, 0] >= lo) & (rows[:, 0] < hi)
            if m.any():
                name = "dry (direct only)" if hi <= 0.001 else "%.2f-%.2f s" % (lo, hi)
                print("   %-16s %4d   %.3f    %.3f                    %.3f" % (
                    name, m.sum(), rows[m, 1].mean(), np.nanmean(rows[m, 2]), np.nanmean(rows[m, 3])))


def build_parser():
    ap = argparse.ArgumentParser(
        description="Mixes the dry material (prepare_dry.py) with synthetic rooms: training shards "
                    "(--split train), the validation shards and clips (--split val) or the development clips "
                    "(--split dev), in the data folder.",
        epilog="Validation: %d clips in each of the RT60 ranges %s, then %d direct-path-only clips, numbered from "
               "0, and %d sustained-music clips numbered from %d. Development: %d per range, numbered from %d, and "
               "the sustained group from %d. The size options take the first clips of each kind of that layout, so "
               "a clip is the same in a small folder as in the full one." % (
                   VAL_PER_RANGE, ", ".join("%.1f-%.1f s" % r for r in VAL_RT_RANGES), VAL_DRY, SUSTAIN_CLIPS,
                   SUSTAIN_FIRST_INDEX, DEV_PER_RANGE, DEV_FIRST_INDEX, DEV_FIRST_INDEX + SUSTAIN_FIRST_INDEX),
        formatter_class=HelpFormatter)
    datadir.add_option(ap)
    ap.add_argument("--sanity", action="store_true", help="print sanity figures of the existing shards")
    ap.add_argument("--split", choices=["train", "val", "dev"], default="train",
                    help="dev: the development clips (audio only) for choosing between weights")
    ap.add_argument("--procs", type=int, default=6, help="worker processes (at most 6 are used)")
    ap.add_argument("--small", action="store_true",
                    help="a small set for trying the tools: %s (options given beside it win)" % ", ".join(
                        "--%s %d" % (k.replace("_", "-"), v) for k, v in SMALL.items()))
    g = ap.add_argument_group("training split")
    g.add_argument("--start-shard", type=int, default=None,
                   help="first shard to write (default: continue after the existing shards)")
    g.add_argument("--num-shards", type=int, default=63, help="shards of %d examples to write" % SHARD_SIZE)
    g.add_argument("--music-share", type=float, default=MUSIC_SHARE,
                   help="share of music among new training examples (the rest: speech, a quarter of it synthetic)")
    g = ap.add_argument_group("validation and development clips")
    g.add_argument("--clips-per-range", type=int, default=None,
                   help="the first N clips of each RT60 range (default: all, %d for val, %d for dev)" % (
                       VAL_PER_RANGE, DEV_PER_RANGE))
    g.add_argument("--dry-clips", type=int, default=None,
                   help="the first N direct-path-only clips (val only; default: all %d)" % VAL_DRY)
    g.add_argument("--sustain-clips", type=int, default=None,
                   help="the first N clips of the sustained-music group (default: all %d)" % SUSTAIN_CLIPS)
    g.add_argument("--clips", default=None,
                   help="only these clip numbers of the layout, e.g. 0,47,94,3000-3004 (with the size options: "
                        "those of them that the sizes keep)")
    return ap


def parse_args(argv=None):
    ap = build_parser()
    if ap.parse_known_args(argv)[0].small:
        ap.set_defaults(num_shards=SMALL["num_shards"])
    a = ap.parse_args(argv)
    if not 0.0 <= a.music_share <= 1.0:
        ap.error("--music-share must lie in [0, 1]")
    limits = dict(clips_per_range=DEV_PER_RANGE if a.split == "dev" else VAL_PER_RANGE,
                  dry_clips=0 if a.split == "dev" else VAL_DRY, sustain_clips=SUSTAIN_CLIPS)
    for name, top in limits.items():
        v = getattr(a, name)
        if v is None:
            continue
        if a.split == "train":
            ap.error("--%s is for --split val or dev" % name.replace("_", "-"))
        if not 0 <= v <= top:
            ap.error("--%s must lie in [0, %d] for --split %s" % (name.replace("_", "-"), top, a.split))
    if a.small and a.split != "train":
        for name, top in limits.items():
            if getattr(a, name) is None:
                setattr(a, name, min(SMALL[name], top))
    a.clip_ids = None
    if a.clips is not None:
        if a.split == "train":
            ap.error("--clips is for --split val or dev")
        try:
            a.clip_ids = parse_clip_ids(a.clips)
        except ValueError as e:
            ap.error("--clips: %s" % e)
        first = DEV_FIRST_INDEX if a.split == "dev" else 0
        layout = {j[0] for j in clip_jobs(first, limits["clips_per_range"], limits["dry_clips"], SUSTAIN_CLIPS)}
        unknown = sorted(a.clip_ids - layout)
        if unknown:
            ap.error("--clips: no %s clip %s (the %s clips: %s)" % (
                a.split, ",".join(map(str, unknown[:5])), a.split, describe_layout(sorted(layout))))
    return a


def describe_layout(ids):
    """'0-199, 3000-3039' of sorted clip numbers."""
    runs, start = [], ids[0]
    for a, b in zip(ids, ids[1:] + [None]):
        if b != a + 1:
            runs.append("%d-%d" % (start, a) if a > start else "%d" % a)
            start = b
    return ", ".join(runs)


def main(argv=None):
    a = parse_args(argv)
    datadir.use(a.data_dir)
    if a.sanity:
        sanity()
        return
    if a.split in ("val", "dev"):
        take = dict(per_range=a.clips_per_range, n_dry=a.dry_clips, n_sustain=a.sustain_clips, ids=a.clip_ids)
        run_val(min(a.procs, 6), dev=a.split == "dev", take=take)
        return
    start = a.start_shard
    if start is None:
        d = datadir.path("shards", "train")
        start = len([f for f in os.listdir(d) if f.startswith("shard_") and f.endswith(".npz")]) if os.path.isdir(d) else 0
    run_train(start, a.num_shards, min(a.procs, 6), a.music_share)


if __name__ == "__main__":
    main()
