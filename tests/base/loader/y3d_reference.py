#!/usr/bin/env python3
"""An independent reader of Y3D scene files: generates random valid scenes of transform
groups, cameras, lights, particle systems placed by dynamic nodes, user attributes, files,
materials and shapes, reads each with ElementTree applying the scene-file rules, and writes
what it expects the engine to build as text dumps: the node tree, and the id maps of the
sections before the scene (files, materials, shapes).

    y3d_reference.py generate FOLDER COUNT SEED   scene_N.y3d, scene_N.dump and
                                                  scene_N.sections for N < COUNT
    y3d_reference.py dump FILE                    the tree dump of one scene file
    y3d_reference.py sections FILE                the id-map dump of one scene file
"""
import math
import os
import random
import re
import struct
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..',
                                'scripts'))
import shapesfile  # noqa: E402

PI = struct.unpack('f', struct.pack('f', 3.1415927))[0]


def f32(value):
    return struct.unpack('f', struct.pack('f', value))[0]


def number(value):
    return '%.9g' % f32(value)


def leading_float(text):
    match = re.match(r' *(-?\d*(\.\d*)?(e[-+]?\d+)?)', text)
    try:
        return f32(float(match.group(1)))
    except ValueError:
        return 0.0


def leading_int(text):
    match = re.match(r'\s*([-+]?\d+)', text)
    return int(match.group(1)) if match else 0


def to_u32(value):
    return value & 0xFFFFFFFF


def c_mask(text):
    text = text.strip()
    sign = -1 if text.startswith('-') else 1
    text = text.lstrip('+-')
    if text[:2].lower() == '0x':
        match = re.match(r'[0-9a-fA-F]*', text[2:])
        value = int(match.group(0) or '0', 16)
    elif text.startswith('0'):
        value = int(re.match(r'[0-7]*', text).group(0) or '0', 8)
    else:
        match = re.match(r'\d*', text)
        value = int(match.group(0) or '0')
    return to_u32(sign * value)


def digits(text):
    match = re.match(r'\d*', text)
    return to_u32(int(match.group(0) or '0'))


def true_flag(attrs, name):
    return attrs[name].lower() == 'true' if name in attrs else None


def false_flag(attrs, name):
    return attrs[name].lower() != 'false' if name in attrs else None


def vector(attrs, name, default):
    if name not in attrs:
        return list(default), False
    values = list(default)
    text = attrs[name]
    for i, piece in enumerate(text.split(' ')[:3]):
        values[i] = leading_float(piece)
    return values, True


class Node:
    def __init__(self, name):
        self.name = name
        self.kind = 'TransformGroup'
        self.lod = None
        self.t, self.r, self.s = [0.0] * 3, [0.0] * 3, [1.0] * 3
        self.visible = True
        self.clip, self.min_clip = 1000000.0, 0.0
        self.object_mask, self.light_mask = 0xFFFF, 0xFFFFFFFF
        self.physics = ('plain', 0, 0, None)
        self.attributes = {}
        self.extra = ''
        self.children = []


BODY_FLOATS = [('restitution', 0.0, 0x400000), ('staticFriction', 0.5, 0x800000),
               ('dynamicFriction', 0.5, 0x800000), ('linearDamping', 0.5, 0x1000000),
               ('angularDamping', 0.5, 0x1000000), ('skinWidth', 0.01, 0x2000000),
               ('density', 1.0, 0)]
JOINT_FLAGS = [('projection', 0x800), ('xAxisDrive', 0x1000), ('yAxisDrive', 0x2000),
               ('zAxisDrive', 0x4000), ('drivePos', 0x8000)]
JOINT_FLOATS = [('projDistance', 0.01, 0x40000), ('projAngle', 0.01, 0x80000),
                ('driveForceLimit', 100000.0, 0x100000), ('driveSpring', 1.0, 0x200000),
                ('driveDamping', 0.01, 0x400000), ('jointBreakForce', 100000.0, 0x20000000),
                ('jointBreakTorque', 100000.0, 0x20000000)]
AXIS_LIMITS = [('rotMin', 0x1800000), ('rotMax', 0x2800000), ('transMin', 0xC000000),
               ('transMax', 0x14000000)]


def read_body(attrs, force_compound):
    bits = 0
    if true_flag(attrs, 'static'):
        bits = 3
    elif false_flag(attrs, 'dynamic'):
        bits = 5
    elif false_flag(attrs, 'kinematic'):
        bits = 9
    if false_flag(attrs, 'compound') or force_compound:
        bits |= 0x10
    elif true_flag(attrs, 'compoundChild'):
        bits |= 0x21
    if not bits & 1:
        return ('plain', 0, 0, None)
    flags, change = 0x41 | bits, bits
    if false_flag(attrs, 'collision') is False:
        flags &= ~0x40
        change |= 0x40
    if false_flag(attrs, 'trigger'):
        flags |= 0x80
        change |= 0x80
    settings = {'collisionMask': 255}
    if 'collisionMask' in attrs:
        settings['collisionMask'] = digits(attrs['collisionMask'])
        change |= 0x200000
    for name, default, bit in BODY_FLOATS:
        settings[name] = f32(default)
        if name in attrs:
            settings[name] = leading_float(attrs[name])
            change |= bit
    settings['solverIterationCount'] = 4
    if 'solverIterationCount' in attrs:
        settings['solverIterationCount'] = to_u32(leading_int(attrs['solverIterationCount']))
        change |= 0x20000000
    return ('body', flags, change, settings)


def read_joint(attrs):
    flags, change, settings = 0x400, 0, {}
    for name, bit in JOINT_FLAGS:
        if false_flag(attrs, name):
            flags |= bit
            change |= bit
    for name, default, bit in JOINT_FLOATS:
        settings[name] = f32(default)
        if name in attrs:
            settings[name] = leading_float(attrs[name])
            change |= bit
    for axis in 'XYZ':
        for prefix, bits in AXIS_LIMITS:
            name = prefix + axis
            settings[name] = 0.0
            if name in attrs:
                settings[name] = leading_float(attrs[name])
                settings[('rot' if prefix.startswith('rot') else 'trans') + 'Set' + axis] = 1
                change |= bits
    if true_flag(attrs, 'breakableJoint'):
        flags |= 0x10000
        change |= 0x10000
    return ('joint', flags, change, settings)


