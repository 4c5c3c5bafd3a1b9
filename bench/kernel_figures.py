"""The marked blocks of doc/trial-division.md and doc/miller-rabin.md, written
from the kernels' committed runs (bench/kernels.py): the passes by row and
size, the Miller-Rabin rows side by side, the first round, and this build
against the one before it.

The runs are the benchmark program's own CSV (a name, then its times) or
plain CSV parts each opening with a header line of field names; lines that
start with "#" say what wrote them and are skipped.
"""
import csv
import os
import statistics

import cost_model
import harness
import stats


def parts(path):
    """{first field of the header line: [rows as dicts]} of a CSV in parts."""
    out, fields = {}, None
    with open(path, newline="") as f:
        for line in csv.reader(x for x in f if not x.startswith("#")):
            if not line:
                continue
            if line[0] in ("part", "session", "round", "build", "figure", "name"):
                fields = line
                continue
            if fields and len(line) == len(fields):
                row = dict(zip(fields, line))
                out.setdefault(row.get("part", fields[0]), []).append(row)
    return out


def benchmark(path):
    """{benchmark name: its row} of the benchmark program's CSV."""
    return {r["name"]: r for r in parts(path).get("name", [])}


class Kernels:
    """The kernels' committed runs under ROOT, read once."""

    def __init__(self, root):
        results = os.path.join(root, "bench", "results")
        self.trial = parts(os.path.join(results, "trial-division.csv"))
        with open(os.path.join(results, "cost-model.csv"), newline="") as f:
            self.model = list(csv.DictReader(x for x in f if not x.startswith("#")))
        self.rounds_model = parts(os.path.join(results, "cost-model-rounds.csv"))
        startup = parts(os.path.join(results, "startup.csv"))
        self.start, self.start_pairs = startup["start"], startup["session"]
        self.rows = benchmark(os.path.join(results, "miller-rabin-rows.csv"))
        self.first = benchmark(os.path.join(results, "first-round.csv"))
        with open(os.path.join(results, "first-round-cost.csv"), newline="") as f:
            self.first_cost = list(csv.DictReader(x for x in f if not x.startswith("#")))
        self.eight = parts(os.path.join(results, "miller-rabin-8-bases.csv"))["session"]
        self.eight_searches = parts(os.path.join(results,
                                                 "miller-rabin-8-bases-searches.csv"))["round"]
        self.both = benchmark(os.path.join(results, "miller-rabin-kernels.csv"))
        self.avx2 = benchmark(os.path.join(results, "miller-rabin.csv"))
        self.ifma_searches = parts(os.path.join(results,
                                                "miller-rabin-ifma-searches.csv"))["figure"]
        self.avx2_searches = parts(os.path.join(results, "miller-rabin-searches.csv"))["figure"]
        self.every_core = parts(os.path.join(results, "miller-rabin-every-core.csv"))["build"]
        self.square = parts(os.path.join(results, "ifma-square.csv"))
        every = os.path.join(results, "every-core-2048")
        self.every_core_run = harness.load_run(os.path.join(every, "scaling.csv"),
                                               os.path.join(every, "run.json"))


def x(value):
    return f"{value:.2f}x"


# --- doc/trial-division.md

def trial_passes(k):
    passes = {(int(r["bits"]), r["row"]): r for r in k.trial["pass"]}
    lines = ["| bits | ifma ms | avx2 ms | ifma cycles/limb/prime | avx2 cycles/limb/prime | "
             "avx2 over ifma |", "|---|---|---|---|---|---|"]
    for bits in sorted({b for b, row in passes if row == "ifma"}):
        i, a = passes[(bits, "ifma")], passes[(bits, "avx2")]
        lines.append(f"| {bits} | {float(i['ms']):.2f} | {float(a['ms']):.2f} | "
                     f"{float(i['cycles_per_limb_per_prime']):.3f} | "
                     f"{float(a['cycles_per_limb_per_prime']):.3f} | "
                     f"{x(float(a['ms']) / float(i['ms']))} |")
    return "\n".join(lines) + "\n"


# The portable pass's row, by its name now and by the name the committed run
# of trial-division.csv gave it.
PORTABLE_PASS = ("portable", "scalar")


def trial_portable(k):
    scalar = [r for r in k.trial["pass"] if r["row"] in PORTABLE_PASS]
    ms = [float(r["ms"]) for r in scalar]
    shown = [f"{v:.1f}" if v < 100 else f"{v:.0f}" for v in ms]
    bits = [r["bits"] for r in scalar]
    cycles = [float(r["cycles_per_limb_per_prime"]) for r in scalar]
    return (f"The portable row took {shown[0]} ms at {bits[0]} bits, "
            + ", ".join(f"{v} at {b}" for v, b in zip(shown[1:-1], bits[1:-1]))
            + f" and {shown[-1]} at {bits[-1]} in the same run ({max(cycles):.2f} down to "
            f"{min(cycles):.2f} cycles per limb per prime).")


