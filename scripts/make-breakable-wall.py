#!/usr/bin/env python3
"""Writes a scene with a breakable wall: a box cut into Voronoi cells (SciPy) and written as a
"PrefracturedMesh" whose chunk 0 is the whole wall and whose children are the cells, standing
on a static floor, with a trigger at its foot on the side the block pushes it over.

    python3 scripts/make-breakable-wall.py OUTPUT [SEED] [CELLS]

The wall is 3 m wide, 2 m tall and 0.3 m thick, its foot at y = 0 in the middle of the floor;
pieces whose hull reaches below 0.05 m are held to the ground. Units are metres.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from voronoi_fracture import fracture, hull_triangles  # noqa: E402

WALL_SIZE = (3.0, 2.0, 0.3)


def vertex(point, normal):
    return (f'<v p="{point[0]:.6g} {point[1]:.6g} {point[2]:.6g}" '
            f'n="{normal[0]:.6g} {normal[1]:.6g} {normal[2]:.6g}"/>')


def numbers(values, fmt="{:.6g}"):
    return " ".join(fmt.format(v) for v in values)


def chunk(points, first_child, child_count):
    """A chunk element: its own vertices (normals pointing away from its centre), its hull
    triangles as its triangle list and its points as its hull."""
    centre = points.mean(axis=0)
    triangles = [i for triangle in hull_triangles(points) for i in triangle]
    normals = [(p - centre) / max(np.linalg.norm(p - centre), 1e-9) for p in points]
    return (f'      <c nc="{child_count}" fci="{first_child}" ni="{len(triangles)}" '
            f'i="{numbers(triangles, "{}")}" nhv="{len(points)}" hv="{numbers(points.ravel())}" '
            f'nhei="{len(triangles)}" hei="{numbers(triangles, "{}")}">'
            + "".join(vertex(p, n) for p, n in zip(points, normals)) + "</c>\n")


def box_points(half, centre=(0.0, 0.0, 0.0)):
    return np.array([[centre[0] + (half[0] if i & 1 else -half[0]),
                      centre[1] + (half[1] if i & 2 else -half[1]),
                      centre[2] + (half[2] if i & 4 else -half[2])] for i in range(8)])


def prefractured_mesh(seed, cells):
    lift = np.array([0.0, WALL_SIZE[1] / 2.0, 0.0])  # the foot at y = 0
    _, pieces, _ = fracture(seed, cells, WALL_SIZE)
    pieces = [p + lift for p in pieces]
    whole = box_points(np.array(WALL_SIZE) / 2.0, lift)
    vertex_count = len(whole) + sum(len(p) for p in pieces)
    text = (f'    <PrefracturedMesh name="wall" shapeId="10">\n'
            f'     <Chunks count="{cells + 1}" vertexCount="{vertex_count}" startLevel="1" '
            f'normal="true">\n')
    text += chunk(whole, 1, cells)
    for points in pieces:
        text += chunk(points, -1, 0)
    return text + "     </Chunks>\n    </PrefracturedMesh>\n"


def box_set(name, shape_id, half):
    points = box_points(half)
    faces = [i for t in hull_triangles(points) for i in t]
    vertices = "".join(f'<v p="{p[0]:g} {p[1]:g} {p[2]:g}"/>' for p in points)
    triangles = "".join(f'<t vi="{faces[i]} {faces[i + 1]} {faces[i + 2]}"/>'
                        for i in range(0, len(faces), 3))
    return (f'    <IndexedTriangleSet name="{name}" shapeId="{shape_id}">'
            f'<Vertices count="8">{vertices}</Vertices>'
            f'<Triangles count="{len(faces) // 3}">{triangles}</Triangles>'
            f'<Subsets count="1"><Subset firstVertex="0" numVertices="8" firstIndex="0" '
            f'numIndices="{len(faces)}"/></Subsets></IndexedTriangleSet>\n')


def scene(seed, cells):
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<y3D name="breakableWall" version="1.6">\n'
            '  <Materials>\n'
            '    <Material name="stone" materialId="1" diffuseColor="0.55 0.5 0.45 1"/>\n'
            '  </Materials>\n'
            '  <Shapes>\n' +
            box_set("floor", 1, (10.0, 0.5, 10.0)) + box_set("gate", 2, (1.5, 0.25, 1.0)) +
            prefractured_mesh(seed, cells) +
            '  </Shapes>\n'
            '  <Scene>\n'
            '    <Shape name="floor" shapeId="1" materialIds="1" static="true" '
            'translation="0 -0.5 0"/>\n'
            '    <Shape name="wall" shapeId="10" materialIds="1" worldJointsYOffset="0.05"/>\n'
            '    <Shape name="gate" shapeId="2" materialIds="1" static="true" trigger="true" '
            'translation="0 0.25 -1.3"/>\n'
            '  </Scene>\n'
            '</y3D>\n')


def main():
    path = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 44
    cells = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(scene(seed, cells))


if __name__ == "__main__":
    main()
