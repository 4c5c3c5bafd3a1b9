#!/usr/bin/python3
"""MPI start-up and shut-down on one host: MPI_Init and MPI_Finalize of a job
that does nothing else, under each build tree's MPI, with its defaults and
with settings that shorten the start-up.

For every build tree given it compiles init_finalize.cpp with the tree's
MPI compiler wrapper (its CMakeCache.txt) and starts jobs of --processes
processes with the tree's launcher and job environment (its
mpi-settings.sh), round by round over every setting, so that the machine's
load drifts over all of them alike. Each job gives three figures: the
longest MPI_Init and the longest MPI_Finalize of its processes, as they
measure them, and the job from the launcher's start to its end, timed from
outside. The runs go to mpi-startup.csv, the run's commit, machine and load
to mpi-startup.json; the medians are printed.

  bench/mpi_startup/run.py --trees build/release,build/release-mpich --results
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True
import harness  # noqa: E402
import machine  # noqa: E402
import runner  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# implementation: (label, environment) of the settings that shorten its start-up on one host.
SHORTER = {
    "openmpi": ("--mca pml ob1 --mca btl self,vader --mca mtl ^ofi",
                {"OMPI_MCA_pml": "ob1", "OMPI_MCA_btl": "self,vader", "OMPI_MCA_mtl": "^ofi"}),
    "mpich": ("UCX_TLS=self,sm", {"UCX_TLS": "self,sm"}),
}
KINDS = ("job", "init", "finalize")


def compiler(tree):
    with open(os.path.join(tree, "CMakeCache.txt")) as f:
        match = re.search(r"^MPI_CXX_COMPILER:\w+=(.*)$", f.read(), re.M)
    if not match:
        runner.fail(f"{tree} names no MPI compiler wrapper")
    return match.group(1)


def settings(trees, work):
    """[(setting label, argv of the program, environment)] over every tree."""
    out = []
    for tree in trees:
        tool = runner.Tool(os.path.join(tree, "primesearch"))
        mpi = tool.mpi_settings()
        program = os.path.join(work, mpi.implementation)
        subprocess.run([compiler(tree), "-O2", "-o", program,
                        os.path.join(HERE, "init_finalize.cpp")], check=True)
        base = dict(os.environ, **mpi.env)
        out.append((f"{mpi.implementation} defaults", mpi.launcher, program, base))
        if mpi.implementation in SHORTER:
            label, extra = SHORTER[mpi.implementation]
            out.append((f"{mpi.implementation} {label}", mpi.launcher, program, dict(base, **extra)))
    return out


def measure(args, _, write):
    with tempfile.TemporaryDirectory() as work:
        measure_in(args, write, work)


def measure_in(args, write, work):
    todo = settings(args.trees, work)
    for repeat in range(1, args.repeats + 1):
        for label, launcher, program, env in todo:
            now = machine.load()
            start = time.perf_counter()
            out = subprocess.run(launcher + ["-n", str(args.processes), program], env=env,
                                 capture_output=True, text=True, check=True, timeout=60).stdout
            wall = time.perf_counter() - start
            init = max(float(v) for v in re.findall(r"^init (\S+)$", out, re.M))
            finalize = max(float(v) for v in re.findall(r"^finalize (\S+)$", out, re.M))
            for kind, seconds in zip(KINDS, (wall, init, finalize)):
                write(harness.row(kind, label, args.processes - 1, None, None, repeat,
                                         None, round(seconds, 4), now))
            runner.log(f"[{repeat}/{args.repeats}] {label}: job {wall:.3f} s, init {init:.3f} s, "
                        f"finalize {finalize:.3f} s (load {now:.1f})")


def medians(rows):
    """setting -> {kind: median seconds}, in the order the settings ran."""
    out = {}
    for r in rows:
        out.setdefault(r["setting"], {}).setdefault(r["kind"], []).append(r["seconds"])
    return {s: {k: statistics.median(v) for k, v in kinds.items()} for s, kinds in out.items()}


def table(rows):
    lines = ["| implementation and settings | job, launcher start to end (s) | MPI_Init, longest (s) "
             "| MPI_Finalize, longest (s) |", "|---|---|---|---|"]
    for setting, m in medians(rows).items():
        implementation, _, label = setting.partition(" ")
        name = {"openmpi": "Open MPI", "mpich": "MPICH"}.get(implementation, implementation)
        lines.append(f"| {name}, {label if label == 'defaults' else '`' + label + '`'} | "
                     f"{m['job']:.2f} | {m['init']:.2f} | {m['finalize']:.3f} |")
    return "\n".join(lines) + "\n"


def options(argv):
    p = harness.parser(__doc__)
    default = [t for t in ("build/release", "build/release-mpich")
               if os.path.exists(os.path.join(runner.ROOT, t, "mpi-settings.sh"))]
    p.add_argument("--trees", default=",".join(default), metavar="DIR,DIR",
                   help="build trees whose MPI to measure, each with its mpi-settings.sh and "
                        f"CMakeCache.txt (default: {','.join(default) or 'none found'})")
    p.add_argument("--processes", type=int, default=16, metavar="N",
                   help="processes of every job (default: 16)")
    p.add_argument("--repeats", type=int, default=10, metavar="N",
                   help="jobs of every setting (default: 10)")
    harness.add_output_options(p, "build/mpi-startup")
    harness.add_plot_only_option(p, "print the medians of mpi-startup.csv")
    args = harness.finish_options(p, p.parse_args(argv))
    args.trees = [os.path.abspath(t) for t in args.trees.split(",") if t]
    if not args.trees and not args.plot_only:
        p.error("no build tree to measure: pass --trees")
    return args


def main(argv):
    args = options(argv)
    trees = [os.path.relpath(t, runner.ROOT) for t in args.trees]
    rows, _ = harness.recorded(args, argv, "mpi-startup.csv", "mpi-startup.json",
                               lambda _: runner.Tool(os.path.join(args.trees[0], "primesearch")),
                               measure, workers=args.processes, trees=trees,
                               processes=args.processes, repeats=args.repeats)
    sys.stdout.write(table(rows))


if __name__ == "__main__":
    main(sys.argv[1:])
