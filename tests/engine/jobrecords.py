#!/usr/bin/env python3
"""Independent reader and writer of the job file's records and archives, for
the engine's tests: the layouts are written here from the documented offsets
with Python's struct, never from our encoders.

pack KIND JSON       -> hex of the record
unpack KIND HEX      -> JSON of the fields
inspect PATH         -> JSON: members (name, size, stored, is_dir) and decoded records
build PATH JSON      -> writes a zip: {"members": [[name, hex, options]...]}
                        options: symlink, deflate, repeat (the bytes n times),
                        zeros (that many zero bytes after them)
"""
import json
import struct
import sys
import zipfile

FORMAT = '<B100siii'           # 113 bytes
OPTIONS_HEAD = '<BBBB4s'       # 8
OPTIONS_TAIL = '<iBBBiiBBBBiiiiiB'  # 41
DIB = '<iiBB7f5i'              # 58
OVERLAY = '<4iB3xiiB255siB3xiIiiIII'  # 320
assert struct.calcsize(FORMAT) == 113
assert struct.calcsize(OPTIONS_HEAD) + 226 + struct.calcsize(OPTIONS_TAIL) == 274
assert struct.calcsize(DIB) == 58
assert struct.calcsize(OVERLAY) == 320

OPT_TAIL_FIELDS = ['Copies', 'Collate', 'PrintableArea', 'Poster', 'SheetsAcross', 'SheetsDown',
                   'OriginalFixed', 'OriginalLocked', 'CopyFixed', 'CopyLocked', 'BrightnessValue',
                   'ContrastValue', 'SaturationValue', 'GammaValue', 'SharpnessValue', 'PictureFormat']
DIB_FIELDS = ['OriginX', 'OriginY', 'FrameOnly', 'ScanAdjusted', 'ScanBrightness', 'ScanContrast',
              'BrightnessFactor', 'ContrastFactor', 'SaturationFactor', 'GammaExponent', 'SharpnessFactor',
              'BrightnessValue', 'ContrastValue', 'SaturationValue', 'GammaValue', 'SharpnessValue']


def pack_format(f):
    name = f['Name'].encode('cp1252')
    return struct.pack(FORMAT, f.get('NameLength', len(name)), name, f['Width'], f['Height'], f['AspectGroup'])


def unpack_format(b):
    n, name, w, h, g = struct.unpack(FORMAT, b)
    return {'Name': name[:min(n, 100)].decode('cp1252'), 'Width': w, 'Height': h, 'AspectGroup': g}


def pack(kind, v):
    if kind == 'options':
        return (struct.pack(OPTIONS_HEAD, v['Mirror'], v['Rotate'], v['ColorDepth'], v['Quality'],
                            bytes.fromhex(v.get('Reserved', '00000000')))
                + pack_format(v['OriginalFormat']) + pack_format(v['CopyFormat'])
                + struct.pack(OPTIONS_TAIL, *[v[k] for k in OPT_TAIL_FIELDS]))
    if kind == 'dib':
        return struct.pack(DIB, *[v[k] for k in DIB_FIELDS])
    if kind == 'overlay':
        name = v['FontName'].encode('cp1252')
        return struct.pack(OVERLAY, *v['Rect'], v['Kind'], v['Color'], v['Border'], len(name), name,
                           v['FontSize'], v['FontStyle'], v['FontColor'], v.get('FontRef', 0), v['Rotation'],
                           v['Alignment'], 0, 0, 0)
    if kind == 'tiles':
        return b''.join(struct.pack('<4i', *t) for t in v)
    raise SystemExit('unknown kind ' + kind)


def unpack(kind, b):
    if kind == 'options':
        assert len(b) == 274
        m, r, c, q, res = struct.unpack_from(OPTIONS_HEAD, b, 0)
        out = {'Mirror': m, 'Rotate': r, 'ColorDepth': c, 'Quality': q, 'Reserved': res.hex(),
               'OriginalFormat': unpack_format(b[8:121]), 'CopyFormat': unpack_format(b[121:234])}
        out.update(zip(OPT_TAIL_FIELDS, struct.unpack_from(OPTIONS_TAIL, b, 234)))
        return out
    if kind == 'dib':
        assert len(b) % 58 == 0
        return [dict(zip(DIB_FIELDS, struct.unpack_from(DIB, b, i))) for i in range(0, len(b), 58)]
    if kind == 'overlay':
        (l, t, rr, bb, kind_, color, border, n, name, size, style, fcolor, fref, rot, align,
         lines, sb, pb) = struct.unpack(OVERLAY, b)
        return {'Rect': [l, t, rr, bb], 'Kind': kind_, 'Color': color, 'Border': border,
                'FontName': name[:n].decode('cp1252'), 'FontSize': size, 'FontStyle': style,
                'FontColor': fcolor, 'Rotation': rot, 'Alignment': align}
    if kind == 'extrect':
        (count,) = struct.unpack_from('<i', b, 0)
        assert len(b) == 4 + 320 * count
        return {'Count': count, 'Objects': [unpack('overlay', b[4 + 320 * i:4 + 320 * (i + 1)])
                                            for i in range(count)]}
    if kind == 'tiles':
        assert len(b) % 16 == 0
        return [list(struct.unpack_from('<4i', b, i)) for i in range(0, len(b), 16)]
    raise SystemExit('unknown kind ' + kind)


def inspect(path):
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        out = {'members': [], 'records': {}}
        for i in z.infolist():
            out['members'].append({'name': i.filename, 'size': i.file_size,
                                   'stored': i.compress_type == zipfile.ZIP_STORED, 'is_dir': i.is_dir()})
        names = z.namelist()
        for member, kind in (('OPTIONS.DAT', 'options'), ('DIB.DAT', 'dib'), ('EXTRECT.DAT', 'extrect'),
                             ('ORIG.DAT', 'tiles'), ('KOPIE.DAT', 'tiles')):
            if member in names:
                out['records'][member] = unpack(kind, z.read(member))
        for n in names:
            if n.endswith('.EXT') or n == 'VERSION.DAT':
                out['records'][n] = z.read(n).decode('cp1252')
        return out


def build(path, shape):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:
        for name, hexdata, *rest in shape['members']:
            opts = rest[0] if rest else {}
            info = zipfile.ZipInfo(name)
            if opts.get('symlink'):
                info.external_attr = (0o120777 << 16)
            if opts.get('deflate'):
                info.compress_type = zipfile.ZIP_DEFLATED
            data = bytes.fromhex(hexdata) * opts.get('repeat', 1)
            zeros = opts.get('zeros', 0)
            if not zeros:
                z.writestr(info, data)
                continue
            # The bytes, then that many zeros, streamed: a member of
            # gigabytes never sits in memory here.
            with z.open(info, 'w', force_zip64=True) as out:
                out.write(data)
                chunk = bytes(1 << 20)
                while zeros > 0:
                    out.write(chunk[:min(zeros, len(chunk))])
                    zeros -= len(chunk)


def main():
    cmd = sys.argv[1]
    if cmd == 'pack':
        print(pack(sys.argv[2], json.loads(sys.argv[3])).hex())
    elif cmd == 'unpack':
        print(json.dumps(unpack(sys.argv[2], bytes.fromhex(sys.argv[3]))))
    elif cmd == 'inspect':
        print(json.dumps(inspect(sys.argv[2])))
    elif cmd == 'build':
        build(sys.argv[2], json.loads(sys.stdin.read()))
    else:
        raise SystemExit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
