// A temporary site folder for benchmarks: made under the system's temporary
// folder, its store opened once and kept open for the whole run (as a
// running program keeps a site open), removed with everything in it at the
// end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "localfs/store.h"

namespace tevako::bench {

struct TempSite {
  std::filesystem::path root;
  localfs::Store store;

  TempSite() = default;
  TempSite(const TempSite&) = delete;
  TempSite& operator=(const TempSite&) = delete;

  // Makes the folder "<name>-XXXXXX"; false, with `err` set, on failure.
  bool makeFolder(std::string_view name, std::string& err) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) {
      err = "cannot make a temporary site folder";
      return false;
    }
    root = tmpl;
    return true;
  }

  // Opens the site's store; false, with `err` set, on failure.
  bool open(std::string& err) {
    auto s = localfs::OpenDir(root.string());
    if (!s.ok()) {
      err = s.error().message();
      return false;
    }
    store = *s;
    return true;
  }

  ~TempSite() {
    (void)store.Close();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

}  // namespace tevako::bench
