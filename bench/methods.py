"""What each of the tool's methods is to the benchmarks, in one record: its
name, its label in tables and legends, its style in the plots, how it takes
its workers and whether the build tree's MPI launcher starts it.

Every bench script, table and plot reads the methods from here, and asking
for a name that is not here is an error naming it, never a run without a
worker option or a missing style. The series made of the methods' runs
("mpi-net", "independent") are records of their own beside them. A method
added to the tool is one record here.
"""
from typing import NamedTuple, Optional


class Method(NamedTuple):
    name: str
    label: str                     # in tables, summaries and legends
    colour: str
    marker: str                    # filled; hollow marks an unreliable figure
    line: str
    offset: float                  # x shift beside the other series, in workers
    option: Optional[str] = None   # the tool's option for the worker count
    variable: Optional[str] = None  # or the environment variable for it
    launched: bool = False         # started by the tree's MPI launcher, workers + 1 processes


METHODS = (
    Method("simple", "simple", "black", "D", "-", 0.0),
    Method("threaded", "threaded", "tab:blue", "o", "-", -0.24, option="threads"),
    Method("omp", "omp", "tab:orange", "s", "-", -0.08, variable="OMP_NUM_THREADS"),
    Method("mpi", "mpi, as measured", "tab:green", "^", "-", 0.08, launched=True),
)
# Figures made of the methods' runs: mpi with its start-up taken off, and
# as many simple processes at once as the widest worker count.
SERIES = (
    Method("mpi-net", "mpi, without start-up", "tab:purple", "v", "--", 0.24, launched=True),
    Method("independent", "independent simple processes", "black", "*", "none", 0.4),
)
NAMES = tuple(m.name for m in METHODS)
# Those that share one search among workers.
PARALLEL = NAMES[1:]
# The launcher the README's example shows for a job run as root.
EXAMPLE_LAUNCHER = "mpiexec --allow-run-as-root --oversubscribe"

_BY_NAME = {m.name: m for m in METHODS + SERIES}


def method(name):
    """The record of a method or series; ValueError naming an unknown one."""
    try:
        return _BY_NAME[name]
    except KeyError:
        raise ValueError(f"unknown method {name!r}: the methods are {', '.join(_BY_NAME)}") \
            from None


def options(name, workers, size, seed, output=None):
    """(the tool's options, environment additions) of one run with WORKERS testers."""
    m = method(name)
    words = [f"method={name}", f"size={size}", f"seed={seed}"]
    if output:
        words.append(f"output={output}")
    if m.option:
        words.append(f"{m.option}={workers}")
    return words, ({m.variable: str(workers)} if m.variable else {})


def example(name, workers, size, seed):
    """The command a user types for one run, as the README shows it."""
    m = method(name)
    words, env = options(name, workers, size, seed)
    head = [f"{k}={v}" for k, v in env.items()]
    if m.launched:
        head += [EXAMPLE_LAUNCHER, "-n", str(workers + 1)]
    return " ".join(head + ["primesearch"] + words)
