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

For the x86 passes on doubles (AVX2, AVX-512F) it also takes each block's
fixed work, deriving p, 1/p and B for the block's primes: the basic block
that holds the most divisions, run by llvm-mca as if looped, divided by
its primes. A full pass then costs about that plus one step per 52-bit
chunk for every prime, and the AVX-512F pass's lead over the AVX2 pass on
one CPU model is the ratio of those at 1024, 2048 and 4096 bits
(pass_cycles). No CPU here has AVX-512, so on skylake-avx512 and
cascadelake these are the only figures for that row; the model knows no
clock, so it leaves out the lower clock of 512-bit work on those CPUs.

The model is checked where it can be, on this machine's own CPU: with
--measure BENCH (build/bench/primesearch_bench) the x86 rows' full passes at
2048 bits run pinned to one core (--core, default 2), alternately, --pairs
times, and their TSC cycles are turned into core cycles by the TSC ticks
that one core cycle takes here (a chain of dependent additions, one cycle
each, timed by the TSC), so that they compare with llvm-mca's figure for
--cpu (default znver3, this machine).

For the Miller-Rabin rounds it sets GMP's own aarch64 multiplication (the
steady-state loop of mpn_addmul_1 in the installed arm64 libgmp, which its
schoolbook multiplication and Montgomery reduction run once per limb of a
row) against the inner step a vector kernel on the AVX2 row's method would
have (prime/rounds_avx2.cpp: 28-bit digits, 32 x 32 -> 64-bit
multiply-accumulates, four columns per digit loaded): NEON's UMLAL on two
lanes, SVE's MLA on 64-bit lanes. Both are per base and per limb x limb
product (a limb being 64/28 = 2.29 digits, 5.22 digit products), and the
vector figure leaves out its carries and quotient digits, so it is the
kernel's floor, not its cost.

On x86 it sets the two vpmuludq kernels of the rounds against each other
(prime/muludq_montgomery.h, built for AVX2 in prime/rounds_avx2.cpp and
for AVX-512F in prime/rounds_avx512.cpp): the steady-state loop of the
four-column block, found as for the passes by its vpmuludq, in cycles per
base per digit product, for the CPUs that would take the AVX-512F row
(Skylake-SP, Cascade Lake, Cooper Lake: AVX-512F without IFMA) and for
znver3, which runs the AVX2 row only. With --measure, the AVX2 row's
exponentiations (BM_powm_batch/avx2 at 1024, 2048 and 4096 bits, pinned,
the sizes in turn) are turned into core cycles per digit product (the
digit products of an exponentiation counted from its window schedule), so
that the share of the kernel's time the loop accounts for on znver3 can be
read: the rest is the quotient digits, the carries, the blocks' ragged ends
and GMP's conversions, per lane on either width.

  cost_model.py [--csv FILE] [--rounds-csv FILE] [--measure BENCH [--core N] [--pairs N] [--cpu MODEL]]

--csv writes the passes' rows, --rounds-csv the rounds' (the model's and,
with --measure, the measured ones).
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
X86_AVX512 = [cpu for cpu in X86 if cpu != "znver3"]
ROWS = [
    ("portable", "aarch64-linux-gnu-g++", "pass_portable.cpp", None, r"umulh", 2, 64,
     [("aarch64", cpu, 0) for cpu, _ in ARM]),
    ("neon", "aarch64-linux-gnu-g++", "pass_neon.cpp", "+simd", r"frintn", 2, 52,
     [("aarch64", cpu, 0) for cpu, _ in ARM]),
    ("sve", "aarch64-linux-gnu-g++", "pass_sve.cpp", "+sve", r"frintn", None, 52,
     [("aarch64", cpu, bits) for cpu, bits in ARM if cpu != "neoverse-n1"]),
    ("portable", "g++", "pass_portable.cpp", None, r"\bmul[qx]?\b", 2, 64, [("x86_64", cpu, 0) for cpu in X86]),
    ("avx2", "g++", "pass_avx2.cpp", "avx2,fma", r"vroundpd", 4, 52, [("x86_64", cpu, 0) for cpu in X86]),
    ("avx512", "g++", "pass_avx512.cpp", "avx512f", r"vrndscalepd", 8, 52,
     [("x86_64", cpu, 0) for cpu in X86_AVX512]),
]
# The key of a block's fixed work in the x86 passes on doubles: 1/p.
DIVISION = r"\bvdivpd\b"
# Sizes at which the AVX-512F pass is set against the AVX2 pass.
LEAD_SIZES = [1024, 2048, 4096]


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


