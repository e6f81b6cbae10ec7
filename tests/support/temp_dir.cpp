/*
 * Makes a uniquely named folder under the system's temporary directory, resolves relative names
 * against it, and deletes the whole tree on destruction. A failed creation or write throws,
 * whereas the clean-up collects its errors in an error_code and goes on.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tevako::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tevako-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so tmpl holds the real folder name only after it
  // succeeds.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links; without the second test, a link to an outside folder would have
    // its target's permissions changed.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(std::string_view rel, std::string_view data) const {
  auto p = *this / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string TempDir::read(std::string_view rel) const {
  std::ifstream f(*this / rel, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempDir::exists(std::string_view rel) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(*this / rel, ec));
}

}  // namespace tevako::testing