def lod_distances(text):
    values = [leading_float(piece) for piece in text.split(' ')]
    if len(values) < 2:
        return [0.0, 100.0, 100.0, 100.0]
    values = values[:4]
    return values + [values[-1]] * (4 - len(values))


def read_common(node, attrs, node_map, read_physics, force_compound=False):
    node.t, _ = vector(attrs, 'translation', node.t)
    rotation, given = vector(attrs, 'rotation', node.r)
    node.r = [f32(f32(a / f32(180.0)) * PI) for a in rotation] if given else rotation
    node.s, _ = vector(attrs, 'scale', node.s)
    if false_flag(attrs, 'visibility') is not None:
        node.visible = false_flag(attrs, 'visibility')
    if read_physics:
        node.physics = read_body(attrs, force_compound)
    if 'clipDistance' in attrs:
        node.clip = max(leading_float(attrs['clipDistance']), 0.0)
    if 'minClipDistance' in attrs:
        node.min_clip = max(leading_float(attrs['minClipDistance']), 0.0)
    if 'objectMask' in attrs:
        node.object_mask = c_mask(attrs['objectMask'])
    if 'lightMask' in attrs:
        node.light_mask = c_mask(attrs['lightMask'])
    key = attrs.get('nodeId', attrs.get('refId'))
    if key is not None:
        node_map.setdefault(to_u32(leading_int(key)), node)


def read_group(element, scene):
    attrs = element.attrib
    if 'name' not in attrs:
        return None
    node = Node(attrs['name'])
    if 'lodDistance' in attrs:
        node.kind = 'LODTransformGroup'
        node.lod = lod_distances(attrs['lodDistance'])
    read_common(node, attrs, scene.node_map, True, node.lod is not None)
    if false_flag(attrs, 'joint'):
        node.physics = read_joint(attrs)
    return node


def read_camera(element, scene):
    attrs = element.attrib
    if any(name not in attrs for name in ('name', 'fov', 'nearClip', 'farClip')):
        return None
    node = Node(attrs['name'])
    node.kind = 'Camera'
    node.extra = ' cam=' + ','.join(number(leading_float(attrs[name]))
                                    for name in ('fov', 'nearClip', 'farClip'))
    read_common(node, attrs, scene.node_map, False)
    return node


LIGHT_TYPES = {'point': 1, 'ambient': 3, 'directional': 0, 'spot': 2}
SHADOW_FLOATS = [('depthMapBias', 0.005), ('depthMapSlopeScaleBias', 0.005),
                 ('depthMapSlopeClamp', 0.02), ('shadowPerspectiveParameter', 5.0),
                 ('shadowFarDistance', 80.0), ('shadowExtrusionDistance', 200.0),
                 ('shadowMapSplitDistancesParameter', 0.4)]


def read_light(element, scene):
    attrs = element.attrib
    if 'name' not in attrs:
        return None
    light_type = LIGHT_TYPES.get(attrs.get('type', 'ambient').lower(), 3)
    diffuse, _ = vector(attrs, 'diffuseColor', [1.0] * 3)
    specular, _ = vector(attrs, 'specularColor', [1.0] * 3)
    flags = 1
    if true_flag(attrs, 'emitDiffuse') is not False:
        flags |= 2
    if true_flag(attrs, 'emitSpecular') is not False:
        flags |= 4
    shadow = {name: f32(default) for name, default in SHADOW_FLOATS}
    resolution, splits = 512, 1
    if true_flag(attrs, 'castShadowMap'):
        flags |= 0x20
        for name, _ in SHADOW_FLOATS:
            if name in attrs:
                shadow[name] = leading_float(attrs[name])
        if 'depthMapResolution' in attrs:
            resolution = to_u32(leading_int(attrs['depthMapResolution']))
        if true_flag(attrs, 'shadowPerspective'):
            flags |= 0x100
        if 'numShadowMapSplits' in attrs:
            splits = digits(attrs['numShadowMapSplits'])
    light_range = leading_float(attrs['range']) if 'range' in attrs else 1.0
    decay = digits(attrs['decayRate']) if 'decayRate' in attrs else 2
    cone, drop_off = 60.0, 4.0
    if light_type == 2:
        cone = leading_float(attrs['coneAngle']) if 'coneAngle' in attrs else cone
        drop_off = leading_float(attrs['dropOff']) if 'dropOff' in attrs else drop_off
    splits = min(max(splits, 1), 4) if light_type == 0 else 1
    affected = c_mask(attrs['affectedLightMasks']) if 'affectedLightMasks' in attrs else 0xFFFFFFFF
    node = Node(attrs['name'])
    node.kind = 'LightSource'
    values = diffuse + specular + [light_range, cone, min(max(drop_off, 0.0), 5.0)]
    values += [shadow[name] for name, _ in SHADOW_FLOATS]
    node.extra = ' light=%d,%x,%d,%d,%d,%s,%08x' % (
        light_type, flags, max(decay, 1), resolution, splits, ','.join(map(number, values)),
        affected)
    read_common(node, attrs, scene.node_map, False)
    return node


PARTICLE_FLOATS = [('rate', 0.1), ('emitStartTime', 0.0), ('emitStopTime', 0.0),
                   ('speed', 0.001), ('speedRandom', 0.0), ('tangentSpeed', 0.0),
                   ('normalSpeed', 1.0), ('lifespan', 1000.0), ('spriteScaleX', 0.5),
                   ('spriteScaleY', 0.5), ('blendFactor', 0.35), ('blendInFactor', 0.2),
                   ('blendOutFactor', 0.8), ('spriteScaleXGain', 0.0), ('spriteScaleYGain', 0.0),
                   ('emitterShapeVelocityScale', 0.0), ('deltaRotateMin', 0.0),
                   ('deltaRotateMax', 0.0), ('emitTrianglesLifespan', 1000.0)]
