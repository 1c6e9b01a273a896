"""A box cut into Voronoi cells with SciPy (Qhull): the cells clipped to the box, their
hull triangles, and the pairs of cells that share a face of non-zero area.

Run as a program it prints a fracture for tests:
    voronoi_fracture.py SEED COUNT SIZEX SIZEY SIZEZ
writes "cell N x y z ..." per cell (its hull vertices) and "pair I J" per touching pair.
"""

import sys

import numpy as np
from scipy.spatial import ConvexHull, HalfspaceIntersection, Voronoi

AREA_EPSILON = 1e-6
PLANE_EPSILON = 1e-7


def box_halfspaces(size):
    """The box [-size/2, size/2] as halfspaces A x + b <= 0."""
    half = np.asarray(size, dtype=float) / 2.0
    rows = []
    for axis in range(3):
        for sign in (1.0, -1.0):
            normal = np.zeros(3)
            normal[axis] = sign
            rows.append(np.append(normal, -half[axis]))
    return rows


def cell_vertices(seeds, index, size):
    """The Voronoi cell of seeds[index] clipped to the box: its corner points."""
    rows = box_halfspaces(size)
    own = seeds[index]
    for other_index, other in enumerate(seeds):
        if other_index == index:
            continue
        normal = other - own
        middle = (other + own) / 2.0
        rows.append(np.append(normal, -normal.dot(middle)))
    intersection = HalfspaceIntersection(np.array(rows), own)
    points = intersection.intersections
    return points[ConvexHull(points).vertices]


def face_area(points):
    """Area of the convex polygon spanned by points lying in one plane."""
    if len(points) < 3:
        return 0.0
    centre = points.mean(axis=0)
    _, _, axes = np.linalg.svd(points - centre)
    flat = (points - centre) @ axes[:2].T
    try:
        return ConvexHull(flat).volume
    except Exception:  # collinear points: no area
        return 0.0


def touching_pairs(seeds, cells):
    """Pairs (i, j), i < j, whose cells share a face of non-zero area: the part of cell i
    on the bisector plane of seeds i and j is exactly the face the two share."""
    pairs = []
    for ridge in Voronoi(seeds).ridge_points:
        i, j = sorted(int(k) for k in ridge)
        normal = seeds[j] - seeds[i]
        normal = normal / np.linalg.norm(normal)
        middle = (seeds[i] + seeds[j]) / 2.0
        on_plane = cells[i][np.abs((cells[i] - middle) @ normal) < PLANE_EPSILON]
        if face_area(on_plane) > AREA_EPSILON:
            pairs.append((i, j))
    return sorted(pairs)


def hull_triangles(points):
    """Outward-facing triangles (vertex numbers) of a convex point set."""
    hull = ConvexHull(points)
    centre = points.mean(axis=0)
    triangles = []
    for a, b, c in hull.simplices:
        normal = np.cross(points[b] - points[a], points[c] - points[a])
        triangles.append((a, b, c) if normal.dot(points[a] - centre) > 0 else (a, c, b))
    return triangles


def fracture(seed, count, size):
    """Random seeds in the box, their clipped cells and the touching pairs."""
    generator = np.random.default_rng(seed)
    half = np.asarray(size, dtype=float) / 2.0
    seeds = generator.uniform(-half * 0.95, half * 0.95, size=(count, 3))
    cells = [cell_vertices(seeds, i, size) for i in range(count)]
    return seeds, cells, touching_pairs(seeds, cells)


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    size = [float(v) for v in sys.argv[3:6]]
    _, cells, pairs = fracture(seed, count, size)
    for cell in cells:
        print("cell", len(cell), " ".join(f"{v:.9g}" for v in cell.ravel()))
    for i, j in pairs:
        print("pair", i, j)


if __name__ == "__main__":
    main()
