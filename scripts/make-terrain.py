#!/usr/bin/env python3
"""Writes the sample's terrain (sample/maps/terrain/): a 16-bit heightmap, the weight maps of
its two layers, the density map of its field (a terrain detail layer, empty until the start-up
script cultivates it), the field's custom shader (sample/data/shaders/detailShader.xml), the
density map of its crop field, the crops' texture and custom shader
(sample/data/shaders/foliageShader.xml) and the scene file sample/scenes/terrain.y3d.

The terrain is 512 m across (257 x 257 heights, 2 m apart) and centred on the farm: flat and
one metre below the farm's ground inside the farm's 200 m square, rising to rolling hills up to
about 40 m outside it. Grass grows on the flat and gentle slopes, soil shows on the steep ones.
A crate of 1 m is placed over a slope for the dedicated server to drop. A field of crops,
sown in its first growth state, lies east of the farm's buildings (the foliage layer "crops",
of type index 0, which its map of one type gives every pixel, so that the foliage state overlay
colours it); its plants stand BASE above the terrain, on the farm's ground. Each growth state
takes its column of the crops' texture (maps/terrain/crops_diffuse.png and its DDS twin, made
by nvcompress of libnvtt-bin), in the colour that the key of the crop panel
(sample/scripts/crops.lua) gives the state: green when sown, orange when ripe.

    python3 scripts/make-terrain.py [sample folder]
"""

import os
import subprocess
import sys

import numpy as np
from PIL import Image

SIZE = 257
UNITS_PER_PIXEL = 2.0
HEIGHT_SCALE = 60.0  # world height of the raw value 65535
BASE = 1.0           # metres of terrain below the farm's ground level inside the farm
NODE_Y = -2.0        # the terrain node's height
WEIGHTS = 128
CRATE = (128.0, 20.0)  # x, z of the crate over the hills
DENSITY = 256          # density pixels per side of the field's map (2 m each)
FIELD_CHANNELS = 2     # the field's value: 0 untouched, 1 to 3 how freshly cultivated
# The crops' colour in each growth state (sown, growing, ripening, ripe), those of the crop
# panel's key.
CROP_COLOURS = ((0.2, 0.5, 0.1), (0.5, 0.7, 0.1), (0.85, 0.75, 0.2), (0.9, 0.6, 0.1))

DETAIL_SHADER = '''<?xml version="1.0" encoding="utf-8" standalone="no" ?>
<!-- Terrain detail cells: the base map darkened as cultivated soil, opaque where the cell's
     density texture says the ground is cultivated. Written by scripts/make-terrain.py. -->
<CustomShader version="2">
    <LodLevel startDistance="0">
        <Textures>
            <Texture name="densityMap"/>
        </Textures>
        <CodeInjections>
            <CodeInjection position="SAMPLERS">
sampler2D densityMap : TEXUNITN;
            </CodeInjection>
            <CodeInjection position="POST_ALBEDO_FS">
    const float cultivated = tex2D(densityMap, albedoTexCoords).x;
    albedo.xyz = tex2D(baseMap, albedoTexCoords * 4.0).xyz * 0.6;
    albedo.w = cultivated;
            </CodeInjection>
        </CodeInjections>
    </LodLevel>
</CustomShader>
'''
CROP_MAP = 256              # density pixels per side, 2 m each
CROP_FIELD = (30, 90, 0, 60)  # x0, x1, z0, z1 of the field in metres


FOLIAGE_SHADER = '''<?xml version="1.0" encoding="utf-8" standalone="no" ?>
<!-- Foliage blocks: their texture coordinates come as the foliage layer packs them, the
     coordinate itself where a shape's is divided by 8. Written by scripts/make-terrain.py. -->
<CustomShader version="2">
    <LodLevel startDistance="0">
        <CodeInjections>
            <CodeInjection position="GET_TEXCOORDS_VS">
    return In.texCoords[texCoordSet].xy;
            </CodeInjection>
        </CodeInjections>
    </LodLevel>
</CustomShader>
'''


