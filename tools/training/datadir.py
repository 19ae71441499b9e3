"""Where the generated training data lives (dry material, shards, clips, checkpoints).

Everything the training tools make goes under one folder outside the repository: --data-dir of
each script, else $RORADURAR_DATA, else ${XDG_CACHE_HOME:-~/.cache}/roradurar2. The scripts call
`use` with the option's value, which also sets $RORADURAR_DATA for their worker processes.
"""
import os

ENV = "RORADURAR_DATA"


def default_root():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "roradurar2")


def root():
    return os.environ.get(ENV) or default_root()


def path(*parts):
    return os.path.join(root(), *parts)


def add_option(ap):
    ap.add_argument("--data-dir", default=None,
                    help="folder of the generated data (default: $%s, else %s)" % (ENV, default_root()))


def root_of(folder):
    """The data folder that use(folder) would make this process's, without making it so."""
    return os.path.abspath(os.path.expanduser(folder)) if folder else root()


def use(folder):
    """Makes `folder` (when given) the data folder of this process and of the processes it starts."""
    if folder:
        os.environ[ENV] = root_of(folder)
    return root()
