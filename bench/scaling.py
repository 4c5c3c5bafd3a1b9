#!/usr/bin/python3
"""Scaling runs of the tool: every method at every worker count, by size.

Runs the built tool over methods, worker counts, sizes, seeds and repeats,
and writes into the output directory the runs (scaling.csv), the figures
with their spread (summary.md, also printed), the run's command, commit,
machine and load (run.json), a speed-up plot per swept size
(speedup-BITS.png) and the rate against size (rate-by-size.png). Rounds go
seed by seed over all cells, so a change of load during the run falls on
every cell alike. One progress line per run goes to standard error.

Figures (bench/cells.py): a cell's rate is its total count over its total
seconds; its speed-up is that rate over simple's at the same size, and,
apart from it, simple's seconds to a prime over the cell's for the same
seeds. Each comes with the range of its single runs, and each is marked
unreliable by the rule of bench/stats.py: too few seeds, a median run too
short, or seeds whose mean count under simple lies more than 30% from the
expected size * ln 2 / 2; for mpi without start-up also a start-up that
varies by more than the search time left.

mpi runs take workers + 1 processes (rank 0 only hands out candidates);
beside them, mpi runs at 32 bits with the same worker counts measure MPI
start-up and shut-down, which the tool's clock includes, and the figures
"without start-up" take their median off each run. Unless
--no-independent, as many independent simple processes as the widest
worker count also run at once at each swept size: the ceiling that the
machine's load and memory leave for that many workers.

The committed run (about half an hour on 15 cores; --committed sets its
configuration, which other options may still override):

  bench/scaling.py --committed --results

What a big search costs, simple and threaded on every CPU by size up to
8192 bits (--big sets it; with --results it writes bench/results/big-search,
the README's table):

  bench/scaling.py --big --results
"""
import os
import sys

sys.dont_write_bytecode = True
import cells  # noqa: E402
import harness  # noqa: E402
import machine  # noqa: E402
import methods  # noqa: E402
import runner  # noqa: E402
import stats  # noqa: E402

# The committed run: enough seeds that simple's mean count at 1024 and 2048
# bits lies well within 30% of the expected, and the worker counts that
# keep the whole run near half an hour on this machine's 15 cores.
COMMITTED = {"build": "build/scaling/tool", "workers": [1, 2, 4, 8, 15],
             "seeds": list(range(1, 61)), "sizes": [256, 512, 1024, 2048],
             "speedup_sizes": [1024, 2048], "methods": "threaded,omp,mpi", "repeats": 1,
             "independent": True}
# What a big search costs: simple, and threaded with a thread on every CPU
# the run may use, by size; no speed-up sweep, no mpi, no independent runs.
BIG = {"build": "build/big-search/tool", "seeds": list(range(1, 21)),
       "sizes": [1024, 2048, 4096, 8192], "speedup_sizes": [], "methods": "threaded",
       "repeats": 1, "independent": False}
BIG_RESULTS = os.path.join(runner.RESULTS, "big-search")


def cells_to_run(args):
    widest = max(args.workers)
    speedup = args.speedup_sizes
    sizes = sorted(set(args.sizes) | set(speedup))
    out = [("simple", 1, size) for size in sizes]
    for size in sizes:
        counts = args.workers if size in speedup else [widest]
        out += [(m, w, size) for m in args.methods for w in counts]
    if "mpi" in args.methods:
        out += [("mpi", w, cells.STARTUP_SIZE) for w in (args.workers if speedup else [widest])]
    if args.independent and speedup:
        out += [("independent", widest, size) for size in speedup]
    return out


def measure(args, tool, write):
    todo = cells_to_run(args)
    total, done = len(todo) * len(args.seeds) * args.repeats, 0
    for repeat in range(1, args.repeats + 1):
        for seed in args.seeds:
            for method, workers, size in todo:
                now = machine.load()
                if method == "independent":
                    runs = runner.run_all([runner.command(tool, "simple", 1, size, seed)] * workers)
                    count, seconds = sum(c for c, _ in runs), sum(s for _, s in runs) / len(runs)
                else:
                    count, seconds = runner.run(tool, method, workers, size, seed)
                write(harness.row(method, "", workers, size, seed, repeat, count, seconds, now))
                done += 1
                runner.log(f"[{done}/{total}] {method} workers={workers} size={size} "
                            f"seed={seed} repeat={repeat}: {count} in {seconds:g} s "
                            f"(load {now:.1f})")


