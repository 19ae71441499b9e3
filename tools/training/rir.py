"""Room impulse response generator for the training data (numpy/scipy only).

Shoebox image-source early part + octave-band exponentially decaying noise tail.

  * RT60 (mid band 500 Hz-1 kHz) drawn log-uniformly over 0.15-2.0 s; room size drawn with a bias towards
    bigger rooms for longer RT60; the mean absorption follows from Eyring's formula (rooms needing a mean
    absorption outside 0.03..0.8 are redrawn); absorption spread unevenly over the six walls while keeping the
    area-weighted mean.
  * Per octave band (125 Hz..16 kHz) an RT60: low bands 0-50 % longer, high bands shorter (0.3-0.6 x at 16 kHz,
    standing in for air absorption); band-wise reflection coefficients sqrt(1 - alpha).
  * Source/microphone 0.5-6 m apart, >= 0.5 m from every wall, heights 0.8-2 m.
  * Early part: every image source up to the mixing time (20-100 ms after the direct sound), amplitude
    prod(beta)/(4 pi r) per band, exact fractional delay (windowed sinc), bands recombined with amplitude-
    complementary zero-phase octave filters.
  * Late part: white noise, per band envelope exp(-6.91 t / RT60_band), level from diffuse-field theory
    (energy per second c/(4 pi V) exp(-13.8 t/RT60) relative to the 1/(4 pi r)^2 scale of the direct sound),
    power-complementary cross-fade from the images into the noise around the mixing time.
  * Variety: ~10 % double-slope decays, random scattering (part of each reflection's energy moved into the
    noise from the start), mild random spectral tilt (source + microphone), a few % "no room" responses
    (direct path only).

The response is scaled so that the direct path has unit amplitude. early = full * window(direct + 50 ms,
2 ms cosine taper), late = full - early. Time base: sample 0 is the emission time (propagation delay kept).
"""
import argparse
import numpy as np

C_SOUND = 343.0
BAND_CENTRES = np.array([125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0])
NB = len(BAND_CENTRES)
SINC_HALF = 16            # taps each side of the fractional-delay kernel
EARLY_MS = 50.0
TAPER_MS = 2.0
PRE_PAD = 4096            # guard before t=0 for the zero-phase band filters
NO_ROOM_PROB = 0.04
DOUBLE_SLOPE_PROB = 0.10


# ----------------------------------------------------------------------------------------------------------
# helpers
def band_weights(freqs):
    """Amplitude-complementary zero-phase octave weights [NB, F]; sum over bands == 1 everywhere."""
    lf = np.log2(np.maximum(freqs, 1e-3) / BAND_CENTRES[0])
    w = np.zeros((NB, len(freqs)))
    for b in range(NB):
        x = lf - b
        wb = np.where(np.abs(x) < 1.0, np.cos(0.5 * np.pi * x) ** 2, 0.0)
        if b == 0:
            wb = np.where(x <= 0.0, 1.0, wb)
        if b == NB - 1:
            wb = np.where(x >= 0.0, 1.0, wb)
        w[b] = wb
    return w


def frac_delay_kernel(delays):
    """Windowed-sinc kernels for fractional delays: returns (start index [N], taps [N, 2K+1])."""
    n0 = np.floor(delays).astype(np.int64)
    frac = delays - n0
    k = np.arange(-SINC_HALF, SINC_HALF + 1)[None, :]
    x = k - frac[:, None]
    win = 0.5 + 0.5 * np.cos(np.pi * x / (SINC_HALF + 1))
    h = np.sinc(x) * win
    return n0 - SINC_HALF, h


def early_window(length, direct_index, fs):
    """Early-part window: 1 up to direct + 49 ms, raised-cosine taper of 2 ms centred on direct + 50 ms, then 0."""
    centre = direct_index + EARLY_MS * 1e-3 * fs
    half = 0.5 * TAPER_MS * 1e-3 * fs
    n = np.arange(length)
    x = (n - (centre - half)) / (2 * half)
    w = np.where(x <= 0, 1.0, np.where(x >= 1, 0.0, 0.5 + 0.5 * np.cos(np.pi * np.clip(x, 0, 1))))
    return w


