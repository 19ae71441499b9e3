"""Write the deterministic initial (untrained) weights of the mask network (seed INIT_SEED of model.py).

Usage: /usr/bin/python3 tools/training/export_init.py [--data-dir DIR] [OUT]
Default OUT: DATA/init/mask_network_init.f32 in the data folder (datadir.py). The repository's own
weight file holds trained weights; this never writes it unless asked to by name. The same seed
gives the same bytes (Debian python3-torch, CPU), so a training run from scratch can be repeated.
"""
import argparse
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import datadir  # noqa: E402
from model import build_initial_model, INIT_SEED  # noqa: E402
from weights_io import export_weights  # noqa: E402


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    datadir.add_option(ap)
    ap.add_argument("out", nargs="?", default=None,
                    help="weight file to write (default: DATA/init/mask_network_init.f32)")
    a = ap.parse_args(argv)
    datadir.use(a.data_dir)
    out = a.out or datadir.path("init", "mask_network_init.f32")
    export_weights(build_initial_model(INIT_SEED), out)
    with open(out, "rb") as f:
        data = f.read()
    print(out, len(data), "bytes, sha256", hashlib.sha256(data).hexdigest())


if __name__ == "__main__":
    main()
