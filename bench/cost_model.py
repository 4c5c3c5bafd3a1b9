#!/usr/bin/env python3
"""The cost model of the trial-division passes: llvm-mca (llvm-19) over each
pass's inner loop, as the compiler builds it, for the CPU models that
llvm-mca knows, in cycles per limb per prime (a full pass at 2048 bits is
about that times 32 limbs times 5761454 primes).

The inner loop is found in the compiler's assembly: the largest basic block
that branches back to its own start and holds the pass's key instruction
(a 64x64 high multiplication for the portable pass, the rounding for the
doubles' passes; the IFMA pass's loop branches within, on a rare large
chunk, so it is no one block and is left out); how many of those the
block holds says how many primes one iteration serves, and each iteration
reads one limb (portable) or one 52-bit chunk (the rest). llvm-mca's
steady-state cycles per iteration, divided by primes and by limbs read, give
the figure. It models the core alone: no cache misses, no front-end stalls
beyond its dispatch width, no branch mispredictions.

The model is checked where it can be, on this machine's own CPU: with
--measure BENCH (build/bench/primesearch_bench) the x86 rows' full passes at
2048 bits run pinned to one core (--core, default 2), alternately, --pairs
times, and their TSC cycles are turned into core cycles by the TSC ticks
that one core cycle takes here (a chain of dependent additions, one cycle
each, timed by the TSC), so that they compare with llvm-mca's figure for
--cpu (default znver3, this machine).

  cost_model.py [--csv FILE] [--measure BENCH [--core N] [--pairs N] [--cpu MODEL]]
"""
import argparse
import csv
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MCA = "llvm-mca-19"
FLAGS = ["-O3", "-DNDEBUG", "-std=c++17", "-I" + ROOT]

# (row, compiler, source, CPU_TARGET, key instruction, lanes per key,
#  bits read per iteration, [(llvm-mca triple, CPU, vector bits)])
ARM = [("neoverse-n1", 128), ("neoverse-v1", 256), ("neoverse-v2", 128), ("a64fx", 512)]
X86 = ["znver3", "znver4", "skylake-avx512", "cascadelake", "icelake-server"]
ROWS = [
    ("portable", "aarch64-linux-gnu-g++", "pass_portable.cpp", None, r"umulh", 2, 64,
     [("aarch64", cpu, 0) for cpu, _ in ARM]),
    ("neon", "aarch64-linux-gnu-g++", "pass_neon.cpp", "+simd", r"frintn", 2, 52,
     [("aarch64", cpu, 0) for cpu, _ in ARM]),
    ("sve", "aarch64-linux-gnu-g++", "pass_sve.cpp", "+sve", r"frintn", None, 52,
     [("aarch64", cpu, bits) for cpu, bits in ARM if cpu != "neoverse-n1"]),
    ("portable", "g++", "pass_portable.cpp", None, r"\bmul[qx]?\b", 2, 64, [("x86_64", cpu, 0) for cpu in X86]),
    ("avx2", "g++", "pass_avx2.cpp", "avx2,fma", r"vroundpd", 4, 52, [("x86_64", cpu, 0) for cpu in X86]),
]


def assembly(compiler, source, target):
    defines = ["-DCPU_TARGET=\"%s\"" % target, "-DCPU_ATTRIBUTE=\"%s\"" % target] if target else []
    return subprocess.run([compiler, *FLAGS, *defines, "-S", "-o", "-", os.path.join(ROOT, "prime", source)],
                          check=True, capture_output=True, text=True).stdout


def inner_loop(text, key, comment):
    """The largest self-looping basic block holding key, as instruction lines."""
    lines = [l.split(comment)[0].rstrip() for l in text.splitlines()]
    best = []
    start = None
    body = []
    for line in lines:
        label = re.match(r"^(\.?L[\w.$]+):", line)
        if label:
            start, body = label.group(1), []
            continue
        s = line.strip()
        if not s or s.startswith("."):
            continue
        if start is None:
            continue
        body.append(s)
        branch = re.match(r"^(b\.?\w*|cbn?z|tbn?z|j\w+)\s+(.*)$", s)
        if branch:
            if branch.group(2).split(",")[-1].strip() == start and any(re.search(key, b) for b in body):
                if len(body) > len(best):
                    best = list(body)
            start = None
    return best


