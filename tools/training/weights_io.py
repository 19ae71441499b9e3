"""Weight file of the mask network: 3,089,896 little-endian float32 values in the
616-tensor order and layouts the plug-in loads them in.

Order:
  0-11   layerA w, b, layerB w, b, ... layerF w, b
  12-15  denseG w, b, denseH w, b
  16-615 block k (0..11): for branch b 0..11: input w, input b, temporal w, temporal b;
         then merge w, merge b
Layouts:
  kernel-3 weights [out][in][tap], tap 0 = oldest input  == torch Conv1d weight [out, in, k]
  kernel-1 / dense weights [out][in]                       == torch Linear weight / Conv1d k=1
  bias [out]
So no transpose is needed: the torch tensors are written in their natural row-major order,
only the grouped block tensors are sliced per branch.
"""
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import MaskNetwork, N_PARAMS, N_BRANCHES, BRANCH_WIDTH  # noqa: E402

N_TENSORS = 616
N_BYTES = N_PARAMS * 4


def tensor_list(model):
    """The 616 tensors (torch views, in file order) as (name, tensor, expected shape)."""
    out = []
    for name in ("layerA", "layerB", "layerC", "layerD", "layerE"):
        conv = getattr(model, name)
        out.append((name + ".w", conv.weight, tuple(conv.weight.shape)))
        out.append((name + ".b", conv.bias, tuple(conv.bias.shape)))
    out.append(("layerF.w", model.layerF.weight[:, :, 0], (24, 64)))
    out.append(("layerF.b", model.layerF.bias, (24,)))
    for name in ("denseG", "denseH"):
        lin = getattr(model, name)
        out.append((name + ".w", lin.weight, tuple(lin.weight.shape)))
        out.append((name + ".b", lin.bias, tuple(lin.bias.shape)))
    for k, blk in enumerate(model.blocks):
        for b in range(N_BRANCHES):
            s = slice(BRANCH_WIDTH * b, BRANCH_WIDTH * (b + 1))
            out.append((f"block{k}.branch{b}.input.w", blk.inp.weight[s, :], (32, 256)))
            out.append((f"block{k}.branch{b}.input.b", blk.inp.bias[s], (32,)))
            out.append((f"block{k}.branch{b}.temporal.w", blk.temporal.weight[s], (32, 32, 3)))
            out.append((f"block{k}.branch{b}.temporal.b", blk.temporal.bias[s], (32,)))
        out.append((f"block{k}.merge.w", blk.merge.weight, (256, 384)))
        out.append((f"block{k}.merge.b", blk.merge.bias, (256,)))
    assert len(out) == N_TENSORS
    for name, t, shp in out:
        assert tuple(t.shape) == shp, (name, t.shape, shp)
    assert sum(t.numel() for _, t, _ in out) == N_PARAMS
    return out


def to_flat(model):
    """float32 numpy vector of all values in file order."""
    with torch.no_grad():
        parts = [t.detach().to(torch.float32).cpu().contiguous().reshape(-1).numpy()
                 for _, t, _ in tensor_list(model)]
    v = np.concatenate(parts).astype("<f4", copy=False)
    assert v.size == N_PARAMS
    return v


def export_weights(model, path):
    """Write the weight file (atomic: tmp + rename)."""
    save_flat(to_flat(model), path)


def save_flat(v, path):
    """Write a vector of all values in file order as the weight file (atomic: tmp + rename)."""
    data = np.asarray(v).astype("<f4").tobytes()
    assert len(data) == N_BYTES
    d = os.path.dirname(os.path.abspath(path))
    os.makedirs(d, exist_ok=True)
    tmp = path + ".tmp%d" % os.getpid()
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def load_flat(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != N_BYTES:
        raise ValueError(f"{path}: {len(data)} bytes, expected {N_BYTES}")
    return np.frombuffer(data, dtype="<f4")


def import_weights(model, path):
    """Read the weight file into model (in place); returns model."""
    v = load_flat(path)
    pos = 0
    with torch.no_grad():
        for name, t, shp in tensor_list(model):
            n = t.numel()
            src = torch.from_numpy(v[pos:pos + n].astype(np.float32).reshape(shp))
            t.copy_(src.to(t.dtype))
            pos += n
    assert pos == N_PARAMS
    return model


def tensor_offsets():
    """(name, offset in values, count) for all 616 tensors."""
    m = MaskNetwork()
    res, pos = [], 0
    for name, t, _ in tensor_list(m):
        res.append((name, pos, t.numel()))
        pos += t.numel()
    return res


if __name__ == "__main__":
    import tempfile
    from model import build_initial_model
    m = build_initial_model()
    with tempfile.TemporaryDirectory() as td:
        p1 = os.path.join(td, "a.f32")
        p2 = os.path.join(td, "b.f32")
        export_weights(m, p1)
        m2 = MaskNetwork()
        import_weights(m2, p1)
        for (n1, a), (n2, b) in zip(m.named_parameters(), m2.named_parameters()):
            assert n1 == n2 and torch.equal(a, b), n1
        export_weights(m2, p2)
        assert open(p1, "rb").read() == open(p2, "rb").read()
        print("round trip bit-exact,", os.path.getsize(p1), "bytes")