PARTICLE_FLAGS = ['lifespanInfinite', 'depthSort', 'buildTangents', 'randomInitRotation']
DESTRUCTION_FLAGS = [('emitDestructionBreak', 1), ('emitDestructionCollision', 2),
                     ('emitDestructionChunkDelete', 4)]


def read_particle_system(system, dynamic_map):
    attrs = system.attrib
    force = [0.0] * 3
    for gravity in system.findall('Gravity'):
        pieces = gravity.get('force', '').split(' ')
        if 'force' in gravity.attrib and len(pieces) == 3:
            force = [f32(a + leading_float(b)) for a, b in zip(force, pieces)]
    values = [leading_float(attrs[name]) if name in attrs else f32(default)
              for name, default in PARTICLE_FLOATS]
    flags = sum(bit for name, bit in DESTRUCTION_FLAGS if true_flag(attrs, name))
    switches = ''.join('1' if true_flag(attrs, name) else '0' for name in PARTICLE_FLAGS)
    description = ' ps="%s" %d,%d,%s,%s,%d,%d,%s' % (
        attrs.get('name', 'unnamed'), leading_int(attrs.get('maxCount', '1000')),
        digits(attrs.get('maxEmit', '0')), ','.join(map(number, values)),
        ','.join(map(number, force)), digits(attrs.get('textureAtlasSize', '1')), flags,
        switches)
    dynamic_id = to_u32(leading_int(attrs['dynamicId'])) if 'dynamicId' in attrs else 0
    if dynamic_id != 0:
        dynamic_map.setdefault(dynamic_id, description)


def read_dynamic(element, scene):
    attrs = element.attrib
    if 'name' not in attrs:
        return None
    dynamic_id = to_u32(leading_int(attrs.get('dynamicId', '0')))
    if dynamic_id not in scene.dynamic_map:
        return None
    node = Node(attrs['name'])
    node.kind = 'BkShape'
    # 0x10: particle vertices carry a colour.
    flags = 0x10 | (0x40 if true_flag(attrs, 'castsShadows') else 0) | \
        (0x80 if true_flag(attrs, 'receiveShadows') else 0)
    node.extra = ' shape=%x%s' % (flags, scene.dynamic_map[dynamic_id])
    read_common(node, attrs, scene.node_map, False)
    return node


def id_list(text):
    return [digits(piece) for piece in text.split(',')] if text else []


def read_shape(element, scene):
    attrs = element.attrib
    if 'name' not in attrs or 'shapeId' not in attrs:
        return None
    prototype = scene.shapes.get(to_u32(leading_int(attrs['shapeId'])))
    node = Node(attrs['name'])
    read_common(node, attrs, scene.node_map, True)
    if prototype is None:
        return node
    kind, geometry_flags, fixed_materials = prototype
    node.kind = 'BkShape'
    flags = geometry_flags
    for name, bit in (('castsShadows', 0x40), ('receiveShadows', 0x80), ('nonRenderable', 0x200)):
        if true_flag(attrs, name):
            flags |= bit
    if 'buildNavMeshMask' in attrs:
        flags |= (digits(attrs['buildNavMeshMask']) & 0xFF) << 10
    elif true_flag(attrs, 'buildNavMesh'):
        flags |= 0x3FC00
    materials = fixed_materials if fixed_materials is not None else len(
        [i for i in id_list(attrs.get('materialIds', '')) if i in scene.materials])
    node.extra = ' shape=%x %s materials=%d' % (flags, kind, materials)
    if flags & 0x8:
        text = attrs.get('skinBindNodeIds', '')
        scene.skin_bindings.append((node, [leading_int(piece) for piece in text.split(' ')]
                                    if text else []))
    return node


def read_audio_source(element, scene):
    attrs = element.attrib
    if 'name' not in attrs or 'fileId' not in attrs:
        return None
    if to_u32(leading_int(attrs['fileId'])) not in scene.files:
        return None
    node = Node(attrs['name'])
    node.kind = 'AudioSource'
    audio_range = leading_float(attrs['range']) if 'range' in attrs else f32(10.0)
    inner = leading_float(attrs['innerRange']) if 'innerRange' in attrs else \
        f32(audio_range * f32(0.33))
    volume = leading_float(attrs['volume']) if 'volume' in attrs else 1.0
    node.extra = ' audio=%s,%s,%s,%d' % (number(audio_range), number(inner), number(volume),
                                         digits(attrs.get('loops', '0')))
    read_common(node, attrs, scene.node_map, False)
    return node


def read_navigation_node(element, scene):
    attrs = element.attrib
    if 'name' not in attrs or 'shapeId' not in attrs:
        return None
    if to_u32(leading_int(attrs['shapeId'])) not in scene.navigation_meshes:
        return None
    node = Node(attrs['name'])
    node.kind = 'NavigationMesh'
    read_common(node, attrs, scene.node_map, False)
    return node


NODE_READERS = {'TransformGroup': read_group, 'Camera': read_camera, 'Light': read_light,
                'Dynamic': read_dynamic, 'Shape': read_shape, 'AudioSource': read_audio_source,
                'NavigationMesh': read_navigation_node}


class SceneState:
    def __init__(self):
        self.node_map = {}
        self.dynamic_map = {}
        self.files = set()
        self.materials = set()
        # Shape id: (geometry kind, the shape flags the geometry gives, the number of
        # materials when the kind ignores "materialIds").
        self.shapes = {}
        self.navigation_meshes = set()
        self.skin_bindings = []

    def bind_skins(self):
        for node, bones in self.skin_bindings:
            found = all(to_u32(bone) in self.node_map for bone in bones)
            node.extra += ' bones=%d' % (len(bones) if found else 0)
        self.skin_bindings = []


MESH_FLAGS = {'skin': 0x8, 'color': 0x10}


