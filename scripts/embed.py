#!/usr/bin/env python3
"""Writes a C++ source holding every file under the given folders.

The bytes are pulled in by the assembler (.incbin), so large bundles cost
the compiler nothing; the table is sorted by name for binary search.
usage: embed.py OUT.cpp FOLDER...
"""
import os
import sys


def main():
    out, folders = sys.argv[1], sys.argv[2:]
    entries = []
    for folder in folders:
        folder = os.path.abspath(folder)
        base = os.path.basename(folder.rstrip("/"))
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames.sort()
            for name in sorted(filenames):
                if name == ".gitkeep":
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, folder).replace(os.sep, "/")
                entries.append((base + "/" + rel, path))
    entries.sort()
    lines = ['#include "core/embedded.h"', "#include <cstddef>", ""]
    for i, (name, path) in enumerate(entries):
        if any(c in path for c in '"\\\n'):
            sys.exit("embed.py: unsupported character in path: " + path)
        lines.append(
            'asm(".section .rodata\\n.balign 16\\n'
            f'tevako_embed_{i}:\\n.incbin \\"{path}\\"\\n'
            f'tevako_embed_{i}_end:\\n.byte 0\\n.previous\\n");'
        )
        lines.append(f'extern "C" const char tevako_embed_{i}[], tevako_embed_{i}_end[];')
    lines.append("namespace tevako::core::embedded {")
    lines.append("extern const File kFiles[];")
    lines.append("extern const std::size_t kFileCount;")
    lines.append("const File kFiles[] = {")
    for i, (name, _) in enumerate(entries):
        quoted = name.encode("utf-8").decode("latin-1")
        escaped = "".join(
            c if 0x20 <= ord(c) < 0x7F and c not in '"\\?' else "\\%03o" % ord(c) for c in quoted
        )
        lines.append(
            f'  {{std::string_view("{escaped}", {len(name.encode("utf-8"))}), '
            f"std::string_view(tevako_embed_{i}, "
            f"static_cast<std::size_t>(tevako_embed_{i}_end - tevako_embed_{i}))}},"
        )
    if not entries:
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
    with open(out, "w", encoding="utf-8") as f:
        f.write(data)


if __name__ == "__main__":
    main()
