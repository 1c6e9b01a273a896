#!/usr/bin/python3
"""Writes the sample game's sky: the scene file sample/scenes/sky.y3d and its gradient
texture sample/data/textures/sky_gradient.png with a DXT1 DDS twin (nvcompress, Debian
package libnvtt-bin), which the engine reads first.

The sky is a sphere seen from inside (its triangles face its centre), 800 m across the
radius, which the start-up script keeps centred on the camera, so that it stands behind
everything the farm's cameras see (their far clip is 1000 m). Its material is black and lit
by nothing: all its colour comes from the gradient as an emissive map, so the sun and the
lamps leave it alone while the distance fog still covers it. The gradient runs from deep
blue overhead through a pale haze at the horizon to a dim green below it, where the sphere
shows only past the terrain's edge.

    python3 scripts/make-sky.py [sample folder]
Needs python3-pil and python3-numpy.
"""

import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

RADIUS = 800.0
SEGMENTS = 32   # around the vertical axis
RINGS = 16      # from the top to the bottom
WIDTH, HEIGHT = 8, 256

# (elevation in degrees, colour), from the zenith down.
STOPS = [
    (90.0, (0.22, 0.42, 0.78)),
    (40.0, (0.38, 0.58, 0.88)),
    (12.0, (0.62, 0.76, 0.93)),
    (0.0, (0.84, 0.88, 0.92)),
    (-4.0, (0.62, 0.68, 0.58)),
    (-90.0, (0.30, 0.38, 0.24)),
]


def gradient():
    """One row per elevation, the zenith in the top row."""
    elevations = 90.0 - (np.arange(HEIGHT) + 0.5) / HEIGHT * 180.0
    at = [s[0] for s in reversed(STOPS)]
    rows = np.stack([np.interp(elevations, at, [s[1][c] for s in reversed(STOPS)])
                     for c in range(3)], -1)
    pixels = np.repeat(rows[:, None, :], WIDTH, axis=1)
    return np.round(pixels * 255.0).astype(np.uint8)


def sphere():
    """Vertices ring by ring from the top, a seam column repeated; v runs from 0 at the
    bottom to 1 at the top, where the engine puts the image's top row."""
    vertices = []
    for ring in range(RINGS + 1):
        polar = math.pi * ring / RINGS
        for s in range(SEGMENTS + 1):
            around = 2 * math.pi * s / SEGMENTS
            direction = (math.sin(polar) * math.cos(around), math.cos(polar),
                         math.sin(polar) * math.sin(around))
            position = " ".join(f"{RADIUS * d:.3f}" for d in direction)
            normal = " ".join(f"{-d:.4f}" for d in direction)
            vertices.append(f'<v p="{position}" n="{normal}" t0="{s / SEGMENTS:.4f} '
                            f'{1 - ring / RINGS:.4f}"/>')
    triangles = []
    for ring in range(RINGS):
        for s in range(SEGMENTS):
            a = ring * (SEGMENTS + 1) + s
            b = a + SEGMENTS + 1
            # Counter-clockwise seen from the centre.
            triangles.append(f'<t vi="{a} {b} {a + 1}"/>')
            triangles.append(f'<t vi="{a + 1} {b} {b + 1}"/>')
    return vertices, triangles


def scene():
    vertices, triangles = sphere()
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<y3D name="sky" version="1.6">\n'
            '  <Files><File fileId="1" filename="../data/textures/sky_gradient.png"/></Files>\n'
            '  <Materials><Material name="sky" materialId="1" diffuseColor="0 0 0 1" '
            'emissiveCoeff="1"><Emissivemap fileId="1"/></Material></Materials>\n'
            '  <Shapes><IndexedTriangleSet name="skyDome" shapeId="1">\n'
            f'    <Vertices count="{len(vertices)}" normal="true" uv0="true">\n'
            + "\n".join(vertices) + '\n    </Vertices>\n'
            f'    <Triangles count="{len(triangles)}">\n' + "\n".join(triangles)
            + '\n    </Triangles>\n'
            f'    <Subsets count="1"><Subset firstVertex="0" numVertices="{len(vertices)}" '
            f'firstIndex="0" numIndices="{3 * len(triangles)}"/></Subsets>\n'
            '  </IndexedTriangleSet></Shapes>\n'
            '  <Scene><Shape name="skyDome" shapeId="1" materialIds="1"/></Scene>\n'
            '</y3D>\n')


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample")
    sample = sys.argv[1] if len(sys.argv) > 1 else here
    with open(os.path.join(sample, "scenes", "sky.y3d"), "w", encoding="utf-8") as out:
        out.write(scene())
    png = os.path.join(sample, "data", "textures", "sky_gradient.png")
    Image.fromarray(gradient(), "RGB").save(png, optimize=True)
    subprocess.run(["nvcompress", "-bc1", "-clamp", png, png[:-4] + ".dds"], check=True,
                   stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
