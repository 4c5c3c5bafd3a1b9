#!/usr/bin/python3
"""Side-by-side figures of the tool: speed-ups, scaling, memory, references.

Builds two release trees from this checkout: the tool as shipped, with the
Google Benchmark programs, and the plain reading (PRIMESEARCH_LITERAL: the
plain sieve and the plain trial-division loop). Then it runs, with fixed
seeds and a few repetitions each:

- one full trial-division pass on a survivor, fast and plain, by size;
- the whole simple search, fast and plain, same seeds and sizes (the two
  must report the same count and prime);
- the table build against primesieve's single-threaded count to 1e8;
- threaded and omp on every hardware thread and mpi with cores+1 processes,
  candidates per second against simple's rate times the worker count, at
  1024 bits (the goal) and 2048 bits;
- the peak resident memory of one process of each method at 2048 bits;
- threaded on every core against `openssl prime -generate -bits 2048`,
  whole processes, median of 7 each.

and prints the figures as a Markdown table. A method that the tool does not
offer gets "n/a". The machine is described by lscpu and the load average.

  bench/compare.py                  # everything, a few minutes
  bench/compare.py --quick          # fewer seeds and repetitions
  bench/compare.py --parts scaling  # only some of the figures
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPORT = re.compile(r"processed (\d+) numbers in (\S+) seconds \((\S+) n/s\)\n")
MPI_ENV = {
    "OMPI_ALLOW_RUN_AS_ROOT": "1",
    "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
    "OMPI_MCA_rmaps_base_oversubscribe": "1",
}
PARTS = ["passes", "searches", "table", "scaling", "memory", "openssl"]
PASS_GOALS = {64: 20, 256: 10, 1024: 7, 2048: 5, 4096: 5}
SEARCH_GOALS = {64: 15, 256: 8, 1024: 6, 2048: 4}


def log(text):
    print(text, file=sys.stderr, flush=True)


def build(directory, *options):
    log(f"building {directory}")
    subprocess.run(["cmake", "-S", ROOT, "-B", directory, "-DCMAKE_BUILD_TYPE=Release",
                    "-DPRIMESEARCH_TESTS=OFF", *options], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", directory, "-j", str(min(6, os.cpu_count() or 1))],
                   check=True, stdout=subprocess.DEVNULL)


def tool_command(binary, method, size, seed, workers=None):
    args = [f"method={method}", f"size={size}", f"seed={seed}"]
    env = dict(os.environ)
    if method == "threaded" and workers:
        args.append(f"threads={workers}")
    if method == "omp" and workers:
        env["OMP_NUM_THREADS"] = str(workers)
    if method == "mpi":
        env.update(MPI_ENV)
        return ["mpiexec", "-n", str((workers or 1) + 1), binary] + args, env
    return [binary] + args, env


def run_tool(binary, method, size, seed, workers=None, output=None):
    """(count, seconds as reported, prime or None)."""
    cmd, env = tool_command(binary, method, size, seed, workers)
    if output:
        cmd.append(f"output={output}")
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
    match = REPORT.fullmatch(out)
    if not match:
        sys.exit(f"unexpected report from {' '.join(cmd)}: {out!r}")
    prime = None
    if output:
        with open(output) as f:
            prime = f.read()
    return int(match.group(1)), float(match.group(2)), prime


def offers(binary, method):
    cmd, env = tool_command(binary, method, 32, 1, 1)
    return subprocess.run(cmd, env=env, capture_output=True).returncode == 0


def google_benchmark(binary, pattern, repetitions):
    """name -> median processor time in milliseconds: on a shared machine
    that is steadier than the wall clock, and these programs run one thread."""
    out = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_format=json",
                          f"--benchmark_repetitions={repetitions}",
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    result = {}
    for b in json.loads(out)["benchmarks"]:
        # One repetition gives no aggregates, only the run itself.
        if b.get("aggregate_name", "median") == "median":
            name = b["run_name"].split("/iterations")[0]
            result[name] = b["cpu_time"] * scale[b["time_unit"]]
    return result


def ratio(a, b):
    return a / b if b else float("nan")


def pass_speedups(fast_bench, repetitions):
    log("full passes")
    fast = google_benchmark(fast_bench, "BM_full_pass/", repetitions)
    plain = google_benchmark(fast_bench, "BM_full_pass_reference/", max(2, repetitions // 2))
    rows = []
    for size, goal in PASS_GOALS.items():
        f = fast.get(f"BM_full_pass/{size}")
        p = plain.get(f"BM_full_pass_reference/{size}")
        rows.append((f"full pass on a survivor, {size} bits", f"{p:.1f} ms plain, {f:.2f} ms fast",
                     f"{ratio(p, f):.1f}x", f">= {goal}x"))
    return rows


def search_speedups(fast_tool, plain_tool, seeds, scratch):
    rows = []
    for size, goal in SEARCH_GOALS.items():
        totals = {"fast": 0.0, "plain": 0.0}
        for seed in seeds:
            log(f"simple size={size} seed={seed}, fast and plain")
            answers = {}
            for name, binary in (("fast", fast_tool), ("plain", plain_tool)):
                count, seconds, prime = run_tool(binary, "simple", size, seed,
                                                 output=os.path.join(scratch, f"{name}.txt"))
                totals[name] += seconds
                answers[name] = (count, prime)
            if answers["fast"] != answers["plain"]:
                sys.exit(f"fast and plain answers differ at size {size} seed {seed}")
        rows.append((f"whole simple search, {size} bits, seeds {seeds[0]}-{seeds[-1]}",
                     f"{totals['plain']:.2f} s plain, {totals['fast']:.2f} s fast",
                     f"{ratio(totals['plain'], totals['fast']):.1f}x", f">= {goal}x"))
    return rows


def table_build(fast_bench, repetitions):
    log("table build")
    ours = google_benchmark(fast_bench, "BM_init_small_primes$|BM_build_trial_table", repetitions)
    sieve = []
    for _ in range(repetitions):
        out = subprocess.run(["primesieve", "1e8", "-t1", "--time", "-q"], capture_output=True,
                             text=True, check=True).stdout
        sieve.append(1e3 * float(re.search(r"Seconds: (\S+)", out).group(1)))
    reference = statistics.median(sieve)
    total = ours["BM_init_small_primes"]
    pairs = ours["BM_build_trial_table"]
    return [("table build (init_small_primes, bitset and pairs) against primesieve 1e8 -t1",
             f"{total:.1f} ms (pairs {pairs:.1f} ms), primesieve {reference:.1f} ms",
             f"{ratio(total, reference):.2f}x", "<= 2x"),
            ("bitset alone against primesieve 1e8 -t1",
             f"{total - pairs:.1f} ms", f"{ratio(total - pairs, reference):.2f}x", "<= 2x")]


def rate(binary, method, size, seeds, workers=None, overhead=0.0):
    """Candidates per second over all seeds; overhead seconds are taken off
    each run's reported time."""
    count = 0
    seconds = 0.0
    for seed in seeds:
        log(f"{method} workers={workers} size={size} seed={seed}")
        c, s, _ = run_tool(binary, method, size, seed, workers)
        count += c
        seconds += max(s - overhead, 1e-3)
    return count / seconds if seconds else float("nan")


