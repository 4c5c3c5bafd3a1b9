"""What every bench script shares: the tool and its MPI, one run and its
report line, the machine, commit and load, lists of numbers, the shared
options, the CSV of runs, and the one rule that marks a figure unreliable.

A run's seconds are the tool's own, read from its report line; nothing here
times the tool from outside. The MPI launcher and the job's environment come
only from the tool's build tree (mpi-settings.sh, written by cmake), so a
script runs alike under a build against Open MPI or MPICH.
"""
import argparse
import csv
import itertools
import json
import math
import os
import re
import shlex
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESULTS = os.path.join(ROOT, "bench", "results")
# The tool's methods: simple, and those that share a search among workers.
METHODS = ("simple", "threaded", "omp", "mpi")

# The tool's one line on standard output: count, seconds, rate (inf when
# the clock read 0 ms).
REPORT = re.compile(r"processed (\d+) numbers in ([0-9.e+-]+) seconds \(([0-9.e+-]+|inf) n/s\)\n")

# The tool's clock reads milliseconds: under 50 ms a run is a few ticks of
# it and of process and thread start-up jitter.
MIN_SECONDS = 0.05
# A sample of fewer seeds says nothing of how widely search lengths spread.
MIN_SEEDS = 10
# Repetitions of one and the same input (a benchmark, one seed).
MIN_REPEATS = 3
# A search's count is geometric: its spread is about its mean, so the mean
# of k seeds lies within 2/sqrt(k) of the expected count in most samples;
# 30% takes some 45 seeds. Outside it, the seeds do not represent the search.
COUNT_TOLERANCE = 0.30

# One row layout for every CSV of runs. kind: a method, or what else was
# measured; setting: how the job was connected or configured ("" on one
# host with defaults); workers: testers (an mpi job has one process more).
FIELDS = ["kind", "setting", "workers", "size", "seed", "repeat", "count", "seconds", "load"]


def log(text):
    print(text, file=sys.stderr, flush=True)


def fail(text):
    sys.exit(f"{os.path.basename(sys.argv[0])}: {text}")


def plotting():
    """bench/plots.py, asked for before a run measures anything, so that a
    machine without matplotlib learns it at once and not after the run."""
    try:
        import plots
    except ImportError as e:
        fail(f"no plots without matplotlib ({e}): scripts/install-deps.sh bench installs it")
    return plots


def cpus():
    """The CPUs this process may run on (taskset, a cgroup's cpuset, Slurm)."""
    return len(os.sched_getaffinity(0))


# --- reading the report and lists of numbers

def parse_report(text):
    """(count, seconds) of the tool's report line, or None."""
    match = REPORT.fullmatch(text)
    return (int(match.group(1)), float(match.group(2))) if match else None


def numbers(text):
    """"1-4,8" -> [1, 2, 3, 4, 8]: a sorted list of whole numbers."""
    out = set()
    for part in text.split(","):
        low, dash, high = part.strip().partition("-")
        if not low.isdigit() or (dash and not high.isdigit()) or int(high or low) < int(low):
            raise argparse.ArgumentTypeError(f"not a list of numbers like 1-4,8: {text!r}")
        out.update(range(int(low), int(high or low) + 1))
    return sorted(out)


def number_text(values):
    """The shortest list of ranges for the numbers: [1, 2, 3, 8] -> "1-3,8"."""
    runs = itertools.groupby(enumerate(sorted(values)), lambda iv: iv[1] - iv[0])
    ends = [(r[0][1], r[-1][1]) for r in (list(g) for _, g in runs)]
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in ends)


# --- the tool, its build tree and its MPI

