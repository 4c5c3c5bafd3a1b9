"""The plots of the bench runs: speed-up against workers per swept size, the
rate against size, and mpi across the hosts of a network.

Every series has a colour and a marker of its own, and its bars (the range
of its single runs) sit beside those of the other series, not on them. A
hollow marker is a figure marked unreliable (harness.unreliable): drawn, not
dropped, so a reader sees where the sample is thin. Plots of one kind share
one y-range, and legends sit outside the axes.
"""
import math
import os
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import (FixedLocator, FuncFormatter, LogLocator, MaxNLocator,  # noqa: E402
                               NullLocator)

import cells  # noqa: E402
import harness  # noqa: E402
import model  # noqa: E402

STYLE = {  # series: (label, colour, marker, line style, x offset against its neighbours)
    "simple": ("simple", "black", "D", "-", 0.0),
    "threaded": ("threaded", "tab:blue", "o", "-", -0.24),
    "omp": ("omp", "tab:orange", "s", "-", -0.08),
    "mpi": ("mpi, as measured", "tab:green", "^", "-", 0.08),
    "mpi-net": ("mpi without its start-up and shut-down", "tab:purple", "v", "--", 0.24),
}


def caption(meta):
    return (f"seeds {meta['seeds']}, "
            f"{'one run' if meta['repeats'] == 1 else str(meta['repeats']) + ' runs'} each; "
            f"{meta['machine']}; load average {meta['load_range']} during the run "
            f"({meta['started']}); {meta['commit']}")


def legend_note():
    return (f"point: total count over total seconds of the cell's runs; bar: its slowest to "
            f"fastest single run; hollow: unreliable (under {harness.MIN_SEEDS} seeds, a median "
            f"run under {harness.MIN_SECONDS:g} s, seeds whose mean count lies more than "
            f"{harness.COUNT_TOLERANCE:.0%} from size × ln 2 / 2, or a start-up that varies by "
            "more than the search left; its bar may leave the plot; reasons in summary.md)")


def startup_note(rows, workers):
    taken = [t for t in (cells.startup(rows, w) for w in workers) if t]
    if not taken:
        return ""
    low, high = min(t[0] for t in taken), max(t[0] for t in taken)
    span = f"{low:.2f} s" if f"{low:.2f}" == f"{high:.2f}" else f"{low:.2f} to {high:.2f} s"
    return (f"\nmpi start-up and shut-down, the median of mpi runs at {cells.STARTUP_SIZE} bits "
            f"with as many workers: {span}, taken off each mpi run")


def series(ax, points, style, label):
    """points: [(x, Figure)]; draws the line, the bars and the markers."""
    _, colour, marker, line, _ = style
    points = [(x, f) for x, f in points if f and not math.isnan(f.value)]
    if not points:
        return
    xs, ys = [x for x, _ in points], [f.value for _, f in points]
    ax.errorbar(xs, ys, yerr=[[f.value - f.low for _, f in points],
                              [f.high - f.value for _, f in points]],
                color=colour, linestyle=line, linewidth=1.4, marker=marker, markersize=6,
                elinewidth=1, capsize=2.5)
    hollow = [(x, f.value) for x, f in points if f.problem]
    if hollow:
        ax.plot([x for x, _ in hollow], [y for _, y in hollow], linestyle="none", marker=marker,
                markersize=6, markeredgecolor=colour, markerfacecolor="white", zorder=4)
    # The legend shows the marker as most of the series' points have it.
    ax.plot([], [], color=colour, linestyle=line, linewidth=1.4, marker=marker, markersize=6,
            markeredgecolor=colour, markerfacecolor="white" if 2 * len(hollow) > len(points)
            else colour, label=label)


def title(fig, text):
    width = int(fig.get_figwidth() * 12)  # characters of 10-point text across the figure
    fig.suptitle("\n".join(textwrap.fill(line, width) for line in text.split("\n")), fontsize=10)


