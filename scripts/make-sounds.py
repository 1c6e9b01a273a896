#!/usr/bin/python3
"""Makes the sample game's sounds with sox and oggenc (Debian packages sox, vorbis-tools).

Writes into the given folder, by default sample/data/sounds/ of this repository:
- tune.ogg: the looped music, four seconds of stereo sine notes (the left side plays the
  melody, the right side a fifth above) at 44100 Hz, Ogg Vorbis;
- cowbell.wav: the bell on the farm, two high partials that ring out over 0.4 seconds and a
  second of silence, mono 16-bit at 22050 Hz.
The tune keeps below 800 Hz and the bell above 2000 Hz, so each can be found in a mix. The
output is committed; run this again after changing the sounds.
"""

import os
import subprocess
import sys
import tempfile

MELODY = [262, 330, 392, 523, 392, 330, 294, 262]  # Hz, half a second each
NOTE_SECONDS = 0.5
BELL_PARTIALS = [2400, 2750]  # Hz


def sox(*arguments):
    subprocess.run(["sox", "-D", *arguments], check=True)


def make_tune(scratch, target):
    notes = []
    for i, frequency in enumerate(MELODY):
        note = os.path.join(scratch, "note%d.wav" % i)
        sox("-n", "-r", "44100", "-c", "2", "-b", "16", note, "synth", str(NOTE_SECONDS),
            "sine", str(frequency), "sine", str(round(frequency * 1.5)),
            "fade", "q", "0.02", str(NOTE_SECONDS), "0.1", "gain", "-8")
        notes.append(note)
    tune = os.path.join(scratch, "tune.wav")
    sox(*notes, tune)
    # A fixed serial number keeps the file the same from run to run.
    subprocess.run(["oggenc", "-Q", "-s", "1", "-q", "2", "-o", target, tune], check=True)


def make_bell(scratch, target):
    partials = []
    for frequency in BELL_PARTIALS:
        partial = os.path.join(scratch, "partial%d.wav" % frequency)
        sox("-n", "-r", "22050", "-c", "1", "-b", "16", partial, "synth", "0.4",
            "sine", str(frequency), "fade", "q", "0.005", "0.4", "0.35")
        partials.append(partial)
    sox("-m", *partials, target, "pad", "0", "1", "gain", "-3")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "sample", "data",
                                                                  "sounds")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        make_tune(scratch, os.path.join(folder, "tune.ogg"))
        make_bell(scratch, os.path.join(folder, "cowbell.wav"))


if __name__ == "__main__":
    main()
