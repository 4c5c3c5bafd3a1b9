"""What every bench script shares besides the tool: lists of numbers, the
shared options, the CSV of runs, the record a run keeps of itself, and what
a plot's PNG records of its input files.

A CSV of runs opens with one comment line naming the command that wrote it;
the record beside it (a JSON file) holds that command too, the commit, the
MPI, the machine, the CPUs the run was allowed (its mask), the time and the
load. A worker count beyond the mask is said once, before anything runs.
"""
import argparse
import csv
import hashlib
import itertools
import json
import os
import shlex
import statistics
import sys
import time

import machine
from runner import RESULTS, ROOT, Tool, build, fail, log

sys.dont_write_bytecode = True  # no __pycache__ beside the sources

# One row layout for every CSV of runs. kind: a method, or what else was
# measured; setting: how the job was connected or configured ("" on one
# host with defaults); workers: testers (an mpi job has one process more).
FIELDS = ["kind", "setting", "workers", "size", "seed", "repeat", "count", "seconds", "load"]


# --- lists of numbers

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



def mask_text():
    """The CPUs this process may run on, as a run records them."""
    mine = machine.mask()
    return f"CPUs {number_text(mine)} ({len(mine)} of {os.cpu_count()})"


def beyond_mask(workers):
    """What to say of WORKERS more than the mask holds; None within it."""
    if workers <= machine.cpus():
        return None
    return (f"{workers} workers, more than the {machine.cpus()} CPUs this process may run on "
            f"({mask_text()}): they will share them")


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
                             machine.load() if load_now is None else load_now)))


def command_text(argv):
    """The command of this run, from the checkout's root."""
    return shlex.join([os.path.relpath(sys.argv[0], ROOT)] + argv)


def header(command, record):
    """The first line of a CSV of runs: the command that wrote it and its record."""
    return f"# written by {command}; the run's record: {record}\n"


# The PNG text key of a plot's inputs: their paths from the checkout's root
# and the digest of their bytes, which bench/figures.py --check recomputes.
PNG_KEY = "primesearch-inputs"


def digest(root, paths):
    """sha256 over the files at PATHS (from ROOT), names and bytes."""
    h = hashlib.sha256()
    for path in paths:
        with open(os.path.join(root, path), "rb") as f:
            h.update(path.encode() + b"\0" + f.read())
    return h.hexdigest()


def png_metadata(sources, command):
    """What a plot's PNG records: its input files and their digest, and the
    command that measured them."""
    paths = [os.path.relpath(s, ROOT) for s in sources]
    return {PNG_KEY: " ".join(paths) + " sha256:" + digest(ROOT, paths),
            "Description": f"from a run of {command}"}


def where(meta):
    """The machine of a run's record, and the CPUs it was allowed where it says."""
    return meta["machine"] + (f", {meta['cpu_mask']}" if meta.get("cpu_mask") else "")


def meta(tool, argv, started, loads):
    """What a run records of itself: command, tool, commit, MPI, machine, the
    CPUs it ran in, time and load."""
    mpi = tool.mpi_settings() if os.path.exists(tool.settings) else None
    mpi = [mpi.implementation, *mpi.launcher, *(f"{k}={v}" for k, v in mpi.env.items())] \
        if mpi else ["none"]
    return {"command": command_text(argv),
            "tool": os.path.relpath(tool.binary, ROOT), "commit": tool.commit(),
            "mpi": shlex.join(mpi), "machine": machine.machine(), "cpu_mask": mask_text(),
            "started": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(started)),
            "minutes": round((time.time() - started) / 60, 1),
            "load_before": loads[0], "load_after": loads[-1],
            "load_range": f"{min(loads):.1f} to {max(loads):.1f}",
            "load_median": round(statistics.median(loads), 1)}


def recorded(args, argv, csv_name, meta_name, tool, measure, workers=1, **about):
    """(rows, meta) of the run in the output directory: read back with
    --plot-only; else tool(args) gives the Tool, measure(args, tool, write)
    passes write() each row, and META_NAME records the run (meta()) with ABOUT.
    WORKERS, the most a run takes, is held to the CPU mask first."""
    csv_path, meta_path = (os.path.join(args.out, n) for n in (csv_name, meta_name))
    if args.plot_only:
        return load_run(csv_path, meta_path)
    warning = beyond_mask(workers)
    if warning:
        log(f"{os.path.basename(sys.argv[0])}: {warning}")
    os.makedirs(args.out, exist_ok=True)
    tool, rows = tool(args), []
    started, loads = time.time(), [machine.load()]
    with open(csv_path, "w", newline="") as f:
        f.write(header(command_text(argv), meta_name))
        writer = csv.DictWriter(f, fieldnames=FIELDS)
        writer.writeheader()

        def write(r):  # at once, so that a long run killed part-way keeps its runs
            writer.writerow({k: "" if v is None else v for k, v in r.items()})
            f.flush()
            rows.append(r)
        measure(args, tool, write)
    loads += [r["load"] for r in rows] + [machine.load()]
    about = dict(meta(tool, argv, started, loads), **about, runs=len(rows))
    with open(meta_path, "w") as f:
        json.dump(about, f, indent=1)
        f.write("\n")
    return rows, about


def load_run(csv_path, meta_path):
    """The (rows, meta) a run recorded, to redraw and recount without measuring."""
    try:
        with open(meta_path) as f, open(csv_path, newline="") as rows:
            lines = (line for line in rows if not line.startswith("#"))
            rows = [{k: read(k, v) for k, v in r.items()} for r in csv.DictReader(lines)]
            return rows, json.load(f)
    except OSError as e:
        fail(f"nothing to redraw: {e}")


def read(field, text):
    if field in ("kind", "setting"):
        return text
    return None if text == "" else float(text) if field in ("seconds", "load") else int(text)


