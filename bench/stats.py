"""The statistics policy of every bench figure: the one rule that marks a
figure unreliable, the expected length of a search, and the Figure record.

A search's count is geometric, so its spread is about its mean: the seeds
of a figure are held to the expected count before its value is trusted.
"""
import math
import statistics

# The tool's clock reads milliseconds: under 50 ms a run is a few ticks of
# it and of process and thread start-up jitter.
MIN_SECONDS = 0.05
# A sample of fewer seeds says nothing of how widely search lengths spread.
MIN_SEEDS = 10
# Repetitions of one and the same input (a benchmark, one seed).
MIN_REPEATS = 3
# The mean count of k seeds lies within 2/sqrt(k) of the expected count in
# most samples; 30% takes some 45 seeds. Outside it, the seeds do not
# represent the search.
COUNT_TOLERANCE = 0.30


def expected_count(size):
    """Mean candidates to a prime: an odd number of SIZE bits is prime with
    probability about 2 / (SIZE ln 2)."""
    return size * math.log(2) / 2


def unreliable(seconds, seeds=None, repeats=None, size=None, seed_counts=None):
    """Why a figure from these runs cannot be trusted, or None. seconds: its
    runs'; seeds: how many differ; repeats: repetitions of one input;
    seed_counts: simple's count for each seed, held against the expected."""
    reasons = []
    if seeds is not None and seeds < MIN_SEEDS:
        reasons.append(f"{seeds} seed{'s' if seeds != 1 else ''}, fewer than {MIN_SEEDS}")
    if repeats is not None and repeats < MIN_REPEATS:
        reasons.append(f"{repeats} repetitions, fewer than {MIN_REPEATS}")
    if seconds and statistics.median(seconds) < MIN_SECONDS:
        reasons.append(f"median run {statistics.median(seconds):.3f} s, under {MIN_SECONDS:g} s")
    if seed_counts and size:
        mean, expected = statistics.mean(seed_counts), expected_count(size)
        if abs(mean / expected - 1) > COUNT_TOLERANCE:
            reasons.append(f"its seeds draw {mean:.0f} candidates on average, "
                           f"{mean / expected - 1:+.0%} against the {expected:.0f} expected")
    return "; ".join(reasons) or None


class Figure:
    """A value, the range of its single runs, and why it is unreliable, if it is."""

    def __init__(self, value, low, high, problem=None, **about):
        self.value, self.low, self.high, self.problem = value, low, high, problem
        self.__dict__.update(about)

    def text(self, digits=2, unit=""):
        if math.isnan(self.value):
            return "n/a"
        return (f"{self.value:.{digits}f}{unit} ({self.low:.{digits}f} to "
                f"{self.high:.{digits}f}{unit})")
