#!/usr/bin/python3
"""Writes the sample game's weather: the scene file sample/scenes/weather.y3d, its two
textures in sample/data/textures/ (PNG with a DDS twin) and the sprite shader
sample/data/shaders/spriteShader.xml.

The scene holds exhaust smoke, a particle system born on a small pipe outlet (a disc of six
triangles, normals up) that a dynamic node places, lifted and drifted by two gravity
elements, and rain, a precipitation of thin drops falling through a box around the camera.
The start-up script hangs the smoke under the yard's loader and switches both on.

Particle and drop vertices store texture coordinates 0..1 as one eighth of the short range,
which the scene shaders scale back.

    python3 scripts/make-weather-scene.py [scene file] [texture folder]
Needs python3-pil and python3-numpy.
"""

import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

SIZE = 64

SMOKE_MATERIAL, RAIN_MATERIAL = 1, 2
PIPE_SHAPE, RAIN_SHAPE = 1, 2
SMOKE_FILE, RAIN_FILE, SPRITE_SHADER_FILE = 1, 2, 3
PIPE_RADIUS = 0.12
PIPE_SIDES = 6


def smoke_tile():
    """A soft grey puff: alpha falls off from the middle, the grey varies a little."""
    y, x = np.mgrid[0:SIZE, 0:SIZE] + 0.5
    r = np.hypot(x - SIZE / 2, y - SIZE / 2) / (SIZE / 2)
    alpha = np.clip(1.0 - r, 0.0, 1.0) ** 1.5
    grey = 0.75 + 0.25 * np.cos(x * 0.7) * np.sin(y * 0.5)
    tile = np.zeros((SIZE, SIZE, 4))
    tile[..., 0:3] = grey[..., None]
    tile[..., 3] = alpha
    return tile


def rain_tile():
    """A thin vertical streak, brightest in its middle."""
    y, x = np.mgrid[0:SIZE, 0:SIZE] + 0.5
    across = np.clip(1.0 - np.abs(x - SIZE / 2) / (SIZE * 0.18), 0.0, 1.0)
    along = np.sin(np.pi * y / SIZE)
    tile = np.ones((SIZE, SIZE, 4)) * 0.85
    tile[..., 3] = across * along * 0.8
    return tile


def write_texture(folder, name, tile):
    """The PNG and its DXT5 twin (nvcompress, Debian package libnvtt-bin), which the engine
    reads first."""
    pixels = np.clip(np.round(tile * 255.0), 0, 255).astype(np.uint8)
    png = os.path.join(folder, name + ".png")
    Image.fromarray(pixels, "RGBA").save(png, optimize=True)
    subprocess.run(["nvcompress", "-bc3", "-clamp", png, os.path.join(folder, name + ".dds")],
                   check=True, stdout=subprocess.DEVNULL)


# Sprite vertices carry their opacity in the colour's alpha and black in its colour: the
# shader keeps the texture's colour and takes only the opacity from the vertices.
SPRITE_SHADER = """<?xml version="1.0" encoding="utf-8" standalone="no" ?>
<!-- Sprites (particles): the texture's colour, the vertex colour's opacity. Written by
     scripts/make-weather-scene.py. -->
<CustomShader version="2">
    <LodLevel startDistance="0">
        <CodeInjections>
            <CodeInjection position="POST_ALBEDO_FS">
    albedo.xyz = tex2D(baseMap, albedoTexCoords).xyz;
            </CodeInjection>
        </CodeInjections>
    </LodLevel>
</CustomShader>
"""


