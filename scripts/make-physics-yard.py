#!/usr/bin/env python3
"""Writes the sample's physics yard (sample/maps/physicsYard/physicsYard.y3d).

A static floor of 20 m by 20 m made of a grid of triangles, a crate of 1 m resting on it,
a cart of two boxes (a compound body), a hay bale held above a trigger gate through which
it falls, a gate wing on a hinge of its post (a joint node that lets it swing 60 degrees
either way) and a sign board beside its own post with a small crate above it (the sample's
script hangs the board on a breakable joint), all added to physics by the loader. Units are metres; the boxes have density 1, so the crate
weighs 1 kg.

    python3 scripts/make-physics-yard.py [output]
"""

import os
import sys

FLOOR_HALF = 10.0
FLOOR_CELLS = 8


def box_set(name, shape_id, hx, hy, hz):
    vertices = []
    for i in range(8):
        x = hx if i & 1 else -hx
        y = hy if i & 2 else -hy
        z = hz if i & 4 else -hz
        vertices.append(f'<v p="{x:g} {y:g} {z:g}"/>')
    faces = [0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
             2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5]
    return triangle_set(name, shape_id, vertices, faces)


def floor_set(name, shape_id):
    n = FLOOR_CELLS + 1
    step = 2 * FLOOR_HALF / FLOOR_CELLS
    vertices = [f'<v p="{-FLOOR_HALF + c * step:g} 0 {-FLOOR_HALF + r * step:g}"/>'
                for r in range(n) for c in range(n)]
    faces = []
    for r in range(FLOOR_CELLS):
        for c in range(FLOOR_CELLS):
            a = r * n + c
            faces += [a, a + n, a + 1, a + 1, a + n, a + n + 1]
    return triangle_set(name, shape_id, vertices, faces)


def triangle_set(name, shape_id, vertices, faces):
    triangles = "".join(f'<t vi="{faces[i]} {faces[i + 1]} {faces[i + 2]}"/>'
                        for i in range(0, len(faces), 3))
    return (f'    <IndexedTriangleSet name="{name}" shapeId="{shape_id}">\n'
            f'      <Vertices count="{len(vertices)}">{"".join(vertices)}</Vertices>\n'
            f'      <Triangles count="{len(faces) // 3}">{triangles}</Triangles>\n'
            f'      <Subsets count="1"><Subset firstVertex="0" numVertices="{len(vertices)}" '
            f'firstIndex="0" numIndices="{len(faces)}"/></Subsets>\n'
            f'    </IndexedTriangleSet>\n')


def scene():
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<y3D name="physicsYard" version="1.6">\n'
            '  <Materials>\n'
            '    <Material name="wood" materialId="1" diffuseColor="0.6 0.45 0.3 1"/>\n'
            '  </Materials>\n'
            '  <Shapes>\n' +
            floor_set("floor", 1) + box_set("crate", 2, 0.5, 0.5, 0.5) +
            box_set("cartBed", 3, 1.0, 0.25, 0.6) + box_set("cartLoad", 4, 0.4, 0.3, 0.4) +
            box_set("gate", 5, 1.5, 0.5, 1.5) + box_set("post", 6, 0.1, 1.0, 0.1) +
            box_set("gateWing", 7, 0.75, 0.45, 0.05) + box_set("sign", 8, 0.4, 0.05, 0.3) +
            box_set("dropCrate", 9, 0.2, 0.2, 0.2) +
            '  </Shapes>\n'
            '  <Scene>\n'
            '    <Shape name="floor" shapeId="1" materialIds="1" static="true"/>\n'
            '    <Shape name="crate" shapeId="2" materialIds="1" dynamic="true" '
            'translation="0.6 0.5 0.6"/>\n'
            '    <TransformGroup name="cart" dynamic="true" compound="true" '
            'translation="-5 0.25 -4">\n'
            '      <Shape name="cartBed" shapeId="3" materialIds="1" compoundChild="true"/>\n'
            '      <Shape name="cartLoad" shapeId="4" materialIds="1" compoundChild="true" '
            'translation="0 0.55 0"/>\n'
            '    </TransformGroup>\n'
            '    <Shape name="bale" shapeId="2" materialIds="1" dynamic="true" '
            'translation="5 6 -4"/>\n'
            '    <Shape name="gate" shapeId="5" materialIds="1" static="true" trigger="true" '
            'translation="5 3 -4"/>\n' +
            gate() + sign() +
            '  </Scene>\n'
            '</y3D>\n')


def locked(axes, kind):
    return "".join(f'{kind}Min{a}="0" {kind}Max{a}="0" ' for a in axes)


def gate():
    hinge = ('joint="true" ' + locked("XYZ", "trans") + locked("XZ", "rot") +
             'rotMinY="-60" rotMaxY="60"')
    return ('    <Shape name="gatePost" shapeId="6" materialIds="1" static="true" '
            'translation="8 1 6">\n'
            f'      <TransformGroup name="gateHinge" {hinge} translation="0.15 0 0">\n'
            '        <Shape name="gateWing" shapeId="7" materialIds="1" dynamic="true" '
            'translation="0.8 0 0"/>\n'
            '      </TransformGroup>\n'
            '    </Shape>\n')


def sign():
    return ('    <Shape name="signPost" shapeId="6" materialIds="1" static="true" '
            'translation="-8 1 6"/>\n'
            '    <TransformGroup name="signHook" translation="-7.875 1.8 6"/>\n'
            '    <Shape name="sign" shapeId="8" materialIds="1" dynamic="true" '
            'translation="-7.45 1.8 6"/>\n'
            '    <Shape name="dropCrate" shapeId="9" materialIds="1" dynamic="true" '
            'translation="-7.45 5 6"/>\n')


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "sample", "maps", "physicsYard", "physicsYard.y3d")
    path = sys.argv[1] if len(sys.argv) > 1 else default
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(scene())


if __name__ == "__main__":
    main()
