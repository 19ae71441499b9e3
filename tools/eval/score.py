#!/usr/bin/python3
"""Objective scores of dereverberated audio against the early-part target.

Measures, each computed against the target (the dry signal convolved with the direct path and the
reflections of the first 50 ms):
  sisdr    scale-invariant signal-to-distortion ratio, dB
  fwsegsnr frequency-weighted segmental SNR (25 critical bands, weights |X|^0.2, frame SNR clipped
           to [-10, 35] dB), dB
  cd       cepstral distance (24 cepstral coefficients of the frame log power spectrum, mean over
           the frames where the target is active, frame values capped at 10 dB), dB
  elr      wanted-to-late energy ratio: target energy over the energy of (signal - target), dB

Usage as a module: score(processed, target, fs) -> dict. As a program:
  score.py VAL_DIR RENDER_DIR   (VAL_DIR holds NNNN_input.wav / NNNN_target.wav and manifest.json,
                                  RENDER_DIR holds NNNN_output.wav) prints the table per RT60 range.
"""
import json
import os
import sys

import numpy as np
import soundfile as sf
from scipy.signal import get_window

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


def _critical_band_filters(fs, nfft):
    # 25 critical bands (centre frequency, bandwidth) in Hz, Gaussian-shaped on the FFT grid.
    cent = np.array([50, 120, 190, 260, 330, 400, 470, 540, 617.372, 703.378, 798.717, 904.128,
                     1020.38, 1148.30, 1288.72, 1442.54, 1610.70, 1794.16, 1993.93, 2211.08,
                     2446.71, 2701.97, 2978.04, 3276.17, 3597.63])
    bw = np.array([70, 70, 70, 70, 70, 70, 70, 77.3724, 86.0056, 95.3398, 105.411, 116.256,
                   127.914, 140.423, 153.823, 168.154, 183.457, 199.776, 217.153, 235.631,
                   255.255, 276.072, 298.126, 321.465, 346.136])
    scale = fs / 16000.0  # the band layout is defined for 16 kHz; stretch it with the rate
    freqs = np.arange(nfft // 2 + 1) * fs / nfft
    filt = np.exp(-11 * ((freqs[None, :] - scale * cent[:, None]) / (scale * bw[:, None])) ** 2)
    filt[filt < 1e-4] = 0
    return filt


def fwsegsnr(est, ref, fs):
    length = int(round(0.03 * fs))
    hop = length // 4
    nfft = int(2 ** np.ceil(np.log2(2 * length)))
    win = get_window("hamming", length, fftbins=False)
    filt = _critical_band_filters(fs, nfft)
    fr = _frames(ref, length, hop) * win
    fe = _frames(est, length, hop) * win
    X = np.abs(np.fft.rfft(fr, nfft))
    Y = np.abs(np.fft.rfft(fe, nfft))
    Xb = X @ filt.T
    Yb = Y @ filt.T
    W = Xb ** 0.2
    snr = 10 * np.log10(Xb ** 2 / np.maximum((Xb - Yb) ** 2, 1e-20) + 1e-20)
    snr = np.clip(snr, -10, 35)
    per_frame = (W * snr).sum(axis=1) / np.maximum(W.sum(axis=1), 1e-20)
    return float(per_frame.mean())


def cepstral_distance(est, ref, fs, order=24):
    length = int(round(0.025 * fs))
    hop = int(round(0.01 * fs))
    nfft = int(2 ** np.ceil(np.log2(length)))
    win = get_window("hann", length, fftbins=False)

    def cep(x):
        spec = np.abs(np.fft.rfft(_frames(x, length, hop) * win, nfft)) ** 2
        # cepstrum of the log amplitude spectrum
        c = np.fft.irfft(0.5 * np.log(np.maximum(spec, 1e-12)), nfft)[:, : order + 1]
        return c - c.mean(axis=0), spec.sum(axis=1)  # cepstral mean normalisation

    (cr, energy), (ce, _) = cep(ref), cep(est)
    n = min(len(cr), len(ce))
    # Only frames where the target is active (within 50 dB of its loudest frame): the distance of
    # two noise floors says nothing about reverberation.
    active = energy[:n] > energy[:n].max() * 1e-5
    diff = cr[:n][active, 1:] - ce[:n][active, 1:]
    c0 = cr[:n][active, 0] - ce[:n][active, 0]
    d = (10 / np.log(10)) * np.sqrt(c0 ** 2 + 2 * (diff ** 2).sum(axis=1))
    return float(np.minimum(d, 10).mean())


def elr(est, ref):
    late = est - ref
    return 10 * np.log10(max(np.dot(ref, ref), 1e-20) / max(np.dot(late, late), 1e-20))


def score(est, ref, fs):
    est, ref = _mono(est), _mono(ref)
    n = min(len(est), len(ref))
    est, ref = est[:n], ref[:n]
    return {
        "sisdr": sisdr(est, ref),
        "fwsegsnr": fwsegsnr(est, ref, fs),
        "cd": cepstral_distance(est, ref, fs),
        "elr": elr(est, ref),
    }


def level_db(x):
    x = _mono(x)
    return 10 * np.log10(max(np.mean(x ** 2), 1e-20))


def evaluate(val_dir, render_dir):
    with open(os.path.join(val_dir, "manifest.json")) as f:
        manifest = json.load(f)
    items = manifest["clips"] if isinstance(manifest, dict) else manifest
    rows = []
    for item in items:
        name = item.get("name") or item.get("id")
        name = f"{int(name):04d}" if isinstance(name, int) else str(name)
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

    wet = [r for r in rows if not r["dry"]]
    for lo, hi in RT60_RANGES:
        l = line(f"{lo:.1f}-{hi:.1f} s", [r for r in wet if lo <= r["rt60"] < hi])
        if l:
            lines.append(l)
    l = line("all wet", wet)
    if l:
        lines.append(l)
    dry = [r for r in rows if r["dry"]]
    if dry:
        changes = [r["level_change_db"] for r in dry]
        lines.append(f"dry inputs: {len(dry)}, level change mean {np.mean(changes):+.2f} dB, "
                     f"worst {max(changes, key=abs):+.2f} dB")
    return "\n".join(lines)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    result = evaluate(sys.argv[1], sys.argv[2])
    print(table(result))
