#!/usr/bin/env python3
"""Runs a build's tests with CTest, in parallel, and runs a failed test a second time only
when its output carries the known crash of LeakSanitizer's stop-the-world tracer (now and
then it dies at a passed test's exit on a loaded machine). Any other failure fails the run
at once. Every test that needed a second run is listed at the end with its first output, so
that a test failing now and then is seen.

    scripts/run-tests.py <build folder> <jobs>
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

TRACER_CRASH = ("Tracer caught signal", "LeakSanitizer has encountered a fatal error")


def run_ctest(build, jobs, report, selection):
    command = ["ctest", "--test-dir", build, "-j", str(jobs), "--output-on-failure",
               "--timeout", "300", "--output-junit", report] + selection
    return subprocess.call(command)


def failed_tests(report):
    """Maps each failed test of a CTest JUnit report to its output."""
    failed = {}
    for case in ElementTree.parse(report).iter("testcase"):
        if case.get("status") not in ("run", "disabled", "notrun"):
            failed[case.get("name")] = case.findtext("system-out") or ""
    return failed


def exact_names(names):
    return "^(" + "|".join(re.escape(name) for name in names) + ")$"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: run-tests.py <build folder> <jobs>")
    build = os.path.abspath(sys.argv[1])
    jobs = sys.argv[2]
    report = os.path.join(build, "test-report.xml")
    if run_ctest(build, jobs, report, []) == 0:
        return 0
    if not os.path.exists(report):
        print("Error: CTest wrote no report to " + report)
        return 1
    failed = failed_tests(report)
    crashed = {name: text for name, text in failed.items()
               if any(signature in text for signature in TRACER_CRASH)}
    others = sorted(set(failed) - set(crashed))
    if others:
        print("Error: failed tests (not retried): " + ", ".join(others))
        return 1
    if not crashed:
        print("Error: CTest failed without a failed test in its report")
        return 1
    retry_report = os.path.join(build, "test-report-retry.xml")
    result = run_ctest(build, jobs, retry_report, ["-R", exact_names(crashed)])
    print("\nTests that needed a second run (LeakSanitizer's tracer crashed in the first):")
    for name, text in sorted(crashed.items()):
        print("---- " + name + ", first output:\n" + text.rstrip() + "\n")
    return 1 if result != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
