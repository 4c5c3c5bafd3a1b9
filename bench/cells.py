"""Figures of a scaling run's cells: rates and speed-ups with their spread,
each held to stats.unreliable.

A cell is one method at one worker count and size. Its rate is its total
count over its total seconds, so long searches weigh more than short ones;
its spread is the lowest and highest rate of a single run. Speed-up comes
two ways: a cell's rate over simple's at the same size, the throughput of
candidates, and simple's seconds to a prime over the cell's for the same
seeds. With many workers the two part: the count includes the candidates
that the other workers draw while the accepted prime takes its 128 rounds,
time that one search cannot share out. An mpi figure "without start-up"
("mpi-net") takes off each run the median seconds of the mpi runs at
STARTUP_SIZE with the same worker count, whose search takes microseconds:
what is left there is MPI start-up and shut-down, which the tool's clock
includes. Every cell's seeds are held against the search they stand for:
simple's mean count over them against the expected count at the size.
"""
import statistics

import methods
from stats import Figure, expected_count, unreliable

STARTUP_SIZE = 32
# The tool's methods, then the figures made of them, in the tables' order.
METHODS = [m.name for m in methods.METHODS + methods.SERIES]


def label(name):
    return methods.method(name).label


def startup(rows, workers):
    """(median, lowest, highest) reported seconds of the start-up runs."""
    seconds = [r["seconds"] for r in rows
               if r["kind"] == "mpi" and r["size"] == STARTUP_SIZE and r["workers"] == workers]
    if not seconds:
        return None
    return statistics.median(seconds), min(seconds), max(seconds)


def cell_runs(rows, method, workers, size):
    """The runs of one cell, the seconds that count, and a problem of
    "mpi-net" (mpi with the start-up taken off), if any."""
    base = "mpi" if method == "mpi-net" else method
    runs = [r for r in rows if r["kind"] == base and r["workers"] == workers and r["size"] == size]
    if method != "mpi-net":
        return runs, [r["seconds"] for r in runs], None
    taken = startup(rows, workers)
    if taken is None:
        return runs, [], "no start-up runs"
    median, low, high = taken
    seconds = [r["seconds"] - median for r in runs]
    problem = None
    if any(s <= 0 for s in seconds):
        problem = "a run no longer than the start-up"
    elif seconds and high - low > statistics.median(seconds):
        problem = (f"start-up varies by {high - low:.3f} s, more than the "
                   f"{statistics.median(seconds):.3f} s of search left")
    return runs, seconds, problem


def simple_counts(rows, size):
    """seed -> simple's count at SIZE: how far that seed's first prime lies."""
    return {r["seed"]: r["count"] for r in rows if r["kind"] == "simple" and r["size"] == size}


def rate(rows, method, workers, size):
    """Candidates per second of a cell, or None when it has no runs."""
    runs, seconds, problem = cell_runs(rows, method, workers, size)
    if not runs or not seconds:
        return None
    positive = [(r["count"], s) for r, s in zip(runs, seconds) if s > 0]
    total = sum(s for _, s in positive)
    singles = [c / s for c, s in positive] or [float("nan")]
    value = sum(c for c, _ in positive) / total if total > 0 else float("nan")
    seeds = {r["seed"] for r in runs}
    counts = simple_counts(rows, size)
    problem = problem or unreliable(seconds, seeds=len(seeds), size=size,
                                    seed_counts=[counts[s] for s in seeds if s in counts])
    return Figure(value, min(singles), max(singles), problem, runs=len(runs), seeds=len(seeds),
                  median_seconds=statistics.median(seconds),
                  mean_count=statistics.mean(r["count"] for r in runs))


def over_simple(rows, method, workers, size, ratios):
    """A cell against simple at its size: ratios(cell, simple's) gives the
    figure and the ratios of its single runs, or None."""
    cell, base = rate(rows, method, workers, size), rate(rows, "simple", 1, size)
    found = cell and base and ratios(cell, base)
    if not found:
        return None
    problem = cell.problem or (f"simple: {base.problem}" if base.problem else None)
    return Figure(found[0], min(found[1]), max(found[1]), problem, runs=cell.runs,
                  seeds=cell.seeds, median_seconds=cell.median_seconds)


def speedup(rows, method, workers, size):
    """A cell's rate over simple's at the same size, or None. Each run's
    ratio is taken over simple's total rate too, so that the figure, a mean
    of them weighted by seconds, lies within their range."""
    return over_simple(rows, method, workers, size, lambda cell, base: (
        cell.value / base.value, [cell.low / base.value, cell.high / base.value]))


def time_speedup(rows, method, workers, size):
    """Simple's seconds to a prime over the cell's, over the same seeds, or
    None. Unlike the rate, this leaves out the candidates that the other
    workers draw while the accepted prime takes its rounds."""
    by_seed = {}
    for r in rows:
        if r["kind"] == "simple" and r["size"] == size:
            by_seed.setdefault(r["seed"], []).append(r["seconds"])
    runs, seconds, _ = cell_runs(rows, method, workers, size)
    pairs = [(statistics.mean(by_seed[r["seed"]]), s) for r, s in zip(runs, seconds)
             if s > 0 and r["seed"] in by_seed]
    return over_simple(rows, method, workers, size, lambda cell, base: pairs and (
        sum(t for t, _ in pairs) / sum(s for _, s in pairs), [t / s for t, s in pairs]))


def sample(rows, size):
    """(seeds, simple's mean count over them, expected count, problem) at SIZE."""
    counts = list(simple_counts(rows, size).values())
    if not counts:
        return None
    mean = statistics.mean(counts)
    problem = unreliable(None, seeds=len(counts), size=size, seed_counts=counts)
    return len(counts), mean, expected_count(size), problem


def swept(rows):
    """The sizes measured at more than one worker count."""
    sizes = {}
    for r in rows:
        if r["kind"] in methods.PARALLEL and r["size"] != STARTUP_SIZE:
            sizes.setdefault(r["size"], set()).add(r["workers"])
    return sorted(s for s, w in sizes.items() if len(w) > 1)


def workers_of(rows, sizes=None):
    return sorted({r["workers"] for r in rows if r["kind"] in methods.PARALLEL
                   and (sizes is None or r["size"] in sizes)})
