#!/usr/bin/python3
"""Heightmap fixtures and reference values for the terrain tests, made with standard tools.

    terrain_reference.py heightmaps FOLDER
        writes the fixtures (ImageMagick gradients, Pillow patterns, odd sizes, weight maps)
    terrain_reference.py heights FILE HEIGHTSCALE UNITSPERPIXEL COUNT SEED
        prints COUNT lines "px pz height" of bilinear heights (scipy map_coordinates, order 1)
        at random points inside the map, then one line "x z nx ny nz" per pixel of a 9 x 9
        grid: the Sobel normal (scipy ndimage.sobel) with the factor 0.1 * unitsPerPixel
"""
import subprocess
import sys

import numpy as np
from PIL import Image
from scipy import ndimage


def save16(path, values):
    Image.fromarray(np.asarray(values, dtype=np.uint16)).save(path)


def gradient(path, size):
    subprocess.run(["convert", "-size", f"{size}x{size}", "gradient:", "-depth", "16",
                    "-define", "png:color-type=0", path], check=True)


def heightmaps(folder):
    gradient(f"{folder}/gradient1025.png", 1025)
    gradient(f"{folder}/gradient1024.png", 1024)
    z, x = np.mgrid[0:257, 0:257].astype(np.float64)
    hills = 32768 + 20000 * np.sin(x / 17.0) * np.cos(z / 23.0) + 9000 * np.sin((x + 2 * z) / 41.0)
    save16(f"{folder}/hills257.png", np.clip(hills, 0, 65535))
    save16(f"{folder}/flat65.png", np.full((65, 65), 30000))
    save16(f"{folder}/square1000.png", np.zeros((1000, 1000)))
    save16(f"{folder}/wide512x256.png", np.zeros((256, 512)))
    save16(f"{folder}/ramp64.png", np.tile(np.arange(64) * 1000, (64, 1)))
    Image.fromarray(np.full((64, 64), 200, dtype=np.uint8)).save(f"{folder}/grey64.png")
    # Weight maps: a left and a right half, and a map with no weight at its first pixels.
    left = np.zeros((64, 64), dtype=np.uint8)
    left[:, :32] = 255
    Image.fromarray(left).save(f"{folder}/weights_left.png")
    Image.fromarray(255 - left).save(f"{folder}/weights_right.png")
    Image.fromarray(np.zeros((64, 32), dtype=np.uint8)).save(f"{folder}/weights_narrow.png")
    Image.fromarray(np.zeros((32, 32), dtype=np.uint8)).save(f"{folder}/weights_small.png")
    # Noise for blended weights, and a global layer map.
    noise = np.random.default_rng(7)
    Image.fromarray(noise.integers(0, 256, (64, 64), dtype=np.uint8)).save(f"{folder}/weights_noise.png")
    Image.fromarray(noise.integers(0, 256, (64, 64, 3), dtype=np.uint8)).save(f"{folder}/global64.png")
    # Sparse weights: noise over some blocks of 16 x 22 pixels, none over the others.
    for k in range(3):
        blocks = np.kron(noise.random((4, 3)) < 0.5, np.ones((16, 22), dtype=np.uint8))[:, :64]
        sparse = noise.integers(1, 256, (64, 64), dtype=np.uint8) * blocks
        Image.fromarray(sparse.astype(np.uint8)).save(f"{folder}/weights_sparse{k}.png")
    rgb = np.zeros((8, 8, 3), dtype=np.uint8)
    rgb[..., 0], rgb[..., 1], rgb[..., 2] = 200, 100, 50
    Image.fromarray(rgb).save(f"{folder}/detail.png")
    Image.fromarray(rgb[..., 0]).save(f"{folder}/detail_grey.png")


def heights(path, height_scale, units_per_pixel, count, seed):
    raw = np.array(Image.open(path), dtype=np.float64)
    scaled = raw * (height_scale / 65535.0)
    size = raw.shape[0]
    rng = np.random.default_rng(seed)
    points = rng.uniform(0, size - 1, size=(count, 2))
    values = ndimage.map_coordinates(scaled, [points[:, 1], points[:, 0]], order=1, mode="nearest")
    for (px, pz), h in zip(points, values):
        print(f"{px:.6f} {pz:.6f} {h:.6f}")
    s = 0.1 * units_per_pixel
    nx = -s * ndimage.sobel(scaled, axis=1, mode="nearest")
    nz = -s * ndimage.sobel(scaled, axis=0, mode="nearest")
    for z in np.linspace(0, size - 1, 9).astype(int):
        for x in np.linspace(0, size - 1, 9).astype(int):
            print(f"{x} {z} {nx[z, x]:.6f} 1 {nz[z, x]:.6f}")


if __name__ == "__main__":
    if sys.argv[1] == "heightmaps":
        heightmaps(sys.argv[2])
    else:
        heights(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
