#!/usr/bin/env python3
"""The IFMA first round's cost without a CPU that runs it: exact counts of
its multiply-adds (vpmadd52luq/huq) and llvm-mca's model of its inner loops,
for this checkout's prime/first_round_ifma.cpp against that of --against REV.

Counts: each build of the row's file is compiled for emulation
(prime/emulated_avx512.h) with PRIMESEARCH_COUNT_IFMA, whose intrinsics count
every multiply-add, and linked with bench/first_round_count.cpp and
build/emulate's library (scripts/emulate.sh builds it); the program runs the
first round on a prime of each size and, where the row has one, its product
on one squaring and one multiplication. The older build's every operation
costs the same, its round's count over its operations.

Model: each build compiled for its target (avx512f,avx512ifma) to assembly;
llvm-mca (llvm-19) over each inner loop (the code from a loop's label to its
branch back, both arms of any branch within, as llvm-mca takes straight-line
code), for icelake-server and znver4, gives cycles per iteration, so cycles
per multiply-add of that loop. The older build's loops: the scan of v
vectors (one digit step; v = 6 at 2048 bits, 20 at 8192) and, above 20
vectors, the shared kernel's step of one vector with its accumulator in
memory. This build's: the same scan for multiplications up to 20 vectors,
the scan of the q * m rows alone (a squaring's reduction, 2vL multiply-adds)
and the block of rows (16 multiply-adds on one column vector: the products,
the cross products, the reduction above 20 vectors). An operation's modeled
cycles are its multiply-adds, split by the loop that issues them, times
that loop's cycles per multiply-add; the rows' edge vectors, the squares,
the copies, the quotient digits' scalar chain and the normalisation are
priced at the block's rate or left out, and llvm-mca takes no load to wait
for an earlier store (its default), so the older shared kernel's
accumulator in memory costs it its loads and stores but not their
latency: the model is a floor for both builds, not a time.

  first_round_cost.py [--against REV] [--csv FILE] BITS...
"""
import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = "prime/first_round_ifma.cpp"
TARGET = "avx512f,avx512ifma"
CPUS = ["icelake-server", "znver4"]
MCA = "llvm-mca-19"
FIXED_VECTORS = 20
FLAGS = ["-O3", "-DNDEBUG", "-std=c++17", "-I" + ROOT, '-DCPU_TARGET="%s"' % TARGET]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def library():
    build = os.path.join(ROOT, "build", "emulate")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        run(["cmake", "-S", ROOT, "-B", build, "-DPRIMESEARCH_EMULATE_AVX512=ON"])
    run(["cmake", "--build", build, "-j", "8", "--target", "primesearch_prime"])
    return os.path.join(build, "prime", "libprimesearch_prime.a")


def counting_program(source, work, name):
    """The counting program built on the row's file source."""
    obj, program = os.path.join(work, name + ".o"), os.path.join(work, name)
    run(["g++", *FLAGS, "-DPRIMESEARCH_EMULATED_ROW", '-DCPU_ATTRIBUTE=""', "-DPRIMESEARCH_COUNT_IFMA",
         "-c", source, "-o", obj])
    run(["g++", *FLAGS, "-DPRIMESEARCH_COUNT_IFMA", "-o", program, os.path.join(ROOT, "bench", "first_round_count.cpp"), obj, library(), "-lgmp"])
    return program


def counts(programs, bits):
    """Each program's rows by size, the programs run side by side (slow: emulated)."""
    running = [subprocess.Popen([p, *map(str, bits)], stdout=subprocess.PIPE, text=True) for p in programs]
    out = []
    for p in running:
        text, _ = p.communicate()
        if p.returncode != 0:
            sys.exit("first_round_cost.py: the counting program failed")
        out.append({int(r["bits"]): r for r in csv.DictReader(text.splitlines())})
    return out


def loops(source):
    """{function: [(instructions, multiply-adds)]} of every loop holding a multiply-add."""
    text = run(["g++", *FLAGS, '-DCPU_ATTRIBUTE="%s"' % TARGET, "-S", "-o", "-", source])
    found, function, body, labels = {}, None, [], {}
    for line in text.splitlines():
        line = line.split("#")[0].rstrip()
        symbol = re.match(r"^([A-Za-z_][\w.$]*):", line)
        if symbol:
            function, body, labels = symbol.group(1), [], {}
            continue
        label = re.match(r"^(\.L\w+):", line)
        if label:
            labels[label.group(1)] = len(body)
            continue
        s = line.strip()
        if not s or s.startswith("."):
            continue
        body.append(s)
        jump = re.match(r"^j\w+\s+(\.L\w+)$", s)
        if jump and jump.group(1) in labels:
            loop = body[labels[jump.group(1)]:]
            ifma = sum(1 for i in loop if "vpmadd52" in i)
            if ifma:
                found.setdefault(function, []).append((loop, ifma))
    return found