def read_shapes(section, folder, scene):
    external = section.get('externalShapesFile')
    path = os.path.join(folder, external) if external else None
    if path and os.path.isfile(path):
        for kind, record in shapesfile.read(path):
            if kind == shapesfile.NAVIGATION_MESH:
                scene.navigation_meshes.add(record['id'])
            elif record['id'] != 0:
                flags = (0x8 if record.get('mask', 0) & shapesfile.SKIN else 0) | \
                    (0x10 if record.get('mask', 0) & shapesfile.COLOR else 0)
                shape = ('mesh', flags, None) if kind == shapesfile.MESH else ('spline', 0, 2)
                scene.shapes.setdefault(record['id'], shape)
    for child in section:
        attrs = child.attrib
        if child.tag == 'Precipitation':
            read_precipitation_prototype(attrs, scene)
        if 'name' not in attrs or 'shapeId' not in attrs:
            continue
        shape_id = digits(attrs['shapeId'])
        if child.tag == 'IndexedTriangleSet' and shape_id != 0:
            vertices = child.find('Vertices')
            flags = 0
            for name, bit in (('blendweights', 0x8), ('color', 0x10)):
                if vertices is not None and true_flag(vertices.attrib, name):
                    flags |= bit
            scene.shapes.setdefault(shape_id, ('mesh', flags, None))
        elif child.tag == 'NurbsCurve' and shape_id != 0 and len(child.findall('cv')) >= 2:
            scene.shapes.setdefault(shape_id, ('spline', 0, 2))


def read_precipitation_prototype(attrs, scene):
    """A precipitation prototype draws with its drop material and, when it makes splashes,
    its splash material; it ignores "materialIds"."""
    if 'shapeId' not in attrs or 'dropMaterialId' not in attrs:
        return
    if to_u32(leading_int(attrs['dropMaterialId'])) not in scene.materials:
        return
    if not precipitation_usable(attrs):
        return
    splash = 'splashMaterialId' in attrs and \
        to_u32(leading_int(attrs['splashMaterialId'])) in scene.materials and \
        true_flag(attrs, 'generateSplashes')
    scene.shapes.setdefault(to_u32(leading_int(attrs['shapeId'])),
                            ('precipitation', 0, 2 if splash else 1))


def read_children(element, parent, scene):
    for child in element:
        if child.tag not in NODE_READERS:
            continue
        reader = NODE_READERS[child.tag]
        node = reader(child, scene) if reader is not None else None
        if node is None:
            read_children(child, parent, scene)
            continue
        parent.children.append(node)
        read_children(child, node, scene)


TYPES = {'boolean': 'bool', 'integer': 'int', 'float': 'float', 'scriptCallback': 'callback'}


def read_user_attributes(section, node_map):
    for holder in section.findall('UserAttribute'):
        node = node_map.get(to_u32(leading_int(holder.get('nodeId', 'x'))))
        if 'nodeId' not in holder.attrib or node is None:
            continue
        for attribute in holder.findall('Attribute'):
            name, kind, text = (attribute.get(k) for k in ('name', 'type', 'value'))
            if name is None or kind is None or text is None:
                continue
            kind = TYPES.get(kind, 'string')
            if kind == 'bool':
                value = '1' if text == 'true' else '0'
            elif kind == 'int':
                value = str(leading_int(text))
            elif kind == 'float':
                value = number(leading_float(text))
            else:
                value = text
            node.attributes[name] = kind + ':' + value


def dump_node(node, depth, out):
    kind, flags, change, settings = node.physics
    line = '%s%s "%s" t=%s r=%s s=%s vis=%d clip=%s/%s masks=%08x/%08x %s %x %x' % (
        '  ' * depth, node.kind, node.name, ','.join(map(number, node.t)),
        ','.join(map(number, node.r)), ','.join(map(number, node.s)), node.visible,
        number(node.clip), number(node.min_clip), node.object_mask, node.light_mask, kind,
        flags, change)
    if kind == 'body':
        line += ' cm=%d' % settings['collisionMask']
        line += ''.join(' %s' % number(settings[name]) for name, _, _ in BODY_FLOATS)
        line += ' sic=%d' % settings['solverIterationCount']
    if kind == 'joint':
        line += ''.join(' %s' % number(settings[name]) for name, _, _ in JOINT_FLOATS)
        for axis in 'XYZ':
            line += ' %s:%d%d' % (axis, settings.get('rotSet' + axis, 0),
                                  settings.get('transSet' + axis, 0))
            line += ''.join(',%s' % number(settings[p + axis]) for p, _ in AXIS_LIMITS)
    if node.lod is not None:
        line += ' lod=' + ','.join(map(number, node.lod))
    line += node.extra
    for name in sorted(node.attributes):
        line += ' [%s=%s]' % (name, node.attributes[name])
    out.append(line)
    for child in node.children:
        dump_node(child, depth + 1, out)


def dump(path):
    document = ET.parse(path).getroot()
    if document.tag != 'y3D' or document.get('version') != '1.6':
        return ''
    root, scene = None, SceneState()
    for section in document:
        if section.tag == 'Files':
            scene.files |= {to_u32(leading_int(f.get('fileId'))) for f in section.findall('File')
                            if 'fileId' in f.attrib}
        elif section.tag == 'Materials':
            scene.materials |= {to_u32(leading_int(m.get('materialId', '0')))
                                for m in section.findall('Material')} - {0}
        elif section.tag == 'Shapes':
            read_shapes(section, os.path.dirname(path), scene)
        elif section.tag == 'Dynamics':
            for system in section.findall('ParticleSystem'):
                read_particle_system(system, scene.dynamic_map)
        elif section.tag == 'Scene':
            root, scene.node_map = Node(document.get('name', '')), {}
            root.object_mask = 0xFFFFFFFF
            read_children(section, root, scene)
            scene.bind_skins()
        elif section.tag == 'UserAttributes':
            read_user_attributes(section, scene.node_map)
    if root is None:
        return ''
    out = []
    dump_node(root, 0, out)
    return '\n'.join(out) + '\n'


# The "Files", "Materials" and "Shapes" sections.

def floats_list(text, count):
    """Up to count blank-separated floats, as parseFloatArray reads them."""
    return [leading_float(piece) for piece in text.split(' ')[:count]]


def atoi(text):
    return to_u32(leading_int(text))


def c_atof(text):
    return leading_float(text.lstrip())


def color_byte(component):
    scaled = f32(component * 255.0)
    if not scaled > 0.0:
        return 0
    return 255 if scaled >= 255.0 else int(scaled)


