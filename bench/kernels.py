#!/usr/bin/python3
"""The kernels' runs: the benchmark program's rows, and this build against
another, pinned to one CPU and taken in turn (A B A B), as CSV files.

Each part writes one CSV (or, with --append, one more part of it) whose
comment lines name the command, the commits, the machine, the CPU it was
pinned to and the load; bench/kernel_figures.py writes the documents'
figures from them:

  rows        primesearch_bench with a filter: its own CSV, context and all
  passes      the trial-division passes, BM_pass_ROW/BITS: part,bits,row,ms,
              cycles_per_limb_per_prime (medians of the repetitions)
  pairs       one benchmark of this build against one of the other build, one
              process each in turn: session,pair,bits,new_us,before_us,ratio, or
              with --summary part,bits,new_ms,before_ms,ratio_median,ratio_low,
              ratio_high
  searches    simple searches of both builds in turn, each report line read and
              the primes compared: round,seed,new_count,new_seconds,before_count,
              before_seconds,prime_same
  every-core  simple, threaded and omp on every CPU, both builds in turn:
              build,method,seed,count,seconds
  yardstick   whole processes timed from outside in pairs: a search whose first
              candidate is prime against primesearch_gmp_rounds on that prime
              (GMP's 128 rounds alone), and simple against the plain reading
  start       process start to the first candidate: the tool at 32 bits, its
              start-up and error exit alone (bogus=1), and an empty program
              linked with the tool's shared libraries, against primesieve -t1
              1e8 and an empty program linked with none (and with the other
              build's libraries, with --against or --option), in turn

The other build is commit --against REV, or this checkout built with
--option=OPTION (a cmake option such as --option=-DPRIMESEARCH_PORTABLE=ON). A row this CPU
lacks is skipped by the benchmark program with a message: the runs of
bench/results made on a CPU with AVX-512 IFMA say so in their header, and
cannot be measured again on one without it.

  bench/kernels.py rows --filter 'BM_(rounds_batch|first_round|miller_rabin_prime)/' --repeats 3 --cpu 9 --results miller-rabin-rows
  bench/kernels.py pairs --against ee3c430 --counter --cpu 9 --results miller-rabin-8-bases
  bench/kernels.py searches --against ee3c430 --cpu 11 --results miller-rabin-8-bases-searches
"""
import json
import os
import re
import shlex
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
import compare  # noqa: E402
import harness  # noqa: E402
import machine  # noqa: E402
import runner  # noqa: E402


def header(args, argv, tools):
    cpu = f"pinned to CPU {args.cpu}" if args.cpu is not None else "not pinned"
    builds = "; ".join(f"{args.names.get(name, name)}: {tool.commit()}"
                       for name, tool in tools.items())
    return (f"# written by {harness.command_text(argv)}\n# {builds}\n"
            f"# {machine.machine()}, {harness.mask_text()}, {cpu}; load average "
            f"{machine.load()} at the start, "
            f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}\n")


def pinned(args, cmd):
    return (["taskset", "-c", str(args.cpu)] if args.cpu is not None else []) + cmd


def bench_program(tool):
    return os.path.join(tool.tree, "primesearch_bench")


# The benchmark program's CSV layout; its counters follow. Its own CSV writer
# aborts where a row skipped on this CPU lacks a counter that others have,
# so the runs are read as JSON and written in that layout here.
COLUMNS = ["name", "iterations", "real_time", "cpu_time", "time_unit", "bytes_per_second",
           "items_per_second", "label", "error_occurred", "error_message"]
NOT_COUNTERS = set(COLUMNS) | {"family_index", "per_family_instance_index", "run_name",
                               "run_type", "repetitions", "repetition_index", "threads",
                               "aggregate_name", "aggregate_unit"}


