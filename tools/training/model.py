"""PyTorch model of the RoraduRar2 mask network.

The network runs as a sequence model: input [B, T, 256] log-compressed band values,
output [B, T, 256] logits (the plug-in applies a sigmoid; training uses BCE with logits).

Structure (per frame t):
  frontend along the band axis (no memory across frames)
    layerA  Conv 1->16,  k3, stride 1, one zero each side, no activation
    layerB  Conv 16->16, k3, stride 2, no zero before position 0, one after the last, ReLU
    layerC  Conv 16->32, k3, stride 1, one zero each side, no activation
    layerD  Conv 32->32, k3, stride 2, as layerB, ReLU
    layerE  Conv 32->64, k3, stride 2, as layerB, ReLU
    layerF  Conv 64->24, k1, no activation
  flatten position-major (element 24k + c), denseG 768->256,
  LayerNorm (no scale/shift, sd = sqrt(population variance + 0.001)), ReLU,
  12 residual blocks with dilations 1,2,4,8 x3, denseH 256->256.

Inside a block, the twelve branches are computed together: the twelve 256->32 input
layers form one 256->384 linear layer (rows 32b..32b+31 are branch b), and the twelve
temporal convolutions form one grouped causal convolution (groups=12) whose group b is
branch b. The per-branch LayerNorm of 32 values is applied on the [.., 12, 32] view.
This is exactly equivalent to the C++ structure and keeps the 3.102 tensor slicing simple.

Time axis: causal, left zero padding of 2*d frames = the state right after a reset.
"""
import math

import torch
import torch.nn as nn
import torch.nn.functional as F

N_BANDS = 256
N_BRANCHES = 12
BRANCH_WIDTH = 32
TRUNK = 256
DILATIONS = (1, 2, 4, 8) * 3
LN_EPS = 1e-3
N_PARAMS = 3_089_896
INIT_SEED = 20261213


def layer_norm(x):
    """Parameter-free LayerNorm over the last axis: (x - mean) / sqrt(var_pop + 0.001)."""
    return F.layer_norm(x, x.shape[-1:], None, None, LN_EPS)


class ResidualBlock(nn.Module):
    def __init__(self, dilation):
        super().__init__()
        self.dilation = dilation
        # branch b input layer = rows [32b, 32b+32) of this 256 -> 384 dense layer
        self.inp = nn.Linear(TRUNK, N_BRANCHES * BRANCH_WIDTH)
        # branch b temporal conv = group b (out channels 32b.., in channels 32b..)
        self.temporal = nn.Conv1d(N_BRANCHES * BRANCH_WIDTH, N_BRANCHES * BRANCH_WIDTH, 3,
                                  dilation=dilation, groups=N_BRANCHES)
        self.merge = nn.Linear(N_BRANCHES * BRANCH_WIDTH, TRUNK)

    def branch_act(self, x):
        """x [..., 256] -> branch activations h [..., 384] (input of the temporal convs)."""
        r = F.relu(layer_norm(x))
        a = self.inp(r)
        a = a.view(*a.shape[:-1], N_BRANCHES, BRANCH_WIDTH)
        a = F.relu(layer_norm(a))
        return a.reshape(*a.shape[:-2], N_BRANCHES * BRANCH_WIDTH)

    def finish(self, x, c):
        """x block input [..., 256], c concat of temporal outputs [..., 384]."""
        return x + self.merge(F.relu(layer_norm(c)))

    def forward(self, x):
        # x [B, T, 256]
        h = self.branch_act(x)                      # [B, T, 384]
        hc = h.transpose(1, 2)                      # [B, 384, T]
        hc = F.pad(hc, (2 * self.dilation, 0))      # causal: zeros = before the reset
        c = self.temporal(hc).transpose(1, 2)       # [B, T, 384]
        return self.finish(x, c)


