#!/usr/bin/python3
"""Reads and edits a UEFI non-volatile variable store file (OVMF's VARS.fd).

The file is a firmware volume (PI volume header with the NV-data file-system
GUID) whose first bytes after the volume header are a variable store: a store
header, then variable records one after the other, each 4-byte aligned, then
erased space (0xFF) up to the store's end. Bytes after the store (the fault
tolerant write areas) are kept as they are.

Edits work as the firmware's own writes to flash do: a new record goes into
the erased space, and a record it replaces has bits of its state byte
cleared (marked deleted), so a store loaded and saved unchanged is the same
file byte for byte.

As a module:
    store = VariableStore.load("VARS.fd")
    store.set("Setup", "A04A27F4-DF00-4D42-B552-39511302113D", 0x7, data)
    store.add_boot_option(0x100, "Stand-in", file_path_device_path("\\StandIn.efi"), words_load_option("enable=1"))
    store.save("VARS.fd")

As a program:
    varstore.py list VARS.fd [--all]
    varstore.py set VARS.fd --name N --guid G --attributes 0x7 --data-file F [--output OUT]
    varstore.py add-boot VARS.fd --number 0x100 --description D --file \\StandIn.efi --words "enable=1" [--output OUT]
"""

import argparse
import struct
import sys
import uuid

# PI firmware volume header: zero vector, file-system GUID, volume length,
# signature, attributes, header length, checksum, extended-header offset,
# reserved byte, revision; then the block map.
_FV_HEADER = struct.Struct("<16s16sQ4sIHHHBB")
_FV_SIGNATURE = b"_FVH"
NV_DATA_FV_GUID = "FFF12B8D-7696-4C8B-A985-2747075B4F50"

# Variable store header: format GUID, size (from the store header's first
# byte), format byte, state byte, six reserved bytes.
_STORE_HEADER = struct.Struct("<16sIBBHI")
_STORE_FORMATTED = 0x5A
_STORE_HEALTHY = 0xFE

# The store's format GUID says which record header it holds.
AUTHENTICATED_STORE_GUID = "AAF32C78-947B-439A-A180-2E144EC37792"
PLAIN_STORE_GUID = "DDCF3616-3275-4164-98B6-FE85707FFE7D"
# Plain record: start id, state, reserved, attributes, name size, data size, vendor GUID.
_PLAIN_RECORD = struct.Struct("<HBBIII16s")
# Authenticated record: as the plain one with the monotonic count, time stamp
# and public-key index between the attributes and the sizes.
_AUTH_RECORD = struct.Struct("<HBBIQ16sIII16s")
_RECORD_START = 0x55AA
_RECORD_ALIGNMENT = 4
_ERASED = 0xFF

# State bits are cleared one by one as a record goes through its life, so a
# state byte is the AND of the steps it went through.
STATE_HEADER_VALID_ONLY = 0x7F
STATE_ADDED = 0x3F
STATE_IN_DELETED_TRANSITION = 0xFE
STATE_DELETED = 0xFD

ATTR_NON_VOLATILE = 0x1
ATTR_BOOTSERVICE_ACCESS = 0x2
ATTR_RUNTIME_ACCESS = 0x4
ATTR_HARDWARE_ERROR_RECORD = 0x8
ATTR_AUTHENTICATED_WRITE_ACCESS = 0x10
ATTR_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20
ATTR_APPEND_WRITE = 0x40
# What this tool writes: plain non-volatile variables. Authenticated ones
# need a signed payload and a time stamp the firmware checks.
_WRITABLE_ATTRIBUTES = (ATTR_NON_VOLATILE | ATTR_BOOTSERVICE_ACCESS | ATTR_RUNTIME_ACCESS
                        | ATTR_HARDWARE_ERROR_RECORD)

GLOBAL_VARIABLE_GUID = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
LOAD_OPTION_ACTIVE = 0x1

