#!/usr/bin/python3
"""Side-by-side figures of the tool: both trial-division passes, the plain reading, references.

Builds three release trees from this checkout under --build: the tool as
shipped with the Google Benchmark programs ("fast": the vector pass where
the CPU has AVX2 and FMA), the same with -DPRIMESEARCH_SCALAR_PASS=ON
("scalar"), and the plain reading (-DPRIMESEARCH_LITERAL=ON: the plain
sieve and the plain trial-division loop). Then it measures, in one run:

  passes     one full trial-division pass on a survivor, scalar, vector and
             plain, by size from 32 to 8192 bits: ms per pass and TSC cycles
             per limb per prime (Google Benchmark, processor time);
  searches   the whole simple search, vector, scalar and plain, same seed
             and size (all three must report the same count and prime); a
             repetition of a search shorter than 20 x --min-seconds is a
             batch of runs lasting that long, and counts their mean;
  table      the table build (init_small_primes: bitset and the chosen
             pass's table) against primesieve 1e8 -t1;
  memory     peak resident memory of one process of each method, 2048 bits;
  scaling    threaded and omp on every core at 2048 bits: total count over
             total seconds against simple's rate times the cores;
  openssl    threaded on every core against openssl prime -generate.

Every figure is a median with its spread (min-max over seeds and
repetitions; for a ratio, the lowest and highest ratio the single runs
allow). A figure from fewer than --min-repetitions repetitions, from fewer
than --min-seeds seeds where seeds differ (scaling), or whose median run is
shorter than --min-seconds is printed marked "unreliable" with the reason.
The tool's clock ticks in milliseconds, hence the default of 0.05 s.

The Markdown table goes to standard output, and to --out FILE if given;
nothing is written anywhere else but the build directory. Progress goes to
standard error.

  bench/compare.py                          # everything, about half an hour
  bench/compare.py --quick                  # fewer seeds and repetitions
  bench/compare.py --parts passes,searches  # only some of the figures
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
PARTS = ["passes", "searches", "table", "memory", "scaling", "openssl"]
PASS_SIZES = [32, 64, 128, 256, 512, 1024, 2048, 4096, 8192]
PLAIN_PASS_SIZES = [64, 256, 1024, 2048, 4096]
# vector pass against the scalar pass
PASS_GOALS = {64: 1.5, 256: 2.2, 1024: 2.3, 2048: 2.3, 4096: 2.3}
# size: (seed, goal of the shipped tool against the plain reading)
SEARCHES = {64: (12345, 30), 256: (3, 20), 1024: (7, 13), 2048: (5, 8)}


def log(text):
    print(text, file=sys.stderr, flush=True)


class Figure:
    """A median and its range, with the reasons it may be unreliable."""

    def __init__(self, values, low=None, high=None, reasons=()):
        self.median = statistics.median(values) if values else float("nan")
        self.low = min(values) if low is None else low
        self.high = max(values) if high is None else high
        self.reasons = [r for r in reasons if r]

    def text(self, fmt, unit=""):
        out = f"{self.median:{fmt}}{unit} ({self.low:{fmt}}-{self.high:{fmt}})"
        if self.reasons:
            out += " **unreliable: " + "; ".join(self.reasons) + "**"
        return out


def ratio(numerator, denominator):
    """The ratio of two figures: median over median, ranged by the extremes."""
    fig = Figure([numerator.median / denominator.median],
                 numerator.low / denominator.high, numerator.high / denominator.low,
                 numerator.reasons + denominator.reasons)
    fig.reasons = sorted(set(fig.reasons))
    return fig


def checks(args, repetitions, seconds=None, seeds=None):
    """Reasons a figure from these runs is unreliable."""
    reasons = []
    if repetitions < args.min_repetitions:
        reasons.append(f"{repetitions} repetitions, fewer than {args.min_repetitions}")
    if seeds is not None and seeds < args.min_seeds:
        reasons.append(f"{seeds} seeds, fewer than {args.min_seeds}")
    if seconds is not None and statistics.median(seconds) < args.min_seconds:
        reasons.append(f"median run {statistics.median(seconds):.3f} s, "
                       f"under {args.min_seconds} s")
    return reasons


def build(directory, *options):
    log(f"building {directory}")
    subprocess.run(["cmake", "-S", ROOT, "-B", directory, "-DCMAKE_BUILD_TYPE=Release",
                    "-DPRIMESEARCH_TESTS=OFF", *options], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", directory, "-j", str(min(8, os.cpu_count() or 1))],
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
        sys.exit(f"compare.py: unexpected report from {' '.join(cmd)}: {out!r}")
    prime = None
    if output:
        with open(output) as f:
            prime = f.read()
    return int(match.group(1)), float(match.group(2)), prime


def offers(binary, method):
    cmd, env = tool_command(binary, method, 32, 1, 1)
    return subprocess.run(cmd, env=env, capture_output=True).returncode == 0


def google_benchmark(binary, pattern, repetitions):
    """name -> (processor milliseconds of each repetition, the counter
    cycles/limb/prime of each). Processor time is steadier than the wall
    clock on a shared machine, and these programs run one thread."""
    out = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_format=json",
                          f"--benchmark_repetitions={repetitions}"],
                         capture_output=True, text=True, check=True).stdout
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"].split("/iterations")[0]
        times, cycles = result.setdefault(name, ([], []))
        times.append(b["cpu_time"] * scale[b["time_unit"]])
        if "cycles/limb/prime" in b:
            cycles.append(b["cycles/limb/prime"])
    return result


def pass_figures(args, bench):
    log("full passes")
    fast = google_benchmark(bench, "BM_(scalar|vector)_pass/", args.repetitions)
    plain_reps = max(1, args.repetitions // 2)
    plain = google_benchmark(bench, "BM_full_pass_reference/", plain_reps)
    rows = []
    for size in PASS_SIZES:
        scalar = fast.get(f"BM_scalar_pass/{size}")
        vector = fast.get(f"BM_vector_pass/{size}")
        if not scalar:
            continue
        reps = checks(args, len(scalar[0]))
        s_ms, s_cyc = Figure(scalar[0], reasons=reps), Figure(scalar[1], reasons=reps)
        measured = f"scalar {s_ms.text('.2f', ' ms')}, {s_cyc.text('.2f')} cycles/limb/prime"
        result, goal = "vector pass not on this CPU", "n/a"
        if vector:
            v_ms = Figure(vector[0], reasons=checks(args, len(vector[0])))
            v_cyc = Figure(vector[1], reasons=v_ms.reasons)
            measured += f"; vector {v_ms.text('.2f', ' ms')}, {v_cyc.text('.2f')} cycles/limb/prime"
            result = ratio(s_ms, v_ms).text(".2f", "x")
            goal = f">= {PASS_GOALS[size]}x" if size in PASS_GOALS else "(no goal)"
        rows.append((f"full pass on a survivor, {size} bits: vector against scalar",
                     measured, result, goal))
        p = plain.get(f"BM_full_pass_reference/{size}")
        if p:
            p_ms = Figure(p[0], reasons=checks(args, len(p[0])))
            best = v_ms if vector else s_ms
            rows.append((f"full pass on a survivor, {size} bits: plain loop against the chosen pass",
                         f"plain {p_ms.text('.1f', ' ms')}", ratio(p_ms, best).text(".1f", "x"),
                         "(no goal)"))
    return rows


def search_figures(args, tools, scratch):
    """A repetition of a search shorter than 20 x --min-seconds is a batch
    of runs lasting that long in all, their mean its figure: the tool's
    1 ms tick then counts for little."""
    rows = []
    for size, (seed, goal) in SEARCHES.items():
        answers = {}
        batch = {}
        for name, binary in tools.items():
            log(f"simple size={size} seed={seed} {name}, first run")
            count, s, prime = run_tool(binary, "simple", size, seed,
                                       output=os.path.join(scratch, f"{name}.txt"))
            answers[name] = (count, prime)
            batch[name] = min(500, max(1, int(20 * args.min_seconds / max(s, 1e-3)) + 1))
        if len(set(answers.values())) != 1:
            sys.exit(f"compare.py: the builds' answers differ at size {size} seed {seed}")
        seconds = {name: [] for name in tools}
        for repeat in range(args.repetitions):
            for name, binary in tools.items():
                log(f"simple size={size} seed={seed} {name}, repetition {repeat + 1}, "
                    f"{batch[name]} runs")
                runs = [run_tool(binary, "simple", size, seed)[1] for _ in range(batch[name])]
                seconds[name].append(sum(runs) / len(runs))
        figs = {name: Figure(s, reasons=checks(args, len(s), [v * batch[name] for v in s]))
                for name, s in seconds.items()}
        measured = ", ".join(f"{name} {fig.text('.4f', ' s')}"
                             + (f" (mean of {batch[name]} runs each)" if batch[name] > 1 else "")
                             for name, fig in figs.items())
        label = f"whole simple search, {size} bits, seed {seed} ({answers['fast'][0]} candidates)"
        rows.append((label + ": shipped against the plain reading", measured,
                     ratio(figs["plain"], figs["fast"]).text(".1f", "x"), f">= {goal}x"))
        rows.append((label + ": vector pass against scalar pass", "",
                     ratio(figs["scalar"], figs["fast"]).text(".2f", "x"), "(no goal)"))
    return rows


def table_figures(args, bench):
    log("table build")
    ours = google_benchmark(bench, "BM_init_small_primes$|BM_build_(trial|group)_table",
                            args.repetitions)
    sieve = []
    for _ in range(max(args.repetitions, 5)):
        out = subprocess.run(["primesieve", "1e8", "-t1", "--time", "-q"], capture_output=True,
                             text=True, check=True).stdout
        sieve.append(1e3 * float(re.search(r"Seconds: (\S+)", out).group(1)))
    reference = Figure(sieve, reasons=checks(args, len(sieve)))
    total = ours["BM_init_small_primes"][0]
    init = Figure(total, reasons=checks(args, len(total)))
    rows = [("table build (init_small_primes: bitset and the chosen pass's table) "
             "against primesieve 1e8 -t1",
             f"{init.text('.1f', ' ms')}, primesieve {reference.text('.1f', ' ms')}",
             ratio(init, reference).text(".2f", "x"), "<= 2x")]
    for name, what in (("BM_build_group_table", "groups of the vector pass"),
                       ("BM_build_trial_table", "pairs of the scalar pass")):
        if name in ours:
            rows.append((f"{what} alone, derived from the bitset",
                         Figure(ours[name][0]).text(".1f", " ms"), "", "(diagnostic)"))
    return rows


def peak_memory(args, tools, available):
    rows = []
    cores = os.cpu_count() or 1
    for method in ("simple", "threaded", "omp", "mpi"):
        if method not in available:
            continue
        for name in ("fast", "scalar"):
            label = f"peak resident memory of one process, {method}, 2048 bits, {name} build"
            log(f"memory of {method}, {name}")
            cmd, env = tool_command(tools[name], method, 2048, 1, cores)
            err = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, capture_output=True,
                                 text=True, check=True).stderr
            kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
            goal = "<= 32 MB" if method == "simple" and name == "fast" else "(no goal)"
            rows.append((label, "one run", f"{kb / 1024:.1f} MB", goal))
    return rows


def rate(binary, method, size, seeds, workers=None):
    """Total count over total seconds, and each seed's rate."""
    counts, seconds = [], []
    for seed in seeds:
        log(f"{method} workers={workers} size={size} seed={seed}")
        c, s, _ = run_tool(binary, method, size, seed, workers)
        counts.append(c)
        seconds.append(max(s, 1e-3))
    singles = [c / s for c, s in zip(counts, seconds)]
    return sum(counts) / sum(seconds), singles, seconds


