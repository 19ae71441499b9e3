#!/usr/bin/env python3
"""Builds the editor's icons and logo in resources/ from the geometry written down here.

Run from anywhere: python3 tools/artwork/make_artwork.py
Needs only the Python standard library. Writes:
  bypass_off.svg, bypass_on.svg              ring and bar, outlined
  spectralfocus_off.svg, spectralfocus_on.svg three bars
  unlink_grey.svg, link_roridod.svg          two chain links, apart or joined
  ear_grey.svg, ear_on.svg                   a raster ear drawing embedded as a base64 PNG
  roradurar_logo.png                         the 96 x 96 product logo
The output is deterministic, so re-running it on an unchanged script leaves the files unchanged.
"""

import base64
import math
import os
import struct
import zlib

RESOURCES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"))

CYAN = "#00ffff"
RED = "#ff0000"


def fmt(v):
    """Short decimal text for SVG coordinates."""
    s = "%.3f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def frame(size):
    """An invisible rectangle over the whole viewBox: a parsed drawable's bounds are those of its
    content, and this keeps them equal to the viewBox, so every icon scales by its frame, not its ink."""
    return '  <rect id="frame" x="0" y="0" width="%d" height="%d" style="fill:none;stroke:none"/>\n' % (size, size)


def write_text(name, text):
    with open(os.path.join(RESOURCES, name), "w", newline="\n") as f:
        f.write(text)


# ---------------------------------------------------------------------------------------------------
# PNG writing and a small anti-aliased rasteriser (signed distances, 4 x 4 supersampling at edges)

