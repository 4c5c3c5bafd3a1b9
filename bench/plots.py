"""The plots of the bench runs: speed-up against workers per swept size, the
rate against size, and mpi across the hosts of a network.

Importing this module is where plotting starts: without matplotlib it stops
the script at once, saying what installs it, before anything is measured.
Every series takes its label, colour and marker from bench/methods.py, and
its bars (the range of its single runs) sit beside those of the other series.
A hollow marker is a figure marked unreliable (bench/stats.py): drawn, not
dropped; the legend's markers are filled, with one entry for hollow. The
axes are logarithmic and reach every point, bar and ideal line. Every plot
says in its footer which run it shows (machine, CPUs, time, commit, the CSV
and the command) and carries the digest of its input files in its PNG
metadata, which bench/figures.py --check holds to the committed files.
"""
import math
import os
import sys
import textwrap

try:
    import matplotlib
except ImportError as e:
    sys.exit(f"{os.path.basename(sys.argv[0])}: no plots without matplotlib ({e}): "
             "scripts/install-deps.sh bench installs it")

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator  # noqa: E402

import cells  # noqa: E402
import harness  # noqa: E402
import methods  # noqa: E402
import model  # noqa: E402
import stats  # noqa: E402
from runner import ROOT  # noqa: E402

SPEEDUP_SERIES = ("threaded", "omp", "mpi", "mpi-net")
RATE_SERIES = ("simple", "threaded", "omp", "mpi", "mpi-net")


def sample(meta):
    return (f"seeds {meta['seeds']}, "
            f"{'one run' if meta['repeats'] == 1 else str(meta['repeats']) + ' runs'} each")


def provenance(meta, sources):
    """The footer's first line: where and when the run was measured, and from what."""
    files = " and ".join(os.path.relpath(s, ROOT) if s.startswith(ROOT + os.sep) else s
                         for s in sources)
    return (f"Measured on {harness.where(meta)}, {meta['started']}, load average "
            f"{meta['load_range']}; {meta['commit']}. Drawn from {files}, written by {meta['command']}.")


def legend_note():
    return (f"point: total count over total seconds of the cell's runs; bar: its slowest to "
            f"fastest single run; hollow: unreliable (under {stats.MIN_SEEDS} seeds, a median "
            f"run under {stats.MIN_SECONDS:g} s, seeds whose mean count lies more than "
            f"{stats.COUNT_TOLERANCE:.0%} from size × ln 2 / 2, or a start-up that varies by "
            "more than the search left; reasons in summary.md)")


def startup_note(rows, workers):
    taken = [t for t in (cells.startup(rows, w) for w in workers) if t]
    if not taken:
        return ""
    low, high = min(t[0] for t in taken), max(t[0] for t in taken)
    span = f"{low:.2f} s" if f"{low:.2f}" == f"{high:.2f}" else f"{low:.2f} to {high:.2f} s"
    return (f"\nmpi start-up and shut-down, the median of mpi runs at {cells.STARTUP_SIZE} bits "
            f"with as many workers: {span}, taken off each mpi run")


def shifted(x, m):
    """X moved beside the other series by the record's offset, on a log axis."""
    return x * 2 ** (m.offset / 2)


def series(ax, points, m, label):
    """points: [(x, Figure)]; draws the line, the bars and the markers."""
    points = [(x, f) for x, f in points if f and not math.isnan(f.value)]
    if not points:
        return
    xs, ys = [x for x, _ in points], [f.value for _, f in points]
    ax.errorbar(xs, ys, yerr=[[f.value - f.low for _, f in points],
                              [f.high - f.value for _, f in points]],
                color=m.colour, linestyle=m.line, linewidth=1.4, marker=m.marker, markersize=6,
                elinewidth=1, capsize=2.5)
    hollow = [(x, f.value) for x, f in points if f.problem]
    if hollow:
        ax.plot([x for x, _ in hollow], [y for _, y in hollow], linestyle="none",
                marker=m.marker, markersize=6, markeredgecolor=m.colour,
                markerfacecolor="white", zorder=4)
    ax.plot([], [], color=m.colour, linestyle=m.line, linewidth=1.4, marker=m.marker,
            markersize=6, label=label)