def eyring_alpha(volume, surface, rt):
    return 1.0 - np.exp(-0.161 * volume / (surface * rt))


# ----------------------------------------------------------------------------------------------------------
# room / placement drawing
def draw_room(rng):
    lo, hi = np.log(0.15), np.log(2.0)
    while True:
        rt = float(np.exp(rng.uniform(lo, hi)))
        z = (np.log(rt) - lo) / (hi - lo)

        def dim(a, b):
            q = rng.beta(1.0 + 1.0 * z, 2.0 - 1.0 * z)
            return a * (b / a) ** q

        lx, ly, lz = dim(3.0, 25.0), dim(3.0, 20.0), dim(2.4, 6.0)
        if lx < ly:
            lx, ly = ly, lx
            lx, ly = min(lx, 25.0), min(ly, 20.0)
        vol = lx * ly * lz
        surf = 2 * (lx * ly + lx * lz + ly * lz)
        alpha_mean = eyring_alpha(vol, surf, rt)
        if alpha_mean < 0.03 or alpha_mean > 0.8:
            continue
        # band RT60s
        low = rng.uniform(0.0, 0.5)
        h16 = rng.uniform(0.3, 0.6)
        curv = rng.uniform(0.7, 1.5)
        mult = np.ones(NB)
        mult[0] = 1.0 + low
        mult[1] = 1.0 + low * rng.uniform(0.3, 0.7)
        for b in range(4, NB):
            mult[b] = h16 ** ((np.log2(BAND_CENTRES[b] / 1000.0) / 4.0) ** curv)
        rt_b = rt * mult
        alpha_b = np.clip(eyring_alpha(vol, surf, rt_b), 0.01, 0.95)
        # uneven wall distribution, area-weighted mean kept
        areas = np.array([ly * lz, ly * lz, lx * lz, lx * lz, lx * ly, lx * ly])
        wts = np.exp(rng.normal(0.0, 0.5, 6))
        wts /= np.sum(areas * wts) / np.sum(areas)
        alpha_w = np.clip(alpha_b[None, :] * wts[:, None], 0.005, 0.98)     # [6, NB]
        double = rng.uniform() < DOUBLE_SLOPE_PROB
        return dict(dims=np.array([lx, ly, lz]), volume=vol, surface=surf, rt60=rt, rt60_bands=rt_b,
                    alpha_mean=alpha_mean, alpha_walls=alpha_w,
                    double_slope=bool(double),
                    second_rt_factor=float(rng.uniform(1.5, 3.0)) if double else 1.0,
                    second_level_db=float(-rng.uniform(8.0, 20.0)) if double else -200.0,
                    scattering=float(rng.uniform(0.0, 0.6)),
                    mixing_time=float(rng.uniform(0.020, 0.100)))


def _inside(p, dims, margin=0.5):
    return np.all(p >= margin) and np.all(p <= dims - margin)


def draw_positions(rng, room, n_mics=1, distance=None):
    dims = room["dims"]
    for _ in range(1000):
        src = np.array([rng.uniform(0.5, dims[0] - 0.5), rng.uniform(0.5, dims[1] - 0.5),
                        rng.uniform(0.8, min(2.0, dims[2] - 0.5))])
        d = distance if distance is not None else float(np.exp(rng.uniform(np.log(0.5), np.log(6.0))))
        mz = rng.uniform(0.8, min(2.0, dims[2] - 0.5))
        dz = mz - src[2]
        if d <= abs(dz) + 0.05:
            continue
        dh = np.sqrt(d * d - dz * dz)
        az = rng.uniform(0, 2 * np.pi)
        mic = np.array([src[0] + dh * np.cos(az), src[1] + dh * np.sin(az), mz])
        if not _inside(mic, dims):
            continue
        mics = [mic]
        ok = True
        for _m in range(n_mics - 1):
            for _t in range(100):
                sp = rng.uniform(0.1, 1.0)
                a2 = rng.uniform(0, 2 * np.pi)
                m2 = mic + np.array([sp * np.cos(a2), sp * np.sin(a2), rng.uniform(-0.1, 0.1)])
                if _inside(m2, dims) and np.linalg.norm(m2 - src) >= 0.3:
                    mics.append(m2)
                    break
            else:
                ok = False
        if ok:
            return src, mics
        if distance is None and _ > 500:
            distance = 1.0
    raise RuntimeError("placement failed")


