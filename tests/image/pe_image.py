"""A small reader for the parts of a PE32+ image that the launcher's tests
look at: headers, sections, imports and the resource tree, plus the version
and icon-group resources. Written here so that the tests depend on no
Windows tool and see the bytes exactly as the loader would."""

import struct

IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
PE32_PLUS = 0x20B

DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE, DIR_RELOC, DIR_TLS, DIR_DELAY_IMPORT = 0, 1, 2, 5, 9, 13

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PeError(Exception):
    pass


class Section:
    def __init__(self, name, virtual_address, virtual_size, raw_pointer, raw_size):
        self.name = name
        self.virtual_address = virtual_address
        self.virtual_size = virtual_size
        self.raw_pointer = raw_pointer
        self.raw_size = raw_size


class Image:
    """The headers of one image; fields keep the names of the PE format."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        (self.machine, count, self.time_date_stamp, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic != PE32_PLUS:
            raise PeError("not PE32+ (magic 0x%x)" % self.magic)
        (self.major_os_version, self.minor_os_version, _, _,
         self.major_subsystem_version, self.minor_subsystem_version) = struct.unpack_from(
            "<6H", data, opt + 40)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        (self.stack_reserve, self.stack_commit, self.heap_reserve,
         self.heap_commit) = struct.unpack_from("<4Q", data, opt + 72)
        directory_count = struct.unpack_from("<I", data, opt + 108)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i)
                            for i in range(directory_count)]
        self.sections = []
        for i in range(count):
            at = opt + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("ascii")
            vsize, vaddr, raw_size, raw_pointer = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append(Section(name, vaddr, vsize, raw_pointer, raw_size))

    def directory(self, index):
        """(rva, size) of a data directory, (0, 0) when the image has fewer."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for s in self.sections:
            if s.virtual_address <= rva < s.virtual_address + max(s.virtual_size, s.raw_size):
                return s.raw_pointer + rva - s.virtual_address
        raise PeError("rva 0x%x lies in no section" % rva)

    def c_string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def end_of_sections(self):
        return max(s.raw_pointer + s.raw_size for s in self.sections if s.raw_size)

    def imported_dlls(self):
        """Names of the imported libraries, in the import table's order."""
        rva, size = self.directory(DIR_IMPORT)
        names = []
        if not size:
            return names
        at = self.offset(rva)
        while True:
            lookup, _, _, name, thunk = struct.unpack_from("<5I", self.data, at)
            if not (lookup or name or thunk):
                return names
            names.append(self.c_string(name))
            at += 20

    def resources(self):
        """Every resource as (type, name, language, bytes) in the order of the
        resource directory. Named (string) ids come back as str."""
        rva, size = self.directory(DIR_RESOURCE)
        if not size:
            return []
        base = self.offset(rva)
        out = []

        def entries(table):
            named, numbered = struct.unpack_from("<HH", self.data, base + table + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                if ident & 0x80000000:
                    at = base + (ident & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    ident = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield ident, target

        for type_id, type_table in entries(0):
            for name_id, name_table in entries(type_table & 0x7FFFFFFF):
                for lang_id, leaf in entries(name_table & 0x7FFFFFFF):
                    if leaf & 0x80000000:
                        raise PeError("resource tree deeper than three levels")
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(data_rva)
                    out.append((type_id, name_id, lang_id, self.data[at:at + data_size]))
        return out


def read_image(path):
    with open(path, "rb") as f:
        return Image(f.read())


class VersionNode:
    """One block of a version resource: its key, its value (str for text,
    bytes otherwise) and its children."""

    def __init__(self, key, value, children):
        self.key = key
        self.value = value
        self.children = children


def _align4(n):
    return (n + 3) & ~3


def parse_version_node(data, at=0):
    """@return (node, offset after it)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    cursor = _align4(key_end + 2)
    if value_type == 1:
        # Text values count UTF-16 units, the terminating NUL included.
        raw = data[cursor:cursor + 2 * value_length]
        value = raw.decode("utf-16-le", "surrogatepass")
        if value_length and not value.endswith("\0"):
            raise PeError("version text %r has no terminating NUL" % key)
        value = value[:-1] if value_length else ""
        cursor += 2 * value_length
    else:
        value = data[cursor:cursor + value_length]
        cursor += value_length
    children = []
    cursor = _align4(cursor)
    while cursor < end:
        child, cursor = parse_version_node(data, cursor)
        children.append(child)
        cursor = _align4(cursor)
    return VersionNode(key, value, children), end


def parse_icon_group(data):
    """The entries of an RT_GROUP_ICON as tuples (width, height, colour count,
    planes, bit count, bytes, icon id)."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or len(data) != 6 + 14 * count:
        raise PeError("malformed icon group")
    return [struct.unpack_from("<BBBxHHIH", data, 6 + 14 * i) for i in range(count)]