def finish(fig, handles, note, path):
    """Legend and note below the axes, where they cover nothing."""
    width = int(fig.get_figwidth() * 14.5)  # characters of 8-point text across the figure
    note = "\n".join(textwrap.fill(line, width) for line in note.split("\n"))
    lines = note.count("\n") + 1
    rows = math.ceil(len(handles[0]) / 3)
    bottom = (0.25 * rows + 0.14 * lines + 0.3) / fig.get_figheight()
    fig.legend(*handles, loc="lower center", ncol=3, fontsize=8.5, frameon=False,
               bbox_to_anchor=(0.5, (0.14 * lines + 0.15) / fig.get_figheight()))
    fig.text(0.01, 0.01, note, fontsize=8, va="bottom", ha="left")
    fig.tight_layout(rect=(0, bottom, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def speedup_points(rows, size, workers, measure):
    out = {}
    for method in ("threaded", "omp", "mpi", "mpi-net"):
        points = [(w + STYLE[method][4], measure(rows, method, w, size)) for w in workers]
        out[method] = [(x, f) for x, f in points if f]
    return out


def top_of(points):
    """An unreliable bar may reach far up: the axis is cut above the reliable
    bars, but keeps every point in view."""
    return max([f.value if f.problem else f.high for p in points.values() for _, f in p],
               default=1)


def speedup_panel(ax, rows, size, workers, points, top, ceiling):
    """ceiling: the rate panel, with the independent processes and the ideal line."""
    widest = max(workers)
    for method, found in points.items():
        series(ax, found, STYLE[method], STYLE[method][0])
    predicted = [(w, model.predict(rows, "threaded", w, size)) for w in workers]
    predicted = [(w, (p[1] * w if ceiling else p[0])) for w, p in predicted if p]
    if predicted:
        ax.plot(*zip(*predicted), color="0.45", linestyle="-.", linewidth=1,
                label="the model (doc/benchmarks.md), each worker a core of its own")
    ax.plot([0.5, widest + 0.5], [0.5, widest + 0.5], linestyle=":", color="grey",
            label="ideal: workers times simple")
    if not ceiling:
        ax.axhline(1, color="black", linewidth=0.8, label="as fast as simple")
    point = ceiling and cells.speedup(rows, "independent", widest, size)
    if point:
        ax.errorbar([widest + 0.4], [point.value], yerr=[[point.value - point.low],
                                                         [point.high - point.value]],
                    fmt="*", color="black", markersize=11, capsize=2.5,
                    markerfacecolor="white" if point.problem else "black",
                    label=f"{widest} independent simple processes at once")
    if ceiling:
        # With one worker there is no overshoot; above the line from two on, it is that.
        above = [(x, f, round(x - STYLE[m][4])) for m, p in points.items() for x, f in p]
        above = [(x, f, w) for x, f, w in above if w >= 2 and f.value > w * 1.02]
        if above:
            x, f, _ = max(above, key=lambda a: a[1].value - a[2])
            ax.annotate("above the ideal line: the count includes the overshoot,\nthe "
                        "candidates the other workers draw while the\naccepted prime takes its "
                        "128 rounds", xy=(x, f.value), xytext=(0.03, 0.97),
                        textcoords="axes fraction", va="top", fontsize=8,
                        arrowprops={"arrowstyle": "->", "color": "0.3"})
    ax.set_xlim(0.4, widest + 0.8)
    ax.set_ylim(0, top)
    ax.xaxis.set_major_locator(FixedLocator(workers))
    ax.yaxis.set_major_locator(MaxNLocator(nbins=12, integer=ceiling))
    ax.set_xlabel("workers: threads, or mpi worker processes (the job has one more, rank 0)")
    ax.set_ylabel("speed-up over simple")
    ax.grid(True, alpha=0.3)


def speedup_plots(rows, meta, out_dir):
    sizes = cells.swept(rows)
    if not sizes:  # one worker count: no curve to draw
        return
    workers = {s: cells.workers_of(rows, [s]) for s in sizes}
    rate = {s: speedup_points(rows, s, workers[s], cells.speedup) for s in sizes}
    time = {s: speedup_points(rows, s, workers[s], cells.time_speedup) for s in sizes}
    # One y-range for each panel across the sizes, so that plots compare by eye.
    rate_top = max([max(workers[s]) for s in sizes] + [top_of(rate[s]) for s in sizes]) * 1.05 + 0.5
    time_top = max([2] + [top_of(time[s]) for s in sizes]) * 1.05 + 0.2
    for size in sizes:
        fig, (rate_ax, time_ax) = plt.subplots(1, 2, figsize=(14, 7.2))
        speedup_panel(rate_ax, rows, size, workers[size], rate[size], rate_top, True)
        rate_ax.set_title("candidates per second, over simple's", fontsize=10.5)
        speedup_panel(time_ax, rows, size, workers[size], time[size], time_top, False)
        time_ax.set_title("time to a prime: simple's seconds over these, same seeds",
                          fontsize=10.5)
        title(fig, f"Speed-up over simple at {size} bits\n{caption(meta)}")
        labels = {}
        for ax in (rate_ax, time_ax):
            for h, label in zip(*ax.get_legend_handles_labels()):
                labels.setdefault(label, h)
        note = (legend_note() + startup_note(rows, workers[size]) +
                "\nThe left panel counts every candidate drawn, the right one only the time to "
                "the prime: with many workers the count includes those the others draw while "
                "the accepted prime takes its 128 rounds.")
        finish(fig, (list(labels.values()), list(labels)), note,
               os.path.join(out_dir, f"speedup-{size}.png"))


def rate_plot(rows, meta, out_dir):
    sizes = sorted({r["size"] for r in rows if r["kind"] == "simple"})
    if not sizes:
        return
    widest = max(cells.workers_of(rows), default=1)
    fig, ax = plt.subplots(figsize=(9, 7.4))
    values = []
    for method, style in STYLE.items():
        w = 1 if method == "simple" else widest
        points = [(s * 2 ** (style[4] / 2), cells.rate(rows, method, w, s)) for s in sizes]
        points = [(x, f) for x, f in points if f]
        series(ax, points, style, style[0] if method == "simple" else f"{style[0]}, {w} workers")
        values += [f for _, f in points]
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.xaxis.set_major_locator(FixedLocator(sizes))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"{x:.0f}"))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.set_xlim(min(sizes) / 1.4, max(sizes) * 1.4)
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
    title(fig, f"Candidates per second against size\n{caption(meta)}")
    finish(fig, ax.get_legend_handles_labels(), legend_note() + startup_note(rows, [widest]),
           os.path.join(out_dir, "rate-by-size.png"))


