#!/usr/bin/env python3
"""The IFMA kernels' squaring against the product a * a they squared with
before, without an IFMA CPU: counted and modeled, never timed.

Counts: bench/ifma_count.cpp, built against a tree of the emulated rows
(PRIMESEARCH_EMULATE_AVX512) with PRIMESEARCH_COUNT_IFMA, counts the IFMA
instructions of one squaring both ways and of one product, and the
squarings and products of the 127 batched rounds of a prime; the rounds'
instructions are squarings x squaring + products x product, before (every
squaring a product) and after.

Model: llvm-mca (llvm-19) over the innermost loops of ifma_multiply and
ifma_square as GCC builds them for the kernels' targets, for icelake-server
and znver4 (bench/cost_model.py drives llvm-mca the same way). A call's
cycles are each loop's iterations at L digits (from the loops' bounds in
prime/ifma_montgomery.h, checked against the counted instructions) times
its cycles per iteration; the columns outside the loops are charged at
their step's loop's cycles per instruction, where a function has two loops
of one instruction count the slower one is taken for both, and the
clearing of the columns (a memset, the same both ways) is left out. The
rounds' cycles are squarings x squaring + products x product. Beside them,
what each CPU model charges for one vpmadd52luq in a stream of
independent ones, with its multiplicand in a register and in memory. It
models the core alone (no cache misses), and the kernels alone: the
batch's GMP work (bases into Montgomery form, comparisons) is not in it,
so the ratios are those of the rounds' floor.

  ifma_square.py [--csv FILE]
"""
import argparse
import csv
import io
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True
import cost_model  # noqa: E402

ROOT = cost_model.ROOT
TREE = os.path.join(ROOT, "build", "ifma-count")
CPUS = ["icelake-server", "znver4"]
KERNELS = {"ifma512": ("rounds_ifma512.cpp", "avx512f,avx512ifma"),
           "ifma256": ("rounds_ifma256.cpp", "avx512f,avx512ifma,avx512vl")}


