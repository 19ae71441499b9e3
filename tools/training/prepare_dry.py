"""Dry material for the training data, extracted only from the allowed Debian packages.

Steps: apt-get download + dpkg -x into DATA/pkgs/ (DATA: the data folder, see datadir.py), decode, mono,
resample to 48 kHz, DC removal and a 40 Hz high-pass, dryness/quality check, trim silences, active-level
normalisation, 3-6 s segments (short clips joined with pauses). Also renders General-MIDI pieces generated
here with fluidsynth on timgm6mb and with timidity on freepats (reverb and chorus off), pieces of held and
sustained notes (stage sustain), drum patterns from one-shot samples, and synthetic speech (espeak-ng,
festival; training split only).

Output: DATA/dry/{split}_{kind}.npy (float32, segments concatenated) and DATA/dry/manifest.json.
kinds: speech (real recordings), synth (synthetic speech), music (group "sustain": the sustained pieces).
The workers' results are taken in the order of their sources (in_job_order), not in the order the workers
finish them: the segments' order and every random draw follow the options, whatever the number of workers.
timidity runs with its resampling cache off (-S 0): with the cache, whose place depends on memory addresses,
a render of the same piece differed now and then in a few notes from one run to the next.
"""
import argparse
import glob
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
from multiprocessing import Pool

import numpy as np
import soundfile as sf
from scipy.signal import butter, resample_poly, sosfiltfilt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import datadir  # noqa: E402
from synth_notes import SCALES, held_notes  # noqa: E402

FS = 48000
ACTIVE_DBFS = -26.0
BASE_SEED = 20240501

PACKAGES = ["klettres-data", "asterisk-core-sounds-es-g722", "asterisk-core-sounds-fr-g722",
            "asterisk-core-sounds-it-g722", "asterisk-core-sounds-ru-g722", "asterisk-prompt-it-menardi-wav",
            "asterisk-prompt-fr-armelle", "asterisk-prompt-es-co", "codec2-examples", "sonic-pi-samples",
            "hydrogen-drumkits", "hydrogen-data", "freepats", "timgm6mb-soundfont"]

VAL_KLETTRES = {"cs", "nl"}          # held-out languages (speakers) of klettres
VAL_ASTERISK = {"ru"}                # held-out asterisk core language (one speaker)
VAL_DRUMKIT = {"Millo_MultiLayered3"}
CODEC2_SKIP = ("test", "sine", "datac", "700d", "cq_ref", "testframes")


def pkg_dir():
    return datadir.path("pkgs")


def dry_dir():
    return datadir.path("dry")


def freepats_dir():
    return os.path.join(pkg_dir(), "freepats/usr/share/midi/freepats")


# ----------------------------------------------------------------------------------------------------------
def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def fetch_packages(names=PACKAGES, drop_debs=False, out=None):
    """Downloads (apt-get download) and unpacks each package into DATA/pkgs/NAME; returns their versions.

    The versions are also kept in DATA/pkgs/versions.json, so that with drop_debs the .deb files can go
    once unpacked: an unpacked package whose version is recorded there is not fetched again."""
    os.makedirs(os.path.join(pkg_dir(), "debs"), exist_ok=True)
    record = os.path.join(pkg_dir(), "versions.json")
    known = {}
    if os.path.exists(record):
        with open(record) as f:
            known = json.load(f)
    versions = {}
    for p in names:
        unpacked = os.path.isdir(os.path.join(pkg_dir(), p))
        debs = glob.glob(os.path.join(pkg_dir(), "debs", p + "_*.deb"))
        if not debs and unpacked and p in known:
            versions[p] = known[p]
            continue
        if not debs:
            print("fetching package %s" % p, file=out or sys.stdout, flush=True)
            sh(["apt-get", "download", p], cwd=os.path.join(pkg_dir(), "debs"))
            debs = glob.glob(os.path.join(pkg_dir(), "debs", p + "_*.deb"))
        deb = sorted(debs)[-1]
        versions[p] = sh(["dpkg-deb", "-f", deb, "Version"]).stdout.decode().strip()
        if not unpacked:
            sh(["dpkg", "-x", deb, os.path.join(pkg_dir(), p)])
        if drop_debs:
            for d in debs:
                os.remove(d)
    if any(known.get(p) != v for p, v in versions.items()):
        known.update(versions)
        with open(record + ".tmp", "w") as f:
            json.dump(known, f, indent=1, sort_keys=True)
        os.replace(record + ".tmp", record)
    return versions


# ----------------------------------------------------------------------------------------------------------
# progress
PROGRESS_EVERY = 10.0     # seconds between progress lines (--progress-every)


def progress(items, total, what, unit, every=None, out=None):
    """Yields the items, printing "what: k/total unit, T s" at most every `every` seconds (default
    PROGRESS_EVERY) and a last line when they are all through."""
    out = out or sys.stdout
    every = PROGRESS_EVERY if every is None else every
    t0 = last = time.monotonic()
    k = 0
    for it in items:
        yield it
        k += 1
        now = time.monotonic()
        if k < total and now - last >= every:
            print("  %s: %d/%d %s, %.0f s" % (what, k, total, unit, now - t0), file=out, flush=True)
            last = now
    print("  %s: %d/%d %s done, %.0f s" % (what, k, total, unit, time.monotonic() - t0), file=out, flush=True)


def _numbered(args):
    """Worker: (k, fn(job)) of a (fn, k, job) triple."""
    fn, k, job = args
    return k, fn(job)


def in_job_order(pool, fn, jobs, what, unit, chunksize=1):
    """Yields fn(job) for each of the jobs, in the jobs' order, computed on the pool's workers.

    The progress lines count the results as the workers finish them, in whatever order that is; a result
    that comes early waits until those before it are through, and each is handed on as soon as it can
    be. So all that is made from them (segments and their order, random draws shared across items, the
    counts and sums of the stats) follows the sources: the same options give the same material, however
    many workers there are and however fast each one is."""
    jobs = list(jobs)
    early, k = {}, 0
    for i, r in progress(pool.imap_unordered(_numbered, [(fn, i, job) for i, job in enumerate(jobs)], chunksize),
                         len(jobs), what, unit):
        early[i] = r
        while k in early:
            yield early.pop(k)
            k += 1


def spread(items, n):
    """At most n of the items, evenly spread over the list in its order (all of them for n <= 0)."""
    if n <= 0 or len(items) <= n:
        return list(items)
    return [items[i] for i in np.linspace(0, len(items) - 1, n).round().astype(int)]


def limit_per_group(items, n):
    """At most n items of each (group, split), evenly spread over the group's sorted items; every
    group and split stays present (the held-out ones too). n <= 0: all items, in their order."""
    if n <= 0:
        return items
    by = {}
    for it in items:
        by.setdefault((it["group"], it["split"]), []).append(it)
    keep = {id(it) for lst in by.values() for it in spread(sorted(lst, key=lambda i: i["path"]), n)}
    return [it for it in items if id(it) in keep]


