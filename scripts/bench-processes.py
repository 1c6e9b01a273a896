#!/usr/bin/env python3
"""Runs the benchmark programs in several processes and reports each comparison of
bench/comparisons.txt as the median ratio (engine time over reference time) and its range
over the processes. Within a process the benchmarks run in a random interleaved order, so
that engine and reference share the machine's state.

Usage: bench-processes.py BUILD_DIR PROCESSES [--markdown] [PROGRAM ...]
"""

import json
import re
import statistics
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

@dataclass
class Comparison:
    program: str
    engine: str
    reference: str


def read_comparisons(wanted):
    comparisons = []
    for line in (ROOT / "bench" / "comparisons.txt").read_text().splitlines():
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            continue
        if not wanted or fields[0] in wanted:
            comparisons.append(Comparison(*fields))
    return comparisons


def time_of(result):
    """Wall-clock time where the benchmark asked for it, CPU time otherwise."""
    key = "real_time" if "real_time" in result["name"] else "cpu_time"
    return result[key]


def run_once(program_path, prefixes):
    """One process of a program: benchmark name to time (the median of its repetitions), of
    the benchmarks that ran. The results go to a file of their own: some programs print the
    engine's log on standard output."""
    pattern = "|".join("^" + re.escape(prefix) for prefix in prefixes)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        completed = subprocess.run(
            [str(program_path), "--benchmark_out=" + out.name, "--benchmark_out_format=json",
             "--benchmark_filter=" + pattern, "--benchmark_enable_random_interleaving=true"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        text = Path(out.name).read_text()
    if completed.returncode != 0 or not text.strip():
        return {}
    times = {}
    for result in json.loads(text)["benchmarks"]:
        if result.get("run_type") == "iteration" and not result.get("error_occurred"):
            times.setdefault(result["run_name"], []).append(time_of(result))
    return {name: statistics.median(values) for name, values in times.items()}


def pairs(comparison, names):
    """(label, engine name, reference name) for every engine benchmark of the comparison."""
    references = [n for n in names if n.startswith(comparison.reference)]
    # An engine prefix may begin the reference's name too (BM_TerrainLodColors and
    # BM_TerrainLodColorsMemcpy): the references are no engine benchmarks.
    engines = [n for n in names if n.startswith(comparison.engine) and n not in references]
    for name in sorted(engines):
        suffix = name[len(comparison.engine):]
        reference = comparison.reference + suffix
        if reference not in references:
            if len(references) != 1:
                continue
            reference = references[0]
        yield name, reference


def report(comparisons, runs, markdown):
    if markdown:
        print("| Engine benchmark | Reference | Median ratio | Range |")
        print("|---|---|---|---|")
    for comparison in comparisons:
        processes = runs.get(comparison.program, [])
        names = set().union(*processes) if processes else set()
        found = False
        for engine, reference in pairs(comparison, names):
            ratios = [p[engine] / p[reference] for p in processes
                      if engine in p and reference in p and p[reference] > 0]
            if not ratios:
                continue
            found = True
            median, low, high = statistics.median(ratios), min(ratios), max(ratios)
            if markdown:
                print(f"| `{engine}` | `{reference}` | {median:.2f}x | {low:.2f}–{high:.2f}x |")
            else:
                print(f"{comparison.program:26} {engine:55} {median:6.2f}x "
                      f"[{low:.2f}..{high:.2f}] over {len(ratios)} vs {reference}")
        if not found and not markdown:
            print(f"{comparison.program:26} {comparison.engine:55} not run "
                  f"(skipped, failed or not built)")


def main(arguments):
    markdown = "--markdown" in arguments
    arguments = [a for a in arguments if a != "--markdown"]
    if len(arguments) < 2 or not arguments[1].isdigit() or int(arguments[1]) < 1:
        sys.exit(__doc__)
    build, processes, wanted = Path(arguments[0]), int(arguments[1]), set(arguments[2:])
    comparisons = read_comparisons(wanted)
    prefixes = {}
    for comparison in comparisons:
        prefixes.setdefault(comparison.program, set()).update(
            (comparison.engine, comparison.reference))
    runs = {}
    for program, program_prefixes in prefixes.items():
        path = build / "bench" / program
        if not path.exists():
            path = build / "game" / "x86" / program  # the sample frame lives beside harrowgame
        if not path.exists():
            continue
        for index in range(processes):
            print(f"{program}: process {index + 1} of {processes}", file=sys.stderr)
            runs.setdefault(program, []).append(run_once(path, sorted(program_prefixes)))
    report(comparisons, runs, markdown)


if __name__ == "__main__":
    main(sys.argv[1:])
