#!/usr/bin/python3
"""Tests of tools/firmware_volume.py: small volumes built here byte by byte
from the PI firmware-volume layouts, and Debian's OVMF flash image when it is
installed.

    firmware_volume_test.py [--efi-dir build/efi]

With --efi-dir, the build's BatteryGate.ffs and ChargerSetup.ffs are read
back too.
"""

import argparse
import lzma
import os
import random
import struct
import sys
import unittest
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import firmware_volume as fv  # noqa: E402

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
GUID_HEADER = os.path.join(ROOT, "efi", "efi_guids.h")
EFI_DIR = None  # set from the command line

A = "11111111-2222-3333-4444-555555555555"
B = "66666666-7777-8888-9999-AAAAAAAAAAAA"
C = "0F0E0D0C-0B0A-0908-0706-050403020100"
DXE_CORE_NAME = "D6A2CB7F-6A18-4E2F-B43B-9920A733700A"


# --- the PI firmware-volume layouts, written out here ------------------------------------------

def le_guid(text):
    return uuid.UUID(text).bytes_le


def file_bytes(name, type_code, data, attributes=0, state=0xF8):
    """A firmware file in the PI layout: header checksum over
    the 24 bytes with the data checksum and the state taken as 0."""
    header = bytearray(le_guid(name)) + bytearray(8)
    header[18], header[19] = type_code, attributes
    header[20:23] = (24 + len(data)).to_bytes(3, "little")
    header[17] = (-sum(data)) & 0xFF if attributes & 0x40 else 0xAA
    header[16] = (-(sum(header) - header[17])) & 0xFF
    header[23] = state
    return bytes(header) + bytes(data)


def section_bytes(type_code, body):
    return (4 + len(body)).to_bytes(3, "little") + bytes([type_code]) + body


