#!/usr/bin/env python3
"""Writes the sample yard's scene file (sample/maps/yard/yard.y3d): the farm's moving parts.

A windmill (its tower and blades are shapes of the farm's external shapes file) whose
blades turn by the clip "turn" (a full turn about z in 4 s), a gate whose
wing swings open by the clip "open" (90 degrees about y in 2 s, eased), a loader arm of four
links that the start-up script bends with an IK chain, and a hay bale that it clones.

    python3 scripts/make-yard-scene.py [output]
"""

import os
import sys

TURN_MS = 4000
OPEN_MS = 2000


TOWER, BLADES, WINDMILL_WOOD = 20, 21, 1


def shape(name, shape_id):
    return f'<Shape name="{name}" shapeId="{shape_id}" materialIds="{WINDMILL_WOOD}"/>'


def group(name, node_id, translation, children=()):
    inner = "".join(children)
    attributes = f'name="{name}" nodeId="{node_id}" translation="{translation}"'
    if not inner:
        return f"<TransformGroup {attributes}/>"
    return f"<TransformGroup {attributes}>{inner}</TransformGroup>"


def keyframes(node_id, keys):
    lines = "".join(f"<Keyframe {k}/>" for k in keys)
    return f'<Keyframes nodeId="{node_id}">{lines}</Keyframes>'


def animation_set(name, clip, duration, track):
    return (f'<AnimationSet name="{name}"><Clip name="{clip}" duration="{duration}">'
            f"{track}</Clip></AnimationSet>")


def blade_keys():
    # A quarter turn per key: linear, so the blades keep their speed through every key.
    step = TURN_MS // 4
    return [f'time="{i * step}" rotation="0 0 {i * 90}" iprin="linear" iprout="linear"'
            for i in range(5)]


def scene():
    windmill = group("windmill", 1, "-20 0 10", [
        group("tower", 2, "0 0 0", [shape("towerShape", TOWER),
                                    group("blades", 3, "0 12 1", [shape("bladeShape", BLADES)])])])
    gate = group("gate", 4, "6 0 -12", [group("wing", 5, "0 0 0")])
    arm = group("loader", 6, "0 0 -20", [
        group("boom", 7, "0 1.5 0", [
            group("stick", 8, "3 0 0", [
                group("bucket", 9, "2.5 0 0", [group("tip", 10, "1 0 0")])])])])
    bale = group("haybale", 11, "4 0.6 4")
    sets = (animation_set("windmill", "turn", TURN_MS, keyframes(3, blade_keys())) +
            animation_set("gate", "open", OPEN_MS, keyframes(5, [
                'time="0" rotation="0 0 0"', f'time="{OPEN_MS}" rotation="0 90 0"'])))
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<y3D name="yard" version="1.6">\n'
            f'  <Materials><Material name="windmillWood" materialId="{WINDMILL_WOOD}" '
            'diffuseColor="0.85 0.82 0.75 1" cosPower="12"/></Materials>\n'
            '  <Shapes externalShapesFile="../farm/farm.shapes"/>\n'
            f"  <Scene>{windmill}{gate}{arm}{bale}</Scene>\n"
            f"  <Animation><AnimationSets>{sets}</AnimationSets></Animation>\n"
            "</y3D>\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "sample", "maps", "yard", "yard.y3d")
    path = sys.argv[1] if len(sys.argv) > 1 else default
    with open(path, "w", encoding="utf-8") as out:
        out.write(scene())


if __name__ == "__main__":
    main()