# ----------------------------------------------------------------------------------------------------------
# decoding and conditioning
def decode(path, kind):
    """Returns (mono float64 signal, sample rate)."""
    if kind == "ffmpeg_g722":
        raw = sh(["ffmpeg", "-v", "error", "-f", "g722", "-i", path, "-f", "f32le", "-ac", "1", "-"]).stdout
        return np.frombuffer(raw, dtype=np.float32).astype(np.float64), 16000
    if kind == "ffmpeg_gsm":
        raw = sh(["ffmpeg", "-v", "error", "-f", "gsm", "-i", path, "-f", "f32le", "-ac", "1", "-"]).stdout
        return np.frombuffer(raw, dtype=np.float32).astype(np.float64), 8000
    if kind == "raw8k":
        return np.fromfile(path, dtype="<i2").astype(np.float64) / 32768.0, 8000
    x, sr = sf.read(path, dtype="float64", always_2d=True)
    return x.mean(axis=1), sr


def to48k(x, sr):
    if sr == FS:
        return x
    g = np.gcd(int(sr), FS)
    return resample_poly(x, FS // g, int(sr) // g)


_HP = butter(4, 40.0, btype="highpass", fs=FS, output="sos")
_BP = butter(4, [300.0, 4000.0], btype="bandpass", fs=FS, output="sos")


def condition(x):
    x = x - np.mean(x)
    if len(x) < 64:
        return x
    return sosfiltfilt(_HP, x)


def frame_levels_db(x, frame=240):
    n = len(x) // frame
    if n == 0:
        return np.array([-200.0])
    e = np.mean(x[:n * frame].reshape(n, frame) ** 2, axis=1)
    return 10 * np.log10(e + 1e-20)


def dryness(x):
    """(ok, reason, l50, l100, floor) -- levels relative to the band-passed peak, 5 ms frames."""
    if len(x) < FS * 0.1:
        return False, "short", 0, 0, 0
    y = sosfiltfilt(_BP, x)
    lev = frame_levels_db(y)
    pk = np.max(lev)
    if pk < -90:
        return False, "silent", 0, 0, 0
    rel = lev - pk
    last = np.nonzero(rel >= -25.0)[0][-1]
    tail = rel[last + 1:]
    l50 = float(tail[9]) if len(tail) > 9 else float("nan")
    l100 = float(tail[19]) if len(tail) > 19 else float("nan")
    floor = float(np.percentile(rel, 5))
    if len(tail) <= 9:
        return False, "no tail", l50, l100, floor
    if l50 > -33.0 or (np.isfinite(l100) and l100 > -33.0):
        return False, "reverberant tail", l50, l100, floor
    if floor > -40.0:
        return False, "noise floor", l50, l100, floor
    return True, "ok", l50, l100, floor


def trim(x, keep=0.1):
    """Cut leading/trailing silence (frames below peak - 50 dB) down to `keep` seconds."""
    lev = frame_levels_db(x)
    act = np.nonzero(lev >= np.max(lev) - 50.0)[0]
    if len(act) == 0:
        return x, 0, len(x)
    a = max(0, act[0] * 240 - int(keep * FS))
    b = min(len(x), (act[-1] + 1) * 240 + int(keep * FS))
    return x[a:b], a, b


def active_rms(x):
    n = len(x) // 960
    if n == 0:
        return np.sqrt(np.mean(x ** 2) + 1e-20)
    e = np.mean(x[:n * 960].reshape(n, 960) ** 2, axis=1)
    act = e[e >= np.max(e) * 1e-4]
    return np.sqrt(np.mean(act) + 1e-20)


def normalise(x, target_dbfs=ACTIVE_DBFS):
    g = 10 ** (target_dbfs / 20) / active_rms(x)
    pk = np.max(np.abs(x)) * g
    if pk > 0.89:
        g *= 0.89 / pk
    return x * g


def process_item(item):
    """Worker: decode + condition + check. Returns (item, audio or None, check info)."""
    try:
        x, sr = decode(item["path"], item["decoder"])
        if len(x) < sr * 0.1:
            return item, None, dict(reason="short")
        x = condition(to48k(x, sr))
        ok, reason, l50, l100, floor = dryness(x)
        info = dict(reason=reason, l50=l50, l100=l100, floor=floor)
        if not ok and reason == "no tail" and item.get("allow_no_tail") and floor <= -40.0:
            ok = True      # file ends right after the speech: tail not measurable, package measured dry
            info["reason"] = "ok (no tail)"
        if not ok:
            return item, None, info
        x, a, b = trim(x)
        info.update(trim=[int(a), int(b)])
        return item, normalise(x).astype(np.float32), info
    except Exception as e:  # noqa
        return item, None, dict(reason="error: %s" % e)


# ----------------------------------------------------------------------------------------------------------
# source lists
def speech_items():
    items = _speech_items()
    for it in items:
        it["allow_no_tail"] = True
    return items


def _speech_items():
    items = []
    kd = os.path.join(pkg_dir(), "klettres-data/usr/share/klettres")
    for lang in sorted(os.listdir(kd)):
        for f in sorted(glob.glob(os.path.join(kd, lang, "**/*.ogg"), recursive=True)):
            items.append(dict(package="klettres-data", path=f, decoder="sf", group="klettres-" + lang,
                              split="val" if lang in VAL_KLETTRES else "train"))
    for lang in ("es", "fr", "it", "ru"):
        p = "asterisk-core-sounds-%s-g722" % lang
        for f in sorted(glob.glob(os.path.join(pkg_dir(), p, "**/*.g722"), recursive=True)):
            items.append(dict(package=p, path=f, decoder="ffmpeg_g722", group="asterisk-" + lang,
                              split="val" if lang in VAL_ASTERISK else "train"))
    for p, ext, dec in (("asterisk-prompt-it-menardi-wav", "wav", "sf"), ("asterisk-prompt-fr-armelle", "gsm", "ffmpeg_gsm"),
                        ("asterisk-prompt-es-co", "gsm", "ffmpeg_gsm")):
        for f in sorted(glob.glob(os.path.join(pkg_dir(), p, "**/*." + ext), recursive=True)):
            items.append(dict(package=p, path=f, decoder=dec, group=p, split="train"))
    c2 = os.path.join(pkg_dir(), "codec2-examples/usr/share/codec2/raw")
    for f in sorted(glob.glob(os.path.join(c2, "*.raw"))):
        if any(s in os.path.basename(f) for s in CODEC2_SKIP):
            continue
        items.append(dict(package="codec2-examples", path=f, decoder="raw8k", group="codec2-" + os.path.basename(f)[:-4],
                          split="train"))
    items.append(dict(package="codec2-examples", path=os.path.join(c2, "speech_orig_16k.wav"), decoder="sf",
                      group="codec2-speech_orig_16k", split="train"))
    return items


def stable_hash(s):
    return int(hashlib.md5(s.encode()).hexdigest()[:8], 16)


def sample_items():
    """One-shots / loops for music-like material."""
    items = []
    for f in sorted(glob.glob(os.path.join(pkg_dir(), "sonic-pi-samples/**/*.flac"), recursive=True)):
        b = os.path.basename(f)
        if b.startswith("ambi_") or b.startswith("vinyl_hiss"):
            continue  # ambient pads carry room sound by design
        items.append(dict(package="sonic-pi-samples", path=f, decoder="sf", group="sonicpi",
                          split="val" if stable_hash(b) % 10 == 0 else "train"))
    for p in ("hydrogen-drumkits", "hydrogen-data"):
        kroot = os.path.join(pkg_dir(), p, "usr/share/hydrogen/data/drumkits")
        for kit in sorted(os.listdir(kroot)):
            for f in sorted(glob.glob(os.path.join(kroot, kit, "**/*"), recursive=True)):
                if f.lower().endswith((".wav", ".flac", ".aiff", ".aif")):
                    items.append(dict(package=p, path=f, decoder="sf", group="kit-" + kit,
                                      split="val" if kit in VAL_DRUMKIT else "train"))
    return items


# ----------------------------------------------------------------------------------------------------------
# General MIDI generation + fluidsynth rendering
def _varlen(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, (v & 0x7F) | 0x80)
        v >>= 7
    return bytes(out)


def write_midi(path, events, tpq=480, tempo_us=500000):
    """events: list of (tick, bytes). Type-0 MIDI file."""
    events = sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90))
    trk = bytearray(b"\x00\xFF\x51\x03" + tempo_us.to_bytes(3, "big"))
    last = 0
    for tick, msg in events:
        trk += _varlen(tick - last) + msg
        last = tick
    trk += _varlen(tpq * 4) + b"\xFF\x2F\x00"     # end of track one bar after the last event
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, tpq))
        f.write(b"MTrk" + struct.pack(">I", len(trk)) + trk)