class Tool:
    """A built tool: its binary, its build tree and that tree's MPI."""

    def __init__(self, binary):
        self.binary = os.path.abspath(binary)
        self.tree = os.path.dirname(self.binary)
        self.settings = os.path.join(self.tree, "mpi-settings.sh")
        self.mpi = None  # read on first use: (implementation, launcher, env, tcp hangs)

    def mpi_settings(self):
        """The tree's MPI: implementation, launcher, env (a job's environment),
        tcp_env (every message over TCP on loopback) and tcp_hangs (why jobs
        over TCP cannot be relied on to finish; empty where they can)."""
        if self.mpi is None:
            if not os.path.exists(self.settings):
                fail(f"no {self.settings}: mpi runs take their launcher and environment "
                     "from the tool's build tree")
            words = self.shell('printf "%s\\0" "$mpi_implementation" "$mpiexec" "$mpi_tcp_hangs" '
                               '"${#mpi_env[@]}" "${mpi_env[@]}" "${mpi_tcp_env[@]}"').split("\0")
            n = int(words[3])
            self.mpi = argparse.Namespace(
                implementation=words[0], launcher=shlex.split(words[1]), tcp_hangs=words[2],
                env=assignments(words[4:4 + n]), tcp_env=assignments(words[4 + n:-1]))
        return self.mpi

    def shell(self, script, *args):
        """The output of SCRIPT run with the tree's mpi-settings.sh sourced."""
        return subprocess.run(["bash", "-c", 'source "$0" && ' + script, self.settings, *args],
                              capture_output=True, text=True, check=True).stdout

    def hostfile_line(self, host, slots):
        return self.shell('mpi_hostfile_line "$@"', host, str(slots))

    def remote_env(self, agent, subnet, interface):
        """NAME=value of a job across hosts started through AGENT HOST COMMAND..."""
        return assignments(shlex.split(self.shell('mpi_remote_env "$@"', agent, subnet, interface)))

    def commit(self):
        """The commit of the checkout the tool was built from (its CMakeCache
        says which), "+changes" for a dirty one (what a run writes into
        bench/results does not count); with the binary's time, since it may
        predate the commit."""
        built = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(os.path.getmtime(self.binary)))
        try:
            with open(os.path.join(self.tree, "CMakeCache.txt")) as f:
                source = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M)
        except OSError:
            source = None
        source = source and source.group(1)
        head = source and git(source, "rev-parse", "--short=12", "HEAD").strip()
        if not head:
            return f"built {built} outside a git checkout"
        dirty = git(source, "status", "--porcelain", "--untracked-files=no", "--", ".",
                    ":!bench/results")
        committed = int(git(source, "log", "-1", "--format=%ct").strip() or 0)
        before = " (before that commit)" if os.path.getmtime(self.binary) < committed else ""
        return f"commit {head}{'+changes' if dirty else ''}, built {built}{before}"


def assignments(words):
    """NAME=value words -> {NAME: value}."""
    return dict(w.split("=", 1) for w in words)


def git(directory, *words):
    return subprocess.run(["git", "-C", directory, *words], capture_output=True, text=True).stdout


def build(directory, *options, targets=()):
    """Configures and builds a Release tree of this checkout in DIRECTORY."""
    log(f"building {directory}")
    subprocess.run(["cmake", "-S", ROOT, "-B", directory, "-DCMAKE_BUILD_TYPE=Release",
                    "-DPRIMESEARCH_TESTS=OFF", *options], check=True, stdout=subprocess.DEVNULL)
    extra = [w for t in targets for w in ("--target", t)]
    subprocess.run(["cmake", "--build", directory, "-j", str(min(8, os.cpu_count() or 1)), *extra],
                   check=True, stdout=subprocess.DEVNULL)
    return Tool(os.path.join(directory, "primesearch"))


def command(tool, method, workers, size, seed, output=None):
    """(argv, environment) of one run; workers are testers: threads, or the
    processes of an mpi job besides rank 0."""
    options = [f"method={method}", f"size={size}", f"seed={seed}"]
    if output:
        options.append(f"output={output}")
    env = dict(os.environ)
    if method == "threaded":
        options.append(f"threads={workers}")
    elif method == "omp":
        env["OMP_NUM_THREADS"] = str(workers)
    elif method == "mpi":
        mpi = tool.mpi_settings()
        env.update(mpi.env)
        return mpi.launcher + ["-n", str(workers + 1), tool.binary] + options, env
    return [tool.binary] + options, env


def run_all(commands, timeout=600):
    """Starts every (argv, env) at once and waits for all: their (count, seconds)."""
    procs = [(cmd, subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)) for cmd, env in commands]
    results = []
    for cmd, p in procs:
        out, err = p.communicate(timeout=timeout)
        if p.returncode != 0:
            fail(f"{shlex.join(cmd)} ended with status {p.returncode}: {err.strip()}")
        report = parse_report(out)
        if report is None:
            fail(f"unexpected report from {shlex.join(cmd)}: {out!r}")
        results.append(report)
    return results


