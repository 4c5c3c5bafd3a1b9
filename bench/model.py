"""A model of the parallel methods, from a scaling run's simple runs alone.

simple at one size takes  seconds = (count - 1) * c + t_p  for a seed whose
first prime is its count-th candidate: c is the mean cost of a rejected
candidate (the draw, trial division, and for a survivor a full pass and a
round or so), t_p that of the accepted prime (a full pass and 128 rounds).
Both come from a least-squares line through simple's runs at that size.

W workers share out the rejected candidates, (count - 1) * c / W, until one
of them has given its prime t_p. Meanwhile the other W - 1 go on drawing,
one candidate every c: the overshoot, (W - 1) * t_p / c candidates more in
the count. A candidate is prime with probability q = 1 / (size ln 2 / 2),
so the others start primes of their own at a rate L = (W - 1) q / c, and
one started s seconds into the accepted prime's test still runs s seconds
after it; the search waits for it (its rounds are not interrupted). The
last such start comes on average  wait = t_p - (1 - exp(-L t_p)) / L  into
the window. So with W workers

  seconds = (count - 1) * c / W + t_p + wait,   at most wait -> t_p,
  count   = count_simple + (W - 1) * t_p / c,

and no number of workers finds a prime in less than t_p, nor, once
(W - 1) t_p q / c is well above 1, in much less than 2 t_p. Each worker is
taken to have a core of its own; mpi also pays its start-up.
"""
import math
import statistics

import cells
from stats import expected_count


def fit(rows, size):
    """(c, t_p) at SIZE from simple's runs, or None with too few of them."""
    runs = [r for r in rows if r["kind"] == "simple" and r["size"] == size]
    if len({r["count"] for r in runs}) < 3:
        return None
    slope, intercept = statistics.linear_regression([r["count"] - 1 for r in runs],
                                                    [r["seconds"] for r in runs])
    if slope <= 0 or intercept <= 0:
        return None
    return slope, intercept


def wait(workers, size, c, t_p):
    others = (workers - 1) / expected_count(size) / c  # L: primes started per second
    return t_p - (1 - math.exp(-others * t_p)) / others if others > 0 else 0.0


def _search(rows, size):
    """(c, t_p, seed -> simple's count) at SIZE, or None."""
    found = fit(rows, size)
    return found and (*found, cells.simple_counts(rows, size))


def predict(rows, method, workers, size):
    """(time speed-up, rate over W times simple's) the model gives a cell,
    over the seeds it ran, or None."""
    found = _search(rows, size)
    seeds = found and [r["seed"] for r in cells.cell_runs(rows, method, workers, size)[0]
                       if r["seed"] in found[2]]
    if not seeds:
        return None
    c, t_p, counts = found
    taken = cells.startup(rows, workers) if method == "mpi" else None
    start = taken[0] if taken else 0.0
    simple_seconds = sum((counts[s] - 1) * c + t_p for s in seeds)
    simple_count = sum(counts[s] for s in seeds)
    seconds = sum(start + (counts[s] - 1) * c / workers + t_p + wait(workers, size, c, t_p)
                  for s in seeds)
    count = simple_count + len(seeds) * (workers - 1) * t_p / c
    return (simple_seconds / seconds,
            (count / seconds) / (workers * simple_count / simple_seconds))


def bound(rows, size, workers):
    """(c, t_p, simple's mean seconds, the most a time speed-up can reach with
    WORKERS) at SIZE, over the expected count rather than the seeds', or None."""
    found = fit(rows, size)
    if not found:
        return None
    c, t_p = found
    rejected = expected_count(size) - 1
    mean = rejected * c + t_p
    return c, t_p, mean, mean / (rejected * c / workers + t_p + wait(workers, size, c, t_p))