def mpi_overhead(tool, workers):
    """The reported seconds of an mpi run whose search takes microseconds:
    MPI_Init and MPI_Finalize, which the timed span includes."""
    return statistics.median(run_tool(tool, "mpi", 32, seed, workers)[1] for seed in (1, 2, 3))


def scaling(tool, seeds, available):
    cores = os.cpu_count() or 1
    rows = []
    for size in (1024, 2048):
        goal = ">= 0.8" if size == 1024 else "(no goal)"
        base = rate(tool, "simple", size, seeds)
        for method in ("threaded", "omp", "mpi"):
            label = (f"{method}, {cores} threads, {size} bits" if method != "mpi"
                     else f"mpi, {cores + 1} processes ({cores} workers), {size} bits")
            label += ": rate / (simple x workers)"
            if method not in available:
                rows.append((label, "method not built", "n/a", goal))
                continue
            r = rate(tool, method, size, seeds, cores)
            rows.append((label, f"{r:.0f} n/s against {base:.1f} n/s x {cores} "
                         f"(load {os.getloadavg()[0]:.0f})",
                         f"{r / (base * cores):.2f}", goal))
            if method == "mpi":
                overhead = mpi_overhead(tool, cores)
                r = rate(tool, method, size, seeds, cores, overhead)
                rows.append((label.replace(": rate", ", without MPI start-up and shut-down: rate"),
                             f"{r:.0f} n/s ({overhead:.2f} s taken off each run)",
                             f"{r / (base * cores):.2f}", "(diagnostic)"))
    return rows