def scaling_figures(args, tool, available):
    cores = os.cpu_count() or 1
    size = 2048
    base, base_singles, base_seconds = rate(tool, "simple", size, args.seeds)
    # One run per seed: the seeds are the repetitions.
    simple = Figure([base], min(base_singles), max(base_singles),
                    checks(args, len(args.seeds), base_seconds, len(args.seeds)))
    rows = []
    for method in ("threaded", "omp"):
        label = (f"{method}, {cores} threads, {size} bits, seeds {args.seeds[0]}-{args.seeds[-1]}: "
                 "rate / (simple x cores)")
        if method not in available:
            rows.append((label, "method not built", "n/a", ">= 0.85"))
            continue
        r, singles, seconds = rate(tool, method, size, args.seeds, cores)
        fig = Figure([r], min(singles), max(singles),
                     checks(args, len(args.seeds), seconds, len(args.seeds)))
        ideal = Figure([simple.median * cores], simple.low * cores, simple.high * cores,
                       simple.reasons)
        rows.append((label, f"{fig.text('.0f', ' n/s')} against simple "
                     f"{simple.text('.1f', ' n/s')} x {cores} (load {os.getloadavg()[0]:.0f})",
                     ratio(fig, ideal).text(".2f"), ">= 0.85"))
    return rows


