// Listing one folder in name order, and whether a path is taken.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace tevako::localfs::internal {

struct DirEntry {
  std::string name;
  bool dir = false;   // a real folder (a link to a folder does not count)
  bool link = false;  // a symbolic link
};

// The entries of the folder at `absPath` sorted by name (byte order), hidden
// ones included. A missing folder fails with kind core::kFileNotFound.
core::Result<std::vector<DirEntry>> listDir(const std::string& absPath);

// True when something is at `absPath`, a dangling symbolic link included.
bool present(const std::string& absPath);

// True for a hidden name (one that begins with ".").
inline bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

}  // namespace tevako::localfs::internal
