#!/usr/bin/python3
"""Writes crc_files.xml for a game folder: one <file> element per data file below the
folder with its path ('/'-separated, relative to the folder) and its CRC-64 as 16
lower-case hex digits, the checksum harrowgame compares at start-up.

Usage: make-crc-files.py <game folder> [output file]
The list itself, game.xml (each player's copy changes) and the program files are left out.
"""
import os
import sys

import crcmod

# Reflected polynomial 0xD800000000000000 (x^64 + x^4 + x^3 + x + 1), all bits set at the
# start, no final XOR.
crc64 = crcmod.mkCrcFun(0x1D800000000000001, initCrc=0xFFFFFFFFFFFFFFFF, rev=True, xorOut=0)

SKIPPED_NAMES = {"crc_files.xml", "game.xml"}
SKIPPED_FOLDERS = {"x86", "x64"}


def data_files(folder):
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not (root == folder and d in SKIPPED_FOLDERS))
        for name in sorted(files):
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            if relative in SKIPPED_NAMES or name.startswith("harrowstart"):
                continue
            yield relative, path


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder = sys.argv[1]
    output = sys.argv[2] if len(sys.argv) == 3 else os.path.join(folder, "crc_files.xml")
    lines = ['<?xml version="1.0" encoding="utf-8" standalone="no" ?>', "<files>"]
    for relative, path in data_files(folder):
        with open(path, "rb") as f:
            value = crc64(f.read())
        name = relative.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
        lines.append(f'    <file filename="{name}" crc64="{value:016x}"/>')
    lines.append("</files>")
    temporary = output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
