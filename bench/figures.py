#!/usr/bin/python3
"""The figures README.md and doc/*.md quote from benchmarks, each written from
a committed run in bench/results into a marked block:

  <!-- figures:NAME -->TEXT<!-- /figures -->

TEXT is what the block NAME below makes of the committed CSVs: a table or
paragraph on lines of their own, or a sentence's words within a line. With
--check (in CI; python3 alone, no matplotlib, no timing) it fails when a
block differs from what the CSVs give, names a block it does not know, or
misses one, and when a plot in bench/results does not name its inputs or
their digest differs from the committed files'; with --write it rewrites
every block (a plot is redrawn by the command its failure names). After a new committed
run, bench/figures.py --write brings the documents up to date.
"""
import argparse
import os
import re
import statistics
import struct
import sys
import zlib

sys.dont_write_bytecode = True
import cells  # noqa: E402
import harness  # noqa: E402
import kernel_figures  # noqa: E402
import methods  # noqa: E402
import model  # noqa: E402
import network  # noqa: E402
import runner  # noqa: E402
import scaling  # noqa: E402
import stats  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "mpi_startup"))
import run as startup_run  # noqa: E402

BLOCK = re.compile(r"<!-- figures:([a-z0-9-]+) -->(.*?)<!-- /figures -->", re.S)
DOCUMENTS = ["README.md", "doc/benchmarks.md", "doc/mpi.md", "doc/mpi-network.md",
             "doc/trial-division.md", "doc/miller-rabin.md"]


class Runs:
    """The committed runs under ROOT, read once: scaling, network, MPI start-up,
    big searches, the kernels'."""

    def __init__(self, root):
        results = os.path.join(root, "bench", "results")
        self.rows, self.meta = harness.load_run(os.path.join(results, "scaling.csv"),
                                                os.path.join(results, "run.json"))
        self.net, self.net_meta = harness.load_run(os.path.join(results, "network.csv"),
                                                   os.path.join(results, "network.json"))
        self.mpi, self.mpi_meta = harness.load_run(os.path.join(results, "mpi-startup.csv"),
                                                   os.path.join(results, "mpi-startup.json"))
        self.big, self.big_meta = harness.load_run(os.path.join(results, "big-search", "scaling.csv"),
                                                   os.path.join(results, "big-search", "run.json"))
        self.kernels = kernel_figures.Kernels(root)


# --- small helpers over the scaling run

def runs(r, method, size, workers=1):
    return [x for x in r.rows if x["kind"] == method and x["size"] == size
            and x["workers"] == workers]


def one(r, method, size, workers, seed):
    found = [x for x in runs(r, method, size, workers) if x["seed"] == seed]
    if not found:
        runner.fail(f"the committed run has no {method} run with {workers} workers at "
                     f"{size} bits, seed {seed}")
    return found[0]


def ms(seconds):
    return f"{seconds * 1e3:.2g} ms" if seconds < 0.01 else f"{seconds * 1e3:.0f} ms" \
        if seconds < 0.1 else f"{seconds:.2f} s"


def span(values, fmt="{:.2f}", unit=" s"):
    low, high = fmt.format(min(values)), fmt.format(max(values))
    return f"{low}{unit}" if low == high else f"{low} to {high}{unit}"


def caveat(rows, sizes):
    """A sentence for each size whose seeds do not represent the search."""
    out = []
    for size in sizes:
        seeds, mean, expected, _ = cells.sample(rows, size)
        if abs(mean / expected - 1) > stats.COUNT_TOLERANCE:
            out.append(f" At {size} bits these {seeds} seeds draw {mean:.0f} candidates on average "
                       f"against the {expected:.0f} expected ({mean / expected - 1:+.0%}): no fair "
                       "sample of the search.")
    return "".join(out)


def startups(r):
    """workers -> (median, lowest, highest) seconds of the 32-bit mpi runs."""
    return {w: cells.startup(r.rows, w) for w in cells.workers_of(r.rows, [cells.STARTUP_SIZE])}