def single_color_name(color):
    packed = sum(color_byte(c) << (8 * i) for i, c in enumerate(color))
    if packed >= 1 << 31:
        packed -= 1 << 32
    return 'gen_singleColorTexture%d' % packed


class Material:
    def __init__(self):
        self.ambient, self.specular = [1.0] * 3, [0.0] * 3
        self.cos_power, self.emissive_coeff, self.bump = 20.0, 1.0, f32(0.035)
        self.fog, self.volume_fog, self.subsequent, self.alpha = True, False, True, False
        self.reflection = [False, 256, False, 0xFFFFFFFF, 1.0, 0.5]
        self.refraction = [False, 1.0, 0.5]
        self.depth_blend = [False, 512, 0.0, 0.0, 0.0, 0xFFFFFFFF]
        self.base = self.emissive = '-'

    def line(self, material_id):
        return ('material %d amb=%s specular=%s cos=%s emc=%s bump=%s fog=%d%d%d%d refl=%d,%d,%d,%x,%s,%s '
                'refr=%d,%s,%s depth=%d,%d,%s,%s,%s,%x base=%s emissive=%s') % (
            material_id, ','.join(map(number, self.ambient)), ','.join(map(number, self.specular)),
            number(self.cos_power), number(self.emissive_coeff), number(self.bump), self.fog,
            self.volume_fog, self.subsequent, self.alpha, self.reflection[0], self.reflection[1],
            self.reflection[2], self.reflection[3], number(self.reflection[4]),
            number(self.reflection[5]), self.refraction[0], number(self.refraction[1]),
            number(self.refraction[2]), self.depth_blend[0], self.depth_blend[1],
            number(self.depth_blend[2]), number(self.depth_blend[3]), number(self.depth_blend[4]),
            self.depth_blend[5], self.base, self.emissive)


def read_material(element):
    attrs, m = element.attrib, Material()
    diffuse = emissive = None
    if 'diffuseColor' in attrs:
        diffuse = [0.0, 0.0, 0.0, 1.0]
        for i, v in enumerate(floats_list(attrs['diffuseColor'], 4)):
            diffuse[i] = v
    for i, v in enumerate(floats_list(attrs.get('ambientColor', ''), 3) if 'ambientColor' in attrs else []):
        m.ambient[i] = v
    if 'emissiveColor' in attrs:
        emissive = [0.0, 0.0, 0.0, 1.0]
        for i, v in enumerate(floats_list(attrs['emissiveColor'], 4)):
            emissive[i] = v
    if 'cosPower' in attrs:
        m.cos_power = c_atof(attrs['cosPower'])
    for i, v in enumerate(floats_list(attrs['specularColor'], 3) if 'specularColor' in attrs else []):
        m.specular[i] = v
    m.alpha = bool(true_flag(attrs, 'alphaBlending'))
    if 'emissiveCoeff' in attrs:
        m.emissive_coeff = c_atof(attrs['emissiveCoeff'])
    m.fog = false_flag(attrs, 'allowFog') is not False
    m.volume_fog = bool(true_flag(attrs, 'allowVolumeFog'))
    m.subsequent = false_flag(attrs, 'allowSubsequentPasses') is not False
    for child in element:
        a = child.attrib
        if child.tag == 'Normalmap' and 'bumpDepth' in a:
            m.bump = f32(leading_float(a['bumpDepth']) * f32(0.035))
        elif child.tag == 'Reflectionmap' and 'type' in a:
            r = m.reflection
            r[0] = True
            if 'resolution' in a:
                r[1] = atoi(a['resolution'])
            r[2] = a['type'] == 'cube'
            for key, index in (('refractiveIndex', 4), ('bumpScale', 5)):
                if key in a:
                    r[index] = leading_float(a[key])
            if 'objectMask' in a:
                r[3] = atoi(a['objectMask'])
        elif child.tag == 'Refractionmap':
            m.refraction[0] = True
            for key, index in (('coeff', 1), ('bumpScale', 2)):
                if key in a:
                    m.refraction[index] = leading_float(a[key])
        elif child.tag == 'DepthBlendmap':
            d = m.depth_blend
            d[0] = True
            if 'resolution' in a:
                d[1] = atoi(a['resolution'])
            for i, v in enumerate(floats_list(a.get('blendDistances', ''), 3) if a.get('blendDistances') else []):
                d[2 + i] = v
            if 'objectMask' in a:
                d[5] = digits(a['objectMask'])
    if emissive is not None:
        m.emissive = single_color_name(emissive)
    if diffuse is not None:
        m.base = single_color_name(diffuse)
    return m


def mesh_line(attrs, element):
    vertices = element.find('Vertices')
    count = int(vertices.get('count'))
    mask = sum(bit for name, bit in VERTEX_FLAGS if true_flag(vertices.attrib, name))
    positions = []
    for v in vertices.findall('v')[:count]:
        positions += [leading_float(x) for x in (v.get('p').split(' ') + ['', ''])[:3]]
    positions += [0.0] * (3 * count - len(positions))
    triangles = element.find('Triangles')
    indices = []
    for t in triangles.findall('t')[:int(triangles.get('count'))]:
        indices += [int(x) for x in t.get('vi').split(' ')]
    return 'shape %s mesh "%s" v=%d mask=%d i=%s p=%s' % (
        attrs['shapeId'], attrs['name'], count, mask, ','.join(map(str, indices)),
        ','.join(map(number, positions)))


PRECIPITATION = [('maxNumDrops', 100, atoi), ('boundsWidth', 80.0, leading_float),
                 ('boundsHeight', 50.0, leading_float), ('dropWidth', 0.5, leading_float),
                 ('dropHeight', 1.0, leading_float), ('dropAtlasSize', 1, atoi),
                 ('dropMinVelocity', f32(0.05), leading_float),
                 ('dropMaxVelocity', f32(0.1), leading_float),
                 ('dropMinMass', f32(0.05), leading_float), ('dropMaxMass', f32(0.1), leading_float)]