def trial_model(k):
    """The cost model's rows: each pass on each CPU model (bench/results/cost-model.csv)."""
    return ("| CPU model | row | loop instructions | primes per iteration | cycles per iteration "
            "| cycles per limb per prime | vs portable |\n|---|---|---|---|---|---|---|\n") + "".join(
        f"| {r['cpu']} | {r['row']} | {r['instructions']} | {r['primes']} | "
        f"{r['cycles_per_iteration']} | {r['cycles_per_limb_per_prime']} | "
        f"{float(r['vs_portable']):.2f}x |\n".replace(".00x", ".0x")
        for r in k.model if not r["cpu"].endswith(" measured"))


def trial_model_avx512(k):
    """The AVX-512F pass over the AVX2 pass on each model that has both."""
    return cost_model.lead_table(k.model)


def trial_model_full(k):
    """The AVX2 pass measured here at 2048 bits against the model's full pass (its step and fixed work)."""
    measured = next(float(r["cycles_per_limb_per_prime"]) for r in k.model
                    if r["cpu"] == "znver3 measured" and r["row"] == "avx2")
    model = next(r for r in k.model if r["cpu"] == "znver3" and r["row"] == "avx2")
    full = cost_model.pass_cycles(model, 2048) / 32
    return f"{full:.3f} cycles per limb per prime, {full / measured:.2f} times the measured {measured:.3f}"


def trial_model_check(k, row):
    """A row measured here in core cycles, the model's znver3 figure, and their ratio."""
    measured = next(float(r["cycles_per_limb_per_prime"]) for r in k.model
                    if r["cpu"] == "znver3 measured" and r["row"] == row)
    model = next(float(r["cycles_per_limb_per_prime"]) for r in k.model
                 if r["cpu"] == "znver3" and r["row"] == row)
    return f"{measured:.3f} | {model:.3f} | {model / measured:.2f}"


def trial_against(k):
    found = [f"{x(float(r['ratio_median']))} ({float(r['ratio_low']):.2f}-"
             f"{float(r['ratio_high']):.2f}) at {r['bits']}" for r in k.trial["ratio"]]
    found[0] += " bits"
    return ", ".join(found[:-1]) + " and " + found[-1]


def trial_start(k):
    start = {r["command"]: r for r in k.trial["start"]}

    def ms(name):
        r = start[name]
        return (f"{float(r['median_s']) * 1e3:.0f} ms ({float(r['min_s']) * 1e3:.0f}-"
                f"{float(r['max_s']) * 1e3:.0f})")

    def ratio(name):
        r = start[name]
        return (f"{float(r['median_s']):.2f}x ({float(r['min_s']):.2f}-"
                f"{float(r['max_s']):.2f})")

    bogus = start["ratio of bogus=1 to primesieve"]
    alone = start["primesearch bogus=1"]
    rows = [("`primesearch method=simple size=32 seed=1`, whole process",
             ms("primesearch size=32 (this build)")),
            ("`primesieve -t1 1e8`, whole process, run alternately with it",
             ms("primesieve -t1 1e8")),
            ("ratio, pair by pair", ratio("ratio to primesieve")),
            ("the same for the build before this section's changes (1e8025d)",
             ratio("ratio of 1e8025d to primesieve")),
            ("this build against that one, pair by pair", ratio("ratio to 1e8025d")),
            ("`primesearch bogus=1` (start-up and the error exit alone), against primesieve",
             f"{float(bogus['median_s']):.2f}x ({float(alone['median_s']) * 1e3:.0f} ms)")]
    return "\n".join(["| figure | result |", "|---|---|"]
                     + [f"| {a} | {b} |" for a, b in rows]) + "\n"