def widest(r):
    return max(cells.workers_of(r.rows))


def swept(r):
    return cells.swept(r.rows)


# --- README

def report_line(x):
    """The tool's report line for one run of the CSV."""
    rate = x["count"] / x["seconds"] if x["seconds"] else float("inf")
    return f"processed {x['count']} numbers in {x['seconds']:g} seconds ({rate:.6g} n/s)"


def readme_quick_start(r):
    """simple at 256 bits with seed 1: the quick start's command."""
    return f"`{report_line(one(r, 'simple', 256, 1, 1))}`"


def readme_output(r):
    return f"```text\n{report_line(one(r, 'simple', 256, 1, 1))}\n```\n"


def readme_examples(r):
    lines = ["```console"]
    for method in methods.NAMES:
        workers = 1 if method == "simple" else 4
        lines += [f"$ {methods.example(method, workers, 1024, 1)}",
                  report_line(one(r, method, 1024, workers, 1))]
    return "\n".join(lines + ["```"]) + "\n"


def readme_overshoot(r):
    return (f"At 2048 bits with seed 1, `simple` draws {one(r, 'simple', 2048, 1, 1)['count']} "
            f"candidates and 4 threads {one(r, 'threaded', 2048, 4, 1)['count']}")


def readme_startup(r):
    taken = startups(r)
    five = taken.get(4)
    return (f"{span([t[0] for t in taken.values()])} on one host here (the median with "
            f"{harness.number_text(taken)} workers), more on a busy one or across hosts. It "
            "dominates a short search: a job of 5 processes at 32 bits reports "
            f"{span(five[1:]) if five else 'n/a'} whatever it finds")


def readme_one_run(r):
    t = [x["seconds"] for x in runs(r, "simple", 1024)]
    rates = [x["count"] / x["seconds"] for x in runs(r, "simple", 2048)]
    return (f"At 1024 bits `simple` took {span(t, '{:.2g}')} over seeds {r.meta['seeds']}, and at "
            f"2048 bits its rate ran from {min(rates):.0f} to {max(rates):.0f} n/s")


def readme_size(r):
    small, large = (cells.rate(r.rows, "simple", 1, s) for s in (1024, 2048))
    longer = (statistics.mean(x["seconds"] for x in runs(r, "simple", 2048))
              / statistics.mean(x["seconds"] for x in runs(r, "simple", 1024)))
    return (f"over seeds {r.meta['seeds']} `simple`'s rate fell from {small.value:.0f} n/s at "
            f"1024 bits to {large.value:.0f} n/s at 2048. A search of twice the size took "
            f"{longer:.1f} times as long on average over these seeds."
            + caveat(r.rows, (1024, 2048)))


def readme_results(r):
    meta = r.meta
    head = (f"Candidates per second, total count over total seconds for seeds {meta['seeds']}, "
            "and in brackets the slowest and fastest single run, from the committed run of "
            f"[doc/benchmarks.md](doc/benchmarks.md): {harness.where(meta)}, load average "
            f"{meta['load_range']} (median {meta['load_median']}), {meta['commit']}.")
    table = scaling.rate_table([x for x in r.rows if x["size"] in (1024, 2048)
                                and x["workers"] in (1, 4)], workers=4,
                               shown=methods.NAMES, code=True)
    sooner = [cells.time_speedup(r.rows, "threaded", 4, s) for s in (1024, 2048)]
    tail = ("More workers find a prime sooner by less than the rates say, since the count "
            f"includes the overshoot: with 4 threads a prime came {sooner[0].value:.2f} times "
            f"sooner than with `simple` at 1024 bits, and {sooner[1].value:.2f} times at 2048 bits.")
    return head + "\n\n" + table + "\n" + tail + "\n"


def seconds_span(seconds):
    """Mean seconds to a prime, then the quickest and slowest single search."""
    mean = statistics.mean(seconds)
    fmt = (lambda v: f"{v:.2f}") if mean < 10 else (lambda v: f"{v:.1f}")
    return f"{fmt(mean)} s ({fmt(min(seconds))} to {fmt(max(seconds))} s)"


