#!/usr/bin/python3
"""Side-by-side figures of the tool: every trial-division pass, the plain reading, references.

Builds two release trees from this checkout under --build: the tool as
shipped with the Google Benchmark programs ("fast", which holds every pass
this CPU runs, the fastest picked), and the plain reading
(-DPRIMESEARCH_LITERAL=ON: the plain sieve and the plain trial-division
loop). Then it measures, in one run:

  passes     one full trial-division pass on a survivor by every pass row
             the CPU runs and by the plain loop, by size from 32 to 8192
             bits: ms per pass and TSC cycles per limb per prime (Google
             Benchmark, processor time);
  searches   the whole simple search, shipped and plain, same seed and size
             (both must report the same count and prime); a repetition of a
             search shorter than a second is a batch of runs lasting about
             that long, and counts their mean;
  table      the table build (init_small_primes: bitset and the groups
             the passes read) against primesieve 1e8 -t1;
  memory     peak resident memory of one process of each method, 2048 bits;
  scaling    threaded and omp on every core at 2048 bits: total count over
             total seconds against simple's rate times the cores;
  openssl    threaded on every core against openssl prime -generate;
  against    with --against REV: whole searches of this checkout against a
             build of commit REV, run in turn (A B A B, the order swapped
             from seed to seed): simple at 2048 bits seeds 1-40 and 4096
             bits seeds 1-20 (same count and prime demanded), threaded and
             omp on every core at 2048 bits seeds 1-60; REV's total seconds
             over this checkout's.

Every figure is a median with its spread (min-max over seeds and
repetitions; for a ratio, the lowest and highest ratio the single runs
allow), marked "unreliable" with the reason by the rule of
bench/harness.py: too few repetitions or seeds, a median run too short, or
seeds whose mean count lies far from the expected.

The Markdown table goes to standard output and to compare.md in the output
directory (build/compare, or bench/results with --results). Progress goes
to standard error.

  bench/compare.py                          # everything, about half an hour
  bench/compare.py --quick                  # fewer seeds and repetitions
  bench/compare.py --parts passes,searches  # only some of the figures
  bench/compare.py --parts against --against ee3c430   # against an older build
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
import harness  # noqa: E402

PASS_SIZES = [32, 64, 128, 256, 512, 1024, 2048, 4096, 8192]
# the fastest row against the portable pass
PASS_GOALS = {64: 1.5, 256: 2.2, 1024: 2.3, 2048: 2.3, 4096: 2.3}
# size: (seed, goal of the shipped tool against the plain reading)
SEARCHES = {64: (12345, 30), 256: (3, 20), 1024: (7, 13), 2048: (5, 20)}
# A repetition of a search shorter than this is a batch of runs lasting about as long.
BATCH_SECONDS = 20 * harness.MIN_SECONDS


def figure(values, seconds=None, marked=True, **sample):
    """The median of VALUES with their range; MARKED: held to the unreliable
    rule, VALUES being repetitions and SECONDS, if given, their runs'."""
    problem = harness.unreliable(seconds, repeats=len(values), **sample) if marked else None
    return harness.Figure(statistics.median(values), min(values), max(values), problem)


def text(fig, fmt, unit=""):
    out = f"{fig.value:{fmt}}{unit} ({fig.low:{fmt}}-{fig.high:{fmt}})"
    return out + (f" **unreliable: {fig.problem}**" if fig.problem else "")


def ratio(numerator, denominator):
    """The ratio of two figures: median over median, ranged by the extremes."""
    problems = sorted({p for f in (numerator, denominator) if f.problem
                       for p in f.problem.split("; ")})
    return harness.Figure(numerator.value / denominator.value,
                          numerator.low / denominator.high, numerator.high / denominator.low,
                          "; ".join(problems) or None)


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
        times, cycles = result.setdefault(b["run_name"].split("/iterations")[0], ([], []))
        times.append(b["cpu_time"] * scale[b["time_unit"]])
        if "cycles/limb/prime" in b:
            cycles.append(b["cycles/limb/prime"])
    return result


