"""A small reader of PE32+ images for the shipping checks: the header fields they look
at, the resource tree, the version resource and the certificate table. Every read is
bounds-checked: a malformed file raises PeError, never reads past the end."""
import struct


class PeError(Exception):
    pass


class Pe:
    def __init__(self, data):
        self.data = data
        if self.read(0, 2) != b"MZ":
            raise PeError("no MZ header")
        header = self.u32(0x3C)
        if self.read(header, 4) != b"PE\0\0":
            raise PeError("no PE signature")
        file_header = header + 4
        self.machine, sections, self.time_stamp = struct.unpack("<HHI", self.read(file_header, 8))
        optional_size = self.u16(file_header + 16)
        optional = file_header + 20
        if self.u16(optional) != 0x20B:
            raise PeError("not PE32+")
        self.subsystem = self.u16(optional + 68)
        self.checksum_offset = optional + 64
        directory_count = self.u32(optional + 108)
        self.directories = [struct.unpack("<II", self.read(optional + 112 + 8 * i, 8))
                            for i in range(min(directory_count, 16))]
        self.sections = []
        for i in range(sections):
            entry = optional + optional_size + 40 * i
            name = self.read(entry, 8).rstrip(b"\0").decode("ascii", "replace")
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack("<IIII", self.read(entry + 8, 16))
            self.sections.append((name, virtual_address, max(virtual_size, raw_size), raw_offset, raw_size))

    def read(self, offset, count):
        if offset < 0 or count < 0 or offset + count > len(self.data):
            raise PeError(f"read of {count} bytes at {offset} past the end ({len(self.data)} bytes)")
        return self.data[offset:offset + count]

    def u16(self, offset):
        return struct.unpack("<H", self.read(offset, 2))[0]

    def u32(self, offset):
        return struct.unpack("<I", self.read(offset, 4))[0]

    def offset_of(self, rva):
        for name, address, size, raw_offset, raw_size in self.sections:
            if address <= rva < address + size and rva - address < raw_size:
                return raw_offset + rva - address
        raise PeError(f"address {rva:#x} is in no section")

    # --- resources ---

    def resources(self):
        """{(type, name, language): bytes} of every resource; numeric ids as ints, named
        ones as strings."""
        if len(self.directories) <= 2 or self.directories[2][0] == 0:
            return {}
        base = self.offset_of(self.directories[2][0])
        found = {}

        def walk(offset, path, depth):
            if depth > 3:
                raise PeError("resource tree deeper than type, name, language")
            named, numbered = struct.unpack("<HH", self.read(offset + 12, 4))
            for i in range(named + numbered):
                key, target = struct.unpack("<II", self.read(offset + 16 + 8 * i, 8))
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    key = self.read(at + 2, 2 * self.u16(at)).decode("utf-16-le")
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), path + (key,), depth + 1)
                else:
                    rva, size = struct.unpack("<II", self.read(base + target, 8))
                    found[path + (key,)] = self.read(self.offset_of(rva), size)

        walk(base, (), 1)
        return found

    def certificate_table(self):
        """The raw WIN_CERTIFICATE entries' bytes (the security directory holds a file
        offset, not an address), or b"" for an unsigned file."""
        if len(self.directories) <= 4:
            return b""
        offset, size = self.directories[4]
        return self.read(offset, size) if size else b""


RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


def version_info(data):
    """The version resource as (fixed numbers, {string name: value}): the fixed
    numbers are (file major, minor, patch, build, product major, minor, patch, build)."""

    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        if length < 6 or offset + length > len(data):
            raise PeError(f"version node at {offset} of length {length} does not fit")
        end = data.index(b"\0\0", offset + 6)
        while (end - offset - 6) % 2:
            end = data.index(b"\0\0", end + 1)
        key = data[offset + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children = []
        child = (value_at + value_size + 3) & ~3
        while child < offset + length:
            child_node, child_length = node(child)
            children.append(child_node)
            child = (child + child_length + 3) & ~3
        return (key, kind, value, children), length

    (key, kind, fixed, children), _ = node(0)
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        raise PeError("not a version resource")
    signature, _, ms, ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    if signature != 0xFEEF04BD:
        raise PeError("fixed version block without its signature")
    numbers = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF,
               product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF)
    strings = {}
    for child_key, _, _, tables in children:
        if child_key != "StringFileInfo":
            continue
        for _, _, _, entries in tables:
            for name, _, value, _ in entries:
                strings[name] = value.decode("utf-16-le").rstrip("\0")
    return numbers, strings
