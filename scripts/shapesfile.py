"""Writes and reads the binary external shapes file of Y3D scenes.

All numbers are big-endian. The file: a header word whose low byte is the format version
(2), a record count, then records of a type (1 mesh, 2 curve, 3 navigation mesh, anything
else is skipped), a payload size and the payload. Meshes, curves and navigation meshes are
plain dicts; dump() prints what a reader found in a fixed text form.
"""

import struct

MESH, CURVE, NAVIGATION_MESH = 1, 2, 3
NORMAL, COLOR, SKIN = 1, 32, 64


def texcoord_bit(s):
    return 2 << s


def f32(x):
    """x rounded to a 32-bit float."""
    return struct.unpack('>f', struct.pack('>f', x))[0]


def _words(fmt, values):
    return struct.pack('>%d%s' % (len(values), fmt), *values)


def _name(name, shape_id):
    raw = name.encode()
    return struct.pack('>I', len(raw)) + raw + b'\0' * (-len(raw) % 4) + struct.pack('>I', shape_id)


def mesh_payload(m):
    v = m['vertex_count']
    out = _name(m['name'], m['id']) + _words('f', list(m['centre']) + [m['radius']])
    out += struct.pack('>4I', len(m['indices']), len(m['subsets']), v, m['mask'])
    for subset in m['subsets']:
        out += _words('I', subset)
    if v <= 65536:
        out += _words('H', m['indices']) + b'\0\0' * (len(m['indices']) % 2)
    else:
        out += _words('I', m['indices'])
    out += _words('f', m['positions'])
    if m['mask'] & NORMAL:
        out += _words('f', m['normals'])
    for s in range(4):
        if m['mask'] & texcoord_bit(s):
            out += _words('f', m['texcoords'][s])
    if m['mask'] & COLOR:
        out += _words('f', m['colors'])
    if m['mask'] & SKIN:
        out += _words('f', m['weights']) + bytes(m['blend_indices'])
    trailing = m.get('trailing', [])
    out += struct.pack('>I', len(trailing))
    for flags, data in trailing:
        out += struct.pack('>I', flags) + (b'\x11' * 12 if flags & 4 else b'')
        out += struct.pack('>I', len(data)) + data
    return out


def curve_payload(c):
    points = [x for p in c['points'] for x in p]
    return _name(c['name'], c['id']) + struct.pack('>2I', c['form'], len(c['points'])) + _words('f', points)


def navigation_mesh_payload(n):
    out = _name(n['name'], n['id']) + _words('f', [n['cell_size'], n['cell_height']] + list(n['min']) + list(n['max']))
    out += struct.pack('>3I', len(n['vertices']), len(n['polygons']), n['index_capacity'])
    out += _words('f', [x for p in n['vertices'] for x in p])
    for vertices, neighbours in n['polygons']:
        out += struct.pack('>I', len(vertices)) + _words('H', vertices) + _words('H', neighbours)
    return out


PAYLOADS = {MESH: mesh_payload, CURVE: curve_payload, NAVIGATION_MESH: navigation_mesh_payload}


def write(path, records, version=2):
    """records: (type, dict) pairs, or (type, raw payload bytes) for any type."""
    with open(path, 'wb') as f:
        f.write(struct.pack('>2I', version, len(records)))
        for kind, content in records:
            payload = content if isinstance(content, bytes) else PAYLOADS[kind](content)
            f.write(struct.pack('>2I', kind, len(payload)) + payload)


class _Cursor:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt, count=1):
        size = struct.calcsize('>%d%s' % (count, fmt))
        if self.at + size > len(self.data):
            raise ValueError('payload too short')
        values = struct.unpack_from('>%d%s' % (count, fmt), self.data, self.at)
        self.at += size
        return list(values)

    def raw(self, count):
        if self.at + count > len(self.data):
            raise ValueError('payload too short')
        self.at += count
        return self.data[self.at - count:self.at]

    def name(self):
        length = self.take('I')[0]
        name = self.raw(length).decode('latin-1')
        self.raw(-length % 4)
        return name, self.take('I')[0]