PAD_PROGRAMS = set(range(88, 104))  # synth pads / effects: slow swells, left out


def gen_piece(rng, programs, seconds=24.0):
    tpq = 480
    bpm = rng.uniform(60, 170)
    tempo_us = int(60e6 / bpm)
    ticks_per_s = tpq * bpm / 60
    total = int(seconds * ticks_per_s)
    root = int(rng.integers(48, 62))
    scale = SCALES[rng.integers(len(SCALES))]
    ev = []
    chans = []
    n_parts = int(rng.integers(1, 4))
    for ch in range(n_parts):
        prog = int(rng.choice(programs))
        ev.append((0, bytes([0xC0 | ch, prog])))
        chans.append((ch, prog))
    for ch, prog in chans:
        role = "melody" if ch == 0 else ("chords" if ch == 1 else "bass")
        t = 0
        deg = int(rng.integers(0, 7))
        base_vel = int(rng.integers(45, 115))
        while t < total:
            dur = int(tpq * rng.choice([0.25, 0.5, 0.5, 1, 1, 1.5, 2, 3]))
            gate = rng.uniform(0.3, 1.0)
            if rng.uniform() < 0.15:          # rest
                t += dur
                continue
            vel = int(np.clip(base_vel + rng.normal(0, 12), 20, 127))
            if role == "melody":
                deg = int(np.clip(deg + rng.integers(-3, 4), -7, 14))
                notes = [root + 12 + 12 * (deg // len(scale)) + scale[deg % len(scale)]]
            elif role == "chords":
                d = int(rng.integers(0, len(scale)))
                notes = [root + 12 * ((d + k) // len(scale)) + scale[(d + k) % len(scale)] for k in (0, 2, 4)]
            else:
                d = int(rng.integers(0, len(scale)))
                notes = [root - 12 + scale[d]]
            for nn in notes:
                nn = int(np.clip(nn, 24, 108))
                ev.append((t, bytes([0x90 | ch, nn, vel])))
                ev.append((t + max(1, int(dur * gate)), bytes([0x80 | ch, nn, 0])))
            t += dur
    if False:                                # GM percussion left out (drums come from the one-shot kits)
        step = tpq // 2
        for t in range(0, total, step):
            for note, p in ((36, 0.35), (38, 0.25), (42, 0.5), (46, 0.08), (45, 0.06), (39, 0.05)):
                if rng.uniform() < p:
                    ev.append((t, bytes([0x99, note, int(rng.integers(40, 120))])))
                    ev.append((t + step // 2, bytes([0x89, note, 0])))
    return ev, tpq, tempo_us, chans, bpm


def render_events(ev, tpq, tempo_us, sf2):
    with tempfile.TemporaryDirectory() as td:
        mid = os.path.join(td, "p.mid")
        wav = os.path.join(td, "p.wav")
        write_midi(mid, ev, tpq, tempo_us)
        sh(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-r", str(FS), "-g", "0.4", "-O", "float", "-T", "wav",
            "-F", wav, sf2, mid])
        x, sr = sf.read(wav, dtype="float64", always_2d=True)
    return condition(x.mean(axis=1))


def test_program(args):
    """Dryness test of one GM program: a 0.25 s staccato note at middle C, reverb/chorus off.

    Programs whose own release (or any room sound baked into their samples) keeps the level within
    ~8 dB of the -25 dB point 50/100 ms after the note are left out of the generated music."""
    prog, sf2 = args
    return program_dryness(prog, render_events(staccato_note(prog), 480, 500000, sf2))


def staccato_note(prog):
    """A 0.25 s note at middle C (at 480 ticks per quarter and 120 bpm) on a program."""
    return [(0, bytes([0xC0, prog])), (0, bytes([0x90, 60, 100])), (240, bytes([0x80, 60, 0]))]


def program_dryness(prog, x):
    ok, reason, l50, l100, floor = dryness(x)
    return prog, ok, reason, l50, l100


def finish_piece(x, chans, bpm):
    """(trimmed, normalised piece or None, info) of a rendered piece.

    The piece's end is the natural release of its last notes; the instruments were tested one by one
    (test_program), so only the noise-floor part of the dryness check decides here."""
    ok, reason, l50, l100, floor = dryness(x)
    info = dict(reason=reason, l50=l50, l100=l100, floor=floor, programs=[c[1] for c in chans], bpm=bpm)
    if floor > -40.0 or np.max(np.abs(x)) == 0:
        return None, info
    info["reason"] = "ok (programs tested)"
    x, a, b = trim(x)
    return normalise(x).astype(np.float32), info


def render_midi_item(args):
    idx, split, seed, sf2, dry_progs = args
    rng = np.random.default_rng(seed)
    programs = [p for p in dry_progs if p not in PAD_PROGRAMS and (p % 8 == 3) == (split == "val")]
    ev, tpq, tempo_us, chans, bpm = gen_piece(rng, programs)
    x, info = finish_piece(render_events(ev, tpq, tempo_us, sf2), chans, bpm)
    return idx, split, seed, x, info


# ----------------------------------------------------------------------------------------------------------
# the same generated pieces played on freepats' GUS patches with timidity: a second sample set for the same
# programs, so that the network hears more than one recording of each instrument family.

def freepats_config():
    """Timidity config text naming only the extracted freepats patches: (text, melodic programs of bank 0)."""
    src = os.path.join(pkg_dir(), "freepats/etc/timidity/freepats.cfg")
    lines, progs, bank = ["dir " + freepats_dir()], [], None
    with open(src) as f:
        cfg_lines = f.readlines()
    for ln in cfg_lines:
        w = ln.split()
        if not w or w[0].startswith("#") or w[0] == "dir":
            continue
        if w[0] in ("bank", "drumset"):
            bank = (w[0], int(w[1]))
        elif bank == ("bank", 0) and w[0].isdigit() and len(w) > 1 and w[1].endswith(".pat"):
            progs.append(int(w[0]))
        lines.append(ln.rstrip())
    return "\n".join(lines) + "\n", sorted(progs)


def render_events_freepats(ev, tpq, tempo_us):
    """Renders with timidity, reverb, chorus and delay off.

    Timidity always reads the system-wide /etc/timidity/timidity.cfg, which on Debian sources a General-MIDI
    soundfont outside the allowed material, and falls back to it for anything the given config lacks. So the
    render runs in a private mount namespace where that file is replaced by the freepats-only config, and
    HOME points at an empty directory (timidity also reads ~/.timidity.cfg). The resampling cache is off
    (-S 0), so that the same events always give the same samples."""
    text, _ = freepats_config()
    with tempfile.TemporaryDirectory() as td:
        mid, wav, cfg = (os.path.join(td, n) for n in ("p.mid", "p.wav", "freepats-only.cfg"))
        with open(cfg, "w") as f:
            f.write(text)
        write_midi(mid, ev, tpq, tempo_us)
        script = ('mount --bind "$1" /etc/timidity/timidity.cfg && exec timidity -EFreverb=d -EFchorus=d '
                  '-EFdelay=d -S 0 -s %d --output-24bit -Ow -o "$2" "$3"' % FS)
        sh(["unshare", "--mount", "sh", "-c", script, "sh", cfg, wav, mid], env=dict(os.environ, HOME=td))
        x, sr = sf.read(wav, dtype="float64", always_2d=True)
    assert sr == FS
    return condition(x.mean(axis=1))


def test_program_freepats(prog):
    return program_dryness(prog, render_events_freepats(staccato_note(prog), 480, 500000))


def render_freepats_item(args):
    idx, seed, dry_progs = args
    rng = np.random.default_rng(seed)
    ev, tpq, tempo_us, chans, bpm = gen_piece(rng, dry_progs)
    x, info = finish_piece(render_events_freepats(ev, tpq, tempo_us), chans, bpm)
    return idx, seed, x, info


def stage_freepats(pool, a, versions, meta_of):
    """Training split only: the programs held out of the rendered MIDI (GM program % 8 == 3) stay out here
    too, so the validation instruments are not heard in any recording."""
    _, progs = freepats_config()
    cand = [p for p in progs if p % 8 != 3 and p not in PAD_PROGRAMS]
    tests = list(progress(pool.imap(test_program_freepats, cand), len(cand),
                          "dryness test of the freepats programs", "programs"))
    dry_progs = [p for p, ok, *_ in tests if ok]
    print("freepats programs passing the dryness test:", len(dry_progs), dry_progs, flush=True)
    jobs = [(i, a.seed * 1000 + 700000 + i, dry_progs) for i in range(a.freepats_pieces)]
    key = "freepats (rendered MIDI, timidity)"
    stats, out = {}, []
    for idx, seed, x, info in in_job_order(pool, render_freepats_item, jobs, "MIDI pieces (timidity, freepats)",
                                           "pieces"):
        _count(stats, key, info, x)
        if x is None:
            continue
        meta = dict(package="freepats", version=versions["freepats"], file="generated-midi-fp-%05d" % idx,
                    group="midi-freepats", midi_seed=int(seed), programs=info["programs"],
                    bpm=round(info["bpm"], 1))
        segs = build_segments([(meta, x)], np.random.default_rng(seed))
        out += [("train", "music", s, p, "midi-freepats") for s, p in segs if len(s) >= 3 * FS]
    stats[key]["dry_programs"] = dry_progs
    return out, stats


# ----------------------------------------------------------------------------------------------------------
# held and sustained notes: organ, strings, choir, pads, brass, reeds, pipes, held piano chords. Slow pieces
# whose notes are held to the next one (legato), so that a note's own sustain fills the frames where a
# room's tail would be: material on which a dereverberator must not take the instrument for the room.
SUSTAIN_PROGRAMS = ([0, 1, 2, 3, 4, 5, 6, 7] + list(range(16, 24)) + list(range(40, 56))
                    + list(range(56, 96)))


RELEASE_OFFSET_TC = -2400     # SoundFont NRPN offset of the volume envelope's release (timecents)


def short_release(ch):
    """SoundFont NRPN (MSB 120, generator 38: releaseVolEnv) shortening the release of every note on a
    channel. The sustaining programs of timgm6mb end their notes with releases of 0.3-1 s, which the
    staccato dryness test cannot tell from room sound; shortened, they pass it like the dry programs."""
    v = 8192 + RELEASE_OFFSET_TC
    return [(0, bytes([0xB0 | ch, 99, 120])), (0, bytes([0xB0 | ch, 98, 38])),
            (0, bytes([0xB0 | ch, 6, v >> 7])), (0, bytes([0xB0 | ch, 38, v & 0x7F]))]


def test_program_short_release(args):
    prog, sf2 = args
    return program_dryness(prog, render_events(short_release(0) + staccato_note(prog), 480, 500000, sf2))


def gen_sustained_piece(rng, programs, seconds=24.0, release_nrpn=False):
    tpq = 480
    bpm = rng.uniform(50, 110)
    tempo_us = int(60e6 / bpm)
    total = int(seconds * tpq * bpm / 60)
    root = int(rng.integers(45, 60))
    scale = SCALES[rng.integers(len(SCALES))]
    ev, chans = [], []
    roles = [["chords"], ["melody", "chords"], ["melody", "chords", "bass"], ["chords", "bass"]][rng.integers(4)]
    for ch, role in enumerate(roles):
        prog = int(rng.choice(programs))
        ev.append((0, bytes([0xC0 | ch, prog])))
        if release_nrpn:
            ev += short_release(ch)
        chans.append((ch, prog))
        if prog < 8 and rng.uniform() < 0.7:     # piano: held with the sustain pedal, released per chord
            ev.append((0, bytes([0xB0 | ch, 64, 127])))
        t = 0
        deg = int(rng.integers(0, 7))
        base_vel = int(rng.integers(50, 110))
        while t < total:
            beats = rng.choice([1, 2, 2, 3, 4, 4, 6, 8]) if role != "melody" else rng.choice([0.5, 1, 1, 2, 2, 3, 4])
            dur = int(tpq * beats)
            gate = rng.uniform(0.85, 1.0)            # legato: held up to the next note
            vel = int(np.clip(base_vel + rng.normal(0, 8), 25, 127))
            notes, deg = held_notes(rng, role, root, scale, deg)
            for nn in notes:
                nn = int(np.clip(nn, 28, 100))
                ev.append((t, bytes([0x90 | ch, nn, vel])))
                ev.append((t + max(1, int(dur * gate)), bytes([0x80 | ch, nn, 0])))
            t += dur
        ev.append((total + tpq, bytes([0xB0 | ch, 64, 0])))
    return ev, tpq, tempo_us, chans, bpm


def render_sustain_item(args):
    idx, split, seed, sf2, programs = args
    rng = np.random.default_rng(seed)
    ev, tpq, tempo_us, chans, bpm = gen_sustained_piece(rng, programs, release_nrpn=sf2 is not None)
    if sf2 is None:
        x = render_events_freepats(ev, tpq, tempo_us)
    else:
        x = render_events(ev, tpq, tempo_us, sf2)
    x, info = finish_piece(x, chans, bpm)
    return idx, split, seed, x, info


def stage_sustain(pool, a, versions, meta_of):
    """Sustained-note pieces on the programs of SUSTAIN_PROGRAMS that pass the staccato dryness test (so
    that a program's own release carries no room), on timgm6mb with shortened releases (short_release).
    timgm6mb: every 4th piece is a validation piece on the
    held-out programs (GM program % 8 == 3), the others train on the rest; freepats: training only, on
    its passing programs minus the held-out ones."""
    sf2 = glob.glob(os.path.join(pkg_dir(), "timgm6mb-soundfont/**/*.sf2"), recursive=True)[0]
    tests = list(progress(pool.imap(test_program_short_release, [(p, sf2) for p in SUSTAIN_PROGRAMS]),
                          len(SUSTAIN_PROGRAMS), "dryness test of the sustaining programs (timgm6mb)", "programs"))
    dry = [p for p, ok, *_ in tests if ok]
    _, fp_progs = freepats_config()
    fp_cand = [p for p in fp_progs if p in SUSTAIN_PROGRAMS and p % 8 != 3]
    fp_tests = list(progress(pool.imap(test_program_freepats, fp_cand), len(fp_cand),
                             "dryness test of the sustaining programs (freepats)", "programs"))
    fp_dry = [p for p, ok, *_ in fp_tests if ok]
    print("sustained programs passing the dryness test: timgm6mb %s, freepats %s" % (dry, fp_dry), flush=True)
    val_progs = [p for p in dry if p % 8 == 3]
    train_progs = [p for p in dry if p % 8 != 3]
    jobs = [(i, "val" if i % 4 == 0 else "train", a.seed * 1000 + 800000 + i, sf2,
             val_progs if i % 4 == 0 else train_progs) for i in range(a.sustain_pieces)]
    if fp_dry:
        jobs += [(a.sustain_pieces + i, "train", a.seed * 1000 + 850000 + i, None, fp_dry)
                 for i in range(a.sustain_pieces // 2)]
    stats, out = {}, []
    for idx, split, seed, x, info in in_job_order(pool, render_sustain_item, jobs, "sustained-note pieces",
                                                  "pieces"):
        fp = idx >= a.sustain_pieces
        key = "%s (sustained notes)" % ("freepats" if fp else "timgm6mb-soundfont")
        _count(stats, key, info, x)
        if x is None:
            continue
        pkg = "freepats" if fp else "timgm6mb-soundfont"
        meta = dict(package=pkg, version=versions[pkg], file="generated-sustain-%05d" % idx, group="sustain",
                    midi_seed=int(seed), programs=info["programs"], bpm=round(info["bpm"], 1))
        segs = build_segments([(meta, x)], np.random.default_rng(seed))
        out += [(split, "music", s, p, "sustain") for s, p in segs if len(s) >= 3 * FS]
    out.sort(key=lambda r: r[3][0]["file"] + "%012d" % r[3][0]["clip_start"])   # by piece, then place in it
    for key, progs in (("timgm6mb-soundfont (sustained notes)", dry), ("freepats (sustained notes)", fp_dry)):
        if key in stats:
            stats[key]["dry_programs"] = progs
    return out, stats


# ----------------------------------------------------------------------------------------------------------
# synthetic speech
def text_sentences():
    sents = []
    for f in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isdir(f):
            continue
        try:
            t = open(f, errors="ignore").read()
        except OSError:
            continue
        for s in t.replace("\n", " ").split("."):
            s = " ".join(s.split())
            if 40 <= len(s) <= 220 and sum(c.isalpha() for c in s) > 0.7 * len(s):
                sents.append(s + ".")
    return sents


ESPEAK_VOICES = ["en", "en-us", "en-gb-scotland", "en-gb-x-rp", "en-gb-x-gbclan", "en-029", "en-us-nyc",
                 "de", "fr", "es", "it", "nl", "pt", "sv", "pl"]
ESPEAK_VARIANTS = ["", "+m1", "+m2", "+m3", "+m4", "+f1", "+f2", "+f3", "+f4", "+klatt"]


def synth_item(args):
    idx, seed, text = args
    rng = np.random.default_rng(seed)
    with tempfile.TemporaryDirectory() as td:
        wav = os.path.join(td, "s.wav")
        if rng.uniform() < 0.6:
            v = str(rng.choice(ESPEAK_VOICES)) + str(rng.choice(ESPEAK_VARIANTS))
            sh(["espeak-ng", "-v", v, "-s", str(int(rng.uniform(120, 190))), "-p", str(int(rng.uniform(25, 75))),
                "-w", wav, text])
            engine = "espeak-ng:" + v
        else:
            voice = str(rng.choice(["cmu_us_slt_arctic_hts", "kal_diphone"]))
            txt = os.path.join(td, "t.txt")
            open(txt, "w").write(text)
            sh(["text2wave", "-eval", "(voice_%s)" % voice, txt, "-o", wav])
            engine = "festival:" + voice
        x, sr = sf.read(wav, dtype="float64", always_2d=True)
    x = condition(to48k(x.mean(axis=1), sr))
    x, a, b = trim(x)
    if len(x) < FS * 0.5:
        return idx, seed, None, dict(engine=engine)
    return idx, seed, normalise(x).astype(np.float32), dict(engine=engine, text=text)


# ----------------------------------------------------------------------------------------------------------
# segmenting
def cut_long(x, rng):
    """Cut a long clip into 3-6 s pieces at quiet 20 ms frames near the target boundaries."""
    pieces = []
    pos = 0
    lev = frame_levels_db(x, 960)
    while len(x) - pos > 6 * FS:
        want = pos + int(rng.uniform(3, 6) * FS)
        lo = max(pos + 3 * FS, want - FS // 2) // 960
        hi = min(pos + 6 * FS, want + FS // 2) // 960
        cut = (lo + int(np.argmin(lev[lo:hi]))) * 960 if hi > lo else want
        pieces.append((pos, cut))
        pos = cut
    if len(x) - pos >= 3 * FS:
        pieces.append((pos, len(x)))
    elif pieces:
        pieces[-1] = (pieces[-1][0], len(x)) if len(x) - pieces[-1][0] <= 7 * FS else pieces[-1]
    else:
        pieces.append((pos, len(x)))   # a 'short' clip: joined by the caller
    return pieces


def build_segments(clips, rng, max_pause=0.4):
    """clips: list of (meta, audio). Returns list of (audio, parts)."""
    segs = []
    short = []
    for meta, x in clips:
        if len(x) >= 3 * FS:
            for a, b in cut_long(x, rng):
                if b - a >= 3 * FS:
                    segs.append((x[a:b], [dict(meta, clip_start=int(a), clip_end=int(b), seg_offset=0)]))
                else:
                    short.append((meta, x[a:b], a))
        else:
            short.append((meta, x, 0))
    order = rng.permutation(len(short))
    cur, parts, want = [], [], rng.uniform(3, 6) * FS
    length = 0
    for i in order:
        meta, x, a0 = short[i]
        if length > 0:
            pause = np.zeros(int(rng.uniform(0.08, max_pause) * FS), dtype=np.float32)
            cur.append(pause)
            length += len(pause)
        parts.append(dict(meta, clip_start=int(a0), clip_end=int(a0 + len(x)), seg_offset=int(length)))
        cur.append(x)
        length += len(x)
        if length >= want:
            segs.append((np.concatenate(cur)[:int(6.5 * FS)], parts))
            cur, parts, want, length = [], [], rng.uniform(3, 6) * FS, 0
    if length >= 3 * FS:
        segs.append((np.concatenate(cur), parts))
    return segs


def drum_patterns(clips, rng, n_patterns):
    """Random drum/one-shot patterns from the given (meta, audio) one-shots."""
    segs = []
    shots = [(m, x[:int(1.5 * FS)]) for m, x in clips]
    if not shots:
        return segs
    for _ in range(n_patterns):
        dur = rng.uniform(3, 6)
        y = np.zeros(int((dur + 1.5) * FS))
        bpm = rng.uniform(70, 170)
        step = 60.0 / bpm / 4
        pal = [shots[i] for i in rng.choice(len(shots), size=min(len(shots), int(rng.integers(2, 7))), replace=False)]
        probs = rng.uniform(0.05, 0.5, len(pal))
        parts = []
        for k in range(int(dur / step)):
            if rng.uniform() < 0.1:
                continue
            for (m, s), p in zip(pal, probs):
                if rng.uniform() < p:
                    t = int(k * step * FS + rng.normal(0, 0.003) * FS)
                    t = max(0, t)
                    g = 10 ** (rng.uniform(-12, 0) / 20)
                    y[t:t + len(s)] += g * s[:len(y) - t]
                    parts.append(dict(m, clip_start=0, clip_end=int(len(s)), seg_offset=int(t)))
        y, a, b = trim(y)
        if len(y) < 2.5 * FS or not parts:
            continue
        ok = dryness(y)[0]
        if not ok:
            continue
        uniq = {p["file"]: p for p in parts}
        segs.append((normalise(y).astype(np.float32), list(uniq.values())))
    return segs


# ----------------------------------------------------------------------------------------------------------
def _count(stats, key, info, x):
    st = stats.setdefault(key, dict(files=0, kept=0, reasons={}, seconds=0.0))
    st["files"] += 1
    st["reasons"][info["reason"]] = st["reasons"].get(info["reason"], 0) + 1
    if x is not None:
        st["kept"] += 1
        st["seconds"] += len(x) / FS


def stage_speech(pool, a, versions, meta_of):
    stats, out, by_group = {}, [], {}
    items = limit_per_group(speech_items(), a.speech_files)
    for it, x, info in in_job_order(pool, process_item, items, "speech recordings", "files", chunksize=4):
        _count(stats, it["package"], info, x)
        if x is not None:
            by_group.setdefault((it["group"], it["split"]), []).append((it, x))
    for (g, split), lst in sorted(by_group.items()):
        lst.sort(key=lambda p: p[0]["path"])
        segs = build_segments([(meta_of(it), x) for it, x in lst], np.random.default_rng([a.seed, stable_hash(g)]))
        out += [(split, "speech", s, p, g) for s, p in segs]
    return out, stats


def stage_samples(pool, a, versions, meta_of):
    stats, out, by_group = {}, [], {}
    items = limit_per_group(sample_items(), a.sample_files)
    for it, x, info in in_job_order(pool, process_item, items, "samples", "files", chunksize=4):
        _count(stats, it["package"], info, x)
        if x is not None:
            by_group.setdefault((it["group"], it["split"]), []).append((it, x))
    for (g, split), lst in sorted(by_group.items()):
        lst.sort(key=lambda p: p[0]["path"])
        grng = np.random.default_rng([a.seed, stable_hash(g), 1])
        long_clips = [(meta_of(it), x) for it, x in lst if len(x) >= 3 * FS]
        shots = [(meta_of(it), x) for it, x in lst if len(x) < 3 * FS]
        segs = build_segments(long_clips, grng) if long_clips else []
        segs += drum_patterns(shots, grng, n_patterns=max(4, len(shots) // (2 if split == "train" else 1)))
        out += [(split, "music", s, p, g) for s, p in segs]
    return out, stats


def stage_midi(pool, a, versions, meta_of):
    sf2 = glob.glob(os.path.join(pkg_dir(), "timgm6mb-soundfont/**/*.sf2"), recursive=True)[0]
    tests = list(progress(pool.imap(test_program, [(p, sf2) for p in range(128)]), 128,
                          "dryness test of the GM programs", "programs"))
    dry_progs = [p for p, ok, *_ in tests if ok]
    print("GM programs passing the dryness test:", len(dry_progs), dry_progs, flush=True)
    jobs = [(i, "val" if i % 7 == 0 else "train", a.seed * 1000 + 17 + i, sf2, dry_progs) for i in range(a.midi_pieces)]
    stats, out = {}, []
    for idx, split, seed, x, info in in_job_order(pool, render_midi_item, jobs, "MIDI pieces (fluidsynth)",
                                                  "pieces"):
        _count(stats, "timgm6mb-soundfont (rendered MIDI)", info, x)
        if x is None:
            continue
        meta = dict(package="timgm6mb-soundfont", version=versions["timgm6mb-soundfont"],
                    file="generated-midi-%05d" % idx, group="midi", midi_seed=int(seed),
                    programs=info["programs"], bpm=round(info["bpm"], 1))
        segs = build_segments([(meta, x)], np.random.default_rng(seed))
        out += [(split, "music", s, p, "midi") for s, p in segs if len(s) >= 3 * FS]
    stats["timgm6mb-soundfont (rendered MIDI)"]["dry_programs"] = dry_progs
    return out, stats


def stage_synth(pool, a, versions, meta_of):
    sents = text_sentences()
    srng = np.random.default_rng(a.seed + 7)
    jobs = [(i, a.seed * 1000 + 500000 + i, sents[int(srng.integers(len(sents)))]) for i in range(a.synth_sentences)]
    sclips = []
    stats = {"synthetic speech": dict(files=0, kept=0, seconds=0.0)}
    st = stats["synthetic speech"]
    for idx, seed, x, info in in_job_order(pool, synth_item, jobs, "synthetic sentences", "sentences"):
        st["files"] += 1
        if x is None:
            continue
        st["kept"] += 1
        st["seconds"] += len(x) / FS
        eng = info["engine"].split(":")[0]
        sclips.append((idx, dict(package=eng, version=versions.get(eng, "?"),
                                 file="synth-%05d" % idx, group="synth", engine=info["engine"], synth_seed=int(seed),
                                 text=info["text"]), x))
    sclips.sort(key=lambda c: c[0])
    segs = build_segments([(m, x) for _, m, x in sclips], np.random.default_rng(a.seed + 9))
    return [("train", "synth", s, p, "synth") for s, p in segs], stats


STAGES = dict(speech=stage_speech, samples=stage_samples, midi=stage_midi, synth=stage_synth,
              freepats=stage_freepats, sustain=stage_sustain)


# the option giving the size of each stage, and its value in the --small preset
STAGE_SIZE = dict(speech="speech_files", samples="sample_files", midi="midi_pieces", synth="synth_sentences",
                  freepats="freepats_pieces", sustain="sustain_pieces")
SMALL = dict(speech_files=8, sample_files=4, midi_pieces=4, synth_sentences=8, freepats_pieces=4,
             sustain_pieces=4, drop_debs=True, drop_stages=True)
MIN_SIZE = dict(midi_pieces=2, sustain_pieces=2, synth_sentences=1, freepats_pieces=1, speech_files=0,
                sample_files=0)


class HelpFormatter(argparse.ArgumentDefaultsHelpFormatter):
    """Shows an option's default where it has one (not for flags and options without a value)."""

    def _get_help_string(self, action):
        if action.default is None or action.default is False:
            return action.help
        return super()._get_help_string(action)


def build_parser():
    ap = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0] + " Every stage's result is kept in DATA/dry/stages/; a later run "
                    "redoes only the stages missing there (or all asked ones with --redo) and joins them into "
                    "the arrays and the manifest.",
        epilog="The defaults make the full set (the recipe the training data was made with). --small makes a "
               "set for trying the tools in minutes: %s; options given beside it win over the preset." %
               ", ".join(("--%s" if v is True else "--%s %s") % ((k.replace("_", "-"),) + (() if v is True else (v,)))
                          for k, v in SMALL.items()),
        formatter_class=HelpFormatter)
    datadir.add_option(ap)
    ap.add_argument("--procs", type=int, default=6, help="worker processes (decoding and rendering)")
    ap.add_argument("--small", action="store_true",
                    help="a small set in every stage (sizes in the note below); the held-out material of every "
                         "stage stays in it, so the validation and development clips can be made")
    g = ap.add_argument_group("sizes of the stages")
    g.add_argument("--speech-files", type=int, default=0,
                   help="stage speech: at most this many recordings of each source (language, speaker, package) "
                        "and split, evenly spread over its sorted files; 0: all")
    g.add_argument("--sample-files", type=int, default=0,
                   help="stage samples: at most this many one-shots or loops of each drum kit / sample set and "
                        "split, evenly spread over its sorted files; 0: all")
    g.add_argument("--midi-pieces", type=int, default=300,
                   help="stage midi: General-MIDI pieces rendered with fluidsynth on timgm6mb (every 7th, from "
                        "the first, a validation piece on the held-out programs); at least 2")
    g.add_argument("--synth-sentences", type=int, default=500,
                   help="stage synth: sentences of synthetic speech (espeak-ng, festival; training only)")
    g.add_argument("--freepats-pieces", type=int, default=300,
                   help="stage freepats: pieces rendered with timidity on freepats (training only)")
    g.add_argument("--sustain-pieces", type=int, default=160,
                   help="stage sustain: sustained-note pieces on timgm6mb (every 4th, from the first, a "
                        "validation piece); half as many on freepats (training only); at least 2")
    ap.add_argument("--seed", type=int, default=BASE_SEED, help="base seed of every random choice")
    ap.add_argument("--stages", default=",".join(STAGES),
                    help="comma-separated stages to compute, of: %s" % ", ".join(STAGES))
    ap.add_argument("--redo", action="store_true",
                    help="recompute the asked stages even when they already have a result; without it a stage "
                         "whose result was made with other sizes or another seed is an error")
    ap.add_argument("--no-join", action="store_true",
                    help="only compute the stages; leave the arrays and the manifest as they are (for stages run "
                         "side by side in several processes; a last run without it joins them)")
    ap.add_argument("--drop-debs", action="store_true",
                    help="delete each downloaded .deb once it is unpacked (DATA/pkgs/debs; their versions stay in "
                         "DATA/pkgs/versions.json), saving about 300 MB of disk")
    ap.add_argument("--drop-stages", action="store_true",
                    help="after joining, delete the stages' kept results (DATA/dry/stages/*.pkl, as large as the "
                         "arrays); a later run makes the stages again, all of them before it can join")
    ap.add_argument("--progress-every", type=float, default=PROGRESS_EVERY,
                    help="seconds between the progress lines of a stage")
    return ap


def parse_args(argv=None):
    ap = build_parser()
    if ap.parse_known_args(argv)[0].small:
        ap.set_defaults(**SMALL)
    a = ap.parse_args(argv)
    for name, low in MIN_SIZE.items():
        if getattr(a, name) < low:
            ap.error("--%s must be at least %d" % (name.replace("_", "-"), low))
    if a.procs < 1:
        ap.error("--procs must be at least 1")
    a.stage_list = [n for n in a.stages.split(",") if n]
    unknown = [n for n in a.stage_list if n not in STAGES]
    if unknown or not a.stage_list:
        ap.error("--stages: unknown stage %s (stages: %s)" % (",".join(unknown) or "''", ", ".join(STAGES)))
    return a


HOLDOUT_STAGES = ("speech", "samples", "midi", "sustain")   # the stages whose held-out material the clips use


def stage_of_segment(seg):
    """The stage that made a manifest segment (by its kind and group)."""
    if seg["kind"] != "music":
        return seg["kind"]                       # speech, synth
    g = seg["group"]
    return "sustain" if g == "sustain" else "freepats" if g == "midi-freepats" else "midi" if g == "midi" else "samples"


def missing_holdout(segments, stages):
    """The stages of `stages` that make held-out material but gave no validation segment."""
    have = {stage_of_segment(s) for s in segments if s["split"] == "val"}
    return [n for n in HOLDOUT_STAGES if n in stages and n not in have]


def stage_settings(name, a):
    """What a stage's result depends on besides the packages: the seed and the stage's size."""
    return dict(seed=a.seed, **{STAGE_SIZE[name]: getattr(a, STAGE_SIZE[name])})


def stage_files(name):
    base = os.path.join(dry_dir(), "stages", name)
    return base + ".pkl", base + ".json"


def recorded_settings(name):
    """The settings a stage's kept result was made with; None if there is none or they were not recorded."""
    fn = stage_files(name)[1]
    if os.path.exists(fn) and os.path.exists(stage_files(name)[0]):
        with open(fn) as f:
            return json.load(f)
    return None


def stages_to_run(a):
    """The asked stages without a kept result (all of them with --redo). A kept result made with other
    settings stops the run: it would be joined as if made with these."""
    todo, clashes = [], []
    for name in a.stage_list:
        if a.redo or not os.path.exists(stage_files(name)[0]):
            todo.append(name)
            continue
        rec, want = recorded_settings(name), stage_settings(name, a)
        if rec is not None and rec != want:
            clashes.append("stage %s was made with %s, asked: %s" % (name, json.dumps(rec), json.dumps(want)))
    if clashes:
        raise SystemExit("%s holds results made with other settings:\n  %s\ngive --redo to make them again, or "
                         "another --data-dir" % (os.path.join(dry_dir(), "stages"), "\n  ".join(clashes)))
    if not a.no_join:
        # a join without a stage the present arrays hold would silently leave its material out
        man = os.path.join(dry_dir(), "manifest.json")
        joined = []
        if os.path.exists(man):
            with open(man) as f:
                joined = list(json.load(f).get("stage_settings", {}))
        lost = [n for n in joined if n not in todo and not os.path.exists(stage_files(n)[0])]
        if lost:
            raise SystemExit("%s holds stage(s) %s whose kept results were deleted (--drop-stages): add them to "
                             "--stages to make them again" % (dry_dir(), ",".join(lost)))
    return todo


def main(argv=None):
    import pickle
    global PROGRESS_EVERY
    a = parse_args(argv)
    PROGRESS_EVERY = a.progress_every
    datadir.use(a.data_dir)
    t_start = time.time()
    print("data folder %s; stages %s" % (datadir.root(), ", ".join(
        "%s (%s)" % (n, ", ".join("%s %s" % kv for kv in stage_settings(n, a).items())) for n in a.stage_list)),
          flush=True)
    os.makedirs(os.path.join(dry_dir(), "stages"), exist_ok=True)
    todo = stages_to_run(a)
    versions = fetch_packages(drop_debs=a.drop_debs)
    for tool in ("espeak-ng", "festival", "fluidsynth", "timidity"):
        try:
            versions[tool] = sh(["dpkg-query", "-W", "-f", "${Version}", tool]).stdout.decode()
        except subprocess.CalledProcessError:
            pass

    def meta_of(it):
        return dict(package=it["package"], version=versions.get(it["package"], "?"),
                    file=os.path.relpath(it["path"], os.path.join(pkg_dir(), it["package"])), group=it["group"])

    with Pool(a.procs) as pool:
        for name in a.stage_list:
            fn, settings_fn = stage_files(name)
            if name not in todo:
                print("stage %s: kept from an earlier run" % name, flush=True)
                continue
            print("stage %s: started" % name, flush=True)
            t0 = time.time()
            res = STAGES[name](pool, a, versions, meta_of)
            with open(fn + ".tmp", "wb") as f:
                pickle.dump(res, f, protocol=4)
            os.replace(fn + ".tmp", fn)
            with open(settings_fn + ".tmp", "w") as f:
                json.dump(stage_settings(name, a), f)
            os.replace(settings_fn + ".tmp", settings_fn)
            print("stage %s: %d segments, %.0f s" % (name, len(res[0]), time.time() - t0),
                  json.dumps(res[1], default=str), flush=True)

    if a.no_join:
        return
    # ---- combine the stage results
    print("joining the stages", flush=True)
    out, stats, settings = {}, {}, {}
    for name in STAGES:
        fn = os.path.join(dry_dir(), "stages", name + ".pkl")
        if not os.path.exists(fn):
            continue
        segs, st = pickle.load(open(fn, "rb"))
        stats.update(st)
        settings[name] = recorded_settings(name)
        for split, kind, s, p, g in segs:
            out.setdefault((split, kind), []).append((s, p, g))
    manifest = dict(fs=FS, base_seed=a.seed, active_dbfs=ACTIVE_DBFS, package_versions=versions, stats=stats,
                    val_holdout=dict(klettres=sorted(VAL_KLETTRES), asterisk=sorted(VAL_ASTERISK),
                                     drumkit=sorted(VAL_DRUMKIT),
                                     midi="GM program % 8 == 3; pieces i % 7 == 0 (freepats pieces: training"
                                          " only, the same programs left out)",
                                     sonicpi="md5(name) % 10 == 0"),
                    stage_settings=settings, arrays={}, segments=[])
    for (split, kind), segs in sorted(out.items()):
        arr = np.concatenate([s for s, _, _ in segs]).astype(np.float32)
        fn = "%s_%s.npy" % (split, kind)
        np.save(os.path.join(dry_dir(), fn + ".tmp.npy"), arr)
        os.replace(os.path.join(dry_dir(), fn + ".tmp.npy"), os.path.join(dry_dir(), fn))
        off = 0
        for s, parts, g in segs:
            manifest["segments"].append(dict(split=split, kind=kind, array=fn, offset=int(off), length=int(len(s)),
                                             group=g, parts=parts))
            off += len(s)
        manifest["arrays"][fn] = dict(samples=int(len(arr)), minutes=round(len(arr) / FS / 60, 2), segments=len(segs))
        print(fn, manifest["arrays"][fn], flush=True)
    with open(os.path.join(dry_dir(), "manifest.json.tmp"), "w") as f:
        json.dump(manifest, f, indent=1, default=lambda o: o.item() if hasattr(o, "item") else str(o))
    os.replace(os.path.join(dry_dir(), "manifest.json.tmp"), os.path.join(dry_dir(), "manifest.json"))
    lacking = missing_holdout(manifest["segments"], settings)
    if lacking:
        print("warning: no validation material from stage(s) %s: make_dataset.py --split val / dev will stop; "
              "make the set larger (%s)" % (",".join(lacking), ", ".join(
                  "--" + STAGE_SIZE[n].replace("_", "-") for n in lacking)), flush=True)
    if a.drop_stages:
        for name in STAGES:
            for fn in stage_files(name):
                if os.path.exists(fn):
                    os.remove(fn)
    print("done in %.0f s: %s" % (time.time() - t_start, dry_dir()), flush=True)


if __name__ == "__main__":
    sys.exit(main())
