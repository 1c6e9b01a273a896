#!/usr/bin/env python3
"""Writes the sample farm's scene files (sample/scenes/farm.y3d and sample/scenes/yard.y3d).

farm.y3d is the farm the start-up script loads at once: the ground, barn, silo, loader arm,
tractor track and yard navigation mesh of the external shapes file
(sample/maps/farm/farm.shapes, written by make-farm-shapes.py), fences around the barn,
smoke over the barn, an alpha-tested hedge and a blended pane of leaves, the sun, a spot lamp
and a point lamp, the cowbell and the farm's camera. yard.y3d is the
paddock the script streams in beside it: fences, a trough of refracting water and a lamp. The meshes of both
files' own "Shapes" sections are boxes, written inline.

    python3 scripts/make-farm-scene.py [output folder]
"""

import importlib.machinery
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))


def load_farm_shapes():
    # The generator's file name has a dash, so it is loaded by path.
    path = os.path.join(HERE, 'make-farm-shapes.py')
    return importlib.machinery.SourceFileLoader('farm_shapes', path).load_module()


FARM_SHAPES = load_farm_shapes()

# Shape ids of the external shapes file, and of the boxes written here.
GROUND, BARN, SILO, LOADER_ARM, TRACK, YARD_PATHS = 1, 2, 3, 4, 5, 6
HEDGE, PANE = 22, 23
POST, RAIL, TROUGH, POND = 10, 11, 12, 13
# Material ids.
GRASS, BARN_WOOD, SOIL, SILO_METAL, FENCE_WOOD, SMOKE, WATER, LEAVES = 1, 2, 3, 4, 5, 6, 7, 8
POND_WATER = 9

TEXTURES = [(1, 'grass_diffuse.png'), (2, 'soil_diffuse.png'), (3, 'soil_normal.png'),
            (4, 'tint_mask.png'), (5, 'leaves_diffuse.png')]
SHADER_FILE, SOUND_FILE = 10, 11


def number(value):
    return ('%.4f' % value).rstrip('0').rstrip('.')


def vector(values):
    return ' '.join(number(v) for v in values)


def element(parent, tag, **attributes):
    return ET.SubElement(parent, tag, {k: str(v) for k, v in attributes.items()})


def add_files(document):
    files = element(document, 'Files')
    for file_id, name in TEXTURES:
        element(files, 'File', fileId=file_id, filename='../data/textures/' + name)
    element(files, 'File', fileId=SHADER_FILE, filename='../data/shaders/tintShader.xml')
    element(files, 'File', fileId=SOUND_FILE, filename='../data/sounds/cowbell.wav')


def add_materials(document, with_farm):
    materials = element(document, 'Materials')
    # The ground, the barn and the fences stand in the volume fog of the sample's ground haze.
    fence = element(materials, 'Material', name='fenceWood', materialId=FENCE_WOOD,
                    diffuseColor='0.55 0.4 0.25 1', cosPower='10', allowVolumeFog='true')
    element(fence, 'Normalmap', fileId=3, bumpDepth='0.5')
    water = element(materials, 'Material', name='water', materialId=WATER,
                    diffuseColor='0.2 0.35 0.5 1', specularColor='0.8 0.8 0.8', cosPower='40')
    element(water, 'Refractionmap', coeff='0.3', bumpScale='0.1')
    if not with_farm:
        return
    grass = element(materials, 'Material', name='grass', materialId=GRASS, allowVolumeFog='true')
    element(grass, 'Texture', fileId=1)
    element(materials, 'Material', name='barnWood', materialId=BARN_WOOD,
            diffuseColor='0.62 0.16 0.1 1', specularColor='0.1 0.1 0.1', cosPower='8',
            allowVolumeFog='true')
    soil = element(materials, 'Material', name='soil', materialId=SOIL)
    element(soil, 'Texture', fileId=2)
    element(soil, 'Normalmap', fileId=3, bumpDepth='1')
    silo = element(materials, 'Material', name='siloMetal', materialId=SILO_METAL,
                   diffuseColor='0.72 0.74 0.78 1', customShaderId=SHADER_FILE)
    element(silo, 'Custommap', name='tintMask', fileId=4)
    element(silo, 'CustomParameter', name='tintColor', value='0.9 0.6 0.4 0.6')
    smoke = element(materials, 'Material', name='smoke', materialId=SMOKE,
                    alphaBlending='true', allowFog='false')
    element(smoke, 'Texture', fileId=5)
    # The leaves' alpha without blending: alpha-tested.
    leaves = element(materials, 'Material', name='leaves', materialId=LEAVES)
    element(leaves, 'Texture', fileId=5)
    # The pond mirrors the barn: a planar reflection map drawn every frame.
    pond = element(materials, 'Material', name='pondWater', materialId=POND_WATER,
                   diffuseColor='0.1 0.2 0.3 1', specularColor='0.6 0.6 0.6', cosPower='60')
    element(pond, 'Reflectionmap', type='planar', resolution=512, refractiveIndex='8',
            bumpScale='0')


