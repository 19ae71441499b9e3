"""The plug-in's whole signal path at default settings, in PyTorch and differentiable, for a loss
on the rendered output and for scoring a model without building the plug-in.

At default settings (Sensitivity 50, Reduction 40 dB, Attack and Release 0 ms, no Spectral Focus,
no make-up, linked) the plug-in
  1. analyses frames of N samples every N/2 (square root of the periodic Hann window, input scaled
     by 2/S), takes the band features of bins 0..333 and runs the network on them;
  2. turns the mask of frame t into band gains (mask law and gain curve, `mask_gain`), repeats each
     band's gain over its bins, raises the gains to the Sensitivity exponent (0.9989), sets the DC
     bin's gain to 0 and gives every bin from 334 up (the top 15 gains summed, divided by 16)
     squared;
  3. scales the complex bins of frame t - 3 by these gains (phases kept) and overlap-adds the frames
     windowed again, reconstructing an unchanged frame sequence with gain 1.
With the latency removed, output sample i lines up with input sample i.

Framing: frame t covers samples [t * hop, t * hop + N) of the signal, as in features.py
(`render`); `render_clip` shifts and pads a clip so that the frames are the plug-in's own.
"""
import collections
import glob
import json
import math
import multiprocessing
import os
import queue
import sys
import threading

import numpy as np
import soundfile as sf
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import features as FE                      # noqa: E402
import make_dataset as MD                  # noqa: E402
from maskgain import DELAY, mask_gain       # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "eval"))
import score                               # noqa: E402

NUM_BINS = FE.NUM_BINS
HIGH_BINS = 15                             # top analysed bins whose gains set the gain above them

_WIN = {}


def window(n, dtype=torch.float32):
    if n not in _WIN:
        _WIN[n] = (torch.from_numpy(FE.sqrt_hann_window(n).astype(np.float64)), FE.analysis_gain(n))
    w, g = _WIN[n]
    return w.to(dtype), g


