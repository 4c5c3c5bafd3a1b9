#!/usr/bin/python3
"""Scaling runs of the tool: every method at every worker count, by size.

Runs the built tool over methods, worker counts, sizes, seeds and repeats,
and writes into the output directory the runs (scaling.csv), the figures
with their spread (summary.md, also printed), the run's command, machine and
load (run.json), a speed-up plot per swept size (speedup-BITS.png) and the
rate against size (rate-by-size.png). Rounds go seed by seed over all
cells, so a change of load during the run falls on every cell alike. One
progress line per run goes to standard error.

Figures: a cell's rate is its total count over its total seconds; its
speed-up is that rate over simple's at the same size, and, apart from it,
simple's seconds to a prime over the cell's for the same seeds. Each comes
with the range of its single runs. A figure from fewer than --min-seeds
seeds or with a median run under --min-seconds is printed and drawn marked
unreliable, with the reason, and so is an mpi figure without start-up whose
start-up varies by more than the search time that is left.

mpi runs take workers + 1 processes (rank 0 only hands out candidates);
beside them, mpi runs at 32 bits with the same worker counts measure MPI
start-up and shut-down, which the tool's clock includes, and the figures
"without start-up" take their median off each run. Unless
--no-independent, as many independent simple processes as the widest
worker count also run at once at each swept size: the ceiling that the
machine's load and memory leave for that many workers.

The default output is build/scaling; the committed figures in bench/results
are written only with --results. The committed run:

  bench/scaling.py --build build/scaling/tool --results
"""
import argparse
import csv
import json
import os
import platform
import re
import shlex
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import scaling_figures as figures  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESULTS = os.path.join(ROOT, "bench", "results")
REPORT = re.compile(r"processed (\d+) numbers in (\S+) seconds \((\S+) n/s\)\n")
# Open MPI's settings for a tool outside a build tree: as root, more
# processes than cores, no binding.
MPI_ENV = {
    "OMPI_ALLOW_RUN_AS_ROOT": "1",
    "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
    "OMPI_MCA_rmaps_base_oversubscribe": "1",
    "OMPI_MCA_hwloc_base_binding_policy": "none",
}
FIELDS = ["method", "workers", "size", "seed", "repeat", "count", "seconds", "load"]
INTEGER_FIELDS = ("workers", "size", "seed", "repeat", "count")


def fail(text):
    sys.exit(f"scaling.py: {text}")


def mpi_settings(binary, launcher):
    """The launcher and job environment of the MPI the tool was built with,
    from its build tree's mpi-settings.sh: a launcher of another MPI would
    start every process as a job of its own."""
    path = os.path.join(os.path.dirname(binary), "mpi-settings.sh")
    env = dict(MPI_ENV)
    found = "mpiexec"
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
        match = re.search(r"^mpiexec=(.*)$", text, re.MULTILINE)
        found = match.group(1).strip() if match else found
        match = re.search(r"^mpi_env=\((.*)\)$", text, re.MULTILINE)
        if match:
            env = dict(word.split("=", 1) for word in shlex.split(match.group(1)))
    return shlex.split(launcher or found), env


def command(args, method, workers, size, seed):
    """The command line and environment of one run; workers = testers."""
    options = [f"method={method}", f"size={size}", f"seed={seed}"]
    env = dict(os.environ)
    if method == "threaded":
        options.append(f"threads={workers}")
    if method == "omp":
        env["OMP_NUM_THREADS"] = str(workers)
    if method == "mpi":
        env.update(args.mpi_env)
        return args.mpiexec + ["-n", str(workers + 1), args.binary] + options, env
    return [args.binary] + options, env


def parse(cmd, out):
    match = REPORT.fullmatch(out)
    if not match:
        fail(f"unexpected report from {shlex.join(cmd)}: {out!r}")
    return int(match.group(1)), float(match.group(2))


def run(args, method, workers, size, seed):
    """(count, seconds) as the tool reports them; "independent" starts
    `workers` simple processes at once and gives their counts summed over
    their mean seconds."""
    copies = workers if method == "independent" else 1
    cmd, env = command(args, "simple" if method == "independent" else method, workers, size, seed)
    procs = [subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) for _ in range(copies)]
    results = []
    for p in procs:
        out, err = p.communicate()
        if p.returncode != 0:
            fail(f"{shlex.join(cmd)} ended with status {p.returncode}: {err.strip()}")
        results.append(parse(cmd, out))
    return sum(c for c, _ in results), sum(s for _, s in results) / len(results)


