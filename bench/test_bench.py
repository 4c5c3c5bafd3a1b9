#!/usr/bin/python3
"""Tests of the bench machinery that need no tool, no MPI and no plots: the
marked-block check run as a real process on a copy of the documents, the
report line, lists of numbers, the unreliable rule, the build tree's MPI
settings, the speed-up table and the model. No test times anything.

  python3 bench/test_bench.py        (in CI, beside bench/figures.py --check)
"""
import argparse
import contextlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cells  # noqa: E402
import methods  # noqa: E402
import harness  # noqa: E402
import kernel_figures  # noqa: E402
import kernels  # noqa: E402
import model  # noqa: E402
import runner  # noqa: E402
import scaling  # noqa: E402
import stats  # noqa: E402
import figures  # noqa: E402

SCRIPTS = ["compare.py", "scaling.py", "network.py", "figures.py", "kernels.py",
           "mpi_startup/run.py"]


def run(*argv):
    return subprocess.run([sys.executable, *argv], capture_output=True, text=True)


class MarkedBlocks(unittest.TestCase):
    """The check, as CI runs it, on a copy of the documents and the runs."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        for doc in figures.DOCUMENTS:
            os.makedirs(os.path.dirname(os.path.join(self.root, doc)), exist_ok=True)
            shutil.copy(os.path.join(runner.ROOT, doc), os.path.join(self.root, doc))
        shutil.copytree(runner.RESULTS, os.path.join(self.root, "bench", "results"))

    def check(self):
        return run(os.path.join(HERE, "figures.py"), "--check", "--root", self.root)

    def edit(self, doc, old, new, count=1):
        path = os.path.join(self.root, doc)
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w") as f:
            f.write(text.replace(old, new, count))

    def test_the_copy_agrees(self):
        done = self.check()
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_one_figure_altered_fails_naming_its_block(self):
        # The first digit of the README's results table, changed by one.
        path = os.path.join(self.root, "README.md")
        with open(path) as f:
            text = f.read()
        start = text.index("<!-- figures:readme-results -->")
        at = start + text[start:].index("| `simple` | 1 | ") + len("| `simple` | 1 | ")
        digit = text[at]
        self.assertTrue(digit.isdigit())
        with open(path, "w") as f:
            f.write(text[:at] + str((int(digit) + 1) % 10) + text[at + 1:])
        done = self.check()
        self.assertEqual(done.returncode, 1)
        self.assertIn("block readme-results differs", done.stderr)

    def test_a_changed_run_fails_every_block_it_feeds(self):
        # One more candidate in simple's first run at 2048 bits, seed 1.
        path = os.path.join(self.root, "bench", "results", "scaling.csv")
        with open(path) as f:
            lines = f.read().split("\n")
        i = next(i for i, line in enumerate(lines) if line.startswith("simple,,1,2048,1,"))
        fields = lines[i].split(",")
        fields[6] = str(int(fields[6]) + 1)
        lines[i] = ",".join(fields)
        with open(path, "w") as f:
            f.write("\n".join(lines))
        done = self.check()
        self.assertEqual(done.returncode, 1)
        self.assertIn("readme-overshoot", done.stderr)
        self.assertIn("bench/results/speedup-2048.png was drawn from other contents of "
                      "bench/results/scaling.csv", done.stderr)
        self.assertNotIn("network.png", done.stderr)

    def test_unknown_and_missing_blocks_fail(self):
        self.edit("doc/mpi.md", "<!-- figures:mpi-startup-open -->",
                  "<!-- figures:mpi-startup-shut -->")
        done = self.check()
        self.assertEqual(done.returncode, 1)
        self.assertIn("no block is called mpi-startup-shut", done.stderr)
        self.assertIn("no document holds the block mpi-startup-open", done.stderr)

    def test_write_mends_what_check_finds(self):
        self.edit("doc/mpi-network.md", "<!-- figures:network-check -->the median error is",
                  "<!-- figures:network-check -->the mean error is")
        self.assertEqual(self.check().returncode, 1)
        done = run(os.path.join(HERE, "figures.py"), "--write", "--root", self.root)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.check().returncode, 0)


class CommittedResults(unittest.TestCase):
    def test_every_result_names_the_script_that_writes_it(self):
        said = re.compile(r"(?:# written by |Written by `|\A)(?:four runs of )?(bench/\S+\.py)")
        for folder, _, names in os.walk(runner.RESULTS):
            for name in names:
                path = os.path.join(folder, name)
                with self.subTest(path=os.path.relpath(path, runner.ROOT)):
                    if name.endswith(".png"):
                        continue  # held by figures.py --check, inputs and digest
                    with open(path) as f:
                        text = f.read()
                    head = (json.loads(text)["command"] if name.endswith(".json")
                            else text.split("\n")[0] if name.endswith(".csv")
                            else next(x for x in text.split("\n") if x and x[0] != "#")
                            if name.endswith(".md") else "")
                    script = said.match(head)
                    self.assertTrue(script, f"names no script: {head[:80]!r}")
                    self.assertTrue(os.path.exists(os.path.join(runner.ROOT, script.group(1))))


class KernelRuns(unittest.TestCase):
    def test_a_row_skipped_on_this_cpu_is_written_and_read_back(self):
        # The benchmark program's own CSV writer aborts on this: a skipped row
        # lacks the counter the others have.
        data = {"context": {"date": "today", "caches": []}, "benchmarks": [
            {"name": "BM_pass_ifma/64", "error_occurred": True, "iterations": 0,
             "error_message": "this CPU does not run avx512f,avx512ifma", "real_time": 0.0,
             "cpu_time": 0.0, "time_unit": "ms", "run_type": "iteration"},
            {"name": "BM_pass_avx2/64_median", "run_type": "aggregate", "iterations": 3,
             "real_time": 2.5, "cpu_time": 2.4, "time_unit": "ms", "cycles/limb/prime": 1.08}]}
        path = os.path.join(tempfile.mkdtemp(), "rows.csv")
        self.addCleanup(shutil.rmtree, os.path.dirname(path))
        with open(path, "w") as f:
            f.write("# written by bench/kernels.py rows\n" + kernels.as_csv(data))
        found = kernel_figures.benchmark(path)
        self.assertEqual(found["BM_pass_ifma/64"]["error_occurred"], "true")
        self.assertEqual(found["BM_pass_avx2/64_median"]["cpu_time"], "2.4")
        self.assertEqual(found["BM_pass_avx2/64_median"]["cycles/limb/prime"], "1.08")
        self.assertEqual(list(kernels.times(data)), ["BM_pass_avx2/64_median"])


class ReportAndNumbers(unittest.TestCase):
    def test_report_line(self):
        cases = [("processed 448 numbers in 0.172 seconds (2604.65 n/s)\n", (448, 0.172)),
                 ("processed 1 numbers in 0 seconds (inf n/s)\n", (1, 0.0)),
                 ("processed 9 numbers in 1e-05 seconds (9e+05 n/s)\n", (9, 1e-05)),
                 ("processed 448 numbers in 0.172 seconds (2604.65 n/s)", None),
                 ("processed 448 numbers in 0.172 seconds (2604.65 n/s)\nmore\n", None),
                 ("processed -1 numbers in 0.1 seconds (1 n/s)\n", None),
                 ("", None)]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(runner.parse_report(text), want)

    def test_lists_of_numbers(self):
        for text, want in [("1-4,8", [1, 2, 3, 4, 8]), ("8,1-2,2", [1, 2, 8]), ("15", [15]),
                           ("1-48", list(range(1, 49)))]:
            self.assertEqual(harness.numbers(text), want)
            self.assertEqual(harness.numbers(harness.number_text(want)), want)
        self.assertEqual(harness.number_text([1, 2, 3, 8, 10, 11]), "1-3,8,10-11")
        for text in ("", "4-1", "a", "1,,2", "1-", "-3", "1.5"):
            with self.subTest(text=text), self.assertRaises(Exception):
                harness.numbers(text)


class Unreliable(unittest.TestCase):
    def test_expected_count(self):
        self.assertEqual(round(stats.expected_count(1024)), 355)
        self.assertEqual(round(stats.expected_count(2048)), 710)

    def test_each_rule_and_their_sum(self):
        fair = [710] * 12
        self.assertIsNone(stats.unreliable([1.0] * 12, seeds=12, size=2048, seed_counts=fair))
        cases = [(dict(seconds=[1.0], seeds=9), "9 seeds, fewer than 10"),
                 (dict(seconds=[1.0], repeats=2), "2 repetitions, fewer than 3"),
                 (dict(seconds=[0.01, 0.02, 0.2]), "median run 0.020 s, under 0.05 s"),
                 (dict(seconds=[1.0], size=2048, seed_counts=[189] * 12), "-73% against the 710"),
                 (dict(seconds=[1.0], size=2048, seed_counts=[930] * 12), "+31% against the 710")]
        for kwargs, want in cases:
            with self.subTest(kwargs=kwargs):
                self.assertIn(want, stats.unreliable(**kwargs))
        # 29% off is a fair sample still.
        self.assertIsNone(stats.unreliable([1.0], size=2048, seed_counts=[916]))
        both = stats.unreliable([0.01], seeds=2)
        self.assertIn("2 seeds", both)
        self.assertIn("median run", both)


class MpiSettings(unittest.TestCase):
    """The launcher and environment come from the build tree, whichever MPI it names."""

    def tree(self, text):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        with open(os.path.join(root, "mpi-settings.sh"), "w") as f:
            f.write(text)
        return runner.Tool(os.path.join(root, "primesearch"))

    def test_both_implementations(self):
        cases = [
            ("mpich", "/usr/bin/mpiexec.mpich", "(HYDRA_BINDING=none)", {"HYDRA_BINDING": "none"},
             '"MPICH jobs hang"', "h1:2"),
            ("openmpi", "/usr/bin/mpiexec.openmpi",
             "(OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_MCA_rmaps_base_oversubscribe=1)",
             {"OMPI_ALLOW_RUN_AS_ROOT": "1", "OMPI_MCA_rmaps_base_oversubscribe": "1"}, '""',
             "h1 slots=2")]
        for name, launcher, env, want_env, hangs, line in cases:
            with self.subTest(name=name):
                line_fn = 'echo "$1:$2"' if name == "mpich" else 'echo "$1 slots=$2"'
                tool = self.tree(f"mpi_implementation={name}\nmpiexec={launcher}\nmpi_env={env}\n"
                                 f"mpi_tcp_env=(A=1 B=two)\nmpi_tcp_hangs={hangs}\n"
                                 f"mpi_hostfile_line() {{ {line_fn}; }}\n")
                mpi = tool.mpi_settings()
                self.assertEqual((mpi.implementation, mpi.launcher, mpi.env, mpi.tcp_env),
                                 (name, [launcher], want_env, {"A": "1", "B": "two"}))
                self.assertEqual(bool(mpi.tcp_hangs), name == "mpich")
                self.assertEqual(tool.hostfile_line("h1", 2), line + "\n")
                cmd, job_env = runner.command(tool, "mpi", 4, 256, 7)
                self.assertEqual(cmd, [launcher, "-n", "5", tool.binary, "method=mpi",
                                       "size=256", "seed=7"])
                self.assertLessEqual(want_env.items(), job_env.items())

    def test_other_methods_take_their_workers_their_own_way(self):
        tool = runner.Tool("/nowhere/primesearch")
        self.assertEqual(runner.command(tool, "threaded", 3, 64, 1)[0][-1], "threads=3")
        cmd, env = runner.command(tool, "omp", 3, 64, 1)
        self.assertEqual((cmd[-1], env["OMP_NUM_THREADS"]), ("seed=1", "3"))
        self.assertEqual(runner.command(tool, "simple", 9, 64, 1)[0],
                         ["/nowhere/primesearch", "method=simple", "size=64", "seed=1"])


class Methods(unittest.TestCase):
    """One record per method, read by every script; an unknown name is refused by name."""

    def test_an_unknown_method_is_refused_by_name_everywhere(self):
        tool = runner.Tool("/nowhere/primesearch")
        for ask in (lambda: methods.method("fast"), lambda: cells.label("fast"),
                    lambda: runner.command(tool, "fast", 2, 64, 1),
                    lambda: methods.example("fast", 2, 64, 1)):
            with self.assertRaisesRegex(ValueError, "unknown method 'fast'"):
                ask()

    def test_every_method_has_one_record_and_its_example(self):
        self.assertEqual(methods.NAMES, ("simple", "threaded", "omp", "mpi"))
        markers = [m.marker for m in methods.METHODS + methods.SERIES]
        self.assertEqual(len(set(markers)), len(markers))
        self.assertEqual(methods.example("omp", 4, 1024, 1),
                         "OMP_NUM_THREADS=4 primesearch method=omp size=1024 seed=1")
        self.assertEqual(methods.example("mpi", 4, 1024, 1),
                         "mpiexec --allow-run-as-root --oversubscribe -n 5 primesearch "
                         "method=mpi size=1024 seed=1")


class Provenance(unittest.TestCase):
    """What a run records of itself needs nothing the bench group does not install."""

    def setUp(self):
        self.tree = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tree)
        with open(os.path.join(self.tree, "CMakeCache.txt"), "w") as f:
            f.write(f"CMAKE_HOME_DIRECTORY:INTERNAL={runner.ROOT}\n")
        open(os.path.join(self.tree, "primesearch"), "w").close()
        self.tool = runner.Tool(os.path.join(self.tree, "primesearch"))

    def test_without_git_the_commit_is_unknown_and_the_run_goes_on(self):
        self.assertTrue(self.tool.commit().startswith("commit "))
        path = os.environ["PATH"]
        self.addCleanup(os.environ.__setitem__, "PATH", path)
        os.environ["PATH"] = self.tree  # no git on it
        self.assertRegex(self.tool.commit(), r"^unknown commit \(no git here\), built ")
        about = harness.meta(self.tool, ["--seeds", "1"], 0, [1.0, 2.0])
        self.assertTrue(about["commit"].startswith("unknown commit"))

    def test_the_record_carries_the_mask_and_workers_beyond_it_are_said_once_first(self):
        mine = sorted(os.sched_getaffinity(0))
        self.assertIsNone(harness.beyond_mask(len(mine)))
        args = argparse.Namespace(out=os.path.join(self.tree, "out"), plot_only=False)
        said = []

        def measure(_, tool, write):
            said.append(len(err.getvalue()))
            write(harness.row("simple", "", 1, 64, 1, 1, 5, 0.01, 0.5))
        with contextlib.redirect_stderr(io.StringIO()) as err:
            rows, about = harness.recorded(args, ["--workers", "99"], "runs.csv", "run.json",
                                           lambda _: self.tool, measure, workers=len(mine) + 1)
        self.assertEqual(err.getvalue().count("more than the"), 1)
        self.assertIn(f"{len(mine) + 1} workers, more than the {len(mine)} CPUs", err.getvalue())
        self.assertEqual(said, [len(err.getvalue())])  # said before anything was measured
        self.assertEqual(about["cpu_mask"],
                         f"CPUs {harness.number_text(mine)} ({len(mine)} of {os.cpu_count()})")
        with open(os.path.join(args.out, "runs.csv")) as f:
            self.assertRegex(f.readline(), r"^# written by \S+ --workers 99; the run's record: "
                                           r"run.json$")
        self.assertEqual(harness.load_run(os.path.join(args.out, "runs.csv"),
                                          os.path.join(args.out, "run.json"))[0], rows)


def synthetic(sizes=(256,), workers=(1, 2), seeds=range(1, 3), c=0.001, t_p=0.05):
    """Rows of a run that follows the model exactly, simple's counts 10, 20, ..."""
    rows = []
    for size in sizes:
        for seed in seeds:
            n = 10 * seed
            rows.append(harness.row("simple", "", 1, size, seed, 1, n, (n - 1) * c + t_p, 0))
            for w in workers:
                for method in ("threaded", "mpi"):
                    rows.append(harness.row(method, "", w, size, seed, 1, n + w,
                                            (n - 1) * c / w + t_p, 0))
    for w in workers:
        rows.append(harness.row("mpi", "", w, cells.STARTUP_SIZE, 1, 1, 1, 0.3, 0))
    return rows