def trial_start_module(k):
    """Process start to the first candidate against primesieve and the build
    before, then the table build and the groups alone (bench/results/startup.csv)."""
    start = {r["command"]: r for r in k.start}

    def ms(r):
        return (f"{float(r['median_s']) * 1e3:.0f} ms ({float(r['min_s']) * 1e3:.0f}-"
                f"{float(r['max_s']) * 1e3:.0f})")

    def ratio(r):
        return f"{float(r['median_s']):.2f}x ({float(r['min_s']):.2f}-{float(r['max_s']):.2f})"

    # The other build, by its name in "primesearch size=32 (NAME)".
    before = next(c[len("primesearch size=32 ("):-1] for c in start
                  if c.startswith("primesearch size=32 (") and c != "primesearch size=32 (this build)")
    ours = next(r for c, r in start.items()
                if c.startswith("empty program with the ") and not c.endswith(f" of {before}"))
    count = ours["command"].split()[4]
    rows = [("`primesearch method=simple size=32 seed=1`, whole process",
             ms(start["primesearch size=32 (this build)"])),
            ("`primesieve -t1 1e8`, whole process, run alternately with it",
             ms(start["primesieve -t1 1e8"])),
            ("ratio, pair by pair", ratio(start["ratio to primesieve"])),
            (f"the same for the build before ({before})",
             ratio(start[f"ratio of {before} to primesieve"])),
            ("this build against that one, pair by pair", ratio(start[f"ratio to {before}"])),
            ("`primesearch bogus=1` (start-up and the error exit alone)",
             ms(start["primesearch bogus=1"])),
            (f"an empty program linked with the program's {count} libraries", ms(ours)),
            ("the same against an empty program linked with none, pair by pair",
             ratio(start["ratio of it to an empty program with none"]))]
    # Processor time of one benchmark of each build, one process each in turn.
    for session, what in (("table", "the table build (`BM_init_small_primes`)"),
                          ("groups", "the groups alone, rebuilt from the bitset "
                                     "(`BM_build_group_table`)")):
        found = [r for r in k.start_pairs if r["session"] == session]
        new = statistics.median(float(r["new_us"]) for r in found) / 1e3
        old = statistics.median(float(r["before_us"]) for r in found) / 1e3
        ratios = [float(r["ratio"]) for r in found]
        rows.append((f"{what}, against {before}",
                     f"{new:.1f} ms against {old:.1f} ms, {statistics.median(ratios):.2f}x faster "
                     f"({min(ratios):.2f}-{max(ratios):.2f}, {len(found)} pairs)"))
    return "\n".join(["| figure | result |", "|---|---|"]
                     + [f"| {a} | {b} |" for a, b in rows]) + "\n"


# --- doc/miller-rabin.md

KERNEL_ROWS = ("ifma512", "ifma256", "avx2")


def ms(value):
    return f"{value:.4g}"


def median(k, name):
    r = k.rows.get(name + "_median")
    return r and r


def per_exp_ms(k, row, bits):
    r = median(k, f"BM_rounds_batch/{row}/{bits}")
    return float(r["per_exp"]) * 1e3 if r and r["per_exp"] else None


def mr_rows(k):
    sizes = sorted({int(n.split("/")[2].split("_")[0]) for n in k.rows
                    if n.startswith("BM_first_round/gmp/")})
    lines = ["| bits | GMP round | `ifma512` | `ifma256` | `avx2` | GMP over `ifma512` | "
             "GMP over `ifma256` | GMP over `avx2` | `ifma256` over `ifma512` |",
             "|---|---|---|---|---|---|---|---|---|"]
    for bits in sizes:
        gmp = float(median(k, f"BM_first_round/gmp/{bits}")["real_time"])
        rows = [per_exp_ms(k, row, bits) for row in KERNEL_ROWS]
        if not any(rows):
            continue
        cells = [ms(v) if v else "–" for v in rows]
        over = [x(gmp / v) if v else "–" for v in rows]
        pair = x(rows[1] / rows[0]) if rows[0] and rows[1] else "–"
        lines.append(f"| {bits} | {ms(gmp)} | " + " | ".join(cells + over) + f" | {pair} |")
    return "\n".join(lines) + "\n"


def mr_prime(k):
    sizes = sorted({int(n.split("/")[2].split("_")[0]) for n in k.rows
                    if n.startswith("BM_miller_rabin_prime/gmp/")})
    lines = ["| bits | one-round loop | `ifma512` | `ifma256` | `avx2` | loop over `ifma512` | "
             "loop over `ifma256` | loop over `avx2` |", "|---|---|---|---|---|---|---|---|"]
    for bits in sizes:
        loop = float(median(k, f"BM_miller_rabin_prime/gmp/{bits}")["real_time"])
        rows = [median(k, f"BM_miller_rabin_prime/{row}/{bits}") for row in KERNEL_ROWS]
        rows = [float(r["real_time"]) if r else None for r in rows]
        lines.append(f"| {bits} | {ms(loop)} | " + " | ".join(ms(v) if v else "–" for v in rows)
                     + " | " + " | ".join(x(loop / v) if v else "–" for v in rows) + " |")
    return "\n".join(lines) + "\n"


def mr_first_round(k):
    """The first round's rows by size, in µs of processor time (rows /0 gmp, /1 ifma)."""
    sizes = sorted({int(n.split("/")[1]) for n in k.first if n.endswith("_median")})

    def us(v):
        return f"{v:,.0f}" if v >= 1000 else f"{v:.1f}"
    lines = ["| bits | GMP, µs | IFMA row, µs | GMP / row |", "|---:|---:|---:|---:|"]
    for bits in sizes:
        gmp, row = (k.first.get(f"BM_first_round/{bits}/{i}_median") for i in (0, 1))
        if gmp and row:
            g, r = float(gmp["cpu_time"]), float(row["cpu_time"])
            lines.append(f"| {bits} | {us(g)} | {us(r)} | {x(g / r)} |")
    return "\n".join(lines) + "\n"


