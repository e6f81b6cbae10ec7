#include "core/tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"

namespace tevako::core {

namespace {

bool plainName(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

struct Folders {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> byPurpose;  // guarded by mu
};

Folders& folders() {
  // Never destroyed: threads may still ask while the program exits.
  static Folders* f = new Folders;
  return *f;
}

}  // namespace

Result<std::string> privateTempDir(std::string_view purpose) {
  if (!plainName(purpose)) {
    return Error(fmt::format("making a private temporary folder: bad purpose {:?}", purpose));
  }
  Folders& f = folders();
  std::lock_guard lock(f.mu);
  if (auto it = f.byPurpose.find(purpose); it != f.byPurpose.end()) return it->second;

  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::string tmpl = path::join(base, "tevako-XXXXXX");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp makes the folder with mode 0700 whatever the umask.
  if (::mkdtemp(buf.data()) == nullptr) return osError("making a private folder in " + base, errno);
  std::string outer(buf.data());
  std::string inner = path::join(outer, std::string(purpose));
  if (::mkdir(inner.c_str(), 0700) != 0) {
    int err = errno;
    ::rmdir(outer.c_str());
    return osError("making " + inner, err);
  }
  // The umask may have narrowed it; the owner needs all three rights.
  ::chmod(inner.c_str(), 0700);
  f.byPurpose.emplace(std::string(purpose), inner);
  return inner;
}

}  // namespace tevako::core
