#!/usr/bin/python3
"""Draws the annotation board's icons into res/ (run once after changing a drawing;
the PNG files are kept in the repository so that a build needs no Python)."""
import os
from PIL import Image, ImageDraw

RES = os.path.join(os.path.dirname(__file__), "..", "res")
SS = 4  # drawn larger, then scaled down for smooth edges


def canvas(size):
    return Image.new("RGBA", (size * SS, size * SS), (0, 0, 0, 0))


def save(img, size, name):
    img.resize((size, size), Image.LANCZOS).save(os.path.join(RES, name))


def pen(d, size, colour, outline=None):
    """A pencil lying from the lower left (tip) to the upper right."""
    s = size * SS
    w = s * 0.16
    tip = (s * 0.06, s * 0.94)
    end = (s * 0.94, s * 0.06)
    # body as a polygon along the diagonal
    import math
    dx, dy = end[0] - tip[0], end[1] - tip[1]
    n = math.hypot(dx, dy)
    ux, uy = dx / n, dy / n
    px, py = -uy * w / 2, ux * w / 2
    cone = 0.22 * n
    base = (tip[0] + ux * cone, tip[1] + uy * cone)
    body = [(base[0] + px, base[1] + py), (end[0] + px, end[1] + py),
            (end[0] - px, end[1] - py), (base[0] - px, base[1] - py)]
    d.polygon(body, fill=colour, outline=outline)
    d.polygon([tip, (base[0] + px, base[1] + py), (base[0] - px, base[1] - py)], fill=colour,
              outline=outline)


def pencil_cursor():
    # 18 x 18 so that the tip sits at (0, 17), the cursor's hot spot.
    size = 18
    img = canvas(size)
    d = ImageDraw.Draw(img)
    pen(d, size, (255, 255, 255, 255))
    inner = canvas(size)
    pen(ImageDraw.Draw(inner), size, (30, 30, 30, 255))
    inner = inner.resize((size * SS - 2 * SS, size * SS - 2 * SS))
    img.alpha_composite(inner, (SS, SS))
    img = img.resize((size, size), Image.LANCZOS)
    img.putpixel((0, 17), (30, 30, 30, 255))
    img.save(os.path.join(RES, "pencil2.png"))


def open_button():
    size = 64
    img = canvas(size)
    d = ImageDraw.Draw(img)
    s = size * SS
    d.ellipse((2 * SS, 2 * SS, s - 2 * SS, s - 2 * SS), fill=(27, 137, 202, 230),
              outline=(255, 255, 255, 255), width=2 * SS)
    inner = canvas(size)
    pen(ImageDraw.Draw(inner), size, (255, 255, 255, 255))
    inner = inner.resize((s // 2, s // 2))
    img.alpha_composite(inner, (s // 4, s // 4))
    save(img, size, "open.png")


def pen_state(name, colour):
    size = 48
    img = canvas(size)
    pen(ImageDraw.Draw(img), size, colour)
    save(img, size, name)


def clear_icon():
    size = 48
    img = canvas(size)
    d = ImageDraw.Draw(img)
    s = size * SS
    # an eraser: a tilted block with a light front part
    d.polygon([(s * .15, s * .6), (s * .5, s * .25), (s * .85, s * .6), (s * .5, s * .95)],
              fill=(255, 255, 255, 255))
    d.polygon([(s * .15, s * .6), (s * .32, s * .43), (s * .67, s * .78), (s * .5, s * .95)],
              fill=(255, 160, 160, 255))
    save(img, size, "clear.png")


def save_icon():
    size = 48
    img = canvas(size)
    d = ImageDraw.Draw(img)
    s = size * SS
    d.rectangle((s * .15, s * .15, s * .85, s * .85), fill=(255, 255, 255, 255))
    d.rectangle((s * .3, s * .15, s * .7, s * .4), fill=(0, 0, 0, 0))
    d.rectangle((s * .55, s * .2, s * .65, s * .35), fill=(255, 255, 255, 255))
    d.rectangle((s * .25, s * .55, s * .75, s * .8), fill=(120, 120, 120, 255))
    save(img, size, "save.png")


def close_icon():
    size = 48
    img = canvas(size)
    d = ImageDraw.Draw(img)
    s = size * SS
    d.line((s * .25, s * .25, s * .75, s * .75), fill=(255, 255, 255, 255), width=5 * SS)
    d.line((s * .25, s * .75, s * .75, s * .25), fill=(255, 255, 255, 255), width=5 * SS)
    save(img, size, "close_draw.png")


def point(name, fraction):
    size = 48
    img = canvas(size)
    d = ImageDraw.Draw(img)
    s = size * SS
    r = s * fraction / 2
    d.ellipse((s / 2 - r, s / 2 - r, s / 2 + r, s / 2 + r), fill=(60, 60, 60, 255))
    save(img, size, name)


pencil_cursor()
open_button()
pen_state("pen_stete.png", (40, 40, 40, 255))
pen_state("pen_stete_white.png", (255, 255, 255, 255))
clear_icon()
save_icon()
close_icon()
for n, f in (("Point_10.png", .12), ("Point_20.png", .24), ("Point_40.png", .42), ("Point_60.png", .62)):
    point(n, f)
