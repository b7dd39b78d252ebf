#!/usr/bin/env python3
"""Draws the two small skins that come with Velmar (used by the tests and the demo).

  "Velmar Phone.qsk"  a layered skin: a phone outline with soft edges around the screen, a few
                      clickable keys and a turned layout for landscape, for each screen size.
  "Velmar Keys.qs2"   a region skin: a phone cut out of a magenta background, its keys found by
                      the colours of a mask picture, darker keys shown under the pointer, a layout
                      for each screen size.

Each has a layout for a 240 x 320 and a 360 x 640 screen (the phones of the tests, the demo and
the README).

Run it from anywhere; it writes into tests/fixtures/skins/demo. Only the standard library is used.
"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "skins", "demo")


class Picture:
    def __init__(self, w, h, fill):
        self.w, self.h = w, h
        self.px = [list(fill) for _ in range(w * h)]  # r, g, b, a

    def rect(self, x0, y0, x1, y1, colour, radius=0):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                if radius and not inside_rounded(x, y, x0, y0, x1, y1, radius):
                    continue
                self.px[y * self.w + x] = list(colour)

    def png(self, path, alpha=True):
        channels = 4 if alpha else 3
        rows = b"".join(b"\0" + bytes(v for p in self.px[y * self.w:(y + 1) * self.w] for v in p[:channels])
                        for y in range(self.h))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6 if alpha else 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

    def bmp(self, path):
        stride = (self.w * 3 + 3) // 4 * 4
        data = b""
        for y in range(self.h - 1, -1, -1):
            row = bytes(v for p in self.px[y * self.w:(y + 1) * self.w] for v in (p[2], p[1], p[0]))
            data += row + b"\0" * (stride - len(row))
        header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        with open(path, "wb") as f:
            f.write(header + info + data)


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - 1 - r)
    cy = min(max(y, y0 + r), y1 - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def skin_text(lines):
    # Line ends as the program writes them: CR CR LF.
    return "".join(l + "\r\r\n" for l in lines).encode("latin-1")


def key_line(index, key_code, scan_code, x0, y0, x1, y1, name):
    pts = [x0, y0, x1, y0, x1, y1, x0, y1]
    return ["K %d %d %d 4 %s" % (index, key_code, scan_code, " ".join(str(v) for v in pts)), name]


# The phone screen sizes the skins have a layout for: the demo's and the README's phones (and the
# small phone the tests use). The layered skin also has each turned for landscape.
SIZES = [(240, 320), (360, 640)]


def picture_name(stem, size):
    # The first size keeps the plain names the skins have always had.
    return "%s.png" % stem if size == SIZES[0] else "%s-%dx%d.png" % (stem, size[0], size[1])


def layered_layout(sw, sh):
    # Keys sit below the screen, centred under it: offsets from the 240 x 320 design.
    dx, dy = (sw - 240) // 2, sh - 320
    w, h = sw + 60, sh + 280
    pic = Picture(w, h, (0, 0, 0, 0))
    # A soft edge: three rings of rising alpha around the body.
    for ring, alpha in enumerate((60, 130, 200)):
        pic.rect(4 + ring, 4 + ring, w - 4 - ring, h - 4 - ring, (40, 44, 52, alpha), 40 - ring)
    pic.rect(7, 7, w - 7, h - 7, (52, 58, 68, 255), 37)
    pic.rect(24, 54, sw + 36, sh + 66, (20, 20, 24, 255), 6)   # bezel
    pic.rect(30, 60, sw + 30, sh + 60, (0, 0, 0, 0))           # the screen shows through here
    name = picture_name("velmar-phone", (sw, sh))
    lines = ["B %s" % name, "s %d %d" % (sw, sh), "o 30 60"]
    # Softkeys, joystick, call keys and a keypad.
    layout = [
        (19, 0, 164, 40, 400, 110, 430, "Left Softkey"),
        (20, 0, 165, 190, 400, 260, 430, "Right Softkey"),
        (14, 0, 16, 130, 396, 170, 416, "Up"),
        (15, 0, 17, 130, 452, 170, 472, "Down"),
        (16, 0, 14, 106, 420, 126, 448, "Left"),
        (17, 0, 15, 174, 420, 194, 448, "Right"),
        (18, 0, 167, 132, 420, 168, 448, "Select"),
        (29, 0, 196, 40, 440, 100, 468, "Call"),
        (30, 0, 197, 200, 440, 260, 468, "Hang Up"),
    ]
    for i, (col, row) in enumerate([(c, r) for r in range(3) for c in range(3)]):
        x0, y0 = 60 + col * 64, 482 + row * 34
        layout.append((i + 1, 0x31 + i, 49 + i, x0, y0, x0 + 52, y0 + 26, "Keypad %d" % (i + 1)))
    layout = [(i, kc, sc, x0 + dx, y0 + dy, x1 + dx, y1 + dy, n) for i, kc, sc, x0, y0, x1, y1, n in layout]
    for index, kc, sc, x0, y0, x1, y1, name_ in layout:
        pic.rect(x0, y0, x1, y1, (120, 130, 150, 255), 6)
        pic.rect(x0 + 2, y0 + 2, x1 - 2, y1 - 2, (150, 160, 182, 255), 5)
    keys = []
    for index, kc, sc, x0, y0, x1, y1, name_ in sorted(layout):
        keys += key_line(index, kc, sc, x0, y0, x1, y1, name_)
    pic.png(os.path.join(OUT, name))
    # Each layout is followed by its turned copy.
    return lines + keys + ["R 1"]


def layered():
    lines = []
    for sw, sh in SIZES:
        lines += layered_layout(sw, sh)
    with open(os.path.join(OUT, "Velmar Phone.qsk"), "wb") as f:
        f.write(skin_text(lines))


def region_layout(sw, sh, regions):
    dx, dy = (sw - 240) // 2, sh - 320
    w, h = sw + 60, sh + 240
    magenta = (255, 0, 255, 0)
    pic = Picture(w, h, magenta)
    mask = Picture(w, h, (0, 0, 0, 0))
    pic.rect(6, 6, w - 6, h - 6, (190, 196, 204, 0), 30)
    pic.rect(24, 34, sw + 36, sh + 46, (30, 30, 34, 0), 4)
    pic.rect(30, 40, sw + 30, sh + 40, (255, 255, 255, 0))
    down = Picture(w, h, magenta)
    down.px = [list(p) for p in pic.px]
    keys = [(15, 36, 380, 106, 410), (16, 194, 380, 264, 410), (12, 130, 376, 170, 396), (13, 130, 432, 170, 452),
            (10, 106, 400, 126, 428), (11, 174, 400, 194, 428), (14, 132, 400, 168, 428)]
    for i, (col, row) in enumerate([(c, r) for r in range(4) for c in range(3)]):
        x0, y0 = 54 + col * 68, 462 + row * 22
        number = [1, 2, 3, 4, 5, 6, 7, 8, 9, 18, 0, 19][i]
        keys.append((number, x0, y0, x0 + 56, y0 + 18))
    keys = [(number, x0 + dx, y0 + dy, x1 + dx, y1 + dy) for number, x0, y0, x1, y1 in keys]
    # The colour regions are the skin's, shared by its layouts: every mask uses the same colours.
    for n, (number, x0, y0, x1, y1) in enumerate(keys):
        colour = (16 + n * 9, 200 - n * 7, 40 + n * 11, 0)
        pic.rect(x0, y0, x1, y1, (90, 96, 110, 0), 5)
        down.rect(x0, y0, x1, y1, (40, 44, 60, 0), 5)
        mask.rect(x0, y0, x1, y1, colour)
        region = "c %02x%02x%02x %d" % (colour[0], colour[1], colour[2], number)
        if region not in regions:
            regions.append(region)
    names = [picture_name(stem, (sw, sh)) for stem in ("velmar-keys", "velmar-keys-mask", "velmar-keys-down")]
    # Region pictures have no alpha channel.
    for picture, name in zip((pic, mask, down), names):
        picture.png(os.path.join(OUT, name), alpha=False)
    return ["b %s" % names[0], "m %s" % names[1], "k %s" % names[2], "s %d %d" % (sw, sh), "o 30 40"]


def region():
    lines, regions = [], []
    for sw, sh in SIZES:
        lines += region_layout(sw, sh, regions)
    # The transparent colour and the colour regions come after all layouts, as the program writes them.
    with open(os.path.join(OUT, "Velmar Keys.qs2"), "wb") as f:
        f.write(skin_text(lines + ["t ff00ff"] + regions))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    layered()
    region()