def straight_block(text, key, comment):
    """The basic block (from a label or a branch to the next branch) holding key most often, as
    instruction lines without the branch."""
    best, body = [], []
    for line in text.splitlines():
        line = line.split(comment)[0].rstrip()
        if re.match(r"^(\.?L[\w.$]+|\w+):", line):
            body = []
            continue
        s = line.strip()
        if not s or s.startswith("."):
            continue
        if re.match(r"^(j\w+|call|ret)\b", s):
            if sum(1 for b in body if re.search(key, b)) > sum(1 for b in best if re.search(key, b)):
                best = body
            body = []
            continue
        body.append(s)
    return best


def pass_cycles(row, bits):
    """Cycles per prime of a full pass at bits on a result row: its block's fixed work and a step per chunk."""
    chunks = -(-bits // 52)
    return float(row["block_cycles_per_prime"]) + chunks * float(row["cycles_per_iteration"]) / int(row["primes"])


def lead_table(results):
    """The AVX-512F pass over the AVX2 pass on each model that has both, as a Markdown table: the
    fixed work per prime of each, the step's lead and the full pass's at LEAD_SIZES."""
    by = {(r["cpu"], r["row"]): r for r in results}
    lines = ["| CPU model | fixed work per prime, avx2 | avx512 | step | "
             + " | ".join("%d bits" % b for b in LEAD_SIZES) + " |",
             "|---|---|---|---|" + "---|" * len(LEAD_SIZES)]
    for cpu in X86_AVX512:
        a, b = by[(cpu, "avx2")], by[(cpu, "avx512")]
        step = float(a["cycles_per_limb_per_prime"]) / float(b["cycles_per_limb_per_prime"])
        leads = " | ".join("%.2fx" % (pass_cycles(a, bits) / pass_cycles(b, bits)) for bits in LEAD_SIZES)
        lines.append("| %s | %.2f | %.2f | %.2fx | %s |" % (cpu, float(a["block_cycles_per_prime"]),
                                                         float(b["block_cycles_per_prime"]), step, leads))
    return "\n".join(lines) + "\n"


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


# A vector kernel's product-scanning step, four columns at once: one digit of
# x loaded (for every lane), one new digit of y, four multiply-accumulates.
NEON_STEP = """.Lstep:
ldr d0, [x0], #8
ldr d4, [x1, #-8]!
umlal v16.2d, v0.2s, v1.2s
umlal v17.2d, v0.2s, v2.2s
umlal v18.2d, v0.2s, v3.2s
umlal v19.2d, v0.2s, v4.2s
ldr d0, [x0], #8
ldr d3, [x1, #-8]!
umlal v16.2d, v0.2s, v4.2s
umlal v17.2d, v0.2s, v1.2s
umlal v18.2d, v0.2s, v2.2s
umlal v19.2d, v0.2s, v3.2s
subs x2, x2, #1
b.ne .Lstep
"""
SVE_STEP = """.Lstep:
ld1d z0.d, p0/z, [x0]
ld1d z4.d, p0/z, [x1]
mla z16.d, p0/m, z0.d, z1.d
mla z17.d, p0/m, z0.d, z2.d
mla z18.d, p0/m, z0.d, z3.d
mla z19.d, p0/m, z0.d, z4.d
ld1d z0.d, p0/z, [x0, #1, mul vl]
ld1d z3.d, p0/z, [x1, #1, mul vl]
mla z16.d, p0/m, z0.d, z4.d
mla z17.d, p0/m, z0.d, z1.d
mla z18.d, p0/m, z0.d, z2.d
mla z19.d, p0/m, z0.d, z3.d
subs x2, x2, #1
b.ne .Lstep
"""
DIGIT_PRODUCTS_PER_LIMB_PRODUCT = (64 / 28) ** 2


def gmp_addmul_loop():
    """The steady-state loop of the installed arm64 libgmp's mpn_addmul_1 and the limbs it serves."""
    library = "/usr/lib/aarch64-linux-gnu/libgmp.so.10"
    symbols = subprocess.run(["aarch64-linux-gnu-nm", "-D", library], check=True, capture_output=True,
                             text=True).stdout
    start = int(re.search(r"^([0-9a-f]+) T __gmpn_addmul_1$", symbols, re.M).group(1), 16)
    text = subprocess.run(["aarch64-linux-gnu-objdump", "-d", "--no-show-raw-insn", "--start-address=%d" % start,
                           "--stop-address=%d" % (start + 0x200), os.path.realpath(library)],
                          check=True, capture_output=True, text=True).stdout
    code = []
    for line in text.splitlines():
        m = re.match(r"^\s+([0-9a-f]+):\s+(.*?)\s*(//.*)?$", line)
        if m:
            code.append((int(m.group(1), 16), m.group(2).split("<")[0].strip()))
        elif code and re.match(r"^[0-9a-f]+ <", line):
            break
    # The last backward branch is the main loop's: its body runs from its
    # target, and each iteration serves as many limbs as it has umulh.
    for address, instruction in reversed(code):
        m = re.match(r"^(cbnz|b\.ne|bne)\s+.*?([0-9a-f]+)\s*$", instruction)
        if m and int(m.group(2), 16) < address:
            target = int(m.group(2), 16)
            body = [i for a, i in code if target <= a <= address]
            body = [re.sub(r"\s+[0-9a-f]+$", " .Lloop", i) if a == address else i
                    for a, i in [(a, i) for a, i in code if target <= a <= address]]
            return [".Lloop:"] + body, sum(1 for i in body if i.startswith("umulh"))
    sys.exit("cost_model.py: no loop found in mpn_addmul_1")


def rounds_model():
    loop, limbs = gmp_addmul_loop()
    rows = []
    for cpu, bits in ARM:
        gmp = mca(loop, "aarch64", cpu) / limbs
        neon = mca(NEON_STEP.splitlines(), "aarch64", cpu) / 2 / (4 * 2) * DIGIT_PRODUCTS_PER_LIMB_PRODUCT
        row = {"cpu": cpu, "gmp": round(gmp, 3), "neon": round(neon, 3), "sve": None}
        if cpu != "neoverse-n1":
            lanes = bits // 64
            row["sve"] = round(mca(SVE_STEP.splitlines(), "aarch64", cpu) / 2 / (4 * lanes)
                               * DIGIT_PRODUCTS_PER_LIMB_PRODUCT, 3)
        rows.append(row)
    return rows


# The rounds' kernels: (row, source, CPU_TARGET, lanes, llvm-mca CPUs).
ROUNDS_X86_CPUS = ["skylake-avx512", "cascadelake", "cooperlake"]
ROUNDS_X86 = [("avx2", "rounds_avx2.cpp", "avx2", 4, ["znver3"] + ROUNDS_X86_CPUS),
              ("avx512", "rounds_avx512.cpp", "avx512f", 8, ROUNDS_X86_CPUS)]
ROUNDS_SIZES = [1024, 2048, 4096]


def rounds_x86_model():
    """Each vpmuludq kernel's block loop: cycles per iteration and per base per digit product."""
    rows = []
    for row, source, target, lanes, cpus in ROUNDS_X86:
        loop = inner_loop(assembly("g++", source, target), r"vpmuludq", "#")
        products = sum(1 for l in loop if re.search(r"vpmuludq", l))
        for cpu in cpus:
            cycles = mca(loop, "x86_64", cpu)
            rows.append({"part": "model", "cpu": cpu, "row": row, "bits": "", "instructions": len(loop),
                         "products_per_iteration": products * lanes, "cycles_per_iteration": round(cycles, 2),
                         "ms_per_exponentiation": "", "cycles_per_product": round(cycles / (products * lanes), 4)})
    return rows


def digit_products(bits):
    """Digit products per base of one exponentiation by n-1's odd part (about bits-1 bits) at n of bits
    bits, as prime/batch_powm.cpp schedules it: its radix and digits, its window, the squarings (1.5 L^2
    products each: a*a once, q*m) and multiplications (2 L^2), one more out of Montgomery form."""
    r = 28
    while (bits + r + 2 + r - 1) // r > 1 << (63 - 2 * r):
        r -= 1
    digits = (bits + r + 2 + r - 1) // r
    e = bits - 1
    w = min(range(1, 7), key=lambda w: (1 << (w - 1)) + e // (w + 1) if w > 1 else e)
    squarings = e - w + (1 if w > 1 else 0)
    multiplications = (1 << (w - 1)) - 1 + (e - w) // (w + 1) + 1
    return squarings * 1.5 * digits ** 2 + multiplications * 2 * digits ** 2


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


def compiled(text, work):
    """A C++ program of text, built in the folder work."""
    source, program = os.path.join(work, "snippet.cpp"), os.path.join(work, "snippet")
    with open(source, "w") as f:
        f.write(text)
    subprocess.run(["g++", "-O2", "-o", program, source], check=True)
    return program


def ticks_per_cycle(core):
    with tempfile.TemporaryDirectory() as work:
        program = compiled(TICKS, work)
        runs = [float(subprocess.run(["taskset", "-c", str(core), program], check=True, capture_output=True,
                                     text=True).stdout) for _ in range(3)]
    return sorted(runs)[1]


TSC_RATE = r"""
#include <x86intrin.h>
#include <chrono>
#include <cstdio>
#include <thread>
int main()
{
    const auto start = std::chrono::steady_clock::now();
    const unsigned long long ticks = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const unsigned long long end_ticks = __rdtsc();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%f\n", static_cast<double>(end_ticks - ticks) / seconds.count());
}
"""


def tsc_per_second():
    with tempfile.TemporaryDirectory() as work:
        return float(subprocess.run([compiled(TSC_RATE, work)], check=True, capture_output=True, text=True).stdout)


def pinned_medians(bench, core, pairs, filters, counter):
    """{key: median} of counter over pairs runs of each benchmark of filters ({key: filter}), pinned to
    core, the benchmarks in turn (A B A B), and every run's figures."""
    runs = {key: [] for key in filters}
    for _ in range(pairs):
        for key, pattern in filters.items():
            out = subprocess.run(["taskset", "-c", str(core), bench, "--benchmark_filter=" + pattern,
                                  "--benchmark_format=json", "--benchmark_min_time=0.5"],
                                 check=True, capture_output=True, text=True).stdout
            runs[key].append(json.loads(out)["benchmarks"][0][counter])
    return {key: sorted(v)[len(v) // 2] for key, v in runs.items()}, runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--csv")
    parser.add_argument("--rounds-csv")
    parser.add_argument("--measure")
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--cpu", default="znver3")
    args = parser.parse_args()
    results = []
    for row, compiler, source, target, key, lanes, bits, cpus in ROWS:
        text = assembly(compiler, source, target)
        comment = "//" if "aarch64" in compiler else "#"
        loop = inner_loop(text, key, comment)
        keys = sum(1 for l in loop if re.search(key, l))
        block = straight_block(text, DIVISION, comment) if row in ("avx2", "avx512") else []
        block_primes = sum(1 for l in block if re.search(DIVISION, l)) * (lanes or 0)
        for triple, cpu, vector_bits in cpus:
            per_key = lanes if lanes else vector_bits // 64
            primes = keys * per_key
            cycles = mca(loop, triple, cpu)
            results.append({"cpu": cpu, "row": row, "instructions": len(loop), "primes": primes,
                            "cycles_per_iteration": round(cycles, 2),
                            "cycles_per_limb_per_prime": round(cycles / primes * 64 / bits, 4),
                            "block_cycles_per_prime": round(mca(block, triple, cpu) / block_primes, 4)
                            if block else ""})
    portable = {r["cpu"]: r["cycles_per_limb_per_prime"] for r in results if r["row"] == "portable"}
    print("| CPU model | row | loop instructions | primes per iteration | cycles per iteration |"
          " cycles per limb per prime | vs portable |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        r["vs_portable"] = round(portable[r["cpu"]] / r["cycles_per_limb_per_prime"], 2)
        print("| %(cpu)s | %(row)s | %(instructions)d | %(primes)d | %(cycles_per_iteration)s |"
              " %(cycles_per_limb_per_prime)s | %(vs_portable)sx |" % r)
    print()
    print("The AVX-512F pass over the AVX2 pass on each CPU model: a step, and a full pass per prime"
          " (the block's fixed work and a step per 52-bit chunk) at each size:")
    print()
    print(lead_table(results))
    print("The rounds: cycles per base per limb x limb product, GMP's mpn_addmul_1 loop against a vector"
          " kernel's floor:")
    print()
    print("| CPU model | GMP (mpn_addmul_1) | NEON floor | SVE floor | best vector over GMP |")
    print("|---|---|---|---|---|")
    for r in rounds_model():
        best = min(v for v in (r["neon"], r["sve"]) if v)
        print("| %s | %.3f | %.3f | %s | %.2fx |" % (r["cpu"], r["gmp"], r["neon"],
                                                   "%.3f" % r["sve"] if r["sve"] else "-", r["gmp"] / best))
    rounds = rounds_x86_model()
    print()
    print("The x86 rounds: the vpmuludq kernels' block loop, cycles per base per digit product (llvm-mca):")
    print()
    print("| CPU model | AVX2 loop: instructions, cycles per iteration | AVX-512F loop | AVX2 per product |"
          " AVX-512F per product | AVX-512F over AVX2 |")
    print("|---|---|---|---|---|---|")
    by = {(r["cpu"], r["row"]): r for r in rounds}
    for cpu in ["znver3"] + ROUNDS_X86_CPUS:
        a, b = by[(cpu, "avx2")], by.get((cpu, "avx512"))
        print("| %s | %d, %.2f | %s | %.4f | %s | %s |" % (
            cpu, a["instructions"], a["cycles_per_iteration"],
            "%d, %.2f" % (b["instructions"], b["cycles_per_iteration"]) if b else "-",
            a["cycles_per_product"], "%.4f" % b["cycles_per_product"] if b else "-",
            "%.2fx" % (a["cycles_per_product"] / b["cycles_per_product"]) if b else "-"))
    if args.measure:
        ratio = ticks_per_cycle(args.core)
        rows = ["portable", "avx2"]
        # TSC cycles per limb per prime of each row's full pass at 2048 bits.
        medians, all_runs = pinned_medians(args.measure, args.core, args.pairs,
                                           {row: "BM_pass_%s/2048$" % row for row in rows}, "cycles/limb/prime")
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
                            "block_cycles_per_prime": "", "vs_portable": 0})
        hz = tsc_per_second() / ratio
        # Seconds per exponentiation of the AVX2 row at each size.
        seconds, runs = pinned_medians(args.measure, args.core, args.pairs,
                                       {bits: "BM_powm_batch/avx2/%d$" % bits for bits in ROUNDS_SIZES}, "per_exp")
        model = by[(args.cpu, "avx2")]["cycles_per_product"]
        print()
        print("The AVX2 rounds measured on core %d, %d runs of each size in turn, the median; core at %.3f GHz"
              " (TSC rate over TSC ticks per core cycle):" % (args.core, args.pairs, hz / 1e9))
        print()
        print("| bits | ms per exponentiation | digit products per base | core cycles per product |"
              " llvm-mca loop (%s) | loop over measured |" % args.cpu)
        print("|---|---|---|---|---|---|")
        for bits in ROUNDS_SIZES:
            per_product = seconds[bits] * hz / digit_products(bits)
            print("| %d | %.4f (%s) | %.3g | %.4f | %.4f | %.2f |" % (
                bits, seconds[bits] * 1e3, " ".join("%.4f" % (v * 1e3) for v in runs[bits]), digit_products(bits),
                per_product, model, model / per_product))
            rounds.append({"part": "measured", "cpu": args.cpu, "row": "avx2", "bits": bits, "instructions": "",
                           "products_per_iteration": "", "cycles_per_iteration": "",
                           "ms_per_exponentiation": round(seconds[bits] * 1e3, 4),
                           "cycles_per_product": round(per_product, 4)})
    for path, rows in ((args.csv, results), (args.rounds_csv, rounds)):
        if path:
            write_csv(path, rows)


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        f.write("# written by bench/cost_model.py " + " ".join(sys.argv[1:]) + "\n")
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)


if __name__ == "__main__":
    sys.exit(main())