def mr_eight_bases(k):
    def at(session):
        rows = [r for r in k.eight if r["session"] == session]
        sizes = sorted({int(r["bits"]) for r in rows})
        return [x(statistics.median(float(r["ratio"]) for r in rows if int(r["bits"]) == b))
                for b in sizes], sizes, len({r["pair"] for r in rows})
    quiet, sizes, n_quiet = at("quiet")
    loaded, _, n_loaded = at("loaded")
    return (f"{', '.join(quiet[:-1])} and {quiet[-1]} at "
            f"{', '.join(map(str, sizes[:-1]))} and {sizes[-1]} bits in the quiet session "
            f"({n_quiet} pairs), {', '.join(loaded[:-1])} and {loaded[-1]} in the loaded one "
            f"({n_loaded} pairs)")


def mr_eight_searches(k):
    rounds = sorted({int(r["round"]) for r in k.eight_searches})
    ratios = [sum(float(r["before_seconds"]) for r in k.eight_searches if int(r["round"]) == n)
              / sum(float(r["new_seconds"]) for r in k.eight_searches if int(r["round"]) == n)
              for n in rounds]
    same = all(r["prime_same"] == "yes" and r["new_count"] == r["before_count"]
               for r in k.eight_searches)
    return (("every seed finds the same prime after the same count in both builds"
             if same else "the builds' primes differ for some seeds")
            + "; the build before over this one, in total seconds of the tool's own report, "
            + ", ".join(x(v) for v in ratios[:-1]) + f" and {x(ratios[-1])} in "
            + {1: "one round", 2: "two rounds", 3: "three rounds"}.get(len(ratios),
                                                                          f"{len(ratios)} rounds"))


def crossovers(k):
    """The rows' sizes in the tables, as the side-by-side run gives them."""
    def gmp_over(row, bits):
        return x(float(median(k, f"BM_first_round/gmp/{bits}")["real_time"])
                 / per_exp_ms(k, row, bits))

    def loop_over(row, bits):
        return x(float(median(k, f"BM_miller_rabin_prime/gmp/{bits}")["real_time"])
                 / float(median(k, f"BM_miller_rabin_prime/{row}/{bits}")["real_time"]))
    return (f"the 8-base row's batches beat the one-round loop from 80 bits "
            f"({loop_over('ifma512', 80)}) and lose at 64 ({loop_over('ifma512', 64)}); they "
            f"beat both 4-base rows at every size, and GMP up to 49152 bits "
            f"({gmp_over('ifma512', 49152)} per exponentiation), so they take every size to the "
            f"kernel's largest, 53090 bits. The 4-base IFMA row, where the 8-base one does not "
            f"run, overtakes AVX2 clearly from 256 bits ({gmp_over('ifma256', 256)} GMP per "
            f"exponentiation against AVX2's {gmp_over('avx2', 256)}) and is about even with GMP "
            f"from 32768 bits ({gmp_over('ifma256', 32768)} there, {gmp_over('ifma256', 49152)} "
            f"at 49152); AVX2, where no IFMA row runs, pays from 128 bits to 12288 "
            f"({gmp_over('avx2', 12288)}) and loses to GMP by 16384 ({gmp_over('avx2', 16384)})")


def sizes_of(found, prefix):
    return sorted({int(n[len(prefix):].split("/")[0].split("_")[0]) for n in found
                   if n.startswith(prefix)})


def per_exp(found, name):
    r = found.get(name + "_median")
    return float(r["per_exp"]) * 1e3 if r else None


def mr_both(k):
    """Both kernels of the build before the tables, per exponentiation."""
    lines = ["| bits | `mpz_powm` | AVX2 batch | IFMA kernel | IFMA batch | GMP over AVX2 batch | "
             "GMP over IFMA batch | AVX2 batch over IFMA batch |",
             "|---|---|---|---|---|---|---|---|"]
    for bits in sizes_of(k.both, "BM_powm_gmp/"):
        gmp = per_exp(k.both, f"BM_powm_gmp/{bits}")
        avx2, kernel, ifma = (per_exp(k.both, n) for n in (
            f"BM_rounds_batch/{bits}/0", f"BM_powm_vector/{bits}/1", f"BM_rounds_batch/{bits}/1"))
        cells = [ms(v) if v else "–" for v in (gmp, avx2, kernel, ifma)]
        ratios = [x(gmp / avx2) if avx2 else "–", x(gmp / ifma) if ifma else "–",
                  x(avx2 / ifma) if avx2 and ifma else "–"]
        lines.append(f"| {bits} | " + " | ".join(cells + ratios) + " |")
    return "\n".join(lines) + "\n"


def mr_both_prime(k):
    lines = ["| bits | one-round loop | AVX2 batches | IFMA batches | loop over AVX2 | "
             "loop over IFMA |", "|---|---|---|---|---|---|"]
    for bits in sizes_of(k.both, "BM_miller_rabin_prime/"):
        loop, avx2, ifma = (float(k.both[f"BM_miller_rabin_prime/{bits}/{i}_median"]["cpu_time"])
                            for i in (0, 1, 2))
        lines.append(f"| {bits} | {ms(loop)} | {ms(avx2)} | {ms(ifma)} | {x(loop / avx2)} | "
                     f"{x(loop / ifma)} |")
    return "\n".join(lines) + "\n"