def gbench(args, tool, pattern, repeats, aggregates=True):
    """(command, the benchmark program's JSON) of one run of it."""
    cmd = pinned(args, [bench_program(tool), f"--benchmark_filter={pattern}",
                        f"--benchmark_min_time={args.min_time}",
                        f"--benchmark_repetitions={repeats}",
                        "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"]
                 + (["--benchmark_report_aggregates_only=true"] if aggregates else []))
    done = subprocess.run(cmd, capture_output=True, text=True, check=True)
    return cmd, json.loads(done.stdout)


def as_csv(data):
    """The run in the benchmark program's CSV layout, its context as comments."""
    counters = list(dict.fromkeys(k for b in data["benchmarks"] for k in b
                                  if k not in NOT_COUNTERS))
    lines = [f"# {k}: {v}" for k, v in data["context"].items() if not isinstance(v, (list, dict))]
    lines.append(",".join(COLUMNS + [f'"{c}"' for c in counters]))
    for b in data["benchmarks"]:
        values = [f'"{b["name"]}"'] + [str(b.get(k, "")) if k != "label" or k not in b
                                       else f'"{b[k]}"' for k in COLUMNS[1:8]]
        values += ["true", f'"{b["error_message"]}"'] if b.get("error_occurred") else ["", ""]
        if b.get("error_occurred"):
            values[1:5] = ["", "", "", ""]
        lines.append(",".join(values + [f"{b[c]:g}" if c in b else "" for c in counters]))
    return "\n".join(lines) + "\n"


def times(data):
    """name -> (milliseconds of processor time, counters) of every row that ran."""
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    return {b["name"]: (b["cpu_time"] * scale[b["time_unit"]],
                        {k: v for k, v in b.items() if k not in NOT_COUNTERS})
            for b in data["benchmarks"] if not b.get("error_occurred")}


def rows(args, tools, out):
    cmd, data = gbench(args, tools["new"], args.filter, args.repeats)
    out.write(f"# {shlex.join(cmd)}, written as CSV\n" + as_csv(data))


def passes(args, tools, out):
    _, data = gbench(args, tools["new"], "BM_pass_", args.repeats)
    out.write("part,bits,row,ms,cycles_per_limb_per_prime\n")
    found = times(data)
    order = {b["name"]: b["family_index"] for b in data["benchmarks"]}  # the table's order
    for name in sorted(found, key=lambda n: (int(re.sub(r"\D", "", n.split("/")[-1])), order[n])):
        ms, counters = found[name]
        match = re.fullmatch(r"BM_pass_(\w+)/(\d+)(_median)?", name)  # one repetition: no median
        if match and "cycles/limb/prime" in counters:
            out.write(f"pass,{match.group(2)},{match.group(1)},{ms:.3f},"
                      f"{counters['cycles/limb/prime']:.4f}\n")


def one_benchmark(args, tool, name):
    """Microseconds of one benchmark: its per_exp counter with --counter, else processor time."""
    _, data = gbench(args, tool, f"^{re.escape(name)}$", 1, aggregates=False)
    found = times(data).get(name) or runner.fail(f"{bench_program(tool)} runs no {name} here")
    return found[1]["per_exp"] * 1e6 if args.counter else found[0] * 1e3


def pairs(args, tools, out):
    by_size = {bits: [] for bits in args.sizes}
    if not args.summary:
        out.write("session,pair,bits,new_us,before_us,ratio\n")
    for pair in range(1, args.repeats + 1):
        for bits in args.sizes:
            new = one_benchmark(args, tools["new"], args.new.format(bits=bits))
            before = one_benchmark(args, tools["before"], args.before.format(bits=bits))
            by_size[bits].append((new, before, before / new))
            if not args.summary:
                out.write(f"{args.session},{pair},{bits},{new:g},{before:g},{before / new:.2f}\n")
    if args.summary:
        out.write("part,bits,new_ms,before_ms,ratio_median,ratio_low,ratio_high\n")
        for bits, found in by_size.items():
            new, before, ratio = zip(*found)
            out.write(f"ratio,{bits},{statistics.median(new) / 1e3:.3f},"
                      f"{statistics.median(before) / 1e3:.3f},{statistics.median(ratio):.2f},"
                      f"{min(ratio):.2f},{max(ratio):.2f}\n")


