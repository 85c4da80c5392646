"""Screen dumps: QEMU's PPM files, PNG output, and the charging picture.

The charging picture is an upright battery centred on the graphics output,
drawn with four rectangle fills:

    origin      X0 = (H - 100) // 2, Y0 = (V - 200) // 2
    terminal    white  (X0 + 45, Y0 - 4)    10 x 10
    body        white  (X0,      Y0)        99 x 200
    interior    black  (X0 + 2,  Y0 + 2)    95 x 196
    charge bar  blue   (X0 + 2,  Y0 + 202 - F)  95 x (F - 4), for F = 10, 20 .. 190

Everything else on the screen is black: the console was cleared before the
battery was drawn.
"""

import struct
import zlib

BLACK = (0x00, 0x00, 0x00)
WHITE = (0xFF, 0xFF, 0xFF)
BLUE = (0x00, 0x00, 0x98)  # red, green, blue: the fill pixel {Blue 0x98, Green 0, Red 0}

BATTERY_WIDTH = 100
BATTERY_HEIGHT = 200
FILL_STEP = 10
FILL_LEVELS = tuple(range(0, 200, FILL_STEP))  # 0 is the empty battery


class Image:
    """An RGB picture, 3 bytes a pixel, rows top to bottom."""

    def __init__(self, width, height, pixels=None, background=BLACK):
        self.width = width
        self.height = height
        if pixels is None:
            pixels = bytearray(bytes(background) * (width * height))
        if len(pixels) != width * height * 3:
            raise ValueError("pixel data does not match %dx%d" % (width, height))
        self.pixels = bytearray(pixels)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def fill(self, x, y, width, height, color):
        row = bytes(color) * width
        for yy in range(y, y + height):
            i = (yy * self.width + x) * 3
            self.pixels[i:i + width * 3] = row


def read_ppm(path):
    """Reads a binary PPM (P6, maxval 255) as QEMU's screendump writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while pos < len(data) and data[pos:pos + 1] != b"\n":
                pos += 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        if start == pos:
            raise ValueError("%s: truncated PPM header" % path)
        fields.append(data[start:pos])
    pos += 1  # the single whitespace byte after maxval
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("%s: not an 8-bit binary PPM" % path)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("%s: %d bytes of pixels, expected %d" % (path, len(pixels), width * height * 3))
    return Image(width, height, pixels)


def write_png(image, path):
    """Writes an 8-bit RGB PNG: signature, IHDR, one IDAT, IEND."""
    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = image.width * 3
    raw = bytearray()
    for y in range(image.height):
        raw.append(0)  # filter type: none
        raw += image.pixels[y * stride:(y + 1) * stride]
    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def read_png(path):
    """Reads back the PNGs write_png produces (8-bit RGB, filter 0 rows)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG" % path)
    pos = 8
    idat = b""
    width = height = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        payload = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + payload) & 0xFFFFFFFF != crc:
            raise ValueError("%s: bad CRC in %r" % (path, kind))
        if kind == b"IHDR":
            width, height, depth, colour, _, _, _ = struct.unpack(">IIBBBBB", payload)
            if depth != 8 or colour != 2:
                raise ValueError("%s: only 8-bit RGB is read" % path)
        elif kind == b"IDAT":
            idat += payload
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    pixels = bytearray()
    for y in range(height):
        row = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        if row[0] != 0:
            raise ValueError("%s: only filter type 0 is read" % path)
        pixels += row[1:]
    return Image(width, height, pixels)


def battery_origin(width, height):
    return (width - BATTERY_WIDTH) // 2, (height - BATTERY_HEIGHT) // 2


def charging_picture(width, height, level):
    """The whole screen as it should look with the bar at fill level `level`."""
    if level not in FILL_LEVELS:
        raise ValueError("fill level %r is not one of %r" % (level, FILL_LEVELS))
    x0, y0 = battery_origin(width, height)
    image = Image(width, height)
    image.fill(x0 + 45, y0 - 4, 10, 10, WHITE)
    image.fill(x0, y0, 99, 200, WHITE)
    image.fill(x0 + 2, y0 + 2, 95, 196, BLACK)
    if level > 0:
        image.fill(x0 + 2, y0 + 202 - level, 95, level - 4, BLUE)
    return image


def bar_level(image):
    """The fill level the bar shows, read from the interior's left column
    upwards from its bottom row; None when that is no level the screen draws."""
    x0, y0 = battery_origin(image.width, image.height)
    rows = 0
    y = y0 + 197
    while y > y0 + 1 and image.pixel(x0 + 2, y) == BLUE:
        rows += 1
        y -= 1
    level = rows + 4 if rows else 0
    return level if level in FILL_LEVELS else None


def compare(image, expected, limit=8):
    """Pixels that differ, as (x, y, seen, expected), at most `limit` of them,
    and the total count."""
    if (image.width, image.height) != (expected.width, expected.height):
        raise ValueError("screen is %dx%d, expected %dx%d" % (image.width, image.height, expected.width,
                                                                expected.height))
    if image.pixels == expected.pixels:
        return [], 0
    stride = image.width * 3
    samples = []
    total = 0
    for y in range(image.height):
        a = image.pixels[y * stride:(y + 1) * stride]
        b = expected.pixels[y * stride:(y + 1) * stride]
        if a == b:
            continue
        for x in range(image.width):
            if a[x * 3:x * 3 + 3] != b[x * 3:x * 3 + 3]:
                total += 1
                if len(samples) < limit:
                    samples.append((x, y, tuple(a[x * 3:x * 3 + 3]), tuple(b[x * 3:x * 3 + 3])))
    return samples, total


def check_charging_picture(image):
    """Returns (level, problem): the fill level shown and None when the screen
    is the charging picture pixel for pixel, else a description of what differs."""
    if image.width < BATTERY_WIDTH or image.height < BATTERY_HEIGHT + 8:
        return None, "screen %dx%d is too small for the picture" % (image.width, image.height)
    level = bar_level(image)
    if level is None:
        return None, "the bar's height matches no fill level"
    samples, total = compare(image, charging_picture(image.width, image.height, level))
    if total:
        listed = ", ".join("(%d,%d) is %02X%02X%02X not %02X%02X%02X" % ((x, y) + seen + want)
                           for x, y, seen, want in samples)
        return level, "%d pixels differ from the picture at fill level %d: %s" % (total, level, listed)
    return level, None
