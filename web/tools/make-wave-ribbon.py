#!/usr/bin/python3
"""Draws the splash page's wave ribbon: web/splash/assets/wave-ribbon.png.

A silky ribbon of fine strands that flows across the picture and twists twice,
coloured by the product gradient (#ff713e -> #eb55ac -> #7d72ff, left to right)
on a transparent background; the surface between the strands is the splash
page's dark background colour. 1983 x 793 pixels, RGBA.

The picture is fully determined by the constants below (no randomness, no
fonts, no system state), so running the script again gives the same pixels.
Needs only Debian's python3-pil:

    /usr/bin/python3 web/tools/make-wave-ribbon.py [output.png]
"""

import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

WIDTH, HEIGHT = 1983, 793
# Drawn larger, then reduced, for smooth anti-aliased strands.
SUPERSAMPLE = 3

GRADIENT = [
    (0.00, (0xFF, 0x71, 0x3E)),
    (0.48, (0xEB, 0x55, 0xAC)),
    (1.00, (0x7D, 0x72, 0xFF)),
]

# The splash page's background, behind the ribbon's surface.
BACKGROUND = (0x12, 0x11, 0x09)

STRANDS = 46
STEP = 3  # horizontal distance between polyline points, in supersampled pixels


def gradient_at(t):
    t = min(max(t, 0.0), 1.0)
    for (t0, c0), (t1, c1) in zip(GRADIENT, GRADIENT[1:]):
        if t <= t1:
            f = 0.0 if t1 == t0 else (t - t0) / (t1 - t0)
            return tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
    return GRADIENT[-1][1]


def centre_line(u):
    """Vertical centre of the ribbon at u in [0, 1], as a fraction of the height."""
    return (0.50
            + 0.17 * math.sin(2 * math.pi * (u * 1.05 - 0.10))
            + 0.045 * math.sin(2 * math.pi * (u * 2.3 + 0.30)))


def half_width(u):
    """Signed half width of the ribbon: where it passes zero the ribbon twists."""
    return 0.145 * math.cos(2 * math.pi * (u * 1.45 + 0.08)) + 0.02 * math.sin(2 * math.pi * u * 3.1)


def edge_fade(u):
    """Lets the ribbon come in from and leave towards the sides softly."""
    def smooth(x):
        x = min(max(x, 0.0), 1.0)
        return x * x * (3 - 2 * x)
    return smooth(u / 0.07) * smooth((1 - u) / 0.07)


def strand_points(t, w, h):
    points = []
    for x in range(0, w + STEP, STEP):
        u = min(x, w) / w
        # Each strand lags the next a little, which gives the ribbon its sheen of depth.
        lag = (t - 0.5) * 0.018
        y = centre_line(u + lag) + (t - 0.5) * 2 * half_width(u)
        y += 0.006 * math.sin(2 * math.pi * (u * 6.0 + t * 1.7))
        points.append((min(x, w), y * h))
    return points


def draw_layers():
    """Answers the ribbon's coverage (alpha) and the brightness of its strands."""
    w, h = WIDTH * SUPERSAMPLE, HEIGHT * SUPERSAMPLE
    cover = Image.new("L", (w, h), 0)
    strands = Image.new("L", (w, h), 0)

    top = strand_points(0.0, w, h)
    bottom = strand_points(1.0, w, h)
    ImageDraw.Draw(cover).polygon(top + bottom[::-1], fill=255)

    draw = ImageDraw.Draw(strands)
    for i in range(STRANDS):
        t = i / (STRANDS - 1)
        edge = abs(2 * t - 1)
        level = round(120 + 135 * edge ** 3)
        width = SUPERSAMPLE * (2 if edge > 0.9 else 1)
        draw.line(strand_points(t, w, h), fill=level, width=width, joint="curve")
    # The outermost strands lie on the edge of the surface; let them count as covered.
    cover = ImageChops.lighter(cover, strands.point(lambda v: 255 if v else 0))

    cover = cover.resize((WIDTH, HEIGHT), Image.Resampling.LANCZOS)
    strands = strands.resize((WIDTH, HEIGHT), Image.Resampling.LANCZOS)
    # A soft sheen across the surface, strongest along the strands.
    sheen = strands.filter(ImageFilter.GaussianBlur(10))
    light = ImageChops.add(strands, sheen.point(lambda v: v // 2))
    light = ImageChops.add(light, cover.point(lambda v: v * 30 // 255))

    fade = Image.new("L", (WIDTH, 1))
    fade.putdata([round(255 * edge_fade(x / (WIDTH - 1))) for x in range(WIDTH)])
    fade = fade.resize((WIDTH, HEIGHT))
    return ImageChops.multiply(cover, fade), ImageChops.multiply(light, fade)


def draw_colours():
    row = Image.new("RGB", (WIDTH, 1))
    row.putdata([gradient_at(x / (WIDTH - 1)) for x in range(WIDTH)])
    return row.resize((WIDTH, HEIGHT), Image.Resampling.NEAREST)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "splash", "assets", "wave-ribbon.png")
    cover, light = draw_layers()
    # Inside the ribbon the surface is opaque: the page's ripple draws neighbouring
    # slices one pixel over each other, which would show as stripes on
    # translucent pixels. The surface between the strands takes the page's
    # background colour, so the still picture looks the same on the page.
    background = Image.new("RGB", (WIDTH, HEIGHT), BACKGROUND)
    image = Image.composite(draw_colours(), background, light)
    image.putalpha(cover)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    # No text chunks or time stamps: the file depends on the pixels alone.
    image.save(out, format="PNG", optimize=False, compress_level=9)
    print(f"wrote {out} ({WIDTH} x {HEIGHT}, RGBA)")


if __name__ == "__main__":
    main()