def png_bytes(width, height, rgba_rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


class Canvas:
    """Premultiplied float RGBA canvas; shapes are coverage functions composited 'over'."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def paint(self, coverage, colour, bounds=None, opacity=1.0):
        """coverage(x, y) -> 0..1 at a sample point; colour (r, g, b) in 0..255."""
        x0, y0, x1, y1 = bounds if bounds else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        n = 4
        offsets = [(i + 0.5) / n for i in range(n)]
        for y in range(y0, y1):
            for x in range(x0, x1):
                c = sum(coverage(x + ox, y + oy) for oy in offsets for ox in offsets) / (n * n)
                a = c * opacity
                if a <= 0.0:
                    continue
                p = self.px[y * self.w + x]
                for k in range(3):
                    p[k] = colour[k] / 255.0 * a + p[k] * (1.0 - a)
                p[3] = a + p[3] * (1.0 - a)

    def rows(self):
        out = []
        for y in range(self.h):
            row = []
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a <= 0.0:
                    row += [0, 0, 0, 0]
                else:
                    row += [min(255, int(round(r / a * 255))), min(255, int(round(g / a * 255))),
                            min(255, int(round(b / a * 255))), min(255, int(round(a * 255)))]
            out.append(row)
        return out

    def png(self):
        return png_bytes(self.w, self.h, self.rows())


def cubic(p0, p1, p2, p3, steps=24):
    pts = []
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        pts.append((u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
                    u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1]))
    return pts


def bezier_chain(start, segments):
    """segments: list of (c1, c2, end); returns one polyline through all of them."""
    pts = [start]
    p = start
    for c1, c2, end in segments:
        pts += cubic(p, c1, c2, end)[1:]
        p = end
    return pts


def stroke_coverage(polyline, radius):
    """Round-capped, round-joined stroke of a polyline: inside when closer than radius to a segment."""
    segs = list(zip(polyline[:-1], polyline[1:]))
    r2 = radius * radius

    def cov(x, y):
        for (ax, ay), (bx, by) in segs:
            dx, dy = bx - ax, by - ay
            l2 = dx * dx + dy * dy
            t = 0.0 if l2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / l2))
            ex, ey = ax + t * dx - x, ay + t * dy - y
            if ex * ex + ey * ey <= r2:
                return 1.0
        return 0.0

    xs = [p[0] for p in polyline]
    ys = [p[1] for p in polyline]
    return cov, (min(xs) - radius - 1, min(ys) - radius - 1, max(xs) + radius + 1, max(ys) + radius + 1)


# ---------------------------------------------------------------------------------------------------
# Bypass: ring centred (96, 98.5), radius 85.6, and a rounded bar on the vertical centre line; outlines
# only, stroke 14 with round caps and joins. The light fill is kept but fully transparent.

def bypass_svg(colour):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<svg xmlns="http://www.w3.org/2000/svg" width="192" height="192" viewBox="0 0 192 192">\n'
        + frame(192) +
        '  <g id="bypass">\n'
        '    <ellipse cx="96" cy="98.5" rx="85.6" ry="85.6"\n'
        '             style="fill:#d3d3d3;fill-opacity:0;stroke:%s;stroke-width:14;'
        'stroke-linecap:round;stroke-linejoin:round"/>\n'
        '    <rect x="91.9" y="40.1" width="8.2" height="58.4" rx="4.1" ry="4.1"\n'
        '          style="fill:#d3d3d3;fill-opacity:0;stroke:%s;stroke-width:14;'
        'stroke-linecap:round;stroke-linejoin:round"/>\n'
        '  </g>\n'
        '</svg>\n') % (colour, colour)


# ---------------------------------------------------------------------------------------------------
# Spectral Focus: three filled bars standing on y 189, like a small bar chart.

SPECTRAL_BARS = [(19.3, 62.8, 28.2), (74.3, 117.7, 3.0), (129.6, 173.0, 47.1)]


def spectralfocus_svg(colour):
    rects = "".join('    <rect x="%s" y="%s" width="%s" height="%s" style="fill:%s;stroke:none"/>\n'
                    % (fmt(x0), fmt(top), fmt(x1 - x0), fmt(189 - top), colour)
                    for x0, x1, top in SPECTRAL_BARS)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="192" height="192" viewBox="0 0 192 192">\n'
            + frame(192) +
            '  <g id="bands">\n' + rects + '  </g>\n</svg>\n')


# ---------------------------------------------------------------------------------------------------
# Link / unlink: two rounded-rectangle rings 306 x 241 (ring 43.75 thick, outer corner radius 66) on
# y 350, each open on the side facing the other with rounded ends. Filled outlines, no stroke; arcs
# are written as cubic curves.

KAPPA = 0.5522847498
LINK_THICKNESS = 43.75
LINK_OUTER = (32.8, 229.7, 339.1, 470.3)    # left link; the right one is its mirror image about x 350
LINK_OUTER_RADIUS = 66.0


class PathText:
    def __init__(self):
        self.parts = []

    def move(self, x, y):
        self.parts.append("M%s %s" % (fmt(x), fmt(y)))

    def line(self, x, y):
        self.parts.append("L%s %s" % (fmt(x), fmt(y)))

    def curve(self, c1, c2, end):
        self.parts.append("C%s %s %s %s %s %s" % tuple(fmt(v) for v in (c1 + c2 + end)))

    def quarter(self, start, corner, end):
        """Quarter arc from start to end whose tangents meet at corner."""
        c1 = (start[0] + (corner[0] - start[0]) * KAPPA, start[1] + (corner[1] - start[1]) * KAPPA)
        c2 = (end[0] + (corner[0] - end[0]) * KAPPA, end[1] + (corner[1] - end[1]) * KAPPA)
        self.curve(c1, c2, end)

    def half_circle(self, centre, start, mid):
        """Half circle from start through mid (both on the circle around centre)."""
        end = (2 * centre[0] - start[0], 2 * centre[1] - start[1])
        self.quarter(start, (start[0] + mid[0] - centre[0], start[1] + mid[1] - centre[1]), mid)
        self.quarter(mid, (end[0] + mid[0] - centre[0], end[1] + mid[1] - centre[1]), end)

    def close(self):
        self.parts.append("Z")

    def text(self):
        return " ".join(self.parts)


def open_link_path(opening_top, opening_bottom, mirror):
    """Left link open on its right side between the rounded ends at opening_top and opening_bottom
    (the tips of the ends); mirrored about x 350 for the right link."""
    h = LINK_THICKNESS / 2
    L, T, R, B = LINK_OUTER
    ro = LINK_OUTER_RADIUS
    ri = ro - LINK_THICKNESS
    xc = R - h                      # centre line of the open side
    y1 = opening_top - h            # centres of the rounded ends
    y2 = opening_bottom + h
    Li, Ti, Ri, Bi = L + LINK_THICKNESS, T + LINK_THICKNESS, R - LINK_THICKNESS, B - LINK_THICKNESS

    m = (lambda x: 700.0 - x) if mirror else (lambda x: x)
    p = PathText()

    def P(x, y):
        return (m(x), y)

    def mv(x, y):
        p.move(*P(x, y))

    def ln(x, y):
        p.line(*P(x, y))

    def q(s, c, e):
        p.quarter(P(*s), P(*c), P(*e))

    # outer contour, from the upper end round the far side to the lower end
    mv(R, y1)
    ln(R, T + ro)
    q((R, T + ro), (R, T), (R - ro, T))
    ln(L + ro, T)
    q((L + ro, T), (L, T), (L, T + ro))
    ln(L, B - ro)
    q((L, B - ro), (L, B), (L + ro, B))
    ln(R - ro, B)
    q((R - ro, B), (R, B), (R, B - ro))
    ln(R, y2)
    # rounded lower end, bulging towards the opening
    p.half_circle(P(xc, y2), P(R, y2), P(xc, y2 - h))
    # inner contour back to the upper end
    ln(Ri, Bi - ri)
    q((Ri, Bi - ri), (Ri, Bi), (Ri - ri, Bi))
    ln(Li + ri, Bi)
    q((Li + ri, Bi), (Li, Bi), (Li, Bi - ri))
    ln(Li, Ti + ri)
    q((Li, Ti + ri), (Li, Ti), (Li + ri, Ti))
    ln(Ri - ri, Ti)
    q((Ri - ri, Ti), (Ri, Ti), (Ri, Ti + ri))
    ln(Ri, y1)
    # rounded upper end
    p.half_circle(P(xc, y1), P(Ri, y1), P(xc, y1 + h))
    p.close()
    return p.text()


def link_svg(colour, opening, joined):
    top, bottom = opening
    paths = ['    <path d="%s" style="fill:%s;stroke:none"/>\n' % (open_link_path(top, bottom, mirror), colour)
             for mirror in (False, True)]
    if joined:
        h = LINK_THICKNESS / 2
        paths.append('    <rect x="198" y="%s" width="304" height="%s" rx="%s" ry="%s" style="fill:%s;stroke:none"/>\n'
                     % (fmt(350 - h), fmt(LINK_THICKNESS), fmt(h), fmt(h), colour))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="700" height="700" viewBox="0 0 700 700">\n'
            + frame(700) +
            '  <g id="links">\n' + "".join(paths) + '  </g>\n</svg>\n')


# ---------------------------------------------------------------------------------------------------
# Ear: a side view as a line drawing (outer rim, inner curve, lobe), lines 15 px thick with round
# ends, on a transparent 149 x 200 raster. The SVG places it at (25.67, 0), 148.3 x 200.

EAR_W, EAR_H = 149, 200
EAR_LINE = 15.0

EAR_STROKES = [
    # outer rim: from the front of the head up over the top and down the back
    bezier_chain((30, 84), [((22, 36), (52, 9), (84, 9)),
                            ((118, 9), (140, 36), (140, 72)),
                            ((140, 102), (120, 118), (108, 134))]),
    # inner curve: the fold inside the rim, curling down into the bowl
    bezier_chain((56, 86), [((54, 58), (70, 42), (88, 42)),
                            ((104, 42), (112, 56), (110, 72)),
                            ((108, 88), (92, 96), (80, 106))]),
    # lobe: from the end of the rim down and round to the front
    bezier_chain((108, 134), [((98, 148), (104, 172), (90, 184)),
                              ((78, 194), (54, 192), (44, 176))]),
]


def ear_png(colour):
    canvas = Canvas(EAR_W, EAR_H)
    for stroke in EAR_STROKES:
        cov, bounds = stroke_coverage(stroke, EAR_LINE / 2)
        canvas.paint(cov, colour, bounds)
    return canvas.png()


def ear_svg(colour):
    data = base64.b64encode(ear_png(colour)).decode("ascii")
    lines = "\n".join(data[i:i + 76] for i in range(0, len(data), 76))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"\n'
            '     width="200" height="200" viewBox="0 0 200 200">\n'
            '  <defs>\n'
            '    <image id="ear" width="148.3" height="200" xlink:href="data:image/png;base64,\n'
            + lines + '"/>\n'
            '  </defs>\n'
            + frame(200) +
            '  <use xlink:href="#ear" x="25.67" y="0" width="148.3" height="200"/>\n'
            '</svg>\n')


# ---------------------------------------------------------------------------------------------------
# Logo: a dark disc with a cyan rim; inside, the bars of a decaying echo, the early ones bright and
# the reverberant tail cut away to a faint trace.

def logo_png():
    size = 96
    c = Canvas(size, size)
    cx = cy = size / 2

    def disc(radius):
        return lambda x, y: 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius else 0.0

    def ring(r_in, r_out):
        return lambda x, y: 1.0 if r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out else 0.0

    c.paint(disc(46.5), (16, 16, 16))
    c.paint(ring(41.5, 45.0), (0, 255, 255))

    bars = 9
    spacing = 7.0
    width = 4.2
    x_first = cx - spacing * (bars - 1) / 2
    for i in range(bars):
        x = x_first + i * spacing
        height = 50.0 * math.exp(-0.32 * i) + 4.0
        kept = i < 4
        colour = (0, 255, 255) if kept else (110, 110, 110)
        opacity = 1.0 if kept else 0.55
        top, bottom = cy - height / 2, cy + height / 2
        r = width / 2

        def bar(px, py, x=x, top=top, bottom=bottom, r=r):
            yy = min(max(py, top + r), bottom - r)
            return 1.0 if (px - x) ** 2 + (py - yy) ** 2 <= r * r else 0.0

        c.paint(bar, colour, (x - r - 1, top - 1, x + r + 1, bottom + 1), opacity)

    # the cut: a thin white line between what is kept and what is removed
    cut_x = x_first + 3.5 * spacing

    def cut(px, py):
        return 1.0 if abs(px - cut_x) <= 0.9 and abs(py - cy) <= 24 else 0.0

    c.paint(cut, (255, 255, 255), (cut_x - 2, cy - 25, cut_x + 2, cy + 25), 0.9)
    return png_bytes(size, size, c.rows())


def main():
    write_text("bypass_off.svg", bypass_svg(CYAN))
    write_text("bypass_on.svg", bypass_svg(RED))
    write_text("spectralfocus_off.svg", spectralfocus_svg("#aaaaaa"))
    write_text("spectralfocus_on.svg", spectralfocus_svg(CYAN))
    write_text("unlink_grey.svg", link_svg("#c8c8c8", (328.1, 371.9), joined=False))
    write_text("link_roridod.svg", link_svg(CYAN, (317.2, 382.8), joined=True))
    write_text("ear_grey.svg", ear_svg((0x96, 0x96, 0x96)))
    write_text("ear_on.svg", ear_svg((0xff, 0x00, 0x00)))
    with open(os.path.join(RESOURCES, "roradurar_logo.png"), "wb") as f:
        f.write(logo_png())


if __name__ == "__main__":
    main()
