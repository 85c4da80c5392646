"""The section table of a PE32+ image, as the real-firmware cases read it."""

import collections
import struct

Section = collections.namedtuple("Section", "name virtual_size rva raw_size raw_offset characteristics")


def read_sections(image):
    """(size of headers, size of image, [Section]) of a PE32+ image's bytes;
    ValueError when they are not a PE image."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    image_size, headers_size = struct.unpack_from("<II", image, optional + 56)
    table = optional + optional_size
    sections = []
    for i in range(count):
        name, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", image, table + 40 * i)
        characteristics = struct.unpack_from("<I", image, table + 40 * i + 36)[0]
        sections.append(Section(name.rstrip(b"\0").decode(), virtual_size, rva, raw_size, raw_offset,
                                characteristics))
    return headers_size, image_size, sections