def mca(loop, cpu):
    with tempfile.NamedTemporaryFile("w", suffix=".s") as f:
        f.write("\n".join(loop) + "\n")
        f.flush()
        out = run([MCA, "-mtriple=x86_64", "-mcpu=" + cpu, "-iterations=100", f.name])
    return int(re.search(r"Total Cycles:\s+(\d+)", out).group(1)) / 100


def in_function(found, pattern):
    functions = [f for f in found if re.search(pattern, f)]
    if len(functions) != 1:
        sys.exit("first_round_cost.py: %d functions match %s" % (len(functions), pattern))
    return found[functions[0]]


def widest(found, pattern):
    """A fixed size's digit step: the loop with the most multiply-adds in the function matching pattern."""
    return max(in_function(found, pattern), key=lambda x: x[1])


def shared_step(found, pattern):
    """The shared kernel's step of one vector: its smallest loop with a shift across lanes."""
    return min((x for x in in_function(found, pattern) if any("valignq" in i for i in x[0])),
               key=lambda x: len(x[0]))


def rows_loop(found):
    """The block of rows: the smallest loop of 16 multiply-adds and no shift across lanes."""
    loops = [x for f in found for x in found[f] if x[1] == 16 and not any("valignq" in i for i in x[0])]
    if not loops:
        sys.exit("first_round_cost.py: no block of rows found")
    return min(loops, key=lambda x: len(x[0]))


def per_ifma(loop_ifma):
    loop, ifma = loop_ifma
    return {cpu: mca(loop, cpu) / ifma for cpu in CPUS}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--against", default="7107bec")
    parser.add_argument("--csv")
    parser.add_argument("bits", nargs="+", type=int)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        old_source = os.path.join(work, "first_round_ifma_old.cpp")
        with open(old_source, "w") as f:
            f.write(run(["git", "-C", ROOT, "show", "%s:%s" % (args.against, SOURCE)]))
        new_source = os.path.join(ROOT, SOURCE)
        old, new = counts([counting_program(old_source, work, "old"), counting_program(new_source, work, "new")],
                          args.bits)
        old_loops, new_loops = loops(old_source), loops(new_source)
    rows_rate = per_ifma(rows_loop(new_loops))
    results = []
    for bits in args.bits:
        o, n = old[bits], new[bits]
        digits = int(n["digits"])
        v = (digits + 7) // 8
        squarings, multiplications = int(n["squarings"]), int(n["multiplications"])
        old_op = int(o["round_ifma"]) / (squarings + multiplications)
        sq, mul = int(n["squaring_ifma"]), int(n["multiplication_ifma"])
        if v <= FIXED_VECTORS:
            old_rate = per_ifma(widest(old_loops, r"multiplyILm%dEE" % v))
            scan_rate = per_ifma(widest(new_loops, r"multiplyILm%dELb1EE" % v))
            mul_rate = per_ifma(widest(new_loops, r"multiplyILm%dELb0EE" % v))
            scan = 2 * v * digits
        else:
            old_rate = per_ifma(shared_step(old_loops, r"multiplyILm0EE"))
            scan_rate = mul_rate = rows_rate
            scan = 0
        for cpu in CPUS:
            old_sq = old_op * old_rate[cpu]
            new_sq = scan * scan_rate[cpu] + (sq - scan) * rows_rate[cpu]
            new_mul = mul * mul_rate[cpu]
            old_round = (squarings + multiplications) * old_sq
            new_round = squarings * new_sq + multiplications * new_mul
            results.append({
                "bits": bits, "digits": digits, "vectors": v, "squarings": squarings,
                "multiplications": multiplications, "old_op_ifma": round(old_op), "new_squaring_ifma": sq,
                "new_multiplication_ifma": mul, "old_round_ifma": o["round_ifma"], "new_round_ifma": n["round_ifma"],
                "round_ifma_ratio": round(int(o["round_ifma"]) / int(n["round_ifma"]), 3), "cpu": cpu,
                "old_cycles_per_ifma": round(old_rate[cpu], 3), "new_rows_cycles_per_ifma": round(rows_rate[cpu], 3),
                "new_scan_cycles_per_ifma": round(scan_rate[cpu], 3),
                "squaring_model_ratio": round(old_sq / new_sq, 3),
                "round_model_ratio": round(old_round / new_round, 3)})
    fields = list(results[0].keys())
    print(" | ".join(fields))
    for r in results:
        print(" | ".join(str(r[f]) for f in fields))
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            f.write("# written by bench/first_round_cost.py " + " ".join(sys.argv[1:]) + "\n")
            f.write("# %s against %s; counts exact (emulated, counted), cycles llvm-mca's model\n"
                    % (run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]).strip(), args.against))
            writer = csv.DictWriter(f, fieldnames=fields, lineterminator="\n")
            writer.writeheader()
            writer.writerows(results)


if __name__ == "__main__":
    sys.exit(main())