def fix_volume_checksum(header):
    header = bytearray(header)
    struct.pack_into("<H", header, 50, 0)
    length = struct.unpack_from("<H", header, 48)[0]
    struct.pack_into("<H", header, 50, (-sum(struct.unpack_from("<%dH" % (length // 2), header))) & 0xFFFF)
    return bytes(header)


def volume_bytes(files, length, erase=0xFF, padding=None):
    """A volume (FFS2, erase polarity from `erase`) with `files` one after
    another on 8-byte boundaries, the bytes between them erased, or
    `padding` when given."""
    attributes = 0x4FEFF if erase == 0xFF else 0x4F6FF
    header = bytearray(16) + le_guid(fv.FFS2_GUID) + struct.pack("<Q4sIHHHBB", length, b"_FVH", attributes, 72, 0, 0,
                                                                  0, 2)
    header += struct.pack("<IIII", length // 0x1000, 0x1000, 0, 0)
    out = bytearray([erase]) * length
    out[:72] = fix_volume_checksum(header)
    offset = 72
    for i, raw in enumerate(files):
        start = (offset + 7) & ~7
        if padding is not None:
            out[offset:start] = bytes([padding]) * (start - offset)
        out[start:start + len(raw)] = raw
        offset = start + len(raw)
    return bytes(out)


def lzma_section(data):
    packed = lzma.compress(data, format=lzma.FORMAT_ALONE)
    packed = packed[:5] + struct.pack("<Q", len(data)) + packed[13:]
    head = le_guid(fv.LZMA_SECTION_GUID) + struct.pack("<HH", 24, 1)
    return section_bytes(0x02, head + packed)


def nested_flash(inner_length=0x4000, outer_length=0x2000, extra_inner_files=()):
    """An image laid out as OVMF's: an outer volume whose one file holds an
    LZMA section, which holds a volume section with the DXE core's volume."""
    dxe_core = file_bytes(DXE_CORE_NAME, 0x05, section_bytes(0x19, b"core" * 10))
    inner = volume_bytes([dxe_core] + list(extra_inner_files), inner_length)
    sections = section_bytes(0x19, b"pei!") + section_bytes(0x17, inner)
    outer_file = file_bytes(B, 0x0B, lzma_section(sections))
    return volume_bytes([outer_file], outer_length) + volume_bytes([], 0x1000)


def driver(name=A, image=b"MZ" + bytes(100), depex=(), ui="Driver"):
    return fv.build_driver_file(name, image, ui, list(depex))


class Layouts(unittest.TestCase):
    def test_file_header_written_in_the_pi_layout(self):
        data = fv.join_sections([fv.build_section(0x19, b"abc")])
        for attributes in (0x00, 0x40):
            with self.subTest(attributes=attributes):
                self.assertEqual(fv.build_file(A, 0x07, data, attributes), file_bytes(A, 0x07, data, attributes))
        raw = fv.build_file(A, 0x07, data)
        self.assertEqual(raw[23], 0xF8, "state: header and data valid, erase polarity 1")
        self.assertEqual(raw[17], 0xAA, "no checksum attribute: the fixed data checksum")

    def test_dependency_expressions(self):
        cases = [
            ([], bytes([0x06, 0x08]), ["TRUE", "END"]),
            ([A], b"\x02" + le_guid(A) + b"\x08", ["PUSH " + A, "END"]),
            ([A, B, C], b"\x02" + le_guid(A) + b"\x02" + le_guid(B) + b"\x03\x02" + le_guid(C) + b"\x03\x08",
             ["PUSH " + A, "PUSH " + B, "AND", "PUSH " + C, "AND", "END"]),
        ]
        for guids, raw, words in cases:
            with self.subTest(guids=guids):
                self.assertEqual(fv.build_depex(guids), raw)
                self.assertEqual(fv.describe_depex(raw), words)
        for bad in (b"\x02" + le_guid(A), b"\x02\x01\x02", b"\x0F\x08"):
            with self.subTest(bad=bad), self.assertRaises(fv.VolumeError):
                fv.describe_depex(bad)

    def test_driver_file_carries_image_depex_and_name(self):
        image = b"MZ" + bytes(range(256)) * 3
        ffs = fv.read_file(driver(image=image, depex=[B], ui="BatteryGate"))
        types = [s.type for s in ffs.sections()]
        self.assertEqual(types, [0x10, 0x13, 0x15])
        pe32, depex, ui = ffs.sections()
        self.assertEqual(pe32.body, image)
        self.assertEqual(fv.describe_depex(depex.body), ["PUSH " + B, "END"])
        self.assertEqual(ui.body, "BatteryGate\0".encode("utf-16-le"))

    def test_guid_names_read_from_the_project_header(self):
        names = fv.read_guid_names(GUID_HEADER)
        self.assertEqual(names["kSetupVariableGuid"], "A04A27F4-DF00-4D42-B552-39511302113D")
        self.assertEqual(names["kEfiGraphicsOutputProtocolGuid"], "9042A9DE-23DC-4A38-96FB-7ADED080516A")
        self.assertEqual(fv.resolve_guid("kI2cBusProtocolGuid", names), "9FA1B225-3346-461B-A069-ED01B673D240")
        with self.assertRaises(fv.VolumeError):
            fv.resolve_guid("kNoSuchGuid", names)


class RoundTrip(unittest.TestCase):
    def test_volume_read_and_written_unchanged_is_byte_identical(self):
        # Erase polarity 1 writes the state bits as zeros: 0xF8 written, 0xE8 deleted.
        for erase, written, deleted in ((0xFF, 0xF8, 0xE8), (0x00, 0x07, 0x17)):
            files = [file_bytes(C, 0xF0, bytes(20), state=written),
                     file_bytes(A, 0x07, section_bytes(0x10, b"MZ" + bytes(9)), state=written),
                     file_bytes(B, 0x01, b"raw bytes", 0x40, state=written),
                     file_bytes("01234567-89AB-CDEF-0123-456789ABCDEF", 0x07, bytes(8), state=deleted)]
            for padding in (None, 0x5A):
                with self.subTest(erase=erase, padding=padding):
                    data = volume_bytes(files, 0x2000, erase, padding)
                    volume = fv.Volume(data)
                    self.assertEqual([f.name for _, f in volume.files],
                                     [C, A, B, "01234567-89AB-CDEF-0123-456789ABCDEF"])
                    self.assertEqual([f.written for _, f in volume.files], [True, True, True, False])
                    self.assertEqual(volume.serialize(), data)

    def test_nested_image_read_and_written_unchanged_is_byte_identical(self):
        image = nested_flash()
        flash = fv.FlashImage(image)
        self.assertEqual(len(flash.path), 4, "the DXE volume is found inside the LZMA section")
        self.assertEqual(flash.serialize(), image)

    @unittest.skipUnless(os.path.exists(OVMF_CODE), "Debian's ovmf package is not installed")
    def test_ovmf_image_read_and_written_unchanged_is_byte_identical(self):
        with open(OVMF_CODE, "rb") as f:
            image = f.read()
        flash = fv.FlashImage(image)
        self.assertGreater(flash.dxe_volume.free_bytes, 0x100000)
        self.assertEqual(flash.serialize(), image)
        inner = fv.parse_sections(flash.inner_sections, "inner")[flash.path[3]]
        self.assertEqual(flash.dxe_volume.serialize(), inner.body)


class Adding(unittest.TestCase):
    def check_added(self, image, new_files):
        out, _ = fv.add_files(image, new_files)
        before, after = fv.FlashImage(image), fv.FlashImage(out)
        self.assertEqual(len(out), len(image))
        old_files = [f.raw for _, f in before.dxe_volume.files]
        self.assertEqual([f.raw for _, f in after.dxe_volume.files], old_files + list(new_files))
        # The LZMA header carries the real size: firmware decoders trust it.
        v, f, s, _ = after.path
        section = after.volumes[v][1].files[f][1].sections()[s]
        _, data_offset, _ = section.guided()
        size = struct.unpack_from("<Q", section.raw, data_offset + 5)[0]
        self.assertEqual(size, len(after.inner_sections))
        # Every volume but the outer one is untouched.
        for (offset, old), (_, new) in zip(before.volumes, after.volumes):
            if offset != before.volumes[v][0]:
                self.assertEqual(new.serialize(), old.serialize())
        return after

    def test_files_added_to_the_dxe_volume_inside_the_lzma_section(self):
        after = self.check_added(nested_flash(), [driver(A), driver(C, ui="Other")])
        self.assertIsNotNone(after.dxe_volume.find(A))

    @unittest.skipUnless(os.path.exists(OVMF_CODE), "Debian's ovmf package is not installed")
    def test_files_added_to_ovmfs_dxe_volume(self):
        with open(OVMF_CODE, "rb") as f:
            image = f.read()
        self.check_added(image, [driver(A, image=b"MZ" + bytes(40000), depex=[B]), driver(C)])

    def test_plain_dxe_volume_in_the_image(self):
        dxe_core = file_bytes(DXE_CORE_NAME, 0x05, section_bytes(0x19, b"core"))
        image = volume_bytes([dxe_core], 0x2000)
        out, _ = fv.add_files(image, [driver(A)])
        self.assertEqual(out[:72], image[:72])
        self.assertEqual([f.name for _, f in fv.Volume(out).files], [DXE_CORE_NAME, A])


class Faults(unittest.TestCase):
    """Each fault is a VolumeError that names it, never a written image."""

    def assertFault(self, words, function, *args):
        with self.assertRaises(fv.VolumeError) as caught:
            function(*args)
        for word in words:
            self.assertIn(word, str(caught.exception))

    def test_broken_reads(self):
        good_file = driver(A)
        good = volume_bytes([good_file], 0x2000)
        at = 72  # the first file's offset

        def patched(offset, value, header_checksum=False):
            out = bytearray(good)
            out[offset] = value
            if header_checksum:
                out[:72] = fix_volume_checksum(out[:72])
            return bytes(out)

        cases = [
            ("file header checksum", ["header checksum", A], patched(at + 16, good[at + 16] ^ 1)),
            ("fixed data checksum", ["data checksum", "0xAA"], patched(at + 17, 0x00)),
            ("file size too large", ["runs past the volume's end"], patched(at + 22, 0x10)),
            ("file size too small", ["size 1 is below"], bytes(good[:at + 20]) + b"\x01\x00\x00" +
             bytes(good[at + 23:])),
            ("section size", ["section at 0x0 claims"], bytes(good[:at + 24]) + b"\xff\xff\x00" +
             bytes(good[at + 27:])),
            ("volume header checksum", ["volume", "header checksum"], patched(50, good[50] ^ 1)),
            ("volume length", ["length"], good + bytes(0x1000)),
            ("block map", ["block map", "0x1000 bytes of a 0x2000"], patched(56, 1, header_checksum=True)),
            ("header length", ["header length 73"], patched(48, 73, header_checksum=True)),
            ("data in free space", ["free space", "0x1000"], patched(0x1000, 0)),
            ("signature", ["signature"], patched(40, ord("x"))),
        ]
        for label, words, data in cases:
            with self.subTest(label):
                def read(d=data):
                    volume = fv.Volume(d)
                    for _, ffs in volume.files:
                        ffs.sections()
                self.assertFault(words, read)

    def test_broken_data_checksum(self):
        raw = bytearray(file_bytes(A, 0x07, section_bytes(0x19, b"payload"), attributes=0x40))
        raw[-1] ^= 0xFF
        self.assertFault(["data checksum"], fv.read_file, bytes(raw))

    def test_wrong_size_in_a_file_on_its_own(self):
        raw = driver(A)
        self.assertFault(["size field says", "the file has %d" % (len(raw) - 1)], fv.read_file, raw[:-1])

    def test_volume_too_full(self):
        image = volume_bytes([file_bytes(DXE_CORE_NAME, 0x05, section_bytes(0x19, b"core"))], 0x1000)
        big = driver(A, image=b"MZ" + bytes(0x1000))
        self.assertFault(["too full", A], fv.add_files, image, [big])

    def test_outer_volume_too_full_for_the_recompressed_file(self):
        noise = random.Random(1).randbytes(0x1800)
        image = nested_flash(inner_length=0x4000, outer_length=0x1000)
        self.assertFault(["too full"], fv.add_files, image, [driver(A, image=b"MZ" + noise)])

    def test_same_file_twice(self):
        self.assertFault(["already holds", A], fv.add_files, nested_flash(), [driver(A), driver(A)])

    def test_lzma_size_that_does_not_match(self):
        # The outer file's LZMA section: file at 72, section header 4 + 20,
        # then the stream's header with the size at 5. The file checksum is
        # the fixed one, so only the LZMA header is wrong.
        size_at = 72 + 24 + 24 + 5
        for change in (1, -1):
            with self.subTest(change=change):
                image = bytearray(nested_flash())
                struct.pack_into("<Q", image, size_at, struct.unpack_from("<Q", image, size_at)[0] + change)
                self.assertFault(["LZMA", "header gives"], fv.FlashImage, bytes(image))

    def test_no_dxe_volume(self):
        self.assertFault(["no volume holds a DXE core"], fv.FlashImage, volume_bytes([driver(A)], 0x2000))


class BuiltFiles(unittest.TestCase):
    """The build's firmware files read back: each carries its .efi and the
    file name the project's GUID header gives it."""

    def test_built_ffs_files(self):
        if EFI_DIR is None:
            self.skipTest("no --efi-dir given")
        names = fv.read_guid_names(GUID_HEADER)
        for image, guid_name in (("BatteryGate", "kBatteryGateFileGuid"), ("ChargerSetup", "kChargerSetupFileGuid")):
            with self.subTest(image):
                with open(os.path.join(EFI_DIR, image + ".ffs"), "rb") as f:
                    ffs = fv.read_file(f.read())
                with open(os.path.join(EFI_DIR, image + ".efi"), "rb") as f:
                    pe32 = f.read()
                self.assertEqual(ffs.name, names[guid_name])
                self.assertEqual(ffs.type, fv.FILE_TYPES["driver"])
                sections = {s.type: s for s in ffs.sections()}
                self.assertEqual(sections[0x10].body, pe32)
                self.assertEqual(sections[0x15].body.decode("utf-16-le"), image + "\0")
                self.assertEqual(fv.describe_depex(sections[0x13].body)[-1], "END")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--efi-dir")
    args, rest = parser.parse_known_args()
    EFI_DIR = args.efi_dir
    unittest.main(argv=[sys.argv[0]] + rest)