def hollow_key():
    """The legend's one hollow marker, which no series' own entry uses."""
    return (Line2D([], [], linestyle="none", marker="o", markersize=6, markeredgecolor="0.3",
                   markerfacecolor="white"), "hollow marker: an unreliable figure")


def extent(figures, *values):
    """(lowest, highest) of the figures' bars and points and of VALUES, above 0."""
    found = [v for f in figures for v in (f.low, f.value, f.high)] + list(values)
    found = [v for v in found if v > 0 and math.isfinite(v)]
    return min(found), max(found)


def powers_of_two(ax, low, high):
    """A log-2 axis from the power of two at or below LOW to the one above
    HIGH (clear of the frame), a tick at each, written 1/4, 1/2, 1, 2, ..."""
    bottom, top = math.floor(math.log2(low)), math.ceil(math.log2(high * 1.08))
    ax.set_yscale("log", base=2)
    ax.set_ylim(2.0 ** bottom, 2.0 ** top)
    step = max(1, math.ceil((top - bottom) / 14))
    ax.yaxis.set_major_locator(FixedLocator([2.0 ** k for k in range(bottom, top + 1)
                                             if k % step == 0]))
    ax.yaxis.set_major_formatter(FuncFormatter(
        lambda v, _: f"{v:g}" if v >= 1 else f"1/{1 / v:g}"))
    ax.yaxis.set_minor_locator(NullLocator())


def one_two_five(ax, low, high):
    """A log-10 axis from the 1-2-5 step at or below LOW to the one at or above HIGH."""
    steps = [m * 10 ** e for e in range(math.floor(math.log10(low)) - 1,
                                        math.ceil(math.log10(high)) + 1) for m in (1, 2, 5)]
    bottom = max(s for s in steps if s <= low)
    top = min(s for s in steps if s >= high)
    ax.set_yscale("log")
    ax.set_ylim(bottom, top)
    ax.yaxis.set_major_locator(FixedLocator([s for s in steps if bottom <= s <= top]))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda y, _: f"{y:,.0f}".replace(",", " ")))
    ax.yaxis.set_minor_locator(NullLocator())


def workers_axis(ax, workers, label):
    ax.set_xscale("log", base=2)
    ax.set_xlim(min(workers) / 1.25, max(workers) * 1.3)
    ax.xaxis.set_major_locator(FixedLocator(workers))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.set_xlabel(label)


def title(fig, text):
    width = int(fig.get_figwidth() * 12)  # characters of 10-point text across the figure
    fig.suptitle("\n".join(textwrap.fill(line, width) for line in text.split("\n")), fontsize=10)


def finish(fig, handles, note, path, sources, meta):
    """Legend and footer below the axes, where they cover nothing; the PNG
    records the digest of its input files."""
    width = int(fig.get_figwidth() * 14.5)  # characters of 8-point text across the figure
    note = "\n".join(textwrap.fill(line, width) for line in note.split("\n"))
    lines = note.count("\n") + 1
    rows = math.ceil(len(handles[0]) / 3)
    bottom = (0.25 * rows + 0.14 * lines + 0.3) / fig.get_figheight()
    fig.legend(*handles, loc="lower center", ncol=3, fontsize=8.5, frameon=False,
               bbox_to_anchor=(0.5, (0.14 * lines + 0.15) / fig.get_figheight()))
    fig.text(0.01, 0.01, note, fontsize=8, va="bottom", ha="left")
    fig.tight_layout(rect=(0, bottom, 1, 1))
    fig.savefig(path, dpi=110, metadata=harness.png_metadata(sources, meta["command"]))
    plt.close(fig)


def speedup_points(rows, size, workers, measure):
    out = {}
    for name in SPEEDUP_SERIES:
        m = methods.method(name)
        points = [(shifted(w, m), measure(rows, name, w, size)) for w in workers]
        out[name] = [(x, f) for x, f in points if f]
    return out


