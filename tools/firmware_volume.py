#!/usr/bin/python3
"""Firmware files and firmware volumes: writes a driver's firmware file (FFS)
and adds firmware files to the DXE volume of a flash image.

    firmware_volume.py ffs --guid GUID --pe32 X.efi --ui NAME [--depex NAME ...] --guids efi/efi_guids.h --out X.ffs
    firmware_volume.py add FLASH.fd --out COPY.fd A.ffs [B.ffs ...]
    firmware_volume.py list FLASH.fd

The layouts are the published Platform Initialization ones (volume 3: firmware volume header, firmware file header,
section headers; volume 2: the DXE dependency expression). Everything read is
checked: the volume header checksum and length, every file's header checksum,
data checksum, size and state, every section's size. A fault is a
VolumeError naming the volume and the offset, never a silently broken image.

The DXE volume of a flash image may lie inside an LZMA-compressed guided
section of a file in an outer volume (OVMF keeps it so in FVMAIN_COMPACT):
`add` decompresses it, adds the files to the volume that holds the DXE core,
recompresses and writes the outer file back. An image read and written
without a change comes out byte for byte as it went in.

Exit status 0 on success, 1 on a fault in the input, 2 for bad usage.
"""

import argparse
import lzma
import re
import struct
import sys
import uuid

# --- names and numbers of the PI firmware-volume layout ------------------------------------

FVH_SIGNATURE = b"_FVH"
FV_HEADER_FIXED = 56  # up to the block map
FFS2_GUID = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"
FFS3_GUID = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"
FVB2_ERASE_POLARITY = 0x00000800
LZMA_SECTION_GUID = "EE4E5898-3914-4259-9D6E-DC7BD79403CF"

FILE_HEADER = 24
FILE_HEADER2 = 32
FFS_ATTRIB_LARGE_FILE = 0x01
FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02
FFS_ATTRIB_FIXED = 0x04
FFS_ATTRIB_DATA_ALIGNMENT = 0x38
FFS_ATTRIB_CHECKSUM = 0x40
FFS_FIXED_CHECKSUM = 0xAA
FILE_ALIGNMENT = 8  # every file starts on an 8-byte boundary of its volume

# File state bits, as set with an erase polarity of 0 (inverted when it is 1).
STATE_HEADER_CONSTRUCTION = 0x01
STATE_HEADER_VALID = 0x02
STATE_DATA_VALID = 0x04
STATE_MARKED_FOR_UPDATE = 0x08
STATE_DELETED = 0x10
STATE_HEADER_INVALID = 0x20
STATE_WRITTEN = STATE_HEADER_CONSTRUCTION | STATE_HEADER_VALID | STATE_DATA_VALID

FILE_TYPES = {
    "raw": 0x01, "freeform": 0x02, "security-core": 0x03, "pei-core": 0x04, "dxe-core": 0x05, "peim": 0x06,
    "driver": 0x07, "combined-peim-driver": 0x08, "application": 0x09, "mm": 0x0A,
    "firmware-volume-image": 0x0B, "pad": 0xF0,
}
FILE_TYPE_NAMES = {value: name for name, value in FILE_TYPES.items()}
FILE_TYPE_DXE_CORE = FILE_TYPES["dxe-core"]
FILE_TYPE_PAD = FILE_TYPES["pad"]
# Files of these types hold plain bytes; every other type holds sections.
FILE_TYPES_WITHOUT_SECTIONS = (FILE_TYPES["raw"], FILE_TYPE_PAD)

SECTION_HEADER = 4
SECTION_HEADER2 = 8
SECTION_SIZE_IN_HEADER2 = 0xFFFFFF
SECTION_ALIGNMENT = 4
SECTION_TYPES = {
    "compression": 0x01, "guid-defined": 0x02, "disposable": 0x03, "pe32": 0x10, "pic": 0x11, "te": 0x12,
    "dxe-depex": 0x13, "version": 0x14, "user-interface": 0x15, "compatibility16": 0x16,
    "firmware-volume-image": 0x17, "freeform-subtype-guid": 0x18, "raw": 0x19, "pei-depex": 0x1B,
    "mm-depex": 0x1C,
}
SECTION_GUID_DEFINED = SECTION_TYPES["guid-defined"]
SECTION_FV_IMAGE = SECTION_TYPES["firmware-volume-image"]
GUIDED_HEADER_EXTRA = 20  # the section's GUID, data offset, attributes

