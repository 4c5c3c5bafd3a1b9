#!/usr/bin/python3
"""What the network costs method mpi: a sweep across hosts made on this machine.

Five hosts (network namespaces h0..h4 on 198.18.65.0/24, made by
tests/shell/netns-hosts.sh) hang on one bridge, each through its own vde_switch
and wirefilter, which delay every packet on that host's link by the same
time in each direction: a message between two hosts crosses two links, so
its one-way delay is twice the link's. Rank 0 runs alone on h0 and the
workers are dealt round-robin over h1..h4. wirefilter counts its delay in
whole milliseconds (0.1 delays nothing), so the links take 0, 1 and 2 ms;
the undelayed path already has an MPI round trip of its own, that of a
local network. The launcher, the job's environment and the hostfile's
lines are those of the tool's build tree (mpi-settings.sh).

For one host (shared memory) and for each link delay it measures the MPI
round trip and the rate rank 0 can serve (rank0_rate, built beside the
tool: workers that reject every candidate at once), the start-up of a job
that ends at once, and the real tool over sizes, worker counts and seeds;
on one host also simple's time per candidate, and rank 0 over TCP. Every
figure goes to network.csv, the run's commit, machine and load to
network.json; the check of the model of doc/mpi-network.md is printed, and
network.png shows the tool's rate over simple's against the workers, one
line per link, beside what the model predicts from the other figures.

  bench/network.py --build build/bench --results      (root; not in CI)
  bench/network.py --results --plot-only              (the plot and the check again)
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
import harness  # noqa: E402
import runner  # noqa: E402

NET = "198.18.65"     # beside the ranges of the test scripts, never on them
HOSTS = ["h0", "h1", "h2", "h3", "h4"]
TAG = "psdelay"
PREFIX = f"{TAG}-{os.getpid()}"
SCRIPTS = os.path.join(runner.ROOT, "tests", "shell")
# rank0_rate's one line.
RANK0 = re.compile(r"size=\d+ workers=\d+ requests=(\d+) seconds=(\S+) rate=\S+\n")
# Seeds per size: a search at 2048 bits takes seconds on one worker.
SEEDS = {64: 12, 256: 8, 1024: 4, 2048: 3}
STARTUP_RUNS = 3


def ip(*args, check=True):
    subprocess.run(["ip", *args], check=check, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def hosts_shell(script, *args):
    """SCRIPT with the namespace helpers of tests/shell/ sourced."""
    return subprocess.run(["bash", "-c", f'source "$0/netns-runs.sh" && source '
                           f'"$0/netns-hosts.sh" && {script}', SCRIPTS, *args],
                          capture_output=True, text=True)


def in_host(host, *cmd):
    """The command as it runs on HOST: its namespace and its own hostname."""
    return ["ip", "netns", "exec", f"{PREFIX}-{host}", "unshare", "--uts", "/bin/sh", "-c",
            f'hostname {host} && exec "$0" "$@"', *cmd]


def make_hosts(work):
    """The hosts, each host's link then rerouted through a pair of taps that
    a vde_switch and a wirefilter join (set_delay)."""
    made = hosts_shell('make_hosts "$1" "$2" "${@:4}" && write_agent "$3/netns-rsh" "$1"',
                       PREFIX, NET, work, *HOSTS)
    if made.returncode != 0:
        runner.fail(f"cannot make {made.stdout.strip() or 'the hosts'} here")
    sw = f"{PREFIX}-sw"
    for i in range(len(HOSTS)):
        ip("-n", sw, "link", "add", f"hb{i}", "type", "bridge")
        ip("-n", sw, "tuntap", "add", f"a{i}", "mode", "tap")
        ip("-n", sw, "tuntap", "add", f"b{i}", "mode", "tap")
        for dev, master in ((f"p{i}", f"hb{i}"), (f"a{i}", f"hb{i}"), (f"b{i}", "br0")):
            ip("-n", sw, "link", "set", dev, "master", master)
        for dev in (f"hb{i}", f"a{i}", f"b{i}"):
            ip("-n", sw, "link", "set", dev, "up")


def set_delay(work, delay_ms):
    """Restarts each link's switch and wirefilter with the new delay."""
    sw = f"{PREFIX}-sw"
    pids = subprocess.run(["ip", "netns", "pids", sw], capture_output=True, text=True).stdout
    if pids.split():
        subprocess.run(["kill", "-9", *pids.split()], stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    for i in range(len(HOSTS)):
        sock = f"{work}/vde{i}"
        subprocess.run(["rm", "-rf", sock])
        log = open(f"{work}/vde{i}.log", "w")
        subprocess.run(["ip", "netns", "exec", sw, "vde_switch", "--daemon", "--hub",
                        "--tap", f"a{i}", "--sock", sock], check=True,
                       stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        subprocess.run(["ip", "netns", "exec", sw, "setsid", "-f", "sh", "-c",
                        f"sleep infinity | wirefilter -v {sock}:tap://b{i} -d {delay_ms}"],
                       check=True, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    time.sleep(1)


def ping_rtt(host_from, host_to):
    """The mean round trip in seconds between two idle hosts."""
    out = subprocess.run(in_host(host_from, "ping", "-q", "-c", "20", "-i", "0.05", host_to),
                         capture_output=True, text=True, check=True).stdout
    return float(re.search(r"= [\d.]+/([\d.]+)/", out).group(1)) / 1000


def launch(cmd, env):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, check=True,
                          timeout=600).stdout


def across_hosts(tool, work, workers, program):
    """A job of workers + 1 processes: rank 0 alone on h0, workers dealt over h1..h4."""
    others = HOSTS[1:]
    slots = [workers // len(others) + (k < workers % len(others)) for k in range(len(others))]
    with open(f"{work}/hostfile", "w") as f:
        f.write(tool.hostfile_line("h0", 1))
        f.writelines(tool.hostfile_line(h, n) for h, n in zip(others, slots) if n)
    mpi = tool.mpi_settings()
    env = dict(os.environ, **mpi.env, **tool.remote_env(f"{work}/netns-rsh", f"{NET}.0/24", "eth0"))
    return launch(in_host("h0", *mpi.launcher, "--hostfile", f"{work}/hostfile",
                          "-n", str(workers + 1), *program), env)


def on_one_host(tool, workers, program, tcp=False):
    """A job of workers + 1 processes on this machine: shared memory, or TCP on loopback."""
    mpi = tool.mpi_settings()
    env = dict(os.environ, **mpi.env, **(mpi.tcp_env if tcp else {}))
    return launch(mpi.launcher + ["-n", str(workers + 1), *program], env)


def parse(out, pattern=runner.REPORT, what="the tool"):
    """(count, seconds) of the tool's report line, or of rank0_rate's line."""
    match = pattern.fullmatch(out) or runner.fail(f"unexpected output of {what}: {out!r}")
    return int(match.group(1)), float(match.group(2))


def sweep(link, job, args, write, tool, rank0):
    """Every measurement of one link: rank 0's round trip and rate, start-up, the tool."""
    for size in args.sizes:
        for workers in (1, max(args.workers)):
            out = job(workers, [rank0, f"size={size}", "seconds=1"])
            write("rank0", link, workers, size, None, 1, *parse(out, RANK0, "rank0_rate"))
    for workers in args.workers:
        for repeat in range(1, STARTUP_RUNS + 1):
            out = job(workers, [tool.binary, "method=mpi", "size=96", "seed=3"])
            write("startup", link, workers, 96, 3, repeat, *parse(out))
    for size in args.sizes:
        for workers in args.workers:
            for seed in seeds_at(args, size):
                for repeat in range(1, args.repeats + 1):
                    out = job(workers, [tool.binary, "method=mpi", f"size={size}", f"seed={seed}"])
                    write("mpi", link, workers, size, seed, repeat, *parse(out))


def seeds_at(args, size):
    return args.seeds or list(range(1, SEEDS.get(size, 4) + 1))


def measure(args, tool, write_row):
    def write(kind, link, workers, size, seed, repeat, count, seconds):
        write_row(harness.row(kind, link, workers, size, seed, repeat, count, seconds))
        runner.log(f"{kind} link={link} workers={workers} size={size} seed={seed}: "
                    f"{count} in {seconds:g} s")

    rank0 = os.path.join(tool.tree, "rank0_rate")
    for size in args.sizes:
        for seed in seeds_at(args, size):
            write("simple", "none", 1, size, seed, 1, *runner.run(tool, "simple", 1, size, seed))
        for workers in (1, max(args.workers)):
            out = on_one_host(tool, workers, [rank0, f"size={size}", "seconds=1"], tcp=True)
            write("rank0_tcp", "none", workers, size, None, 1, *parse(out, RANK0, "rank0_rate"))
    sweep("none", lambda w, program: on_one_host(tool, w, program), args, write, tool, rank0)

    work = tempfile.mkdtemp(prefix=f"{PREFIX}.")
    os.chmod(work, 0o755)
    try:
        make_hosts(work)
        for delay in args.delays:
            set_delay(work, delay)
            link = f"{delay:g}"
            write("ping", link, None, None, None, 1, 1, ping_rtt("h0", "h1"))
            sweep(link, lambda w, program: across_hosts(tool, work, w, program), args, write,
                  tool, rank0)
    finally:
        hosts_shell('remove_run "$1"', PREFIX)
        subprocess.run(["rm", "-rf", work])


def by(rows, kind, *fields):
    """(values of FIELDS) -> the rows of KIND that have them, in order."""
    out = {}
    for r in rows:
        if r["kind"] == kind:
            out.setdefault(tuple(r[f] for f in fields), []).append(r)
    return out


def model(rows):
    """The model of doc/mpi-network.md from the separately measured figures:
    test (size -> simple's seconds per candidate), startup ((link, workers)
    -> median seconds), trip and serve ((link, size) -> rank 0's round trip,
    and the rate it serves rejecting workers), and seconds(link, size,
    workers, count, runs), what it gives a cell's runs."""
    test = {size: sum(r["seconds"] for r in runs) / sum(r["count"] for r in runs)
            for (size,), runs in by(rows, "simple", "size").items()}
    startup = {k: statistics.median(r["seconds"] for r in runs)
               for k, runs in by(rows, "startup", "setting", "workers").items()}
    rank0 = by(rows, "rank0", "setting", "size")
    trip = {k: 1 / (r["count"] / r["seconds"]) for k, runs in rank0.items() for r in runs
            if r["workers"] == 1}
    serve = {k: r["count"] / r["seconds"] for k, runs in rank0.items() for r in runs
             if r["workers"] != 1}

    def seconds(link, size, workers, count, runs):
        # Rank 0's capacity is a property of rank 0 and its transport: taken
        # where the round trip does not bound the rejecting workers.
        capacity = serve[("none" if link == "none" else "0", size)]
        per = max((test[size] + trip[(link, size)]) / workers, 1 / capacity)
        return runs * startup[(link, workers)] + count * per

    return test, startup, trip, serve, seconds


def runs_of(rows):
    """(link, size, workers) -> [(count, seconds)] of the tool's single runs."""
    return {k: [(r["count"], r["seconds"]) for r in runs]
            for k, runs in by(rows, "mpi", "setting", "size", "workers").items()}


def link_order(link):
    return -1.0 if link == "none" else float(link)


def link_label(link):
    return "one host" if link == "none" else f"{link} ms a link"


def by_link(item):
    """The order of (key, value) items whose key starts with a link."""
    return link_order(item[0][0]), item[0][1:]


def cells(rows):
    """(link, size, workers) -> (measured rate, model rate, rates of the
    single runs, the model's error in time) of every cell, links in order."""
    *_, seconds = model(rows)
    out = {}
    for (link, size, w), runs in sorted(runs_of(rows).items(), key=by_link):
        c, t = sum(r[0] for r in runs), sum(r[1] for r in runs)
        predicted = seconds(link, size, w, c, len(runs))
        out[(link, size, w)] = (c / t, c / predicted, [c / s for c, s in runs if s > 0],
                                predicted / t - 1)
    return out


def errors(rows):
    """(link, size, workers, measured rate, model rate, error in time) of every cell."""
    return [(*k, m, p, e) for k, (m, p, _, e) in cells(rows).items()]


def check(rows):
    """Measured against predicted rate for every cell, one line each."""
    _, startup, trip, serve, _ = model(rows)
    lines = [f"start-up, {link_label(link)}, {w} workers: {t:.3f} s"
             for (link, w), t in sorted(startup.items(), key=by_link)]
    lines += [f"{link_label(link)}, {size} bits: round trip {t * 1e3:.3f} ms, "
              f"rank 0 serves {serve[(link, size)]:.0f}/s to rejecting workers"
              for (link, size), t in sorted(trip.items(), key=by_link)]
    found = errors(rows)
    lines += [f"{link_label(link)}, {size} bits, {w} workers: measured {m:.0f}/s, "
              f"model {p:.0f}/s ({e:+.0%} in time)" for link, size, w, m, p, e in found]
    misses = [abs(e) for *_, e in found]
    lines.append(f"model error in time: median {statistics.median(misses):.0%}, "
                 f"max {max(misses):.0%} over {len(misses)} cells")
    return "\n".join(lines) + "\n"


def prepare(args):
    """The tool, once this machine and its MPI can run the sweep."""
    if os.geteuid() != 0:
        runner.fail("needs root for its network namespaces")
    tool = harness.tool_of(args, ["-DPRIMESEARCH_BENCH=ON"], ["primesearch", "rank0_rate"])
    mpi = tool.mpi_settings()
    if mpi.tcp_hangs:
        runner.fail(f"{mpi.implementation} across hosts: {mpi.tcp_hangs}; measure a build "
                     "against Open MPI")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    hosts_shell('remove_stale "$1"', TAG)
    return tool


def options(argv):
    p = harness.parser(__doc__)
    harness.add_tool_options(p, "build/bench/primesearch", "the tool and rank0_rate "
                             "(-DPRIMESEARCH_BENCH=ON)")
    harness.add_output_options(p, "build/network")
    p.add_argument("--seeds", type=harness.numbers, metavar="LIST",
                   help="seeds of every mpi cell and of simple, as numbers and ranges such as "
                        "1-4,8 (default: 1-12 at 64 bits, 1-8 at 256, 1-4 at 1024, 1-3 at 2048)")
    p.add_argument("--repeats", type=int, default=1, metavar="N",
                   help="runs of every mpi cell and seed (default: 1)")
    p.add_argument("--delays", type=harness.numbers, default=[0, 1, 2], metavar="MS",
                   help="delays of each host's link, whole milliseconds, as a list "
                        "(default: 0-2)")
    p.add_argument("--sizes", type=harness.numbers, default=[64, 256, 1024, 2048], metavar="BITS",
                   help="sizes of the tool's runs and of rank0_rate (default: 64,256,1024,2048)")
    p.add_argument("--workers", type=harness.numbers, default=[1, 2, 4, 8, 14], metavar="LIST",
                   help="worker counts of every job (default: 1,2,4,8,14)")
    harness.add_plot_only_option(p, "print the check and redraw network.png from network.csv "
                                    "and network.json")
    return harness.finish_options(p, p.parse_args(argv))


def main(argv):
    args = options(argv)
    import plots  # first of all: without matplotlib it says so before anything runs
    seeds = (harness.number_text(args.seeds) if args.seeds else
             ", ".join(f"1-{n} at {size} bits" for size, n in SEEDS.items()))
    rows, meta = harness.recorded(args, argv, "network.csv", "network.json", prepare, measure,
                                  workers=max(args.workers),
                                  seeds=seeds, repeats=args.repeats)
    sys.stdout.write(check(rows))
    sources = [os.path.join(args.out, n) for n in ("network.csv", "network.json")]
    plots.network(cells(rows), model(rows)[0], meta, args.out, sources)
    runner.log(f"wrote {args.out}")


if __name__ == "__main__":
    main(sys.argv[1:])