def readme_big_search(r):
    """How long simple and every-CPU threaded take by size, from bench/results/big-search."""
    meta, rows = r.big_meta, r.big
    sizes = sorted({x["size"] for x in rows if x["kind"] == "simple"})
    threads = max(x["workers"] for x in rows if x["kind"] == "threaded")
    head = (f"Seconds to a prime, the mean over seeds {meta['seeds']} and in brackets the "
            f"quickest and slowest search, from `{meta['command']}`: {harness.where(meta)}, "
            f"load average {meta['load_range']} (median {meta['load_median']}), "
            f"{meta['commit']}; {meta['minutes']} minutes in all.")
    lines = [f"| size | candidates expected | `simple` | `threaded`, {threads} threads |",
             "|---|---|---|---|"]
    for size in sizes:
        simple = [x["seconds"] for x in rows if x["kind"] == "simple" and x["size"] == size]
        pool = [x["seconds"] for x in rows if x["kind"] == "threaded" and x["size"] == size
                and x["workers"] == threads]
        lines.append(f"| {size} | {stats.expected_count(size):.0f} | {seconds_span(simple)} | "
                     f"{seconds_span(pool) if pool else 'n/a'} |")
    note = caveat(rows, sizes).strip()
    return head + "\n\n" + "\n".join(lines) + "\n" + (f"\n{note}\n" if note else "")


def bounds_table(r):
    w = widest(r)
    taken = startups(r).get(w)
    lines = [f"| size | `simple`, time to a prime on average (model) | the prime's own test (`t_p`) | {w} "
             f"workers, time speed-up on an average search (model) | measured with {w}: `threaded`, `omp`, `mpi` "
             f"without start-up | `mpi` start-up and shut-down |", "|---|---|---|---|---|---|"]
    for size in sorted({x["size"] for x in r.rows if x["kind"] == "simple"}):
        found = model.bound(r.rows, size, w)
        measured = [cells.time_speedup(r.rows, m, w, size) for m in ("threaded", "omp", "mpi-net")]
        shown = ", ".join(f"{f.value:.1f}" if f else "n/a" for f in measured)
        if not found:
            continue
        _, t_p, mean, best = found
        lines.append(f"| {size} | {ms(mean)} | {ms(t_p)} | {best:.1f}× | {shown} | "
                     f"{ms(taken[0]) if taken else 'n/a'} |")
    return "\n".join(lines) + "\n"


def readme_bounds(r):
    return ("What bounds each method, by size: every search ends with one worker giving the "
            "accepted prime its full trial-division pass and 128 rounds (`t_p`), which no number "
            "of workers shares out, and with many workers it then waits for another worker "
            "part-way through a prime of its own; `mpi` also pays its start-up and shut-down. "
            "Means and `t_p` come from `simple`'s runs, the best gain from the model of "
            "[doc/benchmarks.md](doc/benchmarks.md), which also checks it against every cell.\n\n"
            + bounds_table(r))


def t_test(r, size):
    found = cells.rate(r.rows, "simple", 1, size)
    return 1 / found.value if found else None


def readme_network(r):
    _, _, trip, serve, _ = network.model(r.net)
    test = {s: t_test(r, s) for s in (64, 1024, 2048)}
    tests = ", ".join(f"{ms(t)} at {s} bits" for s, t in test.items() if t)
    across = [serve[k] for k in serve if k[0] == "0"]
    one_ms = [t for (link, _), t in trip.items() if link == "1"]
    undelayed = [t for (link, _), t in trip.items() if link == "0"]
    share = test[2048] / (test[2048] + trip.get(("1", 2048), statistics.median(one_ms)))
    taken = [t[0] for t in startups(r).values()]
    return (f"Measured here: `t_test` {tests} (`simple` in the committed run of Results); "
            f"`t_rt` {ms(statistics.median(undelayed))} "
            f"between hosts on an undelayed network and {ms(statistics.median(one_ms))} with 1 ms "
            f"added on each host's link; `R0` some {float(f'{statistics.median(across):.2g}'):.0f} per second "
            f"across hosts and far more on one host; `t_start` {span(taken)} on one host, more "
            f"across hosts (doc/mpi-network.md). So with 1 ms links a worker tests "
            f"{share:.0%} of its time at 2048 bits")