# Dependency-expression opcodes.
DEPEX_BEFORE, DEPEX_AFTER, DEPEX_PUSH, DEPEX_AND, DEPEX_TRUE, DEPEX_END = 0x00, 0x01, 0x02, 0x03, 0x06, 0x08
DEPEX_OPCODES = {0x00: "BEFORE", 0x01: "AFTER", 0x02: "PUSH", 0x03: "AND", 0x04: "OR", 0x05: "NOT",
                 0x06: "TRUE", 0x07: "FALSE", 0x08: "END", 0x09: "SOR"}
# The opcodes followed by a GUID.
DEPEX_WITH_GUID = (DEPEX_BEFORE, DEPEX_AFTER, DEPEX_PUSH)

# The LZMA stream's own header: properties byte, dictionary size, uncompressed size.
LZMA_HEADER = 13


class VolumeError(Exception):
    """A firmware volume, file or section that does not follow the PI layout."""


def guid_bytes(text):
    try:
        return uuid.UUID(text).bytes_le
    except ValueError:
        raise VolumeError("%r is not a GUID" % text) from None


def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


def checksum8(data):
    """The byte that makes `data` plus itself sum to zero."""
    return (-sum(data)) & 0xFF


def align(value, alignment):
    return (value + alignment - 1) & ~(alignment - 1)


def read_size24(data, offset):
    return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16


# --- sections ------------------------------------------------------------------------

class Section:
    """One section: its type and its whole bytes (header included)."""

    def __init__(self, raw, where):
        self.raw = bytes(raw)
        self.where = where
        self.type = self.raw[3]
        self.header_size = SECTION_HEADER2 if read_size24(self.raw, 0) == SECTION_SIZE_IN_HEADER2 else SECTION_HEADER

    @property
    def body(self):
        return self.raw[self.header_size:]

    def guided(self):
        """(section GUID text, data offset, attributes) of a GUID-defined section."""
        if self.type != SECTION_GUID_DEFINED:
            raise VolumeError("%s: not a GUID-defined section" % self.where)
        h = self.header_size
        if len(self.raw) < h + GUIDED_HEADER_EXTRA:
            raise VolumeError("%s: GUID-defined section of %d bytes is shorter than its header"
                              % (self.where, len(self.raw)))
        data_offset, attributes = struct.unpack_from("<HH", self.raw, h + 16)
        if not h + GUIDED_HEADER_EXTRA <= data_offset <= len(self.raw):
            raise VolumeError("%s: GUID-defined section's data offset %d lies outside its %d bytes"
                              % (self.where, data_offset, len(self.raw)))
        return guid_text(self.raw[h:h + 16]), data_offset, attributes


def build_section(type_code, body):
    size = SECTION_HEADER + len(body)
    if size >= SECTION_SIZE_IN_HEADER2:
        return struct.pack("<I", SECTION_SIZE_IN_HEADER2 | type_code << 24) + struct.pack("<I", size + 4) + body
    return struct.pack("<I", size | type_code << 24) + body


def parse_sections(data, where):
    """The sections laid one after another in `data`, each on a 4-byte boundary."""
    sections = []
    offset = 0
    while offset < len(data):
        if len(data) - offset < SECTION_HEADER:
            raise VolumeError("%s: %d stray bytes after the last section at offset 0x%X"
                              % (where, len(data) - offset, offset))
        size = read_size24(data, offset)
        header = SECTION_HEADER
        if size == SECTION_SIZE_IN_HEADER2:
            if len(data) - offset < SECTION_HEADER2:
                raise VolumeError("%s: section at 0x%X is cut short in its header" % (where, offset))
            size = struct.unpack_from("<I", data, offset + 4)[0]
            header = SECTION_HEADER2
        if size < header or offset + size > len(data):
            raise VolumeError("%s: section at 0x%X claims %d bytes; %d are left"
                              % (where, offset, size, len(data) - offset))
        sections.append(Section(data[offset:offset + size], "%s, section at 0x%X" % (where, offset)))
        offset = align(offset + size, SECTION_ALIGNMENT)
        # Padding to the next section's boundary may end the data.
        if offset > len(data):
            break
    return sections