def heights():
    half = (SIZE - 1) / 2
    z, x = np.mgrid[0:SIZE, 0:SIZE].astype(np.float64)
    wx, wz = (x - half) * UNITS_PER_PIXEL, (z - half) * UNITS_PER_PIXEL
    # Distance outside the farm's square (with a 10 m margin), 0 inside.
    outside = np.maximum(np.maximum(np.abs(wx), np.abs(wz)) - 110.0, 0.0)
    rise = np.clip(outside / 60.0, 0.0, 1.0)
    hills = 18.0 + 10.0 * np.sin(wx / 37.0) * np.cos(wz / 29.0) + 6.0 * np.sin((wx + wz) / 53.0)
    metres = BASE + rise * rise * (3 - 2 * rise) * hills
    return np.clip(np.round(metres / HEIGHT_SCALE * 65535.0), 0, 65535).astype(np.uint16)


def weight_maps(raw):
    metres = raw.astype(np.float64) * HEIGHT_SCALE / 65535.0
    gz, gx = np.gradient(metres, UNITS_PER_PIXEL)
    slope = np.hypot(gx, gz)
    image = Image.fromarray(np.clip(slope * 400.0, 0, 255).astype(np.uint8))
    soil = np.asarray(image.resize((WEIGHTS, WEIGHTS), Image.BILINEAR), dtype=np.uint8)
    return 255 - soil, soil


def crop_field():
    """Density values of the crop layer: 1 (the first growth state) inside the field."""
    metres = (np.arange(CROP_MAP) + 0.5) * (SIZE - 1) * UNITS_PER_PIXEL / CROP_MAP - 256.0
    inside_x = (metres >= CROP_FIELD[0]) & (metres < CROP_FIELD[1])
    inside_z = (metres >= CROP_FIELD[2]) & (metres < CROP_FIELD[3])
    return (inside_z[:, None] & inside_x[None, :]).astype(np.uint8)


def crop_texture():
    """A column of 8 x 8 texels per growth state in the state's colour: two DXT1 blocks of
    one colour each, which the first two mipmap levels keep one colour each as well, and the
    third two colours, so that the colours stay whole where the engine skips the largest
    level."""
    row = np.repeat(np.asarray(CROP_COLOURS), 8, axis=0)
    rgb = np.repeat(row[None, :, :], 8, axis=0)
    return np.clip(np.round(rgb * 255.0), 0, 255).astype(np.uint8)


def crop_texture_cells():
    """The layer's texture cell of each state: a speck in the middle of its column, so that
    a plant takes the column's colour whatever its size on screen (a larger cell would
    reach the texture's smaller mipmaps, where the states' colours run together)."""
    states, speck = len(CROP_COLOURS), 1.0 / 256
    return ';'.join(f'{(state + 0.5) / states - speck / 2:g} {0.5 - speck / 2:g} {speck:g} {speck:g}'
                    for state in range(states))


