#!/usr/bin/python3
"""tools/varstore.py: reading, editing and refusing variable store files."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import varstore  # noqa: E402

DEBIAN_STORES = ["/usr/share/OVMF/OVMF_VARS_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd",
                 "/usr/share/OVMF/OVMF_VARS.fd"]
SNAKEOIL_STORE = "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd"
SETUP_GUID = "A04A27F4-DF00-4D42-B552-39511302113D"
GLOBAL = varstore.GLOBAL_VARIABLE_GUID
AUTHENTICATED = "AAF32C78-947B-439A-A180-2E144EC37792"
PLAIN = "DDCF3616-3275-4164-98B6-FE85707FFE7D"


def empty_store(format_guid=AUTHENTICATED, volume_size=0x2000, store_size=0x1000):
    """A formatted, empty store as the firmware lays one out: volume header
    with its block map and checksum, store header, erased space."""
    header = bytearray(struct.pack("<16s16sQ4sIHHHBB", bytes(16),
                                   uuid.UUID("FFF12B8D-7696-4C8B-A985-2747075B4F50").bytes_le,
                                   volume_size, b"_FVH", 0x0004FEFF, 0x48, 0, 0, 0, 2))
    header += struct.pack("<IIII", volume_size // 0x1000, 0x1000, 0, 0)
    checksum = (-sum(struct.unpack("<36H", header))) & 0xFFFF
    struct.pack_into("<H", header, 0x32, checksum)
    image = bytearray(b"\xff" * volume_size)
    image[:len(header)] = header
    image[0x48:0x48 + 28] = struct.pack("<16sIBBHI", uuid.UUID(format_guid).bytes_le, store_size - 0x48,
                                        0x5A, 0xFE, 0, 0)
    return image


def reload(store):
    return varstore.VariableStore(store.to_bytes())


def live(store, name, guid):
    return [v for v in store.variables if v.name == name and v.guid == guid]


class RoundTrip(unittest.TestCase):
    def test_debian_stores_load_and_save_byte_identical(self):
        present = [p for p in DEBIAN_STORES if os.path.exists(p)]
        if not present:
            self.skipTest("Debian's ovmf package is not installed")
        for path in present:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as folder:
                copy = os.path.join(folder, "VARS.fd")
                varstore.VariableStore.load(path).save(copy)
                with open(path, "rb") as a, open(copy, "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_snakeoil_store_holds_the_secure_boot_keys(self):
        if not os.path.exists(SNAKEOIL_STORE):
            self.skipTest("Debian's ovmf package is not installed")
        store = varstore.VariableStore.load(SNAKEOIL_STORE)
        self.assertTrue(store.authenticated)
        names = {v.name for v in store.variables}
        self.assertLessEqual({"PK", "KEK", "db", "dbx", "SecureBootEnable"}, names)
        # Records the firmware deleted are read but not live: the store has
        # several ConOut records and one live one.
        self.assertGreater(len([r for r in store.records if r.name == "ConOut"]), 1)
        self.assertEqual(len(live(store, "ConOut", GLOBAL)), 1)
        self.assertEqual(store.get("SecureBootEnable", "F0A30BC7-AF08-4556-99C4-001009C93A44").data, b"\x01")

    def test_edited_store_round_trips(self):
        for format_guid in (AUTHENTICATED, PLAIN):
            with self.subTest(format=format_guid):
                store = varstore.VariableStore(empty_store(format_guid))
                store.set("Odd", SETUP_GUID, 0x7, b"abc")  # leaves padding before the next record
                store.set("Odd", SETUP_GUID, 0x3, b"abcde")
                edited = store.to_bytes()
                self.assertEqual(reload(store).to_bytes(), edited)


class Editing(unittest.TestCase):
    def test_set_adds_then_replaces(self):
        for format_guid in (AUTHENTICATED, PLAIN):
            with self.subTest(format=format_guid):
                store = varstore.VariableStore(empty_store(format_guid))
                setup = bytes(range(256)) * 3 + bytes(102)  # 870 bytes
                store.set("Setup", SETUP_GUID, 0x7, setup)
                first = store.to_bytes()
                store.set("Setup", SETUP_GUID.lower(), 0x3, b"\x01\x02")
                again = reload(store)
                (only,) = live(again, "Setup", SETUP_GUID)
                self.assertEqual((only.attributes, only.data), (0x3, b"\x01\x02"))
                (old, new) = [r for r in again.records if r.name == "Setup"]
                self.assertEqual(old.state, 0x3D)  # added, then deleted: bits cleared, never set
                self.assertEqual(old.data, setup)
                # The replacement touched the old record's state byte and the
                # erased space only, as a flash write would.
                changed = [i for i, (a, b) in enumerate(zip(first, again.to_bytes())) if a != b]
                self.assertEqual(changed[0], old.offset + 2)
                self.assertGreaterEqual(changed[1], new.offset)

    def test_set_keeps_other_variables_and_their_order(self):
        store = varstore.VariableStore(empty_store())
        for name in ("A", "B", "C"):
            store.set(name, GLOBAL, 0x7, name.encode())
        store.set("B", GLOBAL, 0x7, b"b2")
        self.assertEqual([(v.name, v.data) for v in reload(store).variables],
                         [("A", b"A"), ("C", b"C"), ("B", b"b2")])

    def test_debian_store_takes_a_setup_variable(self):
        if not os.path.exists(DEBIAN_STORES[0]):
            self.skipTest("Debian's ovmf package is not installed")
        store = varstore.VariableStore.load(DEBIAN_STORES[0])
        before = len(store.variables)
        store.set("Setup", SETUP_GUID, 0x7, bytes(870))
        again = reload(store)
        self.assertEqual(len(again.variables), before + 1)
        self.assertEqual(again.get("Setup", SETUP_GUID).data, bytes(870))

    def test_boot_options_go_first_or_last_in_boot_order(self):
        store = varstore.VariableStore(empty_store())
        path = varstore.file_path_device_path("\\StandIn.efi")
        store.add_boot_option(0x101, "second", path, varstore.words_load_option("b=2"))
        store.add_boot_option(0x100, "first", path, varstore.words_load_option("enable=1 limit=20"))
        store.add_boot_option(0x1A2, "last", path, first_in_boot_order=False)
        store.add_boot_option(0x101, "second again", path)  # replaced, and moved to the front
        again = reload(store)
        self.assertEqual(again.boot_order(), [0x101, 0x100, 0x1A2])
        self.assertEqual(len(live(again, "BootOrder", GLOBAL)), 1)
        option = again.get("Boot0100", GLOBAL)
        self.assertEqual(option.attributes, 0x7)
        attributes, path_length = struct.unpack_from("<IH", option.data)
        description = "first".encode("utf-16le") + b"\0\0"
        self.assertEqual((attributes, path_length), (1, len(path)))
        self.assertEqual(option.data[6:6 + len(description)], description)
        rest = option.data[6 + len(description):]
        self.assertEqual(rest[:path_length], path)
        self.assertEqual(rest[path_length:].decode("utf-16le"), "enable=1 limit=20\0")
        self.assertIsNotNone(again.get("Boot01A2", GLOBAL))  # four hex digits, upper case

    def test_boot_option_keeps_the_firmware_boot_order_after_it(self):
        store = varstore.VariableStore(empty_store())
        store.set("BootOrder", GLOBAL, 0x7, struct.pack("<3H", 0, 1, 2))
        store.add_boot_option(0x100, "x", varstore.file_path_device_path("\\x.efi"))
        self.assertEqual(reload(store).boot_order(), [0x100, 0, 1, 2])

    def test_file_path_device_path_layout(self):
        path = varstore.file_path_device_path("\\A.efi")
        text = "\\A.efi\0".encode("utf-16le")
        self.assertEqual(path, bytes([4, 4, 4 + len(text), 0]) + text + bytes([0x7F, 0xFF, 4, 0]))


class Refusals(unittest.TestCase):
    def assert_refused(self, image, message):
        with self.assertRaises(varstore.StoreError) as caught:
            varstore.VariableStore(image)
        self.assertIn(message, str(caught.exception))

    def test_stores_it_does_not_understand(self):
        good = empty_store()
        store = varstore.VariableStore(good)
        store.set("A", GLOBAL, 0x7, b"x" * 10)
        with_record = bytearray(store.to_bytes())
        first = 0x64  # the first record; its data size is at +40, its name at +60

        def patched(image, offset, data):
            image = bytearray(image)
            image[offset:offset + len(data)] = data
            return image

        cases = [
            ("not a volume", b"\x00" * 0x2000, "no firmware volume signature"),
            ("other volume", patched(good, 0x10, uuid.UUID(PLAIN).bytes_le), "not the NV-data volume"),
            ("bad checksum", patched(good, 0x32, b"\x00\x00"), "checksum"),
            ("unknown format", patched(good, 0x48, uuid.UUID(SETUP_GUID).bytes_le),
             "variable store format A04A27F4-DF00-4D42-B552-39511302113D is neither"),
            ("not formatted", patched(good, 0x48 + 20, b"\xff"), "not formatted and healthy"),
            ("truncated file", bytes(good[:0x1800]), "truncated: the volume header gives 8192 bytes, the file has 6144"),
            ("store past volume", patched(good, 0x48 + 16, struct.pack("<I", 0x3000)), "truncated"),
            ("record past store", patched(with_record, first + 40, struct.pack("<I", 0x2000)), "do not fit"),
            ("unterminated name", patched(with_record, first + 60 + 2, b"B"), "name not terminated"),
            ("garbage record", patched(with_record, first, b"\x12\x34"), "neither a variable record"),
            ("unerased free space", patched(good, 0x800, b"\x00"), "not erased"),
            ("header too short", bytes(good[:0x30]), "too short"),
        ]
        for what, image, message in cases:
            with self.subTest(what):
                self.assert_refused(image, message)

    def test_truncated_debian_store(self):
        if not os.path.exists(SNAKEOIL_STORE):
            self.skipTest("Debian's ovmf package is not installed")
        with open(SNAKEOIL_STORE, "rb") as f:
            image = f.read()
        self.assert_refused(image[:0x4000], "truncated")

    def test_store_too_full_is_refused_and_left_unchanged(self):
        store = varstore.VariableStore(empty_store())
        room = store.free_bytes - 60 - 4  # header and "A\0"
        store.set("A", GLOBAL, 0x7, bytes(room))  # exactly fills the store
        self.assertEqual(store.free_bytes, 0)
        before = store.to_bytes()
        path = varstore.file_path_device_path("\\StandIn.efi")
        for what, edit in [("set", lambda: store.set("B", GLOBAL, 0x7, b"x")),
                           ("replace", lambda: store.set("A", GLOBAL, 0x7, b"")),
                           ("boot option", lambda: store.add_boot_option(1, "x", path))]:
            with self.subTest(what), self.assertRaisesRegex(varstore.StoreError, "store too full"):
                edit()
            self.assertEqual(store.to_bytes(), before)

    def test_boot_option_and_boot_order_are_written_together_or_not_at_all(self):
        store = varstore.VariableStore(empty_store())
        path = varstore.file_path_device_path("\\StandIn.efi")
        option_record = 60 + 2 * len("Boot0001\0") + 6 + 4 + len(path)
        store.set("Fill", GLOBAL, 0x7, bytes(store.free_bytes - 60 - 10 - option_record - 8))
        before = store.to_bytes()
        with self.assertRaisesRegex(varstore.StoreError, "store too full"):
            store.add_boot_option(1, "x", path)
        self.assertEqual(store.to_bytes(), before)

    def test_edits_it_does_not_make(self):
        store = varstore.VariableStore(empty_store())
        cases = [
            ("authenticated", lambda: store.set("db", GLOBAL, 0x27, b"x"), "authenticated"),
            ("volatile", lambda: store.set("V", GLOBAL, 0x6, b"x"), "non-volatile"),
            ("runtime only", lambda: store.set("V", GLOBAL, 0x5, b"x"), "boot-service"),
            ("empty name", lambda: store.set("", GLOBAL, 0x7, b"x"), "name"),
            ("bad guid", lambda: store.set("V", "not-a-guid", 0x7, b"x"), "not a GUID"),
            ("option number", lambda: store.add_boot_option(0x10000, "x", b"\x7f\xff\x04\x00"), "0xFFFF"),
            ("no end node", lambda: store.add_boot_option(1, "x", b"\x04\x04\x08\x00ab\x00\x00"), "end-of-path"),
            ("bad node length", lambda: store.add_boot_option(1, "x", b"\x04\x04\x40\x00\x7f\xff\x04\x00"),
             "does not fit"),
        ]
        before = store.to_bytes()
        for what, edit, message in cases:
            with self.subTest(what), self.assertRaisesRegex(varstore.StoreError, message):
                edit()
        self.assertEqual(store.to_bytes(), before)


class CommandLine(unittest.TestCase):
    def run_tool(self, *args):
        return subprocess.run([sys.executable, os.path.join(TOOLS, "varstore.py")] + list(args),
                              capture_output=True, text=True, timeout=30)

    def test_set_add_boot_and_list(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "VARS.fd")
            edited = os.path.join(folder, "edited.fd")
            data = os.path.join(folder, "setup.bin")
            with open(source, "wb") as f:
                f.write(empty_store())
            with open(data, "wb") as f:
                f.write(bytes(870))
            done = self.run_tool("set", source, "--name", "Setup", "--guid", SETUP_GUID, "--attributes", "0x7",
                                 "--data-file", data, "--output", edited)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(source, "rb") as f:
                self.assertEqual(f.read(), empty_store())  # --output leaves the source alone
            done = self.run_tool("add-boot", edited, "--number", "0x100", "--description", "Stand-in",
                                 "--file", "\\StandIn.efi", "--words", "enable=1")
            self.assertEqual(done.returncode, 0, done.stderr)
            listing = self.run_tool("list", edited)
            self.assertEqual(listing.returncode, 0, listing.stderr)
            self.assertRegex(listing.stdout, r"%s  Setup +attributes 0x07 +870 bytes" % SETUP_GUID)
            self.assertRegex(listing.stdout, r"Boot0100 +attributes 0x07")
            self.assertRegex(listing.stdout, r"BootOrder +attributes 0x07 +2 bytes")

    def test_store_it_does_not_understand_is_a_message_and_status_1(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "CODE.fd")
            with open(path, "wb") as f:
                f.write(bytes(0x1000))
            done = self.run_tool("list", path)
            self.assertEqual(done.returncode, 1)
            self.assertIn("CODE.fd: no firmware volume signature", done.stderr)
            self.assertNotIn("Traceback", done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
