#!/usr/bin/env python3
"""Draws the uninstaller's artwork and writes it in the forms its resources need.

    python3 ui/art/make_art.py        (writes banner.bmp, app.ico, check.ico next to this file)

banner.bmp  165 x 301, 8 bits per pixel, 256-colour palette, uncompressed: a hand in a wizard's
            sleeve holding a magic wand whose sparkles rain on a computer monitor, on a dark blue
            starry sky.
app.ico     32 x 32, 16 colours with mask: a computer (monitor and keyboard) crossed out by a red
            prohibition sign.
check.ico   32 x 32, 2 colours with mask: a small black check mark right of centre, lower half.

Everything is drawn from signed distance functions (negative inside a shape) so that edges are
smooth; the banner is then reduced to its own 256-colour palette. Only the standard library is
used and the output is the same on every run.
"""
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


# ---------------------------------------------------------------- shapes (signed distances)

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ellipse(cx, cy, rx, ry, angle=0.0):
    ca, sa = math.cos(angle), math.sin(angle)
    scale = min(rx, ry)

    def d(x, y):
        dx, dy = x - cx, y - cy
        u, v = dx * ca + dy * sa, -dx * sa + dy * ca
        return (math.hypot(u / rx, v / ry) - 1.0) * scale
    return d


def capsule(ax, ay, bx, by, r):
    vx, vy = bx - ax, by - ay
    length2 = vx * vx + vy * vy or 1e-9

    def d(x, y):
        t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / length2))
        return math.hypot(x - ax - vx * t, y - ay - vy * t) - r
    return d


def tapered(ax, ay, bx, by, ra, rb):
    """A capsule whose radius runs from ra at a to rb at b."""
    vx, vy = bx - ax, by - ay
    length2 = vx * vx + vy * vy or 1e-9

    def d(x, y):
        t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / length2))
        return math.hypot(x - ax - vx * t, y - ay - vy * t) - (ra + (rb - ra) * t)
    return d


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return d


