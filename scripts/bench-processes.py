#!/usr/bin/env python3
"""Runs the benchmark programs in several processes and reports each comparison of
bench/comparisons.txt as the median ratio (engine time over reference time) and its range
over the processes. Within a process the benchmarks run in a random interleaved order, so
that engine and reference share the machine's state.

With --per-call, each line also gives the median time per call of engine and reference (the
benchmarks' "per_call" counter, in ns), as a table of name, engine, reference and ratio.

Usage: bench-processes.py BUILD_DIR PROCESSES [--markdown] [--per-call] [PROGRAM ...]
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
    """Wall-clock time where the benchmark asked for it, the time it measured itself where it
    did so (reported in the place of wall-clock time), CPU time otherwise."""
    key = "real_time" if re.search(r"(real|manual)_time", result["name"]) else "cpu_time"
    return result[key]


def run_once(program_path, prefixes):
    """One process of a program: benchmark name to time and time per call (the medians of
    its repetitions; None without a "per_call" counter), of the benchmarks that ran. The results go to a file of their own: some programs print the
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
    times, per_call = {}, {}
    for result in json.loads(text)["benchmarks"]:
        if result.get("run_type") == "iteration" and not result.get("error_occurred"):
            times.setdefault(result["run_name"], []).append(time_of(result))
            if "per_call" in result:
                per_call.setdefault(result["run_name"], []).append(result["per_call"])
    return {name: (statistics.median(values),
                   statistics.median(per_call[name]) if name in per_call else None)
            for name, values in times.items()}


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


def median_ns(processes, name):
    """The median over the processes of a benchmark's time per call, in ns."""
    values = [p[name][1] for p in processes if name in p and p[name][1] is not None]
    return statistics.median(values) * 1e9 if values else float("nan")


def report(comparisons, runs, markdown, per_call):
    if markdown and per_call:
        print("| Engine benchmark | Engine ns/call | Reference ns/call | Median ratio | Range |")
        print("|---|---|---|---|---|")
    elif markdown:
        print("| Engine benchmark | Reference | Median ratio | Range |")
        print("|---|---|---|---|")
    for comparison in comparisons:
        processes = runs.get(comparison.program, [])
        names = set().union(*processes) if processes else set()
        found = False
        for engine, reference in pairs(comparison, names):
            ratios = [p[engine][0] / p[reference][0] for p in processes
                      if engine in p and reference in p and p[reference][0] > 0]
            if not ratios:
                continue
            found = True
            median, low, high = statistics.median(ratios), min(ratios), max(ratios)
            if per_call:
                times = median_ns(processes, engine), median_ns(processes, reference)
                if markdown:
                    print(f"| `{engine}` | {times[0]:.1f} | {times[1]:.1f} | {median:.2f}x "
                          f"| {low:.2f}–{high:.2f}x |")
                else:
                    print(f"{engine:70} {times[0]:8.1f} {times[1]:8.1f} {median:6.2f}x "
                          f"[{low:.2f}..{high:.2f}]")
            elif markdown:
                print(f"| `{engine}` | `{reference}` | {median:.2f}x | {low:.2f}–{high:.2f}x |")
            else:
                print(f"{comparison.program:26} {engine:55} {median:6.2f}x "
                      f"[{low:.2f}..{high:.2f}] over {len(ratios)} vs {reference}")
        if not found and not markdown:
            print(f"{comparison.program:26} {comparison.engine:55} not run "
                  f"(skipped, failed or not built)")


def main(arguments):
    markdown = "--markdown" in arguments
    per_call = "--per-call" in arguments
    arguments = [a for a in arguments if a not in ("--markdown", "--per-call")]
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
    report(comparisons, runs, markdown, per_call)


if __name__ == "__main__":
    main(sys.argv[1:])
