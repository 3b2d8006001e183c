#!/usr/bin/env python3
"""Draws the program's bundled images (app/resources/images/*.png) from the shapes below.

Every image is a stack of filled shapes on a transparent square, each shape a test "is this point
inside?" in unit coordinates (0..1, y growing downwards), smoothed by sampling every pixel 4 x 4 times.
The files are plain RGBA PNGs written with zlib, so the same script gives the same bytes anywhere.

Usage: scripts/draw-images.py [name...]   (no names: every image; a name is the file name, "statusOk.png")
"""
import math
import os
import struct
import sys
import zlib

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'resources', 'images')
SAMPLES = 4


# --- shapes: each answers whether the point (x, y) lies inside ---

def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width, start=0.0, end=360.0):
    """A circle's band, from the angle start to end (degrees, clockwise from twelve o'clock)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        angle = math.degrees(math.atan2(x - cx, cy - y)) % 360
        return start <= angle <= end if start <= end else angle >= start or angle <= end
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def line(x0, y0, x1, y1, width):
    """A stroke with round ends."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        return math.hypot(x - x0 - t * dx, y - y0 - t * dy) <= width / 2
    return inside


def polygon(*points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            (xi, yi), (xj, yj) = points[i], points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def rounded_triangle(size_margin):
    """The warning sign's triangle, its corners rounded by a stroke along its edges."""
    m = size_margin
    corners = [(0.5, m + 0.04), (1 - m, 1 - m - 0.04), (m, 1 - m - 0.04)]
    body = polygon(*corners)
    edges = [line(*corners[i], *corners[(i + 1) % 3], 0.08) for i in range(3)]
    return lambda x, y: body(x, y) or any(e(x, y) for e in edges)


# --- colours ---

GREEN, RED, BLUE, AMBER, GREY, WHITE, INK = (
    (0x2e, 0xa0, 0x43), (0xd6, 0x3b, 0x30), (0x2f, 0x6f, 0xde), (0xf2, 0xa9, 0x1f), (0x8e, 0x96, 0xa1),
    (0xff, 0xff, 0xff), (0x2b, 0x2f, 0x36))


def exclamation(top, bottom, width):
    return [line(0.5, top, 0.5, bottom - 0.16, width), disc(0.5, bottom, width * 0.6)]


# name: (pixels, [(colour, shape), ...]) drawn in order, later shapes over earlier ones
IMAGES = {
    # The backup list's status of a job: due, up to date, failed and overdue, running, no storage,
    # failed but not yet overdue.
    'statusSchedule.png': (32, [(BLUE, disc(0.5, 0.5, 0.46)), (WHITE, ring(0.5, 0.5, 0.3, 0.08)),
                                (WHITE, line(0.5, 0.5, 0.5, 0.3, 0.08)), (WHITE, line(0.5, 0.5, 0.64, 0.58, 0.08))]),
    'statusOk.png': (32, [(GREEN, disc(0.5, 0.5, 0.46)), (WHITE, line(0.28, 0.52, 0.43, 0.67, 0.11)),
                          (WHITE, line(0.43, 0.67, 0.72, 0.36, 0.11))]),
    'statusError.png': (32, [(RED, disc(0.5, 0.5, 0.46)), (WHITE, line(0.33, 0.33, 0.67, 0.67, 0.11)),
                             (WHITE, line(0.67, 0.33, 0.33, 0.67, 0.11))]),
    'statusWork.png': (32, [(BLUE, disc(0.5, 0.5, 0.46)), (WHITE, ring(0.5, 0.5, 0.26, 0.09, 30, 300)),
                            (WHITE, polygon((0.5, 0.12), (0.66, 0.24), (0.5, 0.36)))]),
    'statusNo.png': (32, [(GREY, disc(0.5, 0.5, 0.46)), (WHITE, line(0.3, 0.5, 0.7, 0.5, 0.11))]),
    'statusWarning.png': (32, [(AMBER, rounded_triangle(0.06))] + [(WHITE, s) for s in exclamation(0.36, 0.8, 0.1)]),
    # The storage list's availability of a storage: reachable, not reachable, still being checked.
    'NSStatusAvailable.png': (32, [(GREEN, disc(0.5, 0.5, 0.3))]),
    'NSStatusUnavailable.png': (32, [(RED, disc(0.5, 0.5, 0.3))]),
    'NSStatusNone.png': (32, [(GREY, ring(0.5, 0.5, 0.26, 0.08))]),
    # The message boxes' signs.
    'icon_error.png': (64, [(RED, polygon((0.32, 0.04), (0.68, 0.04), (0.96, 0.32), (0.96, 0.68), (0.68, 0.96),
                                          (0.32, 0.96), (0.04, 0.68), (0.04, 0.32)))] +
                       [(WHITE, s) for s in exclamation(0.2, 0.78, 0.12)]),
    'icon_warning.png': (64, [(AMBER, rounded_triangle(0.04))] + [(WHITE, s) for s in exclamation(0.34, 0.82, 0.1)]),
    'icon_info.png': (64, [(BLUE, disc(0.5, 0.5, 0.46)), (WHITE, disc(0.5, 0.27, 0.07)),
                           (WHITE, line(0.5, 0.44, 0.5, 0.76, 0.12))]),
    # The menu-bar item: a dark circular arrow around a dot, drawn as a template (one colour on clear).
    'tray.png': (32, [(INK, ring(0.5, 0.5, 0.36, 0.12, 40, 330)), (INK, polygon((0.5, 0.02), (0.72, 0.14), (0.5, 0.26))),
                      (INK, disc(0.5, 0.5, 0.12))]),
    # The application's own sign (the About panel): the menu-bar item's arrow, white on a blue disc.
    'AppIcon.png': (64, [(BLUE, disc(0.5, 0.5, 0.46)), (WHITE, ring(0.5, 0.5, 0.28, 0.08, 40, 330)),
                         (WHITE, polygon((0.5, 0.12), (0.67, 0.22), (0.5, 0.32))), (WHITE, disc(0.5, 0.5, 0.09))]),
}


# --- the storage kinds of the set-up dialog: a picture per kind, 64 pixels ---

def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def cloud():
    return union(disc(0.34, 0.56, 0.17), disc(0.56, 0.45, 0.23), disc(0.76, 0.6, 0.15), rect(0.2, 0.6, 0.8, 0.75),
                 disc(0.2, 0.64, 0.11))


def server(top, bottom):
    """A rack server: a grey box with two drive slots and a light."""
    return [(GREY, rect(0.18, top, 0.82, bottom)), (INK, line(0.28, top + 0.1, 0.6, top + 0.1, 0.05)),
            (INK, line(0.28, bottom - 0.1, 0.6, bottom - 0.1, 0.05)), (GREEN, disc(0.72, top + 0.1, 0.04))]


FOLDER_DARK, PURPLE, TEAL = (0xd1, 0x8a, 0x12), (0x6d, 0x4a, 0xc9), (0x1f, 0x8f, 0x8a)

IMAGES.update({
    'local.png': (64, [(FOLDER_DARK, union(rect(0.1, 0.2, 0.44, 0.34), rect(0.1, 0.28, 0.9, 0.82))),
                       (AMBER, rect(0.1, 0.38, 0.9, 0.82))]),
    'external_drive.png': (64, [(GREY, rect(0.12, 0.3, 0.88, 0.74)), (INK, line(0.22, 0.62, 0.6, 0.62, 0.05)),
                                (GREEN, disc(0.76, 0.62, 0.05)), (INK, rect(0.4, 0.16, 0.6, 0.3))]),
    'google_drive.png': (64, [(GREEN, cloud()), (WHITE, line(0.42, 0.68, 0.58, 0.42, 0.06)),
                              (WHITE, line(0.58, 0.42, 0.72, 0.68, 0.06)), (WHITE, line(0.42, 0.68, 0.72, 0.68, 0.06))]),
    'drop_box.png': (64, [(BLUE, cloud()), (WHITE, rect(0.42, 0.5, 0.68, 0.7)), (BLUE, rect(0.46, 0.5, 0.64, 0.54))]),
    'external_afpsmb.png': (64, [(INK, line(0.26, 0.52, 0.74, 0.52, 0.05)), (INK, line(0.5, 0.52, 0.5, 0.78, 0.05)),
                                 (BLUE, rect(0.08, 0.3, 0.42, 0.56)), (BLUE, rect(0.58, 0.3, 0.92, 0.56)),
                                 (BLUE, rect(0.34, 0.7, 0.66, 0.92))]),
    'external_sftp.png': (64, server(0.1, 0.44) + server(0.5, 0.84) +
                          [(INK, ring(0.72, 0.62, 0.1, 0.06, 270, 90)), (AMBER, rect(0.58, 0.62, 0.86, 0.86))]),
    'external_ftp.png': (64, server(0.1, 0.44) + server(0.5, 0.84) +
                         [(GREEN, polygon((0.7, 0.52), (0.86, 0.7), (0.54, 0.7))), (GREEN, rect(0.65, 0.7, 0.75, 0.9))]),
    'external_webdav.png': (64, [(BLUE, disc(0.5, 0.5, 0.44)), (WHITE, ring(0.5, 0.5, 0.36, 0.05)),
                                 (WHITE, line(0.14, 0.5, 0.86, 0.5, 0.05)), (WHITE, line(0.5, 0.14, 0.5, 0.86, 0.05)),
                                 (WHITE, line(0.24, 0.3, 0.76, 0.3, 0.05)), (WHITE, line(0.24, 0.7, 0.76, 0.7, 0.05))]),
    'google_cloud.png': (64, [(BLUE, cloud()), (WHITE, polygon((0.42, 0.48), (0.72, 0.48), (0.67, 0.72), (0.47, 0.72)))]),
    'external_openstack.png': (64, [(RED, cloud())] +
                               [(WHITE, line(0.4, y, 0.7, y, 0.05)) for y in (0.5, 0.6, 0.7)]),
    'rackspace.png': (64, [(RED, cloud()), (WHITE, polygon((0.4, 0.7), (0.56, 0.44), (0.72, 0.7)))]),
    'dreamhost.png': (64, [(PURPLE, cloud()), (WHITE, minus(disc(0.56, 0.58, 0.14), disc(0.63, 0.53, 0.12)))]),
    'boxcom.png': (64, [(TEAL, cloud()), (WHITE, minus(rect(0.42, 0.46, 0.7, 0.72), rect(0.47, 0.51, 0.65, 0.67)))]),
})

# --- the set-up dialog's found storages: a storage box, with a plus for the new one to make, 64 pixels ---

def storage_box():
    return [(GREY, rect(0.14, 0.22, 0.86, 0.82)), (INK, rect(0.14, 0.22, 0.86, 0.3)),
            (WHITE, line(0.26, 0.44, 0.6, 0.44, 0.05)), (WHITE, line(0.26, 0.58, 0.6, 0.58, 0.05))]


IMAGES.update({
    # The remote browser's top row: the server itself.
    'server.png': (32, server(0.1, 0.44) + server(0.5, 0.84)),
    'add_storage.png': (64, storage_box() + [(GREEN, disc(0.74, 0.72, 0.22)), (WHITE, line(0.62, 0.72, 0.86, 0.72, 0.07)),
                                             (WHITE, line(0.74, 0.6, 0.74, 0.84, 0.07))]),
    'exist_storage.png': (64, storage_box() + [(BLUE, disc(0.74, 0.72, 0.22)), (WHITE, line(0.63, 0.72, 0.71, 0.8, 0.07)),
                                               (WHITE, line(0.71, 0.8, 0.86, 0.62, 0.07))]),
})


def render(size, layers):
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    y = (py * SAMPLES + sy + 0.5) * step
                    colour = None
                    for c, shape in layers:
                        if shape(x, y):
                            colour = c
                    if colour:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = SAMPLES * SAMPLES
            # Straight (not premultiplied) alpha: the colour of the covered samples only.
            row += bytes([round(r / a), round(g / a), round(b / a), round(255 * a / n)] if a else [0, 0, 0, 0])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)  # 8 bits per channel, RGBA
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) +
            chunk(b'IEND', b''))


def main(names):
    unknown = [n for n in names if n not in IMAGES]
    if unknown:
        sys.exit('no such image: ' + ', '.join(unknown))
    os.makedirs(FOLDER, exist_ok=True)
    for name in names or sorted(IMAGES):
        size, layers = IMAGES[name]
        with open(os.path.join(FOLDER, name), 'wb') as f:
            f.write(png(size, render(size, layers)))
        print(name)


if __name__ == '__main__':
    main(sys.argv[1:])
