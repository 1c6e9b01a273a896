#!/usr/bin/env python3
"""Writes the sample's physics yard (sample/maps/physicsYard/physicsYard.y3d).

A static floor of 20 m by 20 m made of a grid of triangles, a crate of 1 m resting on it,
a cart of two boxes (a compound body), a hay bale held above a trigger gate through which
it falls, a gate wing on a hinge of its post (a joint node that lets it swing 60 degrees
either way), a sign board beside its own post with a small crate above it (the sample's
script hangs the board on a breakable joint) and a breakable wall (the prefractured mesh of
scripts/make-breakable-wall.py) with a trigger at its foot, a dust emitter fed by its breaks
and a 500 kg block held above it, all added to physics by the loader. Units are metres; the
boxes have density 1, so the crate weighs 1 kg. Every face carries its normal, so that the
sun lights the boxes; the floor and the vehicles' ground slab lie in the farm's ground and
are not drawn (the grass shows there), and the gate wing is painted red.

    python3 scripts/make-physics-yard.py [output]
Needs python3-numpy and python3-scipy (the wall's Voronoi cells).
"""

import math
import os
import runpy
import sys

FLOOR_HALF = 10.0
FLOOR_CELLS = 8


def box_set(name, shape_id, hx, hy, hz):
    points = [(hx if i & 1 else -hx, hy if i & 2 else -hy, hz if i & 4 else -hz)
              for i in range(8)]
    faces = [0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
             2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5]
    return triangle_set(name, shape_id, points, faces)


def floor_set(name, shape_id):
    n = FLOOR_CELLS + 1
    step = 2 * FLOOR_HALF / FLOOR_CELLS
    points = [(-FLOOR_HALF + c * step, 0, -FLOOR_HALF + r * step)
              for r in range(n) for c in range(n)]
    faces = []
    for r in range(FLOOR_CELLS):
        for c in range(FLOOR_CELLS):
            a = r * n + c
            faces += [a, a + n, a + 1, a + 1, a + n, a + n + 1]
    return triangle_set(name, shape_id, points, faces)


def face_normal(a, b, c):
    """The unit normal of the triangle a, b, c, counter-clockwise seen from its front."""
    u = [b[i] - a[i] for i in range(3)]
    v = [c[i] - a[i] for i in range(3)]
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    length = math.sqrt(sum(x * x for x in n))
    return tuple(round(x / length, 6) + 0.0 for x in n)