def polygon(points):
    n = len(points)

    def d(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            vx, vy = bx - ax, by - ay
            t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy or 1e-9)))
            best = min(best, math.hypot(x - ax - vx * t, y - ay - vy * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * vx / (by - ay):
                inside = not inside
        return -best if inside else best
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


def intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def star(cx, cy, outer, inner, points=4, angle=0.0):
    corners = []
    for i in range(points * 2):
        r = outer if i % 2 == 0 else inner
        a = angle + math.pi * i / points - math.pi / 2
        corners.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(corners)


# ---------------------------------------------------------------- canvas

def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


LIGHT = (-0.45, -0.6, 0.66)


class Canvas:
    def __init__(self, width, height, background):
        self.width, self.height = width, height
        self.pixels = [background(x + 0.5, y + 0.5) for y in range(height) for x in range(width)]
        self.coverage = [0.0] * (width * height)

    def fill(self, shape, colour, bounds=None, bevel=0.0, shine=0.0, opacity=1.0, soft=1.0):
        """Paints a shape. colour: an RGB triple or a function of (x, y). bevel > 0 lights the shape
        as a rounded solid whose rim falls off over `bevel` pixels, lit from the upper left."""
        x0, y0, x1, y1 = bounds if bounds else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        for py in range(y0, y1):
            for px in range(x0, x1):
                x, y = px + 0.5, py + 0.5
                d = shape(x, y)
                alpha = max(0.0, min(1.0, 0.5 - d / soft)) * opacity
                if alpha <= 0.0:
                    continue
                c = colour(x, y) if callable(colour) else colour
                if bevel > 0.0:
                    gx = shape(x + 0.5, y) - shape(x - 0.5, y)
                    gy = shape(x, y + 0.5) - shape(x, y - 0.5)
                    g = math.hypot(gx, gy) or 1.0
                    gx, gy = gx / g, gy / g
                    rise = max(0.0, min(1.0, -d / bevel))
                    flat = 1.0 - rise
                    nz = math.sqrt(max(0.0, 1.0 - flat * flat))
                    nx, ny = gx * flat, gy * flat
                    lambert = max(0.0, nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2])
                    level = 0.45 + 0.75 * lambert
                    c = tuple(min(1.0, v * level) for v in c)
                    if shine > 0.0:
                        highlight = max(0.0, nx * LIGHT[0] + ny * LIGHT[1] + (nz + 1.0) * LIGHT[2] / 2) ** 12
                        c = mix(c, (1.0, 1.0, 1.0), min(1.0, highlight * shine))
                i = py * self.width + px
                self.pixels[i] = mix(self.pixels[i], c, alpha)
                self.coverage[i] = max(self.coverage[i], alpha)

    def glow(self, cx, cy, radius, colour, strength):
        for py in range(max(0, int(cy - radius)), min(self.height, int(cy + radius) + 1)):
            for px in range(max(0, int(cx - radius)), min(self.width, int(cx + radius) + 1)):
                r = math.hypot(px + 0.5 - cx, py + 0.5 - cy) / radius
                if r < 1.0:
                    i = py * self.width + px
                    t = strength * (1.0 - r) ** 2
                    self.pixels[i] = tuple(min(1.0, self.pixels[i][k] + colour[k] * t) for k in range(3))


# ---------------------------------------------------------------- the banner

BANNER_W, BANNER_H = 165, 301


SKY_EDGE = (5, 10, 46)


def smoothstep(edge0, edge1, v):
    t = max(0.0, min(1.0, (v - edge0) / (edge1 - edge0)))
    return t * t * (3 - 2 * t)


def sky(x, y):
    # The picture control fills what the bitmap leaves uncovered with the bitmap's corner colour,
    # so the sky fades to exactly that colour at the left, right and bottom edges.
    edge = tuple(v / 255.0 for v in SKY_EDGE)
    t = y / BANNER_H
    c = mix(edge, hex_colour("#18368a"), t ** 1.2)
    # A faint haze behind the monitor, where the magic lands.
    haze = math.exp(-(((x - 82) / 70) ** 2 + ((y - 215) / 60) ** 2))
    c = mix(c, hex_colour("#2c4db0"), 0.35 * haze)
    fade = smoothstep(1.0, 34.0, min(x, BANNER_W - x)) * smoothstep(1.0, 14.0, BANNER_H - y)
    return mix(edge, c, fade)


def sparkle(canvas, cx, cy, size, colour=(1.0, 1.0, 0.85), glow=True):
    if glow:
        canvas.glow(cx, cy, size * 2.2, (0.55, 0.6, 0.35), 0.55)
    b = (cx - size - 2, cy - size - 2, cx + size + 2, cy + size + 2)
    canvas.fill(star(cx, cy, size, size * 0.22, 4), colour, b)
    canvas.fill(star(cx, cy, size * 0.55, size * 0.15, 4, math.pi / 4), colour, b)


def draw_stars(canvas, rng):
    for _ in range(95):
        x, y = rng.uniform(2, BANNER_W - 2), rng.uniform(2, BANNER_H - 2)
        # Keep the monitor clear; stars behind it would be hidden anyway.
        if 14 < x < 152 and 150 < y < 296:
            continue
        r = rng.choice((0.45, 0.55, 0.7, 0.9))
        tint = rng.choice(((1.0, 1.0, 1.0), (0.85, 0.9, 1.0), (1.0, 0.95, 0.75)))
        canvas.fill(circle(x, y, r), tint, (x - 2, y - 2, x + 3, y + 3), opacity=rng.uniform(0.55, 1.0))
    for x, y, s in ((18, 20, 4.5), (142, 14, 3.5), (30, 128, 3.0), (150, 138, 4.0), (10, 78, 3.0), (118, 8, 2.5)):
        sparkle(canvas, x, y, s, (0.95, 0.97, 1.0), glow=False)


def draw_monitor(canvas):
    beige = hex_colour("#d9d3c0")
    # Stand and foot.
    canvas.fill(polygon([(68, 258), (97, 258), (104, 276), (61, 276)]), hex_colour("#b9b29c"), (58, 255, 108, 280), bevel=3)
    canvas.fill(box(42, 274, 123, 285, 4), beige, (38, 270, 128, 290), bevel=4, shine=0.3)
    # Case, bezel, screen.
    canvas.fill(box(18, 160, 147, 262, 9), beige, (14, 156, 152, 266), bevel=6, shine=0.4)
    canvas.fill(box(27, 168, 138, 246, 5), hex_colour("#8e897a"), (24, 165, 142, 250), bevel=2)

    def screen(x, y):
        t = math.hypot((x - 60) / 90, (y - 180) / 80)
        return mix(hex_colour("#5fb0ff"), hex_colour("#0d2a8a"), min(1.0, t))
    canvas.fill(box(30, 171, 135, 243, 4), screen, (28, 169, 137, 245))
    # A window on the screen, about to be taken away by the magic.
    canvas.fill(box(46, 184, 118, 230, 1), hex_colour("#c9d4e8"), (44, 182, 120, 232), opacity=0.9)
    canvas.fill(box(46, 184, 118, 192, 1), hex_colour("#1c3e9c"), (44, 182, 120, 194))
    for row in range(3):
        canvas.fill(box(52, 198 + row * 9, 104 - row * 12, 202 + row * 9, 1), hex_colour("#7d8db2"), (50, 196 + row * 9, 106, 204 + row * 9))
    canvas.fill(polygon([(30, 171), (78, 171), (30, 214)]), (1.0, 1.0, 1.0), (29, 170, 80, 215), opacity=0.12)
    # Power light and badge.
    canvas.fill(circle(128, 254, 2.0), hex_colour("#36e05a"), (124, 250, 132, 258))
    canvas.fill(box(74, 250, 92, 255, 2), hex_colour("#a9a28c"), (72, 248, 94, 257), bevel=1.5)


def draw_sparkle_trail(canvas, rng):
    # A curved stream of sparkles from the wand's tip down onto the screen.
    tip = (52, 104)
    for i in range(16):
        t = i / 15
        x = tip[0] + 6 * math.sin(t * 2.6) + 34 * t - 6
        y = tip[1] + 78 * t + 8
        spread = 5 + 16 * t
        for _ in range(2):
            sx, sy = x + rng.uniform(-spread, spread), y + rng.uniform(-6, 6)
            size = rng.uniform(1.6, 3.4) * (1.1 - 0.5 * t)
            sparkle(canvas, sx, sy, size, (1.0, 0.97, 0.7), glow=(i % 2 == 0))
    for _ in range(40):
        t = rng.random()
        x = tip[0] + 32 * t + rng.gauss(0, 8 + 12 * t) - 4
        y = tip[1] + 10 + 82 * t + rng.gauss(0, 4)
        canvas.fill(circle(x, y, rng.uniform(0.5, 1.0)), (1.0, 0.95, 0.6), (x - 2, y - 2, x + 3, y + 3), opacity=0.9)


def draw_hand(canvas):
    skin = hex_colour("#f2c49b")
    sleeve = hex_colour("#5b2aa6")
    gold = hex_colour("#e8b93a")
    # The wand runs from inside the fist (upper right) to its white tip (lower left).
    wand_back, wand_tip = (126, 52.4), (52, 104)
    canvas.fill(capsule(*wand_back, *wand_tip, 3.4), hex_colour("#1b1b22"), (46, 36, 146, 112), bevel=3, shine=0.9)
    canvas.fill(capsule(wand_tip[0], wand_tip[1], 61, 97.7, 3.5), (0.97, 0.97, 0.97), (44, 90, 70, 112), bevel=3, shine=0.6)
    # Sleeve with a gold cuff, the arm reaching down from the top edge; it keeps clear of the
    # right edge, where the picture control may continue the sky.
    wrist, up = (121.0, 50.0), (0.34, -0.94)
    across = (-up[1], up[0])

    def band(start, end, half):
        a = (wrist[0] + up[0] * start, wrist[1] + up[1] * start)
        b = (wrist[0] + up[0] * end, wrist[1] + up[1] * end)
        return [(a[0] - across[0] * half, a[1] - across[1] * half), (b[0] - across[0] * half, b[1] - across[1] * half),
                (b[0] + across[0] * half, b[1] + across[1] * half), (a[0] + across[0] * half, a[1] + across[1] * half)]
    canvas.fill(polygon(band(4, 60, 15.5)), sleeve, (100, 0, 165, 60), bevel=9, shine=0.2)
    canvas.fill(polygon(band(-2, 8, 17.5)), gold, (100, 20, 165, 70), bevel=4, shine=0.6)
    # The fist: palm, four curled fingers, thumb over the wand.
    palm = ellipse(110, 60, 20, 17, -0.6)
    canvas.fill(palm, skin, (84, 38, 136, 84), bevel=9, shine=0.25)
    for i, (fx, fy) in enumerate(((93, 48), (95, 58), (99, 67), (104, 75))):
        canvas.fill(ellipse(fx, fy, 9.5 - i * 0.6, 5.2, -0.5), skin, (fx - 12, fy - 9, fx + 12, fy + 9), bevel=4.5, shine=0.2)
        canvas.fill(capsule(fx - 7, fy + 2.5, fx - 1, fy + 4.0, 0.45), hex_colour("#b9866a"), (fx - 9, fy, fx + 1, fy + 7), opacity=0.7)
    canvas.fill(tapered(121, 50, 96, 42, 6.0, 4.3), skin, (86, 32, 130, 60), bevel=4.5, shine=0.3)
    canvas.fill(ellipse(97.5, 41.8, 3.2, 2.3, -0.3), hex_colour("#f9e0d0"), (92, 37, 103, 47), opacity=0.8)
    # Wand tip's burst of light.
    canvas.glow(*wand_tip, 26, (0.75, 0.75, 0.5), 0.65)
    sparkle(canvas, wand_tip[0] - 4, wand_tip[1] + 4, 11, (1.0, 1.0, 0.88))


def make_banner():
    rng = random.Random(1035)
    canvas = Canvas(BANNER_W, BANNER_H, sky)
    draw_stars(canvas, rng)
    draw_monitor(canvas)
    draw_sparkle_trail(canvas, rng)
    draw_hand(canvas)
    return canvas


# ---------------------------------------------------------------- palette reduction

def to_bytes(c):
    return tuple(max(0, min(255, int(round(v * 255)))) for v in c)


def median_cut(colours, count):
    """colours: {rgb: weight}. Returns up to `count` colours, the weighted mean of each box."""
    boxes = [list(colours.items())]
    while len(boxes) < count:
        def spread(b):
            return max(max(c[0][k] for c in b) - min(c[0][k] for c in b) for k in range(3)) * math.log(1 + sum(w for _, w in b))
        boxes.sort(key=spread)
        widest = boxes.pop()
        if len(widest) < 2:
            boxes.append(widest)
            break
        channel = max(range(3), key=lambda k: max(c[0][k] for c in widest) - min(c[0][k] for c in widest))
        widest.sort(key=lambda c: c[0][channel])
        total, running, cut = sum(w for _, w in widest), 0, 1
        for i, (_, w) in enumerate(widest):
            running += w
            if running >= total / 2:
                cut = max(1, min(len(widest) - 1, i + 1))
                break
        boxes += [widest[:cut], widest[cut:]]
    palette = []
    for b in boxes:
        total = sum(w for _, w in b)
        palette.append(tuple(int(round(sum(c[k] * w for c, w in b) / total)) for k in range(3)))
    return palette


def reduce_to_palette(canvas, count=256):
    rgb = [to_bytes(c) for c in canvas.pixels]
    histogram = {}
    for c in rgb:
        histogram[c] = histogram.get(c, 0) + 1
    # The edge colour is kept exact: dithering then leaves the edges one flat colour.
    histogram.pop(SKY_EDGE, None)
    palette = [SKY_EDGE] + median_cut(histogram, count - 1)
    palette += [(0, 0, 0)] * (count - len(palette))
    cache = {}

    def nearest(c):
        index = cache.get(c)
        if index is None:
            index = min(range(count), key=lambda i: sum((palette[i][k] - c[k]) ** 2 for k in range(3)))
            cache[c] = index
        return index

    # Floyd-Steinberg, lightly, so the sky's gradient does not band.
    w = canvas.width
    error = [[0.0, 0.0, 0.0] for _ in rgb]
    indices = []
    for i, c in enumerate(rgb):
        want = tuple(max(0, min(255, int(round(c[k] + error[i][k] * 0.75)))) for k in range(3))
        index = nearest(want)
        indices.append(index)
        got = palette[index]
        diff = [want[k] - got[k] for k in range(3)]
        x = i % w
        for dx, dy, share in ((1, 0, 7), (-1, 1, 3), (0, 1, 5), (1, 1, 1)):
            if 0 <= x + dx < w and i + dy * w + dx < len(rgb):
                target = error[i + dy * w + dx]
                for k in range(3):
                    target[k] += diff[k] * share / 16
    return palette, indices


# ---------------------------------------------------------------- file formats

def bitmap_info(width, height, bits, colours, image_bytes):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_bytes, 2835, 2835, colours, 0)


