"""Plots of a scaling run: a speed-up plot per swept size and the rate
against size, every point with the range of its single runs as a bar.

A hollow marker is a figure with too little data behind it (see
scaling_figures); it is drawn, not dropped, so a reader sees where the
sweep is thin.
"""
import math
import os
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import (FixedLocator, FuncFormatter, LogLocator, MaxNLocator,
                               NullLocator)  # noqa: E402

import scaling_figures as figures  # noqa: E402

STYLE = {  # method: (label, colour, marker, line style, x offset against its neighbours)
    "threaded": ("threaded", "tab:blue", "o", "-", -0.21),
    "omp": ("omp", "tab:orange", "s", "-", -0.07),
    "mpi": ("mpi, as measured", "tab:green", "^", "-", 0.07),
    "mpi-net": ("mpi without its start-up and shut-down", "tab:green", "v", "--", 0.21),
}


def caption(meta):
    return (f"seeds {meta['seeds']}, {meta['repeats']} run{'s' if meta['repeats'] != 1 else ''} "
            f"each; {meta['machine']}\nload average {meta['load_range']} during the run "
            f"({meta['started']}); {meta['tool']}")


def legend_note(min_seeds, min_seconds):
    return (f"point: total count over total seconds of the cell's runs; bar: its slowest to "
            f"fastest single run; hollow: unreliable, from under {min_seeds} seeds, a median run "
            f"under {min_seconds:g} s, or a start-up that varies by more than the search time left "
            f"(its bar may leave the plot; reasons in summary.md)")


def startup_note(rows, workers):
    taken = [figures.startup(rows, w) for w in workers]
    taken = [t for t in taken if t]
    if not taken:
        return ""
    low, high = min(t[0] for t in taken), max(t[0] for t in taken)
    span = f"{low:.2f} s" if f"{low:.2f}" == f"{high:.2f}" else f"{low:.2f} to {high:.2f} s"
    return (f"\nmpi start-up and shut-down, the median of mpi runs at {figures.STARTUP_SIZE} bits "
            f"with as many workers: {span}, taken off each mpi run")


def series(ax, points, style, label):
    """points: [(x, Figure)]; draws the line, the bars and the markers."""
    _, colour, marker, line, _ = style
    points = [(x, f) for x, f in points if not math.isnan(f.value)]
    if not points:
        return
    xs = [x for x, _ in points]
    ys = [f.value for _, f in points]
    ax.plot(xs, ys, color=colour, linestyle=line, linewidth=1.4, label=label, marker=marker,
            markersize=6, markerfacecolor=colour)
    ax.errorbar(xs, ys, yerr=[[f.value - f.low for _, f in points],
                              [f.high - f.value for _, f in points]],
                fmt="none", ecolor=colour, elinewidth=1, capsize=2.5, alpha=0.7)
    hollow = [(x, f.value) for x, f in points if f.problem]
    if hollow:
        ax.plot([x for x, _ in hollow], [y for _, y in hollow], linestyle="none", marker=marker,
                markersize=6, markeredgecolor=colour, markerfacecolor="white")


