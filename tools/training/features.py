"""Network input features and mask targets, computed the way the plug-in analyses audio.

Analysis (transform engine): square root of the periodic Hann window, input scaled by 2/S
(S = sum of the window), frame N with hop N/2, magnitudes of bins 0..333.
Band pooling: bands 0-209 one bin, 210-239 two bins, 240-255 four bins; each band is the
MEAN of its bins' magnitudes (linked stereo: the channel mean of the magnitudes first).
Compression: v = ln(band), floored at -14 (also for 0 / non-finite), feature = (v + 14) / 14.

Target: per band xi_dB = 10 log10(sum |E|^2 / sum |L|^2) over the band's bins, E and L being
the spectra of dry*early and dry*late on the same frames as the input; u = Phi((xi_dB - 5) / 22).

Framing used for training: frame t covers samples [t*hop, t*hop + N) of the example.
Input, E and L always use exactly the same frames.
"""
import numpy as np
from scipy.special import ndtr

NUM_BINS = 334
NUM_BANDS = 256
LOG_FLOOR = -14.0
MASK_MEAN_DB = 5.0
MASK_DEV_DB = 22.0
XI_CLIP_DB = 80.0

# frame sizes used by the plug-in per sample rate (hop = N/2)
FRAME_SIZE = {32000: 1024, 44100: 2048, 48000: 2048}


def band_widths():
    return np.array([1] * 210 + [2] * 30 + [4] * 16, dtype=np.int64)


def band_starts():
    w = band_widths()
    return np.concatenate([[0], np.cumsum(w)[:-1]])


_BAND_OF_BIN = np.repeat(np.arange(NUM_BANDS), band_widths())   # 334 entries
assert _BAND_OF_BIN.size == NUM_BINS


def sqrt_hann_window(n):
    """sqrt of the periodic Hann window, computed as the plug-in does (float32)."""
    i = np.arange(n, dtype=np.float32)
    c = np.cos(np.float32(2.0) * i * np.float32(np.pi) / np.float32(n)).astype(np.float32)
    h = (0.5 - 0.5 * c.astype(np.float64)).astype(np.float32)
    return np.sqrt(h).astype(np.float32)


def analysis_gain(n):
    w = sqrt_hann_window(n)
    s = np.float32(0.0)
    for v in w:                      # float accumulation in index order, as in the engine
        s = np.float32(s + v)
    return float(np.float32(2.0) / s)


_GAIN_CACHE = {}


def _window_and_gain(n):
    if n not in _GAIN_CACHE:
        _GAIN_CACHE[n] = (sqrt_hann_window(n).astype(np.float64), analysis_gain(n))
    return _GAIN_CACHE[n]


def num_frames(num_samples, n):
    hop = n // 2
    if num_samples < n:
        return 0
    return (num_samples - n) // hop + 1


def samples_for_frames(t, n):
    return (t - 1) * (n // 2) + n


def stft_bins(x, n, num_bins=NUM_BINS):
    """Complex spectra of bins 0..num_bins-1, shape [..., T, num_bins], 2/S scaled.

    x: [..., samples]. Frame t = x[..., t*hop : t*hop + n]."""
    w, g = _window_and_gain(n)
    hop = n // 2
    x = np.asarray(x, dtype=np.float64)
    t = num_frames(x.shape[-1], n)
    idx = np.arange(t)[:, None] * hop + np.arange(n)[None, :]
    frames = x[..., idx] * (w * g)
    spec = np.fft.rfft(frames, axis=-1)
    return spec[..., :num_bins]


def pool_bands(mag):
    """Band mean of bin magnitudes: [..., 334] -> [..., 256]."""
    out = np.empty(mag.shape[:-1] + (NUM_BANDS,), dtype=np.float64)
    out[..., :210] = mag[..., :210]
    out[..., 210:240] = mag[..., 210:270].reshape(mag.shape[:-1] + (30, 2)).mean(-1)
    out[..., 240:256] = mag[..., 270:334].reshape(mag.shape[:-1] + (16, 4)).mean(-1)
    return out


def pool_sum(p):
    """Band SUM over bins (used for powers in the target): [..., 334] -> [..., 256]."""
    out = np.empty(p.shape[:-1] + (NUM_BANDS,), dtype=np.float64)
    out[..., :210] = p[..., :210]
    out[..., 210:240] = p[..., 210:270].reshape(p.shape[:-1] + (30, 2)).sum(-1)
    out[..., 240:256] = p[..., 270:334].reshape(p.shape[:-1] + (16, 4)).sum(-1)
    return out


def compress(band_values):
    with np.errstate(divide="ignore", invalid="ignore"):
        v = np.log(band_values)
    v = np.where(np.isfinite(v) & (v >= LOG_FLOOR), v, LOG_FLOOR)
    return (v + 14.0) / 14.0


def features_from_spectra(specs):
    """specs: list of complex [T, 334] spectra, one per channel (linked mode: channel mean)."""
    mag = np.mean([np.abs(s) for s in specs], axis=0)
    return compress(pool_bands(mag))


def features(x, n):
    """x: [samples] mono or [channels, samples]; returns [T, 256] features (linked mean)."""
    x = np.atleast_2d(x)
    spec = stft_bins(x, n)
    return compress(pool_bands(np.abs(spec).mean(axis=0)))


def floor_power_per_bin(n, level_dbfs=-110.0):
    """Expected |X|^2 per bin of white noise at level_dbfs RMS (used as target floor)."""
    w, g = _window_and_gain(n)
    sigma = 10.0 ** (level_dbfs / 20.0)
    return (sigma ** 2) * float(np.sum(w ** 2)) * g * g


def xi_db(early_specs, late_specs, n, floor_dbfs=-110.0):
    """Band a-priori SNR in dB from lists of per-channel complex spectra [T, 334]."""
    pe = pool_sum(np.sum([np.abs(s) ** 2 for s in early_specs], axis=0))
    pl = pool_sum(np.sum([np.abs(s) ** 2 for s in late_specs], axis=0))
    eps = floor_power_per_bin(n, floor_dbfs) * len(early_specs) * \
        np.concatenate([np.ones(210), 2 * np.ones(30), 4 * np.ones(16)])
    xi = 10.0 * np.log10((pe + eps) / (pl + eps))
    return np.clip(xi, -XI_CLIP_DB, XI_CLIP_DB)


def mask_target(xi):
    return ndtr((xi - MASK_MEAN_DB) / MASK_DEV_DB)


def target(early_sig, late_sig, n):
    """early_sig/late_sig: [samples] or [channels, samples] -> u [T, 256]."""
    e = np.atleast_2d(early_sig)
    l = np.atleast_2d(late_sig)
    es = stft_bins(e, n)
    ls = stft_bins(l, n)
    return mask_target(xi_db(list(es), list(ls), n))


if __name__ == "__main__":
    # self-check: full-scale 1 kHz sine -> band magnitude ~ amplitude (2/S scaling)
    fs, n = 48000, 2048
    t = np.arange(fs) / fs
    k = 100
    x = np.sin(2 * np.pi * k * fs / n * t)
    f = features(x, n)
    mag = np.abs(stft_bins(x, n))
    print("gain 2/S =", analysis_gain(n), "(expect ~0.00153398)")
    print("bin-centred unit sine: |X[k]| =", mag[3, k], "(expect 1.0); feature =", f[3, k])
    print("u(xi=5dB) =", mask_target(np.array(5.0)), " u(0) =", mask_target(np.array(0.0)))