def join_sections(sections):
    out = bytearray()
    for raw in sections:
        out += b"\0" * (align(len(out), SECTION_ALIGNMENT) - len(out))
        out += raw
    return bytes(out)


# --- dependency expressions ------------------------------------------------------------

def build_depex(guids):
    """The expression that holds once every protocol in `guids` is installed;
    TRUE for none."""
    if not guids:
        return bytes([DEPEX_TRUE, DEPEX_END])
    out = bytearray()
    for i, guid in enumerate(guids):
        out += bytes([DEPEX_PUSH]) + guid_bytes(guid)
        if i:
            out.append(DEPEX_AND)
    out.append(DEPEX_END)
    return bytes(out)


def describe_depex(data):
    """A dependency expression as words: PUSH <GUID>, AND, END ..."""
    words = []
    i = 0
    while i < len(data):
        op = data[i]
        if op not in DEPEX_OPCODES:
            raise VolumeError("dependency expression: unknown opcode 0x%02X at %d" % (op, i))
        if op in DEPEX_WITH_GUID:
            if i + 1 + 16 > len(data):
                raise VolumeError("dependency expression: %s at %d is cut short" % (DEPEX_OPCODES[op], i))
            words.append("%s %s" % (DEPEX_OPCODES[op], guid_text(data[i + 1:i + 1 + 16])))
            i += 1 + 16
        else:
            words.append(DEPEX_OPCODES[op])
            i += 1
    if not words or words[-1] != "END":
        raise VolumeError("dependency expression does not end with END")
    return words


# --- firmware files ----------------------------------------------------------------------

