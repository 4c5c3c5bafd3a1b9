#!/usr/bin/python3
"""What the network costs method mpi: a sweep across hosts made on this machine.

Five hosts (network namespaces h0..h4, 198.18.65.0/24) hang on one bridge,
each through its own vde_switch and wirefilter, which delay every packet on
that host's link by the same time in each direction: a message between two
hosts crosses two links, so its one-way delay is twice the link's. Rank 0
runs alone on h0 and the workers are dealt round-robin over h1..h4.
wirefilter counts its delay in whole milliseconds (0.1 delays nothing), so
the links take 0, 1 and 2 ms; the undelayed path already has an MPI round
trip of about 0.2 ms, that of a local network.

For one host (shared memory) and for each link delay it measures the MPI
round trip and the rate rank 0 can serve (bench/mpi/rank0_rate: workers that
reject every candidate at once), the start-up of a job that ends at once,
and the real tool over sizes, worker counts and seeds; on one host also
simple's time per candidate. Every figure goes to one CSV. The plot shows
the tool's rate over simple's against the workers, one line per link,
beside what the model in doc/mpi-network.md predicts from the other figures.

  bench/network.py --build build/bench --out bench/results      (root; not in CI)
  bench/network.py --plot bench/results/network.csv --out bench/results
"""
import argparse
import csv
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

NET = "198.18.65"     # beside the ranges of the test scripts, never on them
HOSTS = ["h0", "h1", "h2", "h3", "h4"]
PREFIX = f"psdelay-{os.getpid()}"
REPORT = re.compile(r"processed (\d+) numbers in (\S+) seconds \((\S+) n/s\)\n")
RANK0 = re.compile(r"size=\d+ workers=\d+ requests=(\d+) seconds=(\S+) rate=\S+\n")
# link: "none" for one host (shared memory), else the delay in ms on each host's link.
FIELDS = ["kind", "link", "size", "workers", "seed", "count", "seconds"]
SEEDS = {64: 12, 256: 8, 1024: 4, 2048: 3}
MPI_ENV = {
    "OMPI_ALLOW_RUN_AS_ROOT": "1",
    "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
    "OMPI_MCA_hwloc_base_binding_policy": "none",
}