def counts():
    """The counting program's rows, built and run."""
    subprocess.run(["cmake", "-S", ROOT, "-B", TREE, "-DPRIMESEARCH_EMULATE_AVX512=ON",
                    "-DCMAKE_CXX_FLAGS=-DPRIMESEARCH_COUNT_IFMA"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", TREE, "-j8", "--target", "primesearch_prime"], check=True,
                   stdout=subprocess.DEVNULL)
    program = os.path.join(TREE, "ifma_count")
    subprocess.run(["g++", *cost_model.FLAGS, "-DPRIMESEARCH_EMULATE_AVX512", "-DPRIMESEARCH_COUNT_IFMA",
                    os.path.join(ROOT, "bench", "ifma_count.cpp"),
                    os.path.join(TREE, "prime", "libprimesearch_prime.a"), "-lgmp", "-o", program], check=True)
    out = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    return [{k: (v if k in ("part", "kernel") else int(v)) for k, v in r.items()}
            for r in csv.DictReader(io.StringIO(out))]


def functions(text):
    """{function name: its assembly lines} of the kernels' two functions."""
    found = {}
    for part in re.split(r"\n(?=_Z\S+:\n)", text):
        name = part.splitlines()[0]
        for key in ("ifma_square", "ifma_multiply"):
            if key in name:
                found[key] = part.splitlines()
    return found


def innermost_loops(lines):
    """Each loop whose body, from a label to the branch back to it, holds no
    other branch, as instruction lines."""
    seq = []
    for line in lines:
        line = line.split("#")[0].rstrip()
        label = re.match(r"^(\.L\w+):", line)
        if label:
            seq.append((True, label.group(1)))
        elif line.strip() and not line.strip().startswith("."):
            seq.append((False, line.strip()))
    where = {text: i for i, (is_label, text) in enumerate(seq) if is_label}
    loops = []
    for i, (is_label, text) in enumerate(seq):
        branch = re.match(r"^j\w+\s+(\.L\w+)$", text) if not is_label else None
        if branch and where.get(branch.group(1), i) < i:
            body = [t for lab, t in seq[where[branch.group(1)]:i + 1] if not lab]
            if not any(re.match(r"^j\w+", t) for t in body[:-1]):
                loops.append([".Lloop:"] + body[:-1] + [re.sub(r"\.L\w+$", ".Lloop", body[-1])])
    return loops


def ifma(loop):
    return sum(1 for line in loop if line.startswith("vpmadd52"))


def loop_cycles(kernel, cpu):
    """{function: {IFMA per iteration: llvm-mca cycles per iteration}}, the
    slowest loop of each count, 0 for the carry's loop (no IFMA, a shift)."""
    source, target = KERNELS[kernel]
    text = cost_model.assembly("g++", source, target)
    out = {}
    for function, lines in functions(text).items():
        cycles = {}
        for loop in innermost_loops(lines):
            n = ifma(loop)
            if n == 0 and not any(line.startswith("vpsrlq") for line in loop):
                continue
            cycles[n] = max(cycles.get(n, 0), cost_model.mca(loop, "x86_64", cpu))
        out[function] = cycles
    return out


def square_loops(l):
    """(IFMA outside the loops, {IFMA per iteration: iterations}) of
    ifma_square at L digits, each outside IFMA paired with its loop's count."""
    outside, iterations = [], {6: 0, 4: 0, 2: 0}
    s = 0
    while 2 * s + 1 < l:
        outside.append((9, 6))
        iterations[6] += l - s - 2
        iterations[4] += s + 1
        s += 1
    if 2 * s < l:
        outside.append((4, 4))
        iterations[4] += l - s - 1
        iterations[2] += s
        s += 1
    while s < l:
        outside.append((3, 2))
        iterations[2] += l - s - 1
        s += 1
    return outside, iterations


def multiply_loops(l):
    outside, iterations = [(12, 8)] * (l // 2), {8: (l // 2) * (l - 1), 4: 0}
    if l % 2:
        outside.append((4, 4))
        iterations[4] += l - 1
    return outside, iterations


def modeled(l, shape, cycles, counted):
    outside, iterations = shape(l)
    total = sum(n * (iterations[n]) for n in iterations) + sum(n for n, _ in outside)
    if total != counted:
        sys.exit("ifma_square.py: the loops' bounds give %d IFMA at L = %d, the count %d" % (total, l, counted))
    loops = sum(iterations[n] * cycles[n] for n in iterations if iterations[n])
    return loops + sum(n * cycles[loop] / loop for n, loop in outside) + l * cycles[0]


def stream_cycles(cpu, width, memory):
    """llvm-mca's cycles per instruction of eight independent vpmadd52luq,
    the multiplicand in a register or in memory: what the CPU model charges
    for the instruction alone."""
    source = "%(memory)s" if memory else "%%%(w)s1"
    loop = [".Lloop:"] + ["vpmadd52luq %s, %%%s2, %%%s%d" % (source % {"w": width, "memory": "(%rax)"},
                                                            width, width, i) for i in range(3, 11)]
    return cost_model.mca(loop + ["dec %rcx", "jnz .Lloop"], "x86_64", cpu) / 8


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--csv")
    args = parser.parse_args()
    rows = counts()
    print("| kernel | bits | L | IFMA per squaring, before | after | before over after |"
          " IFMA of 127 rounds, before | after | before over after |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        r["rounds_before"] = (r["squarings"] + r["products"]) * r["square_before"]
        r["rounds_after"] = r["squarings"] * r["square_after"] + r["products"] * r["square_before"]
        print("| %s | %d | %d | %d | %d | %.3fx | %d | %d | %.3fx |" % (
            r["kernel"], r["bits"], r["digits"], r["square_before"], r["square_after"],
            r["square_before"] / r["square_after"], r["rounds_before"], r["rounds_after"],
            r["rounds_before"] / r["rounds_after"]))
    model = []
    loops = []
    for kernel in KERNELS:
        for cpu in CPUS:
            cycles = loop_cycles(kernel, cpu)
            for function, per in cycles.items():
                for n, c in sorted(per.items(), reverse=True):
                    loops.append({"part": "loop", "kernel": kernel, "cpu": cpu, "function": function,
                                  "ifma_per_iteration": n, "cycles_per_iteration": round(c, 2)})
            for r in (r for r in rows if r["kernel"] == kernel):
                before = modeled(r["digits"], multiply_loops, cycles["ifma_multiply"], r["square_before"])
                after = modeled(r["digits"], square_loops, cycles["ifma_square"], r["square_after"])
                rounds_before = (r["squarings"] + r["products"]) * before
                rounds_after = r["squarings"] * after + r["products"] * before
                model.append({"part": "model", "kernel": kernel, "cpu": cpu, "bits": r["bits"],
                              "square_before": round(before), "square_after": round(after),
                              "square_ratio": round(before / after, 3),
                              "rounds_ratio": round(rounds_before / rounds_after, 3)})
    streams = [{"part": "stream", "cpu": cpu, "width": width, "operand": operand,
                "cycles_per_instruction": round(stream_cycles(cpu, width, operand == "memory"), 3)}
               for cpu in CPUS for width in ("zmm", "ymm") for operand in ("register", "memory")]
    print()
    print("| CPU model | vector | multiplicand | cycles per vpmadd52luq |")
    print("|---|---|---|---|")
    for r in streams:
        print("| %(cpu)s | %(width)s | %(operand)s | %(cycles_per_instruction)s |" % r)
    print()
    print("| kernel | CPU model | function | IFMA per iteration | cycles per iteration |")
    print("|---|---|---|---|---|")
    for r in loops:
        print("| %(kernel)s | %(cpu)s | %(function)s | %(ifma_per_iteration)d | %(cycles_per_iteration)s |" % r)
    print()
    print("| kernel | CPU model | bits | cycles per squaring, before | after | before over after |"
          " 127 rounds, before over after |")
    print("|---|---|---|---|---|---|---|")
    for r in model:
        print("| %(kernel)s | %(cpu)s | %(bits)d | %(square_before)d | %(square_after)d | %(square_ratio)sx |"
              " %(rounds_ratio)sx |" % r)
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            f.write("# written by bench/ifma_square.py " + " ".join(sys.argv[1:]) + "\n")
            f.write("# counted and modeled, not measured: commit %s, %s, %s, %s\n" % (
                subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                               text=True).stdout.strip(),
                time.strftime("%Y-%m-%d", time.gmtime()),
                subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout.splitlines()[0],
                next(line.strip() for line in subprocess.run([cost_model.MCA, "--version"], capture_output=True,
                                                              text=True).stdout.splitlines() if "version" in line)))
            for part in (rows, streams, loops, model):
                writer = csv.DictWriter(f, fieldnames=list(part[0].keys()), lineterminator="\n")
                writer.writeheader()
                writer.writerows(part)


if __name__ == "__main__":
    sys.exit(main())
