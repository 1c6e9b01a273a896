#!/usr/bin/env python3
"""Prints the Markdown table of a fuzzing campaign from scripts/fuzz-campaign.sh's results:
    scripts/fuzz-campaign-table.py [build/fuzz/campaign/results.tsv] [minimum-seconds]
A harness's figures are those of its last campaign, which begins at its last run with byte
mutation alone for comparison (a harness without a mutator has one campaign). It has finished
when its runs with the mutator (or with byte mutation, for a harness without one) used the
minimum processor seconds (default 1200) and its last run ended without a finding."""
import sys
from collections import OrderedDict


def campaigns(path):
    """Each harness's rows of its last campaign, harnesses in name order."""
    rows = OrderedDict()
    with open(path) as results:
        for line in results:
            fields = line.rstrip('\n').split('\t')
            if len(fields) != 8:
                continue
            harness, mode = fields[0], fields[1]
            if mode == 'bytes' or harness not in rows:
                rows[harness] = []
            rows[harness].append(fields)
    return sorted(rows.items())


def reached(row):
    """A run's edges, with its features in brackets."""
    return f'{row[4]} ({row[5]})'


def compare_cell(rows):
    modes = {row[1]: row for row in rows}
    if 'bytes' not in modes:
        return 'no mutator'
    mutator = reached(modes['mutator']) if 'mutator' in modes else 'running'
    return f"{reached(modes['bytes'])} / {mutator}"


def row_of(harness, rows, minimum):
    has_mutator = any(row[1] == 'bytes' for row in rows)
    counted = [row for row in rows if row[1].startswith('mutator')] if has_mutator else rows
    seconds = sum(int(row[3]) for row in counted)
    last = rows[-1]
    findings = sum(1 for row in rows if row[7] != 'done')
    finished = 'yes' if seconds >= minimum and last[7] == 'done' else 'not yet'
    if findings:
        finished += f'; {findings} run(s) stopped at a finding'
    unit = '' if has_mutator else ' (bytes)'
    return (f'| `{harness}` | {compare_cell(rows)} | {seconds}{unit} | '
            f'{last[4]}, {last[5]} | {finished} |')


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else 'build/fuzz/campaign/results.tsv'
    minimum = int(sys.argv[2]) if len(sys.argv) > 2 else 1200
    print('| Harness | Edges (features) after 300 s: bytes alone / mutator '
          '| Processor seconds with the mutator (bytes alone) '
          '| Edges, features at the end | Finished |')
    print('|---|---|---|---|---|')
    for harness, rows in campaigns(path):
        print(row_of(harness, rows, minimum))


if __name__ == '__main__':
    main()
