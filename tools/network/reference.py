"""Frame-by-frame numpy reference of the mask network.

Written from the network's description, independently of the C++ code, to check it: the parity fixture
(make_parity_fixture.py) holds this reference's masks for a fixed input sequence, and the C++ test
NetworkParity compares the plug-in's network against them.

    net = ReferenceNetwork("source/network/weights/mask_network.f32")
    net.reset()
    mask = net.forward(features)        # features: 256 band values of one frame -> 256 mask values

Arithmetic is single precision like the plug-in's (the standard deviation of the layer normalisation
in double precision); summation orders differ, so results agree to about 1e-6, not to the bit.

Run with Debian's interpreter and numpy: /usr/bin/python3.
"""

import numpy as np

NUM_BANDS = 256
BRANCHES = 12
BRANCH_WIDTH = 32
BLOCK_DILATIONS = [1, 2, 4, 8] * 3
LN_EPSILON = 0.001
TOTAL_VALUES = 3089896

f32 = np.float32


def _mm(a, b):
    """Matrix product in single precision. (np.einsum rather than the @ operator: the system's
    reference BLAS behind @ is very slow.)"""
    if b.ndim == 1:
        return np.einsum("oi,i->o", a, b, dtype=f32)
    return np.einsum("oi,in->on", a, b, dtype=f32)


def layer_norm(x):
    """Zero mean, unit population variance; epsilon added to the variance; no learned scale."""
    x = np.asarray(x, dtype=f32)
    mean = f32(np.sum(x, dtype=f32) / f32(x.shape[-1]))
    d = x - mean
    variance = f32(np.sum(d * d, dtype=f32) / f32(x.shape[-1]))
    sd = f32(np.sqrt(np.float64(variance) + LN_EPSILON))
    return (d / sd).astype(f32)


def relu(x):
    # np.where(x > 0, x, 0) maps NaN and -0 to +0, like the plug-in.
    return np.where(x > 0, x, f32(0)).astype(f32)


class _WeightReader:
    """Takes tensors off the flat value file in storage order."""

    def __init__(self, path):
        values = np.fromfile(path, dtype="<f4")
        if values.size != TOTAL_VALUES:
            raise ValueError(f"{path}: {values.size} float32 values, expected {TOTAL_VALUES}")
        self.values = values.astype(f32)
        self.offset = 0

    def take(self, *shape):
        n = int(np.prod(shape))
        t = self.values[self.offset:self.offset + n].reshape(shape)
        self.offset += n
        return t.copy()

    def done(self):
        return self.offset == self.values.size


def band_conv(x, w, b, stride):
    """One convolution along the band axis of one frame.

    x: (in_channels, positions); w: (out, in, 3) with tap 0 applied to the lowest position of the
    window; stride 1: one zero position on each side, output m centred on input m;
    stride 2: no zero before position 0 and one after the last, output m covering inputs 2m .. 2m+2,
    then ReLU.
    """
    cin, n = x.shape
    if stride == 1:
        padded = np.concatenate([np.zeros((cin, 1), f32), x, np.zeros((cin, 1), f32)], axis=1)
        taps = [padded[:, t:t + n] for t in range(3)]                  # x[m - 1 + t]
    else:
        padded = np.concatenate([x, np.zeros((cin, 1), f32)], axis=1)
        taps = [padded[:, t:t + n:2] for t in range(3)]                # x[2m + t]
    out = b[:, None] + sum(_mm(w[:, :, t], taps[t]) for t in range(3))
    out = out.astype(f32)
    return relu(out) if stride == 2 else out


class ReferenceNetwork:
    def __init__(self, weights_path):
        r = _WeightReader(weights_path)
        # Frontend: (weights, bias, stride); the kernel-1 layer F is kept apart.
        self.frontend = []
        for cout, cin, stride in [(16, 1, 1), (16, 16, 2), (32, 16, 1), (32, 32, 2), (64, 32, 2)]:
            self.frontend.append((r.take(cout, cin, 3), r.take(cout), stride))
        self.wF, self.bF = r.take(24, 64), r.take(24)
        self.wG, self.bG = r.take(256, 768), r.take(256)
        self.wH, self.bH = r.take(256, 256), r.take(256)
        self.blocks = []
        for dilation in BLOCK_DILATIONS:
            blk = {"dilation": dilation,
                   "w_in": np.empty((BRANCHES, BRANCH_WIDTH, NUM_BANDS), f32),
                   "b_in": np.empty((BRANCHES, BRANCH_WIDTH), f32),
                   "w_t": np.empty((BRANCHES, BRANCH_WIDTH, BRANCH_WIDTH, 3), f32),
                   "b_t": np.empty((BRANCHES, BRANCH_WIDTH), f32)}
            for br in range(BRANCHES):
                blk["w_in"][br] = r.take(BRANCH_WIDTH, NUM_BANDS)
                blk["b_in"][br] = r.take(BRANCH_WIDTH)
                blk["w_t"][br] = r.take(BRANCH_WIDTH, BRANCH_WIDTH, 3)
                blk["b_t"][br] = r.take(BRANCH_WIDTH)
            blk["w_merge"] = r.take(NUM_BANDS, BRANCHES * BRANCH_WIDTH)
            blk["b_merge"] = r.take(NUM_BANDS)
            self.blocks.append(blk)
        assert r.done()
        self.reset()

    def reset(self):
        # Per block, the branch activations h of the last 2*dilation frames, newest last; frames before
        # the reset count as zeros.
        self.history = [np.zeros((2 * blk["dilation"], BRANCHES, BRANCH_WIDTH), f32) for blk in self.blocks]

    def _block(self, index, x):
        blk = self.blocks[index]
        d = blk["dilation"]
        a = relu(layer_norm(x))
        pre = blk["b_in"] + np.einsum("boi,i->bo", blk["w_in"], a, dtype=f32)      # (12, 32)
        h = np.stack([relu(layer_norm(pre[br])) for br in range(BRANCHES)])       # (12, 32)
        past = self.history[index]
        h_d, h_2d = past[-d], past[0]                                              # t-d, t-2d
        w = blk["w_t"]
        y = (blk["b_t"]
             + np.einsum("boi,bi->bo", w[..., 2], h, dtype=f32)
             + np.einsum("boi,bi->bo", w[..., 1], h_d, dtype=f32)
             + np.einsum("boi,bi->bo", w[..., 0], h_2d, dtype=f32))
        self.history[index] = np.concatenate([past[1:], h[None]], axis=0)
        c = relu(layer_norm(y.reshape(-1)))
        return (x + (blk["b_merge"] + _mm(blk["w_merge"], c))).astype(f32)

    def forward(self, features):
        x = np.asarray(features, dtype=f32).reshape(1, NUM_BANDS)
        for w, b, stride in self.frontend:
            x = band_conv(x, w, b, stride)
        x = self.bF[:, None] + _mm(self.wF, x)                     # (24, 32)
        flat = x.T.reshape(-1)                                  # position-major: 24*k + c
        g = self.bG + _mm(self.wG, flat)
        t = relu(layer_norm(g))
        for i in range(len(self.blocks)):
            t = self._block(i, t)
        hout = (self.bH + _mm(self.wH, t)).astype(f32)
        return (f32(1) / (np.exp(-hout) + f32(1))).astype(f32)
