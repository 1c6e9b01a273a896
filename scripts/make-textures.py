#!/usr/bin/python3
"""Makes the sample game's textures: procedural images drawn with NumPy and written with
Pillow as PNG, each with a DDS twin beside it (DXT1 for opaque images, DXT5 for images with
alpha, full mipmap chains) made by nvcompress (Debian package libnvtt-bin). The engine reads
the twin of a texture name when it exists.

Writes into the given folder, by default sample/data/textures/ of this repository. The output
is committed; run this again after changing an image. Needs python3-pil and python3-numpy.
"""

import os
import subprocess
import sys

import numpy as np
from PIL import Image

SIZE = 256
SEED = 27


def value_noise(rng, size, cells):
    """Smooth noise in 0..1: a random grid of cells x cells, bilinearly interpolated and
    tiling at the edges, so the texture repeats without seams."""
    grid = rng.random((cells, cells))
    coords = np.arange(size) * cells / size
    i0 = np.floor(coords).astype(int)
    t = coords - i0
    t = t * t * (3.0 - 2.0 * t)
    i1 = (i0 + 1) % cells
    rows0 = grid[i0][:, i0] * (1 - t)[None, :] + grid[i0][:, i1] * t[None, :]
    rows1 = grid[i1][:, i0] * (1 - t)[None, :] + grid[i1][:, i1] * t[None, :]
    return rows0 * (1 - t)[:, None] + rows1 * t[:, None]


def fractal(rng, size, octaves=(4, 8, 16, 32)):
    total = np.zeros((size, size))
    weight = 1.0
    for cells in octaves:
        total += value_noise(rng, size, cells) * weight
        weight *= 0.5
    return (total - total.min()) / (total.max() - total.min())


def to_bytes(values):
    return np.clip(np.round(values * 255.0), 0, 255).astype(np.uint8)


def grass(rng):
    n = fractal(rng, SIZE)
    blades = value_noise(rng, SIZE, 64)
    rgb = np.stack([0.20 + 0.15 * n, 0.45 + 0.30 * n * blades, 0.12 + 0.10 * blades], axis=-1)
    return Image.fromarray(to_bytes(rgb), "RGB")


def soil(rng):
    n = fractal(rng, SIZE)
    clods = value_noise(rng, SIZE, 32) ** 2
    rgb = np.stack([0.35 + 0.25 * n, 0.24 + 0.15 * n, 0.14 + 0.10 * clods], axis=-1)
    return Image.fromarray(to_bytes(rgb), "RGB")


def soil_normal(rng):
    """A normal map of the soil's height field, with the height in alpha (parallax)."""
    height = fractal(rng, SIZE)
    dx = (np.roll(height, -1, axis=1) - np.roll(height, 1, axis=1)) * 4.0
    dy = (np.roll(height, -1, axis=0) - np.roll(height, 1, axis=0)) * 4.0
    normal = np.stack([-dx, -dy, np.ones_like(height)], axis=-1)
    normal /= np.linalg.norm(normal, axis=-1, keepdims=True)
    rgba = np.concatenate([normal * 0.5 + 0.5, height[..., None]], axis=-1)
    return Image.fromarray(to_bytes(rgba), "RGBA")


def leaves(rng):
    """Leaf shapes on a transparent ground, for alpha-tested foliage."""
    y, x = np.mgrid[0:SIZE, 0:SIZE] / SIZE
    alpha = np.zeros((SIZE, SIZE))
    for _ in range(24):
        cx, cy = rng.random(2)
        angle = rng.random() * np.pi
        u = (x - cx) * np.cos(angle) + (y - cy) * np.sin(angle)
        v = -(x - cx) * np.sin(angle) + (y - cy) * np.cos(angle)
        alpha = np.maximum(alpha, ((u / 0.12) ** 2 + (v / 0.05) ** 2 < 1.0).astype(float))
    shade = fractal(rng, SIZE)
    rgba = np.stack([0.15 + 0.2 * shade, 0.40 + 0.3 * shade, 0.10 + 0.1 * shade, alpha],
                    axis=-1)
    return Image.fromarray(to_bytes(rgba), "RGBA")


def tint_mask(rng):
    """A grey mask with alpha for the sample custom shader's detail texture."""
    n = fractal(rng, SIZE, (8, 16))
    return Image.fromarray(to_bytes(np.stack([n, n], axis=-1)), "LA")


IMAGES = [("grass_diffuse", grass), ("soil_diffuse", soil), ("soil_normal", soil_normal),
          ("leaves_diffuse", leaves), ("tint_mask", tint_mask)]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "sample", "data", "textures")
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(SEED)
    for name, make in IMAGES:
        image = make(rng)
        png = os.path.join(folder, name + ".png")
        image.save(png, optimize=True)
        if image.mode == "LA":
            continue  # grey with alpha has no DXT form worth its loss: the PNG is used
        compression = "-bc3" if "A" in image.mode else "-bc1"
        dds = os.path.join(folder, name + ".dds")
        subprocess.run(["nvcompress", compression, "-repeat", png, dds], check=True,
                       stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
