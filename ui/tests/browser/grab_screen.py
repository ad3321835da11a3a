#!/usr/bin/python3
# Saves the X display's whole screen as a PNG and prints, as JSON, how many
# colours a grid of samples found and the colours of two sample points.
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

path, points = sys.argv[1], [tuple(map(int, p.split(","))) for p in sys.argv[2:]]
root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
shot.savev(path, "png", [], [])
pixels, stride, channels = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()


def colour(x, y):
    at = y * stride + x * channels
    return list(pixels[at : at + 3])


samples = {tuple(colour(x, y)) for x in range(0, width, 7) for y in range(0, height, 7)}
print(json.dumps({"colours": len(samples), "points": [colour(x, y) for x, y in points]}))
