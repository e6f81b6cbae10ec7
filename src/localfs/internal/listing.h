// Listing one folder in name order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tevako::localfs::internal {

struct DirEntry {
  std::string name;
  bool dir = false;   // a real folder (a link to a folder does not count)
  bool link = false;  // a symbolic link
  bool regular = false;  // a regular file
};

// The entries of the folder at `absPath` sorted by name (byte order), hidden
// ones included. A missing folder fails with kind core::kFileNotFound.
core::Result<std::vector<DirEntry>> listDir(const std::string& absPath);

// Visits every entry beneath the folder `absDir` that is not itself a
// folder, depth first: each folder's entries in name order, a folder entered
// where its name sorts. Links are visited, never followed. `relDir` is the
// site path of `absDir`; `visit` gets each entry's site path ("relDir/…"),
// absolute path and listing, and returns true to end the walk early. A
// folder that cannot be listed ends the walk with its error, or with
// `skipUnreadable` is passed over; an error of `visit` ends it too.
core::Status walkFiles(const std::string& absDir, const std::string& relDir, bool skipUnreadable,
                       const std::function<core::Result<bool>(const std::string& rel,
                                                              const std::string& absPath,
                                                              const DirEntry& entry)>& visit);

// True for a hidden name (one that begins with ".").
inline bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

}  // namespace tevako::localfs::internal
