"""The machine a run measures on: its CPU, the CPUs this process may run on
(taskset, a cgroup's cpuset, Slurm), and its load.

A run records the mask beside the hardware threads (bench/harness.py): a
run in 3 CPUs of 15 is not one on 15, and more workers than the mask share
its CPUs.
"""
import os
import re
import subprocess


def cpus():
    """How many CPUs this process may run on."""
    return len(os.sched_getaffinity(0))


def mask():
    """The CPUs this process may run on, in order."""
    return sorted(os.sched_getaffinity(0))


def load():
    return round(os.getloadavg()[0], 2)


def machine():
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    except OSError:
        out = ""
    field = dict(reversed(re.findall(r"^([^:\n]+):\s+(.*?)\s*$", out, re.MULTILINE))).get
    model = field("Model name", "unknown CPU")
    if field("CPU family") and field("Model"):
        model += f" (family {field('CPU family')}, model {field('Model')})"
    guest = field("Hypervisor vendor")
    return f"{model}, {os.cpu_count()} hardware threads" + (f", {guest} guest" if guest else "")