def search(args, tool, method, workers, size, seed, name):
    answer = os.path.join(args.build, f"{name}.txt")
    cmd, env = runner.command(tool, method, workers, size, seed, answer)
    done = subprocess.run(pinned(args, cmd) if workers == 1 else cmd, env=env,
                          capture_output=True, text=True, check=True)
    count, seconds = runner.parse_report(done.stdout)
    with open(answer) as f:
        return count, seconds, f.read()


def searches(args, tools, out):
    out.write("round,seed,new_count,new_seconds,before_count,before_seconds,prime_same\n")
    for round_ in range(1, args.repeats + 1):
        for seed in args.seeds:
            new, before = (search(args, tools[n], "simple", 1, args.size, seed, n)
                           for n in ("new", "before"))
            out.write(f"{round_},{seed},{new[0]},{new[1]:g},{before[0]},{before[1]:g},"
                      f"{'yes' if new[2] == before[2] else 'no'}\n")


def every_core(args, tools, out):
    out.write("build,method,seed,count,seconds\n")
    for seed in args.seeds:
        for name, tool in tools.items():
            for method in ("simple", "threaded", "omp"):
                workers = 1 if method == "simple" else machine.cpus()
                count, seconds, _ = search(args, tool, method, workers, args.size, seed, name)
                out.write(f"{args.names[name]},{method},{seed},{count},{seconds:g}\n")


def wall(args, cmd):
    """(seconds, standard output) of a whole process timed from outside; only
    the tool's bogus=1, its start-up and error exit alone, may fail."""
    start = time.perf_counter()
    out = subprocess.run(pinned(args, cmd), check="bogus=1" not in cmd, capture_output=True,
                         text=True).stdout
    return time.perf_counter() - start, out


def in_pairs(args, a, b):
    """[(a's run, b's run)] of whole processes run in turn."""
    return [(wall(args, a), wall(args, b)) for _ in range(args.repeats)]


def spread(values, fmt="{:.3f}"):
    return (f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}-"
            f"{fmt.format(max(values))})")


def yardstick(args, tools, out):
    own = ",a_reported_s,b,b_wall_s,b_own_ms" if args.own_clocks else ",b,b_wall_s"
    out.write(f"figure,size,seed,runs,a,a_wall_s{own},ratio_b_over_a\n")
    rounds = os.path.join(tools["new"].tree, "primesearch_gmp_rounds")
    others = [n for n in tools if n != "plain"]

    def line(figure, size, seed, a_name, a, b_name, b):
        found = in_pairs(args, a, b)
        a_s, b_s = [x[0] for x, _ in found], [y[0] for _, y in found]
        a_own = b_own = ""
        if args.own_clocks:  # the tool's report line; gmp_rounds prints "MS ms, VERDICT"
            a_own = f",{statistics.median(runner.parse_report(x[1])[1] for x, _ in found):.3f}"
            b_own = "," + (f"{statistics.median(float(y[1].split()[0]) for _, y in found):.1f}"
                           if b[0] == rounds else "")
        out.write(f"{figure},{size},{seed},{args.repeats},{a_name},{spread(a_s)}{a_own},"
                  f"{b_name},{spread(b_s)}{b_own},"
                  f"{spread([y / x for x, y in zip(a_s, b_s)], '{:.2f}')}\n")

    for size, seed in args.first_prime:
        prime = os.path.join(args.build, "prime.txt")
        search(args, tools["new"], "simple", 1, size, seed, "prime")
        for name in others:
            line("first_candidate_prime", size, seed, args.names[name],
                 runner.command(tools[name], "simple", 1, size, seed)[0], "gmp_rounds",
                 [rounds, prime, str(seed)])
    for name in others:
        line("simple_search", args.size, 5, args.names[name],
             runner.command(tools[name], "simple", 1, args.size, 5)[0], "plain",
             runner.command(tools["plain"], "simple", 1, args.size, 5)[0])


