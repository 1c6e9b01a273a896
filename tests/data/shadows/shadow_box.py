#!/usr/bin/env python3
"""A box on a plane under one shadow-casting light, and where its shadow falls.

  shadow_box.py scene OUT.y3d [LIGHT]    writes the scene (plane, box, light, camera); LIGHT
        is "sun" (the default), "sun4" (the sun with four shadow splits), "point" or "spot"
  shadow_box.py compare IMAGE.png MASK.png [LIGHT FLAT.png]
        classifies the visible ground of a frame of that scene as lit or dark, computes the
        shadow outline by casting rays from the camera and towards the light, writes the
        dark-pixel mask and prints the overlap of the two: |both| / |either| over the ground
        pixels at least one pixel away from the computed outline. Under the sun the ground's
        brightness is even: dark is below the middle of its range. The light of a point or
        spot light falls off over the ground, so FLAT, the same frame drawn without shadow
        maps, says what each pixel shows when lit: dark is below half of that, and only the
        pixels that FLAT shows clearly lit count.
  shadow_box.py agree MASK.png MASK.png   prints the overlap of two dark-pixel masks
"""
import sys
import xml.etree.ElementTree as ET

import numpy as np
from PIL import Image

WIDTH, HEIGHT = 320, 240
FOV = 60.0
CAMERA = (np.array([0.0, 14.0, 16.0]), (-42.0, 0.0, 0.0))
# The sun of one shadow split, and that of four splits, whose far ground projects past its
# splits' tiles of the map onto those that hold the box.
SUN_ROTATIONS = {'sun': (-35.0, 120.0, 0.0), 'sun4': (-45.0, 90.0, 0.0)}
LAMP = np.array([3.0, 7.5, -1.0])
SPOT, SPOT_TARGET = np.array([5.0, 9.0, 5.0]), np.array([0.0, 0.0, 0.0])
LIT_LEVEL = 48  # the least brightness of a pixel that FLAT shows lit
BOX_CENTRE, BOX_HALF = np.array([0.0, 2.0, 0.0]), np.array([2.0, 2.0, 2.0])
PLANE_HALF = 30.0


def rotation(degrees):
    """Rz·Ry·Rx of Euler angles in degrees (the scene files' convention)."""
    x, y, z = np.radians(degrees)
    rx = np.array([[1, 0, 0], [0, np.cos(x), -np.sin(x)], [0, np.sin(x), np.cos(x)]])
    ry = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    rz = np.array([[np.cos(z), -np.sin(z), 0], [np.sin(z), np.cos(z), 0], [0, 0, 1]])
    return rz @ ry @ rx


def box_triangle_set(parent, name, shape_id, half):
    """An inline box centred on its node: four vertices and two triangles per face."""
    ts = ET.SubElement(parent, 'IndexedTriangleSet', name=name, shapeId=str(shape_id))
    vertices = ET.SubElement(ts, 'Vertices', count='24', normal='true')
    triangles = ET.SubElement(ts, 'Triangles', count='12')
    for axis in range(3):
        for sign in (-1.0, 1.0):
            normal = np.zeros(3)
            normal[axis] = sign
            u, v = np.zeros(3), np.zeros(3)
            u[(axis + 1) % 3] = half[(axis + 1) % 3]
            v[(axis + 2) % 3] = half[(axis + 2) % 3]
            centre = normal * half[axis]
            first = len(vertices)
            for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = centre + du * u + dv * v
                ET.SubElement(vertices, 'v', p='%g %g %g' % tuple(p), n='%g %g %g' % tuple(normal))
            # Counter-clockwise seen from outside.
            order = (0, 1, 2, 0, 2, 3) if sign > 0 else (0, 2, 1, 0, 3, 2)
            for i in range(0, 6, 3):
                ET.SubElement(triangles, 't', vi=' '.join(str(first + k) for k in order[i:i + 3]))
    subsets = ET.SubElement(ts, 'Subsets', count='1')
    ET.SubElement(subsets, 'Subset', firstVertex='0', numVertices='24', firstIndex='0',
                  numIndices='36')


def aiming(origin, target):
    """The Euler angles (degrees) that turn a node's -z axis from origin towards target."""
    d = (target - origin) / np.linalg.norm(target - origin)
    return np.degrees(np.arcsin(d[1])), np.degrees(np.arctan2(-d[0], -d[2])), 0.0


SHADOW = dict(castShadowMap='true', diffuseColor='1 1 1')


def sun(light):
    return dict(SHADOW, name='sun', type='directional',
                rotation='%g %g %g' % SUN_ROTATIONS[light], range='5000',
                depthMapResolution='1024', shadowFarDistance='60', depthMapSlopeScaleBias='2')


LIGHTS = {
    'sun': lambda: sun('sun'),
    'sun4': lambda: dict(sun('sun4'), numShadowMapSplits='4'),
    'point': lambda: dict(SHADOW, name='lamp', type='point', translation='%g %g %g' % tuple(LAMP),
                          range='40', depthMapResolution='512', depthMapBias='0.002'),
    'spot': lambda: dict(SHADOW, name='spot', type='spot', translation='%g %g %g' % tuple(SPOT),
                         rotation='%g %g %g' % aiming(SPOT, SPOT_TARGET), range='60',
                         coneAngle='80', dropOff='1', depthMapResolution='1024',
                         depthMapSlopeScaleBias='2'),
}


