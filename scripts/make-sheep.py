#!/usr/bin/env python3
"""Writes the sample's herd animal, a low-poly sheep, and its herd files
(sample/data/animals/sheep/).

sheep.y3d holds the animal's asset: child 0 of its scene is the skeleton (a body bone with a
head and four legs), child 1 the mesh, six boxes skinned to those bones, and one character
set with the clips "walk", "stand", "graze", "sleep", "chew" and "turn". The animal faces
+z. locomotion.xml and animation.xml give its steering and its animation states (0 and 1 the
walk pair, 2 stand, 3 graze, 4 sleep, 5 chew, 6 and 7 the turns); husbandry.xml describes
the herd of one type that the start-up script creates.

    python3 scripts/make-sheep.py [output folder]
"""

import importlib.machinery
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
FARM_SHAPES = importlib.machinery.SourceFileLoader(
    'farm_shapes', os.path.join(HERE, 'make-farm-shapes.py')).load_module()

WOOL = 1
# Bones: node id, name, parent id, translation (relative to the parent).
BODY, HEAD, LEG_FL, LEG_FR, LEG_BL, LEG_BR = 2, 3, 4, 5, 6, 7
BONES = [(BODY, 'body', 1, (0.0, 0.75, 0.0)),
         (HEAD, 'head', BODY, (0.0, 0.2, 0.6)),
         (LEG_FL, 'legFrontLeft', BODY, (0.22, -0.2, 0.38)),
         (LEG_FR, 'legFrontRight', BODY, (-0.22, -0.2, 0.38)),
         (LEG_BL, 'legBackLeft', BODY, (0.22, -0.2, -0.38)),
         (LEG_BR, 'legBackRight', BODY, (-0.22, -0.2, -0.38))]
# Boxes of the mesh in model space: bone, centre, half extents.
BOXES = [(BODY, (0.0, 0.78, 0.0), (0.34, 0.3, 0.56)),
         (HEAD, (0.0, 1.0, 0.75), (0.14, 0.15, 0.2)),
         (LEG_FL, (0.22, 0.28, 0.38), (0.07, 0.28, 0.07)),
         (LEG_FR, (-0.22, 0.28, 0.38), (0.07, 0.28, 0.07)),
         (LEG_BL, (0.22, 0.28, -0.38), (0.07, 0.28, 0.07)),
         (LEG_BR, (-0.22, 0.28, -0.38), (0.07, 0.28, 0.07))]
LEGS = (LEG_FL, LEG_FR, LEG_BL, LEG_BR)

# Clips: name, duration (ms), per bone the keys as (time, rotation about x in degrees,
# optional translation).
WALK_MS, STAND_MS, GRAZE_MS, SLEEP_MS, CHEW_MS, TURN_MS = 800, 2000, 1600, 3000, 600, 800


def swing(phase, degrees):
    """A leg swinging forward and back over the walk cycle, starting at phase (0 or 0.5)."""
    keys = []
    for i in range(5):
        t = i / 4
        angle = degrees * (1 if ((t + phase) % 1.0) < 0.5 else -1) if i % 2 == 0 else 0.0
        keys.append((t, angle, None))
    return keys


def clips():
    rest = {bone: [(0.0, 0.0, None), (1.0, 0.0, None)] for bone in (HEAD,) + LEGS}
    body_rest = [(0.0, 0.0, BONES[0][3]), (1.0, 0.0, BONES[0][3])]
    bob = [(t, 0.0, (0.0, 0.75 + dy, 0.0)) for t, dy in ((0, 0), (0.25, 0.03), (0.5, 0), (0.75, 0.03), (1, 0))]
    walk = {BODY: bob, HEAD: [(0, 5, None), (0.5, -5, None), (1, 5, None)],
            LEG_FL: swing(0.0, 25), LEG_BR: swing(0.0, 25), LEG_FR: swing(0.5, 25),
            LEG_BL: swing(0.5, 25)}
    def posed(head):
        return {**rest, BODY: body_rest, HEAD: [(t, angle, None) for t, angle in head]}

    stand = posed([(0, 0), (0.5, -8), (1, 0)])
    graze = posed([(0, 55), (0.5, 62), (1, 55)])
    chew = posed([(0, 10), (0.5, 16), (1, 10)])
    folded = [(0.0, 80.0, None), (1.0, 80.0, None)]
    sleep = {BODY: [(0, 0, (0.0, 0.38, 0.0)), (0.5, 0, (0.0, 0.4, 0.0)), (1, 0, (0.0, 0.38, 0.0))],
             HEAD: [(0, 30, None), (1, 30, None)]}
    sleep.update({leg: folded for leg in LEGS})
    turn = {BODY: body_rest, HEAD: rest[HEAD], LEG_FL: swing(0.0, 12), LEG_BR: swing(0.0, 12),
            LEG_FR: swing(0.5, 12), LEG_BL: swing(0.5, 12)}
    return [('walk', WALK_MS, walk), ('stand', STAND_MS, stand), ('graze', GRAZE_MS, graze),
            ('sleep', SLEEP_MS, sleep), ('chew', CHEW_MS, chew), ('turn', TURN_MS, turn)]


def number(value):
    return ('%.4f' % value).rstrip('0').rstrip('.') or '0'


def vector(values):
    return ' '.join(number(v) for v in values)


def element(parent, tag, **attributes):
    return ET.SubElement(parent, tag, {k: str(v) for k, v in attributes.items()})