def speedup_panel(ax, rows, size, workers, points, limits, ceiling):
    """ceiling: the rate panel, with the independent processes."""
    widest = max(workers)
    for name, found in points.items():
        series(ax, found, methods.method(name), methods.method(name).label)
    predicted = [(w, model.predict(rows, "threaded", w, size)) for w in workers]
    predicted = [(w, (p[1] * w if ceiling else p[0])) for w, p in predicted if p]
    if predicted:
        ax.plot(*zip(*predicted), color="0.45", linestyle="-.", linewidth=1,
                label="the model (doc/benchmarks.md), each worker a core of its own")
    ax.plot([min(workers), widest], [min(workers), widest], linestyle=":", color="grey",
            label="ideal: workers times simple")
    ax.axhline(1, color="black", linewidth=0.8, label="as fast as simple")
    point = ceiling and cells.speedup(rows, "independent", widest, size)
    if point:
        m = methods.method("independent")
        ax.errorbar([shifted(widest, m)], [point.value], yerr=[[point.value - point.low],
                                                               [point.high - point.value]],
                    fmt=m.marker, color=m.colour, markersize=11, capsize=2.5,
                    markerfacecolor="white" if point.problem else m.colour,
                    label=f"{widest} {m.label} at once")
    if ceiling:
        # With one worker there is no overshoot; above the line from two on, it is that.
        above = [(x, f, round(x / shifted(1, methods.method(name))))
                 for name, p in points.items() for x, f in p]
        above = [(x, f, w) for x, f, w in above if w >= 2 and f.value > w * 1.02]
        if above:
            x, f, _ = max(above, key=lambda a: a[1].value / a[2])
            ax.annotate("above the ideal line: the count includes the overshoot,\nthe "
                        "candidates the other workers draw while the\naccepted prime takes its "
                        "128 rounds", xy=(x, f.value), xytext=(0.03, 0.97),
                        textcoords="axes fraction", va="top", fontsize=8,
                        arrowprops={"arrowstyle": "->", "color": "0.3"})
    workers_axis(ax, workers, "workers: threads, or mpi worker processes (the job has one "
                 "more, rank 0)")
    powers_of_two(ax, *limits)
    ax.set_ylabel("speed-up over simple")
    ax.grid(True, alpha=0.3)


def speedup_plots(rows, meta, out_dir, sources):
    sizes = cells.swept(rows)
    if not sizes:  # one worker count: no curve to draw
        return
    workers = {s: cells.workers_of(rows, [s]) for s in sizes}
    rate = {s: speedup_points(rows, s, workers[s], cells.speedup) for s in sizes}
    time = {s: speedup_points(rows, s, workers[s], cells.time_speedup) for s in sizes}
    extra = {s: [f for f in [cells.speedup(rows, "independent", max(workers[s]), s)] if f]
             for s in sizes}
    # One y-range for every panel of every size, so that the plots compare by eye.
    every = [f for s in sizes for by in (rate[s], time[s]) for p in by.values() for _, f in p]
    limits = extent(every + [f for s in sizes for f in extra[s]],
                    *(w for s in sizes for w in workers[s]))
    for size in sizes:
        fig, (rate_ax, time_ax) = plt.subplots(1, 2, figsize=(14, 7.4))
        speedup_panel(rate_ax, rows, size, workers[size], rate[size], limits, True)
        rate_ax.set_title("candidates per second, over simple's", fontsize=10.5)
        speedup_panel(time_ax, rows, size, workers[size], time[size], limits, False)
        time_ax.set_title("time to a prime: simple's seconds over these, same seeds",
                          fontsize=10.5)
        title(fig, f"Speed-up over simple at {size} bits; {sample(meta)}")
        labels = {}
        for ax in (rate_ax, time_ax):
            for h, label in zip(*ax.get_legend_handles_labels()):
                labels.setdefault(label, h)
        key, text = hollow_key()
        labels[text] = key
        note = (provenance(meta, sources) + "\n" + legend_note()
                + startup_note(rows, workers[size]) +
                "\nThe left panel counts every candidate drawn, the right one only the time to "
                "the prime: with many workers the count includes those the others draw while "
                "the accepted prime takes its 128 rounds.")
        finish(fig, (list(labels.values()), list(labels)), note,
               os.path.join(out_dir, f"speedup-{size}.png"), sources, meta)