def cells(args):
    widest = max(args.workers)
    speedup = args.speedup_sizes
    out = [("simple", 1, size) for size in sorted(set(args.sizes) | set(speedup))]
    for size in sorted(set(args.sizes) | set(speedup)):
        counts = args.workers if size in speedup else [widest]
        out += [(m, w, size) for m in args.methods for w in counts]
    if "mpi" in args.methods:
        counts = args.workers if speedup else [widest]
        out += [("mpi", w, figures.STARTUP_SIZE) for w in counts]
    if args.independent and speedup:
        out += [("independent", widest, size) for size in speedup]
    return out


def measure(args):
    todo = cells(args)
    total = len(todo) * len(args.seeds) * args.repeats
    rows = []
    for repeat in range(1, args.repeats + 1):
        for seed in args.seeds:
            for method, workers, size in todo:
                load = os.getloadavg()[0]
                count, seconds = run(args, method, workers, size, seed)
                rows.append({"method": method, "workers": workers, "size": size, "seed": seed,
                             "repeat": repeat, "count": count, "seconds": seconds,
                             "load": round(load, 2)})
                print(f"[{len(rows)}/{total}] {method} workers={workers} size={size} "
                      f"seed={seed} repeat={repeat}: {count} in {seconds:g} s (load {load:.1f})",
                      file=sys.stderr, flush=True)
    return rows


def machine():
    out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout

    def field(name):
        match = re.search(rf"^{name}:\s+(.*)$", out, re.MULTILINE)
        return match.group(1).strip() if match else None

    model = field("Model name") or platform.processor() or platform.machine()
    family, number = field("CPU family"), field("Model")
    if family and number:
        model += f" (family {family}, model {number})"
    guest = field("Hypervisor vendor")
    return f"{model}, {os.cpu_count()} hardware threads" + (f", {guest} guest" if guest else "")


def checkout():
    """The commit the run measured, with "+changes" for a dirty tree."""
    def git(*words):
        return subprocess.run(["git", "-C", ROOT, *words], capture_output=True, text=True).stdout
    head = git("rev-parse", "--short=12", "HEAD").strip()
    return head + ("+changes" if git("status", "--porcelain", "--untracked-files=no") else "")


def build(directory):
    print(f"building {directory}", file=sys.stderr, flush=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", directory, "-DCMAKE_BUILD_TYPE=Release",
                    "-DPRIMESEARCH_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", directory, "-j", str(min(8, os.cpu_count() or 1))],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(directory, "primesearch")


def glance(rows, meta, min_seeds, min_seconds):
    """The speed-ups at a few worker counts and the rates at the widest, as
    Markdown; a dagger marks an unreliable figure, with its reason below."""
    swept = sorted({r["size"] for r in rows if r["method"] == "threaded"
                    and r["workers"] != max(x["workers"] for x in rows)})
    workers = sorted({r["workers"] for r in rows if r["method"] in ("threaded", "omp", "mpi")})
    widest = max(workers, default=1)
    shown = [w for w in workers if w in (1, 2, 4, 8)] + [widest]
    notes = []

    def cell(figure, digits=2):
        if figure is None:
            return "n/a"
        if figure.problem:
            if figure.problem not in notes:
                notes.append(figure.problem)
            return figure.text(digits) + " †" + str(notes.index(figure.problem) + 1)
        return figure.text(digits)

    head = "".join(f" {s} bits: rate over simple | {s} bits: time, simple's over this |"
                   for s in swept)
    lines = [f"Seeds {meta['seeds']}, {meta['repeats']} run(s) each; {meta['machine']}; "
             f"load average {meta['load_range']} during the run; {meta['tool']}.", "",
             "Speed-up over simple: each figure, then the range of its single runs.", "",
             "| method | workers |" + head, "|---|---|" + "---|" * 2 * len(swept)]
    for method in ("threaded", "omp", "mpi", "mpi-net", "independent"):
        for w in ([widest] if method == "independent" else shown):
            if not any(figures.rate(rows, method, w, s, min_seeds, min_seconds) for s in swept):
                continue
            values = []
            for s in swept:
                values.append(cell(figures.speedup(rows, method, w, s, min_seeds, min_seconds)))
                values.append("" if method == "independent" else
                              cell(figures.time_speedup(rows, method, w, s, min_seeds,
                                                        min_seconds)))
            lines.append(f"| {LABELS[method]} | {w} | " + " | ".join(values) + " |")
    sizes = sorted({r["size"] for r in rows if r["method"] == "simple"})
    lines += ["", f"Candidates per second, simple and {widest} workers, then the range of "
              "single runs.", "", "| method | workers |" + "".join(f" {s} bits |" for s in sizes),
              "|---|---|" + "---|" * len(sizes)]
    for method in ("simple", "threaded", "omp", "mpi", "mpi-net"):
        w = 1 if method == "simple" else widest
        found = [figures.rate(rows, method, w, s, min_seeds, min_seconds) for s in sizes]
        if any(found):
            lines.append(f"| {LABELS[method]} | {w} | " +
                         " | ".join(cell(f, 0) for f in found) + " |")
    if notes:
        lines.append("")
        lines += [f"†{i} unreliable: {n}." for i, n in enumerate(notes, 1)]
    return "\n".join(lines) + "\n"