def write_bmp(path, width, height, palette, indices):
    stride = (width + 3) & ~3
    rows = []
    for y in reversed(range(height)):
        row = bytes(indices[y * width:(y + 1) * width])
        rows.append(row + b"\0" * (stride - width))
    image = b"".join(rows)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    info = bitmap_info(width, height, 8, 256, len(image))
    offset = 14 + len(info) + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + info + colours + image)


def pack_rows(values, width, height, bits):
    """Bottom-up rows of `bits`-bit values, each row padded to 4 bytes."""
    per_byte = 8 // bits
    stride = ((width * bits + 31) // 32) * 4
    out = bytearray()
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            shift = 8 - bits * (x % per_byte + 1)
            row[x // per_byte] |= values[y * width + x] << shift
        out += row
    return bytes(out)


def write_ico(path, size, bits, palette, indices, transparent):
    xor = pack_rows(indices, size, size, bits)
    mask = pack_rows([1 if t else 0 for t in transparent], size, size, 1)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    # An icon image's height counts the colour image and the mask together.
    image = bitmap_info(size, size * 2, bits, 0, len(xor) + len(mask)) + colours + xor + mask
    entry = struct.pack("<BBBBHHII", size, size, len(palette) if len(palette) < 256 else 0, 0, 1, bits, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + entry + image)


# ---------------------------------------------------------------- the icons

VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
       (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, MAROON, GRAY, SILVER, RED, BLUE, NAVY, TEAL, AQUA, WHITE = 0, 1, 8, 7, 9, 12, 4, 6, 14, 15


class PixelArt:
    """A 32 x 32 grid of palette indices; shapes cover a pixel when its centre lies inside."""

    def __init__(self, size=32):
        self.size = size
        self.indices = [0] * (size * size)
        self.transparent = [True] * (size * size)

    def fill(self, shape, index):
        for y in range(self.size):
            for x in range(self.size):
                if shape(x + 0.5, y + 0.5) <= 0.0:
                    self.indices[y * self.size + x] = index
                    self.transparent[y * self.size + x] = False


def make_app_icon():
    art = PixelArt()
    # Monitor: dark outline, silver case, navy screen with a sky-blue glare.
    art.fill(box(4, 3, 27, 21), BLACK)
    art.fill(box(5, 4, 26, 20), SILVER)
    art.fill(box(5, 19, 26, 20), GRAY)
    art.fill(box(25, 4, 26, 20), GRAY)
    art.fill(box(7, 6, 24, 18), GRAY)
    art.fill(box(8, 7, 24, 18), NAVY)
    art.fill(polygon([(8, 7), (17, 7), (8, 14)]), BLUE)
    art.fill(box(9, 8, 12, 9), AQUA)
    art.fill(box(22, 19, 24, 20), RED)
    # Neck and keyboard.
    art.fill(box(12, 21, 19, 23), BLACK)
    art.fill(box(13, 21, 18, 22), GRAY)
    art.fill(polygon([(5, 23), (26, 23), (30, 29), (1, 29)]), BLACK)
    art.fill(polygon([(5.9, 24), (25.1, 24), (28.3, 28), (2.7, 28)]), SILVER)
    for row, (x0, x1) in enumerate(((7, 25), (5, 27))):
        for x in range(x0, x1, 2):
            art.fill(box(x, 25 + row * 2, x + 1, 26 + row * 2), GRAY)
    # The prohibition sign over it all: a red ring and its falling bar, drawn with a dark rim.
    ring = subtract(circle(16, 16, 15.6), circle(16, 16, 12.0))
    bar = intersect(capsule(6.2, 6.2, 25.8, 25.8, 2.0), circle(16, 16, 12.5))
    sign = union(ring, bar)
    art.fill(lambda x, y: sign(x, y) - 0.0, MAROON)
    art.fill(lambda x, y: sign(x, y) + 0.75, RED)
    return art


def make_check_icon():
    art = PixelArt()
    check = union(capsule(16.5, 23.5, 20, 27.2, 1.55), capsule(20, 27.2, 27.2, 18.2, 1.55))
    art.fill(check, 0)
    return art


def main():
    banner = make_banner()
    palette, indices = reduce_to_palette(banner)
    write_bmp(os.path.join(HERE, "banner.bmp"), BANNER_W, BANNER_H, palette, indices)

    app = make_app_icon()
    write_ico(os.path.join(HERE, "app.ico"), 32, 4, VGA, [0 if t else i for i, t in zip(app.indices, app.transparent)], app.transparent)

    check = make_check_icon()
    write_ico(os.path.join(HERE, "check.ico"), 32, 1, [(0, 0, 0), (255, 255, 255)], check.indices, check.transparent)


if __name__ == "__main__":
    main()
