#!/usr/bin/python3
"""Scaling runs of the built tool: methods x worker counts x sizes.

Writes every run to a CSV and draws two plots: speed-up against workers for
threaded, omp and mpi beside the ideal line, and candidates per second
against size. The rate of a cell is its total count over its total seconds
across all seeds, so cells whose single searches take only milliseconds
still give a steady figure. One progress line per run goes to stderr; the
tool's own output is only parsed.

  bench/scaling.py --binary build/release/primesearch --out bench/results
"""
import argparse
import csv
import os
import re
import subprocess
import sys

REPORT = re.compile(r"processed (\d+) numbers in (\S+) seconds \((\S+) n/s\)\n")
MPI_ENV = {
    "OMPI_ALLOW_RUN_AS_ROOT": "1",
    "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
    "OMPI_MCA_rmaps_base_oversubscribe": "1",
}


def command(binary, method, workers, size, seed):
    """The command line and environment of one run; workers = testers."""
    args = [f"method={method}", f"size={size}", f"seed={seed}"]
    env = dict(os.environ)
    if method == "threaded":
        args.append(f"threads={workers}")
    if method == "omp":
        env["OMP_NUM_THREADS"] = str(workers)
    if method == "mpi":
        env.update(MPI_ENV)
        # rank 0 only hands out candidates: workers testers need workers + 1 ranks
        return ["mpiexec", "-n", str(workers + 1), binary] + args, env
    return [binary] + args, env


def run(binary, method, workers, size, seed):
    cmd, env = command(binary, method, workers, size, seed)
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
    match = REPORT.fullmatch(out)
    if not match:
        sys.exit(f"unexpected report from {' '.join(cmd)}: {out!r}")
    return int(match.group(1)), float(match.group(2))


def measure(args):
    rows = []
    cells = [("simple", 1, size) for size in args.sizes]
    cells += [(m, w, size) for m in args.methods for w in args.workers for size in args.sizes]
    total = len(cells) * len(args.seeds)
    done = 0
    for method, workers, size in cells:
        for seed in args.seeds:
            done += 1
            count, seconds = run(args.binary, method, workers, size, seed)
            rows.append({"method": method, "workers": workers, "size": size, "seed": seed,
                         "count": count, "seconds": seconds})
            print(f"[{done}/{total}] {method} workers={workers} size={size} seed={seed}: "
                  f"{count} in {seconds:g} s", file=sys.stderr, flush=True)
    return rows


def rates(rows):
    """(method, workers, size) -> candidates per second over all seeds."""
    totals = {}
    for r in rows:
        key = (r["method"], int(r["workers"]), int(r["size"]))
        count, seconds = totals.get(key, (0, 0.0))
        totals[key] = (count + int(r["count"]), seconds + float(r["seconds"]))
    return {k: c / s for k, (c, s) in totals.items() if s > 0}


def plot(rows, out_dir, size_for_speedup):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rate = rates(rows)
    methods = sorted({m for m, _, _ in rate if m != "simple"})
    sizes = sorted({s for _, _, s in rate})
    size = size_for_speedup if size_for_speedup in sizes else sizes[-1]
    base = rate.get(("simple", 1, size))

    fig, ax = plt.subplots(figsize=(7, 5))
    top = 1
    for m in methods:
        points = sorted((w, r / base) for (mm, w, s), r in rate.items() if mm == m and s == size)
        if points:
            ax.plot([w for w, _ in points], [r for _, r in points], marker="o", label=m)
            top = max(top, points[-1][0])
    ax.plot([1, top], [1, top], linestyle="--", color="grey", label="ideal")
    ax.set_xlabel("workers (threads, or MPI worker processes)")
    ax.set_ylabel(f"speed-up over simple (candidates/s, {size} bits)")
    ax.set_title(f"primesearch scaling at {size} bits")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "speedup.png"), dpi=110)
    plt.close(fig)

    fig, ax = plt.subplots(figsize=(7, 5))
    for m in ["simple"] + methods:
        widest = max((w for (mm, w, _) in rate if mm == m), default=None)
        points = sorted((s, r) for (mm, w, s), r in rate.items() if mm == m and w == widest)
        if points:
            label = m if m == "simple" else f"{m}, {widest} workers"
            ax.plot([s for s, _ in points], [r for _, r in points], marker="o", label=label)
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.set_xlabel("size (bits)")
    ax.set_ylabel("candidates per second")
    ax.set_title("primesearch throughput against size")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "rate_by_size.png"), dpi=110)
    plt.close(fig)


def numbers(text):
    return [int(x) for x in text.split(",") if x]


def main():
    cores = os.cpu_count() or 1
    default_workers = sorted({1, 2, max(1, cores // 2), cores})
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--binary", default="build/release/primesearch")
    p.add_argument("--methods", default="threaded,omp,mpi")
    p.add_argument("--workers", type=numbers, default=default_workers)
    p.add_argument("--sizes", type=numbers, default=[256, 512, 1024, 2048])
    p.add_argument("--seeds", type=numbers, default=[1, 2, 3])
    p.add_argument("--out", default="bench/results")
    p.add_argument("--plot-only", action="store_true", help="redraw from the existing CSV")
    args = p.parse_args()
    args.methods = [m for m in args.methods.split(",") if m]
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, "scaling.csv")
    if args.plot_only:
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
    else:
        rows = measure(args)
        with open(path, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=["method", "workers", "size", "seed", "count",
                                              "seconds"])
            w.writeheader()
            w.writerows(rows)
    plot(rows, args.out, 1024)
    print(f"wrote {path} and the plots in {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