class MaskNetwork(nn.Module):
    def __init__(self):
        super().__init__()
        self.layerA = nn.Conv1d(1, 16, 3)
        self.layerB = nn.Conv1d(16, 16, 3, stride=2)
        self.layerC = nn.Conv1d(16, 32, 3)
        self.layerD = nn.Conv1d(32, 32, 3, stride=2)
        self.layerE = nn.Conv1d(32, 64, 3, stride=2)
        self.layerF = nn.Conv1d(64, 24, 1)
        self.denseG = nn.Linear(768, TRUNK)
        self.blocks = nn.ModuleList([ResidualBlock(d) for d in DILATIONS])
        self.denseH = nn.Linear(TRUNK, N_BANDS)
        n = sum(p.numel() for p in self.parameters())
        assert n == N_PARAMS, n

    # ---- per-frame parts -------------------------------------------------------------
    def frontend(self, x):
        """x [..., 256] -> reluOut of the trunk input [..., 256] (no memory across frames)."""
        lead = x.shape[:-1]
        z = x.reshape(-1, 1, N_BANDS)
        z = self.layerA(F.pad(z, (1, 1)))                    # 256 x 16
        z = F.relu(self.layerB(F.pad(z, (0, 1))))            # 128 x 16
        z = self.layerC(F.pad(z, (1, 1)))                    # 128 x 32
        z = F.relu(self.layerD(F.pad(z, (0, 1))))            # 64 x 32
        z = F.relu(self.layerE(F.pad(z, (0, 1))))            # 32 x 64
        z = self.layerF(z)                                   # [N, 24, 32]
        z = z.transpose(1, 2).reshape(*lead, 768)            # element 24k + c
        g = self.denseG(z)
        return F.relu(layer_norm(g))

    # ---- sequence mode -----------------------------------------------------------------
    def forward(self, x):
        """x [B, T, 256] -> logits [B, T, 256]; the sequence starts right after a reset."""
        y = self.frontend(x)
        for blk in self.blocks:
            y = blk(y)
        return self.denseH(y)

    # ---- streaming (frame-by-frame) mode ----------------------------------------------
    def init_state(self, batch=1, dtype=None, device=None):
        """State right after MaskNetwork::reset: per block, the last 2d branch activations (zeros)."""
        p = self.denseH.weight
        dtype = dtype or p.dtype
        device = device or p.device
        return [torch.zeros(batch, 2 * b.dilation, N_BRANCHES * BRANCH_WIDTH, dtype=dtype, device=device)
                for b in self.blocks]

    def forward_frame(self, x, state):
        """x [B, 256] one frame; state from init_state (updated in place). Returns logits [B, 256]."""
        y = self.frontend(x)
        for i, blk in enumerate(self.blocks):
            d = blk.dilation
            h = blk.branch_act(y)                           # [B, 384]
            hist = state[i]                                 # [B, 2d, 384], oldest first
            win = torch.cat([hist, h[:, None, :]], dim=1)   # [B, 2d+1, 384]
            taps = win[:, 0::d, :]                          # h(t-2d), h(t-d), h(t)
            c = F.conv1d(taps.transpose(1, 2), blk.temporal.weight, blk.temporal.bias,
                         groups=N_BRANCHES)[:, :, 0]
            state[i] = win[:, 1:, :]
            y = blk.finish(y, c)
        return self.denseH(y)


def build_initial_model(seed=INIT_SEED):
    """Deterministic initial values (CPU, float32).

    PyTorch default (Kaiming-uniform) init for every layer, then
      - every block's merge layer scaled by 0.1 (blocks start close to identity),
      - denseH weights scaled by 0.1 and its bias = logit(0.8), so the untrained mask
        is ~0.8 everywhere (close to unity gain: the untrained plug-in is nearly transparent).
    """
    g = torch.random.fork_rng(devices=[])
    with g:
        torch.manual_seed(seed)
        m = MaskNetwork()
        with torch.no_grad():
            for blk in m.blocks:
                blk.merge.weight.mul_(0.1)
                blk.merge.bias.mul_(0.1)
            m.denseH.weight.mul_(0.1)
            m.denseH.bias.fill_(math.log(0.8 / 0.2))
    return m


def count_params(m):
    return sum(p.numel() for p in m.parameters())


if __name__ == "__main__":
    torch.set_num_threads(4)
    m = build_initial_model().double()
    print("params", count_params(m))
    # sequence == frame by frame
    torch.manual_seed(1)
    T = 40
    x = torch.rand(2, T, N_BANDS, dtype=torch.float64) * 1.2
    with torch.no_grad():
        seq = m(x)
        st = m.init_state(2)
        fr = torch.stack([m.forward_frame(x[:, t], st) for t in range(T)], dim=1)
    print("max |seq - frame|:", (seq - fr).abs().max().item())
    print("mean mask", torch.sigmoid(seq).mean().item())
