// Reading the archived contents of a recorded step.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::ops {

// The bytes of <site>/<archiveDir>/<name>. An archive file holding a blob
// pointer ("blob:" + 64 lower-case hex digits, white space around it
// allowed) gives the bytes of that blob, read from the blob store of the
// archive folder's month (<site>/ops/blob/ when the folder names no month).
// Read failures of the file or of the blob are returned as they are
// (core::kFileNotFound for missing ones); kErrNoSite for a blank site
// folder; kErrOutside for a folder or name with a ".." element, or one that
// leads out of the site (core::confine). Takes no lock: archive files are complete before their step's
// row exists and are never changed afterwards.
core::Result<std::string> ReadArchive(std::string_view site, std::string_view archiveDir,
                                      std::string_view name);

}  // namespace tevako::ops