def peak_memory(tool, available):
    rows = []
    cores = os.cpu_count() or 1
    for method in ("simple", "threaded", "omp", "mpi"):
        label = f"peak resident memory of one process, {method}, 2048 bits"
        if method not in available:
            rows.append((label, "method not built", "n/a", "<= 96 MB"))
            continue
        log(f"memory of {method}")
        cmd, env = tool_command(tool, method, 2048, 1, cores)
        err = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, capture_output=True,
                             text=True, check=True).stderr
        kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
        rows.append((label, f"{kb / 1024:.1f} MB", f"{kb / 1024:.1f} MB", "<= 96 MB"))
    return rows


def wall(cmd, env=None):
    start = time.perf_counter()
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def against_openssl(tool, available, runs=7):
    cores = os.cpu_count() or 1
    ssl = statistics.median(wall(["openssl", "prime", "-generate", "-bits", "2048"])
                            for _ in range(runs))
    rows = []
    for method in ("threaded", "omp"):
        label = f"{method} on {cores} threads, a 2048-bit prime, whole process, median of {runs}"
        goal = "<= 1x" if method == "threaded" else "(no goal)"
        if method not in available:
            rows.append((label, "method not built", "n/a", goal))
            continue
        log(f"{method} against openssl")
        times = []
        for seed in range(1, runs + 1):
            cmd, env = tool_command(tool, method, 2048, seed, cores)
            times.append(wall(cmd, env))
        ours = statistics.median(times)
        rows.append((label + " against openssl prime -generate -bits 2048",
                     f"{ours:.2f} s, openssl {ssl:.2f} s", f"{ratio(ours, ssl):.2f}x", goal))
    return rows


def machine(load_before):
    out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout

    def field(name):
        match = re.search(rf"^{name}:\s+(.*)$", out, re.MULTILINE)
        return match.group(1).strip() if match else "?"

    return (f"{field('Model name')} (family {field('CPU family')}, model {field('Model')}), "
            f"{os.cpu_count()} hardware threads, L2 {field('L2 cache')}, L3 {field('L3 cache')}; "
            f"load average {load_before:.1f} before the run, {os.getloadavg()[0]:.1f} after")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "compare"))
    p.add_argument("--quick", action="store_true", help="one seed per cell, fewer repetitions")
    p.add_argument("--parts", default=",".join(PARTS),
                   help="comma-separated subset of " + ",".join(PARTS))
    args = p.parse_args()
    # A search is long or short by luck of its seed: six even it out.
    seeds = [1] if args.quick else [1, 2, 3, 4, 5, 6]
    scaling_seeds = [1, 2] if args.quick else [1, 2, 3, 4, 5, 6]
    repetitions = 3 if args.quick else 5

    load_before = os.getloadavg()[0]
    fast_dir = os.path.join(args.build, "fast")
    plain_dir = os.path.join(args.build, "plain")
    build(fast_dir, "-DPRIMESEARCH_BENCH=ON")
    build(plain_dir, "-DPRIMESEARCH_LITERAL=ON")
    fast_tool = os.path.join(fast_dir, "primesearch")
    plain_tool = os.path.join(plain_dir, "primesearch")
    fast_bench = os.path.join(fast_dir, "primesearch_bench")
    available = {m for m in ("simple", "threaded", "omp", "mpi") if offers(fast_tool, m)}

    parts = args.parts.split(",")
    rows = []
    if "passes" in parts:
        rows += pass_speedups(fast_bench, repetitions)
    if "searches" in parts:
        rows += search_speedups(fast_tool, plain_tool, seeds, args.build)
    if "table" in parts:
        rows += table_build(fast_bench, repetitions)
    if "scaling" in parts:
        rows += scaling(fast_tool, scaling_seeds, available)
    if "memory" in parts:
        rows += peak_memory(fast_tool, available)
    if "openssl" in parts:
        rows += against_openssl(fast_tool, available)

    print(f"Machine: {machine(load_before)}\n")
    print("| figure | measured | result | goal |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