def readme_mpi_startup(r):
    m = startup_run.medians(r.mpi)
    processes = r.mpi_meta["processes"]
    opt = [k for k in m if k.startswith("openmpi ") and k != "openmpi defaults"]
    return (f"with {processes} processes `MPI_Init` took {m[opt[0]]['init']:.2f} s instead of "
            f"{m['openmpi defaults']['init']:.2f} s" if opt and "openmpi defaults" in m else "n/a")


def readme_mpich_startup(r):
    m = startup_run.medians(r.mpi)
    return f"{m['mpich defaults']['init']:.2f} s" if "mpich defaults" in m else "n/a"


# --- doc/benchmarks.md

def bench_run(r):
    meta, loads = r.meta, [x["load"] for x in r.rows]
    q = statistics.quantiles(loads, n=4)
    return (f"The committed run: {meta['commit']}, seeds {meta['seeds']}, "
            f"{scaling.runs_each(meta)}, {meta['runs']} runs in {meta['minutes']} minutes, started "
            f"{meta['started']}, on {harness.where(meta)}. The load average was "
            f"{meta['load_before']:.1f} before the run and {meta['load_after']:.1f} after, and "
            f"over the runs it had a median of {statistics.median(loads):.1f} and quartiles of "
            f"{q[0]:.1f} and {q[2]:.1f}; the command was `{meta['command']}`.\n")


def bench_spread(r):
    at = runs(r, "simple", 2048)
    low, high = min(at, key=lambda x: x["count"]), max(at, key=lambda x: x["count"])
    rates = [x["count"] / x["seconds"] for x in at]
    own = cells.speedup(r.rows, "simple", 1, 2048)
    return (f"At 2048 bits `simple` draws {low['count']} candidates with seed {low['seed']} and "
            f"{high['count']} with seed {high['seed']}; with seed {low['seed']} the 128 rounds on "
            f"the prime are most of its {low['seconds']:.2f} s, and its rate is "
            f"{low['count'] / low['seconds']:.0f} n/s against {max(rates):.0f} n/s for the "
            f"fastest seed. Each run's speed-up is taken against `simple`'s total rate, so that "
            f"spread shows in every bar, `simple`'s own included ({own.low:.2f} to "
            f"{own.high:.2f} at 2048 bits).")