def add_box(shapes, name, shape_id, half):
    """An inline triangle set: the shapes file's box, centred on the node."""
    box = FARM_SHAPES.box(name, shape_id, (0.0, 0.0, 0.0), half)
    count = box['vertex_count']
    triangle_set = element(shapes, 'IndexedTriangleSet', name=name, shapeId=shape_id)
    vertices = element(triangle_set, 'Vertices', count=count, normal='true', uv0='true')
    for i in range(count):
        element(vertices, 'v', p=vector(box['positions'][3 * i:3 * i + 3]),
                n=vector(box['normals'][3 * i:3 * i + 3]),
                t0=vector(box['texcoords'][0][2 * i:2 * i + 2]))
    indices = box['indices']
    triangles = element(triangle_set, 'Triangles', count=len(indices) // 3)
    for i in range(0, len(indices), 3):
        element(triangles, 't', vi=' '.join(str(k) for k in indices[i:i + 3]))
    subsets = element(triangle_set, 'Subsets', count=1)
    element(subsets, 'Subset', firstVertex=0, numVertices=count, firstIndex=0,
            numIndices=len(indices))


def add_fence(parent, name, start, end, node_id=None):
    """Posts every 2.5 units from start to end (x, z) with two rails between them."""
    group = element(parent, 'TransformGroup', name=name)
    if node_id is not None:
        group.set('nodeId', str(node_id))
    (x0, z0), (x1, z1) = start, end
    length = ((x1 - x0) ** 2 + (z1 - z0) ** 2) ** 0.5
    sections = max(1, round(length / 2.5))
    # The rails lie along x; a fence along z turns them.
    angle = 0.0 if z1 == z0 else 90.0
    for i in range(sections + 1):
        f = i / sections
        element(group, 'Shape', name='post', shapeId=POST, materialIds=FENCE_WOOD,
                translation=vector((x0 + f * (x1 - x0), 0.6, z0 + f * (z1 - z0))),
                castsShadows='true')
        if i == sections:
            break
        g = (i + 0.5) / sections
        for height in (0.5, 1.0):
            element(group, 'Shape', name='rail', shapeId=RAIL, materialIds=FENCE_WOOD,
                    translation=vector((x0 + g * (x1 - x0), height, z0 + g * (z1 - z0))),
                    rotation=vector((0.0, angle, 0.0)), castsShadows='true')


def farm_document():
    document = ET.Element('y3D', name='farm', version='1.6')
    add_files(document)
    add_materials(document, True)
    shapes = element(document, 'Shapes', externalShapesFile='../maps/farm/farm.shapes')
    add_box(shapes, 'post', POST, (0.08, 0.6, 0.08))
    add_box(shapes, 'rail', RAIL, (1.25, 0.05, 0.04))
    add_box(shapes, 'pond', POND, (5.0, 0.02, 3.0))
    dynamics = element(document, 'Dynamics')
    smoke = element(dynamics, 'ParticleSystem', name='smoke', dynamicId=1, materialId=SMOKE,
                    maxCount=200, rate='0.02', lifespan='4000', speed='0.002',
                    speedRandom='0.5', spriteScaleX='1.5', spriteScaleY='1.5', depthSort='true')
    element(smoke, 'Gravity', force='0 0.0002 0')
    element(smoke, 'Gravity', force='0.0001 0 0')

    scene = element(document, 'Scene')
    element(scene, 'Shape', name='ground', shapeId=GROUND, materialIds=GRASS, static='true',
            receiveShadows='true', nodeId=1)
    barn = element(scene, 'Shape', name='barn', shapeId=BARN, materialIds=BARN_WOOD,
                   static='true', castsShadows='true', receiveShadows='true',
                   buildNavMesh='true', nodeId=3)
    element(barn, 'Dynamic', name='chimneySmoke', dynamicId=1, translation='-26 11 4')
    element(scene, 'Shape', name='silo', shapeId=SILO, materialIds=SILO_METAL,
            static='true', castsShadows='true', nodeId=4)
    loader = element(scene, 'TransformGroup', name='loader', translation='8 1.2 -6', nodeId=5)
    pivot = element(loader, 'TransformGroup', name='armPivot', nodeId=6)
    element(pivot, 'TransformGroup', name='armTip', translation='2.5 0 0', rotation='0 0 -20',
            nodeId=7)
    element(loader, 'Shape', name='loaderArm', shapeId=LOADER_ARM, materialIds=SOIL,
            skinBindNodeIds='6 7', castsShadows='true')
    element(scene, 'Shape', name='track', shapeId=TRACK, nonRenderable='true')
    element(scene, 'NavigationMesh', name='yardPaths', shapeId=YARD_PATHS)
    fences = element(scene, 'TransformGroup', name='barnFences')
    add_fence(fences, 'fenceNorth', (-40.0, 24.0), (-20.0, 24.0))
    add_fence(fences, 'fenceEast', (-20.0, 24.0), (-20.0, 14.0))
    element(scene, 'Shape', name='hedge', shapeId=HEDGE, materialIds=LEAVES, static='true',
            translation='-8 1 22')
    element(scene, 'Shape', name='pane', shapeId=PANE, materialIds=SMOKE, static='true',
            translation='-2 1.5 22')
    element(scene, 'Shape', name='pond', shapeId=POND, materialIds=POND_WATER, static='true',
            translation='-24 0.03 28', receiveShadows='true')
    # The sun's range covers the farm many times over, so that it is the first light of
    # every shape (lights are taken nearest reach first). Its shadow map has four splits
    # over the whole farm.
    element(scene, 'Light', name='sun', type='directional', rotation='-50 30 0', range=5000,
            diffuseColor='1 0.95 0.85', castShadowMap='true', depthMapResolution=1024,
            numShadowMapSplits=4, shadowFarDistance=160, depthMapSlopeScaleBias=2)
    # The lamps cast shadows too: the spot lamp one perspective map down the barn's front,
    # the point lamp the six faces of a cube map around the silo.
    element(scene, 'Light', name='barnLamp', type='spot', translation='-30 12 24',
            rotation='-70 0 0', range=30, coneAngle=50, dropOff=2, diffuseColor='1 0.8 0.5',
            castShadowMap='true', depthMapResolution=512, depthMapSlopeScaleBias=2)
    element(scene, 'Light', name='siloLamp', type='point', translation='24 6 -12', range=16,
            diffuseColor='0.6 0.8 1', castShadowMap='true', depthMapResolution=256)
    element(scene, 'AudioSource', name='yardBell', fileId=SOUND_FILE, range=30, volume='0.4',
            translation='-10 1 18')
    element(scene, 'Camera', name='farmCamera', fov=60, nearClip='0.5', farClip=1000,
            translation='0 25 70', rotation='-18 0 0', nodeId=8)
    return document


def yard_document():
    document = ET.Element('y3D', name='yard', version='1.6')
    add_files(document)
    add_materials(document, False)
    shapes = element(document, 'Shapes')
    add_box(shapes, 'post', POST, (0.08, 0.6, 0.08))
    add_box(shapes, 'rail', RAIL, (1.25, 0.05, 0.04))
    add_box(shapes, 'trough', TROUGH, (1.5, 0.375, 0.5))
    scene = element(document, 'Scene')
    paddock = element(scene, 'TransformGroup', name='paddock', translation='10 0 20')
    corners = [(0.0, 0.0), (15.0, 0.0), (15.0, 10.0), (0.0, 10.0)]
    for i, corner in enumerate(corners):
        add_fence(paddock, 'fence%d' % i, corner, corners[(i + 1) % 4])
    element(paddock, 'Shape', name='trough', shapeId=TROUGH, materialIds=WATER,
            translation='7.5 0.375 5', static='true')
    # The lamp draws the cube shadow map of its six faces.
    element(paddock, 'Light', name='paddockLamp', type='point', translation='7.5 4 5',
            range=12, diffuseColor='1 0.9 0.7', castShadowMap='true', depthMapResolution=256)
    return document


def write(document, path):
    ET.indent(document)
    ET.ElementTree(document).write(path, encoding='utf-8', xml_declaration=True)
    with open(path, 'a') as out:
        out.write('\n')


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'sample', 'scenes')
    os.makedirs(output, exist_ok=True)
    write(farm_document(), os.path.join(output, 'farm.y3d'))
    write(yard_document(), os.path.join(output, 'yard.y3d'))


if __name__ == '__main__':
    main()
