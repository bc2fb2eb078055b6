#!/usr/bin/env python3
"""Renders host/icons/tazu.svg into Tazu's icon set (PNG sizes, icon.ico, icon.icns).

Standard library only, so the output depends on nothing but this script, the
drawing and zlib: running it twice gives the same files. Run it after changing the
drawing and commit the results:

    python3 host/tools/make_icons.py

The renderer understands the subset of SVG the drawing uses: <rect> (with rx),
<polygon>, <polyline> stroked with round caps and joins, <circle>; fill, stroke,
stroke-width, fill-opacity. Edges are antialiased from the signed distance of each
pixel's centre to the shape.
"""

import math
import struct
import sys
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

ICONS = Path(__file__).resolve().parent.parent / "icons"
SOURCE = ICONS / "tazu.svg"
SVG = "{http://www.w3.org/2000/svg}"

# The Windows icon group holds these six, in this order.
ICO_SIZES = [32, 16, 24, 48, 64, 256]
# PNG files next to the icons: name -> size.
PNG_FILES = {f"{s}x{s}.png": s for s in (16, 24, 32, 48, 64, 128, 256)}
PNG_FILES["128x128@2x.png"] = 256
ICNS_TYPES = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)]


def parse_colour(text):
    text = text.strip()
    if not (text.startswith("#") and len(text) == 7):
        raise ValueError(f"colour must be #rrggbb: {text}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


def parse_points(text):
    numbers = [float(n) for n in text.replace(",", " ").split()]
    return list(zip(numbers[0::2], numbers[1::2]))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


class Shape:
    """A filled region given by its signed distance (negative inside), in drawing units."""

    def __init__(self, distance, bounds, colour, opacity):
        self.distance = distance
        self.bounds = bounds  # (x0, y0, x1, y1)
        self.colour = colour
        self.opacity = opacity


def rounded_rect(x, y, w, h, r):
    cx, cy, hx, hy = x + w / 2, y + h / 2, w / 2, h / 2
    r = min(r, hx, hy)

    def distance(px, py):
        qx = abs(px - cx) - hx + r
        qy = abs(py - cy) - hy + r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return distance, (x, y, x + w, y + h)


def polygon(points):
    edges = list(zip(points, points[1:] + points[:1]))

    def distance(px, py):
        d = min(segment_distance(px, py, ax, ay, bx, by) for (ax, ay), (bx, by) in edges)
        inside = False
        for (ax, ay), (bx, by) in edges:
            if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -d if inside else d

    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return distance, (min(xs), min(ys), max(xs), max(ys))


def stroked(points, width):
    half = width / 2
    segments = list(zip(points, points[1:]))

    def distance(px, py):
        return min(segment_distance(px, py, ax, ay, bx, by) for (ax, ay), (bx, by) in segments) - half

    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return distance, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)