def write_scene(path, light='sun'):
    document = ET.Element('y3D', name='shadowbox', version='1.6')
    materials = ET.SubElement(document, 'Materials')
    ET.SubElement(materials, 'Material', name='grey', materialId='1',
                  diffuseColor='0.8 0.8 0.8 1', specularColor='0 0 0')
    shapes = ET.SubElement(document, 'Shapes')
    box_triangle_set(shapes, 'plane', 1, np.array([PLANE_HALF, 0.01, PLANE_HALF]))
    box_triangle_set(shapes, 'box', 2, BOX_HALF)
    scene = ET.SubElement(document, 'Scene')
    ET.SubElement(scene, 'Shape', name='plane', shapeId='1', materialIds='1',
                  translation='0 -0.01 0', receiveShadows='true')
    ET.SubElement(scene, 'Shape', name='box', shapeId='2', materialIds='1',
                  translation='%g %g %g' % tuple(BOX_CENTRE), castsShadows='true',
                  receiveShadows='true')
    ET.SubElement(scene, 'Light', **LIGHTS[light]())
    position, angles = CAMERA
    ET.SubElement(scene, 'Camera', name='camera', fov=str(FOV), nearClip='0.5', farClip='200',
                  translation='%g %g %g' % tuple(position), rotation='%g %g %g' % angles)
    ET.indent(document)
    ET.ElementTree(document).write(path, encoding='utf-8', xml_declaration=True)


def box_hits(origins, directions):
    """The ray parameter of each ray's entry into the box (inf when it misses)."""
    lo, hi = BOX_CENTRE - BOX_HALF, BOX_CENTRE + BOX_HALF
    with np.errstate(divide='ignore', invalid='ignore'):
        t1 = (lo - origins) / directions
        t2 = (hi - origins) / directions
    near = np.nanmax(np.minimum(t1, t2), axis=-1)
    far = np.nanmin(np.maximum(t1, t2), axis=-1)
    return np.where((near <= far) & (far > 1e-4), np.maximum(near, 0.0), np.inf)


def reference_masks(light):
    """(ground, shadow): the pixels showing the plane, and those of them the box shadows."""
    position, angles = CAMERA
    axes = rotation(angles)
    right, up, back = axes[:, 0], axes[:, 1], axes[:, 2]
    tan = np.tan(np.radians(FOV) / 2.0)
    xs = ((np.arange(WIDTH) + 0.5) / WIDTH * 2.0 - 1.0) * tan * WIDTH / HEIGHT
    ys = (1.0 - (np.arange(HEIGHT) + 0.5) / HEIGHT * 2.0) * tan
    directions = (-back[None, None, :] + xs[None, :, None] * right[None, None, :] +
                  ys[:, None, None] * up[None, None, :])
    directions /= np.linalg.norm(directions, axis=-1, keepdims=True)
    origins = np.broadcast_to(position, directions.shape)
    with np.errstate(divide='ignore'):
        t = -position[1] / directions[..., 1]
    points = origins + directions * t[..., None]
    ground = (t > 0) & (np.abs(points[..., 0]) < PLANE_HALF) & (np.abs(points[..., 2]) < PLANE_HALF)
    ground &= ~(box_hits(origins, directions) < t)
    if light in SUN_ROTATIONS:
        to_light = np.broadcast_to(-(rotation(SUN_ROTATIONS[light]) @ np.array([0.0, 0.0, -1.0])),
                                   points.shape)
        reach = np.inf
    else:
        to_light = (LAMP if light == 'point' else SPOT) - points
        reach = np.linalg.norm(to_light, axis=-1)
        to_light = to_light / reach[..., None]
    shadow = ground & (box_hits(points + to_light * 1e-3, to_light) < reach)
    return ground, shadow


def grey(path):
    return np.asarray(Image.open(path).convert('L'), dtype=np.float64)


def compare(image_path, mask_path, light='sun', flat_path=None):
    ground, shadow = reference_masks(light)
    pixels = grey(image_path)
    if flat_path is None:
        values = pixels[ground]
        dark_level, lit_level = np.percentile(values, 1), np.percentile(values, 99)
        dark = ground & (pixels < (dark_level + lit_level) / 2.0)
    else:
        flat = grey(flat_path)
        ground &= flat >= LIT_LEVEL
        dark_level, lit_level = LIT_LEVEL / 2.0, LIT_LEVEL
        dark = ground & (pixels < flat / 2.0)
    Image.fromarray((dark * 255).astype(np.uint8)).save(mask_path)
    # The outline and the pixels next to it are left out: coverage there is a matter of
    # rasterisation and filtering.
    edge = np.zeros_like(shadow)
    for dy, dx in ((0, 1), (1, 0), (0, -1), (-1, 0)):
        edge |= shadow != np.roll(np.roll(shadow, dy, axis=0), dx, axis=1)
    counted = ground & ~edge
    both = np.count_nonzero(counted & dark & shadow)
    either = np.count_nonzero(counted & (dark | shadow))
    print('overlap %.4f shadow %d dark %d lit %.1f dark %.1f' % (
        both / max(either, 1), np.count_nonzero(shadow & counted),
        np.count_nonzero(dark & counted), lit_level, dark_level))


def agree(first, second):
    a = np.asarray(Image.open(first)) > 127
    b = np.asarray(Image.open(second)) > 127
    print('overlap %.4f' % (np.count_nonzero(a & b) / max(np.count_nonzero(a | b), 1)))


if __name__ == '__main__':
    {'scene': write_scene, 'compare': compare, 'agree': agree}[sys.argv[1]](*sys.argv[2:])