def wall(cmd, env=None):
    start = time.perf_counter()
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def against_openssl(args, tool, available):
    if "threaded" not in available:
        return []
    cores = os.cpu_count() or 1
    runs = max(args.repetitions, 3)
    log("openssl")
    ssl = [wall(["openssl", "prime", "-generate", "-bits", "2048"]) for _ in range(runs)]
    ours = []
    for seed in range(1, runs + 1):
        cmd, env = tool_command(tool, "threaded", 2048, seed, cores)
        ours.append(wall(cmd, env))
    a = Figure(ours, reasons=checks(args, runs, ours))
    b = Figure(ssl, reasons=checks(args, runs, ssl))
    return [(f"threaded on {cores} threads, a 2048-bit prime, whole process, seeds 1-{runs}, "
             "against openssl prime -generate -bits 2048",
             f"{a.text('.2f', ' s')}, openssl {b.text('.2f', ' s')}",
             ratio(a, b).text(".2f", "x"), "(no goal)")]


def machine(load_before):
    out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout

    def field(name):
        match = re.search(rf"^{name}:\s+(.*)$", out, re.MULTILINE)
        return match.group(1).strip() if match else "?"

    return (f"{field('Model name')} (family {field('CPU family')}, model {field('Model')}), "
            f"{os.cpu_count()} hardware threads, L2 {field('L2 cache')}, L3 {field('L3 cache')}; "
            f"load average {load_before:.1f} before the run, {os.getloadavg()[0]:.1f} after")