def precipitation_values(attrs):
    values = {name: (read(attrs[name]) if name in attrs else default)
              for name, default, read in PRECIPITATION}
    values['dropMinVelocity'] = min(values['dropMinVelocity'], values['dropMaxVelocity'])
    values['dropMinMass'] = min(values['dropMinMass'], values['dropMaxMass'])
    return values


def precipitation_usable(attrs):
    """The loader refuses a box or drop mass that is not positive and finite, and more than
    100000 drops."""
    values = precipitation_values(attrs)
    positive = all(0.0 < values[name] < math.inf
                   for name in ('boundsWidth', 'boundsHeight', 'dropMinMass', 'dropMaxMass'))
    return positive and to_u32(values['maxNumDrops']) <= 100000


def precipitation_line(attrs, materials):
    values = precipitation_values(attrs)
    splashes = 'splashMaterialId' in attrs and atoi(attrs['splashMaterialId']) in materials and \
        bool(true_flag(attrs, 'generateSplashes'))
    return 'shape %d precipitation "%s" %s splashes=%d materials=%d' % (
        atoi(attrs['shapeId']), attrs.get('name', 'Unknown'),
        ' '.join(str(values[n]) if isinstance(values[n], int) else number(values[n])
                 for n, _, _ in PRECIPITATION), splashes, 2 if splashes else 1)


VERTEX_FLAGS = [('normal', 1), ('uv0', 2), ('uv1', 4), ('uv2', 8), ('uv3', 16), ('color', 32),
                ('blendweights', 64), ('tangent', 128)]


def sections(path):
    document = ET.parse(path).getroot()
    if document.tag != 'y3D' or document.get('version') != '1.6':
        return ''
    files, materials, shapes = {}, {}, {}
    for section in document:
        if section.tag == 'Files':
            for f in section.findall('File'):
                if 'fileId' in f.attrib:
                    files.setdefault(atoi(f.get('fileId')), f.get('filename', ''))
        elif section.tag == 'Materials':
            for element in section.findall('Material'):
                material_id = atoi(element.get('materialId', '0'))
                if material_id != 0:
                    materials.setdefault(material_id, read_material(element))
        elif section.tag == 'Shapes':
            for element in section:
                attrs = element.attrib
                if element.tag == 'IndexedTriangleSet':
                    shapes.setdefault(digits(attrs['shapeId']), mesh_line(attrs, element))
                elif element.tag == 'NurbsCurve':
                    points = len(element.findall('cv'))
                    shapes.setdefault(digits(attrs['shapeId']), 'shape %s curve "%s" points=%d closed=%d' % (
                        attrs['shapeId'], attrs['name'], points, attrs.get('form') != 'open'))
                elif element.tag == 'Precipitation' and atoi(attrs['dropMaterialId']) in materials \
                        and precipitation_usable(attrs):
                    shapes.setdefault(atoi(attrs['shapeId']), precipitation_line(attrs, materials))
    out = ['file %d %s' % item for item in sorted(files.items())]
    out += [m.line(i) for i, m in sorted(materials.items())]
    out += [line for _, line in sorted(shapes.items())]
    return '\n'.join(out) + '\n' if out else ''


def random_material(rng, section, material_id):
    choices = {
        'diffuseColor': lambda: ' '.join(rng.choice(COLORS) for _ in range(rng.randrange(1, 5))),
        'ambientColor': lambda: ' '.join(rng.choice(COLORS) for _ in range(rng.randrange(1, 4))),
        'emissiveColor': lambda: ' '.join(rng.choice(COLORS) for _ in range(rng.randrange(1, 5))),
        'specularColor': lambda: ' '.join(rng.choice(COLORS) for _ in range(rng.randrange(1, 4))),
        'cosPower': lambda: rng.choice(FLOATS), 'emissiveCoeff': lambda: rng.choice(FLOATS),
        'alphaBlending': lambda: rng.choice(FLAGS), 'allowFog': lambda: rng.choice(FLAGS),
        'allowVolumeFog': lambda: rng.choice(FLAGS),
        'allowSubsequentPasses': lambda: rng.choice(FLAGS),
    }
    attrs = {'name': 'm%d' % material_id, 'materialId': rng.choice([str(material_id), ' %d' % material_id, '%d.5' % material_id])}
    for name in rng.sample(sorted(choices), rng.randrange(0, 8)):
        attrs[name] = choices[name]()
    element = ET.SubElement(section, 'Material', attrs)
    if rng.random() < 0.5:
        ET.SubElement(element, 'Normalmap', {'bumpDepth': rng.choice(FLOATS)})
    if rng.random() < 0.4:
        ET.SubElement(element, 'Reflectionmap', {
            'type': rng.choice(['cube', 'planar', 'Cube']), 'resolution': rng.choice(INTEGERS),
            'refractiveIndex': rng.choice(FLOATS), 'objectMask': rng.choice(INTEGERS)})
    if rng.random() < 0.3:
        ET.SubElement(element, 'Refractionmap', {'coeff': rng.choice(FLOATS), 'bumpScale': rng.choice(FLOATS)})
    if rng.random() < 0.3:
        ET.SubElement(element, 'DepthBlendmap', {
            'resolution': rng.choice(INTEGERS), 'objectMask': rng.choice(MASKS[1:2] + ['5x', '12']),
            'blendDistances': ' '.join(rng.choice(FLOATS) for _ in range(rng.randrange(1, 4)))})


