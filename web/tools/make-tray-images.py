#!/usr/bin/python3
"""Draws the tray's two images: web/tray/no-session.rgba and web/tray/in-meeting.rgba.

Each is 42 x 36 pixels, 4 bytes a pixel in R, G, B, A order, rows top to
bottom (6,048 bytes):
  no-session  a wave stroke across the left and middle with a short
              horizontal bar under its right end;
  in-meeting  the same, with a filled round red dot at the upper right.
Linux panels do not tint tray images to their colours, and they come dark
and light: the strokes are white inside a dark rim, so the light stroke
reads on a dark panel and the rim draws the same shape on a light one.

No randomness: running it again gives the same bytes. Needs only Debian's
python3-pil. With --png it also writes PNG copies beside them, to look at.

    /usr/bin/python3 web/tools/make-tray-images.py [--png]
"""

import math
import os
import sys

from PIL import Image, ImageDraw

WIDTH, HEIGHT = 42, 36
# Drawn larger, then reduced, for smooth edges at this small size.
SCALE = 8
STROKE = 3.2  # wave and bar width, in pixels of the final image
RIM = 1.4  # the dark rim around every stroke, in pixels of the final image
STROKE_COLOUR = (255, 255, 255)
RIM_COLOUR, RIM_OPACITY = (0, 0, 0), 0.9
DOT_COLOUR = (232, 98, 92)  # the interface's stop colour
DOT = (35.0, 7.5, 4.6)  # centre and radius


def wave_points():
    """The wave from x = 3 to x = 29, two and a half swings that fade at both ends."""
    points = []
    x0, x1 = 3.0, 29.0
    steps = 240
    for i in range(steps + 1):
        t = i / steps
        x = x0 + (x1 - x0) * t
        envelope = math.sin(math.pi * min(1.0, t * 1.15)) ** 0.6
        y = 17.0 - 8.0 * envelope * math.sin(2 * math.pi * 2.25 * t)
        points.append((x * SCALE, y * SCALE))
    return points


def mask(draw_shapes, grow):
    """An alpha mask of the shapes, each grown by `grow` pixels on every side."""
    alpha = Image.new("L", (WIDTH * SCALE, HEIGHT * SCALE), 0)
    draw_shapes(ImageDraw.Draw(alpha), grow * SCALE)
    return alpha.resize((WIDTH, HEIGHT), Image.Resampling.LANCZOS)


def wave_and_bar(pen, grow):
    width = round(STROKE * SCALE + 2 * grow)
    points = wave_points()
    pen.line(points, fill=255, width=width, joint="curve")
    radius = width / 2
    for x, y in (points[0], points[-1]):
        pen.ellipse((x - radius, y - radius, x + radius, y + radius), fill=255)
    # The bar sits under the wave's right end.
    end_x = points[-1][0]
    bar_y = 29.0 * SCALE
    pen.rounded_rectangle((end_x - 6 * SCALE - grow, bar_y - radius, end_x + 6 * SCALE + grow, bar_y + radius),
                          radius=radius, fill=255)


def dot(pen, grow):
    cx, cy, r = (v * SCALE for v in DOT)
    r += grow
    pen.ellipse((cx - r, cy - r, cx + r, cy + r), fill=255)


def layer(colour, alpha):
    image = Image.new("RGBA", (WIDTH, HEIGHT), colour + (0,))
    image.putalpha(alpha)
    return image


def draw(with_dot):
    shapes = [wave_and_bar] + ([dot] if with_dot else [])
    rim = mask(lambda pen, grow: [shape(pen, grow) for shape in shapes], RIM)
    rim = rim.point(lambda a: round(a * RIM_OPACITY))
    image = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    image.alpha_composite(layer(RIM_COLOUR, rim))
    image.alpha_composite(layer(STROKE_COLOUR, mask(wave_and_bar, 0)))
    if with_dot:
        image.alpha_composite(layer(DOT_COLOUR, mask(dot, 0)))
    # Fully transparent pixels carry no colour.
    pixels = [(0, 0, 0, 0) if p[3] == 0 else p for p in image.getdata()]
    image.putdata(pixels)
    return image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = os.path.join(here, "..", "tray")
    os.makedirs(out_dir, exist_ok=True)
    for name, with_dot in (("no-session", False), ("in-meeting", True)):
        image = draw(with_dot)
        data = image.tobytes()
        assert len(data) == WIDTH * HEIGHT * 4
        path = os.path.join(out_dir, name + ".rgba")
        with open(path, "wb") as f:
            f.write(data)
        print(f"wrote {path} ({WIDTH} x {HEIGHT}, RGBA, {len(data)} bytes)")
        if "--png" in sys.argv[1:]:
            image.save(os.path.join(out_dir, name + ".png"))


if __name__ == "__main__":
    main()
