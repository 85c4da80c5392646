#!/usr/bin/env python3
"""The flash case's own checks against console text written here: the page
check of the memory-attributes table and the reading of the shell's handle
dump. No QEMU."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import flash_dispatch as fd  # noqa: E402

# ChargerSetup's layout as the build links it: headers, then .text 3 pages,
# .rdata, .data (writable), .reloc.
EXEC, WRITE, READ = 0x20000000, 0x80000000, 0x40000000
LAYOUT = (0x400, 0x7000, [(".text", 0x1000, 0x2A00, EXEC | READ | 0x20), (".rdata", 0x4000, 0x900, READ | 0x40),
                          (".data", 0x5000, 0x300, READ | WRITE | 0x40), (".reloc", 0x6000, 0x80, READ | 0x40)])
BASE = 0xF65B000


def line(first, last, kind, flags):
    columns = ["RUN", "", "", "", "", "", "XP" if "XP" in flags else "", "", "", "RO" if "RO" in flags else ""]
    return "[    0.341163] efi: memattr:  0x%012x-0x%012x [%s|%s]" % (first, last, kind, "|".join(columns))


# OVMF's description of an image it dispatched from flash (merged with its neighbours).
FROM_FLASH = "\n".join([line(0xF659000, 0xF65BFFF, "Runtime Code", "XP"),
                        line(0xF65C000, 0xF65EFFF, "Runtime Code", "RO"),
                        line(0xF65F000, 0xF662FFF, "Runtime Code", "XP")])
# ... and of one loaded from the shell: inside the range over the free runtime-code area.
FROM_SHELL = line(0xF5EC000, 0xF664FFF, "Runtime Code", "XP")


class PageCheck(unittest.TestCase):
    def problems(self, text):
        return fd.page_problems("ChargerSetup", BASE, LAYOUT, fd.memattr_ranges(text))

    def test_expected_pages_follow_the_sections(self):
        pages = fd.expected_pages(LAYOUT)
        self.assertEqual([pages[o][0] for o in sorted(pages)],
                         ["headers", ".text", ".text", ".text", ".rdata", ".data", ".reloc"])
        self.assertEqual(pages[0x2000][1:], (True, False))
        self.assertEqual(pages[0x5000][1:], (False, True))

    def test_image_dispatched_from_flash_passes(self):
        self.assertEqual(self.problems(FROM_FLASH), [])

    def test_each_misdescription_is_named(self):
        cases = [
            ("shell-loaded: code non-executable", FROM_SHELL,
             ["0xF65C000 of ChargerSetup (.text) is code, described XP"]),
            ("code writable", FROM_FLASH.replace("|RO]", "|]"), ["(.text) is code, described without RO"]),
            ("data executable", FROM_FLASH.replace(line(0xF65F000, 0xF662FFF, "Runtime Code", "XP"),
                                                   line(0xF65F000, 0xF662FFF, "Runtime Code", "")),
             ["(.rdata) is not code, described without XP", "(.data) is not code"]),
            ("writable data read-only", FROM_FLASH.replace(line(0xF65F000, 0xF662FFF, "Runtime Code", "XP"),
                                                           line(0xF65F000, 0xF662FFF, "Runtime Code", "XP RO")),
             ["(.data) is writable data, described RO"]),
            ("no entry", FROM_FLASH.replace(line(0xF65F000, 0xF662FFF, "Runtime Code", "XP"), ""),
             ["0xF660000 of ChargerSetup (.data): no memory-attributes entry"]),
            ("runtime data", FROM_FLASH.replace("0x00000f659000-0x00000f65bfff [Runtime Code",
                                                "0x00000f659000-0x00000f65bfff [Runtime Data"),
             ["(headers) is described as Runtime Data"]),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                found = self.problems(text)
                for words in expected:
                    self.assertTrue(any(words in p for p in found), "%r not in %s" % (words, found))


HANDLE_DUMP = """\
43: ImageDevicePath(F02CB98)   Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(6EBD1E26-874B-4EDA-97C6-8B9D0888FC3B) \
LoadedImage(EA64040)   Name..........: ChargerSetup
  Revision......: 0x00001000
  FilePath......: FvFile(6EBD1E26-874B-4EDA-97C6-8B9D0888FC3B)
  PdbFileName...: <null string>
  ImageBase.....: F65B000
  ImageSize.....: 7000
  CodeType......: EfiRuntimeServicesCode
  DataType......: EfiRuntimeServicesData
  Unload........: 0
C4: Shell(DD93AE0) ShellParameters(DE78718) SimpleTextOut(DE797A0)   Address: DE797A0 Attrib 07
     mode 0: Col 80 Row 25
  *  mode 2: Col 100 Row 31 ImageDevicePath(E530298)   Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/\
FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1) LoadedImage(E5186C0)   Name..........: Shell
  FilePath......: FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)
  PdbFileName...: <null string>
  ImageBase.....: DCCC000
  ImageSize.....: D6080
  CodeType......: EfiLoaderCode
C5: ImageDevicePath(E5E0000) PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0xBE1AFDFA,0x3F,0xFBFC1)/\
\\ChargerSetup.efi LoadedImage(E5D0000)   Name..........: ChargerSetup
  FilePath......: \\ChargerSetup.efi
  PdbFileName...: <null string>
  ImageBase.....: F64D000
  ImageSize.....: 7000
  CodeType......: EfiRuntimeServicesCode
"""


class HandleDump(unittest.TestCase):
    def test_entries_in_handle_order(self):
        entries = fd.loaded_images(HANDLE_DUMP)
        self.assertEqual([(e["handle"], e["name"]) for e in entries], [(0x43, "ChargerSetup"), (0xC4, "Shell"),
                                                                       (0xC5, "ChargerSetup")])
        flash, shell, loaded = entries
        self.assertEqual(flash["fv_file"], "6EBD1E26-874B-4EDA-97C6-8B9D0888FC3B")
        self.assertEqual(flash["volume"], "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1")
        self.assertEqual((flash["base"], flash["size"], flash["code_type"]), (0xF65B000, 0x7000,
                                                                              "EfiRuntimeServicesCode"))
        self.assertEqual(shell["code_type"], "EfiLoaderCode")
        self.assertIsNone(loaded["fv_file"], "a file loaded from the drive has no FvFile node")
        self.assertEqual(loaded["base"], 0xF64D000)


if __name__ == "__main__":
    unittest.main()