# ----------------------------------------------------------------------------------------------------------
# rendering
def _images(room, src, mic, max_dist):
    dims = room["dims"]
    log_beta = 0.5 * np.log(1.0 - room["alpha_walls"])            # [6, NB]
    axes = []
    for a in range(3):
        L = dims[a]
        nmax = int(np.ceil(max_dist / (2 * L))) + 1
        n = np.arange(-nmax, nmax + 1)
        pos, h0, h1 = [], [], []
        for q in (0, 1):
            pos.append((1 - 2 * q) * src[a] + 2 * n * L)
            h0.append(np.abs(n - q))
            h1.append(np.abs(n))
        axes.append((np.concatenate(pos) - mic[a], np.concatenate(h0), np.concatenate(h1)))
    (px, x0, x1), (py, y0, y1), (pz, z0, z1) = axes
    # prune per axis first
    d2 = px[:, None, None] ** 2 + py[None, :, None] ** 2 + pz[None, None, :] ** 2
    ix, iy, iz = np.nonzero(d2 < max_dist ** 2)
    dist = np.sqrt(d2[ix, iy, iz])
    hits = np.stack([x0[ix], x1[ix], y0[iy], y1[iy], z0[iz], z1[iz]], axis=1).astype(np.float64)   # [N, 6]
    amp = np.exp(hits @ log_beta) / (4 * np.pi * dist[:, None])                                   # [N, NB]
    order = hits.sum(axis=1)
    return dist, amp, order


def render_rir(rng, room, src, mic, fs=48000, tilt_db_per_oct=None):
    c = C_SOUND
    r0 = float(np.linalg.norm(src - mic))
    t0 = r0 / c
    tm = room["mixing_time"]
    xf = 0.010                                     # cross-fade width
    t_img = t0 + tm + xf
    rt_b = room["rt60_bands"]
    rt_max = np.max(rt_b) * (room["second_rt_factor"] if room["double_slope"] else 1.0)
    n_len = int((t0 + min(rt_max * 75.0 / 60.0, 4.5) + 0.05) * fs)
    n_buf = PRE_PAD + n_len + 2 * SINC_HALF + 8
    nfft = 1 << int(np.ceil(np.log2(n_buf + 4096)))

    dist, amp, order = _images(room, src, mic, c * t_img)
    t_arr = dist / c
    # scattering / cross-fade weights (power complementary)
    fade = np.clip((t_arr - (t0 + tm - xf / 2)) / xf, 0.0, 1.0)
    fade = 0.5 - 0.5 * np.cos(np.pi * fade)
    s = room["scattering"]
    gn2_img = np.clip(s + (1 - s) * fade, 0.0, 1.0)
    w_img = np.sqrt(1.0 - gn2_img)
    w_img[order == 0] = 1.0
    keep = w_img > 1e-6
    dist, amp, w_img = dist[keep], amp[keep], w_img[keep]
    start, h = frac_delay_kernel(dist / c * fs)
    idx = (start + PRE_PAD)[:, None] + np.arange(2 * SINC_HALF + 1)[None, :]
    idx_flat = idx.ravel()

    t = (np.arange(nfft) - PRE_PAD) / fs
    # noise part weights over time
    onset = np.clip((t - t0 - 0.0005) / 0.001, 0.0, 1.0)
    fade_t = np.clip((t - (t0 + tm - xf / 2)) / xf, 0.0, 1.0)
    fade_t = 0.5 - 0.5 * np.cos(np.pi * fade_t)
    gn = np.sqrt(np.clip(s + (1 - s) * fade_t, 0.0, 1.0)) * onset
    gn[t > (n_len / fs)] = 0.0
    noise = rng.standard_normal(nfft)
    base = np.sqrt(c / (4 * np.pi * room["volume"] * fs))
    tt = np.maximum(t, 0.0)

    freqs = np.fft.rfftfreq(nfft, 1.0 / fs)
    W = band_weights(freqs)
    spec = np.zeros(len(freqs), dtype=np.complex128)
    a2 = 10 ** (room["second_level_db"] / 10.0)
    for b in range(NB):
        train = np.bincount(idx_flat, weights=(h * (amp[:, b] * w_img)[:, None]).ravel(), minlength=nfft)[:nfft]
        env2 = (1 - a2) * np.exp(-13.8155 * tt / rt_b[b])
        if room["double_slope"]:
            env2 = env2 + a2 * np.exp(-13.8155 * tt / (rt_b[b] * room["second_rt_factor"]))
        sig = train + noise * base * np.sqrt(env2) * gn
        spec += W[b] * np.fft.rfft(sig)
    # mild spectral tilt (source + microphone)
    if tilt_db_per_oct is None:
        tilt_db_per_oct = rng.uniform(-0.8, 0.8) + rng.uniform(-0.8, 0.8)
    oc = np.log2(np.clip(freqs, 50.0, fs / 2) / 1000.0)
    spec *= 10 ** (np.clip(tilt_db_per_oct * oc, -8.0, 8.0) / 20.0)
    full = np.fft.irfft(spec, nfft)[PRE_PAD:PRE_PAD + n_len]
    full *= 4 * np.pi * r0                       # unit-amplitude direct path
    direct_index = int(round(t0 * fs))
    return _finish(full, direct_index, fs, room["rt60"], r0, room, no_room=False)


