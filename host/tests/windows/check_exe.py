#!/usr/bin/env python3
"""Reads the built tazu.exe back with pefile, a PE reader independent of the toolchain,
and checks its form: x86-64, GUI subsystem (no console), and the resources linked in:
the icon group with its six images in the order 32, 16, 24, 48, 64, 256, the version
block, and the manifest with the Common Controls 6.0 dependency; and that it imports none of
the DPI functions of Windows 10 1607 and later, which it looks up when it runs (a program that
imports them does not start on the Windows 10 releases before).

usage: check_exe.py tazu.exe VERSION"""
import re
import struct
import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LOOKED_UP = {b"SetProcessDpiAwarenessContext", b"GetThreadDpiAwarenessContext", b"GetAwarenessFromDpiAwarenessContext",
             b"GetDpiForWindow", b"AdjustWindowRectExForDpi"}


def resources(pe):
    """{type id: {name id: [data bytes per language]}}"""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                data = pe.get_data(entry.OffsetToData, entry.Size)
                found.setdefault(kind.id, {}).setdefault(name.id, []).append(data)
    return found


def main():
    path, version = sys.argv[1], sys.argv[2]
    pe = pefile.PE(path)
    failures = []

    def check(condition, what):
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            failures.append(what)

    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "machine is x86-64")
    check(pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, "PE32+ image")
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
          "subsystem is Windows GUI (no console)")

    found = resources(pe)
    groups = found.get(RT_GROUP_ICON, {})
    check(len(groups) == 1, "one icon group")
    sizes = []
    if groups:
        data = next(iter(groups.values()))[0]
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        check(reserved == 0 and kind == 1, "icon group header is an icon directory")
        for i in range(count):
            width, height = struct.unpack_from("<BB", data, 6 + 14 * i)
            icon_id = struct.unpack_from("<H", data, 6 + 14 * i + 12)[0]
            sizes.append((width or 256, height or 256))
            check(icon_id in found.get(RT_ICON, {}), f"icon image {i} ({width or 256} px) is linked in")
    check([w for w, _ in sizes] == [32, 16, 24, 48, 64, 256] and all(w == h for w, h in sizes),
          f"icon images in the order 32, 16, 24, 48, 64, 256 (found {[w for w, _ in sizes]})")

    check(RT_VERSION in found, "version block present")
    pe.parse_data_directories()
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    check(strings.get("ProductName") == "Tazu", f"ProductName is Tazu (found {strings.get('ProductName')!r})")
    check(strings.get("FileVersion") == version, f"FileVersion is {version} (found {strings.get('FileVersion')!r})")
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if fixed:
        numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16]
        check(".".join(map(str, numbers)) == version, f"fixed file version is {version}")

    manifests = found.get(RT_MANIFEST, {})
    check(1 in manifests, "manifest resource 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID)")
    text = manifests.get(1, [b""])[0].decode("utf-8", "replace")
    check(re.search(r'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"', text) is not None,
          "manifest depends on Common Controls 6.0")

    imported = {symbol.name for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
                for symbol in entry.imports if symbol.name}
    check(not imported & LOOKED_UP,
          f"no import of the newer DPI functions (found {sorted(n.decode() for n in imported & LOOKED_UP)})")

    print(f"{len(failures)} failed" if failures else "tazu.exe: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