class Tables(unittest.TestCase):
    def test_each_worker_count_once_when_the_widest_is_small(self):
        table = scaling.speedup_table(synthetic(workers=(1, 2)))
        for label in ("threaded", "mpi, as measured", "mpi, without start-up"):
            for w in (1, 2):
                with self.subTest(label=label, workers=w):
                    self.assertEqual(table.count(f"| {label} | {w} |"), 1)

    def test_a_cell_of_too_few_seeds_is_marked(self):
        table = scaling.speedup_table(synthetic())
        self.assertIn("†1 unreliable: 2 seeds, fewer than 10", table)


class Model(unittest.TestCase):
    def test_fit_recovers_c_and_t_p(self):
        c, t_p = model.fit(synthetic(seeds=range(1, 12)), 256)
        self.assertAlmostEqual(c, 0.001)
        self.assertAlmostEqual(t_p, 0.05)

    def test_wait_runs_from_nothing_to_t_p(self):
        self.assertEqual(model.wait(1, 2048, 0.002, 0.4), 0.0)
        waits = [model.wait(w, 2048, 0.002, 0.4) for w in (2, 4, 15, 1000, 10 ** 6)]
        self.assertEqual(waits, sorted(waits))
        self.assertGreater(waits[-1], 0.399)
        self.assertLess(waits[-1], 0.4)

    def test_one_worker_is_simple(self):
        time, rate = model.predict(synthetic(seeds=range(1, 12)), "threaded", 1, 256)
        self.assertAlmostEqual(time, 1.0)
        self.assertAlmostEqual(rate, 1.0)


