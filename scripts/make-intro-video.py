#!/usr/bin/python3
"""Makes the sample game's intro, sample/data/videos/intro.ogv: a four-second title
sequence shown full screen before the farm, as Theora and Vorbis in Ogg.

The picture: a sky that brightens over a furrowed field while the sun rises behind the
horizon, the sample's logo (sample/data/overlays/logo.png, made by make-overlay-images.py)
growing in, the title "HARROW FARM" and the line "a Brennick Engine sample" fading in, and
at the end a fade to black. It is drawn for a 4:3 screen and stored squeezed into 512 x 256
(a size every device accepts); the full-screen overlay stretches it back. The sound: a
rising bell-like jingle of four notes and a held chord, made with sox.

The output is committed; run this again after changing the sequence. Needs python3-pil,
python3-numpy, fonts-dejavu-core, sox and ffmpeg.

    python3 scripts/make-intro-video.py [output file]
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "sample")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

FPS = 25
SECONDS = 4
DRAW_W, DRAW_H = 640, 480    # the 4:3 picture as it is drawn
VIDEO_W, VIDEO_H = 512, 256  # as it is stored
HORIZON = 0.62               # of the height, from the top

NOTES = [392, 494, 587, 784]  # Hz: G, B, D, G, an eighth of a second apart
NOTE_GAP = 0.18
RATE = 22050


def ramp(t, start, end):
    """0 before start, 1 after end, smooth in between."""
    x = np.clip((t - start) / (end - start), 0.0, 1.0)
    return x * x * (3 - 2 * x)


def background(t):
    """Sky over the field, both brightening as the sun comes up."""
    y, x = np.mgrid[0:DRAW_H, 0:DRAW_W] + 0.5
    v = y / DRAW_H
    dawn = 0.45 + 0.55 * ramp(t, 0.0, 2.5)
    up = np.clip(v / HORIZON, 0.0, 1.0)[..., None]
    sky = (np.array([0.20, 0.38, 0.75]) * (1 - up) + np.array([0.95, 0.80, 0.60]) * up) * dawn
    # The sun: a disc that rises to just above the horizon, with a glow.
    sun_y = DRAW_H * (HORIZON + 0.06 - 0.14 * ramp(t, 0.0, 3.0))
    d = np.hypot(x - DRAW_W * 0.5, y - sun_y) / DRAW_H
    glow = (np.clip(1.0 - d / 0.35, 0.0, 1.0) ** 2)[..., None] * 0.5
    disc = np.clip((0.055 - d) * 200.0, 0.0, 1.0)[..., None]
    sky = sky + glow * np.array([1.0, 0.8, 0.4])
    sky = sky * (1 - disc) + np.array([1.0, 0.9, 0.5]) * disc
    # Furrows that run to a vanishing point on the horizon.
    below = np.clip((v - HORIZON) / (1 - HORIZON), 1e-3, 1.0)
    furrows = 0.5 + 0.5 * np.sin((x - DRAW_W / 2) / (below * DRAW_H) * 9.0)
    field = np.stack([0.35 + 0.2 * furrows, 0.45 + 0.25 * furrows, 0.12 + 0 * x], -1)
    field = field * (0.5 + 0.5 * below[..., None]) * dawn
    picture = np.where((v < HORIZON)[..., None], sky, field)
    return Image.fromarray(np.round(np.clip(picture, 0, 1) * 255).astype(np.uint8), "RGB")


def faded(layer, opacity):
    """The layer with its alpha scaled."""
    alpha = layer.getchannel("A").point(lambda a: round(a * opacity))
    copy = layer.copy()
    copy.putalpha(alpha)
    return copy


def text_layer(text, size, colour):
    font = ImageFont.truetype(FONT, size)
    box = font.getbbox(text)
    layer = Image.new("RGBA", (box[2] + 8, box[3] + 8), (0, 0, 0, 0))
    draw = ImageDraw.Draw(layer)
    draw.text((6, 6), text, font=font, fill=(0, 0, 0, 150))  # a soft shadow
    draw.text((4, 4), text, font=font, fill=colour)
    return layer


def frames(folder):
    logo = Image.open(os.path.join(SAMPLE, "data", "overlays", "logo.png")).convert("RGBA")
    title = text_layer("HARROW FARM", 64, (255, 250, 235, 255))
    subtitle = text_layer("a Brennick Engine sample", 26, (255, 240, 210, 255))
    for i in range(FPS * SECONDS):
        t = i / FPS
        picture = background(t).convert("RGBA")
        grow = ramp(t, 0.2, 1.2)
        if grow > 0:
            side = max(1, round(140 * (0.6 + 0.4 * grow)))
            emblem = faded(logo.resize((side, side), Image.LANCZOS), grow)
            picture.alpha_composite(emblem, ((DRAW_W - side) // 2, round(DRAW_H * 0.22 - side / 2)))
        for layer, start, top in ((title, 0.9, 0.39), (subtitle, 1.6, 0.53)):
            opacity = ramp(t, start, start + 0.6)
            if opacity > 0:
                picture.alpha_composite(faded(layer, opacity),
                                        ((DRAW_W - layer.width) // 2, round(DRAW_H * top)))
        darkness = ramp(t, SECONDS - 0.6, SECONDS - 0.04)
        picture = Image.blend(picture.convert("RGB"), Image.new("RGB", picture.size), darkness)
        picture.resize((VIDEO_W, VIDEO_H), Image.LANCZOS).save(os.path.join(folder, "%03d.png" % i))


def sox(*arguments):
    subprocess.run(["sox", "-D", *arguments], check=True)


def jingle(folder):
    """Four notes, each a tone with its octave that rings out, then the chord held to the
    end; mono, exactly the video's length."""
    parts = []
    for i, frequency in enumerate(NOTES):
        part = os.path.join(folder, "note%d.wav" % i)
        ring = SECONDS - 0.2 - i * NOTE_GAP
        sox("-n", "-r", str(RATE), "-c", "1", "-b", "16", part, "synth", "%.3f" % ring,
            "sine", str(frequency), "sine", str(2 * frequency), "remix", "1,2",
            "fade", "q", "0.01", "%.3f" % ring, "%.3f" % (ring - 0.3),
            "pad", "%.3f" % (0.1 + i * NOTE_GAP), "0.1", "gain", "-14")
        parts.append(part)
    target = os.path.join(folder, "jingle.wav")
    sox("-m", *parts, target, "trim", "0", str(SECONDS))
    return target


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SAMPLE, "data", "videos", "intro.ogv")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        frames(scratch)
        sound = jingle(scratch)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                        "-framerate", str(FPS), "-i", os.path.join(scratch, "%03d.png"),
                        "-i", sound, "-c:v", "libtheora", "-pix_fmt", "yuv420p", "-q:v", "7",
                        "-g", str(FPS),
                        "-c:a", "libvorbis", "-q:a", "2", "-ac", "1",
                        "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
                        output], check=True)


if __name__ == "__main__":
    main()
