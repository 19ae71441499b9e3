"""Mixes dry segments with synthetic room responses into training / validation shards.

Each shard /work/data/shards/{split}/shard_XXXXX.npz holds 64 examples:
  x    float16 [B, T, 256]  network input features of the reverberant input (linked mode: channel-mean magnitudes)
  u    float16 [B, T, 256]  mask target of the SAME frame t (the trainer shifts it by the network's 3-frame delay)
  rt60 float32 [B]          mid-band RT60 of the room (0 for direct-path-only examples)
T = 288 frames (hop N/2; 2048/1024 at 48 and 44.1 kHz, 1024/512 at 32 kHz).

Example i of a split uses the RNG seeded with (base seed of the split + i); the dry material comes from
/work/data/dry (prepare_dry.py). The validation split also writes /work/data/val_audio/NNNN_{input,target}.wav;
the development clips (--split dev) are only audio, in /work/data/dev_audio.
"""
import argparse
import json
import os
import sys
import time
from multiprocessing import Pool

import numpy as np
import soundfile as sf
from scipy.signal import fftconvolve, resample_poly

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import features as F  # noqa: E402
import rir as R       # noqa: E402

DATA = "/work/data"
DRY_DIR = os.path.join(DATA, "dry")
SHARD_DIR = os.path.join(DATA, "shards")
VAL_AUDIO = os.path.join(DATA, "val_audio")
DEV_AUDIO = os.path.join(DATA, "dev_audio")
DEV_FIRST_INDEX = 5000   # development clips: validation material and rooms, indices no validation clip uses
T_FRAMES = 288
SHARD_SIZE = 64
TRAIN_SEED = 1_000_000
VAL_SEED = 900_000_000
VAL_RT_RANGES = [(0.3, 0.6), (0.6, 0.9), (0.9, 1.2), (1.2, 1.5)]
MUSIC_SHARE = 0.3       # share of music among training examples; a quarter of the rest is synthetic speech

_DRY = None


def _load_dry():
    global _DRY
    if _DRY is None:
        man = json.load(open(os.path.join(DRY_DIR, "manifest.json")))
        arrays = {fn: np.load(os.path.join(DRY_DIR, fn), mmap_mode="r") for fn in man["arrays"]}
        segs = {}
        for s in man["segments"]:
            key = (s["split"], s["kind"])
            if s["kind"] == "music":          # rendered MIDI (both sample sets) vs. recorded one-shots / loops
                key = key + ("midi" if s["group"].startswith("midi") else "samples",)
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


def dry_signal(rng, split, kind, need):
    """Concatenate random segments of (split, kind) with short gaps until `need` samples at 48 kHz."""
    arrays, segs = _load_dry()
    if kind == "music":
        lst = segs[(split, kind, "samples" if rng.uniform() < 0.3 else "midi")]
    else:
        lst = segs[(split, kind)]
    parts = []
    total = 0
    used = []
    while total < need:
        fn, off, ln = lst[int(rng.integers(len(lst)))]
        s = np.asarray(arrays[fn][off:off + ln], dtype=np.float64) * 10 ** (rng.uniform(-6, 6) / 20)
        if parts:
            gap = np.zeros(int(rng.uniform(0.0 if kind == "music" else 0.05, 0.6) * 48000))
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


def make_example(split, index, rt_range=None, force_dry=False, force_mono=False, fs=None, want_audio=False,
                 music_share=MUSIC_SHARE):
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

    # room responses
    if force_dry:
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
    dry, used = dry_signal(rng, split, kind, need48)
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
    audio = (inp.astype(np.float32), early.astype(np.float32)) if want_audio else None
    return x.astype(np.float16), u.astype(np.float16), np.float32(rirs[0]["rt60"]), info, audio


def _train_job(args):
    index, music_share = args
    x, u, rt, info, _ = make_example("train", index, music_share=music_share)
    return x, u, rt, info


def _val_job(args):
    index, rt_range, dry, audio_dir = args
    x, u, rt, info, audio = make_example("val", index, rt_range=rt_range, force_dry=dry, force_mono=True,
                                         fs=48000, want_audio=True)
    sf.write(os.path.join(audio_dir, "%04d_input.wav" % index), audio[0][0], 48000, subtype="FLOAT")
    sf.write(os.path.join(audio_dir, "%04d_target.wav" % index), audio[1][0], 48000, subtype="FLOAT")
    return x, u, rt, info