def run(tool, method, workers, size, seed, output=None):
    """(count, seconds) as the tool reports them."""
    return run_all([command(tool, method, workers, size, seed, output)])[0]


def offers(tool, method):
    """Whether the tool was built with METHOD and runs it here."""
    cmd, env = command(tool, method, 1, 32, 1)
    return subprocess.run(cmd, env=env, capture_output=True).returncode == 0


# --- the machine and its load

def load():
    return round(os.getloadavg()[0], 2)


def machine():
    out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    field = dict(reversed(re.findall(r"^([^:\n]+):\s+(.*?)\s*$", out, re.MULTILINE))).get
    model = field("Model name", "unknown CPU")
    if field("CPU family") and field("Model"):
        model += f" (family {field('CPU family')}, model {field('Model')})"
    guest = field("Hypervisor vendor")
    return f"{model}, {os.cpu_count()} hardware threads" + (f", {guest} guest" if guest else "")


# --- the shared options

def parser(doc):
    """The options of a script whose help is DOC: its first paragraph, then the rest."""
    description, _, epilog = doc.partition("\n\n")
    return argparse.ArgumentParser(prog=os.path.relpath(sys.argv[0], ROOT), description=description,
                                   epilog=epilog, formatter_class=argparse.RawDescriptionHelpFormatter)


def add_tool_options(p, default_binary="build/release/primesearch", what="the tool"):
    group = p.add_mutually_exclusive_group()
    group.add_argument("--binary", metavar="PATH",
                       help=f"measure this built tool; its directory is its build tree, whose "
                            f"mpi-settings.sh gives the MPI launcher (default: {default_binary})")
    group.add_argument("--build", metavar="DIR",
                       help=f"first configure and build {what} from this checkout in DIR "
                            "(Release, tests off), then measure what was built there")
    p.set_defaults(default_binary=os.path.join(ROOT, default_binary))


def add_output_options(p, default_out):
    group = p.add_mutually_exclusive_group()
    group.add_argument("--out", metavar="DIR", default=os.path.join(ROOT, default_out),
                       help=f"directory for what the run writes (default: {default_out}); "
                            "never bench/results, which takes --results")
    group.add_argument("--results", action="store_true",
                       help="write into bench/results, the committed figures, replacing them")


def add_plot_only_option(p, what):
    p.add_argument("--plot-only", action="store_true",
                   help=f"measure nothing: {what} in the output directory")


def add_sample_options(p, seeds, repeats=1):
    p.add_argument("--seeds", type=numbers, default=numbers(seeds), metavar="LIST",
                   help=f"seeds of every cell, as numbers and ranges such as 1-4,8 "
                        f"(default: {seeds})")
    p.add_argument("--repeats", type=int, default=repeats, metavar="N",
                   help=f"runs of every cell and seed (default: {repeats})")


def finish_options(p, args):
    """Checks the shared options and settles args.out."""
    if getattr(args, "repeats", 1) < 1:
        p.error("--repeats needs 1 or more")
    if hasattr(args, "results"):
        out = RESULTS if args.results else os.path.abspath(args.out)
        if not args.results and os.path.realpath(out) == os.path.realpath(RESULTS):
            p.error("bench/results holds the committed figures; pass --results to replace them")
        args.out = out
    return args


def tool_of(args, options=(), targets=()):
    """The tool the options name: built first with --build, else --binary."""
    if getattr(args, "build", None) and not args.binary:  # a --binary given beats a preset --build
        return build(os.path.abspath(args.build), *options, targets=targets)
    tool = Tool(args.binary or args.default_binary)
    if not os.access(tool.binary, os.X_OK):
        fail(f"no tool at {tool.binary}: build it, or pass --build DIR")
    return tool


# --- the CSV of runs

def row(kind, setting="", workers=None, size=None, seed=None, repeat=None, count=None,
        seconds=None, load_now=None):
    return dict(zip(FIELDS, (kind, setting, workers, size, seed, repeat, count, seconds,
                             load() if load_now is None else load_now)))


