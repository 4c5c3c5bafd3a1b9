"""Figures of a scaling run: rates and speed-ups with their spread, each
checked for having enough data behind it.

A cell is one method at one worker count and size. Its rate is its total
count over its total seconds, so long searches weigh more than short ones;
its spread is the lowest and highest rate of a single run. Speed-up comes
two ways: a cell's rate over simple's at the same size, the throughput of
candidates, and simple's seconds to a prime over the cell's for the same
seeds. With many workers the two part: the count includes the candidates
that the other workers draw while the accepted prime takes its 128 rounds,
time that one search cannot share out. An mpi figure "without start-up" takes off each run
the median seconds of the mpi runs at STARTUP_SIZE with the same worker
count, whose search takes microseconds: what is left there is MPI start-up
and shut-down, which the tool's clock includes.
"""
import math
import statistics

STARTUP_SIZE = 32
# The tool's clock reads milliseconds; under 50 ms a run's time is a few
# ticks of it and of process and thread start-up jitter.
MIN_SECONDS = 0.05
# Search lengths vary about tenfold with the seed; fewer than three seeds
# give no idea of that spread.
MIN_SEEDS = 3


class Figure:
    """A value with its spread and, when it cannot be trusted, why."""

    def __init__(self, value, low, high, runs, seeds, median_seconds, problem=None):
        self.value = value
        self.low = low
        self.high = high
        self.runs = runs
        self.seeds = seeds
        self.median_seconds = median_seconds
        self.problem = problem

    def text(self, digits=2):
        if math.isnan(self.value):
            return "n/a"
        return f"{self.value:.{digits}f} ({self.low:.{digits}f} to {self.high:.{digits}f})"

    def scaled(self, by):
        return Figure(self.value / by, self.low / by, self.high / by, self.runs, self.seeds,
                      self.median_seconds, self.problem)


def data_problem(runs, seconds, min_seeds, min_seconds):
    seeds = len({r["seed"] for r in runs})
    if seeds < min_seeds:
        return f"{seeds} seed{'s' if seeds != 1 else ''}, fewer than {min_seeds}"
    median = statistics.median(seconds)
    if median < min_seconds:
        return f"median run {median:.3f} s, under {min_seconds:g} s"
    return None


def startup(rows, workers):
    """(median, lowest, highest) reported seconds of the start-up runs."""
    seconds = [r["seconds"] for r in rows
               if r["method"] == "mpi" and r["size"] == STARTUP_SIZE and r["workers"] == workers]
    if not seconds:
        return None
    return statistics.median(seconds), min(seconds), max(seconds)


def cell_runs(rows, method, workers, size):
    """The runs of one cell with the seconds that count: "mpi-net" is mpi
    with the start-up taken off."""
    base = "mpi" if method == "mpi-net" else method
    runs = [r for r in rows if r["method"] == base and r["workers"] == workers
            and r["size"] == size]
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


def rate(rows, method, workers, size, min_seeds=MIN_SEEDS, min_seconds=MIN_SECONDS):
    """Candidates per second of a cell, or None when it has no runs."""
    runs, seconds, problem = cell_runs(rows, method, workers, size)
    if not runs or not seconds:
        return None
    positive = [(r["count"], s) for r, s in zip(runs, seconds) if s > 0]
    total = sum(s for _, s in positive)
    singles = [c / s for c, s in positive] or [float("nan")]
    value = sum(c for c, _ in positive) / total if total > 0 else float("nan")
    problem = problem or data_problem(runs, seconds, min_seeds, min_seconds)
    return Figure(value, min(singles), max(singles), len(runs), len({r["seed"] for r in runs}),
                  statistics.median(seconds), problem)


def speedup(rows, method, workers, size, min_seeds=MIN_SEEDS, min_seconds=MIN_SECONDS):
    """A cell's rate over simple's at the same size, or None. Each run's
    ratio is taken over simple's total rate too, so that the figure, a mean
    of them weighted by seconds, lies within their range."""
    cell = rate(rows, method, workers, size, min_seeds, min_seconds)
    base = rate(rows, "simple", 1, size, min_seeds, min_seconds)
    if cell is None or base is None:
        return None
    problem = cell.problem or (f"simple: {base.problem}" if base.problem else None)
    return Figure(cell.value / base.value, cell.low / base.value, cell.high / base.value,
                  cell.runs, cell.seeds, cell.median_seconds, problem)


def time_speedup(rows, method, workers, size, min_seeds=MIN_SEEDS, min_seconds=MIN_SECONDS):
    """Simple's seconds to a prime over the cell's, over the same seeds, or
    None. Unlike the rate, this leaves out the candidates that the other
    workers draw while the accepted prime takes its rounds."""
    cell = rate(rows, method, workers, size, min_seeds, min_seconds)
    base = rate(rows, "simple", 1, size, min_seeds, min_seconds)
    if cell is None or base is None:
        return None
    by_seed = {}
    for r in rows:
        if r["method"] == "simple" and r["size"] == size:
            by_seed.setdefault(r["seed"], []).append(r["seconds"])
    runs, seconds, _ = cell_runs(rows, method, workers, size)
    pairs = [(statistics.mean(by_seed[r["seed"]]), s) for r, s in zip(runs, seconds)
             if s > 0 and r["seed"] in by_seed]
    if not pairs:
        return None
    singles = [t / s for t, s in pairs]
    problem = cell.problem or (f"simple: {base.problem}" if base.problem else None)
    return Figure(sum(t for t, _ in pairs) / sum(s for _, s in pairs), min(singles),
                  max(singles), cell.runs, cell.seeds, cell.median_seconds, problem)
