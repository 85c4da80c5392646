#!/usr/bin/python3
"""The picture check the OVMF cases rely on, tested without QEMU: the
battery's geometry at known resolutions, the bar level read back, a single
wrong pixel found, and the PPM and PNG files read and written."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import screen  # noqa: E402


def box(image, color):
    """Bounding box (x, y, width, height) of the pixels of one colour."""
    xs, ys = [], []
    for y in range(image.height):
        for x in range(image.width):
            if image.pixel(x, y) == color:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) if xs else None


class Geometry(unittest.TestCase):
    def test_origin_drops_the_odd_half(self):
        self.assertEqual(screen.battery_origin(800, 600), (350, 200))
        self.assertEqual(screen.battery_origin(1025, 600)[0], 462)
        self.assertEqual(screen.battery_origin(1280, 800), (590, 300))

    def test_empty_battery_at_800x600(self):
        image = screen.charging_picture(800, 600, 0)
        # Terminal (395,196) 10x10 above the body (350,200) 99x200: white spans both.
        self.assertEqual(box(image, screen.WHITE), (350, 196, 99, 204))
        self.assertEqual(image.pixel(395, 196), screen.WHITE)
        self.assertEqual(image.pixel(404, 199), screen.WHITE)
        self.assertEqual(image.pixel(394, 199), screen.BLACK)
        self.assertEqual(image.pixel(405, 199), screen.BLACK)
        # Interior (352,202) 95x196, two white pixels on every side.
        self.assertEqual(image.pixel(352, 202), screen.BLACK)
        self.assertEqual(image.pixel(446, 397), screen.BLACK)
        self.assertEqual(image.pixel(351, 202), screen.WHITE)
        self.assertEqual(image.pixel(447, 397), screen.WHITE)
        self.assertEqual(image.pixel(352, 398), screen.WHITE)
        self.assertEqual(image.pixel(448, 300), screen.WHITE)  # the body is 99 wide
        self.assertEqual(image.pixel(449, 300), screen.BLACK)
        self.assertIsNone(box(image, screen.BLUE))

    def test_bar_at_first_and_last_level(self):
        self.assertEqual(box(screen.charging_picture(800, 600, 10), screen.BLUE), (352, 392, 95, 6))
        self.assertEqual(box(screen.charging_picture(800, 600, 190), screen.BLUE), (352, 212, 95, 186))

    def test_blue_is_the_fill_pixel(self):
        # {Blue 0x98, Green 0, Red 0} as RGB.
        self.assertEqual(screen.BLUE, (0x00, 0x00, 0x98))

    def test_level_read_back_for_every_level(self):
        for level in screen.FILL_LEVELS:
            image = screen.charging_picture(1280, 800, level)
            self.assertEqual(screen.check_charging_picture(image), (level, None))

    def test_no_level_is_not_drawn(self):
        with self.assertRaises(ValueError):
            screen.charging_picture(800, 600, 15)
        with self.assertRaises(ValueError):
            screen.charging_picture(800, 600, 200)


class Check(unittest.TestCase):
    def test_one_wrong_pixel_is_found(self):
        image = screen.charging_picture(800, 600, 40)
        image.fill(10, 580, 1, 1, (0xAA, 0xAA, 0xAA))  # a stray console glyph pixel
        level, problem = screen.check_charging_picture(image)
        self.assertEqual(level, 40)
        self.assertIn("1 pixels differ", problem)
        self.assertIn("(10,580)", problem)

    def test_bar_one_row_short_is_no_level(self):
        image = screen.charging_picture(800, 600, 40)
        image.fill(352, 362, 95, 1, screen.BLACK)  # the top row of the bar missing
        level, problem = screen.check_charging_picture(image)
        self.assertIsNone(level)
        self.assertIn("no fill level", problem)

    def test_picture_off_centre_fails(self):
        # At 802 wide the origin is 351; a battery drawn at 350 is one column off.
        moved = screen.Image(802, 600)
        moved.fill(350 + 45, 196, 10, 10, screen.WHITE)
        moved.fill(350, 200, 99, 200, screen.WHITE)
        moved.fill(352, 202, 95, 196, screen.BLACK)
        level, problem = screen.check_charging_picture(moved)
        self.assertIsNotNone(problem)

    def test_wrong_blue_is_found(self):
        image = screen.charging_picture(800, 600, 20)
        image.fill(352, 382, 95, 16, (0x98, 0x00, 0x00))  # red and blue swapped
        level, problem = screen.check_charging_picture(image)
        self.assertIsNotNone(problem)


class Files(unittest.TestCase):
    def test_ppm_and_png_round_trip(self):
        image = screen.charging_picture(320, 240, 60)
        with tempfile.TemporaryDirectory() as folder:
            ppm = os.path.join(folder, "s.ppm")
            with open(ppm, "wb") as f:
                f.write(b"P6\n# QEMU\n320 240\n255\n" + bytes(image.pixels))
            read = screen.read_ppm(ppm)
            self.assertEqual((read.width, read.height), (320, 240))
            self.assertEqual(read.pixels, image.pixels)
            png = os.path.join(folder, "s.png")
            screen.write_png(read, png)
            back = screen.read_png(png)
            self.assertEqual(back.pixels, image.pixels)
            self.assertEqual(screen.check_charging_picture(back), (60, None))

    def test_truncated_ppm_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            ppm = os.path.join(folder, "s.ppm")
            with open(ppm, "wb") as f:
                f.write(b"P6\n4 4\n255\n" + bytes(10))
            with self.assertRaises(ValueError):
                screen.read_ppm(ppm)


if __name__ == "__main__":
    unittest.main()