def rate_plot(rows, meta, out_dir, sources):
    sizes = sorted({r["size"] for r in rows if r["kind"] == "simple"})
    if not sizes:
        return
    widest = max(cells.workers_of(rows), default=1)
    fig, ax = plt.subplots(figsize=(9, 7.6))
    values = []
    for name in RATE_SERIES:
        m = methods.method(name)
        w = 1 if name == "simple" else widest
        points = [(s * 2 ** (m.offset / 2), cells.rate(rows, name, w, s)) for s in sizes]
        points = [(x, f) for x, f in points if f]
        series(ax, points, m, m.label if name == "simple" else f"{m.label}, {w} workers")
        values += [f for _, f in points]
    ax.set_xscale("log", base=2)
    ax.xaxis.set_major_locator(FixedLocator(sizes))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"{x:.0f}"))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.set_xlim(min(sizes) / 1.4, max(sizes) * 1.4)
    one_two_five(ax, *extent(values))
    ax.set_xlabel("size of the prime (bits)")
    ax.set_ylabel("candidates per second")
    ax.grid(True, alpha=0.3)
    title(fig, f"Candidates per second against size; {sample(meta)}")
    handles, labels = ax.get_legend_handles_labels()
    key, text = hollow_key()
    finish(fig, (handles + [key], labels + [text]),
           provenance(meta, sources) + "\n" + legend_note() + startup_note(rows, [widest]),
           os.path.join(out_dir, "rate-by-size.png"), sources, meta)


LINKS = [("0.2", "o"), ("tab:blue", "s"), ("tab:orange", "^"), ("tab:red", "D"),
         ("tab:green", "v")]


def network(found, test, meta, out_dir, sources):
    """found: network.cells(), (link, size, workers) -> measured and model
    rate, rates of single runs; test: size -> simple's seconds per candidate."""
    links = list(dict.fromkeys(k[0] for k in found))
    sizes = sorted({k[1] for k in found})
    workers = sorted({k[2] for k in found})
    fig, axes = plt.subplots(1, len(sizes), figsize=(4.2 * len(sizes), 5.8), squeeze=False)
    every, models = [], []
    for ax, size in zip(axes[0], sizes):
        ax.plot(workers, workers, color="0.8", linewidth=3, label="ideal: workers x simple")
        for k, (link, (colour, marker)) in enumerate(zip(links, LINKS)):
            ws = [w for w in workers if (link, size, w) in found]
            shift = 2 ** ((k - (len(links) - 1) / 2) * 0.05)  # side by side on a log axis
            cell = [found[(link, size, w)] for w in ws]
            figs = [stats.Figure(m * test[size], min(singles) * test[size],
                                 max(singles) * test[size]) for m, _, singles, _ in cell]
            ax.errorbar([w * shift for w in ws], [f.value for f in figs],
                        yerr=[[f.value - f.low for f in figs], [f.high - f.value for f in figs]],
                        color=colour, marker=marker, markersize=5, capsize=2, elinewidth=0.9,
                        label="one host" if link == "none" else f"{link} ms a link")
            model_rate = [p * test[size] for _, p, *_ in cell]
            ax.plot(ws, model_rate, "--", color=colour, linewidth=1)
            every += figs
            models += model_rate
        ax.set_title(f"{size} bits")
        workers_axis(ax, workers, "workers (processes besides rank 0)")
        ax.grid(True, color="0.92")
    limits = extent(every, *models, *workers)
    for ax in axes[0]:  # one y-range for every panel
        powers_of_two(ax, *limits)
    axes[0][0].set_ylabel("rate over simple's rate, start-up included")
    handles, labels = axes[0][0].get_legend_handles_labels()
    handles.append(Line2D([], [], color="0.3", linestyle="--", linewidth=1))
    labels.append("the model of doc/mpi-network.md")
    title(fig, "method mpi: rank 0 alone on one host, the workers on four others; each host's "
          f"link delayed each way; {sample(meta)}")
    note = (provenance(meta, sources) + "\npoint: a cell's total count over its total seconds, "
            "over simple's rate; bar: its slowest to fastest single run; dashed: the model, "
            "from separately measured figures")
    finish(fig, (handles, labels), note, os.path.join(out_dir, "network.png"), sources, meta)
