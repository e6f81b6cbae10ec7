#!/usr/bin/env python3
"""Writes the C++ source of the embedded-file table.

usage: embed.py MANIFEST OUT.cpp

MANIFEST has one line per file, "<name>\t<absolute path>", written by
cmake/embed.cmake. The bytes are pulled in by the assembler (.incbin), so
large bundles cost the compiler nothing; the table is sorted by name (byte
order, as std::string_view compares) for binary search. OUT.cpp is left
untouched when its text would not change.
"""
import os
import sys


def fail(message):
    sys.exit("embed.py: " + message)


def c_string(data):
    # Octal escapes are at most three digits, so a following digit can't
    # join them; "?" is escaped so no trigraph can form.
    return "".join(
        chr(b) if 0x20 <= b < 0x7F and chr(b) not in '"\\?' else "\\%03o" % b for b in data
    )


def read_manifest(path):
    entries = []
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            if not line:
                continue
            fields = line.split(b"\t")
            if len(fields) != 2:
                fail("unsupported character in file name: %r" % line)
            entries.append((fields[0], fields[1]))
    return entries


def main():
    if len(sys.argv) != 3:
        fail("usage: embed.py MANIFEST OUT.cpp")
    manifest, out = sys.argv[1], sys.argv[2]
    entries = sorted(read_manifest(manifest))
    for (a, _), (b, _) in zip(entries, entries[1:]):
        if a == b:
            fail("two files named " + a.decode("utf-8", "replace"))

    lines = ['#include "core/embedded.h"', "#include <cstddef>", ""]
    for i, (_, path) in enumerate(entries):
        if not os.path.isfile(path):
            fail("no such file: " + path.decode("utf-8", "replace"))
        # The path goes inside a quoted assembler string.
        if any(c in path for c in b'"\\\n'):
            fail("unsupported character in path: " + path.decode("utf-8", "replace"))
        # A NUL follows each file's bytes (not counted), as embedded.h promises.
        lines.append(
            'asm(".section .rodata\\n.balign 16\\n'
            f'tevako_embed_{i}:\\n.incbin \\"{c_string(path)}\\"\\n'
            f'tevako_embed_{i}_end:\\n.byte 0\\n.previous\\n");'
        )
        lines.append(f'extern "C" const char tevako_embed_{i}[], tevako_embed_{i}_end[];')
    lines.append("namespace tevako::core::embedded {")
    lines.append("extern const File kFiles[];")
    lines.append("extern const std::size_t kFileCount;")
    lines.append("const File kFiles[] = {")
    for i, (name, _) in enumerate(entries):
        lines.append(
            f'  {{std::string_view("{c_string(name)}", {len(name)}), '
            f"std::string_view(tevako_embed_{i}, "
            f"static_cast<std::size_t>(tevako_embed_{i}_end - tevako_embed_{i}))}},"
        )
    if not entries:
        # A zero-length array is not C++; the one empty entry is never counted.
        lines.append("  {}")
    lines.append("};")
    lines.append(f"const std::size_t kFileCount = {len(entries)};")
    lines.append("}  // namespace tevako::core::embedded")
    data = "\n".join(lines) + "\n"

    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(data)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