def shared_libraries(tool):
    return re.findall(r"=> (/\S+)", subprocess.run(["ldd", tool.binary], capture_output=True,
                                                  text=True, check=True).stdout)


def empty_program(args, name, libraries):
    """An empty program linked with libraries (none for [])."""
    source = os.path.join(args.build, "empty.cpp")
    with open(source, "w") as f:
        f.write("int main() { return 0; }\n")
    made = os.path.join(args.build, name)
    subprocess.run(["c++", "-O2", "-o", made, source, "-Wl,--no-as-needed", *libraries],
                   check=True)
    return made


def start(args, tools, out):
    out.write("part,command,median_s,min_s,max_s\n")
    sieve = ["primesieve", "-t1", "1e8"]

    def write(label, values):
        out.write(f"start,{label},{statistics.median(values):.3f},{min(values):.3f},"
                  f"{max(values):.3f}\n")

    def against(a, b):
        """The seconds of A and B in turn, and A's over B's pair by pair."""
        found = in_pairs(args, a, b)
        a_s, b_s = [x[0] for x, _ in found], [y[0] for _, y in found]
        return a_s, b_s, [x / y for x, y in zip(a_s, b_s)]

    ours = runner.command(tools["new"], "simple", 1, 32, 1)[0]
    a, b, ratio = against(ours, sieve)
    write("primesearch size=32 (this build)", a)
    write("primesieve -t1 1e8", b)
    write("ratio to primesieve", ratio)
    if "before" in tools:
        theirs = runner.command(tools["before"], "simple", 1, 32, 1)[0]
        a, _, ratio = against(theirs, sieve)
        write(f"primesearch size=32 ({args.names['before']})", a)
        write(f"ratio of {args.names['before']} to primesieve", ratio)
        write(f"ratio to {args.names['before']}", against(ours, theirs)[2])
    a, _, ratio = against([tools["new"].binary, "bogus=1"], sieve)
    write("primesearch bogus=1", a)
    write("ratio of bogus=1 to primesieve", ratio)
    libraries = shared_libraries(tools["new"])
    linked = empty_program(args, "empty-with-libraries", libraries)
    a, _, ratio = against([linked], [empty_program(args, "empty", [])])
    write(f"empty program with the {len(libraries)} libraries", a)
    write("ratio of it to an empty program with none", ratio)
    if "before" in tools:
        theirs = shared_libraries(tools["before"])
        a, b, ratio = against([linked],
                              [empty_program(args, "empty-with-before-libraries", theirs)])
        write(f"empty program with the {len(theirs)} libraries of {args.names['before']}", b)
        write(f"ratio of the {len(libraries)} libraries to those of {args.names['before']}", ratio)


PARTS = {"rows": rows, "passes": passes, "pairs": pairs, "searches": searches,
         "every-core": every_core, "yardstick": yardstick, "start": start}


def first_primes(text):
    """"2048:858,4096:2159" -> [(2048, 858), (4096, 2159)]."""
    return [tuple(int(v) for v in pair.split(":")) for pair in text.split(",") if pair]


