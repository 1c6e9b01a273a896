#!/usr/bin/python3
"""Makes the images of the sample game's screen overlays, drawn with NumPy and written with
Pillow as PNG with alpha: "logo.png", a round emblem of a sun over furrowed fields,
"hud_frame.png", a panel with rounded corners, a light rim and a dark see-through inside that
the sample writes its figures on, and "swatch.png", a white square that the sample tints for
the colour keys of its crop map. Each gets a DXT5 DDS
twin beside it (full mipmap chain, clamped edges) made by nvcompress (Debian package
libnvtt-bin), which the engine reads instead of the PNG.

Writes into the given folder, by default sample/data/overlays/ of this repository. The output
is committed; run this again after changing an image. Needs python3-pil and python3-numpy.
"""

import os
import subprocess
import sys

import numpy as np
from PIL import Image


def coordinates(size):
    """Pixel centres in -1..1, y pointing up."""
    axis = (np.arange(size) + 0.5) / size * 2.0 - 1.0
    return np.meshgrid(axis, -axis)


def coverage(distance, width):
    """Antialiased inside test: 1 well inside (distance < 0), 0 outside."""
    return np.clip(0.5 - distance / width, 0.0, 1.0)


def logo(size=128):
    x, y = coordinates(size)
    r = np.hypot(x, y)
    disc = coverage(r - 0.95, 2.0 / size)
    sky = np.stack([0.35 + 0.3 * (y + 1) / 2, 0.6 + 0.2 * (y + 1) / 2, 0.95 + 0 * y], -1)
    sun = coverage(np.hypot(x, y - 0.3) - 0.3, 2.0 / size)[..., None]
    furrows = 0.5 + 0.5 * np.sin((x / (0.3 - y + 1e-3)) * 12.0)
    field = np.stack([0.45 + 0.25 * furrows, 0.3 + 0.35 * furrows, 0.1 + 0 * y], -1)
    below = (y < -0.05)[..., None]
    rgb = np.where(below, field, sky * (1 - sun) + np.array([1.0, 0.85, 0.2]) * sun)
    ring = coverage(np.abs(r - 0.9) - 0.05, 2.0 / size)[..., None]
    rgb = rgb * (1 - ring) + np.array([0.25, 0.15, 0.05]) * ring
    return np.dstack([rgb, disc])


def hud_frame(width=128, height=64, border=3, corner=10):
    px = np.arange(width) + 0.5
    py = np.arange(height) + 0.5
    x, y = np.meshgrid(px, py)
    # Distance to a rounded rectangle inset by corner, minus the corner radius.
    dx = np.maximum(np.abs(x - width / 2) - (width / 2 - corner), 0.0)
    dy = np.maximum(np.abs(y - height / 2) - (height / 2 - corner), 0.0)
    outside = np.hypot(dx, dy) - (corner - 0.5)
    shape = coverage(outside, 1.0)
    rim = coverage(-(outside + border), 1.0)  # 1 in the rim band
    alpha = shape * (0.5 + 0.4 * rim)
    shade = 0.06 + 0.06 * (1 - y / height)
    rgb = np.stack([shade + 0.8 * rim, shade + 0.74 * rim, shade + 0.5 * rim], -1)
    return np.dstack([rgb, alpha])


def swatch(size=16):
    return np.ones((size, size, 4))


def save(image, folder, name):
    png = os.path.join(folder, name + ".png")
    Image.fromarray(np.round(np.clip(image, 0, 1) * 255).astype(np.uint8), "RGBA").save(png)
    subprocess.run(["nvcompress", "-bc3", "-clamp", png, os.path.join(folder, name + ".dds")],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "sample", "data", "overlays")
    os.makedirs(folder, exist_ok=True)
    save(logo(), folder, "logo")
    save(hud_frame(), folder, "hud_frame")
    save(swatch(), folder, "swatch")


if __name__ == "__main__":
    main()