def flat_shaded(points, faces):
    """Vertices with the normal of their face, so that the lit faces of boxes show their edges:
    a point shared by faces of different normals becomes one vertex per normal. Points keep
    their order (a flat mesh keeps its vertices as they are); returns (point, normal) pairs
    and the faces renumbered."""
    normals = [face_normal(*(points[faces[t + k]] for k in range(3)))
               for t in range(0, len(faces), 3)]
    keys = []
    for index in range(len(points)):
        for t, normal in enumerate(normals):
            key = (index, normal)
            if index in faces[3 * t:3 * t + 3] and key not in keys:
                keys.append(key)
    number = {key: i for i, key in enumerate(keys)}
    renumbered = [number[(faces[i], normals[i // 3])] for i in range(len(faces))]
    return [(points[index], normal) for index, normal in keys], renumbered


def triangle_set(name, shape_id, points, faces):
    vertices, faces = flat_shaded(points, faces)
    coordinates = "".join(f'<v p="{p[0]:g} {p[1]:g} {p[2]:g}" n="{n[0]:g} {n[1]:g} {n[2]:g}"/>'
                          for p, n in vertices)
    triangles = "".join(f'<t vi="{faces[i]} {faces[i + 1]} {faces[i + 2]}"/>'
                        for i in range(0, len(faces), 3))
    return (f'    <IndexedTriangleSet name="{name}" shapeId="{shape_id}">\n'
            f'      <Vertices count="{len(vertices)}" normal="true">{coordinates}</Vertices>\n'
            f'      <Triangles count="{len(faces) // 3}">{triangles}</Triangles>\n'
            f'      <Subsets count="1"><Subset firstVertex="0" numVertices="{len(vertices)}" '
            f'firstIndex="0" numIndices="{len(faces)}"/></Subsets>\n'
            f'    </IndexedTriangleSet>\n')


# The vehicle and walker corner beside the floor: its own ground slab, a 10 degree ramp up to
# a platform for the car (wheels are added by the script), and a staircase of 0.25 m steps
# for the walker, whose node a character controller moves.
VEHICLE_GROUND = (22.0, 12.0)   # centre x, half size
RAMP = (16.0, -5.0, 8.0, 10.0)  # centre x, start z, length along z, degrees
STAIRS = (28.0, -4.0, 6, 0.25, 0.5)  # x, start z, steps, rise, depth


def ramp_set(name, shape_id):
    _, z0, length, degrees = RAMP
    rise = length * math.tan(math.radians(degrees))
    half = 3.0
    z1 = z0 + length
    corners = [(-half, 0, z0), (half, 0, z0), (-half, 0, z1), (half, 0, z1),
               (-half, rise, z1), (half, rise, z1)]
    faces = [0, 4, 1, 1, 4, 5,   # the slope
             2, 3, 4, 3, 5, 4,   # the back
             0, 2, 4, 1, 5, 3,   # the sides
             0, 1, 2, 1, 3, 2]   # the bottom
    return triangle_set(name, shape_id, corners, faces)


def vehicle_shapes():
    return (box_set("vehicleGround", 20, VEHICLE_GROUND[1], 0.5, VEHICLE_GROUND[1]) +
            ramp_set("ramp", 21) + box_set("carBody", 22, 1.0, 0.3, 2.0) +
            box_set("stair", 23, 1.5, 0.5 * STAIRS[3], 0.5 * STAIRS[4]) +
            box_set("walkerBody", 24, 0.3, 0.8, 0.3))


def vehicle_nodes():
    gx = VEHICLE_GROUND[0]
    x, z0 = RAMP[0], RAMP[1]
    sx, sz, steps, rise, depth = STAIRS
    nodes = (f'    <Shape name="vehicleGround" shapeId="20" materialIds="1" static="true" '
             f'translation="{gx:g} -0.5 0" visibility="false"/>\n'
             f'    <Shape name="ramp" shapeId="21" materialIds="1" static="true" '
             f'translation="{x:g} 0 0"/>\n'
             f'    <Shape name="car" shapeId="22" materialIds="1" dynamic="true" '
             f'translation="{x:g} 1.0 {z0 - 4:g}"/>\n'
             f'    <Shape name="walker" shapeId="24" materialIds="1" '
             f'translation="{sx:g} 0.82 {sz - 3:g}"/>\n')
    for i in range(steps):
        # Step i stands on the ground and reaches (i + 1) rises up: one box per rise.
        for level in range(i + 1):
            nodes += (f'    <Shape name="stair{i}_{level}" shapeId="23" materialIds="1" '
                      f'static="true" translation="{sx:g} {(level + 0.5) * rise:g} '
                      f'{sz + (i + 0.5) * depth:g}"/>\n')
    return nodes


# The breakable wall: 3 m wide, 2 m tall and 0.3 m thick, its foot at WALL; the block waits
# above its top on the side of the trigger, over which the wall breaks.
WALL = (0.0, 0.0, -7.0)
WALL_SHAPE, WALL_FOOT_SHAPE, WALL_NODE = 10, 11, 1  # the wall script writes shape 10
STONE, DUST, PAINT = 2, 3, 4


def breakable_wall_script():
    """The functions of scripts/make-breakable-wall.py (its file name is no module name)."""
    here = os.path.dirname(os.path.abspath(__file__))
    return runpy.run_path(os.path.join(here, "make-breakable-wall.py"))


def wall_shapes():
    wall = breakable_wall_script()
    return (wall["prefractured_mesh"](44, 12) +
            box_set("wallFoot", WALL_FOOT_SHAPE, 1.5, 0.25, 1.0))


def wall_nodes():
    x, y, z = WALL
    return (f'    <Shape name="wall" shapeId="{WALL_SHAPE}" materialIds="{STONE}" '
            f'nodeId="{WALL_NODE}" worldJointsYOffset="0.05" translation="{x:g} {y:g} {z:g}"/>\n'
            f'    <Shape name="wallFoot" shapeId="{WALL_FOOT_SHAPE}" materialIds="{STONE}" '
            f'static="true" trigger="true" translation="{x:g} {y + 0.25:g} {z - 1.3:g}"/>\n'
            f'    <Shape name="wallBlock" shapeId="2" materialIds="{STONE}" kinematic="true" '
            f'density="500" translation="{x:g} {y + 3:g} {z - 0.35:g}"/>\n'
            f'    <Dynamic name="wallDust" dynamicId="1" emitterShapeNodeId="{WALL_NODE}" '
            f'translation="{x:g} {y + 1:g} {z:g}"/>\n')


# Grey dust puffs where the wall's joints break and where its pieces tumble, rising a little
# and drifting with the wind; the smoke's sprite texture and shader.
def wall_dust():
    return ('  <Dynamics>\n'
            f'    <ParticleSystem name="dust" dynamicId="1" materialId="{DUST}" maxCount="2000" '
            'rate="0.05" lifespan="1800" speed="0.0006" speedRandom="0.0005" '
            'normalSpeed="1" tangentSpeed="0.8" spriteScaleX="0.35" spriteScaleY="0.35" '
            'spriteScaleXGain="0.0008" spriteScaleYGain="0.0008" blendFactor="0.6" '
            'blendInFactor="0.1" blendOutFactor="0.6" emitTrianglesLifespan="600" '
            'emitDestructionBreak="true" emitDestructionCollision="true" '
            'emitDestructionChunkDelete="true" randomInitRotation="true" depthSort="true">'
            '<Gravity force="0 0.01 0"/></ParticleSystem>\n'
            '  </Dynamics>\n')


def scene():
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<y3D name="physicsYard" version="1.6">\n'
            '  <Files><File fileId="1" filename="../../data/textures/smoke_diffuse.png"/>'
            '<File fileId="2" filename="../../data/shaders/spriteShader.xml"/></Files>\n'
            '  <Materials>\n'
            '    <Material name="wood" materialId="1" diffuseColor="0.6 0.45 0.3 1"/>\n'
            f'    <Material name="stone" materialId="{STONE}" diffuseColor="0.55 0.5 0.45 1"/>\n'
            f'    <Material name="dust" materialId="{DUST}" alphaBlending="true" '
            'customShaderId="2" emissiveCoeff="0.35"><Texture fileId="1"/>'
            '<Emissivemap fileId="1"/></Material>\n'
            f'    <Material name="paint" materialId="{PAINT}" diffuseColor="0.8 0.15 0.1 1"/>\n'
            '  </Materials>\n'
            '  <Shapes>\n' +
            floor_set("floor", 1) + box_set("crate", 2, 0.5, 0.5, 0.5) +
            box_set("cartBed", 3, 1.0, 0.25, 0.6) + box_set("cartLoad", 4, 0.4, 0.3, 0.4) +
            box_set("gate", 5, 1.5, 0.5, 1.5) + box_set("post", 6, 0.1, 1.0, 0.1) +
            box_set("gateWing", 7, 0.75, 0.45, 0.05) + box_set("sign", 8, 0.4, 0.05, 0.3) +
            box_set("dropCrate", 9, 0.2, 0.2, 0.2) +
            vehicle_shapes() + wall_shapes() +
            '  </Shapes>\n' + wall_dust() +
            '  <Scene>\n'
            '    <Shape name="floor" shapeId="1" materialIds="1" static="true" '
            'visibility="false"/>\n'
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
            vehicle_nodes() + wall_nodes() +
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
            f'        <Shape name="gateWing" shapeId="7" materialIds="{PAINT}" dynamic="true" '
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