def pipe_shape():
    corners = [(0.0, 0.0)] + [(PIPE_RADIUS * math.cos(2 * math.pi * i / PIPE_SIDES),
                                PIPE_RADIUS * math.sin(2 * math.pi * i / PIPE_SIDES))
                               for i in range(PIPE_SIDES)]
    vertices = "".join(f'<v p="{x:.4f} 0 {z:.4f}" n="0 1 0"/>' for x, z in corners)
    # Counter-clockwise seen from above, so the face normals point up as well.
    triangles = "".join(f'<t vi="0 {(i + 1) % PIPE_SIDES + 1} {i + 1}"/>' for i in range(PIPE_SIDES))
    count = 3 * PIPE_SIDES
    return (f'<IndexedTriangleSet name="exhaustPipe" shapeId="{PIPE_SHAPE}">'
            f'<Vertices count="{len(corners)}" normal="true">{vertices}</Vertices>'
            f'<Triangles count="{PIPE_SIDES}">{triangles}</Triangles>'
            f'<Subsets count="1"><Subset firstVertex="0" numVertices="{len(corners)}" '
            f'firstIndex="0" numIndices="{count}"/></Subsets></IndexedTriangleSet>')


def scene():
    smoke = (f'<ParticleSystem name="exhaust" dynamicId="1" materialId="{SMOKE_MATERIAL}" '
             f'emitterShapeId="{PIPE_SHAPE}" maxCount="300" rate="0.04" lifespan="2500" '
             'emitStartTime="200" emitStopTime="600" '
             'speed="0.0008" speedRandom="0.0006" tangentSpeed="0.5" spriteScaleX="1" '
             'spriteScaleY="1" spriteScaleXGain="0.0015" spriteScaleYGain="0.0015" '
             'blendFactor="0.7" blendInFactor="0.1" blendOutFactor="0.5" deltaRotateMin="-0.001" '
             'deltaRotateMax="0.001" randomInitRotation="true" depthSort="true">'
             '<Gravity force="0 0.03 0"/><Gravity force="0.04 0 0.02"/></ParticleSystem>')
    rain = (f'<Precipitation name="rain" shapeId="{RAIN_SHAPE}" dropMaterialId="{RAIN_MATERIAL}" '
            'maxNumDrops="3000" boundsWidth="50" boundsHeight="30" dropWidth="0.05" '
            'dropHeight="0.9" dropMinVelocity="0.018" dropMaxVelocity="0.026" dropMinMass="0.6" '
            'dropMaxMass="1" windVelocity="0.002 0 0.001"/>')
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<y3D name="weather" version="1.6">\n'
            f'  <Files><File fileId="{SMOKE_FILE}" filename="../data/textures/smoke_diffuse.png"/>'
            f'<File fileId="{RAIN_FILE}" filename="../data/textures/rain_diffuse.png"/>'
            f'<File fileId="{SPRITE_SHADER_FILE}" filename="../data/shaders/spriteShader.xml"/>'
            '</Files>\n'
            f'  <Materials><Material name="exhaustSmoke" materialId="{SMOKE_MATERIAL}" '
            f'alphaBlending="true" customShaderId="{SPRITE_SHADER_FILE}" emissiveCoeff="0.35">'
            f'<Texture fileId="{SMOKE_FILE}"/><Emissivemap fileId="{SMOKE_FILE}"/></Material>'
            f'<Material name="rainDrop" materialId="{RAIN_MATERIAL}" alphaBlending="true" '
            f'emissiveCoeff="0.8"><Texture fileId="{RAIN_FILE}"/><Emissivemap fileId="{RAIN_FILE}"/>'
            '</Material></Materials>\n'
            f"  <Shapes>{pipe_shape()}{rain}</Shapes>\n"
            f"  <Dynamics>{smoke}</Dynamics>\n"
            '  <Scene><Dynamic name="exhaustSmoke" dynamicId="1"/>'
            f'<Shape name="rain" shapeId="{RAIN_SHAPE}"/></Scene>\n'
            "</y3D>\n")


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample")
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "scenes", "weather.y3d")
    textures = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "data", "textures")
    with open(path, "w", encoding="utf-8") as out:
        out.write(scene())
    with open(os.path.join(here, "data", "shaders", "spriteShader.xml"), "w", encoding="utf-8") as out:
        out.write(SPRITE_SHADER)
    write_texture(textures, "smoke_diffuse", smoke_tile())
    write_texture(textures, "rain_diffuse", rain_tile())


if __name__ == "__main__":
    main()