def seed_range(text):
    first, _, last = text.partition("-")
    return list(range(int(first), int(last or first) + 1))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0], epilog=__doc__.split("\n\n", 1)[1],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build", "compare"),
                   help="directory for the three build trees and scratch files "
                        "(default build/compare)")
    p.add_argument("--parts", default=",".join(PARTS),
                   help="comma-separated subset of " + ",".join(PARTS) + " (default all)")
    p.add_argument("--repetitions", type=int, default=5,
                   help="repetitions of each pass, search and table build (default 5)")
    p.add_argument("--seeds", type=seed_range, default=seed_range("1-20"),
                   help="seeds of the scaling runs, FIRST-LAST (default 1-20: a racy search "
                        "needs many)")
    p.add_argument("--quick", action="store_true",
                   help="3 repetitions and seeds 1-3: a first look, figures marked unreliable "
                        "where that is too little")
    p.add_argument("--min-repetitions", type=int, default=3,
                   help="fewer repetitions mark a figure unreliable (default 3)")
    p.add_argument("--min-seeds", type=int, default=10,
                   help="fewer seeds mark a scaling figure unreliable (default 10)")
    p.add_argument("--min-seconds", type=float, default=0.05,
                   help="a median run shorter than this, in seconds, marks a figure "
                        "unreliable (default 0.05: 50 ticks of the tool's clock)")
    p.add_argument("--out", help="also write the Markdown table into this file")
    args = p.parse_args()
    if args.quick:
        args.repetitions = 3
        args.seeds = [1, 2, 3]
    parts = args.parts.split(",")
    unknown = set(parts) - set(PARTS)
    if unknown:
        p.error(f"unknown parts: {','.join(sorted(unknown))}")

    load_before = os.getloadavg()[0]
    dirs = {name: os.path.join(args.build, name) for name in ("fast", "scalar", "plain")}
    build(dirs["fast"], "-DPRIMESEARCH_BENCH=ON")
    build(dirs["scalar"], "-DPRIMESEARCH_SCALAR_PASS=ON")
    build(dirs["plain"], "-DPRIMESEARCH_LITERAL=ON")
    tools = {name: os.path.join(d, "primesearch") for name, d in dirs.items()}
    bench = os.path.join(dirs["fast"], "primesearch_bench")
    available = {m for m in ("simple", "threaded", "omp", "mpi") if offers(tools["fast"], m)}

    rows = []
    if "passes" in parts:
        rows += pass_figures(args, bench)
    if "searches" in parts:
        rows += search_figures(args, tools, args.build)
    if "table" in parts:
        rows += table_figures(args, bench)
    if "memory" in parts:
        rows += peak_memory(args, tools, available)
    if "scaling" in parts:
        rows += scaling_figures(args, tools["fast"], available)
    if "openssl" in parts:
        rows += against_openssl(args, tools["fast"], available)

    lines = [f"Machine: {machine(load_before)}", "",
             "Each figure: median (min-max over repetitions and seeds).", "",
             "| figure | measured | result | goal |", "|---|---|---|---|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