def finish(fig, note, path, bottom):
    width = int(fig.get_figwidth() * 14.5)  # characters of 8-point text across the figure
    note = "\n".join(textwrap.fill(line, width) for line in note.split("\n"))
    fig.text(0.01, 0.01, note, fontsize=8, va="bottom", ha="left")
    fig.tight_layout(rect=(0, bottom, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def speedup_panel(ax, rows, size, workers, measure, min_seeds, min_seconds, ceiling):
    """ceiling: draw the independent processes and keep the ideal line in
    view; without it the axis follows the figures, which may lie far below."""
    widest = max(workers)
    top = widest if ceiling else 2
    for method, style in STYLE.items():
        points = [(w + style[4], measure(rows, method, w, size, min_seeds, min_seconds))
                  for w in workers]
        points = [(x, f) for x, f in points if f]
        if points:
            series(ax, points, style, style[0])
            # An unreliable bar may reach far up; the axis is cut above the reliable
            # bars, but keeps every point in view.
            top = max([top] + [f.value if f.problem else f.high for _, f in points])
    ax.plot([0.5, widest + 0.5], [0.5, widest + 0.5], linestyle=":", color="grey",
            label="ideal: workers times simple")
    if not ceiling:
        ax.axhline(1, color="black", linewidth=0.8, label="as fast as simple")
    point = ceiling and figures.speedup(rows, "independent", widest, size, min_seeds,
                                        min_seconds)
    if point:
        ax.errorbar([widest + 0.35], [point.value], yerr=[[point.value - point.low],
                                                          [point.high - point.value]],
                    fmt="*", color="black", markersize=11, capsize=2.5,
                    markerfacecolor="white" if point.problem else "black",
                    label=f"{widest} independent simple processes at once")
        top = max(top, point.value if point.problem else point.high)
    ax.set_xlim(0.4, widest + 0.7)
    ax.set_ylim(0, top * 1.05 + 0.5)
    ax.xaxis.set_major_locator(FixedLocator(workers))
    ax.yaxis.set_major_locator(MaxNLocator(nbins=12, integer=ceiling))
    ax.set_xlabel("workers: threads, or mpi worker processes (the job has one more, rank 0)")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper left", fontsize=8.5)


def speedup_plot(rows, meta, size, workers, out_dir, min_seeds, min_seconds):
    fig, (rate_ax, time_ax) = plt.subplots(1, 2, figsize=(14, 6.4))
    speedup_panel(rate_ax, rows, size, workers, figures.speedup, min_seeds, min_seconds, True)
    rate_ax.set_ylabel("speed-up over simple")
    rate_ax.set_title("candidates per second, over simple's", fontsize=10.5)
    speedup_panel(time_ax, rows, size, workers, figures.time_speedup, min_seeds, min_seconds,
                  False)
    time_ax.set_ylabel("speed-up over simple")
    time_ax.set_title("time to a prime: simple's seconds over these, same seeds", fontsize=10.5)
    fig.suptitle(f"Speed-up over simple at {size} bits\n{caption(meta)}", fontsize=10)
    note = (legend_note(min_seeds, min_seconds) + startup_note(rows, workers) +
            "\nWith many workers the count includes the candidates that the other workers draw "
            "while the accepted prime takes its 128 rounds: the left panel counts them, the "
            "right one does not.")
    finish(fig, note, os.path.join(out_dir, f"speedup-{size}.png"), 0.11)


def rate_plot(rows, meta, sizes, widest, out_dir, min_seeds, min_seconds):
    fig, ax = plt.subplots(figsize=(8.5, 6.2))
    simple = [(s, figures.rate(rows, "simple", 1, s, min_seeds, min_seconds)) for s in sizes]
    simple = [(s, f) for s, f in simple if f]
    series(ax, simple, ("", "black", "D", "-", 0), "simple")
    values = [f for _, f in simple]
    for method, style in STYLE.items():
        points = [(s, figures.rate(rows, method, widest, s, min_seeds, min_seconds))
                  for s in sizes]
        points = [(s * 2 ** (style[4] / 4), f) for s, f in points if f]
        if points:
            series(ax, points, style, f"{style[0]}, {widest} workers")
            values += [f for _, f in points]
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.xaxis.set_major_locator(FixedLocator(sizes))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"{x:.0f}"))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.set_xlim(min(sizes) / 1.3, max(sizes) * 1.3)
    # As in the speed-up plots: cut above the reliable bars, every point in view.
    reliable = [f for f in values if not f.problem] or values
    low = min([f.low for f in reliable if f.low > 0] + [f.value for f in values if f.value > 0])
    high = max([f.high for f in reliable] + [f.value for f in values])
    ax.set_ylim(low / 1.5, high * 1.5)
    ax.yaxis.set_major_locator(LogLocator(base=10, subs=(1, 2, 5)))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda y, _: f"{y:,.0f}".replace(",", " ")))
    ax.yaxis.set_minor_locator(NullLocator())
    ax.set_xlabel("size of the prime (bits)")
    ax.set_ylabel("candidates per second")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="lower left", fontsize=9)
    fig.suptitle(f"Candidates per second against size\n{caption(meta)}", fontsize=10)
    note = legend_note(min_seeds, min_seconds)
    note += startup_note(rows, [widest])
    finish(fig, note, os.path.join(out_dir, "rate-by-size.png"), 0.1)


def draw(rows, meta, out_dir, min_seeds, min_seconds):
    swept = sorted({r["size"] for r in rows if r["method"] in STYLE}
                   - {figures.STARTUP_SIZE})
    workers_at = {s: sorted({r["workers"] for r in rows if r["size"] == s
                             and r["method"] in ("threaded", "omp", "mpi")}) for s in swept}
    widest = max((max(w) for w in workers_at.values() if w), default=1)
    for size, workers in workers_at.items():
        if len(workers) > 1:
            speedup_plot(rows, meta, size, workers, out_dir, min_seeds, min_seconds)
    sizes = sorted({r["size"] for r in rows if r["method"] == "simple"})
    if sizes:
        rate_plot(rows, meta, sizes, widest, out_dir, min_seeds, min_seconds)