class FirmwareFile:
    """One firmware file: its whole bytes, checked on construction."""

    def __init__(self, raw, erase_polarity, where):
        self.raw = bytes(raw)
        self.erase_polarity = erase_polarity
        self.where = where
        if len(self.raw) < FILE_HEADER:
            raise VolumeError("%s: %d bytes are too few for a file header" % (where, len(self.raw)))
        self.name = guid_text(self.raw[:16])
        self.type = self.raw[18]
        self.attributes = self.raw[19]
        self.header_size = FILE_HEADER2 if self.attributes & FFS_ATTRIB_LARGE_FILE else FILE_HEADER
        self.check()

    @property
    def state(self):
        return self.raw[23] ^ (0xFF if self.erase_polarity else 0)

    @property
    def written(self):
        """Header and data valid, neither deleted nor marked invalid."""
        return (self.state & STATE_WRITTEN) == STATE_WRITTEN and not self.state & (STATE_DELETED |
                                                                                   STATE_HEADER_INVALID)

    @property
    def data(self):
        return self.raw[self.header_size:]

    @property
    def data_alignment(self):
        """The alignment the file's data needs in its volume."""
        bits = (self.attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3
        large = 1 if self.attributes & FFS_ATTRIB_DATA_ALIGNMENT_2 else 0
        return [1, 16, 128, 512, 1024, 4096, 32768, 65536][bits] if not large else \
            [131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608, 16777216][bits]

    def declared_size(self):
        if self.attributes & FFS_ATTRIB_LARGE_FILE:
            if len(self.raw) < FILE_HEADER2:
                raise VolumeError("%s: large file's header is cut short" % self.where)
            return struct.unpack_from("<Q", self.raw, 24)[0]
        return read_size24(self.raw, 20)

    def check(self):
        size = self.declared_size()
        if size != len(self.raw):
            raise VolumeError("%s (%s): size field says %d bytes, the file has %d" % (self.where, self.name, size,
                                                                                     len(self.raw)))
        if size < self.header_size:
            raise VolumeError("%s (%s): size %d is below its header's %d" % (self.where, self.name, size,
                                                                            self.header_size))
        if not self.written:
            return  # a deleted or unfinished file's checksums mean nothing
        header = bytearray(self.raw[:self.header_size])
        header[17] = 0  # the data checksum
        header[23] = 0  # the state
        if sum(header) & 0xFF:
            raise VolumeError("%s (%s): header checksum 0x%02X is wrong (the header sums to 0x%02X, not 0)"
                              % (self.where, self.name, self.raw[16], sum(header) & 0xFF))
        if self.attributes & FFS_ATTRIB_CHECKSUM:
            if (sum(self.data) + self.raw[17]) & 0xFF:
                raise VolumeError("%s (%s): data checksum 0x%02X is wrong" % (self.where, self.name, self.raw[17]))
        elif self.raw[17] != FFS_FIXED_CHECKSUM:
            raise VolumeError("%s (%s): data checksum is 0x%02X without the checksum attribute; it must be 0x%02X"
                              % (self.where, self.name, self.raw[17], FFS_FIXED_CHECKSUM))

    def sections(self):
        if self.type in FILE_TYPES_WITHOUT_SECTIONS:
            return []
        return parse_sections(self.data, "%s (%s)" % (self.where, self.name))

    def with_data(self, data):
        """The same file (name, type, attributes, state) with other data."""
        return FirmwareFile(build_file(self.name, self.type, data, self.attributes & ~FFS_ATTRIB_LARGE_FILE,
                                       self.erase_polarity), self.erase_polarity, self.where)


def build_file(name, type_code, data, attributes=0, erase_polarity=True):
    """A written firmware file: header with its checksums and the state
    written (0xF8 when the volume erases to 0xFF), then `data`."""
    size = FILE_HEADER + len(data)
    large = size > 0xFFFFFF
    if large:
        size = FILE_HEADER2 + len(data)
        attributes |= FFS_ATTRIB_LARGE_FILE
    header = bytearray(guid_bytes(name) + bytes(8))
    header[18] = type_code
    header[19] = attributes
    if large:
        header += struct.pack("<Q", size)
    else:
        header[20:23] = size.to_bytes(3, "little")
    header[17] = checksum8(data) if attributes & FFS_ATTRIB_CHECKSUM else FFS_FIXED_CHECKSUM
    check_bytes = bytearray(header)
    check_bytes[17] = 0
    header[16] = checksum8(check_bytes)
    header[23] = (~STATE_WRITTEN & 0xFF) if erase_polarity else STATE_WRITTEN
    return bytes(header) + bytes(data)


def build_driver_file(name, pe32, ui_name, depex_guids, type_code=FILE_TYPES["driver"]):
    """A DXE driver's firmware file: PE32 image, dependency expression, user-interface name."""
    sections = [build_section(SECTION_TYPES["pe32"], pe32),
                build_section(SECTION_TYPES["dxe-depex"], build_depex(depex_guids)),
                build_section(SECTION_TYPES["user-interface"], (ui_name + "\0").encode("utf-16-le"))]
    return build_file(name, type_code, join_sections(sections))


def read_file(data, where="firmware file"):
    """A firmware file on its own (a .ffs), checked; erase polarity from its state byte."""
    if len(data) < FILE_HEADER:
        raise VolumeError("%s: %d bytes are too few for a file header" % (where, len(data)))
    return FirmwareFile(data, data[23] & 0x80 != 0, where)


# --- firmware volumes ------------------------------------------------------------------------

class Volume:
    """A firmware volume: header, files at their offsets, erased space between."""

    def __init__(self, data, where="volume"):
        data = bytes(data)
        self.where = where
        if len(data) < FV_HEADER_FIXED or data[40:44] != FVH_SIGNATURE:
            raise VolumeError("%s: no firmware volume signature" % where)
        (self.length, _, self.attributes, self.header_length, _, self.ext_header_offset, _,
         self.revision) = struct.unpack_from("<QIIHHHBB", data, 32)
        if self.length != len(data):
            raise VolumeError("%s: header gives a length of 0x%X, the volume has 0x%X bytes" % (where, self.length,
                                                                                              len(data)))
        if not FV_HEADER_FIXED + 8 <= self.header_length <= len(data) or self.header_length % 2:
            raise VolumeError("%s: header length %d is impossible" % (where, self.header_length))
        if sum(struct.unpack_from("<%dH" % (self.header_length // 2), data, 0)) & 0xFFFF:
            raise VolumeError("%s: header checksum is wrong" % where)
        self.check_block_map(data)
        self.file_system = guid_text(data[16:32])
        if self.file_system not in (FFS2_GUID, FFS3_GUID):
            raise VolumeError("%s: file system %s is not the firmware file system" % (where, self.file_system))
        self.erase_polarity = bool(self.attributes & FVB2_ERASE_POLARITY)
        self.erase_byte = 0xFF if self.erase_polarity else 0x00
        self.header = data[:self.header_length]
        # The volume's name, from its extended header (which lies in the first file).
        self.name = None
        if self.ext_header_offset and self.ext_header_offset + 20 <= self.length:
            self.name = guid_text(data[self.ext_header_offset:self.ext_header_offset + 16])
        self.files = []  # (offset, FirmwareFile)
        self.gaps = {}  # offset -> bytes between files that are not erased (kept as read)
        self._read_files(data)

    def check_block_map(self, data):
        total = 0
        for offset in range(FV_HEADER_FIXED, self.header_length, 8):
            blocks, length = struct.unpack_from("<II", data, offset)
            if blocks == 0 and length == 0:
                break
            total += blocks * length
        else:
            raise VolumeError("%s: block map has no end entry within the header" % self.where)
        if total != self.length:
            raise VolumeError("%s: block map covers 0x%X bytes of a 0x%X-byte volume" % (self.where, total,
                                                                                        self.length))

    def _read_files(self, data):
        offset = self.header_length
        erased_header = bytes([self.erase_byte]) * FILE_HEADER
        while True:
            start = align(offset, FILE_ALIGNMENT)
            if start + FILE_HEADER > self.length:
                break
            if data[start:start + FILE_HEADER] == erased_header:
                break
            where = "%s, file at 0x%X" % (self.where, start)
            attributes = data[start + 19]
            if attributes & FFS_ATTRIB_LARGE_FILE:
                if start + FILE_HEADER2 > self.length:
                    raise VolumeError("%s: large file's header runs past the volume's end" % where)
                size = struct.unpack_from("<Q", data, start + 24)[0]
            else:
                size = read_size24(data, start + 20)
            if size < FILE_HEADER:
                raise VolumeError("%s: size %d is below a file header's %d bytes" % (where, size, FILE_HEADER))
            if start + size > self.length:
                raise VolumeError("%s: size %d runs past the volume's end at 0x%X" % (where, size, self.length))
            if data[offset:start] != bytes([self.erase_byte]) * (start - offset):
                self.gaps[offset] = data[offset:start]
            self.files.append((start, FirmwareFile(data[start:start + size], self.erase_polarity, where)))
            offset = start + size
        self.free_offset = offset
        rest = data[offset:]
        if rest != bytes([self.erase_byte]) * len(rest):
            first = next(i for i, b in enumerate(rest) if b != self.erase_byte)
            raise VolumeError("%s: the free space after the last file holds data at 0x%X" % (self.where,
                                                                                            offset + first))

    @property
    def free_bytes(self):
        return self.length - self.free_offset

    def serialize(self):
        out = bytearray([self.erase_byte]) * self.length
        out[:self.header_length] = self.header
        for offset, gap in self.gaps.items():
            out[offset:offset + len(gap)] = gap
        for offset, ffs in self.files:
            out[offset:offset + len(ffs.raw)] = ffs.raw
        return bytes(out)

    def find(self, name):
        for index, (_, ffs) in enumerate(self.files):
            if ffs.name == name.upper() and ffs.written:
                return index
        return None

    def add_file(self, raw):
        """Places a firmware file after the last one, on its data alignment."""
        ffs = read_file(raw, "new file")
        if ffs.erase_polarity != self.erase_polarity:
            raise VolumeError("%s: file %s was written for the other erase polarity" % (self.where, ffs.name))
        if self.find(ffs.name) is not None:
            raise VolumeError("%s: already holds a file named %s" % (self.where, ffs.name))
        start = self._place(self.free_offset, ffs)
        if start + len(ffs.raw) > self.length:
            raise VolumeError("%s is too full for %s: it needs 0x%X bytes at 0x%X, 0x%X are free"
                              % (self.where, ffs.name, len(ffs.raw), start, self.free_bytes))
        self.files.append((start, ffs))
        self.free_offset = start + len(ffs.raw)

    def replace_file(self, index, ffs):
        """Puts `ffs` in place of file `index`; the files after it move when its size changed."""
        files = list(self.files)
        start, old = files[index]
        files[index] = (start, ffs)
        offset = start + len(ffs.raw)
        for i in range(index + 1, len(files)):
            at, following = files[i]
            moved = self._place(offset, following)
            if moved != at and following.attributes & FFS_ATTRIB_FIXED:
                raise VolumeError("%s: file %s is fixed at 0x%X and cannot move" % (self.where, following.name, at))
            files[i] = (moved, following)
            offset = moved + len(following.raw)
        if offset > self.length:
            raise VolumeError("%s is too full: %s grows from 0x%X to 0x%X bytes, 0x%X are free"
                              % (self.where, ffs.name, len(old.raw), len(ffs.raw), self.free_bytes))
        self.files = files
        self.free_offset = offset
        # Gaps between files stay only where nothing moved.
        self.gaps = {o: g for o, g in self.gaps.items() if o < start}

    def _place(self, offset, ffs):
        start = align(offset, FILE_ALIGNMENT)
        alignment = ffs.data_alignment
        if alignment > FILE_ALIGNMENT and (start + ffs.header_size) % alignment:
            raise VolumeError("%s: file %s needs its data on a %d-byte boundary; placing it so would need a pad "
                              "file, which this tool does not write" % (self.where, ffs.name, alignment))
        return start


# --- flash images: volumes, and volumes inside compressed sections ------------------------

def find_volumes(image):
    """(offset, Volume) of each volume laid one after another in a flash image."""
    volumes = []
    offset = 0
    while offset + FV_HEADER_FIXED <= len(image):
        if image[offset + 40:offset + 44] == FVH_SIGNATURE:
            length = struct.unpack_from("<Q", image, offset + 32)[0]
            if length == 0 or offset + length > len(image):
                raise VolumeError("flash image: volume at 0x%X claims 0x%X bytes, 0x%X are left"
                                  % (offset, length, len(image) - offset))
            volumes.append((offset, Volume(image[offset:offset + length], "volume at 0x%X" % offset)))
            offset += length
        else:
            offset += 0x1000
    if not volumes:
        raise VolumeError("flash image: no firmware volume found")
    return volumes


def lzma_decompress(body, where):
    """An LZMA stream with its 13-byte header; the size given there must match."""
    if len(body) < LZMA_HEADER:
        raise VolumeError("%s: LZMA data is shorter than its header" % where)
    size = struct.unpack_from("<Q", body, 5)[0]
    try:
        out = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(body)
    except lzma.LZMAError as error:
        raise VolumeError("%s: LZMA data does not decompress to the 0x%X bytes its header gives: %s"
                          % (where, size, error)) from None
    if len(out) != size:
        raise VolumeError("%s: LZMA header gives 0x%X bytes, the stream holds 0x%X" % (where, size, len(out)))
    return out


def lzma_compress(data, like):
    """`data` compressed with the properties and dictionary of the stream
    `like`, with its real size in the header: firmware decoders take the
    size from there, and Python writes it as unknown."""
    props, dict_size = like[0], struct.unpack_from("<I", like, 1)[0]
    lc, lp, pb = props % 9, props // 9 % 5, props // 45
    # The fastest preset: a fifth of the time of the default for about 14 %
    # more bytes, which the outer volume has room for (its free space is
    # checked when the file is written back).
    packed = lzma.compress(data, format=lzma.FORMAT_ALONE,
                           filters=[{"id": lzma.FILTER_LZMA1, "preset": 0, "dict_size": dict_size, "lc": lc,
                                     "lp": lp, "pb": pb}])
    return packed[:5] + struct.pack("<Q", len(data)) + packed[LZMA_HEADER:]


def volumes_in_sections(data, where):
    """(index, Volume) of each firmware-volume image section in a list of sections."""
    found = []
    for index, section in enumerate(parse_sections(data, where)):
        if section.type == SECTION_FV_IMAGE:
            found.append((index, Volume(section.body, "%s, volume in section %d" % (where, index))))
    return found


def holds_dxe_core(volume):
    return any(ffs.type == FILE_TYPE_DXE_CORE and ffs.written for _, ffs in volume.files)


class FlashImage:
    """A flash image and the way to its DXE volume: straight in a volume of
    the image, or inside an LZMA section of a file of one."""

    def __init__(self, image):
        self.image = bytes(image)
        self.volumes = find_volumes(self.image)
        self.path = None  # (outer volume index, file index, section index, inner section index) or (volume index,)
        self.dxe_volume = None
        self.inner_sections = None
        self._find_dxe_volume()

    def _find_dxe_volume(self):
        for v, (_, volume) in enumerate(self.volumes):
            if holds_dxe_core(volume):
                self.path, self.dxe_volume = (v,), volume
                return
        for v, (_, volume) in enumerate(self.volumes):
            for f, (_, ffs) in enumerate(volume.files):
                if not ffs.written:
                    continue
                for s, section in enumerate(ffs.sections()):
                    if section.type != SECTION_GUID_DEFINED:
                        continue
                    guid, data_offset, _ = section.guided()
                    if guid != LZMA_SECTION_GUID:
                        continue
                    inner = lzma_decompress(section.raw[data_offset:], section.where)
                    for i, candidate in volumes_in_sections(inner, section.where + " (decompressed)"):
                        if holds_dxe_core(candidate):
                            self.path, self.dxe_volume = (v, f, s, i), candidate
                            self.inner_sections = inner
                            return
        raise VolumeError("flash image: no volume holds a DXE core, plainly or in an LZMA section")

    def serialize(self):
        """The image with the DXE volume as it is now; unchanged parts as read."""
        out = bytearray(self.image)
        if len(self.path) == 1:
            offset, _ = self.volumes[self.path[0]]
            out[offset:offset + self.dxe_volume.length] = self.dxe_volume.serialize()
            return bytes(out)
        v, f, s, i = self.path
        volume_offset, outer = self.volumes[v]
        _, ffs = outer.files[f]
        sections = ffs.sections()
        section = sections[s]
        inner = parse_sections(self.inner_sections, "decompressed")
        raws = [x.raw for x in inner]
        raws[i] = inner[i].raw[:inner[i].header_size] + self.dxe_volume.serialize()
        inner_data = join_sections(raws)
        if inner_data == self.inner_sections:
            return bytes(out)  # nothing changed: keep the compressed bytes as they are
        _, data_offset, _ = section.guided()
        packed = lzma_compress(inner_data, section.raw[data_offset:])
        head = bytearray(section.raw[:data_offset])
        new_section = rebuild_section_header(head, section.header_size, len(head) + len(packed)) + packed
        outer_raws = [x.raw for x in sections]
        outer_raws[s] = new_section
        outer.replace_file(f, ffs.with_data(join_sections(outer_raws)))
        out[volume_offset:volume_offset + outer.length] = outer.serialize()
        return bytes(out)


def rebuild_section_header(head, header_size, total):
    """A section header (with what follows it up to the data) for a new total size."""
    head = bytearray(head)
    if header_size == SECTION_HEADER2:
        struct.pack_into("<I", head, 4, total)
    elif total >= SECTION_SIZE_IN_HEADER2:
        raise VolumeError("a section of 0x%X bytes needs the large header; this one has the small one" % total)
    else:
        head[0:3] = total.to_bytes(3, "little")
    return bytes(head)


def add_files(image, ffs_files):
    """The flash image with the firmware files added to its DXE volume."""
    flash = FlashImage(image)
    for raw in ffs_files:
        flash.dxe_volume.add_file(raw)
    return flash.serialize(), flash


# --- the GUID names of this project ---------------------------------------------------------

def read_guid_names(header_path):
    """GUIDs by name from a header of `inline constexpr EFI_GUID kName = {...};` lines."""
    pattern = re.compile(r"EFI_GUID\s+(k\w+)\s*=\s*\{\s*0x([0-9A-Fa-f]+)\s*,\s*0x([0-9A-Fa-f]+)\s*,\s*"
                         r"0x([0-9A-Fa-f]+)\s*,\s*\{([^}]*)\}\s*\}")
    names = {}
    with open(header_path) as f:
        for m in pattern.finditer(f.read()):
            tail = [int(x, 16) for x in re.findall(r"0x([0-9A-Fa-f]+)", m.group(5))]
            if len(tail) != 8:
                raise VolumeError("%s: %s does not have eight final bytes" % (header_path, m.group(1)))
            text = "%08X-%04X-%04X-%02X%02X-%s" % (int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16),
                                                   tail[0], tail[1], "".join("%02X" % b for b in tail[2:]))
            names[m.group(1)] = text
    return names


def resolve_guid(word, names):
    if word in names:
        return names[word]
    if re.fullmatch(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}", word):
        return word.upper()
    raise VolumeError("%r is neither a GUID nor a name in the GUID header" % word)


# --- command line ------------------------------------------------------------------------------

def describe_file(ffs, names_by_guid):
    name = names_by_guid.get(ffs.name, ffs.name)
    parts = ["%s %s, %d bytes" % (FILE_TYPE_NAMES.get(ffs.type, "type 0x%02X" % ffs.type), name, len(ffs.raw))]
    if ffs.type in (FILE_TYPES["driver"], FILE_TYPES["application"]) and ffs.written:
        for section in ffs.sections():
            if section.type == SECTION_TYPES["user-interface"]:
                parts.append('"%s"' % section.body.decode("utf-16-le").rstrip("\0"))
            elif section.type == SECTION_TYPES["dxe-depex"]:
                words = []
                for word in describe_depex(section.body):
                    op, _, guid = word.partition(" ")
                    words.append(op + (" " + names_by_guid.get(guid, guid) if guid else ""))
                parts.append("depex: " + " ".join(words))
    return "; ".join(parts)


def command_ffs(args):
    names = read_guid_names(args.guids) if args.guids else {}
    with open(args.pe32, "rb") as f:
        pe32 = f.read()
    if pe32[:2] != b"MZ":
        raise VolumeError("%s is not a PE image" % args.pe32)
    data = build_driver_file(resolve_guid(args.guid, names), pe32, args.ui,
                             [resolve_guid(w, names) for w in args.depex], FILE_TYPES[args.type])
    read_file(data, args.out)  # what is written reads back
    with open(args.out, "wb") as f:
        f.write(data)


def command_add(args):
    with open(args.flash, "rb") as f:
        image = f.read()
    files = []
    for path in args.files:
        with open(path, "rb") as f:
            files.append(f.read())
        read_file(files[-1], path)
    out, flash = add_files(image, files)
    FlashImage(out)  # the result reads back, every checksum and size included
    with open(args.out, "wb") as f:
        f.write(out)
    print("%s: added %d file(s) to %s; 0x%X bytes left free" % (args.out, len(files), flash.dxe_volume.where,
                                                              flash.dxe_volume.free_bytes))


def command_list(args):
    names = read_guid_names(args.guids) if args.guids else {}
    by_guid = {guid: name for name, guid in names.items()}
    with open(args.flash, "rb") as f:
        flash = FlashImage(f.read())
    for offset, volume in flash.volumes:
        print("volume at 0x%X: 0x%X bytes, %d files, 0x%X free" % (offset, volume.length, len(volume.files),
                                                                    volume.free_bytes))
    volume = flash.dxe_volume
    print("DXE volume (%s): 0x%X bytes, %d files, 0x%X free" % (volume.where, volume.length, len(volume.files),
                                                               volume.free_bytes))
    for offset, ffs in volume.files:
        print("  0x%06X %s" % (offset, describe_file(ffs, by_guid)))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    ffs = commands.add_parser("ffs", help="write a driver's firmware file")
    ffs.add_argument("--guid", required=True, help="the file's name: a GUID or a name from --guids")
    ffs.add_argument("--pe32", required=True, help="the PE32+ image")
    ffs.add_argument("--ui", required=True, help="the user-interface name")
    ffs.add_argument("--type", default="driver", choices=["driver", "application"])
    ffs.add_argument("--depex", nargs="*", default=[], help="protocols (GUIDs or names) that must all be installed")
    ffs.add_argument("--guids", help="header with the GUID names (efi/efi_guids.h)")
    ffs.add_argument("--out", required=True)
    add = commands.add_parser("add", help="add firmware files to a flash image's DXE volume")
    add.add_argument("flash")
    add.add_argument("--out", required=True)
    add.add_argument("files", nargs="+")
    show = commands.add_parser("list", help="list the volumes and the DXE volume's files")
    show.add_argument("flash")
    show.add_argument("--guids", help="header with the GUID names (efi/efi_guids.h)")
    args = parser.parse_args(argv)
    try:
        {"ffs": command_ffs, "add": command_add, "list": command_list}[args.command](args)
    except (VolumeError, OSError) as error:
        print("firmware_volume: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