class Notes:
    """Daggers for unreliable figures, one number per distinct reason."""

    def __init__(self):
        self.reasons = []

    def cell(self, figure, digits=2):
        if figure is None:
            return "n/a"
        if not figure.problem:
            return figure.text(digits)
        if figure.problem not in self.reasons:
            self.reasons.append(figure.problem)
        return figure.text(digits) + " †" + str(self.reasons.index(figure.problem) + 1)

    def lines(self):
        return [""] + [f"†{i} unreliable: {n}." for i, n in enumerate(self.reasons, 1)] \
            if self.reasons else []


def runs_each(meta):
    return "one run each" if meta["repeats"] == 1 else f"{meta['repeats']} runs each"


def speedup_table(rows, shown=(1, 2, 4, 8)):
    """Speed-ups at a few worker counts and the widest, both kinds, as Markdown."""
    notes, sizes = Notes(), cells.swept(rows)
    workers = cells.workers_of(rows, sizes)
    widest = max(workers, default=1)
    shown = sorted({w for w in workers if w in shown} | {widest})
    head = "".join(f" {s} bits: rate over simple | {s} bits: time, simple's over this |"
                   for s in sizes)
    lines = ["| method | workers |" + head, "|---|---|" + "---|" * 2 * len(sizes)]
    for method in cells.METHODS[1:]:
        for w in ([widest] if method == "independent" else shown):
            if not any(cells.rate(rows, method, w, s) for s in sizes):
                continue
            values = []
            for s in sizes:
                values.append(notes.cell(cells.speedup(rows, method, w, s)))
                values.append("" if method == "independent" else
                              notes.cell(cells.time_speedup(rows, method, w, s)))
            lines.append(f"| {cells.label(method)} | {w} | " + " | ".join(values) + " |")
    return "\n".join(lines + notes.lines()) + "\n"


def rate_table(rows, workers=None, shown=cells.METHODS[:5], code=False):
    """Candidates per second of simple and of WORKERS (default the widest) by size."""
    notes = Notes()
    widest = workers or max(cells.workers_of(rows), default=1)
    sizes = sorted({r["size"] for r in rows if r["kind"] == "simple"})
    lines = ["| method | workers |" + "".join(f" {s} bits |" for s in sizes),
             "|---|---|" + "---|" * len(sizes)]
    for method in shown:
        w = 1 if method == "simple" else widest
        found = [cells.rate(rows, method, w, s) for s in sizes]
        if any(found):
            name = f"`{method}`" if code else cells.label(method)
            shown = f"{w} (`-n {w + 1}`)" if code and method == "mpi" else str(w)
            lines.append(f"| {name} | {shown} | " + " | ".join(notes.cell(f, 0) for f in found)
                         + " |")
    return "\n".join(lines + notes.lines()) + "\n"


def sample_table(rows):
    """Each size's seeds against the search they stand for."""
    lines = ["| size | seeds | simple's mean count | expected (size × ln 2 / 2) | off by | |",
             "|---|---|---|---|---|---|"]
    for size in sorted({r["size"] for r in rows if r["kind"] == "simple"}):
        seeds, mean, expected, _ = cells.sample(rows, size)
        off = mean / expected - 1
        note = "no fair sample" if abs(off) > stats.COUNT_TOLERANCE else ""
        lines.append(f"| {size} | {seeds} | {mean:.0f} | {expected:.0f} | {off:+.0%} | {note} |")
    return "\n".join(lines) + "\n"


