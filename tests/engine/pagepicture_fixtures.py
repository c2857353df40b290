# Makes the picture files the page picture's loading tests read, with Pillow
# (and a hand-written top-down BMP), and prints the colours the tests expect
# at a few pixels: "name x y r g b" per line.
import struct
import sys

from PIL import Image

out = sys.argv[1]
W, H = 12, 7


def rgb(x, y):
    return ((x * 20) & 255, (y * 35) & 255, (x * y * 7 + 40) & 255)


im = Image.new("RGB", (W, H))
im.putdata([rgb(x, y) for y in range(H) for x in range(W)])
im.save(out + "/rgb.png")
im.save(out + "/res.bmp", dpi=(300, 300))
im.save(out + "/nores.bmp", dpi=(0, 0))
im.save(out + "/nodensity.jpg", quality=95)
im.save(out + "/density.jpg", quality=95, dpi=(200, 200))
pictures = {
    "rgb.tif": im,
    "bw.tif": im.convert("L").point(lambda v: 255 if v >= 100 else 0).convert("1"),
    "grey.tif": im.convert("L"),
    "pal.tif": im.convert("P", palette=Image.ADAPTIVE, colors=50),
}
for name, p in pictures.items():
    p.save(out + "/" + name, dpi=(300, 300))
im.save(out + "/nores.tif")

# Top-down 24-bit BMP: negative height, rows from the top.
row_bytes = (W * 3 + 3) // 4 * 4
pixels = b""
for y in range(H):
    row = b"".join(bytes((b, g, r)) for (r, g, b) in (rgb(x, y) for x in range(W)))
    pixels += row + b"\0" * (row_bytes - len(row))
def reversed_rows(data):
    rows = [data[i * row_bytes:(i + 1) * row_bytes] for i in range(H)]
    return b"".join(reversed(rows))


info = struct.pack("<IiiHHIIiiII", 40, W, -H, 1, 24, 0, len(pixels), 5906, 5906, 0, 0)
with open(out + "/topdown.bmp", "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + info + pixels)

# OS/2 core header (12 bytes): offset 38 of the file holds pixels, not a resolution.
core = struct.pack("<IHHHH", 12, W, H, 1, 24)
with open(out + "/core.bmp", "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 14 + 12 + len(pixels), 0, 0, 26) + core + bytes(reversed_rows(pixels)))

# Damaged files of each kind.
with open(out + "/nodensity.jpg", "rb") as f:
    jpeg = f.read()
with open(out + "/bad.jpg", "wb") as f:
    f.write(jpeg[:20] + b"\x13" * 300)
with open(out + "/bad.bmp", "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 5000, 0, 0, 54) + struct.pack("<IiiHH", 40, 100000, 100000, 1, 24))
with open(out + "/bad.tif", "wb") as f:
    f.write(b"II*\x00" + struct.pack("<I", 0x7FFFFFF0) + b"\0" * 40)

for name, p in [("res.bmp", im), ("topdown.bmp", im)] + list(pictures.items()):
    c = p.convert("RGB")
    for (x, y) in [(0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1), (5, 3)]:
        print(name, x, y, *c.getpixel((x, y)))