def add_mesh(shapes):
    vertices, triangles = [], []
    for bone, centre, half in BOXES:
        box = FARM_SHAPES.box('part', 0, centre, half)
        base = len(vertices)
        for i in range(box['vertex_count']):
            vertices.append((box['positions'][3 * i:3 * i + 3], box['normals'][3 * i:3 * i + 3],
                             BONES.index(next(b for b in BONES if b[0] == bone))))
        triangles += [[base + k for k in box['indices'][i:i + 3]]
                      for i in range(0, len(box['indices']), 3)]
    triangle_set = element(shapes, 'IndexedTriangleSet', name='sheepMesh', shapeId=1)
    vertex_list = element(triangle_set, 'Vertices', count=len(vertices), normal='true',
                          blendweights='true')
    for position, normal, bone_index in vertices:
        element(vertex_list, 'v', p=vector(position), n=vector(normal), bw='1', bi=bone_index)
    triangle_list = element(triangle_set, 'Triangles', count=len(triangles))
    for triangle in triangles:
        element(triangle_list, 't', vi=' '.join(str(k) for k in triangle))
    subsets = element(triangle_set, 'Subsets', count=1)
    element(subsets, 'Subset', firstVertex=0, numVertices=len(vertices), firstIndex=0,
            numIndices=3 * len(triangles))


def add_scene(document):
    scene = element(document, 'Scene')
    skeleton = element(scene, 'TransformGroup', name='skeleton', nodeId=1)
    groups = {1: skeleton}
    for node_id, name, parent, translation in BONES:
        groups[node_id] = element(groups[parent], 'TransformGroup', name=name, nodeId=node_id,
                                  translation=vector(translation))
    element(scene, 'Shape', name='mesh', shapeId=1, materialIds=WOOL, castsShadows='true',
            skinBindNodeIds=' '.join(str(b[0]) for b in BONES))


def add_animation(document):
    sets = element(element(document, 'Animation'), 'AnimationSets')
    animation_set = element(sets, 'AnimationSet', name='sheep')
    for name, duration, tracks in clips():
        clip = element(animation_set, 'Clip', name=name, duration=duration)
        for node_id, _, _, _ in BONES:
            keyframes = element(clip, 'Keyframes', nodeId=node_id)
            for t, angle, translation in tracks[node_id]:
                key = element(keyframes, 'Keyframe', time=number(t * duration),
                              rotation=vector((angle, 0.0, 0.0)))
                if translation is not None:
                    key.set('translation', vector(translation))


def asset():
    document = ET.Element('y3D', name='sheep', version='1.6')
    materials = element(document, 'Materials')
    element(materials, 'Material', name='wool', materialId=WOOL, diffuseColor='0.93 0.91 0.84 1',
            cosPower='4')
    add_mesh(element(document, 'Shapes'))
    add_scene(document)
    add_animation(document)
    return document


def locomotion():
    return ('<locomotion>\n  <steering><radius>1.15</radius><maxForce>0.004</maxForce>'
            '<maxSpeed>0.035</maxSpeed></steering>\n'
            '  <animation filename="animation.xml"/>\n</locomotion>\n')


def animation():
    # Clip indices in the order of the character set: walk 0, stand 1, graze 2, sleep 3,
    # chew 4, turn 5.
    states = [('blend', 0, 0, 1.0), (None, 0, 0, 1.0), (None, 1, 0, 1.0), (None, 2, 0, 1.0),
              (None, 3, 0, 1.0), (None, 4, 0, 1.0), (None, 5, 0, 0.0), (None, 5, 0, 0.0)]
    lines = ['<animation>', '  <states>']
    for kind, clip0, clip1, speed in states:
        kind_text = f' type="{kind}"' if kind else ''
        lines.append(f'    <state{kind_text} clip0="{clip0}" clip1="{clip1}" start="0" speed="{speed}"/>')
    lines += ['  </states>', '  <transitions defaultBlendTime="400">',
              '    <transition state0="2" state1="4" blendTime="1200"/>',
              '    <transition state0="4" state1="2" blendTime="1200"/>',
              '  </transitions>', '</animation>']
    return '\n'.join(lines) + '\n'


def husbandry():
    return ('<animalHusbandry>\n  <animals>\n'
            '    <animal radius="0.6" slowingDistance="1.0" canFeed="true" canSleep="true"\n'
            '            sleepTimeMin="15000" sleepTimeMax="25000" chewTimeMin="4000"\n'
            '            chewTimeMax="8000" eatTimeMin="6000" eatTimeMax="12000">\n'
            '      <assets filename="sheep.y3d" skeletonIndex="0" meshIndex="1"/>\n'
            '      <locomotion filename="locomotion.xml"/>\n'
            '    </animal>\n  </animals>\n</animalHusbandry>\n')


def main():
    default = os.path.join(HERE, '..', 'sample', 'data', 'animals', 'sheep')
    folder = sys.argv[1] if len(sys.argv) > 1 else default
    os.makedirs(folder, exist_ok=True)
    document = asset()
    ET.indent(document)
    ET.ElementTree(document).write(os.path.join(folder, 'sheep.y3d'), encoding='utf-8',
                                   xml_declaration=True)
    for name, text in (('locomotion.xml', locomotion()), ('animation.xml', animation()),
                       ('husbandry.xml', husbandry())):
        with open(os.path.join(folder, name), 'w', encoding='utf-8') as out:
            out.write(text)


if __name__ == '__main__':
    main()