def bench_bounds(r):
    w, sizes = widest(r), swept(r)
    ceiling = [cells.speedup(r.rows, "independent", w, s) for s in sizes]
    at_w = {m: [cells.speedup(r.rows, m, w, s) for s in sizes] for m in ("threaded", "omp")}
    taken = startups(r)
    mean = {s: statistics.mean(x["seconds"] for x in runs(r, "simple", s)) for s in sizes}
    measured = [cells.speedup(r.rows, "mpi", w, s) for s in sizes]
    seed = min(runs(r, "simple", sizes[-1]), key=lambda x: x["count"])["seed"]
    over = {"simple": one(r, "simple", sizes[-1], 1, seed)["count"]}
    over.update({m: one(r, m, sizes[-1], w, seed)["count"] for m in ("threaded", "omp")
                 if runs(r, m, sizes[-1], w)})
    keys = {(x["size"], x["kind"], x["workers"]) for x in r.rows if x["size"] != cells.STARTUP_SIZE}
    short = sorted({(size, f"{cells.label(kind)} at {size} bits") for size, kind, workers in keys
                   if (c := cells.rate(r.rows, kind, workers, size)) and c.problem
                   and "median run" in c.problem})

    def both(figs, fmt="{:.1f}"):
        return " and ".join(fmt.format(f.value) if f else "n/a" for f in figs)

    tail = [model.bound(r.rows, s, w) for s in sizes]
    lines = [
        f"- **The machine and its load.** {w} independent `simple` processes started at once "
        f"ran at {both(ceiling)} times the rate of one alone ({', '.join(map(str, sizes))} bits), "
        f"{both([stats.Figure(f.value / w, 0, 0) for f in ceiling if f], '{:.2f}')} of it each: "
        f"what the cores gave {w} searches during this run, and no method on {w} workers can do "
        f"better at the same moment. With {w} workers `threaded` reached "
        f"{both(at_w['threaded'], '{:.2f}')} times `simple`'s rate and `omp` "
        f"{both(at_w['omp'], '{:.2f}')}; where that passes the ceiling, the overshoot of the "
        "next point is in the count.",
        f"- **The count includes the overshoot.** While one worker gives the accepted prime its "
        f"128 rounds, the others go on drawing and testing candidates, and each is counted. At "
        f"{sizes[-1]} bits with seed {seed}, `simple` draws {over['simple']} candidates"
        + "".join(f", `{m}` with {w} threads {c}" for m, c in over.items() if m != "simple")
        + ". The rate counts that work; the time to a prime does not gain from it, which is why "
        "the two panels of each speed-up plot part as workers are added.",
        "- **Time to a prime has a serial tail.** However many workers there are, the accepted "
        "prime gets one full trial-division pass and 128 Miller–Rabin rounds on one worker, "
        "`t_p`, and with many workers the search then waits for another worker part-way "
        "through a prime of its own. Fitted to `simple`'s runs (the model below), `t_p` is "
        + " and ".join(f"{ms(b[1])} at {s} bits against {ms(b[2])} for a search of the "
                       "expected length" for s, b in zip(sizes, tail) if b)
        + f"; so on such a search {w} workers find a prime at most "
        + " and ".join(f"{b[3]:.1f}" for b in tail if b) + " times sooner.",
        f"- **`mpi` pays start-up and shut-down in its time.** The 32-bit jobs took "
        + ", ".join(f"{t[0]:.2f} s with {k}" for k, t in taken.items()
                    if k in (min(taken), 4, 8, max(taken)))
        + f" workers (medians; at most {max(t[2] for t in taken.values()):.2f} s for one job; "
        "where that time goes, and which Open MPI settings shorten it on one host: "
        f"[mpi.md](mpi.md)). A search of `simple` took "
        + " and ".join(f"{mean[s]:.2f} s on average over these seeds at {s} bits" for s in sizes)
        + f", so as measured `mpi` with {w} workers reaches {both(measured)} times `simple`'s "
        "rate. Its rank 0 only hands out candidates, but Open MPI waits in `MPI_Recv` by "
        f"polling, so it holds a core of its own, and {w} workers make {w + 1} busy processes.",
        "- **Short runs.** Below 50 ms a run's time is a few ticks of the tool's clock and of "
        "process start-up: " + ("; ".join(t for _, t in short) if short else "no cell of this run")
        + ". "
        "Those figures are marked unreliable above and hollow in the plots.",
    ]
    return "\n".join(lines) + "\n"