def read_mesh(c):
    m = {}
    m['name'], m['id'] = c.name()
    centre_radius = c.take('f', 4)
    m['centre'], m['radius'] = centre_radius[:3], centre_radius[3]
    index_count, subset_count, v, mask = c.take('I', 4)
    m['vertex_count'], m['mask'] = v, mask
    m['subsets'] = [c.take('I', 4) for _ in range(subset_count)]
    if v <= 65536:
        m['indices'] = c.take('H', index_count)
        c.raw(2 * (index_count % 2))
    else:
        m['indices'] = c.take('I', index_count)
    m['positions'] = c.take('f', 3 * v)
    m['normals'] = c.take('f', 3 * v) if mask & NORMAL else []
    m['texcoords'] = [c.take('f', 2 * v) if mask & texcoord_bit(s) else [] for s in range(4)]
    m['colors'] = c.take('f', 3 * v) if mask & COLOR else []
    m['weights'] = c.take('f', 4 * v) if mask & SKIN else []
    m['blend_indices'] = list(c.raw(4 * v)) if mask & SKIN else []
    for _ in range(c.take('I')[0]):
        flags = c.take('I')[0]
        if flags & 4:
            c.raw(12)
        c.raw(c.take('I')[0])
    return m


def read_curve(c):
    name, shape_id = c.name()
    form, count = c.take('I', 2)
    values = c.take('f', 3 * count)
    return {'name': name, 'id': shape_id, 'form': form,
            'points': [values[3 * i:3 * i + 3] for i in range(count)]}


def read_navigation_mesh(c):
    n = {}
    n['name'], n['id'] = c.name()
    values = c.take('f', 8)
    n['cell_size'], n['cell_height'], n['min'], n['max'] = values[0], values[1], values[2:5], values[5:8]
    vertex_count, polygon_count, capacity = c.take('I', 3)
    n['vertices'] = [c.take('f', 3) for _ in range(vertex_count)]
    n['polygons'], used = [], 0
    for _ in range(polygon_count):
        count = c.take('I')[0]
        vertices, neighbours = c.take('H', count), c.take('H', count)
        if used + count <= capacity:  # the mesh keeps what fits its index capacity
            n['polygons'].append((vertices, neighbours))
            used += count
    return n


READERS = {MESH: read_mesh, CURVE: read_curve, NAVIGATION_MESH: read_navigation_mesh}


def read(path):
    """(type, dict) per record of a known type; damaged records are left out."""
    with open(path, 'rb') as f:
        data = f.read()
    header, count = struct.unpack_from('>2I', data)
    if header & 0xFF != 2:
        return []
    records, at = [], 8
    for _ in range(count):
        kind, size = struct.unpack_from('>2I', data, at)
        payload = data[at + 8:at + 8 + size]
        at += 8 + size
        if kind in READERS:
            try:
                records.append((kind, READERS[kind](_Cursor(payload))))
            except ValueError:
                pass
    return records


def _floats(values):
    return ' '.join('%.9g' % x for x in values)


def dump(records):
    lines = []
    for kind, r in records:
        if kind == MESH:
            lines.append('mesh %s %d %s v=%d mask=%d' % (r['name'], r['id'], _floats(r['centre'] + [r['radius']]),
                                                         r['vertex_count'], r['mask']))
            lines += ['subset ' + ' '.join(map(str, s)) for s in r['subsets']]
            lines.append('indices ' + ' '.join(map(str, r['indices'])))
            lines.append('positions ' + _floats(r['positions']))
            lines.append('normals ' + _floats(r['normals']))
            lines += ['uv%d %s' % (s, _floats(r['texcoords'][s])) for s in range(4)]
            lines.append('colors ' + _floats(r['colors']))
            lines.append('weights ' + _floats(r['weights']))
            lines.append('blend ' + ' '.join(map(str, r['blend_indices'])))
        elif kind == CURVE:
            lines.append('curve %s %d closed=%d %s' % (r['name'], r['id'], r['form'] == 1,
                                                       _floats([x for p in r['points'] for x in p])))
        else:
            lines.append('navmesh %s %d %s' % (r['name'], r['id'],
                                               _floats([r['cell_size'], r['cell_height']] + r['min'] + r['max'])))
            lines.append('vertices ' + _floats([x for p in r['vertices'] for x in p]))
            lines += ['polygon %s / %s' % (' '.join(map(str, v)), ' '.join(map(str, n))) for v, n in r['polygons']]
    return '\n'.join(lines) + '\n'
