#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target: OUTDIR/<target>/<seed>.

The seeds are small, valid inputs of each target's kind (pictures, job files,
profile files), made here by Pillow and Python's own modules, never by the
program's writers, so that a fault the program's writers share with its
readers is not built into the seeds. Both the libFuzzer build and the smoke
runs of the sanitizer build start from them:

    python3 fuzz/make_seeds.py seeds && ./fuzz_jpeg seeds/fuzz_jpeg
"""
import io
import os
import struct
import sys
import zipfile

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'engine'))
import jobrecords  # noqa: E402  the job records' layouts, written from the documented offsets


def picture(w, h, mode='RGB'):
    im = Image.new('RGB', (w, h))
    im.putdata([((x * 40) % 256, (y * 60) % 256, ((x + y) * 25) % 256) for y in range(h) for x in range(w)])
    return im if mode == 'RGB' else im.convert(mode)


def saved(im, fmt, **options):
    out = io.BytesIO()
    im.save(out, fmt, **options)
    return out.getvalue()


# ---- pictures ----------------------------------------------------------------

def jpegs():
    return {
        'baseline.jpg': saved(picture(16, 16), 'JPEG', quality=90),
        'grey.jpg': saved(picture(8, 8, 'L'), 'JPEG', quality=75),
        'progressive.jpg': saved(picture(24, 16), 'JPEG', quality=80, progressive=True),
        'subsampled.jpg': saved(picture(17, 9), 'JPEG', quality=60, subsampling=2, dpi=(300, 300)),
        'cmyk.jpg': saved(picture(8, 8, 'CMYK'), 'JPEG', quality=90),
    }


def rle8_bmp():
    # 4 x 2 pixels: a run, a literal run, end of line; a run, end of picture.
    pixels = bytes([4, 1, 0, 0,
                    0, 4, 2, 3, 2, 3, 0, 0,
                    4, 1, 0, 1])
    palette = b''.join(bytes((i * 60 % 256, i * 90 % 256, i * 30 % 256, 0)) for i in range(4))
    info = struct.pack('<IiiHHIIiiII', 40, 4, 2, 1, 8, 1, len(pixels), 2835, 2835, 4, 0)
    offset = 14 + len(info) + len(palette)
    return struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset) + info + palette + pixels


def bitfields16_bmp():
    # 3 x 2 pixels, 5-6-5, rows padded to 4 bytes.
    rows = b''.join(struct.pack('<3H', *((y * 3 + x) * 0x1234 & 0xFFFF for x in range(3))) + b'\0\0'
                    for y in range(2))
    info = struct.pack('<IiiHHIIiiII', 40, 3, 2, 1, 16, 3, len(rows), 0, 0, 0, 0)
    masks = struct.pack('<3I', 0xF800, 0x07E0, 0x001F)
    offset = 14 + len(info) + len(masks)
    return struct.pack('<2sIHHI', b'BM', offset + len(rows), 0, 0, offset) + info + masks + rows


def bmps():
    return {
        'rgb.bmp': saved(picture(5, 3), 'BMP'),
        'palette.bmp': saved(picture(4, 4).convert('P'), 'BMP'),
        'mono.bmp': saved(picture(9, 3, '1'), 'BMP'),
        'rle8.bmp': rle8_bmp(),
        'bitfields16.bmp': bitfields16_bmp(),
    }


def tiffs():
    return {
        'rgb.tif': saved(picture(5, 3), 'TIFF', dpi=(200, 200)),
        'grey_packbits.tif': saved(picture(7, 5, 'L'), 'TIFF', compression='packbits'),
        'rgb_lzw.tif': saved(picture(6, 4), 'TIFF', compression='tiff_lzw'),
        'mono.tif': saved(picture(9, 3, '1'), 'TIFF'),
        'palette.tif': saved(picture(4, 4).convert('P'), 'TIFF'),
    }


def strip_of(tiff):
    im = Image.open(io.BytesIO(tiff))
    offset, count = im.tag_v2[273][0], im.tag_v2[279][0]
    return tiff[offset:offset + count]


def coders():
    # First byte: bit 0 the coder (1 LZW), the rest the destination size / 37.
    packbits = bytes([2, 0x61, 0x62, 0x63, 0xFD, 0x78, 0x80, 0x01, 0x79, 0x7A])
    return {
        'packbits_empty': bytes([0]),
        'lzw_empty': bytes([1]),
        'packbits': bytes([4 << 1]) + packbits,
        'lzw_strip': bytes([(40 << 1) | 1]) + strip_of(tiffs()['rgb_lzw.tif']),
        'packbits_strip': bytes([20 << 1]) + strip_of(tiffs()['grey_packbits.tif']),
    }


def pagepictures():
    # Colour mode, flags, five sliders, two scales; then the DIB block.
    out = {}
    for i, (name, bmp) in enumerate(sorted(bmps().items())):
        head = bytes([i % 6, i * 37 % 256, 50, 20 + i, 80, 50, 10 * i, 60, 90 - i])
        out[name.replace('.bmp', '')] = head + bmp[14:]
    return out


def writers():
    # Depth index, width - 1, height - 1, compression and strip bits; then fill.
    fill = bytes(range(7, 256, 3))
    return {'depth%d' % d: bytes([d, 5 + d, 3, d * 5 % 256]) + fill for d in range(6)}


# ---- job files ---------------------------------------------------------------

def paper(name, w, h):
    return {'Name': name, 'Width': w, 'Height': h, 'AspectGroup': 1}


def options(picture_format):
    v = {'Mirror': 0, 'Rotate': 0, 'ColorDepth': 4, 'Quality': 1,
         'OriginalFormat': paper('A4 (210 x 297 mm)', 21000, 29700),
         'CopyFormat': paper('A4 (210 x 297 mm)', 21000, 29700),
         'Copies': 1, 'Collate': 0, 'PrintableArea': 0, 'Poster': 0, 'SheetsAcross': 1, 'SheetsDown': 1,
         'OriginalFixed': 0, 'OriginalLocked': 0, 'CopyFixed': 0, 'CopyLocked': 0, 'BrightnessValue': 50,
         'ContrastValue': 50, 'SaturationValue': 50, 'GammaValue': 50, 'SharpnessValue': 50,
         'PictureFormat': picture_format}
    return jobrecords.pack('options', v)


def settings(n):
    one = {'OriginX': 0, 'OriginY': 0, 'FrameOnly': 0, 'ScanAdjusted': 0, 'ScanBrightness': 0.0,
           'ScanContrast': 1.0, 'BrightnessFactor': 0.0, 'ContrastFactor': 1.0, 'SaturationFactor': 1.0,
           'GammaExponent': 1.0, 'SharpnessFactor': 0.0, 'BrightnessValue': 50, 'ContrastValue': 50,
           'SaturationValue': 50, 'GammaValue': 50, 'SharpnessValue': 50}
    return b''.join(jobrecords.pack('dib', one) for _ in range(n))


def overlay(kind, rect):
    return jobrecords.pack('overlay', {'Rect': rect, 'Kind': kind, 'Color': -1 if kind == 3 else 0x00FFFF,
                                       'Border': 0, 'FontName': 'Arial', 'FontSize': 24, 'FontStyle': 1,
                                       'FontColor': 0, 'Rotation': 0, 'Alignment': 1})


def job_members(picture_format, pictures):
    ext = {0: 'JPG', 3: 'TIF', 4: 'BMP'}[picture_format]
    objects = struct.pack('<i', 2) + overlay(3, [100, 100, 5000, 2000]) + overlay(1, [0, 0, 1000, 1000])
    members = [('VERSION.DAT', b'Tessolan 2000\r\nZorbel-Edition\r\n1.00\r\n')]
    members += [('%d.%s' % (n, ext), p) for n, p in enumerate(pictures)]
    members += [('ORIG.DAT', jobrecords.pack('tiles', [[0, 0, 21000, 29700]])),
                ('EXTRECT.DAT', objects),
                ('KOPIE.DAT', jobrecords.pack('tiles', [[0, 0, 10500, 14850], [10500, 0, 21000, 14850]])),
                ('OPTIONS.DAT', options(picture_format)),
                ('DIB.DAT', settings(len(pictures))),
                ('0.EXT', 'Zeile eins\r\nStempel <DATE>\r\n'.encode('cp1252'))]
    return members


def jobs():
    return {
        'bmp': job_members(4, [saved(picture(6, 4), 'BMP'), saved(picture(3, 5, 'L'), 'BMP')]),
        'jpeg': job_members(0, [saved(picture(8, 8), 'JPEG', quality=50)]),
        'tiff': job_members(3, [saved(picture(5, 3), 'TIFF', dpi=(100, 100))]),
    }


def zipped(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


# The name byte of fuzz_jobzip: low four bits the name, bits 4-5 the number.
JOBZIP_NAMES = {'VERSION.DAT': 0, 'ORIG.DAT': 1, 'KOPIE.DAT': 2, 'EXTRECT.DAT': 3, 'OPTIONS.DAT': 4,
                'DIB.DAT': 5, 'BMP': 6, 'JPG': 7, 'TIF': 8, 'EXT': 9}


def jobzip_input(members):
    out = b''
    for name, data in members:
        stem, ext = name.split('.')
        code = JOBZIP_NAMES[name] if name in JOBZIP_NAMES else JOBZIP_NAMES[ext] | (int(stem) << 4)
        out += bytes([code]) + struct.pack('<H', len(data)) + data
    return out


# ---- profile and stamp files ---------------------------------------------------

INI = ('[Actual]\r\nProfile=Buch\r\n'
       '[Buch]\r\nKopiePapier=A4 (210 x 297 mm)\r\nOriginalPapier=A5 (148 x 210 mm)\r\nMirror=1\r\nRotate=0\r\n'
       'ColorDepth=3\r\nQualitaet=2\r\nKopien=4\r\nKachelnx=2\r\nKachelny=$3\r\nHelligkeit=0x10\r\n'
       'KRECT=2\r\nORECT=1\r\nKW=5000\r\nKH=7000\r\nKL0=100\r\nKT0=200\r\nKL1=5200\r\nKT1=200\r\n'
       'OW=10000\r\nOH=14000\r\nOL0=0\r\nOT0=0\r\n'
       '; a comment\r\n'
       '[Stempel Eingang]\r\nText=Eingang|<DATE> <ATIME>|\r\nBackground=-1\r\nRahmen=2\r\nFontName=Arial\r\n'
       'FontSize=24\r\nFontColor=255\r\nFontfsBold=1\r\nAusrichtung=1\r\nLeft=100\r\nTop=100\r\n'
       'Right=8000\r\nBottom=2000\r\n'
       '[leer]\r\n')


def inis():
    body = INI.encode('cp1252')
    return {
        'profile_key': bytes([1, 0, 0]) + body,
        'new_section': bytes([9, 1, 2]) + body,
        'stamp_text': bytes([2, 1, 6]) + body,
        'umlauts': bytes([0, 4, 7]) + '[Grüße]\nText=ä€|\n[GRÜSSE]\nKopien=2\n'.encode('cp1252'),
    }


def main():
    out = sys.argv[1]
    seeds = {
        'fuzz_coders': coders(),
        'fuzz_jpeg': jpegs(),
        'fuzz_readdib': bmps(),
        'fuzz_pagepicture': pagepictures(),
        'fuzz_tiff': tiffs(),
        'fuzz_writers': writers(),
        'fuzz_jobfile': {name + '.vxz': zipped(m) for name, m in jobs().items()},
        'fuzz_jobzip': {name: jobzip_input(m) for name, m in jobs().items()},
        'fuzz_ini': inis(),
    }
    for target, files in seeds.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