def bench_model(r):
    w_all, sizes = cells.workers_of(r.rows, swept(r)), swept(r)
    lines = ["| size | method | workers | time speed-up, measured | model | rate per worker, "
             "measured | model |", "|---|---|---|---|---|---|---|"]
    errors = []
    for size in sizes:
        for method in ("threaded", "omp", "mpi"):
            for w in w_all:
                t, s = cells.time_speedup(r.rows, method, w, size), cells.speedup(r.rows, method,
                                                                                   w, size)
                p = model.predict(r.rows, method, w, size)
                if not (t and s and p):
                    continue
                errors.append((p[0] / t.value - 1, p[1] / (s.value / w) - 1))
                lines.append(f"| {size} | {method} | {w} | {t.value:.2f} | {p[0]:.2f} | "
                             f"{s.value / w:.2f} | {p[1]:.2f} |")
    fits = [(s, model.fit(r.rows, s)) for s in sizes]
    head = ("Fitted to `simple`'s runs: "
            + "; ".join(f"at {s} bits `c` = {ms(f[0])} and `t_p` = {ms(f[1])}" for s, f in fits
                        if f) + ".")
    if not errors:
        return head + "\n"
    within = [sum(abs(e[k]) <= 0.2 for e in errors) for k in (0, 1)]
    med = [statistics.median(abs(e[k]) for e in errors) for k in (0, 1)]
    summary = (f"Over the {len(errors)} cells the model's time speed-up is within 20% of the "
               f"measured in {within[0]} (median error {med[0]:.0%}), its rate per worker in "
               f"{within[1]} (median error {med[1]:.0%}).")
    return head + " " + summary + caveat(r.rows, sizes) + "\n\n" + "\n".join(lines) + "\n"


# --- doc/mpi.md

def mpi_startup(r):
    meta = r.mpi_meta
    return (startup_run.table(r.mpi) + f"\nMeasured on {meta['started']}: {meta['processes']} "
            f"processes on {harness.where(meta)} (load average {meta['load_range']} during the "
            "run), "
            f"{meta['repeats']} jobs of each setting taken in turn, medians; "
            "`bench/results/mpi-startup.csv` holds every job.\n")


def mpi_startup_open(r):
    m = startup_run.medians(r.mpi)
    opt = [k for k in m if k.startswith("openmpi ") and k != "openmpi defaults"]
    return (f"from about {m['openmpi defaults']['init']:.2f} s to {m[opt[0]]['init']:.2f} s"
            if opt else "n/a")


# --- doc/mpi-network.md

def network_figures(r):
    test, startup, trip, serve, _ = network.model(r.net)
    sizes = sorted(test)
    meta = r.net_meta
    lines = [f"On {harness.where(meta)} (load average {meta['load_before']:.0f} when the sweep "
             "began "
             f"and {meta['load_after']:.0f} when it ended; {meta['commit']}):", "",
             "| size | " + " | ".join(str(s) for s in sizes) + " |", "|---" * (len(sizes) + 1) + "|",
             "| `t_test` (`simple`, seeds as in the sweep) | " + " | ".join(ms(test[s]) for s in sizes)
             + " |",
             "| candidates of a search, on average (size × ln 2 / 2) | "
             + " | ".join(f"{stats.expected_count(s):.0f}" for s in sizes) + " |",
             "| one worker's testing in a search | "
             + " | ".join(ms(test[s] * stats.expected_count(s)) for s in sizes) + " |", "",
             "| link | `t_rt` | `R0` |", "|---|---|---|"]
    tcp = [x["count"] / x["seconds"] for x in r.net if x["kind"] == "rank0_tcp" and x["workers"] > 1]
    for link in sorted({k[0] for k in trip}, key=network.link_order):
        trips = [t for (k, _), t in trip.items() if k == link]
        serves = [v for (k, _), v in serve.items() if k == link]
        name = "one host, shared memory" if link == "none" else f"two hosts, {link} ms a link" \
            if link != "0" else "two hosts, undelayed links"
        lines.append(f"| {name} | {trip_span(trips)} | {rate_span(serves)} |")
        if link == "none" and tcp:
            lines.append(f"| one host, TCP on loopback | | {rate_span(tcp)} |")
    few = [t for (k, w), t in startup.items() if w == 1]
    many = [t for (k, w), t in startup.items() if w == max(w2 for _, w2 in startup)]
    lines += ["", f"`t_start` was {span(few)} with one worker and {span(many)} with "
              f"{max(w for _, w in startup)}, on one host or several."]
    return "\n".join(lines) + "\n"


def trip_span(seconds):
    if max(seconds) < 1e-5:
        return span([t * 1e6 for t in seconds], "{:.2g}", " µs")
    return span([t * 1e3 for t in seconds], "{:.2g}", " ms")


