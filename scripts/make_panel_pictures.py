#!/usr/bin/env python3
"""Draws the connection panel's four pictures into res/panel/ (run from the source root):
e.gif (1 x 1 transparent spacer), icon.jpg (35 x 35 logo), checked.gif and unchecked.gif
(13 x 14 state boxes). Standard library only: small GIF and baseline JPEG writers."""
import math
import os
import struct
import sys

# --- GIF -----------------------------------------------------------------------------------------


def write_gif(path, width, height, palette, pixels, transparent=None):
    """pixels: palette indices, row by row. The LZW stream clears its table before it grows, so
    every code has the same width and no compression is needed."""
    bits_per_pixel = max(2, (len(palette) - 1).bit_length())
    palette = list(palette) + [(0, 0, 0)] * ((1 << bits_per_pixel) - len(palette))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF0 | (bits_per_pixel - 1), 0, 0)
    for r, g, b in palette:
        out += bytes((r, g, b))
    if transparent is not None:
        out += bytes((0x21, 0xF9, 4, 1, 0, 0, transparent, 0))
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    min_code = bits_per_pixel
    clear, end = 1 << min_code, (1 << min_code) + 1
    run = (1 << min_code) - 3  # codes after a clear before the table would need a wider code
    codes = []
    for start in range(0, len(pixels), run):
        codes.append(clear)
        codes.extend(pixels[start:start + run])
    codes.append(end)
    bits, nbits, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += min_code + 1
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    out.append(min_code)
    for start in range(0, len(data), 255):
        chunk = data[start:start + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3b"
    with open(path, "wb") as f:
        f.write(out)


# --- JPEG (baseline, 4:4:4) ----------------------------------------------------------------------

ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21,
    28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61,
    54, 47, 55, 62, 63]

LUMA_Q = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29,
    51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121,
    120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA_Q = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99,
    99, 99, 99, 99] + [99] * 32

# The standard Huffman tables: code counts per length 1..16, then the symbols.
DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738"
    "393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5"
    "a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa"))
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a3536"
    "3738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a92939495969798999aa2"
    "a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa"))


