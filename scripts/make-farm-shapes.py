#!/usr/bin/env python3
"""Writes the sample farm's external shapes file (sample/maps/farm/farm.shapes).

The farm scene names it in its "Shapes" element. Shape ids: 1 the ground, 2 the barn,
3 the silo, 4 the loader arm (skinned over two bones), 5 the tractor track (a closed curve),
6 the yard's navigation mesh; for the yard's windmill (maps/yard/yard.y3d) 20 its tower and
21 its blades; 22 a hedge and 23 a pane.

    python3 scripts/make-farm-shapes.py [output]
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shapesfile as sf  # noqa: E402

UV0 = sf.texcoord_bit(0)


def mesh(name, shape_id, vertices, triangles, mask, **arrays):
    """vertices: (position, normal, uv) tuples; arrays: further per-vertex lists."""
    m = dict(name=name, id=shape_id, centre=[0.0, 0.0, 0.0], radius=0.0, vertex_count=len(vertices),
             mask=mask, indices=[i for t in triangles for i in t],
             subsets=[[0, len(vertices), 0, 3 * len(triangles)]],
             positions=[x for v in vertices for x in v[0]], normals=[x for v in vertices for x in v[1]],
             texcoords=[[x for v in vertices for x in v[2]], [], [], []],
             colors=[], weights=[], blend_indices=[])
    m.update(arrays)
    return m


def ground():
    size, cells = 200.0, 20
    vertices = []
    for z in range(cells + 1):
        for x in range(cells + 1):
            p = (size * (x / cells - 0.5), 0.0, size * (z / cells - 0.5))
            vertices.append((p, (0.0, 1.0, 0.0), (x / cells * 8.0 - 4.0, z / cells * 8.0 - 4.0)))
    triangles = []
    for z in range(cells):
        for x in range(cells):
            a = z * (cells + 1) + x
            triangles += [(a, a + cells + 1, a + 1), (a + 1, a + cells + 1, a + cells + 2)]
    return mesh('ground', 1, vertices, triangles, sf.NORMAL | UV0 | 128)


def box(name, shape_id, centre, half):
    vertices, triangles = [], []
    for axis in range(3):
        for sign in (-1.0, 1.0):
            normal = [0.0, 0.0, 0.0]
            normal[axis] = sign
            u, v = (axis + 1) % 3, (axis + 2) % 3
            base = len(vertices)
            for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = list(centre)
                p[axis] += sign * half[axis]
                p[u] += du * half[u]
                p[v] += dv * half[v]
                vertices.append((tuple(p), tuple(normal), ((du + 1) / 2, (dv + 1) / 2)))
            quad = [(base, base + 1, base + 2), (base, base + 2, base + 3)]
            triangles += quad if sign > 0 else [(a, c, b) for a, b, c in quad]
    return mesh(name, shape_id, vertices, triangles, sf.NORMAL | UV0 | 128)


def joined(name, shape_id, meshes):
    """One mesh of several, their vertices and triangles one after the other."""
    vertices, triangles = [], []
    for m in meshes:
        base = len(vertices)
        for i in range(m['vertex_count']):
            vertices.append((tuple(m['positions'][3 * i:3 * i + 3]), tuple(m['normals'][3 * i:3 * i + 3]),
                             tuple(m['texcoords'][0][2 * i:2 * i + 2])))
        indices = m['indices']
        triangles += [tuple(base + k for k in indices[i:i + 3]) for i in range(0, len(indices), 3)]
    return mesh(name, shape_id, vertices, triangles, sf.NORMAL | UV0 | 128)


def windmill_blades():
    """Two crossed bars in the xy plane about the hub, turned about z by the yard's clip."""
    return joined('windmillBlades', 21, [box('', 0, (0.0, 0.0, 0.0), (4.5, 0.35, 0.05)),
                                         box('', 0, (0.0, 0.0, 0.0), (0.35, 4.5, 0.05))])