def summary(rows):
    """Every cell as Markdown: one line each, ratios without units."""
    lines = [f"Rate: the cell's total count over its total seconds; over simple: that rate "
             "over simple's at the same size; time: simple's total seconds over the cell's, "
             "same seeds. The range after each figure runs from its slowest to its fastest "
             f"single run. Unreliable: fewer than {stats.MIN_SEEDS} seeds, a median run "
             f"under {stats.MIN_SECONDS:g} s, seeds whose mean count under simple lies more "
             f"than {stats.COUNT_TOLERANCE:.0%} from the expected, or for mpi without "
             "start-up, a start-up that varies by more than the search time left; the note "
             "says which.", "",
             "| size | method | workers | runs | median run (s) | mean count | candidates/s "
             "| rate over simple | per worker | time, simple's over this | note |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    keys = {(r["size"], r["kind"], r["workers"]) for r in rows if r["size"] != cells.STARTUP_SIZE}
    keys |= {(s, "mpi-net", w) for s, m, w in keys if m == "mpi"}
    for size, method, workers in sorted(keys, key=lambda k: (k[0], cells.METHODS.index(k[1]),
                                                             k[2])):
        r = cells.rate(rows, method, workers, size)
        if r is None:
            continue
        s = cells.speedup(rows, method, workers, size)
        t = cells.time_speedup(rows, method, workers, size)
        if method == "simple":
            ratios = ["1", "", "1"]
        else:
            ratios = [s.text() if s else "n/a",
                      stats.Figure(s.value / workers, s.low / workers, s.high / workers).text()
                      if s else "n/a",
                      "" if method == "independent" else t.text() if t else "n/a"]
        problem = (s.problem if s else None) or r.problem
        lines.append(f"| {size} | {cells.label(method)} | {workers} | {r.runs} | "
                     f"{r.median_seconds:.3f} | {r.mean_count:.0f} | {r.text(1)} | "
                     f"{' | '.join(ratios)} | {'unreliable: ' + problem if problem else ''} |")
    return "\n".join(lines) + "\n"


def options(argv):
    cores = machine.cpus()
    p = harness.parser(__doc__)
    harness.add_tool_options(p)
    harness.add_output_options(p, "build/scaling")
    harness.add_sample_options(p, f"1-{stats.MIN_SEEDS}")
    p.add_argument("--committed", action="store_true",
                   help="the committed run's configuration: --build build/scaling/tool "
                        "--workers 1,2,4,8,15 --seeds 1-60 --sizes 256,512,1024,2048 "
                        "--speedup-sizes 1024,2048; options given beside it win")
    p.add_argument("--methods", default="threaded,omp,mpi",
                   help="methods compared with simple (default: threaded,omp,mpi)")
    p.add_argument("--workers", type=harness.numbers, default=list(range(1, cores + 1)),
                   metavar="LIST",
                   help=f"worker counts: threads, or mpi worker processes (default: 1-{cores}, "
                        "every CPU this process may run on)")
    p.add_argument("--speedup-sizes", type=harness.numbers, default=[1024, 2048], metavar="BITS",
                   help="sizes measured at every worker count, one speed-up plot each "
                        "(default: 1024,2048)")
    p.add_argument("--sizes", type=harness.numbers, default=[256, 512, 1024, 2048],
                   metavar="BITS",
                   help="sizes of the rate-by-size plot, measured with simple and at the "
                        "widest worker count (default: 256,512,1024,2048)")
    p.add_argument("--no-independent", dest="independent", action="store_false",
                   help="skip the independent simple processes run side by side")
    p.add_argument("--big", action="store_true",
                   help="what a big search costs: --build build/big-search/tool --methods "
                        "threaded --workers every CPU --seeds 1-20 --sizes 1024,2048,4096,8192, "
                        "no speed-up sizes, no independent runs; --results then writes "
                        "bench/results/big-search; options given beside it win")
    harness.add_plot_only_option(p, "redraw the plots and summary from scaling.csv and "
                                    "run.json")
    if "--committed" in argv:
        p.set_defaults(**COMMITTED)
    if "--big" in argv:
        p.set_defaults(**BIG, workers=[cores])
    args = harness.finish_options(p, p.parse_args(argv))
    if args.big and args.results:
        args.out = BIG_RESULTS
    args.methods = [m for m in args.methods.split(",") if m]
    unknown = set(args.methods) - set(methods.PARALLEL)
    if unknown:
        p.error(f"unknown methods: {','.join(sorted(unknown))}")
    if cells.STARTUP_SIZE in args.sizes + args.speedup_sizes:
        p.error(f"{cells.STARTUP_SIZE} bits is where mpi start-up is measured; pick another size")
    return args


def write_summary(rows, meta, out):
    short = (f"Seeds {meta['seeds']}, {runs_each(meta)}; {harness.where(meta)}; load average "
             f"{meta['load_range']} during the run; {meta['commit']}.\n\nSpeed-up over simple: each figure, then the range of its "
             "single runs.\n\n" + speedup_table(rows) + "\nCandidates per second, simple and "
             "the widest worker count, then the range of single runs.\n\n" + rate_table(rows)
             + "\nThe seeds against the search they stand for.\n\n" + sample_table(rows))
    with open(os.path.join(out, "summary.md"), "w") as f:
        f.write(f"# Scaling run\n\nWritten by `{meta['command']}`.\n\n" + short
                + "\n## Every cell\n\n" + summary(rows))
    return short


def main(argv):
    args = options(argv)
    import plots  # first of all: without matplotlib it says so before anything runs
    rows, meta = harness.recorded(args, argv, "scaling.csv", "run.json", harness.tool_of, measure,
                                  workers=max(args.workers),
                                  seeds=harness.number_text(args.seeds), repeats=args.repeats)
    sys.stdout.write(write_summary(rows, meta, args.out))
    sources = [os.path.join(args.out, n) for n in ("scaling.csv", "run.json")]
    plots.speedup_plots(rows, meta, args.out, sources)
    plots.rate_plot(rows, meta, args.out, sources)
    runner.log(f"wrote {args.out}")


if __name__ == "__main__":
    main(sys.argv[1:])
