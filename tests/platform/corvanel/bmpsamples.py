#!/usr/bin/python3
"""Writes BMP files of every kind ReadDIB must take into a folder, each with a
reference decoding by an independent reader (Pillow, else ImageMagick) as
top-down RGB bytes, and a manifest line: name width height xppm yppm."""
import os
import struct
import subprocess
import sys

from PIL import Image

out = sys.argv[1]
manifest = []


def picture(w, h, seed):
    img = Image.new("RGB", (w, h))
    img.putdata([((x * 37 + y * 11 + seed) % 256, (x * 5 + y * 53) % 256, (x * y + seed * 7) % 256)
                 for y in range(h) for x in range(w)])
    return img


def reference(name, pillow):
    path = os.path.join(out, name)
    try:
        if not pillow:
            raise ValueError("not for Pillow")
        with Image.open(path) as im:
            data = im.convert("RGB").tobytes()
    except Exception:
        data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                              capture_output=True).stdout
    with open(path + ".rgb", "wb") as f:
        f.write(data)


def add(name, w, h, xppm=0, yppm=0, pillow=True):
    reference(name, pillow)
    manifest.append(f"{name} {w} {h} {xppm} {yppm}")


def bmp(name, header, table, pixels):
    off = 14 + len(header) + len(table)
    data = b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + header + table + pixels
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def info(size, w, h, bits, comp, image, xppm, yppm, used, masks=b""):
    head = struct.pack("<IiiHHIIiiII", size, w, h, 1, bits, comp, image, xppm, yppm, used, 0) + masks
    return head + b"\0" * (size - len(head))


def rows(img, bits, pal=None, top_down=False):
    w, h = img.size
    stride = (w * bits + 31) // 32 * 4
    px = img.load()
    lines = []
    for y in range(h):
        line = bytearray(stride)
        for x in range(w):
            v = px[x, y]
            if bits == 24:
                line[3 * x:3 * x + 3] = bytes((v[2], v[1], v[0]))
            elif bits == 32:
                line[4 * x:4 * x + 4] = bytes((v[2], v[1], v[0], 0x80))
            elif bits == 16:
                p = ((v[0] >> 3) << 11) | ((v[1] >> 2) << 5) | (v[2] >> 3)
                line[2 * x:2 * x + 2] = struct.pack("<H", p)
            else:
                i = v if isinstance(v, int) else pal.index(v)
                if bits == 8:
                    line[x] = i
                elif bits == 4:
                    line[x // 2] |= i << (4 if x % 2 == 0 else 0)
                else:
                    line[x // 8] |= i << (7 - x % 8)
        lines.append(bytes(line))
    if not top_down:
        lines.reverse()
    return b"".join(lines)


# Pillow's own writer: 1, 8 (grey and palette), 24 bits, odd widths, dpi.
for w, h in [(1, 1), (3, 2), (5, 7), (17, 3), (33, 4), (64, 5)]:
    base = picture(w, h, w + h)
    for mode in ["1", "L", "P", "RGB"]:
        name = f"pil_{mode}_{w}x{h}.bmp"
        img = base.convert(mode) if mode != "P" else base.quantize(37)
        img.save(os.path.join(out, name), dpi=(300, 150))
        add(name, w, h, 11811, 5906)

# ImageMagick: 4 and 8-bit RLE, core (OS/2) header, V4/V5 headers, 16 bits.
src = os.path.join(out, "im_source.png")
picture(29, 9, 3).save(src)
for name, args in [
        ("im_rle8.bmp", ["-colors", "200", "-type", "Palette", "-compress", "RLE", "BMP3:"]),
        ("im_4bit.bmp", ["-colors", "12", "-type", "Palette", "BMP3:"]),
        ("im_core.bmp", ["-colors", "100", "-type", "Palette", "BMP2:"]),
        ("im_core24.bmp", ["BMP2:"]),
        ("im_v5.bmp", ["-define", "bmp:format=bmp4", "BMP:"]),
        ("im_v5_alpha.bmp", ["-alpha", "set", "BMP:"]),
        ("im_rgb565.bmp", ["-define", "bmp:subtype=RGB565", "BMP:"]),
        ("im_rgb555.bmp", ["-define", "bmp:subtype=RGB555", "BMP:"])]:
    target = args[-1] + os.path.join(out, name)
    subprocess.run(["convert", src] + args[:-1] + [target], check=True)
    add(name, 29, 9)

# Written here, byte by byte, for what the two writers do not make.
img = picture(13, 6, 9)
bmp("top_down_24.bmp", info(40, 13, -6, 24, 0, 0, 3780, 3780, 0), b"", rows(img, 24, top_down=True))
add("top_down_24.bmp", 13, 6, 3780, 3780)
pal_img = img.quantize(16)
pal = pal_img.getpalette()[:48]
colours = [tuple(pal[3 * i:3 * i + 3]) for i in range(16)]
table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
rgb4 = pal_img.convert("RGB")
bmp("top_down_4.bmp", info(40, 13, -6, 4, 0, 0, 0, 0, 16), table, rows(rgb4, 4, colours, top_down=True))
add("top_down_4.bmp", 13, 6)
masks565 = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
bmp("bitfields_565_40.bmp", info(40, 13, 6, 16, 3, 0, 0, 0, 0), masks565, rows(img, 16))
add("bitfields_565_40.bmp", 13, 6)
bmp("bitfields_565_52.bmp", info(52, 13, 6, 16, 3, 0, 0, 0, 0, masks565), b"", rows(img, 16))
add("bitfields_565_52.bmp", 13, 6)
masks32 = struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
bmp("bitfields_32_56.bmp", info(56, 13, 6, 32, 3, 0, 2835, 2835, 0, masks32), b"", rows(img, 32))
add("bitfields_32_56.bmp", 13, 6, 2835, 2835)
bmp("v4_24.bmp", info(108, 13, 6, 24, 0, 0, 1000, 2000, 0), b"", rows(img, 24))
add("v4_24.bmp", 13, 6, 1000, 2000)
bmp("plain_32_40.bmp", info(40, 13, 6, 32, 0, 0, 0, 0, 0), b"", rows(img, 32))
add("plain_32_40.bmp", 13, 6)
# RLE4: runs of two alternating nibbles, a literal run, end of line per row.
w4, h4 = 7, 3
rle = bytearray()
for y in range(h4):  # bottom row first
    rle += bytes((4, 0x12, 0, 3, 0x34, 0x50, 0, 0))
rle += bytes((0, 1))
bw = [(0, 0, 0)] * 16
for i in range(16):
    bw[i] = (i * 16, 255 - i * 16, i * 8)
table4 = b"".join(bytes((b, g, r, 0)) for r, g, b in bw)
bmp("rle4.bmp", info(40, w4, h4, 4, 2, len(rle), 0, 0, 16), table4, bytes(rle))
# Pillow 9.4 loses the last pixels of an odd literal run in RLE4.
add("rle4.bmp", w4, h4, pillow=False)

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