class Scripts(unittest.TestCase):
    def test_every_script_runs_as_printed_and_explains_its_options(self):
        for script in SCRIPTS:
            path = os.path.join(HERE, script)
            with self.subTest(script=script):
                self.assertTrue(os.access(path, os.X_OK), f"{script} has no run bit")
                done = subprocess.run([path, "--help"], capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                if script != "figures.py":
                    self.assertIn("--results", done.stdout)

    def test_bench_results_only_with_results(self):
        for script in ("scaling.py", "network.py", "compare.py", "mpi_startup/run.py"):
            with self.subTest(script=script):
                done = run(os.path.join(HERE, script), "--out", runner.RESULTS)
                self.assertEqual(done.returncode, 2)
                self.assertIn("pass --results to replace them", done.stderr)

    def test_defaults_are_reliable_by_their_seeds_and_stay_in_the_cpu_mask(self):
        args = scaling.options([])
        self.assertIsNone(stats.unreliable(None, seeds=len(args.seeds)))
        self.assertEqual(max(args.workers), len(os.sched_getaffinity(0)))
        cpu = str(min(os.sched_getaffinity(0)))
        done = subprocess.run(["taskset", "-c", cpu, os.path.join(HERE, "scaling.py"), "--help"],
                              capture_output=True, text=True)
        self.assertIn("(default: 1-1,", " ".join(done.stdout.split()))

    def test_no_matplotlib_is_said_before_anything_is_measured(self):
        # A matplotlib that cannot be imported, and a tool that is not there:
        # the first complaint is the missing plots, with what installs them.
        fake = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, fake)
        with open(os.path.join(fake, "matplotlib.py"), "w") as f:
            f.write("raise ImportError('no matplotlib here')\n")
        for script in ("scaling.py", "network.py"):
            with self.subTest(script=script):
                done = subprocess.run([os.path.join(HERE, script), "--binary", "/nonexistent",
                                       "--out", os.path.join(fake, "out")], capture_output=True,
                                      text=True, env=dict(os.environ, PYTHONPATH=fake))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("scripts/install-deps.sh bench installs it", done.stderr)
                self.assertFalse(os.path.exists(os.path.join(fake, "out")))


if __name__ == "__main__":
    unittest.main(verbosity=1)