def summary(rows, meta, min_seeds, min_seconds):
    """The figures as Markdown: one line per cell, ratios without units."""
    lines = ["Rate: the cell's total count over its total seconds; over simple: that rate "
             "over simple's at the same size; time: simple's total seconds over the cell's, "
             "same seeds. The range after each figure runs from its slowest to its fastest "
             f"single run. Unreliable: fewer than {min_seeds} seeds, a median run under "
             f"{min_seconds:g} s, or for mpi without start-up, a start-up that varies by more "
             "than the search time left; the note says which.", "",
             "| size | method | workers | runs | median run (s) | candidates/s "
             "| rate over simple | per worker | time, simple's over this | note |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    keys = {(r["size"], r["method"], r["workers"]) for r in rows
            if r["size"] != figures.STARTUP_SIZE}
    keys |= {(s, "mpi-net", w) for s, m, w in keys if m == "mpi"}
    for size, method, workers in sorted(keys, key=lambda k: (k[0], METHOD_ORDER.index(k[1]),
                                                             k[2])):
        r = figures.rate(rows, method, workers, size, min_seeds, min_seconds)
        if r is None:
            continue
        s = figures.speedup(rows, method, workers, size, min_seeds, min_seconds)
        t = figures.time_speedup(rows, method, workers, size, min_seeds, min_seconds)
        if method == "simple":
            ratios = ["1", "", "1"]
        else:
            ratios = [s.text() if s else "n/a", s.scaled(workers).text() if s else "n/a",
                      "" if method == "independent" else t.text() if t else "n/a"]
        problem = (s.problem if s else None) or r.problem
        lines.append(f"| {size} | {LABELS[method]} | {workers} | {r.runs} | "
                     f"{r.median_seconds:.3f} | {r.text(1)} | {' | '.join(ratios)} | "
                     f"{'unreliable: ' + problem if problem else ''} |")
    return "\n".join(lines) + "\n"


METHOD_ORDER = ["simple", "threaded", "omp", "mpi", "mpi-net", "independent"]
LABELS = {"simple": "simple", "threaded": "threaded", "omp": "omp", "mpi": "mpi, as measured",
          "mpi-net": "mpi, without start-up", "independent": "independent simple processes"}


def numbers(text):
    """"1-4,8" -> [1, 2, 3, 4, 8]."""
    out = []
    for part in text.split(","):
        if not part:
            continue
        low, _, high = part.partition("-")
        try:
            out += list(range(int(low), int(high or low) + 1))
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a list of numbers: {text}")
    return sorted(set(out))


