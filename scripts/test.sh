#!/usr/bin/env bash
# Installs what is missing, builds the test tree and runs the whole suite;
# then names the tests that were skipped, one line for each reason given
# (a CPU feature this machine lacks, root), read from ctest's JUnit record.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh" "$root/build/test" -DPRIMESEARCH_WERROR=ON
cd "$root/build/test"
ctest --output-on-failure --no-tests=error -j "$(nproc)" --output-junit "$PWD/junit.xml"
# A test's reason is the line after GoogleTest's "Skipped", or else the
# last line its script printed.
python3 - "$PWD/junit.xml" <<'REASONS'
import collections, sys, xml.etree.ElementTree as tree
skipped = collections.defaultdict(list)
for case in tree.parse(sys.argv[1]).iter("testcase"):
    if case.find("skipped") is None:
        continue
    lines = [l for l in (case.findtext("system-out") or "").splitlines() if l.strip()]
    marks = [i for i, l in enumerate(lines) if l.endswith(": Skipped")]
    reason = lines[marks[0] + 1] if marks and marks[0] + 1 < len(lines) else (lines or ["no reason given"])[-1]
    skipped[reason].append(case.get("name").split("  #")[0])
for reason, names in skipped.items():
    more = f" and {len(names) - 1} more" if len(names) > 1 else ""
    print(f"skipped {names[0]}{more}: {reason}")
REASONS