def scene():
    crate = '\n'.join(f'<v p="{(1 if i & 1 else -1) * 0.5:g} {(1 if i & 2 else -1) * 0.5:g} '
                      f'{(1 if i & 4 else -1) * 0.5:g}"/>' for i in range(8))
    faces = [0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
             2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5]
    triangles = '\n'.join(f'<t vi="{faces[i]} {faces[i + 1]} {faces[i + 2]}"/>'
                          for i in range(0, 36, 3))
    return f'''<?xml version="1.0" encoding="utf-8"?>
<y3D name="terrain" version="1.6">
  <Files>
    <File fileId="1" filename="../maps/terrain/heightmap.png"/>
    <File fileId="2" filename="../data/textures/grass_diffuse.png"/>
    <File fileId="3" filename="../data/textures/soil_diffuse.png"/>
    <File fileId="4" filename="../maps/terrain/grass_weights.png"/>
    <File fileId="5" filename="../maps/terrain/soil_weights.png"/>
    <File fileId="6" filename="../maps/terrain/field_density.png"/>
    <File fileId="7" filename="../data/shaders/detailShader.xml"/>
    <File fileId="8" filename="../maps/terrain/crops.png"/>
    <File fileId="9" filename="../maps/terrain/crops_diffuse.png"/>
    <File fileId="10" filename="../data/shaders/foliageShader.xml"/>
  </Files>
  <Materials>
    <Material name="crateWood" materialId="1" diffuseColor="0.6 0.45 0.25 1"/>
    <Material name="cultivated" materialId="2" alphaBlending="true" customShaderId="7">
      <Texture fileId="3"/>
      <Custommap name="densityMap" fileId="3"/>
    </Material>
    <Material name="crops" materialId="3" customShaderId="10">
      <Texture fileId="9"/>
    </Material>
  </Materials>
  <Shapes>
    <IndexedTriangleSet name="crate" shapeId="1">
      <Vertices count="8">
{crate}
      </Vertices>
      <Triangles count="12">
{triangles}
      </Triangles>
      <Subsets count="1"><Subset firstVertex="0" numVertices="8" firstIndex="0" numIndices="36"/></Subsets>
    </IndexedTriangleSet>
  </Shapes>
  <Scene>
    <TerrainTransformGroup name="terrain" translation="0 {NODE_Y:g} 0" heightMapId="1"
        unitsPerPixel="{UNITS_PER_PIXEL:g}" heightScale="{HEIGHT_SCALE:g}" patchSize="33"
        lodTextureSize="256" maxLODDistance="300" lodBlendStart="120" lodBlendEnd="260"
        static="true" staticFriction="0.9" dynamicFriction="0.8">
      <Layers>
        <Layer name="grass" detailMapId="2" weightMapId="4" unitSize="8"/>
        <Layer name="soil" detailMapId="3" weightMapId="5" unitSize="6"/>
        <FoliageLayer name="crops" densityMapId="8" materialId="3" numDensityMapChannels="3"
            densityMapTypeIndex="0" terrainOffset="{BASE:g}" cellSize="8" viewDistance="80" numBlocksPerUnit="1" width="0.8" height="0.3;0.6;0.9;1.2"
            numStates="4" growthNumStates="4" growthStateTime="20000"
            texCoords="{crop_texture_cells()}"/>
        <DetailLayer name="field" densityMapId="6" materialId="2" numDensityMapChannels="{FIELD_CHANNELS}"
            densityMapShaderNames="densityMap" combinedValuesChannels="0 {FIELD_CHANNELS}" cellSize="8"
            viewDistance="120" terrainOffset="0.05"/>
      </Layers>
    </TerrainTransformGroup>
    <Shape name="slopeCrate" shapeId="1" materialIds="1" dynamic="true" translation="{CRATE[0]:g} 60 {CRATE[1]:g}"/>
  </Scene>
</y3D>
'''


def main():
    sample = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'sample')
    folder = os.path.join(sample, 'maps', 'terrain')
    os.makedirs(folder, exist_ok=True)
    raw = heights()
    Image.fromarray(raw).save(os.path.join(folder, 'heightmap.png'))
    grass, soil = weight_maps(raw)
    Image.fromarray(grass).save(os.path.join(folder, 'grass_weights.png'))
    Image.fromarray(soil).save(os.path.join(folder, 'soil_weights.png'))
    Image.fromarray(np.zeros((DENSITY, DENSITY), dtype=np.uint8)).save(
        os.path.join(folder, 'field_density.png'))
    for name, text in (('detailShader.xml', DETAIL_SHADER), ('foliageShader.xml', FOLIAGE_SHADER)):
        with open(os.path.join(sample, 'data', 'shaders', name), 'w', encoding='utf-8') as out:
            out.write(text)
    Image.fromarray(crop_field()).save(os.path.join(folder, 'crops.png'))
    crops = os.path.join(folder, 'crops_diffuse.png')
    Image.fromarray(crop_texture()).save(crops)
    # The engine reads the DDS twin (libnvtt-bin's nvcompress) in place of the PNG.
    subprocess.run(['nvcompress', '-bc1', crops, crops[:-3] + 'dds'], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(sample, 'scenes', 'terrain.y3d'), 'w', encoding='utf-8') as out:
        out.write(scene())


if __name__ == '__main__':
    main()