def mr_avx2(k):
    """The AVX2 kernel alone, before the IFMA kernel, per exponentiation."""
    lines = ["| bits | `mpz_powm` | kernel | batch of four rounds | GMP over batch |",
             "|---|---|---|---|---|"]
    for bits in sizes_of(k.avx2, "BM_powm_gmp/"):
        gmp, kernel, batch = (per_exp(k.avx2, f"BM_{n}/{bits}")
                              for n in ("powm_gmp", "powm_vector", "rounds_batch"))
        lines.append(f"| {bits} | {ms(gmp)} | {ms(kernel)} | {ms(batch)} | {x(gmp / batch)} |")
    return "\n".join(lines) + "\n"


def mr_avx2_prime(k):
    lines = ["| bits | one-round loop | batches | loop over batches |", "|---|---|---|---|"]
    for bits in sizes_of(k.avx2, "BM_miller_rabin_prime/"):
        loop, batches = (float(k.avx2[f"BM_miller_rabin_prime/{bits}/{i}_median"]["real_time"])
                         for i in (0, 1))
        lines.append(f"| {bits} | {ms(loop)} | {ms(batches)} | {x(loop / batches)} |")
    return "\n".join(lines) + "\n"


def searches_table(found, shipped, counts=False):
    """Whole processes against their yardstick, from bench/kernels.py yardstick."""
    def wall(text):
        return text.split(" ")[0]

    def by(figure, size, seed, build):
        return next((r for r in found if (r["figure"], r["size"], r["seed"], r["a"])
                     == (figure, size, seed, build)), None)
    lines = [f"| search | {shipped} | GMP forced | yardstick | shipped over yardstick | "
             "GMP forced over yardstick |", "|---|---|---|---|---|---|"]
    first = True
    for r in found:
        if r["a"] != "shipped":
            continue
        forced = by(r["figure"], r["size"], r["seed"], "forced_gmp")
        if r["figure"] == "first_candidate_prime":
            yard = f"{'GMP' + chr(39) + 's 128 rounds: ' if first else ''}{wall(r['b_wall_s'])} s"
            first = False
            name = f"first candidate prime, {r['size']} bits, seed {r['seed']}"
        else:
            yard = f"plain reading: {float(wall(r['b_wall_s'])):.2f} s"
            name = f"`simple`, {r['size']} bits, seed {r['seed']}" + (
                " (283 candidates)" if counts else "")
        lines.append(f"| {name} | {wall(r['a_wall_s'])} s | "
                     f"{wall(forced['a_wall_s']) + ' s' if forced else ''} | {yard} | "
                     f"{r['ratio_b_over_a'].replace(' ', 'x ', 1)} | "
                     f"{wall(forced['ratio_b_over_a']) + 'x' if forced else ''} |")
    return "\n".join(lines) + "\n"


def mr_every_core(k):
    def seconds(build, method):
        return sum(float(r["seconds"]) for r in k.every_core
                   if (r["build"], r["method"]) == (build, method))

    def sentence(build):
        s, t, o = (seconds(build, m) for m in ("simple", "threaded", "omp"))
        return x(s / t), x(s / o), f"({s:.2f} s against {t:.2f} and {o:.2f} s)"
    a, b = sentence("shipped"), sentence("forced_gmp")
    return (f"With the batches: {a[0]} for `threaded` and {a[1]} for `omp` {a[2]}; with GMP "
            f"forced: {b[0]} and {b[1]} {b[2]}")


def every_core_totals(k):
    """simple's, threaded's and omp's total seconds in every-core-2048, and the run's rows."""
    rows, _ = k.every_core_run
    widest = max(r["workers"] for r in rows)
    return {m: sum(r["seconds"] for r in rows if r["kind"] == m
                   and r["workers"] == (1 if m == "simple" else widest))
            for m in ("simple", "threaded", "omp")}, rows


def mr_every_core_ifma(k):
    total, _ = every_core_totals(k)
    return (f"{x(total['simple'] / total['threaded'])} for `threaded` and "
            f"{x(total['simple'] / total['omp'])} for `omp` ({total['simple']:.2f} s against "
            f"{total['threaded']:.2f} and {total['omp']:.2f} s)")


def mr_every_core_sample(k):
    _, rows = every_core_totals(k)
    mean = statistics.mean(r["count"] for r in rows if r["kind"] == "simple")
    expected = stats.expected_count(rows[0]["size"])
    return (f"{mean:.0f} candidates on average against the {expected:.0f} expected "
            f"({mean / expected - 1:+.0%})").replace("-", "−")


def trial_cycles(k, row):
    """A row's cycles per limb per prime at 2048 and 4096 bits, as two cells."""
    found = {int(r["bits"]): float(r["cycles_per_limb_per_prime"]) for r in k.trial["pass"]
             if r["row"] == row}
    return f"{found[2048]:.3f} | {found[4096]:.3f}"