def rate_span(rates):
    """Requests per second to two significant digits, thousands apart by a space."""
    return span([float(f"{v:.2g}") for v in rates], "{:,.0f}", " per s").replace(",", " ")


def network_check(r):
    found = network.errors(r.net)
    misses = [abs(e) for *_, e in found]
    return (f"the median error is {statistics.median(misses):.0%}, "
            f"{sum(m <= 0.1 for m in misses)} cells are within 10% and "
            f"{sum(m <= 0.2 for m in misses)} within 20%")


def network_bounds(r):
    test, _, trip, serve, _ = network.model(r.net)
    across = statistics.median([v for (k, _), v in serve.items() if k == "0"])
    t0 = {s: trip[("0", s)] for s in test if ("0", s) in trip}
    t1 = {s: trip[("1", s)] for s in test if ("1", s) in trip}
    t2 = {s: trip[("2", s)] for s in test if ("2", s) in trip}
    small = [s for s in test if s <= 256]
    work = [test[s] * stats.expected_count(s) for s in small]
    few = statistics.median([t for (k, w), t in network.model(r.net)[1].items() if w == 1])
    lines = [
        f"- **{' and '.join(map(str, small))} bits: start-up.** A whole search is "
        f"{ms(min(work))} to {ms(max(work))} of testing against {few:.2f} s or more of "
        "start-up: the "
        "report shows MPI, not the search, and no worker count or network changes that by much. "
        f"Across hosts rank 0 would bound them too, from `R0 × (t_test + t_rt)` ≈ "
        f"{across * (test[small[0]] + t0[small[0]]):.0f} workers at {small[0]} bits.",
        f"- **1024 bits: start-up and the round trip.** On an undelayed network `t_rt` is "
        f"{t0[1024] / test[1024]:.0%} of `t_test`, but from a few workers on the testing is "
        f"shorter than the start-up. With 1 ms links `t_rt` is {t1[1024] / test[1024]:.1f} times "
        f"`t_test`: a worker tests {test[1024] / (test[1024] + t1[1024]):.0%} of its time.",
        f"- **2048 bits: testing, then the round trip.** Undelayed, the round trip is "
        f"{t0[2048] / test[2048]:.1%} of `t_test` and the rate grows with the workers; rank 0 "
        f"would bound it only from about {across * (test[2048] + t0[2048]):.0f} workers. With "
        f"1 ms links a worker tests {test[2048] / (test[2048] + t1[2048]):.0%} of its time, "
        f"with 2 ms links {test[2048] / (test[2048] + t2[2048]):.0%}.",
    ]
    return "\n".join(lines) + "\n"


def network_run(r):
    meta = r.net_meta
    return (f"The figures above are from one run of the sweep ({meta['started']}), with the tool "
            f"as of {meta['commit']}, built in Release.")


BLOCKS = {
    "readme-quick-start": readme_quick_start, "readme-output": readme_output,
    "readme-examples": readme_examples, "readme-overshoot": readme_overshoot,
    "readme-startup": readme_startup, "readme-one-run": readme_one_run,
    "readme-size": readme_size, "readme-results": readme_results,
    "readme-bounds": readme_bounds, "readme-network": readme_network,
    "readme-mpi-startup": readme_mpi_startup, "readme-mpich-startup": readme_mpich_startup,
    "readme-big-search": readme_big_search,
    "bench-run": bench_run, "bench-speedup": lambda r: scaling.speedup_table(r.rows),
    "bench-rates": lambda r: scaling.rate_table(r.rows),
    "bench-sample": lambda r: scaling.sample_table(r.rows), "bench-spread": bench_spread,
    "bench-bounds": bench_bounds, "bench-model": bench_model,
    "bench-model-bounds": bounds_table,
    "mpi-startup": mpi_startup, "mpi-startup-open": mpi_startup_open,
    "network-figures": network_figures, "network-check": network_check,
    "network-bounds": network_bounds, "network-run": network_run,
    **{name: (lambda r, block=block: block(r.kernels))
       for name, block in kernel_figures.BLOCKS.items()},
}