def ip(*args, check=True):
    subprocess.run(["ip", *args], check=check, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def netns(host):
    return f"{PREFIX}-{host}"


def in_host(host, *cmd):
    """The command as it runs on HOST: its namespace and its own hostname."""
    return ["ip", "netns", "exec", netns(host), "unshare", "--uts", "/bin/sh", "-c",
            f'hostname {host} && exec "$0" "$@"', *cmd]


def remove_hosts():
    names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for name in [line.split()[0] for line in names.splitlines() if line.startswith(PREFIX)]:
        for _ in range(10):
            pids = subprocess.run(["ip", "netns", "pids", name], capture_output=True,
                                  text=True).stdout.split()
            if not pids:
                break
            subprocess.run(["kill", "-9", *pids], stderr=subprocess.DEVNULL)
            time.sleep(0.2)
        ip("netns", "del", name, check=False)
        subprocess.run(["rm", "-rf", f"/etc/netns/{name}"])


def make_hosts(work):
    """The hosts, each linked to the bridge through a pair of taps in the switch namespace."""
    sw = netns("sw")
    ip("netns", "add", sw)
    ip("-n", sw, "link", "add", "br0", "type", "bridge")
    ip("-n", sw, "link", "set", "br0", "up")
    with open(f"{work}/hosts", "w") as hosts:
        hosts.write("127.0.0.1 localhost\n")
        hosts.writelines(f"{NET}.{i + 1} {h}\n" for i, h in enumerate(HOSTS))
    mac = "02:00:00:00:41:{:02x}".format
    for i, host in enumerate(HOSTS):
        ns = netns(host)
        ip("netns", "add", ns)
        os.makedirs(f"/etc/netns/{ns}", exist_ok=True)
        subprocess.run(["cp", f"{work}/hosts", f"/etc/netns/{ns}/hosts"], check=True)
        with open(f"/etc/netns/{ns}/resolv.conf", "w") as resolv:
            resolv.write("nameserver 127.0.0.1\n")
        ip("-n", ns, "link", "add", "eth0", "address", mac(i), "type", "veth",
           "peer", "name", f"p{i}", "netns", sw)
        ip("-n", ns, "addr", "add", f"{NET}.{i + 1}/24", "dev", "eth0")
        ip("-n", ns, "link", "set", "eth0", "up")
        ip("-n", ns, "link", "set", "lo", "up")
        # Static neighbours: no ARP round trip through the delayed links.
        for j in range(len(HOSTS)):
            if j != i:
                ip("-n", ns, "neigh", "replace", f"{NET}.{j + 1}", "lladdr", mac(j),
                   "dev", "eth0", "nud", "permanent")
        ip("-n", sw, "link", "add", f"hb{i}", "type", "bridge")
        ip("-n", sw, "tuntap", "add", f"a{i}", "mode", "tap")
        ip("-n", sw, "tuntap", "add", f"b{i}", "mode", "tap")
        for dev, master in ((f"p{i}", f"hb{i}"), (f"a{i}", f"hb{i}"), (f"b{i}", "br0")):
            ip("-n", sw, "link", "set", dev, "master", master)
        for dev in (f"hb{i}", f"p{i}", f"a{i}", f"b{i}"):
            ip("-n", sw, "link", "set", dev, "up")


def set_delay(work, delay_ms):
    """Restarts each link's switch and wirefilter with the new delay."""
    sw = netns("sw")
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
    out = subprocess.run(in_host(host_from, "ping", "-q", "-c", "20", "-i", "0.05",
                                 host_to), capture_output=True, text=True, check=True).stdout
    return float(re.search(r"= [\d.]+/([\d.]+)/", out).group(1)) / 1000


def mpi_env(work):
    env = dict(os.environ, **MPI_ENV)
    env.update({
        "OMPI_MCA_plm_rsh_agent": f"{work}/netns-rsh",
        "OMPI_MCA_plm_rsh_no_tree_spawn": "1",
        "OMPI_MCA_oob_tcp_if_include": f"{NET}.0/24",
        "OMPI_MCA_btl_tcp_if_include": f"{NET}.0/24",
        "OMPI_MCA_btl": "self,vader,tcp",
    })
    return env


def write_agent(work):
    """The stand-in for ssh: runs a command on a host under that host's name."""
    agent = f"{work}/netns-rsh"
    with open(agent, "w") as f:
        f.write(f'#!/bin/sh\nhost=$1; shift\nexec ip netns exec "{PREFIX}-$host" '
                f'unshare --uts /bin/sh -c "hostname $host && $*"\n')
    os.chmod(agent, 0o755)


def across_hosts(work, workers, program):
    """An mpiexec of workers + 1 processes: rank 0 alone on h0, workers dealt over h1..h4."""
    others = HOSTS[1:]
    slots = [workers // len(others) + (k < workers % len(others)) for k in range(len(others))]
    with open(f"{work}/hostfile", "w") as f:
        f.write("h0 slots=1\n")
        f.writelines(f"{h} slots={n}\n" for h, n in zip(others, slots) if n)
    cmd = in_host("h0", "mpiexec", "--hostfile", f"{work}/hostfile", "--map-by", "slot",
                  "-n", str(workers + 1), *program)
    return subprocess.run(cmd, env=mpi_env(work), capture_output=True, text=True,
                          check=True, timeout=600).stdout


def parse(pattern, out, what):
    match = pattern.fullmatch(out)
    if not match:
        sys.exit(f"network: unexpected output of {what}: {out!r}")
    return int(match.group(1)), float(match.group(2))


def on_one_host(workers, program):
    """An mpiexec of workers + 1 processes on this machine, over shared memory."""
    env = dict(os.environ, **MPI_ENV, OMPI_MCA_rmaps_base_oversubscribe="1")
    return subprocess.run(["mpiexec", "-n", str(workers + 1), *program], env=env,
                          capture_output=True, text=True, check=True, timeout=600).stdout


def sweep(link, run, args, write, tool, rank0):
    """Every measurement of one link: rank 0's round trip and rate, start-up, the tool."""
    for size in args.sizes:
        for workers in (1, max(args.workers)):
            out = run(workers, [rank0, f"size={size}", "seconds=1"])
            write("rank0", link, size, workers, "", *parse(RANK0, out, "rank0"))
    for workers in args.workers:
        for _ in range(3):
            out = run(workers, [tool, "method=mpi", "size=96", "seed=3"])
            write("startup", link, 96, workers, 3, *parse(REPORT, out, "start-up"))
    for size in args.sizes:
        for workers in args.workers:
            for seed in range(1, SEEDS[size] + 1):
                out = run(workers, [tool, "method=mpi", f"size={size}", f"seed={seed}"])
                write("mpi", link, size, workers, seed, *parse(REPORT, out, "mpi"))


def measure(args, write):
    tool = os.path.abspath(f"{args.build}/primesearch")
    rank0 = os.path.abspath(f"{args.build}/rank0_rate")
    write("load", "", "", "", "", 0, os.getloadavg()[0])

    # One host: simple's time per candidate; rank 0 over TCP for comparison.
    for size in args.sizes:
        for seed in range(1, SEEDS[size] + 1):
            out = subprocess.run([tool, "method=simple", f"size={size}", f"seed={seed}"],
                                 capture_output=True, text=True, check=True).stdout
            write("simple", "none", size, 1, seed, *parse(REPORT, out, "simple"))
        env = dict(os.environ, **MPI_ENV, OMPI_MCA_rmaps_base_oversubscribe="1",
                   OMPI_MCA_btl="self,tcp", OMPI_MCA_btl_tcp_if_include="lo",
                   OMPI_MCA_oob_tcp_if_include="lo")
        for workers in (1, max(args.workers)):
            out = subprocess.run(["mpiexec", "-n", str(workers + 1), rank0, f"size={size}",
                                  "seconds=1"], env=env, capture_output=True, text=True,
                                 check=True).stdout
            write("rank0_tcp", "none", size, workers, "", *parse(RANK0, out, "rank0 tcp"))
    sweep("none", on_one_host, args, write, tool, rank0)

    work = tempfile.mkdtemp(prefix="psdelay.")
    os.chmod(work, 0o755)
    try:
        make_hosts(work)
        write_agent(work)
        for delay in args.delays:
            set_delay(work, delay)
            link = f"{delay:g}"
            write("ping", link, "", "", "", 1, ping_rtt("h0", "h1"))
            sweep(link, lambda w, program: across_hosts(work, w, program), args, write,
                  tool, rank0)
        write("load", "", "", "", "", 0, os.getloadavg()[0])
    finally:
        remove_hosts()
        subprocess.run(["rm", "-rf", work])


# The model of doc/mpi-network.md, from the separately measured parameters.
def model(rows):
    test = {}
    for r in rows:
        if r["kind"] == "simple":
            c, t = test.get(int(r["size"]), (0, 0.0))
            test[int(r["size"])] = (c + int(r["count"]), t + float(r["seconds"]))
    test = {size: t / c for size, (c, t) in test.items()}
    startup = {}
    for r in rows:
        if r["kind"] == "startup":
            startup.setdefault((r["link"], int(r["workers"])), []).append(float(r["seconds"]))
    startup = {k: statistics.median(v) for k, v in startup.items()}
    trip, serve = {}, {}
    for r in rows:
        if r["kind"] == "rank0":
            rate = int(r["count"]) / float(r["seconds"])
            if int(r["workers"]) == 1:
                trip[(r["link"], int(r["size"]))] = 1 / rate
            else:
                serve[(r["link"], int(r["size"]))] = rate

    def seconds(link, size, workers, count, runs):
        # Rank 0's capacity is a property of rank 0 and its transport: taken
        # where the round trip does not bound the rejecting workers.
        capacity = serve[("none" if link == "none" else "0", size)]
        per = max((test[size] + trip[(link, size)]) / workers, 1 / capacity)
        return runs * startup[(link, workers)] + count * per

    return test, startup, trip, serve, seconds


def totals(rows):
    """Count, seconds and runs of each (link, size, workers) cell of the tool."""
    cells = {}
    for r in rows:
        if r["kind"] == "mpi":
            k = (r["link"], int(r["size"]), int(r["workers"]))
            c, s, n = cells.get(k, (0, 0.0, 0))
            cells[k] = (c + int(r["count"]), s + float(r["seconds"]), n + 1)
    return cells


def link_order(link):
    return -1.0 if link == "none" else float(link)


def link_label(link):
    return "one host" if link == "none" else f"{link} ms a link"


def plot(rows, out, caption):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.lines
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator

    test, _, _, _, seconds = model(rows)
    cells = totals(rows)
    links = sorted({k[0] for k in cells}, key=link_order)
    sizes = sorted({k[1] for k in cells})
    workers = sorted({k[2] for k in cells})
    fig, axes = plt.subplots(1, len(sizes), figsize=(4.0 * len(sizes), 4.8), squeeze=False)
    colours = ["0.2", "tab:blue", "tab:orange", "tab:red", "tab:green"]
    plain = FuncFormatter(lambda v, _: f"{v:g}" if v >= 1 else f"1/{1 / v:g}")
    for ax, size in zip(axes[0], sizes):
        ax.plot(workers, workers, color="0.8", linewidth=3, label="ideal: workers x simple")
        for colour, link in zip(colours, links):
            ws = [w for w in workers if (link, size, w) in cells]
            measured = [cells[(link, size, w)][0] / cells[(link, size, w)][1] * test[size]
                        for w in ws]
            predicted = [cells[(link, size, w)][0] /
                         seconds(link, size, w, *cells[(link, size, w)][::2]) * test[size]
                         for w in ws]
            ax.plot(ws, measured, "o-", color=colour, label=link_label(link))
            ax.plot(ws, predicted, "--", color=colour, linewidth=1)
        ax.set_title(f"{size} bits")
        ax.set_xscale("log", base=2)
        ax.set_yscale("log", base=2)
        ax.xaxis.set_major_locator(FixedLocator(workers))
        ax.yaxis.set_major_locator(FixedLocator([2.0 ** k for k in range(-10, 5)]))
        for axis in (ax.xaxis, ax.yaxis):
            axis.set_major_formatter(plain)
            axis.set_minor_locator(NullLocator())
        low = min(line.get_ydata().min() for line in ax.get_lines())
        ax.set_ylim(low / 1.5, 20)
        ax.set_xlabel("workers (processes besides rank 0)")
        ax.grid(True, color="0.92")
    axes[0][0].set_ylabel("rate over simple's rate, start-up included")
    handles, labels = axes[0][0].get_legend_handles_labels()
    handles.append(matplotlib.lines.Line2D([], [], color="0.3", linestyle="--", linewidth=1))
    labels.append("the model")
    fig.legend(handles, labels, loc="upper center", ncol=len(labels), fontsize=9,
               bbox_to_anchor=(0.5, 0.93), frameon=False)
    fig.suptitle("method mpi: rank 0 alone on one host, the workers on four others; "
                 "each host's link delayed each way", y=0.98)
    fig.text(0.5, 0.015, caption, ha="center", fontsize=8)
    fig.tight_layout(rect=(0, 0.07, 1, 0.88))
    fig.savefig(f"{out}/network.png", dpi=110)


def check(rows):
    """Measured against predicted rate for every cell, one line each."""
    _, startup, trip, serve, seconds = model(rows)
    for (link, w), t in sorted(startup.items(), key=lambda i: (link_order(i[0][0]), i[0][1])):
        print(f"start-up, {link_label(link)}, {w} workers: {t:.3f} s")
    for (link, size), t in sorted(trip.items(), key=lambda i: (link_order(i[0][0]), i[0][1])):
        print(f"{link_label(link)}, {size} bits: round trip {t * 1e3:.3f} ms, "
              f"rank 0 serves {serve[(link, size)]:.0f}/s to rejecting workers")
    errors = []
    for (link, size, w), (c, t, n) in sorted(totals(rows).items(),
                                             key=lambda i: (link_order(i[0][0]), i[0][1:])):
        predicted = seconds(link, size, w, c, n)
        errors.append(abs(predicted / t - 1))
        print(f"{link_label(link)}, {size} bits, {w} workers: measured {c / t:.0f}/s, "
              f"model {c / predicted:.0f}/s ({predicted / t - 1:+.0%} in time)")
    print(f"model error in time: median {statistics.median(errors):.0%}, "
          f"max {max(errors):.0%} over {len(errors)} cells")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/bench")
    parser.add_argument("--out", default="bench/results")
    parser.add_argument("--plot", help="draw from this CSV instead of measuring")
    parser.add_argument("--delays", type=float, nargs="+", default=[0, 1, 2])
    parser.add_argument("--sizes", type=int, nargs="+", default=[64, 256, 1024, 2048])
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8, 14])
    args = parser.parse_args()
    if args.plot:
        with open(args.plot) as f:
            rows = list(csv.DictReader(f))
    else:
        if os.geteuid() != 0:
            sys.exit("network: needs root for its network namespaces")
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        rows = []
        path = f"{args.out}/network.csv"
        with open(path, "w", newline="") as f:
            out = csv.DictWriter(f, FIELDS)
            out.writeheader()

            def write(*values):
                row = dict(zip(FIELDS, values))
                out.writerow(row)
                f.flush()
                rows.append({k: str(v) for k, v in row.items()})
                print(",".join(str(v) for v in values), file=sys.stderr)

            measure(args, write)
    loads = [float(r["seconds"]) for r in rows if r["kind"] == "load"]
    seeds = ", ".join(f"1-{n} at {size} bits" for size, n in SEEDS.items())
    caption = (f"{os.cpu_count()} cores, load average {loads[0]:.0f} before and {loads[-1]:.0f} "
               f"after; seeds {seeds}, one run each;\nrate = a cell's total count over its total "
               "seconds; dashed: the model of doc/mpi-network.md from separately measured figures")
    check(rows)
    plot(rows, args.out, caption)


if __name__ == "__main__":
    main()