def random_shapes(rng, section, shape_ids):
    for shape_id in shape_ids:
        kind = rng.choice(['mesh', 'mesh', 'curve', 'precipitation'])
        if kind == 'mesh':
            element = ET.SubElement(section, 'IndexedTriangleSet', {
                'name': 's%d' % shape_id, 'shapeId': str(shape_id), 'isOptimized': 'true'})
            count = rng.randrange(3, 7)
            flags = {name: 'true' for name in rng.sample(['normal', 'uv0', 'color'], rng.randrange(0, 3))}
            vertices = ET.SubElement(element, 'Vertices', dict(flags, count=str(count)))
            for _ in range(rng.randrange(count, count + 2)):
                attributes = {'p': random_vector(rng), 'n': '0 1 0', 't0': '0.5 0.25', 'c': '1 0 0'}
                ET.SubElement(vertices, 'v', attributes)
            triangles = rng.randrange(1, 4)
            list_ = ET.SubElement(element, 'Triangles', {'count': str(triangles)})
            for _ in range(triangles + rng.randrange(0, 2)):
                ET.SubElement(list_, 't', {'vi': ' '.join(str(rng.randrange(count)) for _ in range(3))})
        elif kind == 'curve':
            element = ET.SubElement(section, 'NurbsCurve', {
                'name': 'c%d' % shape_id, 'shapeId': str(shape_id), 'form': rng.choice(['open', 'closed'])})
            for _ in range(rng.randrange(2, 6)):
                ET.SubElement(element, 'cv', {'c': random_vector(rng)})
        else:
            attrs = {'name': 'p%d' % shape_id, 'shapeId': str(shape_id), 'dropMaterialId': '1'}
            for name, _, _ in PRECIPITATION[:6]:
                if rng.random() < 0.3:
                    attrs[name] = rng.choice(FLOATS[2:] if 'Size' not in name and 'Num' not in name else INTEGERS)
            # Minimum and maximum in order: the reverse is reported and corrected.
            for pair in (PRECIPITATION[6:8], PRECIPITATION[8:10]):
                if rng.random() < 0.4:
                    low, high = sorted(rng.sample(FLOATS[2:], 2), key=float)
                    attrs[pair[0][0]], attrs[pair[1][0]] = low, high
            ET.SubElement(section, 'Precipitation', attrs)


COLORS = ['0', '0.25', '0.5', '1', '2', '-1']
FLOATS = ['-3', '-0.5', '0', '0.25', '1', '2.5', '10', '100', '-0.125']
FLAGS = ['true', 'TRUE', 'True', 'false', 'False', 'FALSE', '0', '1', 'yes']
MASKS = ['0x10', '16', '010', '0', '255', '0xFFFFFFFF', '4294967295', '7']
INTEGERS = ['12', '-7', ' 42', '3.9', 'abc', '+5', '0']
USER_FLOATS = ['2.5', '-0.25', 'abc', '1e2', '7']
USER_TYPES = ['boolean', 'integer', 'float', 'string', 'text', 'scriptCallback']


def random_vector(rng):
    return ' '.join(rng.choice(FLOATS) for _ in range(rng.choice([1, 2, 3, 3, 3])))


def random_group_attributes(rng, ids):
    attrs = {}
    if rng.random() < 0.9:
        attrs['name'] = 'n%d' % rng.randrange(1000)
    choices = {
        'translation': lambda: random_vector(rng), 'rotation': lambda: random_vector(rng),
        'scale': lambda: random_vector(rng), 'visibility': lambda: rng.choice(FLAGS),
        'clipDistance': lambda: rng.choice(FLOATS), 'minClipDistance': lambda: rng.choice(FLOATS),
        'objectMask': lambda: rng.choice(MASKS), 'lightMask': lambda: rng.choice(MASKS),
        'nodeId': lambda: str(rng.choice(ids)), 'refId': lambda: str(rng.choice(ids)),
        'lodDistance': lambda: ' '.join(rng.choice(FLOATS[3:]) for _ in range(rng.randrange(1, 6))),
        'static': lambda: rng.choice(FLAGS), 'dynamic': lambda: rng.choice(FLAGS),
        'kinematic': lambda: rng.choice(FLAGS), 'compound': lambda: rng.choice(FLAGS),
        'compoundChild': lambda: rng.choice(FLAGS), 'collision': lambda: rng.choice(FLAGS),
        'trigger': lambda: rng.choice(FLAGS), 'collisionMask': lambda: rng.choice(INTEGERS),
        'solverIterationCount': lambda: rng.choice(INTEGERS), 'joint': lambda: rng.choice(FLAGS),
        'breakableJoint': lambda: rng.choice(FLAGS),
    }
    for name, _, _ in BODY_FLOATS + JOINT_FLOATS:
        choices[name] = lambda: rng.choice(FLOATS)
    for name, _ in JOINT_FLAGS:
        choices[name] = lambda: rng.choice(FLAGS)
    for axis in 'XYZ':
        for prefix, _ in AXIS_LIMITS:
            choices[prefix + axis] = lambda: rng.choice(FLOATS)
    for name in rng.sample(sorted(choices), rng.randrange(0, 12)):
        attrs[name] = choices[name]()
    return attrs


def random_common_attributes(rng, ids):
    attrs = {}
    for name, make in (('translation', random_vector), ('rotation', random_vector),
                       ('visibility', lambda r: r.choice(FLAGS)),
                       ('objectMask', lambda r: r.choice(MASKS)),
                       ('nodeId', lambda r: str(r.choice(ids))),
                       ('static', lambda r: r.choice(FLAGS))):
        if rng.random() < 0.3:
            attrs[name] = make(rng)
    return attrs


def maybe(rng, attrs, name, values):
    if rng.random() < 0.4:
        attrs[name] = rng.choice(values)


def random_camera_attributes(rng, ids):
    attrs = random_common_attributes(rng, ids)
    for name in ('name', 'fov', 'nearClip', 'farClip'):
        if rng.random() < 0.9:
            attrs[name] = 'c%d' % rng.randrange(100) if name == 'name' else rng.choice(FLOATS)
    return attrs


def random_light_attributes(rng, ids):
    attrs = random_common_attributes(rng, ids)
    if rng.random() < 0.95:
        attrs['name'] = 'l%d' % rng.randrange(100)
    maybe(rng, attrs, 'type', ['point', 'SPOT', 'spot', 'Directional', 'ambient', 'area'])
    for name in ('diffuseColor', 'specularColor'):
        if rng.random() < 0.4:
            attrs[name] = random_vector(rng)
    for name in ('emitDiffuse', 'emitSpecular', 'castShadowMap', 'shadowPerspective'):
        maybe(rng, attrs, name, FLAGS)
    for name, _ in SHADOW_FLOATS + [('range', 0), ('coneAngle', 0), ('dropOff', 0)]:
        maybe(rng, attrs, name, FLOATS)
    for name in ('depthMapResolution', 'numShadowMapSplits', 'decayRate'):
        maybe(rng, attrs, name, INTEGERS)
    maybe(rng, attrs, 'affectedLightMasks', MASKS)
    return attrs