def write_shard(path, xs, us, rts):
    tmp = path + ".tmp.npz"
    np.savez(tmp, x=np.stack(xs), u=np.stack(us), rt60=np.array(rts, dtype=np.float32))
    os.replace(tmp, path)


def run_train(start_shard, num_shards, procs, music_share=MUSIC_SHARE):
    d = os.path.join(SHARD_DIR, "train")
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


def clip_jobs(first_index, per_range, n_dry):
    """(index, RT60 range, direct path only) of each clip: per_range clips in each evaluated RT60
    range, then n_dry direct-path-only clips, numbered from first_index."""
    jobs = [(first_index + k * per_range + i, rr, False) for k, rr in enumerate(VAL_RT_RANGES)
            for i in range(per_range)]
    start = first_index + len(jobs)
    return jobs + [(start + i, None, True) for i in range(n_dry)]


def run_val(procs, per_range=47, n_dry=12, dev=False):
    """The validation split: shards and audio (VAL_AUDIO). With dev, the development clips instead:
    audio only (DEV_AUDIO), 50 per range, no direct-path-only clips; they are made like the
    validation clips, from other indices, for choosing between weights without fitting the choice
    to the clips that report the result."""
    audio_dir = DEV_AUDIO if dev else VAL_AUDIO
    d = None if dev else os.path.join(SHARD_DIR, "val")
    for folder in (d, audio_dir):
        if folder:
            os.makedirs(folder, exist_ok=True)
    jobs = clip_jobs(DEV_FIRST_INDEX, 50, 0) if dev else clip_jobs(0, per_range, n_dry)
    xs, us, rts, infos = [], [], [], []
    shard = 0
    with Pool(procs) as pool:
        for x, u, rt, info in pool.imap(_val_job, [j + (audio_dir,) for j in jobs], chunksize=1):
            infos.append(info)
            if d is None:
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
    man = [dict(id="%04d" % inf["index"], input="%04d_input.wav" % inf["index"],
                target="%04d_target.wav" % inf["index"], rt60=inf["rt60"], distance=inf["distance"],
                is_dry=inf["is_dry"], drr_db=inf["drr_db"], c50_db=inf["c50_db"], kind=inf["kind"],
                level_dbfs=inf["level_dbfs"], seed=inf["seed"], dry=inf["dry"]) for inf in infos]
    json.dump(dict(fs=48000, target="dry convolved with the early part (direct + 50 ms) of the same response, "
                                    "same gain and time base as the input; input has a ~-100 dBFS noise floor",
                   clips=man), open(os.path.join(audio_dir, "manifest.json"), "w"), indent=1)
    print("%s: %d clips" % ("dev" if dev else "val", len(man)), flush=True)


def sanity(max_shards=40):
    """Figures: mean u per RT60 range, dry examples, feature ranges, over the first shards of each split."""
    for split in ("train", "val"):
        d = os.path.join(SHARD_DIR, split)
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sanity", action="store_true", help="print sanity figures of the existing shards")
    ap.add_argument("--split", choices=["train", "val", "dev"], default="train",
                    help="dev: the development clips (audio only) for choosing between weights")
    ap.add_argument("--start-shard", type=int, default=None, help="default: continue after the existing shards")
    ap.add_argument("--num-shards", type=int, default=63)
    ap.add_argument("--procs", type=int, default=6)
    ap.add_argument("--music-share", type=float, default=MUSIC_SHARE,
                    help="share of music among new training examples (the rest: speech, a quarter of it synthetic)")
    a = ap.parse_args()
    if not 0.0 <= a.music_share <= 1.0:
        ap.error("--music-share must lie in [0, 1]")
    if a.sanity:
        sanity()
        return
    if a.split in ("val", "dev"):
        run_val(min(a.procs, 6), dev=a.split == "dev")
        return
    start = a.start_shard
    if start is None:
        d = os.path.join(SHARD_DIR, "train")
        start = len([f for f in os.listdir(d) if f.startswith("shard_") and f.endswith(".npz")]) if os.path.isdir(d) else 0
    run_train(start, a.num_shards, min(a.procs, 6), a.music_share)


if __name__ == "__main__":
    main()