def options(argv):
    cores = os.cpu_count() or 1
    p = argparse.ArgumentParser(
        prog="bench/scaling.py", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 1)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    tool = p.add_mutually_exclusive_group()
    tool.add_argument("--binary", metavar="PATH",
                      help="the built tool to measure (default: build/release/primesearch)")
    tool.add_argument("--build", metavar="DIR",
                      help="first configure and build the tool from this checkout in DIR "
                           "(Release, tests off), then measure DIR/primesearch")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--out", metavar="DIR", default=os.path.join(ROOT, "build", "scaling"),
                       help="directory for the CSV, summary, run.json and plots "
                            "(default: build/scaling); bench/results only with --results")
    where.add_argument("--results", action="store_true",
                       help="write into bench/results, the committed figures, replacing them")
    p.add_argument("--methods", default="threaded,omp,mpi",
                   help="methods compared with simple (default: threaded,omp,mpi)")
    p.add_argument("--workers", type=numbers, default=list(range(1, cores + 1)),
                   help=f"worker counts: threads, or mpi worker processes (default: 1-{cores}, "
                        "every core of this machine)")
    p.add_argument("--speedup-sizes", type=numbers, default=[1024, 2048], metavar="BITS",
                   help="sizes measured at every worker count, one speed-up plot each "
                        "(default: 1024,2048)")
    p.add_argument("--sizes", type=numbers, default=[256, 512, 1024, 2048], metavar="BITS",
                   help="sizes of the rate-by-size plot, measured with simple and at the "
                        "widest worker count (default: 256,512,1024,2048)")
    p.add_argument("--seeds", type=numbers, default=list(range(1, 9)),
                   help="seeds of every cell, as a list or ranges (default: 1-8)")
    p.add_argument("--repeats", type=int, default=1,
                   help="runs of every cell and seed (default: 1)")
    p.add_argument("--no-independent", dest="independent", action="store_false",
                   help="skip the independent simple processes run side by side")
    p.add_argument("--mpiexec", metavar="LAUNCHER",
                   help="launcher of mpi runs, given -n PROCESSES (default: the one in the "
                        "tool's build tree, mpi-settings.sh, else mpiexec); the job "
                        "environment, to run as root, oversubscribe and leave processes "
                        "unbound, comes from there too")
    p.add_argument("--min-seeds", type=int, default=figures.MIN_SEEDS,
                   help=f"fewer seeds in a cell mark its figures unreliable "
                        f"(default: {figures.MIN_SEEDS})")
    p.add_argument("--min-seconds", type=float, default=figures.MIN_SECONDS,
                   help=f"a cell whose median run is shorter is marked unreliable "
                        f"(default: {figures.MIN_SECONDS}, 50 ticks of the tool's clock)")
    p.add_argument("--plot-only", action="store_true",
                   help="measure nothing: redraw the plots and summary from the output "
                        "directory's scaling.csv and run.json")
    args = p.parse_args(argv)
    args.methods = [m for m in args.methods.split(",") if m]
    unknown = set(args.methods) - {"threaded", "omp", "mpi"}
    if unknown:
        p.error(f"unknown methods: {','.join(sorted(unknown))}")
    if figures.STARTUP_SIZE in args.sizes + args.speedup_sizes:
        p.error(f"{figures.STARTUP_SIZE} bits is where mpi start-up is measured; pick another size")
    if args.repeats < 1:
        p.error("--repeats needs 1 or more")
    out = RESULTS if args.results else os.path.abspath(args.out)
    if not args.results and os.path.realpath(out) == os.path.realpath(RESULTS):
        p.error("bench/results holds the committed figures; pass --results to replace them")
    args.out = out
    return args


def main(argv):
    args = options(argv)
    csv_path = os.path.join(args.out, "scaling.csv")
    meta_path = os.path.join(args.out, "run.json")
    if args.plot_only:
        try:
            with open(csv_path, newline="") as f:
                rows = [{k: (int(v) if k in INTEGER_FIELDS else float(v) if k != "method"
                             else v) for k, v in r.items()} for r in csv.DictReader(f)]
            with open(meta_path) as f:
                meta = json.load(f)
        except OSError as e:
            fail(f"nothing to redraw: {e}")
    else:
        if args.build:
            args.binary = build(os.path.abspath(args.build))
        args.binary = args.binary or os.path.join(ROOT, "build", "release", "primesearch")
        if not os.access(args.binary, os.X_OK):
            fail(f"no tool at {args.binary}: build it, or pass --build DIR")
        args.mpiexec, args.mpi_env = mpi_settings(args.binary, args.mpiexec)
        os.makedirs(args.out, exist_ok=True)
        started, load_before = time.time(), os.getloadavg()[0]
        rows = measure(args)
        loads = [r["load"] for r in rows] + [load_before, os.getloadavg()[0]]
        meta = {
            "command": shlex.join(["bench/scaling.py"] + argv),
            "tool": (f"commit {checkout()}" if args.build
                       else f"tool {os.path.relpath(args.binary, ROOT)}"),
            "machine": machine(),
            "mpi": shlex.join(args.mpiexec + [f"{k}={v}" for k, v in args.mpi_env.items()]),
            "seeds": f"{args.seeds[0]}-{args.seeds[-1]}" if args.seeds == list(
                range(args.seeds[0], args.seeds[-1] + 1)) else ",".join(map(str, args.seeds)),
            "repeats": args.repeats,
            "started": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(started)),
            "minutes": round((time.time() - started) / 60, 1),
            "load_before": load_before,
            "load_after": os.getloadavg()[0],
            "load_range": f"{min(loads):.1f} to {max(loads):.1f}",
        }
        with open(csv_path, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=FIELDS)
            w.writeheader()
            w.writerows(rows)
        with open(meta_path, "w") as f:
            json.dump(meta, f, indent=1)
            f.write("\n")
    short = glance(rows, meta, args.min_seeds, args.min_seconds)
    with open(os.path.join(args.out, "summary.md"), "w") as f:
        f.write("# Scaling run\n\n" + short + "\n## Every cell\n\n" +
                summary(rows, meta, args.min_seeds, args.min_seconds))
    sys.stdout.write(short)
    try:
        import scaling_plot
    except ImportError as e:
        fail(f"no plots without matplotlib ({e}): scripts/install-deps.sh bench installs it")
    scaling_plot.draw(rows, meta, args.out, args.min_seeds, args.min_seconds)
    print(f"wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1:])
