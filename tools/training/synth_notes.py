"""Held notes on made-up instruments, synthesised on the fly (48 kHz, mono, dry).

The sustained-note pieces of prepare_dry.py come from two sample sets and a few dozen programs, and a
network trained on them learns those timbres as well as the held notes. Here every piece has voices of
their own: additive partials under a random spectral envelope (slope, resonances, a share of even
partials), a little inharmonicity, one of four envelopes (organ, bowed, struck, pad), vibrato and
tremolo, sometimes breath noise. A network has to tell a held note from a room's tail by the
room, not by the instrument.
"""
import numpy as np

FS = 48000
SCALES = [[0, 2, 4, 5, 7, 9, 11], [0, 2, 3, 5, 7, 8, 10], [0, 2, 4, 7, 9], [0, 3, 5, 7, 10], [0, 2, 3, 5, 7, 9, 10]]
ENVELOPES = ("organ", "bowed", "struck", "pad")


def held_notes(rng, role, root, scale, deg):
    """The MIDI notes of a voice's next held note or chord (role "melody", "chords" or "bass") in
    `scale` on `root`, and the melody's new scale degree: a step of up to two degrees, a triad or
    seventh chord, a bass note an octave down. Shared with the rendered sustained-note pieces."""
    if role == "melody":
        deg = int(np.clip(deg + rng.integers(-2, 3), -7, 14))
        return [root + 12 + 12 * (deg // len(scale)) + scale[deg % len(scale)]], deg
    if role == "chords":
        d = int(rng.integers(0, len(scale)))
        return [root + 12 * ((d + k) // len(scale)) + scale[(d + k) % len(scale)]
                for k in ((0, 2, 4) if rng.uniform() < 0.7 else (0, 2, 4, 6))], deg
    return [root - 12 + scale[int(rng.integers(0, len(scale)))]], deg


def _instrument(rng):
    """One voice's timbre: a dict of the parameters every note of the voice shares."""
    env = ENVELOPES[int(rng.integers(len(ENVELOPES)))]
    bumps = [(rng.uniform(np.log(200.0), np.log(8000.0)), rng.uniform(0.2, 0.8), rng.uniform(-12.0, 12.0))
             for _ in range(int(rng.integers(1, 4)))]
    return dict(
        env=env,
        slope=rng.uniform(0.6, 2.2),                                  # partial k: k^-slope
        even_db=-rng.uniform(0.0, 18.0) if rng.uniform() < 0.4 else 0.0,
        bumps=bumps,                                                  # (log centre, width, gain dB)
        inharm=rng.uniform(0.0, 4e-4) if env == "struck" else rng.uniform(0.0, 2e-5),
        attack=(rng.uniform(0.002, 0.008) if env == "struck" else rng.uniform(0.01, 0.06) if env == "organ"
                else rng.uniform(0.08, 0.3) if env == "bowed" else rng.uniform(0.2, 0.8)),
        release=rng.uniform(0.03, 0.25),
        decay=rng.uniform(1.5, 8.0),                                  # struck: T60 of the fundamental (s)
        vib_depth=(0.0 if env in ("organ", "struck") else rng.uniform(0.0, 25.0)) / 1200.0,
        vib_rate=rng.uniform(4.5, 6.5),
        trem=rng.uniform(0.0, 0.15) if env in ("bowed", "pad") else 0.0,
        breath=10 ** (rng.uniform(-40.0, -22.0) / 20) if env == "bowed" and rng.uniform() < 0.5 else 0.0,
    )


def _partial_gains(inst, fk, k):
    g = k ** -inst["slope"]
    g = g * np.where(k % 2 == 0, 10 ** (inst["even_db"] / 20), 1.0)
    lf = np.log(fk)
    db = np.zeros_like(fk)
    for c, w, gain in inst["bumps"]:
        db += gain * np.exp(-0.5 * ((lf - c) / w) ** 2)
    return g * 10 ** (db / 20)


def _note(rng, inst, f0, dur, vel):
    """One note of `dur` seconds held, plus its release, as samples."""
    n_hold = int(dur * FS)
    n = n_hold + int(inst["release"] * 5 * FS)
    t = np.arange(n) / FS
    vib = inst["vib_depth"] * np.sin(2 * np.pi * inst["vib_rate"] * t + rng.uniform(0, 2 * np.pi))
    vib *= np.minimum(1.0, t / 0.4)                                   # vibrato comes in after the attack
    phase = 2 * np.pi * np.cumsum(f0 * 2.0 ** vib) / FS
    k = np.arange(1, 64, dtype=np.float64)
    stretch = np.sqrt(1.0 + inst["inharm"] * k ** 2)
    fk = f0 * k * stretch
    keep = fk < min(16000.0, 0.45 * FS)
    k, stretch, fk = k[keep], stretch[keep], fk[keep]
    gk = _partial_gains(inst, fk, k)
    keep = gk > gk.max() * 1e-3
    k, stretch, fk, gk = k[keep], stretch[keep], fk[keep], gk[keep]
    x = np.zeros(n)
    if inst["env"] == "struck":
        # higher partials die faster; the note is held (damper up) until its release
        t60 = inst["decay"] / (1.0 + fk / 1500.0)
        for kk, sk, g, tt in zip(k, stretch, gk, t60):
            x += g * np.exp(-6.91 * t / tt) * np.sin(kk * sk * phase + rng.uniform(0, 2 * np.pi))
    else:
        for kk, sk, g in zip(k, stretch, gk):
            x += g * np.sin(kk * sk * phase + rng.uniform(0, 2 * np.pi))
    if inst["breath"] > 0.0:
        noise = np.convolve(rng.standard_normal(n), np.ones(8) / 8, mode="same")
        x += inst["breath"] * gk.sum() * noise
    att = np.minimum(1.0, t / inst["attack"])
    if inst["env"] == "bowed":
        att = att * (1.0 + 0.15 * np.minimum(1.0, t / max(dur, 1e-3)))   # a slow swell on the bow
    rel = np.exp(-6.91 * np.maximum(t - dur, 0.0) / inst["release"])
    trem = 1.0 + inst["trem"] * np.sin(2 * np.pi * rng.uniform(3.0, 7.0) * t)
    return vel * x * att * rel * trem


def held_piece(rng, seconds):
    """A piece of held notes and chords, `seconds` long (level as it comes; the mixer sets it)."""
    n = int(seconds * FS)
    out = np.zeros(n + FS * 2)
    scale = SCALES[int(rng.integers(len(SCALES)))]
    root = int(rng.integers(45, 60))
    roles = [["chords"], ["melody"], ["melody", "chords"], ["melody", "chords", "bass"],
             ["chords", "bass"]][int(rng.integers(5))]
    for role in roles:
        inst = _instrument(rng)
        t = rng.uniform(0.0, 0.3)
        deg = int(rng.integers(0, 7))
        base = rng.uniform(0.4, 1.0)
        while t < seconds:
            dur = rng.choice([0.5, 0.8, 1.0, 1.5, 2.0, 3.0, 4.0]) * rng.uniform(0.85, 1.15)
            gate = rng.uniform(0.85, 1.0)
            notes, deg = held_notes(rng, role, root, scale, deg)
            start = int(t * FS)
            for m in notes:
                f0 = 440.0 * 2 ** ((int(np.clip(m, 28, 100)) - 69) / 12)
                x = _note(rng, inst, f0, dur * gate, base * rng.uniform(0.8, 1.0) / len(notes) ** 0.5)
                end = min(len(out), start + len(x))
                out[start:end] += x[:end - start]
            t += dur
    return out[:n]
