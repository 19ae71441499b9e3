#!/usr/bin/python3
"""Objective scores of dereverberated audio against the early-part target.

Measures, each computed against the target (the dry signal convolved with the direct path and the
reflections of the first 50 ms). fwsegsnr and cd are the REVERB challenge's measures, defined on
16 kHz audio: both signals are resampled to 16 kHz for them. At 48 kHz most of their bands would lie
above the content of band-limited material, where the target is digitally empty and the input holds
only its noise floor, and that floor, not the reverberation, would set the result. sisdr and elr
use the signals at their own rate.
  sisdr    scale-invariant signal-to-distortion ratio, dB
  fwsegsnr frequency-weighted segmental SNR as the REVERB challenge defines it: both signals scaled
           to unit energy, 25 ms Hann frames every 10 ms, magnitudes through 23 triangular HTK-mel
           bands over 0 .. fs/2, band SNR 10 log10(T^2 / (P - T)^2) weighted by T^0.2 (T target,
           P processed), each frame's weighted mean clipped to [-10, 35] dB, mean over the frames.
           Frames where the target is digitally silent (all weights 0) are left out.
  cd       cepstral distance (REVERB's measure: 25 ms Hann frames every 10 ms, 24 cepstral
           coefficients of the log spectrum with c0, cepstral mean normalisation, frame values capped
           at 10 dB), over the frames where the target is active (within 50 dB of its loudest), dB
  elr      wanted-to-late energy ratio: target energy over the energy of (signal - target), dB

Usage as a module: score(processed, target, fs) -> dict. As a program:
  score.py VAL_DIR RENDER_DIR [--clips LIST] [--max-clips N]
      (VAL_DIR holds NNNN_input.wav / NNNN_target.wav and manifest.json, RENDER_DIR holds
      NNNN_output.wav) prints the table per RT60 range and per programme kind. Clips the manifest
      puts in a group (e.g. "sustain": sustained music in close, lightly reverberant rooms) are
      reported on their own rows, with their worst clips, and kept out of the rows of the RT60 ranges
      and programmes. --clips / --max-clips score only those clips (choose_clips), every one of which
      must have been rendered: two renders scored with the same choice are scored on the same clips.
"""
import argparse
import json
import os
import sys

import numpy as np
import soundfile as sf
from scipy.signal import get_window, resample_poly

RT60_RANGES = [(0.3, 0.6), (0.6, 0.9), (0.9, 1.2), (1.2, 1.5)]


def _mono(x):
    x = np.asarray(x, dtype=np.float64)
    return x.mean(axis=1) if x.ndim == 2 else x


def sisdr(est, ref):
    est = est - est.mean()
    ref = ref - ref.mean()
    alpha = np.dot(est, ref) / max(np.dot(ref, ref), 1e-20)
    target = alpha * ref
    noise = est - target
    return 10 * np.log10(max(np.dot(target, target), 1e-20) / max(np.dot(noise, noise), 1e-20))