def huffman_codes(table):
    counts, symbols = table
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.data, self.bits, self.n = bytearray(), 0, 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.bits = (self.bits << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.data.append(self.bits)
                if self.bits == 0xFF:
                    self.data.append(0)
                self.bits, self.n = 0, 0

    def flush(self):
        while self.n:
            self.put(1, 1)


def magnitude(v):
    size = abs(v).bit_length()
    return size, (v if v >= 0 else v + (1 << size) - 1)


def scaled_quant(table, quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [min(255, max(1, (q * scale + 50) // 100)) for q in table]


def fdct(block):
    out = [0.0] * 64
    for v in range(8):
        for u in range(8):
            s = 0.0
            for y in range(8):
                for x in range(8):
                    s += block[y * 8 + x] * math.cos((2 * x + 1) * u * math.pi / 16) * math.cos((2 * y + 1) * v * math.pi / 16)
            cu = 1 / math.sqrt(2) if u == 0 else 1.0
            cv = 1 / math.sqrt(2) if v == 0 else 1.0
            out[v * 8 + u] = 0.25 * cu * cv * s
    return out


def segment(marker, payload):
    return bytes((0xFF, marker)) + struct.pack(">H", len(payload) + 2) + payload


def write_jpeg(path, width, height, rgb, quality=92):
    quants = [scaled_quant(LUMA_Q, quality), scaled_quant(CHROMA_Q, quality)]
    out = bytearray(b"\xff\xd8")
    out += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    for i, q in enumerate(quants):
        out += segment(0xDB, bytes([i]) + bytes(q[z] for z in ZIGZAG))
    out += segment(0xC0, struct.pack(">BHHB", 8, height, width, 3) + bytes((1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1)))
    for cls_id, table in ((0x00, DC_LUMA), (0x10, AC_LUMA), (0x01, DC_CHROMA), (0x11, AC_CHROMA)):
        out += segment(0xC4, bytes([cls_id]) + bytes(table[0]) + bytes(table[1]))
    out += segment(0xDA, bytes((3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0)))
    dc_codes = [huffman_codes(DC_LUMA), huffman_codes(DC_CHROMA)]
    ac_codes = [huffman_codes(AC_LUMA), huffman_codes(AC_CHROMA)]

    def sample(x, y):
        r, g, b = rgb[min(y, height - 1) * width + min(x, width - 1)]
        return (0.299 * r + 0.587 * g + 0.114 * b,
                -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
                0.5 * r - 0.418688 * g - 0.081312 * b + 128)

    writer, previous = BitWriter(), [0, 0, 0]
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            samples = [sample(bx + i % 8, by + i // 8) for i in range(64)]
            for c in range(3):
                table = 0 if c == 0 else 1
                coeffs = fdct([s[c] - 128 for s in samples])
                q = [int(round(coeffs[z] / quants[table][z])) for z in ZIGZAG]
                size, bits = magnitude(q[0] - previous[c])
                previous[c] = q[0]
                writer.put(*dc_codes[table][size])
                writer.put(bits, size)
                run = 0
                for k in range(1, 64):
                    if q[k] == 0:
                        run += 1
                        continue
                    while run > 15:
                        writer.put(*ac_codes[table][0xF0])
                        run -= 16
                    size, bits = magnitude(q[k])
                    writer.put(*ac_codes[table][(run << 4) | size])
                    writer.put(bits, size)
                    run = 0
                if run:
                    writer.put(*ac_codes[table][0x00])
    writer.flush()
    out += writer.data + b"\xff\xd9"
    with open(path, "wb") as f:
        f.write(out)


# --- the pictures --------------------------------------------------------------------------------

CHECK_MARK = ["......X", ".....XX", "X...XXX", "XX.XXX.", "XXXXX..", ".XXX...", "..X...."]


def state_box(checked):
    # 0 transparent, 1 white, 2 grey, 3 dark grey, 4 light grey, 5 black
    palette = [(255, 255, 255), (255, 255, 255), (132, 130, 132), (66, 65, 66), (214, 211, 206), (0, 0, 0)]
    w, h = 13, 14
    px = [0] * (w * h)
    for y in range(13):
        for x in range(13):
            if x == 0 or y == 0:
                c = 2
            elif x == 12 or y == 12:
                c = 1
            elif x == 1 or y == 1:
                c = 3
            elif x == 11 or y == 11:
                c = 4
            else:
                c = 1
            px[y * w + x] = c
    if checked:
        for row, line in enumerate(CHECK_MARK):
            for col, ch in enumerate(line):
                if ch == "X":
                    px[(3 + row) * w + 3 + col] = 5
    return w, h, palette, px


def logo():
    w = h = 35
    rgb = []
    for y in range(h):
        for x in range(w):
            colour = (255, 255, 255)
            # rounded phone body
            inside = 9 <= x <= 25 and 2 <= y <= 32
            corner = min(abs(x - 9), abs(x - 25)) + min(abs(y - 2), abs(y - 32)) < 2
            if inside and not corner:
                colour = (52, 64, 92)
            if 11 <= x <= 23 and 6 <= y <= 21:
                shade = 150 + (y - 6) * 5
                colour = (min(255, shade - 60), min(255, shade), 255)
            if 23 <= y <= 30 and 12 <= x <= 22 and (x - 12) % 4 < 2 and (y - 23) % 3 < 2:
                colour = (200, 205, 215)
            if 15 <= x <= 19 and y == 4:
                colour = (150, 160, 180)
            rgb.append(colour)
    return w, h, rgb


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    folder = os.path.join(root, "res", "panel")
    os.makedirs(folder, exist_ok=True)
    write_gif(os.path.join(folder, "e.gif"), 1, 1, [(255, 255, 255), (255, 255, 255)], [0], transparent=0)
    for name, checked in (("checked.gif", True), ("unchecked.gif", False)):
        w, h, palette, px = state_box(checked)
        write_gif(os.path.join(folder, name), w, h, palette, px, transparent=0)
    w, h, rgb = logo()
    write_jpeg(os.path.join(folder, "icon.jpg"), w, h, rgb)


if __name__ == "__main__":
    main()