# Device-path nodes: type, subtype, 16-bit length including the 4-byte node header.
_DEVICE_PATH_NODE = struct.Struct("<BBH")
_MEDIA_DEVICE_PATH = 0x04
_MEDIA_FILE_PATH = 0x04
_END_DEVICE_PATH = 0x7F
_END_ENTIRE = 0xFF


class StoreError(Exception):
    """A store this tool does not understand, or an edit it cannot make."""


def canonical_guid(text):
    try:
        return str(uuid.UUID(text)).upper()
    except (ValueError, TypeError, AttributeError):
        raise StoreError("not a GUID: %r (expected the form 8BE4DF61-93CA-11D2-AA0D-00E098032B8C)" % (text,))


def _guid_from_bytes(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


def _guid_to_bytes(text):
    return uuid.UUID(canonical_guid(text)).bytes_le


def _align(offset):
    return (offset + _RECORD_ALIGNMENT - 1) & ~(_RECORD_ALIGNMENT - 1)


class Variable:
    """One record of the store: live or not, as its state byte says."""

    def __init__(self, offset, state, attributes, name, guid, data, size):
        self.offset = offset
        self.state = state
        self.attributes = attributes
        self.name = name
        self.guid = guid
        self.data = data
        self.size = size  # header, name and data, before alignment
        self.live = False  # set by the store, which sees the records after this one

    def __repr__(self):
        return "Variable(%r, %s, attributes=0x%x, %d bytes, state=0x%02x)" % (
            self.name, self.guid, self.attributes, len(self.data), self.state)


class VariableStore:
    def __init__(self, image):
        self._image = bytearray(image)
        self._parse()

    @classmethod
    def load(cls, path):
        try:
            with open(path, "rb") as f:
                image = f.read()
        except OSError as e:
            raise StoreError("cannot read %s: %s" % (path, e.strerror))
        try:
            return cls(image)
        except StoreError as e:
            raise StoreError("%s: %s" % (path, e))

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self._image)

    def to_bytes(self):
        return bytes(self._image)

    # --- reading -----------------------------------------------------------

    def _parse(self):
        image = self._image
        if len(image) < _FV_HEADER.size + 8:
            raise StoreError("%d bytes: too short for a firmware volume header" % len(image))
        (_, fs_guid, fv_length, signature, _, header_length, _, ext_header_offset, _,
         revision) = _FV_HEADER.unpack_from(image, 0)
        if signature != _FV_SIGNATURE:
            raise StoreError("no firmware volume signature \"_FVH\" at offset 0x28: not a variable store file")
        if _guid_from_bytes(fs_guid) != NV_DATA_FV_GUID:
            raise StoreError("firmware volume of file system %s, not the NV-data volume %s"
                             % (_guid_from_bytes(fs_guid), NV_DATA_FV_GUID))
        if revision != 2:
            raise StoreError("firmware volume header revision %d, expected 2" % revision)
        if header_length < _FV_HEADER.size + 8 or header_length % 2 or header_length > len(image):
            raise StoreError("firmware volume header length %d does not fit the file" % header_length)
        if sum(struct.unpack_from("<%dH" % (header_length // 2), image, 0)) & 0xFFFF:
            raise StoreError("firmware volume header checksum does not add up to 0")
        if ext_header_offset:
            raise StoreError("firmware volume with an extended header (offset 0x%x): not a layout this tool knows"
                             % ext_header_offset)
        if fv_length > len(image):
            raise StoreError("truncated: the volume header gives %d bytes, the file has %d" % (fv_length, len(image)))

        store = header_length
        if store + _STORE_HEADER.size > fv_length:
            raise StoreError("truncated: no room for the variable store header")
        store_guid, store_size, store_format, store_state, _, _ = _STORE_HEADER.unpack_from(image, store)
        store_guid = _guid_from_bytes(store_guid)
        if store_guid == AUTHENTICATED_STORE_GUID:
            self.record = _AUTH_RECORD
        elif store_guid == PLAIN_STORE_GUID:
            self.record = _PLAIN_RECORD
        else:
            raise StoreError("variable store format %s is neither the authenticated (%s) nor the plain (%s) one"
                             % (store_guid, AUTHENTICATED_STORE_GUID, PLAIN_STORE_GUID))
        if store_format != _STORE_FORMATTED or store_state != _STORE_HEALTHY:
            raise StoreError("variable store not formatted and healthy (format 0x%02x, state 0x%02x)"
                             % (store_format, store_state))
        if store + store_size > fv_length:
            raise StoreError("truncated: the variable store header gives %d bytes from offset 0x%x, the volume ends at 0x%x"
                             % (store_size, store, fv_length))
        self.store_end = store + store_size

        self.records = []
        offset = _align(store + _STORE_HEADER.size)
        while offset + 2 <= self.store_end:
            start_id = struct.unpack_from("<H", image, offset)[0]
            if start_id == 0xFFFF:
                break
            if start_id != _RECORD_START:
                raise StoreError("bytes 0x%04x at offset 0x%x are neither a variable record nor erased space"
                                 % (start_id, offset))
            self.records.append(self._read_record(offset))
            offset = _align(offset + self.records[-1].size)
        self._mark_live()
        self.free_offset = min(offset, self.store_end)
        tail = image[self.free_offset:self.store_end]
        if tail.count(_ERASED) != len(tail):
            raise StoreError("space after the last variable (offset 0x%x) is not erased" % self.free_offset)

    @property
    def authenticated(self):
        """Whether the records carry the authenticated header (the store's format GUID says so)."""
        return self.record is _AUTH_RECORD

    def _read_record(self, offset):
        image = self._image
        if offset + self.record.size > self.store_end:
            raise StoreError("truncated: the variable header at offset 0x%x runs past the store's end" % offset)
        fields = self.record.unpack_from(image, offset)
        state, attributes = fields[1], fields[3]
        name_size, data_size, guid = fields[-3], fields[-2], fields[-1]
        name_at = offset + self.record.size
        if name_size < 2 or name_size % 2 or name_at + name_size + data_size > self.store_end:
            raise StoreError("variable at offset 0x%x: name of %d bytes and data of %d bytes do not fit the store"
                             % (offset, name_size, data_size))
        raw_name = bytes(image[name_at:name_at + name_size])
        if raw_name[-2:] != b"\0\0":
            raise StoreError("variable at offset 0x%x: name not terminated" % offset)
        try:
            name = raw_name[:-2].decode("utf-16le")
        except UnicodeDecodeError:
            raise StoreError("variable at offset 0x%x: name is not UCS-2 text" % offset)
        data_at = name_at + name_size
        return Variable(offset, state, attributes, name, _guid_from_bytes(guid),
                        bytes(image[data_at:data_at + data_size]), self.record.size + name_size + data_size)

    def _mark_live(self):
        # An added record is live. One caught between "the old one is going"
        # and "its replacement is written" is live only when no added record
        # of the same name replaced it (the firmware's update was cut short).
        added = {(r.name, r.guid) for r in self.records if r.state == STATE_ADDED}
        for r in self.records:
            r.live = (r.state == STATE_ADDED
                      or (r.state == STATE_ADDED & STATE_IN_DELETED_TRANSITION and (r.name, r.guid) not in added))

    @property
    def variables(self):
        """The live variables, in store order."""
        return [r for r in self.records if r.live]

    def get(self, name, guid):
        guid = canonical_guid(guid)
        found = [r for r in self.records if r.live and r.name == name and r.guid == guid]
        return found[-1] if found else None

    @property
    def free_bytes(self):
        return self.store_end - self.free_offset

    # --- writing -----------------------------------------------------------

    def set(self, name, guid, attributes, data):
        """Adds the variable, or replaces a live one of the same name and GUID."""
        guid = canonical_guid(guid)
        if not isinstance(name, str) or not name or "\0" in name:
            raise StoreError("variable name must be non-empty text: %r" % (name,))
        if attributes & ~_WRITABLE_ATTRIBUTES:
            raise StoreError("attributes 0x%x: this tool writes only non-volatile, boot-service and runtime "
                             "access (0x%x); authenticated variables need the firmware's checks"
                             % (attributes, _WRITABLE_ATTRIBUTES))
        if not attributes & ATTR_NON_VOLATILE:
            raise StoreError("attributes 0x%x lack non-volatile (0x1): a flash store holds only non-volatile variables"
                             % attributes)
        if attributes & ATTR_RUNTIME_ACCESS and not attributes & ATTR_BOOTSERVICE_ACCESS:
            raise StoreError("attributes 0x%x: runtime access needs boot-service access too" % attributes)
        data = bytes(data)
        raw_name = name.encode("utf-16le") + b"\0\0"
        if self.authenticated:
            header = self.record.pack(_RECORD_START, STATE_ADDED, 0, attributes, 0, bytes(16), 0,
                                      len(raw_name), len(data), _guid_to_bytes(guid))
        else:
            header = self.record.pack(_RECORD_START, STATE_ADDED, 0, attributes,
                                      len(raw_name), len(data), _guid_to_bytes(guid))
        record = header + raw_name + data
        if self.free_offset + len(record) > self.store_end:
            raise StoreError("store too full: variable %s needs %d bytes, %d are free"
                             % (name, len(record), self.free_bytes))
        for old in self.records:
            if old.live and old.name == name and old.guid == guid:
                old.state &= STATE_DELETED
                self._image[old.offset + 2] = old.state
        self._image[self.free_offset:self.free_offset + len(record)] = record
        self.records.append(self._read_record(self.free_offset))
        self._mark_live()
        self.free_offset = min(_align(self.free_offset + len(record)), self.store_end)

    def boot_order(self):
        current = self.get("BootOrder", GLOBAL_VARIABLE_GUID)
        if current is None:
            return []
        return list(struct.unpack("<%dH" % (len(current.data) // 2), current.data[:len(current.data) // 2 * 2]))

    def add_boot_option(self, number, description, device_path, optional_data=b"", first_in_boot_order=True):
        """Writes Boot#### as an active load option and puts it in BootOrder."""
        if not 0 <= number <= 0xFFFF:
            raise StoreError("boot option number %r is not in 0 to 0xFFFF" % (number,))
        check_device_path(device_path)
        option = (struct.pack("<IH", LOAD_OPTION_ACTIVE, len(device_path))
                  + description.encode("utf-16le") + b"\0\0" + bytes(device_path) + bytes(optional_data))
        order = [n for n in self.boot_order() if n != number]
        order = [number] + order if first_in_boot_order else order + [number]
        attributes = ATTR_NON_VOLATILE | ATTR_BOOTSERVICE_ACCESS | ATTR_RUNTIME_ACCESS
        order_data = struct.pack("<%dH" % len(order), *order)
        needed = sum(_align(self.record.size + 2 * (len(n) + 1) + size)
                     for n, size in (("Boot%04X" % number, len(option)), ("BootOrder", len(order_data))))
        if needed > self.free_bytes:
            raise StoreError("store too full: boot option %04X and BootOrder need %d bytes, %d are free"
                             % (number, needed, self.free_bytes))
        self.set("Boot%04X" % number, GLOBAL_VARIABLE_GUID, attributes, option)
        self.set("BootOrder", GLOBAL_VARIABLE_GUID, attributes, order_data)


def check_device_path(device_path):
    """Raises StoreError unless the bytes are device-path nodes ending in an end-of-path node."""
    device_path = bytes(device_path)
    offset = 0
    while offset + _DEVICE_PATH_NODE.size <= len(device_path):
        node_type, subtype, length = _DEVICE_PATH_NODE.unpack_from(device_path, offset)
        if length < _DEVICE_PATH_NODE.size or offset + length > len(device_path):
            raise StoreError("device path node at byte %d has length %d, which does not fit" % (offset, length))
        offset += length
        if node_type == _END_DEVICE_PATH and subtype == _END_ENTIRE:
            if offset != len(device_path):
                raise StoreError("device path has %d bytes after its end node" % (len(device_path) - offset))
            return
    raise StoreError("device path does not end with an end-of-path node (7F FF 04 00)")


def file_path_device_path(path):
    """A device path of one file-path node: the boot manager looks for the file on every file system."""
    text = path.encode("utf-16le") + b"\0\0"
    return (_DEVICE_PATH_NODE.pack(_MEDIA_DEVICE_PATH, _MEDIA_FILE_PATH, _DEVICE_PATH_NODE.size + len(text)) + text
            + _DEVICE_PATH_NODE.pack(_END_DEVICE_PATH, _END_ENTIRE, _DEVICE_PATH_NODE.size))


def words_load_option(words):
    """A program's words as a load option's optional data: UCS-2 text with its terminator, as a shell passes them."""
    return words.encode("utf-16le") + b"\0\0"


# --- command line -------------------------------------------------------------

def _number(text):
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text)


def _list(args):
    store = VariableStore.load(args.store)
    print("%s: %s store, %d bytes free" % (args.store, "authenticated" if store.authenticated else "plain",
                                          store.free_bytes))
    for record in store.records if args.all else store.variables:
        state = "" if record.live else "  (deleted, state 0x%02x)" % record.state
        print("%s  %-24s attributes 0x%02x  %5d bytes%s" % (record.guid, record.name, record.attributes,
                                                             len(record.data), state))


def _set(args):
    store = VariableStore.load(args.store)
    with open(args.data_file, "rb") as f:
        data = f.read()
    store.set(args.name, args.guid, args.attributes, data)
    store.save(args.output or args.store)


def _add_boot(args):
    store = VariableStore.load(args.store)
    if args.device_path_file:
        with open(args.device_path_file, "rb") as f:
            device_path = f.read()
    else:
        device_path = file_path_device_path(args.file)
    optional = b""
    if args.words is not None:
        optional = words_load_option(args.words)
    elif args.optional_data_file:
        with open(args.optional_data_file, "rb") as f:
            optional = f.read()
    store.add_boot_option(args.number, args.description, device_path, optional,
                          first_in_boot_order=not args.last)
    store.save(args.output or args.store)


def main(argv=None):
    parser = argparse.ArgumentParser(description="List and edit a UEFI variable store file (OVMF's VARS.fd).")
    commands = parser.add_subparsers(dest="command", required=True)

    p = commands.add_parser("list", help="print the variables")
    p.add_argument("store")
    p.add_argument("--all", action="store_true", help="deleted records too")
    p.set_defaults(run=_list)

    p = commands.add_parser("set", help="add a non-volatile variable, or replace one")
    p.add_argument("store")
    p.add_argument("--name", required=True)
    p.add_argument("--guid", required=True)
    p.add_argument("--attributes", type=_number, required=True, help="e.g. 0x7: non-volatile, boot and runtime")
    p.add_argument("--data-file", required=True)
    p.add_argument("--output", help="write here instead of changing the store in place")
    p.set_defaults(run=_set)

    p = commands.add_parser("add-boot", help="add an active Boot#### load option and put it in BootOrder")
    p.add_argument("store")
    p.add_argument("--number", type=_number, required=True)
    p.add_argument("--description", required=True)
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--file", help="the program's path on any file system, e.g. \\StandIn.efi")
    where.add_argument("--device-path-file", help="a whole device path, as bytes")
    data = p.add_mutually_exclusive_group()
    data.add_argument("--words", help="the program's words, passed as UCS-2 text")
    data.add_argument("--optional-data-file", help="the option's optional data, as bytes")
    p.add_argument("--last", action="store_true", help="append to BootOrder instead of going first")
    p.add_argument("--output", help="write here instead of changing the store in place")
    p.set_defaults(run=_add_boot)

    args = parser.parse_args(argv)
    try:
        args.run(args)
    except StoreError as e:
        print("varstore: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("varstore: %s: %s" % (e.filename, e.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