def meta(tool, argv, started, loads):
    """What a run records of itself: command, tool, commit, MPI, machine, time and load."""
    mpi = tool.mpi_settings() if os.path.exists(tool.settings) else None
    mpi = [mpi.implementation, *mpi.launcher, *(f"{k}={v}" for k, v in mpi.env.items())] \
        if mpi else ["none"]
    return {"command": shlex.join([os.path.relpath(sys.argv[0], ROOT)] + argv),
            "tool": os.path.relpath(tool.binary, ROOT), "commit": tool.commit(),
            "mpi": shlex.join(mpi), "machine": machine(),
            "started": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(started)),
            "minutes": round((time.time() - started) / 60, 1),
            "load_before": loads[0], "load_after": loads[-1],
            "load_range": f"{min(loads):.1f} to {max(loads):.1f}",
            "load_median": round(statistics.median(loads), 1)}


def recorded(args, argv, csv_name, meta_name, tool, measure, **about):
    """(rows, meta) of the run in the output directory: read back with
    --plot-only; else tool(args) gives the Tool, measure(args, tool, write)
    passes write() each row, and META_NAME records the run (meta()) with ABOUT."""
    csv_path, meta_path = (os.path.join(args.out, n) for n in (csv_name, meta_name))
    if args.plot_only:
        return load_run(csv_path, meta_path)
    os.makedirs(args.out, exist_ok=True)
    tool, rows = tool(args), []
    started, loads = time.time(), [load()]
    with open(csv_path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=FIELDS)
        writer.writeheader()

        def write(r):  # at once, so that a long run killed part-way keeps its runs
            writer.writerow({k: "" if v is None else v for k, v in r.items()})
            f.flush()
            rows.append(r)
        measure(args, tool, write)
    loads += [r["load"] for r in rows] + [load()]
    about = dict(meta(tool, argv, started, loads), **about, runs=len(rows))
    with open(meta_path, "w") as f:
        json.dump(about, f, indent=1)
        f.write("\n")
    return rows, about


def load_run(csv_path, meta_path):
    """The (rows, meta) a run recorded, to redraw and recount without measuring."""
    try:
        with open(meta_path) as f, open(csv_path, newline="") as rows:
            return [{k: read(k, v) for k, v in r.items()} for r in csv.DictReader(rows)], json.load(f)
    except OSError as e:
        fail(f"nothing to redraw: {e}")


def read(field, text):
    if field in ("kind", "setting"):
        return text
    return None if text == "" else float(text) if field in ("seconds", "load") else int(text)


# --- the one rule for an unreliable figure

def expected_count(size):
    """Mean candidates to a prime: an odd number of SIZE bits is prime with
    probability about 2 / (SIZE ln 2)."""
    return size * math.log(2) / 2


def unreliable(seconds, seeds=None, repeats=None, size=None, seed_counts=None):
    """Why a figure from these runs cannot be trusted, or None. seconds: its
    runs'; seeds: how many differ; repeats: repetitions of one input;
    seed_counts: simple's count for each seed, held against the expected."""
    reasons = []
    if seeds is not None and seeds < MIN_SEEDS:
        reasons.append(f"{seeds} seed{'s' if seeds != 1 else ''}, fewer than {MIN_SEEDS}")
    if repeats is not None and repeats < MIN_REPEATS:
        reasons.append(f"{repeats} repetitions, fewer than {MIN_REPEATS}")
    if seconds and statistics.median(seconds) < MIN_SECONDS:
        reasons.append(f"median run {statistics.median(seconds):.3f} s, under {MIN_SECONDS:g} s")
    if seed_counts and size:
        mean, expected = statistics.mean(seed_counts), expected_count(size)
        if abs(mean / expected - 1) > COUNT_TOLERANCE:
            reasons.append(f"its seeds draw {mean:.0f} candidates on average, "
                           f"{mean / expected - 1:+.0%} against the {expected:.0f} expected")
    return "; ".join(reasons) or None


class Figure:
    """A value, the range of its single runs, and why it is unreliable, if it is."""

    def __init__(self, value, low, high, problem=None, **about):
        self.value, self.low, self.high, self.problem = value, low, high, problem
        self.__dict__.update(about)

    def text(self, digits=2, unit=""):
        if math.isnan(self.value):
            return "n/a"
        return (f"{self.value:.{digits}f}{unit} ({self.low:.{digits}f} to "
                f"{self.high:.{digits}f}{unit})")