def silo():
    """A closed tin: the wall, a conical roof and a floor, so that no view looks into it and
    its shadow is whole. The roof and the floor have vertices of their own for their normals
    but share the wall's rim positions."""
    sides, radius, height, rise = 24, 3.0, 14.0, 2.0
    centre = (30.0, -20.0)
    slope = math.hypot(rise, radius)
    vertices, triangles, colors = [], [], []

    def add(x, y, z, normal, uv, color):
        vertices.append(((centre[0] + x, y, centre[1] + z), normal, uv))
        colors.extend(color)
        return len(vertices) - 1

    def rim(s):
        angle = 2 * math.pi * s / sides
        return math.cos(angle), math.sin(angle)

    for ring, (y, color) in enumerate(((0.0, (0.55, 0.57, 0.6)), (height, (0.75, 0.77, 0.8)))):
        for s in range(sides + 1):
            c, n = rim(s)
            add(radius * c, y, radius * n, (c, 0.0, n), (s / sides, float(ring)), color)
    for s in range(sides):
        a, b = s, s + sides + 1
        triangles += [(a, b, a + 1), (a + 1, b, b + 1)]

    roof = (0.8, 0.82, 0.85)
    for s in range(sides):
        (c0, n0), (c1, n1), (cm, nm) = rim(s), rim(s + 1), rim(s + 0.5)
        edge = [add(radius * c, height, radius * n, (rise * c / slope, radius / slope, rise * n / slope),
                    (k / sides, 1.0), roof) for k, (c, n) in ((s, (c0, n0)), (s + 1, (c1, n1)))]
        apex = add(0.0, height + rise, 0.0, (rise * cm / slope, radius / slope, rise * nm / slope),
                   ((s + 0.5) / sides, 1.2), roof)
        triangles.append((edge[0], apex, edge[1]))

    floor = (0.55, 0.57, 0.6)
    middle = add(0.0, 0.0, 0.0, (0.0, -1.0, 0.0), (0.5, 0.5), floor)
    first = len(vertices)
    for s in range(sides + 1):
        c, n = rim(s)
        add(radius * c, 0.0, radius * n, (0.0, -1.0, 0.0), (0.5 + 0.5 * c, 0.5 + 0.5 * n), floor)
    triangles += [(middle, first + s, first + s + 1) for s in range(sides)]
    return mesh('silo', 3, vertices, triangles, sf.NORMAL | UV0 | sf.COLOR, colors=colors)


def loader_arm():
    """A bar along +x from the loader's pivot, the outer half bent by bone 1."""
    segments, length, half = 8, 4.0, 0.15
    vertices, triangles, weights, bones = [], [], [], []
    for i in range(segments + 1):
        x = length * i / segments
        outer = max(0.0, min(1.0, (x - 1.5) / 1.0))  # blends from bone 0 to bone 1
        for y, z in ((-half, -half), (half, -half), (half, half), (-half, half)):
            vertices.append(((x, y, z), (0.0, y / half * 0.7071, z / half * 0.7071), (i / segments, 0.0)))
            weights += [1.0 - outer, outer, 0.0, 0.0]
            bones += [0, 1, 0, 0]
    for i in range(segments):
        for k in range(4):
            a, b = 4 * i + k, 4 * i + (k + 1) % 4
            triangles += [(a, b, a + 4), (b, b + 4, a + 4)]
    return mesh('loaderArm', 4, vertices, triangles, sf.NORMAL | UV0 | sf.SKIN, weights=weights,
                blend_indices=bones)


def track():
    points = []
    for i in range(12):
        angle = 2 * math.pi * i / 12
        points.append([sf.f32(60.0 * math.cos(angle)), 0.1, sf.f32(40.0 * math.sin(angle))])
    return dict(name='tractorTrack', id=5, form=1, points=points)


def yard():
    vertices = [[-20.0, 0.0, -20.0], [0.0, 0.0, -20.0], [20.0, 0.0, -20.0],
                [-20.0, 0.0, 20.0], [0.0, 0.0, 20.0], [20.0, 0.0, 20.0]]
    none = 0xFFFF
    polygons = [([0, 3, 4, 1], [none, none, 1, none]), ([1, 4, 5, 2], [0, none, none, none])]
    return dict(name='yardNavMesh', id=6, cell_size=0.3, cell_height=0.2, min=[-20.0, -1.0, -20.0],
                max=[20.0, 1.0, 20.0], index_capacity=8, vertices=vertices, polygons=polygons)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'sample', 'maps', 'farm', 'farm.shapes')
    os.makedirs(os.path.dirname(output), exist_ok=True)
    sf.write(output, [(sf.MESH, ground()), (sf.MESH, box('barn', 2, (-30.0, 5.0, 10.0), (8.0, 5.0, 12.0))),
                      (sf.MESH, silo()), (sf.MESH, loader_arm()), (sf.CURVE, track()),
                      (sf.NAVIGATION_MESH, yard()),
                      (sf.MESH, box('windmillTower', 20, (0.0, 6.0, 0.0), (0.5, 6.0, 0.5))),
                      (sf.MESH, windmill_blades()),
                      (sf.MESH, box('hedge', 22, (0.0, 0.0, 0.0), (4.0, 1.0, 0.4))),
                      (sf.MESH, box('pane', 23, (0.0, 0.0, 0.0), (1.5, 1.5, 0.03)))])


if __name__ == '__main__':
    main()