def circle(cx, cy, r):
    return (lambda px, py: math.hypot(px - cx, py - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def load_drawing(path):
    root = ET.parse(path).getroot()
    x0, y0, width, height = (float(v) for v in root.attrib["viewBox"].split())
    if (x0, y0) != (0, 0) or width != height:
        raise ValueError("the drawing must have a square viewBox at 0 0")
    shapes = []
    for element in root:
        tag = element.tag.replace(SVG, "")
        a = element.attrib
        opacity = float(a.get("fill-opacity", a.get("opacity", "1")))
        if tag == "rect":
            geometry = rounded_rect(float(a["x"]), float(a["y"]), float(a["width"]), float(a["height"]),
                                    float(a.get("rx", "0")))
            colour = parse_colour(a["fill"])
        elif tag == "polygon":
            geometry = polygon(parse_points(a["points"]))
            colour = parse_colour(a["fill"])
        elif tag == "circle":
            geometry = circle(float(a["cx"]), float(a["cy"]), float(a["r"]))
            colour = parse_colour(a["fill"])
        elif tag == "polyline":
            if a.get("fill", "none") != "none" or a.get("stroke-linecap") != "round" \
                    or a.get("stroke-linejoin") != "round":
                raise ValueError("polylines must be unfilled with round caps and joins")
            geometry = stroked(parse_points(a["points"]), float(a["stroke-width"]))
            colour = parse_colour(a["stroke"])
        else:
            raise ValueError(f"unsupported element <{tag}>")
        shapes.append(Shape(geometry[0], geometry[1], colour, opacity))
    return width, shapes


def render(size, extent, shapes):
    """Straight-alpha RGBA rows, 8 bits per channel."""
    scale = extent / size  # drawing units per pixel
    pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]
    for shape in shapes:
        bx0, by0, bx1, by1 = shape.bounds
        px0 = max(0, int(math.floor(bx0 / scale)) - 1)
        py0 = max(0, int(math.floor(by0 / scale)) - 1)
        px1 = min(size, int(math.ceil(bx1 / scale)) + 1)
        py1 = min(size, int(math.ceil(by1 / scale)) + 1)
        sr, sg, sb = shape.colour
        for py in range(py0, py1):
            for px in range(px0, px1):
                d = shape.distance((px + 0.5) * scale, (py + 0.5) * scale) / scale
                coverage = min(1.0, max(0.0, 0.5 - d))
                if coverage <= 0.0:
                    continue
                a = coverage * shape.opacity
                pixel = pixels[py * size + px]
                dr, dg, db, da = pixel
                out_a = a + da * (1 - a)
                for i, (s, dst) in enumerate(((sr, dr), (sg, dg), (sb, db))):
                    pixel[i] = (s * a + dst * da * (1 - a)) / out_a
                pixel[3] = out_a
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r, g, b, a = pixels[py * size + px]
            if a <= 0.0:
                row += b"\0\0\0\0"
            else:
                row += bytes(int(round(max(0.0, min(1.0, c)) * 255)) for c in (r, g, b, a))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        # Filter each row with the standard minimum-sum heuristic (None, Sub, Up, Average, Paeth).
        candidates = [(0, row)]
        candidates.append((1, bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 255 for i in range(len(row)))))
        candidates.append((2, bytes((row[i] - previous[i]) & 255 for i in range(len(row)))))
        candidates.append((3, bytes((row[i] - (((row[i - 4] if i >= 4 else 0) + previous[i]) >> 1)) & 255
                                    for i in range(len(row)))))

        def paeth(i):
            a = row[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            return a if pa <= pb and pa <= pc else b if pb <= pc else c

        candidates.append((4, bytes((row[i] - paeth(i)) & 255 for i in range(len(row)))))
        kind, data = min(candidates, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1]))
        raw.append(kind)
        raw += data
        previous = row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + \
        chunk(b"IEND", b"")


def ico(images):
    """An icon file whose images are PNGs, in the given order."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return directory + entries + data


def icns(images):
    body = b"".join(kind + struct.pack(">I", 8 + len(image)) + image for kind, image in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    extent, shapes = load_drawing(SOURCE)
    sizes = sorted(set(PNG_FILES.values()) | set(ICO_SIZES) | {s for _, s in ICNS_TYPES})
    images = {}
    for size in sizes:
        rows = render(size, extent, shapes)
        for corner in (rows[0][0:4], rows[0][-4:], rows[-1][0:4], rows[-1][-4:]):
            if corner[3] != 0:
                sys.exit(f"the drawing reaches a corner at {size} px; corners must stay transparent")
        images[size] = png(size, rows)
    written = {}
    for name, size in PNG_FILES.items():
        written[name] = images[size]
    written["icon.ico"] = ico([(s, images[s]) for s in ICO_SIZES])
    written["icon.icns"] = icns([(kind, images[s]) for kind, s in ICNS_TYPES])
    for name, data in written.items():
        (ICONS / name).write_bytes(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
