#!/usr/bin/env python3
"""Checks that the folders of src/ form a stack: a file includes only headers of its own
folder or of folders on lower floors (the table below, from the bottom up, as in
docs/architecture.md). Prints every include that runs up or sideways, with its file and
line, and exits with 1 when there is one.

    scripts/check-layers.py [--pairs] [src folder]

--pairs prints instead, for each pair of folders that include each other, how many files of
each include the other."""
import collections
import os
import re
import sys

# Floors from the bottom up; folders on one floor do not include each other.
FLOORS = [
    ['base/util'],
    ['base/core'],
    ['base/io'],
    ['platform/cg', 'platform/crypto', 'platform/gamepad', 'platform/physics', 'platform/xaudio2'],
    ['platform/d3d9'],
    ['base/image'],
    ['base/3d'],
    ['base/audio'],
    ['base/network'],
    ['base/script'],
    ['base/geometry'],
    ['base/render'],
    ['base/video'],
    ['base/scene'],
    ['base/scenerender'],
    ['base/terrain'],
    ['base/physics'],
    ['base/navigation'],
    ['base/loader'],
    ['base/animals'],
    ['base/app'],
    ['base/script/api'],
    ['app', 'launcher'],
]

# Includes allowed to run up, as (including file, included header) with the reason.
EXCEPTIONS = {
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder(path):
    """The layer folder of a path relative to src/ (the script API counts on its own)."""
    parts = path.split('/')
    if parts[0] == 'base' and len(parts) > 2:
        if parts[1] == 'script' and len(parts) > 3 and parts[2] == 'api':
            return 'base/script/api'
        return 'base/' + parts[1]
    if parts[0] == 'platform' and len(parts) > 2:
        return 'platform/' + parts[1]
    return parts[0]


def includes(root):
    """Yields (file, line number, included header) for the includes of src/ that name a
    folder."""
    for dirpath, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            with open(path, errors='replace') as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if match and '/' in match.group(1):
                        yield rel, number, match.group(1)


def check(root):
    floor = {name: level for level, names in enumerate(FLOORS) for name in names}
    faults = 0
    for rel, number, header in includes(root):
        source, target = folder(rel), folder(header)
        if source == target or (rel, header) in EXCEPTIONS:
            continue
        if source not in floor or target not in floor:
            unknown = source if source not in floor else target
            print(f'src/{rel}:{number}: folder {unknown} is not in the table of layers')
            faults += 1
        elif floor[target] >= floor[source]:
            print(f'src/{rel}:{number}: includes "{header}": {target} is not below {source}')
            faults += 1
    if faults:
        print(f'{faults} include(s) run up the layers (see docs/architecture.md)')
        return 1
    print('The folders of src/ form a stack: no include runs up the layers.')
    return 0


def pairs(root):
    files = collections.defaultdict(set)
    for rel, _, header in includes(root):
        source, target = folder(rel), folder(header)
        if source != target:
            files[(source, target)].add(rel)
    found = sorted(((len(files[(a, b)]) + len(files[(b, a)]), a, b)
                    for (a, b) in files if a < b and (b, a) in files), reverse=True)
    for _, a, b in found:
        print(f'{a} and {b}: {len(files[(a, b)])} / {len(files[(b, a)])}')
    print(len(found), 'pairs')
    return 0


def main(argv):
    args = [a for a in argv if a != '--pairs']
    root = args[0] if args else os.path.join(os.path.dirname(__file__), '..', 'src')
    return pairs(root) if '--pairs' in argv else check(root)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