def expected(name, r):
    text = BLOCKS[name](r)
    return "\n" + text.rstrip("\n") + "\n" if "\n" in text else text


def png_text(path):
    """The text chunks of a PNG: {key: value}."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    out, at = {}, 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"tEXt":
            key, _, value = body.partition(b"\0")
            out[key.decode("latin-1")] = value.decode("latin-1")
        elif kind == b"zTXt":
            key, _, value = body.partition(b"\0")
            out[key.decode("latin-1")] = zlib.decompress(value[1:]).decode("latin-1")
        at += 12 + length
    return out


def redraw(shown):
    """The command that draws the plot at SHOWN again from its committed run."""
    if shown.endswith("/network.png"):
        return "bench/network.py --results --plot-only"
    big = "--big " if "/big-search/" in shown else ""
    return f"bench/scaling.py {big}--results --plot-only"


def plots_problems(root):
    """Every PNG under bench/results against the inputs it names."""
    problems, results = [], os.path.join(root, "bench", "results")
    for folder, _, names in sorted(os.walk(results)):
        for name in sorted(n for n in names if n.endswith(".png")):
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, root)
            again = redraw(shown)
            inputs = (png_text(path) or {}).get(harness.PNG_KEY)
            if not inputs:
                problems.append(f"{shown} names no inputs: redraw it with {again}")
                continue
            *paths, digest = inputs.split(" ")
            missing = [p for p in paths if not os.path.exists(os.path.join(root, p))]
            if missing or not digest.startswith("sha256:"):
                problems.append(f"{shown}: its inputs {' '.join(missing) or inputs} are not here")
            elif harness.digest(root, paths) != digest[len("sha256:"):]:
                problems.append(f"{shown} was drawn from other contents of {' and '.join(paths)}:"
                                f" redraw it with {again}")
    return problems


def settle(root, write):
    """Every block against what the runs give: the problems found (empty when
    all agree); with WRITE, the documents rewritten to agree."""
    r, problems, seen = Runs(root), [], set()
    for doc in DOCUMENTS:
        path = os.path.join(root, doc)
        with open(path) as f:
            text = f.read()

        def replace(match):
            name, now = match.group(1), match.group(2)
            seen.add(name)
            if name not in BLOCKS:
                problems.append(f"{doc}: no block is called {name}")
                return match.group(0)
            want = expected(name, r)
            if now != want:
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{doc}:{line}: block {name} differs from what the committed "
                                f"runs give:\n  has:  {now.strip()[:300]!r}\n  runs: "
                                f"{want.strip()[:300]!r}")
            return f"<!-- figures:{name} -->{want}<!-- /figures -->"

        new = BLOCK.sub(replace, text)
        if write and new != text:
            with open(path, "w") as f:
                f.write(new)
    problems += [f"no document holds the block {name}" for name in sorted(set(BLOCKS) - seen)]
    return problems + plots_problems(root)


def main(argv):
    p = argparse.ArgumentParser(prog="bench/figures.py", description=__doc__.split("\n\n")[0],
                                epilog="\n\n".join(__doc__.split("\n\n")[1:]),
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    mode = p.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true",
                      help="fail, naming each, where a marked block differs from the runs")
    mode.add_argument("--write", action="store_true",
                      help="rewrite every marked block from the committed runs")
    p.add_argument("--root", default=runner.ROOT, metavar="DIR",
                   help="the checkout whose documents and bench/results to read "
                        "(default: this one)")
    args = p.parse_args(argv)
    problems = settle(os.path.abspath(args.root), args.write)
    if args.write:
        problems = settle(os.path.abspath(args.root), False)
    for problem in problems:
        print(f"figures: {problem}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"figures: every marked block of {', '.join(DOCUMENTS)} and every plot agree with "
          "bench/results")


if __name__ == "__main__":
    main(sys.argv[1:])