def both_loop_over(k, bits, kernel):
    """The one-round loop's whole test over batches on KERNEL (1 AVX2, 2 IFMA)."""
    loop, batches = (float(k.both[f"BM_miller_rabin_prime/{bits}/{i}_median"]["cpu_time"])
                     for i in (0, kernel))
    return x(loop / batches)


def both_gmp_over_ifma(k, bits):
    return x(per_exp(k.both, f"BM_powm_gmp/{bits}") / per_exp(k.both, f"BM_rounds_batch/{bits}/1"))


def mr_both_crossovers(k):
    return (f"IFMA's batches beat `mpz_powm` from 160 bits (the whole test "
            f"{both_loop_over(k, 160, 2)}; {both_loop_over(k, 128, 2)} at 128), but AVX2's beat "
            f"IFMA's up to 192 bits ({both_loop_over(k, 192, 1)} against "
            f"{both_loop_over(k, 192, 2)} there) and lose from 256 ({both_loop_over(k, 256, 1)} "
            f"against {both_loop_over(k, 256, 2)}); IFMA's still beat GMP at 32768 bits, the "
            f"largest measured ({both_gmp_over_ifma(k, 32768)})")


def mr_both_gain(k):
    found = [both_gmp_over_ifma(k, b) for b in (512, 1024, 2048, 4096)]
    return ", ".join(found[:-1]) + f" and {found[-1]}"


def shipped_ratio(found, size, seed):
    r = next(r for r in found if (r["a"], r["size"], r["seed"]) == ("shipped", str(size),
                                                                     str(seed)))
    return x(float(r["ratio_b_over_a"].split(" ")[0]))


def mr_ifma_first_prime(k):
    return (f"{shipped_ratio(k.ifma_searches, 2048, 858)} and "
            f"{shipped_ratio(k.ifma_searches, 2048, 942)} faster than GMP's 128 rounds alone at "
            f"2048 bits, and {shipped_ratio(k.ifma_searches, 4096, 2159)} at 4096")


def mr_avx2_crossovers(k):
    def loop_over(bits):
        loop, batches = (float(k.avx2[f"BM_miller_rabin_prime/{bits}/{i}_median"]["real_time"])
                         for i in (0, 1))
        return x(loop / batches)

    def gmp_over(bits):
        return x(per_exp(k.avx2, f"BM_powm_gmp/{bits}") / per_exp(k.avx2,
                                                                 f"BM_rounds_batch/{bits}"))
    return (f"batches pay from 128 bits ({loop_over(128)}; at 96 bits {loop_over(96)}), and GMP "
            f"wins again between 12288 bits ({gmp_over(12288)}) and 16384 ({gmp_over(16384)})")


def mr_avx2_own_clocks(k):
    first = [r for r in k.avx2_searches if r["a"] == "shipped"
             and r["figure"] == "first_candidate_prime"]
    told = [float(r["a_reported_s"]) for r in first]
    own = [float(r["b_own_ms"]) for r in first]

    def listed(values):
        return ", ".join(values[:-1]) + f" and {values[-1]}"
    return (f"{listed([f'{t:.3f}' for t in told])} s, "
            f"{listed([x(o / 1e3 / t) for o, t in zip(own, told)])} faster than GMP's rounds "
            f"alone ({listed([f'{o:.0f}' for o in own])} ms by their own clock)")


def first_round_ratio(k, bits):
    gmp, row = (float(k.first[f"BM_first_round/{bits}/{i}_median"]["cpu_time"]) for i in (0, 1))
    return gmp / row


def mr_first_round_crossover(k):
    return f"({first_round_ratio(k, 512):.2f}x at 512, {first_round_ratio(k, 384):.2f}x at 384)"


def mr_first_round_lead(k):
    sizes = sorted({int(n.split("/")[1]) for n in k.first if n.endswith("/1_median")})
    peak = max(sizes, key=lambda b: first_round_ratio(k, b))
    return (f"its lead peaks at {peak} bits ({first_round_ratio(k, peak):.1f}x) and falls to "
            f"{first_round_ratio(k, 12288):.1f}x at 12288")


# --- the IFMA squaring, counted and modeled (bench/results/ifma-square.csv)

