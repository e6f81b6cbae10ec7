// What the reading tools share: which files can be read at all (text or
// image, by the name's extension) and the read budget of a turn.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool {

// The kind of a file by the extension of its last path element (the text
// after its last ".", lower-cased): "text" for no extension and .js .md
// .txt .xml .htm .html .css .csv .json; "image" for .ico .jpg .jpeg .png
// .gif .bmp .svg .webp. Any other extension, and a name that ends in ".",
// is not readable (readable false, kind empty).
struct FileKind {
  std::string kind;
  bool readable = false;
};
FileKind readableFile(std::string_view path);

// Charges the trimmed `path` to the read budget. A path already in
// ReadPaths costs nothing. With a limit (ReadLimit > 0) that Reads has
// reached, the "read_limit" refusal is returned and nothing is recorded;
// otherwise the path joins ReadPaths and Reads grows by one. A null Env
// always passes.
core::Status countRead(Env* e, std::string_view path);

}  // namespace tevako::kernel::tool
