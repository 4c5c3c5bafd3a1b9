"""The tool to the benchmarks: its build tree and that tree's MPI, a build
of this checkout, one run and its report line, and the commit it was built
from.

A run's seconds are the tool's own, read from its report line; nothing here
times the tool from outside. The MPI launcher and the job's environment come
only from the tool's build tree (mpi-settings.sh, written by cmake), so a
script runs alike under a build against Open MPI or MPICH. Without git the
commit is recorded as unknown, and the run goes on.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import time

import methods

sys.dont_write_bytecode = True  # no __pycache__ beside the sources

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESULTS = os.path.join(ROOT, "bench", "results")

# The tool's one line on standard output: count, seconds, rate (inf when
# the clock read 0 ms).
REPORT = re.compile(r"processed (\d+) numbers in ([0-9.e+-]+) seconds \(([0-9.e+-]+|inf) n/s\)\n")


def log(text):
    print(text, file=sys.stderr, flush=True)


def fail(text):
    sys.exit(f"{os.path.basename(sys.argv[0])}: {text}")


def parse_report(text):
    """(count, seconds) of the tool's report line, or None."""
    match = REPORT.fullmatch(text)
    return (int(match.group(1)), float(match.group(2))) if match else None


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
        predate the commit. Without git: "unknown commit"."""
        built = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(os.path.getmtime(self.binary)))
        try:
            with open(os.path.join(self.tree, "CMakeCache.txt")) as f:
                source = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M)
        except OSError:
            source = None
        head = git(source.group(1), "rev-parse", "--short=12", "HEAD") if source else ""
        if head is None:
            return f"unknown commit (no git here), built {built}"
        if not head.strip():
            return f"built {built} outside a git checkout"
        source = source.group(1)
        dirty = git(source, "status", "--porcelain", "--untracked-files=no", "--", ".",
                    ":!bench/results")
        committed = int(git(source, "log", "-1", "--format=%ct").strip() or 0)
        before = " (before that commit)" if os.path.getmtime(self.binary) < committed else ""
        return f"commit {head.strip()}{'+changes' if dirty else ''}, built {built}{before}"


def assignments(words):
    """NAME=value words -> {NAME: value}."""
    return dict(w.split("=", 1) for w in words)


def git(directory, *words):
    """git's output in DIRECTORY, "" where it fails, None where there is no git."""
    try:
        return subprocess.run(["git", "-C", directory, *words], capture_output=True,
                              text=True).stdout
    except FileNotFoundError:
        return None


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
    processes of an mpi job besides rank 0. ValueError for an unknown method."""
    words, extra = methods.options(method, workers, size, seed, output)
    env = dict(os.environ, **extra)
    if methods.method(method).launched:
        mpi = tool.mpi_settings()
        env.update(mpi.env)
        return mpi.launcher + ["-n", str(workers + 1), tool.binary] + words, env
    return [tool.binary] + words, env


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