def mca(loop, triple, cpu):
    with tempfile.NamedTemporaryFile("w", suffix=".s") as f:
        f.write("\n".join(loop) + "\n")
        f.flush()
        attrs = ["-mattr=+sve"] if triple == "aarch64" else []
        run = subprocess.run([MCA, "-mtriple=" + triple, "-mcpu=" + cpu, *attrs, "-iterations=200", f.name],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("cost_model.py: llvm-mca for %s: %s" % (cpu, run.stderr.strip().splitlines()[0]))
        out = run.stdout
    cycles = int(re.search(r"Total Cycles:\s+(\d+)", out).group(1))
    return cycles / 200


TICKS = r"""
#include <x86intrin.h>
#include <cstdio>
int main()
{
    unsigned long x = 0;
    const long steps = 200000000;
    const unsigned long long start = __rdtsc();
    for (long i = 0; i < steps; ++i)
        __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
    std::printf("%f\n", static_cast<double>(__rdtsc() - start) / (4.0 * steps));
}
"""


def ticks_per_cycle(core):
    with tempfile.TemporaryDirectory() as work:
        source, program = os.path.join(work, "ticks.cpp"), os.path.join(work, "ticks")
        with open(source, "w") as f:
            f.write(TICKS)
        subprocess.run(["g++", "-O2", "-o", program, source], check=True)
        runs = [float(subprocess.run(["taskset", "-c", str(core), program], check=True, capture_output=True,
                                     text=True).stdout) for _ in range(3)]
    return sorted(runs)[1]


def measure(bench, core, pairs, rows):
    """Median TSC cycles per limb per prime of each row's full pass at 2048 bits, A B A B."""
    figures = {row: [] for row in rows}
    for _ in range(pairs):
        for row in rows:
            out = subprocess.run(["taskset", "-c", str(core), bench, "--benchmark_filter=BM_pass_%s/2048$" % row,
                                  "--benchmark_format=json", "--benchmark_min_time=0.5"],
                                 check=True, capture_output=True, text=True).stdout
            figures[row].append(json.loads(out)["benchmarks"][0]["cycles/limb/prime"])
    return {row: sorted(v)[len(v) // 2] for row, v in figures.items()}, figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--csv")
    parser.add_argument("--measure")
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--cpu", default="znver3")
    args = parser.parse_args()
    results = []
    for row, compiler, source, target, key, lanes, bits, cpus in ROWS:
        loop = inner_loop(assembly(compiler, source, target), key, "//" if "aarch64" in compiler else "#")
        keys = sum(1 for l in loop if re.search(key, l))
        for triple, cpu, vector_bits in cpus:
            per_key = lanes if lanes else vector_bits // 64
            primes = keys * per_key
            cycles = mca(loop, triple, cpu)
            results.append({"cpu": cpu, "row": row, "instructions": len(loop), "primes": primes,
                            "cycles_per_iteration": round(cycles, 2),
                            "cycles_per_limb_per_prime": round(cycles / primes * 64 / bits, 4)})
    portable = {r["cpu"]: r["cycles_per_limb_per_prime"] for r in results if r["row"] == "portable"}
    print("| CPU model | row | loop instructions | primes per iteration | cycles per iteration |"
          " cycles per limb per prime | vs portable |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        r["vs_portable"] = round(portable[r["cpu"]] / r["cycles_per_limb_per_prime"], 2)
        print("| %(cpu)s | %(row)s | %(instructions)d | %(primes)d | %(cycles_per_iteration)s |"
              " %(cycles_per_limb_per_prime)s | %(vs_portable)sx |" % r)
    if args.measure:
        ratio = ticks_per_cycle(args.core)
        rows = ["portable", "avx2"]
        medians, all_runs = measure(args.measure, args.core, args.pairs, rows)
        model = {r["row"]: r["cycles_per_limb_per_prime"] for r in results if r["cpu"] == args.cpu}
        print()
        print("Measured on core %d, %d pairs alternately, the median; %.3f TSC ticks per core cycle:"
              % (args.core, args.pairs, ratio))
        print()
        print("| row | TSC cycles per limb per prime | core cycles | llvm-mca (%s) | model over measured |" % args.cpu)
        print("|---|---|---|---|---|")
        for row in rows:
            core_cycles = medians[row] / ratio
            print("| %s | %.3f (%s) | %.3f | %.3f | %.2f |" % (
                row, medians[row], " ".join("%.3f" % v for v in all_runs[row]), core_cycles, model[row],
                model[row] / core_cycles))
            results.append({"cpu": args.cpu + " measured", "row": row, "instructions": 0, "primes": 0,
                            "cycles_per_iteration": 0, "cycles_per_limb_per_prime": round(core_cycles, 4),
                            "vs_portable": 0})
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(results[0].keys()))
            writer.writeheader()
            writer.writerows(results)


if __name__ == "__main__":
    sys.exit(main())