def options(argv):
    p = harness.parser(__doc__)
    p.add_argument("part", choices=PARTS, help="what to measure")
    p.add_argument("--build", metavar="DIR", default=os.path.join(runner.ROOT, "build", "kernels"),
                   help="build this checkout with the benchmarks in DIR/new, the other build "
                        "in DIR/against or DIR/option, the plain reading in DIR/plain; "
                        "scratch files go there too (default: build/kernels)")
    other = p.add_mutually_exclusive_group()
    other.add_argument("--against", metavar="REV", help="the other build: commit REV")
    other.add_argument("--option", metavar="OPTION",
                       help="the other build: this checkout with this cmake option")
    p.add_argument("--names", default="new,before", metavar="A,B",
                   help="the two builds' names in the rows (default: new,before)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--out", metavar="FILE",
                       help="the CSV to write (default: build/kernels/PART.csv); never in "
                            "bench/results, which takes --results")
    where.add_argument("--results", metavar="NAME",
                       help="write bench/results/NAME.csv, replacing the committed one")
    p.add_argument("--append", action="store_true",
                   help="add this part to the end of the file rather than replace it")
    p.add_argument("--cpu", type=int, default=None, metavar="N",
                   help="pin every run of one thread to this CPU (taskset -c N)")
    p.add_argument("--filter", default="BM_", help="rows: the benchmarks to run")
    p.add_argument("--new", default="BM_powm_batch/ifma512/{bits}",
                   help="pairs: this build's benchmark, {bits} its size")
    p.add_argument("--before", default="BM_powm_vector/{bits}/1",
                   help="pairs: the other build's benchmark, {bits} its size")
    p.add_argument("--counter", action="store_true",
                   help="pairs: read the per_exp counter in place of the processor time")
    p.add_argument("--summary", action="store_true",
                   help="pairs: the median and range of each size's ratios, not every pair")
    p.add_argument("--session", default="one", help="pairs: the session's name in its rows")
    p.add_argument("--sizes", type=harness.numbers, default=[1024, 2048, 4096], metavar="BITS",
                   help="pairs: the sizes (default: 1024,2048,4096)")
    p.add_argument("--size", type=int, default=2048, metavar="BITS",
                   help="searches, every-core, yardstick: the search's size (default: 2048)")
    p.add_argument("--first-prime", type=first_primes, default=first_primes("2048:858,4096:2159"),
                   metavar="BITS:SEED,...",
                   help="yardstick: seeds whose first candidate is prime (default: "
                        "2048:858,4096:2159)")
    p.add_argument("--own-clocks", action="store_true",
                   help="yardstick: also the tool's reported seconds and gmp_rounds' own ms")
    harness.add_sample_options(p, "1-10", repeats=3)
    p.add_argument("--min-time", default="0.2", metavar="S",
                   help="the benchmark program's --benchmark_min_time (default: 0.2)")
    args = harness.finish_options(p, p.parse_args(argv))
    if args.results:
        args.out = os.path.join(runner.RESULTS, args.results + ".csv")
    else:
        args.out = os.path.abspath(args.out or os.path.join(runner.ROOT, "build", "kernels",
                                                            args.part + ".csv"))
        if os.path.realpath(os.path.dirname(args.out)).startswith(os.path.realpath(runner.RESULTS)):
            p.error("bench/results holds the committed figures; pass --results to replace them")
    if args.part in ("pairs", "searches") and not (args.against or args.option):
        p.error(f"{args.part} needs the other build: --against REV or --option OPTION")
    names = args.names.split(",")
    if len(names) != 2:
        p.error("--names takes two names, A,B")
    args.names = {"new": names[0], "before": names[1]}
    args.build = os.path.abspath(args.build)
    return args


def main(argv):
    args = options(argv)
    tools = {"new": runner.build(os.path.join(args.build, "new"), "-DPRIMESEARCH_BENCH=ON")}
    if args.against:
        tools["before"] = compare.build_commit(os.path.join(args.build, "against"), args.against,
                                               "-DPRIMESEARCH_BENCH=ON")
    elif args.option:
        tools["before"] = runner.build(os.path.join(args.build, "option"), args.option)
    if args.part == "yardstick":
        tools["plain"] = runner.build(os.path.join(args.build, "plain"),
                                      "-DPRIMESEARCH_LITERAL=ON")
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "a" if args.append else "w") as out:
        out.write(header(args, argv, tools))
        PARTS[args.part](args, tools, out)
    runner.log(f"wrote {args.out}")


if __name__ == "__main__":
    main(sys.argv[1:])