def render_direct_only(r0, fs=48000):
    t0 = r0 / C_SOUND
    n_len = int((t0 + 0.01) * fs) + 2 * SINC_HALF + 2
    start, h = frac_delay_kernel(np.array([t0 * fs]))
    full = np.zeros(n_len + 2 * SINC_HALF)
    i0 = start[0]
    for k in range(h.shape[1]):
        if 0 <= i0 + k < len(full):
            full[i0 + k] += h[0, k]
    return _finish(full, int(round(t0 * fs)), fs, 0.0, r0, None, no_room=True)


def _finish(full, direct_index, fs, rt60, r0, room, no_room):
    if no_room:
        early = full.copy()
    else:
        early = full * early_window(len(full), direct_index, fs)
    late = full - early
    e = full ** 2
    dw = int(0.0025 * fs)
    d_e = e[max(0, direct_index - dw):direct_index + dw + 1].sum()
    rest = e.sum() - d_e
    n50 = direct_index + int(0.050 * fs)
    c_e = e[:n50].sum()
    c_l = e[n50:].sum()
    drr = 10 * np.log10(d_e / rest) if rest > 0 else 99.0
    c50 = 10 * np.log10(c_e / c_l) if c_l > 0 else 99.0
    out = dict(full=full, early=early, late=late, direct_index=direct_index, rt60=float(rt60),
               drr_db=float(drr), c50_db=float(c50), distance=float(r0), fs=fs, no_room=bool(no_room))
    if room is not None:
        out.update(rt60_bands=room["rt60_bands"].copy(), dims=room["dims"].copy(),
                   double_slope=room["double_slope"])
    return out


# ----------------------------------------------------------------------------------------------------------
# public API
def generate_rir(rng: np.random.Generator, fs=48000, no_room=None, distance=None):
    """One room impulse response. Keys: full, early, late, direct_index, rt60, drr_db, c50_db (+ extras)."""
    if no_room is None:
        no_room = rng.uniform() < NO_ROOM_PROB
    if no_room:
        r0 = distance if distance is not None else float(np.exp(rng.uniform(np.log(0.5), np.log(6.0))))
        return render_direct_only(r0, fs)
    room = draw_room(rng)
    src, mics = draw_positions(rng, room, 1, distance)
    return render_rir(rng, room, src, mics[0], fs)


def generate_rir_pair(rng: np.random.Generator, fs=48000, no_room=None):
    """Two responses of one room and source, at two microphone positions 0.1-1 m apart."""
    if no_room is None:
        no_room = rng.uniform() < NO_ROOM_PROB
    if no_room:
        r0 = float(np.exp(rng.uniform(np.log(0.5), np.log(6.0))))
        r1 = max(0.3, r0 + rng.uniform(-0.5, 0.5))
        return [render_direct_only(r0, fs), render_direct_only(r1, fs)]
    room = draw_room(rng)
    src, mics = draw_positions(rng, room, 2)
    tilt = rng.uniform(-0.8, 0.8)
    return [render_rir(rng, room, src, m, fs, tilt_db_per_oct=tilt + rng.uniform(-0.8, 0.8)) for m in mics]