def pass_figures(args, tools):
    harness.log("full passes")
    fast = google_benchmark(args.bench, "BM_pass_", args.repeats)
    plain = google_benchmark(args.bench, "BM_full_pass_reference/", max(1, args.repeats // 2))
    rows = []
    for size in PASS_SIZES:
        # Every row this CPU ran, in the table's order: fastest first, portable last.
        ran = [(name.split("/")[0][len("BM_pass_"):], runs) for name, runs in fast.items()
               if name.endswith(f"/{size}")]
        if not ran:
            continue
        figs = {name: (figure(runs[0]), figure(runs[1])) for name, runs in ran}
        measured = "; ".join(f"{name} {text(ms, '.2f', ' ms')}, {text(cycles, '.2f')} cycles/limb/prime"
                             for name, (ms, cycles) in figs.items())
        chosen, portable = figs[ran[0][0]][0], figs["portable"][0]
        goal = f">= {PASS_GOALS[size]}x" if size in PASS_GOALS else "(no goal)"
        rows.append((f"full pass on a survivor, {size} bits: {ran[0][0]} against portable",
                     measured, text(ratio(portable, chosen), ".2f", "x"), goal))
        p = plain.get(f"BM_full_pass_reference/{size}")
        if p:
            p_ms = figure(p[0])
            rows.append((f"full pass on a survivor, {size} bits: plain loop against the chosen pass",
                         f"plain {text(p_ms, '.1f', ' ms')}", text(ratio(p_ms, chosen), ".1f", "x"),
                         "(no goal)"))
    return rows


def search_figures(args, tools):
    """A repetition of a search shorter than BATCH_SECONDS is a batch of
    runs lasting about that long, their mean its figure: the tool's 1 ms
    tick then counts for little."""
    rows = []
    for size, (seed, goal) in SEARCHES.items():
        answers, batch = {}, {}
        for name, tool in tools.items():
            harness.log(f"simple size={size} seed={seed} {name}, first run")
            output = os.path.join(args.build, f"{name}.txt")
            count, s = harness.run(tool, "simple", 1, size, seed, output)
            with open(output) as f:
                answers[name] = (count, f.read())
            batch[name] = min(500, max(1, int(BATCH_SECONDS / max(s, 1e-3)) + 1))
        if len(set(answers.values())) != 1:
            harness.fail(f"the builds' answers differ at size {size} seed {seed}")
        seconds = {name: [] for name in tools}
        for repeat in range(args.repeats):
            for name, tool in tools.items():
                harness.log(f"simple size={size} seed={seed} {name}, repetition {repeat + 1}, "
                            f"{batch[name]} runs")
                runs = [harness.run(tool, "simple", 1, size, seed)[1] for _ in range(batch[name])]
                seconds[name].append(sum(runs) / len(runs))
        figs = {name: figure(s, [v * batch[name] for v in s]) for name, s in seconds.items()}
        measured = ", ".join(f"{name} {text(fig, '.4f', ' s')}"
                             + (f" (mean of {batch[name]} runs each)" if batch[name] > 1 else "")
                             for name, fig in figs.items())
        label = f"whole simple search, {size} bits, seed {seed} ({answers['fast'][0]} candidates)"
        rows.append((label + ": shipped against the plain reading", measured,
                     text(ratio(figs["plain"], figs["fast"]), ".1f", "x"), f">= {goal}x"))
    return rows


def table_figures(args, tools):
    harness.log("table build")
    ours = google_benchmark(args.bench, "BM_init_small_primes$|BM_build_group_table",
                            args.repeats)
    sieve = []
    for _ in range(max(args.repeats, 5)):
        out = subprocess.run(["primesieve", "1e8", "-t1", "--time", "-q"], capture_output=True,
                             text=True, check=True).stdout
        sieve.append(1e3 * float(re.search(r"Seconds: (\S+)", out).group(1)))
    init, reference = figure(ours["BM_init_small_primes"][0]), figure(sieve)
    rows = [("table build (init_small_primes: bitset and the groups the passes read) "
             "against primesieve 1e8 -t1",
             f"{text(init, '.1f', ' ms')}, primesieve {text(reference, '.1f', ' ms')}",
             text(ratio(init, reference), ".2f", "x"), "<= 2x")]
    if "BM_build_group_table" in ours:
        rows.append(("groups of the passes alone, rebuilt from the bitset",
                     text(figure(ours["BM_build_group_table"][0], marked=False), ".1f", " ms"), "",
                     "(diagnostic)"))
    return rows


def peak_memory(args, tools):
    rows = []
    for method in (m for m in harness.METHODS if m in args.available):
        harness.log(f"memory of {method}")
        cmd, env = harness.command(tools["fast"], method, os.cpu_count() or 1, 2048, 1)
        err = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, capture_output=True,
                             text=True, check=True).stderr
        kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
        rows.append((f"peak resident memory of one process, {method}, 2048 bits",
                     "one run", f"{kb / 1024:.1f} MB",
                     "<= 32 MB" if method == "simple" else "(no goal)"))
    return rows


def rate(tool, method, size, seeds, workers=1):
    """A Figure: total count over total seconds, ranged by each seed's rate,
    held to the unreliable rule with simple's counts; and those counts."""
    counts, seconds = [], []
    for seed in seeds:
        harness.log(f"{method} workers={workers} size={size} seed={seed}")
        c, s = harness.run(tool, method, workers, size, seed)
        counts.append(c)
        seconds.append(max(s, 1e-3))
    singles = [c / s for c, s in zip(counts, seconds)]
    return harness.Figure(sum(counts) / sum(seconds), min(singles), max(singles)), seconds, counts


def scaling_figures(args, tools):
    cores, size = os.cpu_count() or 1, 2048
    simple, seconds, counts = rate(tools["fast"], "simple", size, args.seeds)
    # One run per seed: the seeds are the repetitions.
    sample = dict(seeds=len(args.seeds), size=size, seed_counts=counts)
    simple.problem = harness.unreliable(seconds, **sample)
    rows = []
    for method in ("threaded", "omp"):
        label = (f"{method}, {cores} threads, {size} bits, seeds "
                 f"{harness.number_text(args.seeds)}: rate / (simple x cores)")
        if method not in args.available:
            rows.append((label, "method not built", "n/a", ">= 0.85"))
            continue
        fig, seconds, _ = rate(tools["fast"], method, size, args.seeds, cores)
        fig.problem = harness.unreliable(seconds, **sample)
        ideal = harness.Figure(simple.value * cores, simple.low * cores, simple.high * cores,
                               simple.problem)
        rows.append((label, f"{text(fig, '.0f', ' n/s')} against simple "
                     f"{text(simple, '.1f', ' n/s')} x {cores} (load {harness.load():.0f})",
                     text(ratio(fig, ideal), ".2f"), ">= 0.85"))
    return rows


def wall(cmd, env=None):
    start = time.perf_counter()
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def against_openssl(args, tools):
    """Whole processes timed from outside: openssl prints no time of its own."""
    if "threaded" not in args.available:
        return []
    cores, runs = os.cpu_count() or 1, max(args.repeats, 3)
    harness.log("openssl")
    ssl = [wall(["openssl", "prime", "-generate", "-bits", "2048"]) for _ in range(runs)]
    ours = [wall(*harness.command(tools["fast"], "threaded", cores, 2048, seed))
            for seed in range(1, runs + 1)]
    a, b = figure(ours, ours), figure(ssl, ssl)
    return [(f"threaded on {cores} threads, a 2048-bit prime, whole process, seeds 1-{runs}, "
             "against openssl prime -generate -bits 2048",
             f"{text(a, '.2f', ' s')}, openssl {text(b, '.2f', ' s')}",
             text(ratio(a, b), ".2f", "x"), "(no goal)")]


# (method, size, seeds, goal of the older build's seconds over ours); every
# core for threaded and omp.
AGAINST = [("simple", 2048, range(1, 41), 2.3), ("simple", 4096, range(1, 21), 2.5),
           ("threaded", 2048, range(1, 61), 2.0), ("omp", 2048, range(1, 61), 2.0)]


def build_commit(directory, rev):
    """A Release tree of commit REV of this repository, its sources checked
    out beside it."""
    source = os.path.join(directory, "source")
    if not os.path.isdir(source):
        subprocess.run(["git", "-C", harness.ROOT, "worktree", "add", "--detach", source, rev],
                       check=True, capture_output=True)
    subprocess.run(["git", "-C", source, "checkout", "--detach", "-q", rev], check=True)
    tree = os.path.join(directory, "tree")
    harness.log(f"building {rev} in {tree}")
    subprocess.run(["cmake", "-S", source, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                    "-DPRIMESEARCH_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", tree, "-j", str(min(8, os.cpu_count() or 1)),
                    "--target", "primesearch"], check=True, stdout=subprocess.DEVNULL)
    return harness.Tool(os.path.join(tree, "primesearch"))


def against_figures(args, tools):
    if not args.against:
        return []
    other = build_commit(os.path.join(args.build, "against"), args.against)
    ours, cores, rows = tools["fast"], os.cpu_count() or 1, []
    for method, size, seeds, goal in AGAINST:
        if method not in args.available:
            continue
        workers = 1 if method == "simple" else cores
        seconds = {"ours": [], "other": []}
        for seed in seeds:
            order = (("ours", ours), ("other", other))
            answers = []
            for name, tool in order if seed % 2 else reversed(order):
                harness.log(f"{method} workers={workers} size={size} seed={seed} {name}")
                output = os.path.join(args.build, f"against-{name}.txt")
                count, s = harness.run(tool, method, workers, size, seed, output)
                with open(output) as f:
                    answers.append((count, f.read()))
                seconds[name].append(max(s, 1e-3))
            if method == "simple" and answers[0] != answers[1]:
                harness.fail(f"{args.against} and this checkout differ at size {size} seed {seed}")
        singles = [b / a for a, b in zip(seconds["ours"], seconds["other"])]
        total = harness.Figure(sum(seconds["other"]) / sum(seconds["ours"]), min(singles),
                               max(singles), harness.unreliable(seconds["ours"], seeds=len(seeds),
                                                                size=size))
        rows.append((f"{method}, {workers} worker{'s' if workers > 1 else ''}, {size} bits, seeds "
                     f"{harness.number_text(seeds)}: {args.against} over this checkout, total seconds",
                     f"{sum(seconds['other']):.2f} s against {sum(seconds['ours']):.2f} s",
                     text(total, ".2f", "x"), f">= {goal}x"))
    return rows


PARTS = {"passes": pass_figures, "searches": search_figures, "table": table_figures,
         "memory": peak_memory, "scaling": scaling_figures, "openssl": against_openssl,
         "against": against_figures}


def options(argv):
    p = harness.parser(__doc__)
    p.add_argument("--build", metavar="DIR", default=os.path.join(harness.ROOT, "build", "compare"),
                   help="first configure and build the two trees from this checkout in DIR "
                        "(DIR/fast, DIR/plain), then measure them; scratch files "
                        "go there too (default: build/compare)")
    harness.add_output_options(p, "build/compare")
    harness.add_sample_options(p, "1-20", repeats=5)
    p.add_argument("--parts", default=",".join(PARTS),
                   help="comma-separated subset of " + ",".join(PARTS) + " (default: all)")
    p.add_argument("--against", metavar="REV",
                   help="the commit whose build the part against measures this checkout against")
    p.add_argument("--quick", action="store_true",
                   help="3 repeats and seeds 1-3: a first look, figures marked unreliable "
                        "where that is too little")
    args = harness.finish_options(p, p.parse_args(argv))
    if args.quick:
        args.repeats, args.seeds = 3, [1, 2, 3]
    args.parts, args.build = args.parts.split(","), os.path.abspath(args.build)
    unknown = set(args.parts) - set(PARTS)
    if unknown:
        p.error(f"unknown parts: {','.join(sorted(unknown))}")
    return args


def main(argv):
    args = options(argv)
    load_before = harness.load()
    tools = {name: harness.build(os.path.join(args.build, name), option) for name, option in
             (("fast", "-DPRIMESEARCH_BENCH=ON"), ("plain", "-DPRIMESEARCH_LITERAL=ON"))}
    args.bench = os.path.join(tools["fast"].tree, "primesearch_bench")
    args.available = {m for m in harness.METHODS if harness.offers(tools["fast"], m)}
    rows = [row for name, part in PARTS.items() if name in args.parts for row in part(args, tools)]
    lines = [f"Machine: {harness.machine()}; load average {load_before:.1f} before the run, "
             f"{harness.load():.1f} after; {tools['fast'].commit()}.", "",
             "Each figure: median (min-max over repetitions and seeds).", "",
             "| figure | measured | result | goal |", "|---|---|---|---|"]
    out = "\n".join(lines + ["| " + " | ".join(row) + " |" for row in rows]) + "\n"
    print(out, end="")
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "compare.md"), "w") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1:])