LINKS = [("0.2", "o"), ("tab:blue", "s"), ("tab:orange", "^"), ("tab:red", "D"),
         ("tab:green", "v")]


def network(cells, test, meta, out_dir):
    """cells: network.cells(), (link, size, workers) -> measured and model
    rate, rates of single runs; test: size -> simple's seconds per candidate."""
    links = list(dict.fromkeys(k[0] for k in cells))
    sizes = sorted({k[1] for k in cells})
    workers = sorted({k[2] for k in cells})
    fig, axes = plt.subplots(1, len(sizes), figsize=(4.2 * len(sizes), 5.6), squeeze=False)
    plain = FuncFormatter(lambda v, _: f"{v:g}" if v >= 1 else f"1/{1 / v:g}")
    low = 1.0
    for ax, size in zip(axes[0], sizes):
        ax.plot(workers, workers, color="0.8", linewidth=3, label="ideal: workers x simple")
        for k, (link, (colour, marker)) in enumerate(zip(links, LINKS)):
            ws = [w for w in workers if (link, size, w) in cells]
            shift = 2 ** ((k - (len(links) - 1) / 2) * 0.05)  # side by side on a log axis
            found = [cells[(link, size, w)] for w in ws]
            figs = [harness.Figure(m * test[size], min(singles) * test[size],
                                   max(singles) * test[size]) for m, _, singles, _ in found]
            ax.errorbar([w * shift for w in ws], [f.value for f in figs],
                        yerr=[[f.value - f.low for f in figs], [f.high - f.value for f in figs]],
                        color=colour, marker=marker, markersize=5, capsize=2, elinewidth=0.9,
                        label="one host" if link == "none" else f"{link} ms a link")
            model_rate = [p * test[size] for _, p, *_ in found]
            ax.plot(ws, model_rate, "--", color=colour, linewidth=1)
            low = min([low] + [f.low for f in figs] + model_rate)
        ax.set_title(f"{size} bits")
        ax.set_xscale("log", base=2)
        ax.set_yscale("log", base=2)
        ax.xaxis.set_major_locator(FixedLocator(workers))
        ax.yaxis.set_major_locator(FixedLocator([2.0 ** k for k in range(-12, 6)]))
        for axis in (ax.xaxis, ax.yaxis):
            axis.set_major_formatter(plain)
            axis.set_minor_locator(NullLocator())
        ax.set_xlabel("workers (processes besides rank 0)")
        ax.grid(True, color="0.92")
    for ax in axes[0]:  # one y-range for every panel
        ax.set_ylim(low / 1.5, max(workers) * 1.5)
    axes[0][0].set_ylabel("rate over simple's rate, start-up included")
    handles, labels = axes[0][0].get_legend_handles_labels()
    handles.append(matplotlib.lines.Line2D([], [], color="0.3", linestyle="--", linewidth=1))
    labels.append("the model of doc/mpi-network.md")
    title(fig, "method mpi: rank 0 alone on one host, the workers on four others; each host's "
          f"link delayed each way\n{caption(meta)}")
    note = ("point: a cell's total count over its total seconds, over simple's rate; bar: its "
            "slowest to fastest single run; dashed: the model, from separately measured figures")
    finish(fig, (handles, labels), note, os.path.join(out_dir, "network.png"))
