#!/usr/bin/python3
"""A small driverless (eSCL) scanner for the tests, on a loopback port.

It serves the scanner's capabilities (a flatbed and a simplex feeder, black
and white, grey and colour, three resolutions) and scans a known picture:
a chequerboard of half-inch squares laid on the bed, so every pixel of a
scan tells where on the bed it was taken. The picture is sent as PNG,
without loss. Every scan request is appended, as one JSON line, to the file
named by --log, so a test can read what the client asked for.

Prints "PORT <n>" once it listens; ends when its standard input closes.
"""
import argparse
import json
import re
import struct
import sys
import threading
import uuid
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Lengths in eSCL are in 1/300 inch. The bed is a letter-wide A4 bed.
BED_WIDTH = 2550
BED_HEIGHT = 3508
SQUARE = 150  # half an inch
RESOLUTIONS = (75, 150, 300)
MODES = ("BlackAndWhite1", "Grayscale8", "RGB24")

# The two colours of the chequerboard per mode: dark square, light square.
COLOURS = {
    "RGB24": ((200, 30, 90), (20, 160, 240)),
    "Grayscale8": ((40,), (220,)),
    "BlackAndWhite1": ((0,), (255,)),
}


def square_is_light(x, y):
    """x, y in 1/300 inch on the bed."""
    return (x // SQUARE + y // SQUARE) % 2 == 1


def png(width, height, channels, bits, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 2 if channels == 3 else 0
    head = struct.pack(">IIBBBBB", width, height, bits, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + r for r in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")


def render(settings):
    """The picture of one scan: PNG bytes."""
    res = settings["XResolution"]
    yres = settings["YResolution"]
    x0, y0 = settings["XOffset"], settings["YOffset"]
    width = settings["Width"] * res // 300
    height = settings["Height"] * yres // 300
    mode = settings["ColorMode"]
    dark, light = COLOURS[mode]
    rows = []
    # Each pixel takes the colour of the bed under its centre.
    xs = [square_is_light(x0 + (2 * i + 1) * 300 // (2 * res), 0) for i in range(width)]
    for j in range(height):
        y = y0 + (2 * j + 1) * 300 // (2 * yres)
        flip = (y // SQUARE) % 2 == 1
        if mode == "BlackAndWhite1":
            bits = bytearray((width + 7) // 8)
            for i, light_x in enumerate(xs):
                if light_x != flip:  # light square: white, a 1 bit in a grey PNG
                    bits[i // 8] |= 0x80 >> (i % 8)
            rows.append(bytes(bits))
        else:
            line = bytearray()
            for light_x in xs:
                line += bytes(light if light_x != flip else dark)
            rows.append(bytes(line))
    channels = 3 if mode == "RGB24" else 1
    bits = 1 if mode == "BlackAndWhite1" else 8
    return png(width, height, channels, bits, rows)


def profile():
    modes = "".join(f"<scan:ColorMode>{m}</scan:ColorMode>" for m in MODES)
    res = "".join(
        f"<scan:DiscreteResolution><scan:XResolution>{r}</scan:XResolution>"
        f"<scan:YResolution>{r}</scan:YResolution></scan:DiscreteResolution>"
        for r in RESOLUTIONS
    )
    return f"""<scan:MinWidth>16</scan:MinWidth>
      <scan:MaxWidth>{BED_WIDTH}</scan:MaxWidth>
      <scan:MinHeight>16</scan:MinHeight>
      <scan:MaxHeight>{BED_HEIGHT}</scan:MaxHeight>
      <scan:MaxScanRegions>1</scan:MaxScanRegions>
      <scan:SettingProfiles><scan:SettingProfile>
        <scan:ColorModes>{modes}</scan:ColorModes>
        <scan:DocumentFormats>
          <pwg:DocumentFormat>image/png</pwg:DocumentFormat>
          <scan:DocumentFormatExt>image/png</scan:DocumentFormatExt>
        </scan:DocumentFormats>
        <scan:SupportedResolutions><scan:DiscreteResolutions>{res}</scan:DiscreteResolutions></scan:SupportedResolutions>
      </scan:SettingProfile></scan:SettingProfiles>
      <scan:SupportedIntents><scan:Intent>Document</scan:Intent><scan:Intent>Photo</scan:Intent></scan:SupportedIntents>"""


def capabilities(uid):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<scan:ScannerCapabilities xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">
  <pwg:Version>2.63</pwg:Version>
  <pwg:MakeAndModel>Quorvex Testscanner</pwg:MakeAndModel>
  <pwg:SerialNumber>TS-0001</pwg:SerialNumber>
  <scan:UUID>{uid}</scan:UUID>
  <scan:Platen><scan:PlatenInputCaps>{profile()}</scan:PlatenInputCaps></scan:Platen>
  <scan:Adf>
    <scan:AdfSimplexInputCaps>{profile()}</scan:AdfSimplexInputCaps>
    <scan:FeederCapacity>50</scan:FeederCapacity>
    <scan:AdfOptions><scan:AdfOption>DetectPaperLoaded</scan:AdfOption></scan:AdfOptions>
  </scan:Adf>
</scan:ScannerCapabilities>
""".encode()


def status(adf_loaded):
    adf = "ScannerAdfLoaded" if adf_loaded else "ScannerAdfEmpty"
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<scan:ScannerStatus xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">
  <pwg:Version>2.63</pwg:Version>
  <pwg:State>Idle</pwg:State>
  <scan:AdfState>{adf}</scan:AdfState>
</scan:ScannerStatus>
""".encode()


def field(xml, name, default=None):
    m = re.search(r"<(?:\w+:)?" + name + r">\s*([^<]*?)\s*</", xml)
    return m.group(1) if m else default


def parse_settings(xml):
    s = {
        "InputSource": field(xml, "InputSource", "Platen"),
        "ColorMode": field(xml, "ColorMode", "RGB24"),
        "DocumentFormat": field(xml, "DocumentFormatExt") or field(xml, "DocumentFormat", ""),
    }
    for name, default in (("XResolution", 300), ("YResolution", 0), ("XOffset", 0), ("YOffset", 0),
                          ("Width", BED_WIDTH), ("Height", BED_HEIGHT)):
        s[name] = int(field(xml, name, default))
    if not s["YResolution"]:
        s["YResolution"] = s["XResolution"]
    return s


class Scanner:
    def __init__(self, pages, log):
        self.pages = pages  # sheets in the feeder for each feeder job
        self.log = log
        self.uuid = str(uuid.uuid4())
        self.jobs = {}
        self.lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scanner = None

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", kind="text/xml", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        sc = self.scanner
        path = self.path.split("?")[0]
        if path == "/eSCL/ScannerCapabilities":
            return self.reply(200, capabilities(sc.uuid))
        if path == "/eSCL/ScannerStatus":
            return self.reply(200, status(sc.pages > 0))
        m = re.fullmatch(r"/eSCL/ScanJobs/([\w-]+)/NextDocument", path)
        if m:
            with sc.lock:
                job = sc.jobs.get(m.group(1))
                if job is None or job["left"] == 0:
                    return self.reply(404)
                job["left"] -= 1
                settings = job["settings"]
            return self.reply(200, render(settings), "image/png")
        return self.reply(404)

    def do_POST(self):
        sc = self.scanner
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        if self.path.split("?")[0] != "/eSCL/ScanJobs":
            return self.reply(404)
        settings = parse_settings(body)
        feeder = settings["InputSource"] == "Feeder"
        if settings["ColorMode"] not in MODES or settings["XResolution"] not in RESOLUTIONS:
            return self.reply(409)
        if feeder and sc.pages == 0:
            return self.reply(503)
        job = uuid.uuid4().hex
        with sc.lock:
            sc.jobs[job] = {"settings": settings, "left": sc.pages if feeder else 1}
        with open(sc.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(settings) + "\n")
        host = self.headers.get("Host", "127.0.0.1")
        return self.reply(201, headers=(("Location", f"http://{host}/eSCL/ScanJobs/{job}"),))

    def do_DELETE(self):
        m = re.fullmatch(r"/eSCL/ScanJobs/([\w-]+)", self.path.split("?")[0])
        if m:
            with self.scanner.lock:
                self.scanner.jobs.pop(m.group(1), None)
        return self.reply(200)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=3, help="sheets in the feeder per feeder job")
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    Handler.scanner = Scanner(args.pages, args.log)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    sys.stdin.read()  # the test holds our input open while it needs us
    server.shutdown()


if __name__ == "__main__":
    main()
