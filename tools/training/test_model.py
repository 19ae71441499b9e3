"""Tests of the PyTorch mask network and its weight file I/O.

Run: /usr/bin/python3 -m unittest tools/training/test_model.py   (from the repository root)
"""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
from model import INIT_SEED, MaskNetwork, N_PARAMS, build_initial_model, count_params  # noqa: E402
from weights_io import (N_BYTES, export_weights, import_weights, tensor_offsets,  # noqa: E402
                        to_flat)

torch.set_num_threads(2)


def stressed(seed=3):
    m = build_initial_model().double()
    g = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        for p in m.parameters():
            p.add_(0.05 * torch.randn(p.shape, generator=g, dtype=p.dtype))
        m.denseH.weight.mul_(20.0)
    return m


class TestModel(unittest.TestCase):
    def test_param_count(self):
        self.assertEqual(count_params(MaskNetwork()), N_PARAMS)
        self.assertEqual(N_PARAMS, 3_089_896)

    def test_sequence_equals_frame_by_frame(self):
        m = stressed().eval()
        torch.manual_seed(0)
        x = torch.rand(2, 60, 256, dtype=torch.float64) * 1.3
        with torch.no_grad():
            seq = m(x)
            st = m.init_state(2)
            fr = torch.stack([m.forward_frame(x[:, t], st) for t in range(60)], dim=1)
        self.assertLess((seq - fr).abs().max().item(), 1e-10)

    def test_causal_and_reach_91_frames(self):
        m = stressed().eval()
        torch.manual_seed(1)
        T = 120
        x = torch.rand(1, T, 256, dtype=torch.float64)
        x2 = x.clone()
        x2[0, 10] += 0.5  # change frame 10 only
        with torch.no_grad():
            y, y2 = m(x), m(x2)
        diff = (y - y2).abs().amax(dim=2)[0]
        self.assertEqual(diff[:10].max().item(), 0.0)          # no effect before frame 10
        self.assertGreater(diff[10].item(), 0.0)
        self.assertGreater(diff[100].item(), 0.0)              # frame 10 + 90 still reached
        self.assertEqual(diff[101:].max().item(), 0.0)         # 10 + 91 and later: not reached

    def test_frontend_has_no_memory(self):
        m = stressed().eval()
        x = torch.rand(1, 5, 256, dtype=torch.float64)
        with torch.no_grad():
            a = m.frontend(x)
            b = m.frontend(x[:, 3:4])
        self.assertTrue(torch.equal(a[:, 3:4], b))

    def test_stride2_padding(self):
        """layerB output 127 covers inputs 254, 255 and the zero pad; output 0 covers 0, 1, 2."""
        m = MaskNetwork().double()
        with torch.no_grad():
            for p in m.parameters():
                p.zero_()
            m.layerA.bias.fill_(1.0)          # every layerA output = 1 (edges are zeros, not bias)
            m.layerB.weight[0, 0, :] = torch.tensor([1.0, 10.0, 100.0], dtype=torch.float64)
            z = torch.nn.functional.pad(m.layerA(torch.nn.functional.pad(torch.zeros(1, 1, 256, dtype=torch.float64), (1, 1))), (0, 1))
            out = torch.relu(m.layerB(z))[0, 0]
        self.assertEqual(out.shape[0], 128)
        self.assertEqual(out[0].item(), 111.0)
        self.assertEqual(out[126].item(), 111.0)
        self.assertEqual(out[127].item(), 11.0)  # tap 2 (newest) meets the zero pad


class TestWeightsIO(unittest.TestCase):
    def test_round_trip_bit_exact(self):
        m = stressed().float()
        with tempfile.TemporaryDirectory() as td:
            p1, p2 = os.path.join(td, "a.f32"), os.path.join(td, "b.f32")
            export_weights(m, p1)
            self.assertEqual(os.path.getsize(p1), N_BYTES)
            m2 = import_weights(MaskNetwork(), p1)
            for (n1, a), (n2, b) in zip(m.named_parameters(), m2.named_parameters()):
                self.assertEqual(n1, n2)
                self.assertTrue(torch.equal(a, b), n1)
            export_weights(m2, p2)
            with open(p1, "rb") as f1, open(p2, "rb") as f2:
                self.assertEqual(f1.read(), f2.read())

    def test_layout_and_order(self):
        m = MaskNetwork()
        v = to_flat(m)
        offs = {name: (o, n) for name, o, n in tensor_offsets()}
        self.assertEqual(len(offs), 616)
        # value 0 = layerA tap 0 (oldest / lowest position) of in 0 for out 0
        self.assertEqual(v[0], m.layerA.weight[0, 0, 0].item())
        # layerB [out][in][tap]: (o*16 + i)*3 + t
        o, i, t = 5, 7, 2
        self.assertEqual(v[offs["layerB.w"][0] + (o * 16 + i) * 3 + t], m.layerB.weight[o, i, t].item())
        self.assertEqual(offs["denseG.w"], (13288, 196608))
        self.assertEqual(offs["denseH.b"][0] + 256, 275944)  # tensor 15 ends the non-block part
        # block 3 branch 7 temporal [out][in][tap]
        blk = m.blocks[3]
        base = offs["block3.branch7.temporal.w"][0]
        self.assertEqual(v[base + (4 * 32 + 9) * 3 + 1], blk.temporal.weight[7 * 32 + 4, 9, 1].item())
        base = offs["block3.branch7.input.w"][0]
        self.assertEqual(v[base + 4 * 256 + 200], blk.inp.weight[7 * 32 + 4, 200].item())
        self.assertEqual(offs["block0.branch0.input.w"][0], 275944)
        self.assertEqual(offs["block1.branch0.input.w"][0], 275944 + 234496)
        # the last value is block11's merge bias 255
        self.assertEqual(v[-1], m.blocks[11].merge.bias[255].item())

    def test_initial_weights_reproducible(self):
        """export_init.py run twice (two processes) writes the same bytes, into the data folder and
        not over the repository's trained file; another seed gives other bytes."""
        repo_file = os.path.join(REPO, "source", "network", "weights", "mask_network.f32")
        with open(repo_file, "rb") as f:
            shipped = f.read()
        with tempfile.TemporaryDirectory() as td:
            env = dict(os.environ, RORADURAR_DATA=td)
            outs = []
            for k in range(2):
                subprocess.run([sys.executable, os.path.join(HERE, "export_init.py")], env=env, check=True,
                               capture_output=True)
                with open(os.path.join(td, "init", "mask_network_init.f32"), "rb") as f:
                    outs.append(f.read())
                os.remove(os.path.join(td, "init", "mask_network_init.f32"))
            other = os.path.join(td, "other.f32")
            export_weights(build_initial_model(INIT_SEED + 1), other)
            with open(other, "rb") as f:
                reseeded = f.read()
        self.assertEqual(len(outs[0]), N_BYTES)
        self.assertEqual(outs[0], outs[1])
        self.assertNotEqual(outs[0], reseeded)
        with open(repo_file, "rb") as f:
            self.assertEqual(f.read(), shipped)

    def test_initial_mask_near_08(self):
        m = build_initial_model().eval()
        x = torch.rand(1, 30, 256)
        with torch.no_grad():
            y = torch.sigmoid(m(x))
        self.assertLess(abs(y.mean().item() - 0.8), 0.02)
        self.assertTrue(np.isfinite(y.numpy()).all())


if __name__ == "__main__":
    unittest.main()
