#!/usr/bin/python3
"""Draws the tray's two images: web/tray/no-session.rgba and web/tray/in-meeting.rgba.

Each is 42 x 36 pixels, 4 bytes a pixel in R, G, B, A order, rows top to
bottom (6,048 bytes), black with varying alpha, so that a panel may tint it:
  no-session  a wave stroke across the left and middle with a short
              horizontal bar under its right end;
  in-meeting  the same, with a filled round dot at the upper right.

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


def draw(with_dot):
    w, h = WIDTH * SCALE, HEIGHT * SCALE
    alpha = Image.new("L", (w, h), 0)
    pen = ImageDraw.Draw(alpha)
    width = round(STROKE * SCALE)
    points = wave_points()
    pen.line(points, fill=255, width=width, joint="curve")
    radius = width / 2
    for x, y in (points[0], points[-1]):
        pen.ellipse((x - radius, y - radius, x + radius, y + radius), fill=255)
    # The bar sits under the wave's right end.
    end_x = points[-1][0]
    bar_y = 29.0 * SCALE
    pen.rounded_rectangle((end_x - 6 * SCALE, bar_y - radius, end_x + 6 * SCALE, bar_y + radius),
                          radius=radius, fill=255)
    if with_dot:
        cx, cy, r = 35.5 * SCALE, 7.5 * SCALE, 5.0 * SCALE
        pen.ellipse((cx - r, cy - r, cx + r, cy + r), fill=255)
    alpha = alpha.resize((WIDTH, HEIGHT), Image.Resampling.LANCZOS)
    image = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    image.putalpha(alpha)
    # Fully transparent pixels carry no colour either.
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
