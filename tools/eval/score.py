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
  score.py VAL_DIR RENDER_DIR   (VAL_DIR holds NNNN_input.wav / NNNN_target.wav and manifest.json,
                                  RENDER_DIR holds NNNN_output.wav) prints the table per RT60 range
                                  and per programme kind. Clips the manifest puts in a group
                                  (e.g. "sustain": sustained music in close, lightly reverberant
                                  rooms) are reported on their own rows, with their worst clips,
                                  and kept out of the rows of the RT60 ranges and programmes.
"""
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


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    result = evaluate(sys.argv[1], sys.argv[2])
    print(table(result))