def frames_of(x, n):
    """x [B, L] -> windowed frames [B, T, n] (frame t = x[:, t*hop : t*hop + n] times the window)."""
    w, _ = window(n, x.dtype)
    return x.unfold(-1, n, n // 2) * w


def band_features(spec, n):
    """Complex spectra [B, T, >= 334] of unscaled windowed frames -> network features [B, T, 256]."""
    _, g = window(n)
    mag = spec[..., :NUM_BINS].abs() * g
    bands = torch.cat([mag[..., :210],
                       mag[..., 210:270].reshape(*mag.shape[:-1], 30, 2).mean(-1),
                       mag[..., 270:334].reshape(*mag.shape[:-1], 16, 4).mean(-1)], dim=-1)
    v = torch.log(bands.clamp_min(math.exp(FE.LOG_FLOOR)))
    return (v + 14.0) / 14.0


BAND_OF_BIN = torch.from_numpy(np.repeat(np.arange(FE.NUM_BANDS), FE.band_widths()))


# Sensitivity 50 raises every gain to this power: 3.8 * exp(ln(100 / 150) / 0.26) + 0.2
SENSITIVITY_EXPONENT = 3.8 * math.exp(math.log(100.0 / 150.0) / 0.26) + 0.2


def bin_gains(band_gain, num_bins):
    """Band gains [..., 256] -> gains of all bins [..., num_bins] at default settings: each band's
    gain over its bins raised to the Sensitivity exponent, 0 for bin 0 (DC), the bins from 334 up
    at (sum of the top 15 analysed gains / 16)^2."""
    g = band_gain[..., BAND_OF_BIN]
    g = g * g.clamp_min(1e-30) ** (SENSITIVITY_EXPONENT - 1.0)   # g^e, finite gradient at g = 0
    g = torch.cat([torch.zeros_like(g[..., :1]), g[..., 1:]], dim=-1)
    high = (g[..., NUM_BINS - HIGH_BINS:].sum(-1, keepdim=True) * 0.0625) ** 2
    return torch.cat([g, high.expand(*g.shape[:-1], num_bins - NUM_BINS)], dim=-1)


def render(model, x, n, dead_zone_grad=False):
    """Rendered output of mono signals x [B, L] through the network and the default gain path.

    Returns (y, logits, features): y [B, L] holds the overlap-added output; its samples
    [hop, (T - 3) * hop) are complete (covered by two gained frames), the rest is zero or
    partial. Frame j is gained by the mask of frame j + 3 (the network's look-ahead)."""
    hop = n // 2
    w, _ = window(n, x.dtype)
    spec = torch.fft.rfft(frames_of(x, n), dim=-1)           # [B, T, n/2 + 1]
    feats = band_features(spec, n)
    logits = model(feats)
    gains = bin_gains(mask_gain(torch.sigmoid(logits[:, DELAY:]), dead_zone_grad), spec.shape[-1])
    out = torch.fft.irfft(spec[:, :-DELAY] * gains, n=n, dim=-1) * w      # [B, T - 3, n]
    # overlap-add at half a frame: the first halves in a row, plus the second halves one hop later
    y = torch.nn.functional.pad(out[..., :hop].reshape(x.shape[0], -1), (0, hop)) + \
        torch.nn.functional.pad(out[..., hop:].reshape(x.shape[0], -1), (hop, 0))
    y = torch.nn.functional.pad(y, (0, x.shape[-1] - y.shape[-1]))
    return y, logits, feats


def render_clip(model, x, n):
    """Output of whole clips x [B, L] as the plug-in renders them with its latency removed: its
    frames start one hop before the clip (the output FIFO is primed with a hop of zeros) and the
    renderer feeds zeros after the clip until every sample of it has been gained. (From the third
    silent frame on the plug-in resets its network and passes frames unchanged; this can reach only
    the clip's last hop and is not modelled.)"""
    hop = n // 2
    tail = (DELAY + 2) * hop + n
    y, _, _ = render(model, torch.nn.functional.pad(x, (hop, tail)), n)
    return y[:, hop:hop + x.shape[-1]]


def complete_range(num_samples, n):
    """Sample range [a, b) of the rendered output that two gained frames cover."""
    hop = n // 2
    t = FE.num_frames(num_samples, n)
    return hop, (t - DELAY) * hop


def si_sdr(est, ref, cap_db=None, eps=1e-12):
    """Scale-invariant SDR in dB per row of est, ref [B, L] (means removed, as the scorer does).
    With cap_db, 10 log10 of the signal over (noise + signal * 10^(-cap_db / 10)): the same figure
    well below the cap, bounded above by it. A loss on it then no longer pushes examples that are
    already near-perfect (direct path only) towards ever larger figures."""
    est = est - est.mean(-1, keepdim=True)
    ref = ref - ref.mean(-1, keepdim=True)
    alpha = (est * ref).sum(-1, keepdim=True) / (ref * ref).sum(-1, keepdim=True).clamp_min(eps)
    target = alpha * ref
    noise = est - target
    sig = (target * target).sum(-1).clamp_min(eps)
    err = (noise * noise).sum(-1)
    if cap_db is not None:
        err = err + sig * 10.0 ** (-cap_db / 10.0)
    return 10.0 * torch.log10(sig / err.clamp_min(eps))


def rendered_si_sdr(model, wet, early, n, cap_db=None, with_output=False, dead_zone_grad=False):
    """SI-SDR (dB) per example of the rendered output of wet against early over the complete range,
    with the logits and the features (and the output y [B, L] with with_output). wet, early: [B, L]."""
    y, logits, feats = render(model, wet, n, dead_zone_grad)
    a, b = complete_range(wet.shape[-1], n)
    sdr = si_sdr(y[:, a:b], early[:, a:b], cap_db)
    return (sdr, logits, feats, y) if with_output else (sdr, logits, feats)


def log_spectral_distance(y, ref, n, floor_db=-50.0):
    """Per example: mean absolute difference (dB) of the band magnitudes (the network's bands) of y
    and ref [B, L] over the frames of the complete range, each band weighted by ref's band
    magnitude^0.2 (as the frequency-weighted segmental SNR weighs its bands); ref bands more than
    -floor_db below the example's loudest band carry no weight. Both signals' levels are matched
    first (least-squares gain), so that only the spectral shape counts, as in SI-SDR."""
    a, b = complete_range(y.shape[-1], n)
    y, ref = y[:, a:b], ref[:, a:b]
    g = (y * ref).sum(-1, keepdim=True) / (y * y).sum(-1, keepdim=True).clamp_min(1e-20)
    fy = band_features(torch.fft.rfft(frames_of(y * g, n), dim=-1), n)
    fr = band_features(torch.fft.rfft(frames_of(ref, n), dim=-1), n)
    mag = torch.exp(14.0 * fr - 14.0)
    peak = mag.amax(dim=(1, 2), keepdim=True)
    w = torch.where(mag > peak * 10.0 ** (floor_db / 20.0), mag.pow(0.2), torch.zeros_like(mag))
    d = (fy - fr).abs() * (14.0 * 20.0 / math.log(10.0))          # feature units -> dB
    return (w * d).sum(dim=(1, 2)) / w.sum(dim=(1, 2)).clamp_min(1e-20)


_GRID = {}
_MEL = {}


def scorer_spectra(x, fs=None, frame_step=1):
    """Magnitude spectra [B, F, 257] of x [B, L] as the scorer sees them: 25 ms Hann frames every
    10 ms (every frame_step-th of them), on the grid of its 512-point FFT at 16 kHz (0 to 8 kHz in
    steps of 31.25 Hz), shaped by the magnitude response of the anti-aliasing filter of scipy's
    resample_poly and scaled as on the 16 kHz copy. Taken from frames at fs (3 times the samples,
    a 3-times longer FFT: the same frequencies), so no resampling is needed; what differs from the
    scorer is only what its resampling aliases down from above 8 kHz."""
    fs = FS if fs is None else fs
    r = fs // 16000
    length, hop, nfft = 400 * r, 160 * r, 512 * r
    key = (fs, x.dtype)
    if key not in _GRID:
        from scipy.signal import firwin
        win = torch.from_numpy(score._hanning(length)).to(x.dtype)
        h = firwin(20 * r + 1, 1.0 / r, window=("kaiser", 5.0))
        f = np.arange(257) / nfft
        resp = np.abs(np.exp(-2j * np.pi * np.outer(f, np.arange(len(h)))) @ h)
        _GRID[key] = (win, torch.from_numpy(resp / r).to(x.dtype))
    win, resp = _GRID[key]
    frames = x.unfold(-1, length, hop)[:, ::frame_step]
    return torch.fft.rfft(frames * win, n=nfft, dim=-1)[..., :257].abs() * resp


def fw_segmental_snr(y, ref, fs=None):
    """Per example: the frequency-weighted segmental SNR (dB) of y against ref [B, L] as the scorer
    (tools/eval/score.py) measures it on 16 kHz copies, to within a few hundredths of a dB: both
    signals at unit energy, 25 ms Hann frames every 10 ms, 23 mel bands, band SNR
    10 log10(T^2 / (P - T)^2) weighted by T^0.2, each frame's weighted mean clipped to [-10, 35] dB,
    mean over the frames where the target has any weight. Differentiable in y. SI-SDR is ruled by
    the loud, low bands and the loud stretches; this measure gives every frame and band its own SNR,
    so that a held note gained slightly below 1 costs what it costs in the scores."""
    return fws_of_spectra(scorer_spectra(y, fs), scorer_spectra(ref, fs))


def scorer_mel(dtype):
    """The scorer's 23 mel bands on its grid (512-point FFT at 16 kHz), [257, 23]."""
    if dtype not in _MEL:
        _MEL[dtype] = torch.from_numpy(score.mel_filterbank(16000, 512).T.copy()).to(dtype)
    return _MEL[dtype]


def unit_energy(S):
    """scorer_spectra [B, F, 257] scaled to unit energy per example (the signal's below 8 kHz, as on
    the 16 kHz copies, from its frames)."""
    return S / S.pow(2).sum(dim=(-1, -2), keepdim=True).sqrt().clamp_min(1e-20)


def fws_frames_of_spectra(Y, R, lo_db=-10.0, hi_db=35.0):
    """Per-frame fwSegSNR (dB, clipped as the scorer clips it) from scorer_spectra of the output (Y)
    and of the target (R), and the mask of the frames where the target has any weight, both [B, F]."""
    mel = scorer_mel(Y.dtype)
    R, Y = unit_energy(R), unit_energy(Y)
    T, P = R @ mel, Y @ mel
    W = T.pow(0.2)
    snr = 10.0 * torch.log10((T * T + 1e-30) / ((P - T) ** 2 + 1e-10 * T * T + 1e-30))
    weight = W.sum(-1)
    frame = (W * snr).sum(-1) / weight.clamp_min(1e-30)
    return frame.clamp(lo_db, hi_db), (weight > 0).to(Y.dtype)


def fws_of_spectra(Y, R, lo_db=-10.0, hi_db=35.0):
    """fw_segmental_snr from scorer_spectra of the output (Y) and of the target (R): the mean of
    fws_frames_of_spectra over the frames where the target has any weight."""
    frame, active = fws_frames_of_spectra(Y, R, lo_db, hi_db)
    return (frame * active).sum(-1) / active.sum(-1).clamp_min(1.0)


def fws_loud_shortfall(Y, X, R, margin_db, loud_db):
    """Per example, the mean over the target's loud frames (within loud_db of its loudest) of how far
    the output's fwSegSNR (Y) falls below the input's (X) in the same frame, beyond margin_db. On a
    held, nearly dry note the input already scores 20-odd dB a frame, and a gain a fraction of a dB
    off unity costs about a dB there; the clip's mean lets the quiet frames' gains pay for that."""
    with torch.no_grad():
        f_in, active = fws_frames_of_spectra(X, R)
        energy = R.pow(2).sum(-1)
        loud = active * (energy >= energy.amax(-1, keepdim=True) * 10.0 ** (-loud_db / 10.0)).to(R.dtype)
    f_out, _ = fws_frames_of_spectra(Y, R)
    return (torch.relu(f_in - f_out - margin_db) * loud).sum(-1) / loud.sum(-1).clamp_min(1.0)


def cepstral_distance(y, ref, fs=None):
    """Per example: the scorer's cepstral distance (dB) of y against ref [B, L] (as on 16 kHz copies,
    see scorer_spectra): 24 cepstral coefficients of the log amplitude spectrum with c0, cepstral
    mean normalisation over the frames where ref is within 50 dB of its loudest frame, each frame's
    distance capped at 10 dB, mean over those frames. Differentiable in y."""
    return cd_of_spectra(scorer_spectra(y, fs), scorer_spectra(ref, fs))


def cd_frames_of_spectra(Y, R, order=24, cap_db=10.0, tail_grad=0.0):
    """Per-frame cepstral distance (dB, capped as the scorer caps it) from scorer_spectra of the
    output (Y) and of the target (R), and the scorer's active-frame mask, both [B, F]. A frame beyond
    the cap (a quiet target frame whose output is suppressed far below it) keeps no gradient of its
    own, only what reaches it through the cepstral mean; tail_grad > 0 gives such frames that share
    of their own uncapped gradient, the value unchanged."""
    def cep(spec):
        p = spec.pow(2)
        energy = 2.0 * p.sum(-1) - p[..., 0] - p[..., -1]          # of the whole 512-point spectrum
        c = torch.fft.irfft(0.5 * torch.log(p.clamp_min(1e-12)), n=512, dim=-1)[..., : order + 1]
        return c, energy

    (cr, energy), (ce, _) = cep(R), cep(Y)
    active = (energy > energy.amax(-1, keepdim=True) * 1e-5).to(Y.dtype)            # [B, F]
    count = active.sum(-1, keepdim=True).clamp_min(1.0)
    cr = cr - (cr * active[..., None]).sum(-2, keepdim=True) / count[..., None]
    ce = ce - (ce * active[..., None]).sum(-2, keepdim=True) / count[..., None]
    diff = cr - ce
    d2 = diff[..., 0] ** 2 + 2.0 * (diff[..., 1:] ** 2).sum(-1)
    d = (10.0 / math.log(10.0)) * torch.sqrt(d2 + 1e-12)
    capped = d.clamp(max=cap_db)
    if tail_grad > 0.0:
        capped = capped + torch.where(d > cap_db, tail_grad * (d - d.detach()), torch.zeros_like(d))
    return capped, active


def cd_of_spectra(Y, R, order=24, cap_db=10.0, tail_grad=0.0):
    """cepstral_distance from scorer_spectra of the output (Y) and of the target (R): the mean of
    cd_frames_of_spectra over the active frames."""
    d, active = cd_frames_of_spectra(Y, R, order, cap_db, tail_grad)
    return (d * active).sum(-1) / active.sum(-1).clamp_min(1.0)


def cd_frame_excess(Y, X, R, margin_db, tail_grad=0.0):
    """Per example, the mean over the target's active frames of how far the output's cepstral
    distance (Y) exceeds the input's (X) in the same frame, beyond margin_db: harm done in a few
    frames (a rest whose soft note was removed with the tail) counts in full, not diluted by the
    frames the output improves."""
    with torch.no_grad():
        d_in, active = cd_frames_of_spectra(X, R)
    d_out, _ = cd_frames_of_spectra(Y, R, tail_grad=tail_grad)
    return (torch.relu(d_out - d_in - margin_db) * active).sum(-1) / active.sum(-1).clamp_min(1.0)


def rest_level_shortfall(Y, R, margin_db, rest_db, floor_db=30.0):
    """Per example, the mean over the target's quiet active frames (more than rest_db below its
    loudest frame, within the cepstral distance's 50 dB) and over the scorer's 23 mel bands of how
    far the output's band power (Y) falls below the target's (R), beyond margin_db, both signals at
    unit energy. In the rests of held music the target still holds the notes' own soft release;
    an output that takes it for a reverberant tail leaves holes there, and the cepstral distance,
    which weighs every band of every active frame alike, pays for them. A band more than floor_db
    under the target counts floor_db."""
    mel = scorer_mel(Y.dtype)
    R, Y = unit_energy(R), unit_energy(Y)
    with torch.no_grad():
        T = R.pow(2) @ mel
        energy = R.pow(2).sum(-1)
        peak = energy.amax(-1, keepdim=True)
        rest = ((energy > peak * 1e-5) & (energy < peak * 10.0 ** (-rest_db / 10.0))).to(Y.dtype)
        eps = T * 10.0 ** (-floor_db / 10.0) + 1e-30
    P = Y.pow(2) @ mel
    short = torch.relu(10.0 * torch.log10((T + eps) / (P + eps)) - margin_db).mean(-1)
    return (short * rest).sum(-1) / rest.sum(-1).clamp_min(1.0)


# ---- training examples as audio ------------------------------------------------------------------
FS = 48000
FRAME = FE.FRAME_SIZE[FS]
AUDIO_BASE_INDEX = 10_000_000      # far above the indices of the shards: mixes no shard holds


def _audio_job(args):
    index, music_share, sustain_share, held_share, sustain_min_drr, made_share = args
    _, u, _, info, audio = MD.make_example("train", index, fs=FS, force_mono=True, want_audio=True,
                                           music_share=music_share, sustain_share=sustain_share,
                                           held_share=held_share, sustain_min_drr=sustain_min_drr,
                                           made_share=made_share)
    return audio[0][0], audio[1][0], u, info["kind"], info["rt60"]


class AudioStream:
    """Endless batches of training mixes as audio (48 kHz, mono): (wet [B, L], early [B, L],
    u [B, T, 256], kind [B]: each example's programme, "speech", "synth", "music" or "sustain",
    rt60 [B]: the mid-band RT60 of its room in seconds),
    mixed on the fly by `procs` worker processes. Batch k holds the examples
    first_index + k * batch onwards, so a resumed run goes on with new mixes."""

    def __init__(self, batch, procs, first_index, music_share=MD.MUSIC_SHARE, sustain_share=0.0, held_share=0.0,
                 sustain_min_drr=MD.SUSTAIN_TRAIN_MIN_DRR_DB, made_share=0.0):
        self.batch = batch
        self.q = queue.Queue(maxsize=4)
        # spawned, not forked: a child forked from a process whose OpenMP threads have run can hang
        # in its first parallel region (numpy's BLAS); one thread each, the trainer has the rest
        previous = os.environ.get("OMP_NUM_THREADS")
        os.environ["OMP_NUM_THREADS"] = "1"
        try:
            self.pool = multiprocessing.get_context("spawn").Pool(procs)
        finally:
            if previous is None:
                del os.environ["OMP_NUM_THREADS"]
            else:
                os.environ["OMP_NUM_THREADS"] = previous
        self.first_index = self.next_index = first_index
        self.music_share = music_share
        self.sustain_share = sustain_share
        self.held_share = held_share
        self.sustain_min_drr = sustain_min_drr
        self.made_share = made_share
        threading.Thread(target=self._run, daemon=True).start()

    def _submit(self, pending):
        job = (self.next_index, self.music_share, self.sustain_share, self.held_share, self.sustain_min_drr,
               self.made_share)
        pending.append(self.pool.apply_async(_audio_job, (job,)))
        self.next_index += 1

    def _run(self):
        # at most two batches being mixed and four waiting: the pool's own imap would mix ahead
        # without bound and fill the memory while the trainer is slower than the mixing
        pending = collections.deque()
        while True:
            while len(pending) < 2 * self.batch:
                self._submit(pending)
            ex = [pending.popleft().get() for _ in range(self.batch)]
            self.q.put(tuple(np.stack([e[k] for e in ex]).astype(np.float32) for k in range(3))
                       + (np.array([e[3] for e in ex]), np.array([e[4] for e in ex], dtype=np.float32)))

    def get(self):
        return self.q.get()

    def progress(self):
        return f"examples mixed {self.next_index - self.first_index}"


def load_clips(folder):
    """The *_input.wav / *_target.wav pairs of a folder (48 kHz mono) as float32 arrays."""
    clips = []
    for p in sorted(glob.glob(os.path.join(folder, "*_input.wav"))):
        x, fs = sf.read(p, dtype="float32")
        t, fs2 = sf.read(p[: -len("_input.wav")] + "_target.wav", dtype="float32")
        if fs != FS or fs2 != FS or x.ndim != 1 or x.shape != t.shape:
            raise ValueError(f"{p}: expected 48 kHz mono input and target of one length")
        clips.append((x, t))
    return clips


def clip_entries(folder):
    """The manifest's entry (a dict, empty for a clip it does not list) of each clip of load_clips(folder)."""
    names = [os.path.basename(p)[: -len("_input.wav")] for p in sorted(glob.glob(os.path.join(folder, "*_input.wav")))]
    entries = {}
    man = os.path.join(folder, "manifest.json")
    if os.path.exists(man):
        with open(man) as f:
            m = json.load(f)
        entries = {str(c.get("id")): c for c in (m["clips"] if isinstance(m, dict) else m)}
    return [entries.get(n, {}) for n in names]


@torch.no_grad()
def clip_scores(model, clips, batch=8, with_lsd=False, with_fws=False, with_cd=False):
    """SI-SDR (dB) of each clip's output rendered as the plug-in renders it, against its target;
    with with_lsd also the log-spectral distance of each (log_spectral_distance, dB), with with_fws
    also its frequency-weighted segmental SNR (fw_segmental_snr, dB), with with_cd also its cepstral
    distance (cepstral_distance, dB)."""
    was_training = model.training
    model.eval()
    out, lsd, fws, cds = [], [], [], []
    for i in range(0, len(clips), batch):
        group = clips[i:i + batch]
        length = max(len(x) for x, _ in group)
        x = torch.stack([torch.nn.functional.pad(torch.from_numpy(c[0]), (0, length - len(c[0]))) for c in group])
        y = render_clip(model, x, FRAME)
        for k, (xi, ti) in enumerate(group):
            out.append(si_sdr(y[k:k + 1, :len(xi)].double(), torch.from_numpy(ti)[None].double()).item())
            if with_lsd:
                lsd.append(log_spectral_distance(y[k:k + 1, :len(xi)], torch.from_numpy(ti)[None], FRAME).item())
            if with_fws:
                fws.append(fw_segmental_snr(y[k:k + 1, :len(xi)].double(), torch.from_numpy(ti)[None].double()).item())
            if with_cd:
                cds.append(cepstral_distance(y[k:k + 1, :len(xi)].double(), torch.from_numpy(ti)[None].double()).item())
    model.train(was_training)
    if not (with_lsd or with_fws or with_cd):
        return out
    return (out,) + ((lsd,) if with_lsd else ()) + ((fws,) if with_fws else ()) + ((cds,) if with_cd else ())