def random_dynamic_attributes(rng, ids, dynamic_ids):
    attrs = random_common_attributes(rng, ids)
    attrs['name'] = 'd%d' % rng.randrange(100)
    attrs['dynamicId'] = str(rng.choice(dynamic_ids))
    for name in ('castsShadows', 'receiveShadows'):
        maybe(rng, attrs, name, FLAGS)
    maybe(rng, attrs, 'emitterShapeNodeId', [str(i) for i in ids])
    return attrs


def random_shape_attributes(rng, ids, shape_ids):
    attrs = random_common_attributes(rng, ids)
    attrs['name'] = 's%d' % rng.randrange(100)
    attrs['shapeId'] = str(rng.choice(shape_ids))
    for name in ('castsShadows', 'receiveShadows', 'nonRenderable', 'buildNavMesh'):
        maybe(rng, attrs, name, FLAGS)
    maybe(rng, attrs, 'buildNavMeshMask', INTEGERS + ['300'])
    maybe(rng, attrs, 'materialIds', ['1', '1,1', ''])
    return attrs


def add_groups(rng, parent, depth, ids, budget, prototypes):
    dynamic_ids, shape_ids = prototypes
    kinds = ['TransformGroup'] * 6 + ['Camera', 'Light'] + (['Dynamic'] if dynamic_ids else []) + \
        (['Shape'] * 2 if shape_ids else [])
    for _ in range(rng.randrange(1 if depth == 0 else 0, 4)):
        if budget[0] <= 0:
            return
        budget[0] -= 1
        kind = rng.choice(kinds)
        attrs = {'TransformGroup': lambda: random_group_attributes(rng, ids),
                 'Camera': lambda: random_camera_attributes(rng, ids),
                 'Light': lambda: random_light_attributes(rng, ids),
                 'Dynamic': lambda: random_dynamic_attributes(rng, ids, dynamic_ids),
                 'Shape': lambda: random_shape_attributes(rng, ids, shape_ids)}[kind]()
        group = ET.SubElement(parent, kind, attrs)
        if depth < 4:
            add_groups(rng, group, depth + 1, ids, budget, prototypes)


def random_particle_systems(rng, document):
    section = ET.SubElement(document, 'Dynamics')
    dynamic_ids = []
    for _ in range(rng.randrange(0, 4)):
        attrs = {}
        maybe(rng, attrs, 'name', ['sparks', 'dust', 'smoke'])
        if rng.random() < 0.8:
            attrs['dynamicId'] = str(rng.randrange(1, 5))
            dynamic_ids.append(int(attrs['dynamicId']))
        maybe(rng, attrs, 'maxCount', INTEGERS)
        maybe(rng, attrs, 'maxEmit', INTEGERS)
        maybe(rng, attrs, 'textureAtlasSize', INTEGERS)
        for name, _ in PARTICLE_FLOATS:
            maybe(rng, attrs, name, FLOATS)
        for name in PARTICLE_FLAGS + [name for name, _ in DESTRUCTION_FLAGS]:
            maybe(rng, attrs, name, FLAGS)
        system = ET.SubElement(section, 'ParticleSystem', attrs)
        for _ in range(rng.randrange(0, 3)):
            ET.SubElement(system, 'Gravity', {'force': random_vector(rng)})
        if rng.random() < 0.3:
            ET.SubElement(system, 'Air', {'velocity': '0 0 0'})
    return dynamic_ids


def random_scene(rng):
    document = ET.Element('y3D', {'name': 'scene%d' % rng.randrange(100), 'version': '1.6'})
    ids = list(range(1, 12))
    files = ET.SubElement(document, 'Files')
    for file_id in rng.sample(range(1, 6), rng.randrange(0, 4)):
        attrs = {'fileId': str(file_id), 'filename': rng.choice(['t/a.dds', 'x.png', 'shared/s.xml'])}
        if rng.random() < 0.3:
            attrs['relativePath'] = rng.choice(['false', 'FALSE', 'no'])
        ET.SubElement(files, 'File', attrs)
    materials = ET.SubElement(document, 'Materials')
    for material_id in range(1, rng.randrange(2, 5)):
        random_material(rng, materials, material_id)
    shape_ids = rng.sample(range(1, 9), rng.randrange(0, 5))
    random_shapes(rng, ET.SubElement(document, 'Shapes'), shape_ids)
    dynamic_ids = random_particle_systems(rng, document)
    scene = ET.SubElement(document, 'Scene')
    add_groups(rng, scene, 0, ids, [40], (dynamic_ids, shape_ids))
    section = ET.SubElement(document, 'UserAttributes')
    for _ in range(rng.randrange(0, 6)):
        holder = ET.SubElement(section, 'UserAttribute', {'nodeId': str(rng.choice(ids))})
        for _ in range(rng.randrange(1, 4)):
            kind = rng.choice(USER_TYPES)
            value = {'boolean': lambda: rng.choice(FLAGS), 'integer': lambda: rng.choice(INTEGERS),
                     'float': lambda: rng.choice(USER_FLOATS)}.get(kind, lambda: 'v%d' % rng.randrange(9))()
            ET.SubElement(holder, 'Attribute', {'name': rng.choice(['a', 'b', 'onCreate']),
                                                'type': kind, 'value': value})
    return ET.ElementTree(document)


def main():
    if sys.argv[1] in ('dump', 'sections'):
        sys.stdout.write((dump if sys.argv[1] == 'dump' else sections)(sys.argv[2]))
        return
    folder, count, seed = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    for i in range(count):
        path = '%s/scene_%d.y3d' % (folder, i)
        random_scene(rng).write(path, encoding='utf-8', xml_declaration=True)
        with open('%s/scene_%d.dump' % (folder, i), 'w') as out:
            out.write(dump(path))
        with open('%s/scene_%d.sections' % (folder, i), 'w') as out:
            out.write(sections(path))


if __name__ == '__main__':
    main()