def square_counts(k):
    lines = ["| kernel | bits | L | IFMA per squaring, before | after | before over after | "
             "IFMA per batched exponentiation, before | after | 127 rounds, before over after |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in k.square["count"]:
        calls = int(r["calls"])
        lines.append(f"| `{r['kernel']}` | {r['bits']} | {r['digits']} | {r['square_before']} | "
                     f"{r['square_after']} | {int(r['square_before']) / int(r['square_after']):.3f}x | "
                     f"{int(r['rounds_before']) // calls} | {int(r['rounds_after']) // calls} | "
                     f"{int(r['rounds_before']) / int(r['rounds_after']):.3f}x |")
    return "\n".join(lines) + "\n"


def square_model(k):
    lines = ["| kernel | CPU model | bits | cycles per squaring, before | after | before over after | "
             "127 rounds, before over after |", "|---|---|---|---|---|---|---|"]
    for r in k.square["model"]:
        lines.append(f"| `{r['kernel']}` | {r['cpu']} | {r['bits']} | {r['square_before']} | "
                     f"{r['square_after']} | {float(r['square_ratio']):.2f}x | {float(r['rounds_ratio']):.2f}x |")
    return "\n".join(lines) + "\n"


def square_loops(k):
    lines = ["| kernel | CPU model | function | IFMA per iteration | cycles per iteration |",
             "|---|---|---|---|---|"]
    for r in k.square["loop"]:
        lines.append(f"| `{r['kernel']}` | {r['cpu']} | `{r['function']}` | {r['ifma_per_iteration']} | "
                     f"{r['cycles_per_iteration']} |")
    return "\n".join(lines) + "\n"


def square_streams(k):
    """What each CPU model charges for one vpmadd52luq, by width and operand."""
    return "; ".join(f"{r['cpu']} {r['width']} {r['operand']} {float(r['cycles_per_instruction']):.2f}"
                     for r in k.square["stream"])


def square_rounds(k):
    """The 8-base kernel's 127 rounds, before over after, counted and on each CPU model."""
    counts = [r for r in k.square["count"] if r["kernel"] == "ifma512"]
    found = ", ".join(x(int(r["rounds_before"]) / int(r["rounds_after"])) for r in counts)
    text = f"{found} at {', '.join(r['bits'] for r in counts)} bits counted"
    for cpu in sorted({r["cpu"] for r in k.square["model"]}):
        model = [r for r in k.square["model"] if r["kernel"] == "ifma512" and r["cpu"] == cpu]
        ratios = ", ".join(x(float(r["rounds_ratio"])) for r in model)
        text += f"; {ratios} on {cpu}'s model"
    return text


# --- doc/miller-rabin.md: the AVX-512F rounds by the cost model

def rounds_model_ratio(k, cpu):
    """The AVX2 block loop's cycles per base per digit product over the AVX-512F loop's on cpu."""
    by = {r["row"]: float(r["cycles_per_product"]) for r in k.rounds_model["model"] if r["cpu"] == cpu}
    return by["avx2"] / by["avx512"]


def mr_avx512_model(k):
    lines = ["| CPU model | row | loop instructions | lane products per iteration | cycles per iteration | "
             "cycles per base per digit product | AVX-512F over AVX2 |", "|---|---|---|---|---|---|---|"]
    for r in k.rounds_model["model"]:
        gain = x(rounds_model_ratio(k, r["cpu"])) if r["row"] == "avx512" else ""
        lines.append(f"| {r['cpu']} | {r['row']} | {r['instructions']} | {r['products_per_iteration']} | "
                     f"{r['cycles_per_iteration']} | {r['cycles_per_product']} | {gain} |")
    return "\n".join(lines) + "\n"


def rounds_loop_share(k, r):
    """The share of the AVX2 kernel's measured time that the model's znver3 loop accounts for."""
    model = next(float(m["cycles_per_product"]) for m in k.rounds_model["model"]
                 if (m["cpu"], m["row"]) == (r["cpu"], "avx2"))
    return model / float(r["cycles_per_product"])


def mr_avx512_check(k):
    lines = ["| bits | ms per exponentiation (AVX2 row) | core cycles per base per digit product | "
             "llvm-mca loop (znver3) | loop over measured |", "|---|---|---|---|---|"]
    for r in k.rounds_model["measured"]:
        share = rounds_loop_share(k, r)
        model = float(r["cycles_per_product"]) * share
        lines.append(f"| {r['bits']} | {r['ms_per_exponentiation']} | {r['cycles_per_product']} | "
                     f"{model:.4f} | {share:.2f} |")
    return "\n".join(lines) + "\n"


def rounds_estimates(k, cpu="skylake-avx512"):
    """{bits: (low, high)}: the AVX-512F row over the AVX2 row per exponentiation on cpu, high if
    the rest of the kernel gains as the loop does, low if it gains nothing, the loop's share of the
    time being the one measured on znver3."""
    g = rounds_model_ratio(k, cpu)
    return {int(r["bits"]): (1 / (rounds_loop_share(k, r) / g + 1 - rounds_loop_share(k, r)), g)
            for r in k.rounds_model["measured"]}


def mr_avx512_estimate(k):
    found = [f"{lo:.2f}x to {hi:.2f}x at {bits}" for bits, (lo, hi) in sorted(rounds_estimates(k).items())]
    return ", ".join(found[:-1]) + " and " + found[-1] + " bits"


def mr_avx512_search(k):
    """The rounds' share of simple's time at 2048 bits (the committed quick look, AVX2 batches) and
    the whole search's gain from the AVX-512F rounds alone, one prime's test per search."""
    simple = [r for r in k.every_core if (r["build"], r["method"]) == ("shipped", "simple")]
    total = sum(float(r["seconds"]) for r in simple)
    prime = float(k.avx2["BM_miller_rabin_prime/2048/1_median"]["real_time"]) / 1e3
    share = len(simple) * prime / total
    lo, hi = rounds_estimates(k)[2048]
    return (f"a prime's test on the AVX2 batches ({prime * 1e3:.1f} ms) once per search is "
            f"{share * 100:.0f}% of `simple`'s {total:.2f} s over seeds 1 to {len(simple)}, so the "
            f"AVX-512F rounds alone would make the search {1 / (1 - share + share / lo):.2f}x to "
            f"{1 / (1 - share + share / hi):.2f}x faster")


def mr_first_round_cost(k):
    """The first round's multiply-adds (counted) and llvm-mca's cycles, before over after."""
    lines = ["| bits | L (vectors) | multiply-adds per operation, before | per squaring, after |"
             " per multiplication, after | per round, before over after |"
             " squaring's modeled cycles, before over after, icelake-server | znver4 |"
             " round's, icelake-server | znver4 |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for bits in sorted({int(r["bits"]) for r in k.first_cost}):
        by_cpu = {r["cpu"]: r for r in k.first_cost if int(r["bits"]) == bits}
        r = by_cpu["icelake-server"]
        lines.append(f"| {bits} | {r['digits']} ({r['vectors']}) | {r['old_op_ifma']} | {r['new_squaring_ifma']} | "
                     f"{r['new_multiplication_ifma']} | {x(float(r['round_ifma_ratio']))} | "
                     f"{x(float(by_cpu['icelake-server']['squaring_model_ratio']))} | "
                     f"{x(float(by_cpu['znver4']['squaring_model_ratio']))} | "
                     f"{x(float(by_cpu['icelake-server']['round_model_ratio']))} | "
                     f"{x(float(by_cpu['znver4']['round_model_ratio']))} |")
    return "\n".join(lines)


def mr_first_round_cost_16384(k):
    """The round at 16384 bits, before over after: counted, and by each CPU model."""
    by_cpu = {r["cpu"]: r for r in k.first_cost if int(r["bits"]) == 16384}
    r = by_cpu["icelake-server"]
    return (f"{x(float(r['round_ifma_ratio']))} the multiply-adds, and by the model "
            f"{x(float(by_cpu['icelake-server']['round_model_ratio']))} the cycles on icelake-server and "
            f"{x(float(by_cpu['znver4']['round_model_ratio']))} on znver4")


BLOCKS = {"trial-model": trial_model, "trial-model-avx512": trial_model_avx512,
          "trial-model-full": trial_model_full,
          "trial-model-portable": lambda k: trial_model_check(k, "portable"),
          "trial-model-avx2": lambda k: trial_model_check(k, "avx2"),
          "trial-passes": trial_passes, "trial-portable": trial_portable,
          "trial-against": trial_against, "trial-start": trial_start,
          "trial-start-module": trial_start_module,
          "mr-rows": mr_rows, "mr-prime": mr_prime, "mr-first-round": mr_first_round,
          "mr-eight-bases": mr_eight_bases, "mr-eight-searches": mr_eight_searches,
          "mr-crossovers": crossovers, "mr-both": mr_both, "mr-both-prime": mr_both_prime,
          "mr-avx2": mr_avx2, "mr-avx2-prime": mr_avx2_prime,
          "mr-avx512-model": mr_avx512_model, "mr-avx512-check": mr_avx512_check,
          "mr-avx512-estimate": mr_avx512_estimate, "mr-avx512-search": mr_avx512_search,
          "mr-ifma-searches": lambda k: searches_table(k.ifma_searches, "shipped (IFMA)"),
          "mr-avx2-searches": lambda k: searches_table(k.avx2_searches, "shipped", True),
          "mr-every-core": mr_every_core,
          "mr-every-core-ifma": mr_every_core_ifma, "mr-every-core-sample": mr_every_core_sample,
          "mr-both-crossovers": mr_both_crossovers, "mr-both-gain": mr_both_gain,
          "mr-ifma-first-prime": mr_ifma_first_prime, "mr-avx2-crossovers": mr_avx2_crossovers,
          "mr-avx2-own-clocks": mr_avx2_own_clocks,
          "mr-first-round-crossover": mr_first_round_crossover,
          "mr-first-round-lead": mr_first_round_lead,
          "mr-first-round-last": lambda k: f"{first_round_ratio(k, 16384):.1f}x at 16384",
          "mr-square-counts": square_counts, "mr-square-model": square_model,
          "mr-square-loops": square_loops, "mr-square-rounds": square_rounds,
          "mr-square-streams": square_streams,
          "mr-first-round-cost": mr_first_round_cost,
          "mr-first-round-cost-16384": mr_first_round_cost_16384,
          **{f"trial-cycles-{row}": (lambda k, row=row: trial_cycles(k, row))
             for row in ("ifma", "avx2", "scalar")}}