def generate_rir_with_rt60(rng, rt60_range, fs=48000, distance_range=(1.0, 5.0)):
    """Redraw until the mid-band RT60 lies in rt60_range (used to spread the validation set)."""
    while True:
        room = draw_room(rng)
        if rt60_range[0] <= room["rt60"] < rt60_range[1]:
            break
    d = float(rng.uniform(*distance_range))
    try:
        src, mics = draw_positions(rng, room, 1, d)
    except RuntimeError:
        src, mics = draw_positions(rng, room, 1)
    return render_rir(rng, room, src, mics[0], fs)


# ----------------------------------------------------------------------------------------------------------
# generator check
def schroeder_t20(h, fs, band):
    n = len(h)
    nfft = 1 << int(np.ceil(np.log2(n + 8192)))
    freqs = np.fft.rfftfreq(nfft, 1.0 / fs)
    W = band_weights(freqs)[band]
    y = np.fft.irfft(np.fft.rfft(h, nfft) * W, nfft)[:n]
    edc = np.cumsum((y ** 2)[::-1])[::-1]
    edc_db = 10 * np.log10(edc / edc[0] + 1e-30)
    i5 = np.argmax(edc_db <= -5.0)
    i25 = np.argmax(edc_db <= -25.0)
    if i25 <= i5:
        return np.nan
    tt = np.arange(i5, i25) / fs
    slope = np.polyfit(tt, edc_db[i5:i25], 1)[0]
    return -60.0 / slope


def check_generator(n=300, seed=12345, fs=48000):
    import time
    rng = np.random.default_rng(seed)
    ratios = [[] for _ in range(NB)]
    drr, c50, times = [], [], []
    n_noroom = n_double = 0
    for i in range(n):
        t_s = time.time()
        r = generate_rir(np.random.default_rng([seed, i]), fs)
        times.append(time.time() - t_s)
        if r["no_room"]:
            n_noroom += 1
            assert np.array_equal(r["full"], r["early"]) and not np.any(r["late"])
            continue
        n_double += r["double_slope"]
        for b in range(NB):
            if BAND_CENTRES[b] >= fs / 2:
                continue
            t20 = schroeder_t20(r["full"], fs, b)
            ratios[b].append(t20 / r["rt60_bands"][b])
        if 1.0 <= r["distance"] <= 5.0 and 0.3 <= r["rt60"] <= 1.5:
            drr.append(r["drr_db"])
            c50.append(r["c50_db"])
        assert np.allclose(r["full"], r["early"] + r["late"])
    print(f"{n} responses at {fs} Hz: {n_noroom} no-room, {n_double} double-slope, "
          f"mean {np.mean(times) * 1000:.0f} ms each")
    print("Schroeder T20 / target RT60 per band (single-slope and double-slope together):")
    print("  band    median    p10    p90")
    for b in range(NB):
        if ratios[b]:
            a = np.array(ratios[b])
            a = a[np.isfinite(a)]
            print(f"  {BAND_CENTRES[b]:6.0f}  {np.median(a):6.3f}  {np.percentile(a, 10):6.3f}  {np.percentile(a, 90):6.3f}")
    for name, v in (("DRR", drr), ("C50", c50)):
        v = np.array(v)
        print(f"{name} dB for 1-5 m, RT60 0.3-1.5 s (n={len(v)}): p5 {np.percentile(v, 5):.1f}  "
              f"p50 {np.median(v):.1f}  p95 {np.percentile(v, 95):.1f}")
        hist, edges = np.histogram(v, bins=np.arange(-24, 28, 3))
        for hcount, e0 in zip(hist, edges[:-1]):
            print(f"   {e0:+4.0f}..{e0 + 3:+4.0f} {'#' * hcount}")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=300)
    ap.add_argument("--seed", type=int, default=12345)
    ap.add_argument("--fs", type=int, default=48000)
    a = ap.parse_args()
    check_generator(a.n, a.seed, a.fs)