def _frames(x, length, hop):
    n = 1 + max(0, (len(x) - length) // hop)
    idx = np.arange(length)[None, :] + hop * np.arange(n)[:, None]
    return x[idx]


def _hanning(length):
    """Hann window without its zero end points (MATLAB's hanning(N))."""
    n = np.arange(1, length + 1)
    return 0.5 - 0.5 * np.cos(2 * np.pi * n / (length + 1))


def _hz_to_mel(f):
    return 2595.0 * np.log10(1.0 + np.asarray(f, dtype=np.float64) / 700.0)


def _mel_to_hz(m):
    return 700.0 * (10.0 ** (np.asarray(m, dtype=np.float64) / 2595.0) - 1.0)


def mel_filterbank(fs, nfft, num_bands=23):
    """[num_bands, nfft // 2 + 1] triangles of peak 1 on the FFT grid, their corners spaced evenly on
    the HTK mel scale from 0 to fs / 2 (band i rises from corner i to corner i + 1, falls to i + 2)."""
    corners = _mel_to_hz(np.linspace(0.0, _hz_to_mel(fs / 2.0), num_bands + 2))
    freqs = np.arange(nfft // 2 + 1) * fs / nfft
    lo, mid, hi = corners[:-2, None], corners[1:-1, None], corners[2:, None]
    rise = (freqs[None, :] - lo) / (mid - lo)
    fall = (hi - freqs[None, :]) / (hi - mid)
    return np.maximum(0.0, np.minimum(rise, fall))


def fwsegsnr(est, ref, fs):
    est = est / max(np.sqrt(np.dot(est, est)), 1e-20)
    ref = ref / max(np.sqrt(np.dot(ref, ref)), 1e-20)
    length = int(0.025 * fs)
    hop = int(0.01 * fs)
    nfft = int(2 ** np.ceil(np.log2(length)))
    win = _hanning(length)
    n = min(len(est), len(ref))
    mel = mel_filterbank(fs, nfft)
    T = np.abs(np.fft.rfft(_frames(ref[:n], length, hop) * win, nfft)) @ mel.T
    P = np.abs(np.fft.rfft(_frames(est[:n], length, hop) * win, nfft)) @ mel.T
    W = T ** 0.2
    with np.errstate(divide="ignore", invalid="ignore"):
        band_snr = 10 * np.log10(T ** 2 / (P - T) ** 2)    # +inf where the bands agree exactly
    band_snr = np.where(W > 0, band_snr, 0.0)               # empty target bands carry no weight
    weight = W.sum(axis=1)
    active = weight > 0
    if not active.any():
        return float("nan")
    per_frame = (W[active] * band_snr[active]).sum(axis=1) / weight[active]
    return float(np.clip(per_frame, -10, 35).mean())


def cepstral_distance(est, ref, fs, order=24):
    length = int(round(0.025 * fs))
    hop = int(round(0.01 * fs))
    nfft = int(2 ** np.ceil(np.log2(length)))
    win = get_window("hann", length, fftbins=False)

    def cep(x):
        spec = np.abs(np.fft.rfft(_frames(x, length, hop) * win, nfft)) ** 2
        # cepstrum of the log amplitude spectrum
        c = np.fft.irfft(0.5 * np.log(np.maximum(spec, 1e-12)), nfft)[:, : order + 1]
        return c, spec.sum(axis=1)

    (cr, energy), (ce, _) = cep(ref), cep(est)
    n = min(len(cr), len(ce))
    # Only frames where the target is active (within 50 dB of its loudest frame): the distance of
    # two noise floors says nothing about reverberation. The cepstral mean normalisation takes its
    # means over the same frames, so that the floored log spectra of silent target frames cannot
    # turn a plain level difference into a distance.
    active = energy[:n] > energy[:n].max() * 1e-5
    cr = cr[:n][active]
    ce = ce[:n][active]
    cr = cr - cr.mean(axis=0)
    ce = ce - ce.mean(axis=0)
    diff = cr[:, 1:] - ce[:, 1:]
    c0 = cr[:, 0] - ce[:, 0]
    d = (10 / np.log(10)) * np.sqrt(c0 ** 2 + 2 * (diff ** 2).sum(axis=1))
    return float(np.minimum(d, 10).mean())


def elr(est, ref):
    late = est - ref
    return 10 * np.log10(max(np.dot(ref, ref), 1e-20) / max(np.dot(late, late), 1e-20))


REVERB_RATE = 16000


def at_reverb_rate(x, fs):
    """x resampled (polyphase) to the 16 kHz of the REVERB measures; unchanged at 16 kHz."""
    if fs == REVERB_RATE:
        return x
    g = np.gcd(int(fs), REVERB_RATE)
    return resample_poly(x, REVERB_RATE // g, int(fs) // g)


def score(est, ref, fs):
    est, ref = _mono(est), _mono(ref)
    n = min(len(est), len(ref))
    est, ref = est[:n], ref[:n]
    est16, ref16 = at_reverb_rate(est, fs), at_reverb_rate(ref, fs)
    return {
        "sisdr": sisdr(est, ref),
        "fwsegsnr": fwsegsnr(est16, ref16, REVERB_RATE),
        "cd": cepstral_distance(est16, ref16, REVERB_RATE),
        "elr": elr(est, ref),
    }


def level_db(x):
    x = _mono(x)
    return 10 * np.log10(max(np.mean(x ** 2), 1e-20))


def clip_name(item):
    """A manifest entry's clip name (the NNNN of its files)."""
    name = item.get("name") or item.get("id")
    return f"{int(name):04d}" if isinstance(name, int) else str(name)


def manifest_clips(val_dir):
    with open(os.path.join(val_dir, "manifest.json")) as f:
        manifest = json.load(f)
    return manifest["clips"] if isinstance(manifest, dict) else manifest


def parse_clip_list(text):
    """'3000,3001,5-9' -> ['3000', '3001', '0005', ..., '0009'] (clip names, in the given order)."""
    names = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        lo, _, hi = part.partition("-")
        if not lo.isdigit() or (hi and not hi.isdigit()):
            raise ValueError(f"not a clip number or range: {part!r}")
        names += [f"{i:04d}" for i in range(int(lo), int(hi or lo) + 1)]
    return names


def clip_category(item):
    """(order, label) of the table row a clip counts in: an RT60 range, the dry clips, a group."""
    if item.get("group"):
        return (len(RT60_RANGES) + 1, item["group"])
    if item.get("is_dry"):
        return (len(RT60_RANGES), "dry")
    rt = float(item.get("rt60", 0.0))
    for k, (lo, hi) in enumerate(RT60_RANGES):
        if lo <= rt < hi:
            return (k, f"{lo:.1f}-{hi:.1f} s")
    return (len(RT60_RANGES) + 2, "other")


def choose_clips(items, names=None, max_clips=None):
    """Names of the manifest's clips to score, in manifest order: those in `names` (all if None; a
    name the manifest lacks is an error), and of those at most max_clips, spread over the table's rows
    (RT60 ranges, dry clips, groups): one from each row in turn, each row's share evenly spread over
    its clips by name. Depends only on the manifest, so every render of a folder gets the same choice."""
    all_names = [clip_name(it) for it in items]
    if names is not None:
        unknown = [n for n in names if n not in set(all_names)]
        if unknown:
            raise ValueError("no clip %s in the manifest" % ", ".join(unknown[:5]))
        items = [it for it in items if clip_name(it) in set(names)]
    if max_clips is None or max_clips >= len(items):
        return [clip_name(it) for it in items]
    rows = {}
    for it in items:
        rows.setdefault(clip_category(it), []).append(clip_name(it))
    order = sorted(rows)
    share = {c: 0 for c in order}
    left = max_clips
    while left > 0:
        for c in order:
            if left > 0 and share[c] < len(rows[c]):
                share[c] += 1
                left -= 1
    chosen = set()
    for c in order:
        lst = sorted(rows[c])
        if share[c]:
            chosen.update(lst[i] for i in np.linspace(0, len(lst) - 1, share[c]).round().astype(int))
    return [clip_name(it) for it in items if clip_name(it) in chosen]


def evaluate(val_dir, render_dir, names=None):
    """Rows of the clips rendered in render_dir; with names, of exactly those clips (all must be
    rendered)."""
    items = manifest_clips(val_dir)
    if names is not None:
        wanted = set(names)
        items = [it for it in items if clip_name(it) in wanted]
        missing = [clip_name(it) for it in items
                   if not os.path.exists(os.path.join(render_dir, f"{clip_name(it)}_output.wav"))]
        if missing:
            raise FileNotFoundError(f"{render_dir} lacks the output of clip(s) {', '.join(missing[:5])}"
                                    f"{' ...' if len(missing) > 5 else ''} ({len(missing)} of {len(items)})")
    rows = []
    for item in items:
        name = clip_name(item)
        inp, fs = sf.read(os.path.join(val_dir, f"{name}_input.wav"))
        tgt, _ = sf.read(os.path.join(val_dir, f"{name}_target.wav"))
        out_path = os.path.join(render_dir, f"{name}_output.wav")
        if not os.path.exists(out_path):
            continue
        out, _ = sf.read(out_path)
        rows.append({
            "name": name,
            "rt60": float(item.get("rt60", 0.0)),
            "dry": bool(item.get("is_dry", False)),
            "kind": item.get("kind"),
            "group": item.get("group"),
            "input": score(inp, tgt, fs),
            "output": score(out, tgt, fs),
            "level_change_db": level_db(out) - level_db(inp),
        })
    return rows


def table(rows):
    keys = ["sisdr", "fwsegsnr", "cd", "elr"]
    lines = ["range        n   " + "  ".join(f"{k:>17s}" for k in keys),
             "                  " + "  ".join(f"{'in -> out':>17s}" for _ in keys)]

    def line(label, sel):
        if not sel:
            return None
        cells = []
        for k in keys:
            a = np.mean([r["input"][k] for r in sel])
            b = np.mean([r["output"][k] for r in sel])
            cells.append(f"{a:7.2f} -> {b:6.2f}")
        return f"{label:10s} {len(sel):4d}   " + "  ".join(f"{c:>17s}" for c in cells)

    grouped = [r for r in rows if r.get("group")]
    rows = [r for r in rows if not r.get("group")]
    wet = [r for r in rows if not r["dry"]]
    for lo, hi in RT60_RANGES:
        l = line(f"{lo:.1f}-{hi:.1f} s", [r for r in wet if lo <= r["rt60"] < hi])
        if l:
            lines.append(l)
    l = line("all wet", wet)
    if l:
        lines.append(l)
    # the same by programme (speech, music, ...) when the manifest names it
    for kind in sorted({r.get("kind") for r in wet if r.get("kind")}):
        lines.append(line(f"wet {kind}", [r for r in wet if r.get("kind") == kind]))
    for group in sorted({r["group"] for r in grouped}):
        sel = [r for r in grouped if r["group"] == group]
        lines.append(line(f"{group}", sel))
        d = {k: [r["output"][k] - r["input"][k] for r in sel] for k in keys}
        lines.append(f"  {group} worst clips: SI-SDR {min(d['sisdr']):+.2f} dB, fwSegSNR {min(d['fwsegsnr']):+.2f} dB, "
                     f"CD {max(d['cd']):+.2f} dB; clips losing > 0.5 dB fwSegSNR: "
                     f"{sum(v < -0.5 for v in d['fwsegsnr'])}, gaining > 0.1 CD: {sum(v > 0.1 for v in d['cd'])}")
    dry = [r for r in rows if r["dry"]]
    if dry:
        changes = [r["level_change_db"] for r in dry]
        lines.append(f"dry inputs: {len(dry)}, level change mean {np.mean(changes):+.2f} dB, "
                     f"worst {max(changes, key=abs):+.2f} dB")
    return "\n".join(lines)


def add_clip_options(ap):
    ap.add_argument("--clips", default=None,
                    help="score only these clips of the manifest: numbers or ranges, e.g. 3000,3001,0-9")
    ap.add_argument("--max-clips", type=int, default=None,
                    help="score at most N clips (of --clips, if given), spread over the RT60 ranges, the dry "
                         "clips and the groups; the same N always chooses the same clips of a folder")


def chosen_names(ap, args, val_dir):
    """The clip names args choose (None: every rendered clip); argument errors through ap."""
    if args.clips is None and args.max_clips is None:
        return None
    if args.max_clips is not None and args.max_clips < 1:
        ap.error("--max-clips must be at least 1")
    try:
        names = parse_clip_list(args.clips) if args.clips is not None else None
        return choose_clips(manifest_clips(val_dir), names, args.max_clips)
    except ValueError as e:
        ap.error(f"--clips: {e}")


def main(argv=None):
    ap = argparse.ArgumentParser(description="Scores rendered validation clips and prints the table.")
    ap.add_argument("val_dir", help="folder of NNNN_input.wav, NNNN_target.wav and manifest.json")
    ap.add_argument("render_dir", help="folder of the NNNN_output.wav to score")
    add_clip_options(ap)
    args = ap.parse_args(argv)
    names = chosen_names(ap, args, args.val_dir)
    try:
        rows = evaluate(args.val_dir, args.render_dir, names)
    except FileNotFoundError as e:
        sys.exit(str(e))
    print(table(rows))


if __name__ == "__main__":
    main()
