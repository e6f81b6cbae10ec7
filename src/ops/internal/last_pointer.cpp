#include "ops/internal/last_pointer.h"

#include <sys/stat.h>

#include <cstdint>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "ops/errors.h"

namespace tevako::ops::internal {

namespace fs = std::filesystem;

fs::path lastPath(std::string_view site) { return fs::path(std::string(site)) / "ops" / "last.json"; }

core::Result<std::optional<LastMap>> readLast(std::string_view site) {
  // A blank site would make the path relative to the working folder.
  if (core::text::trim(site).empty()) return core::Error(kErrNoSite);
  auto text = core::readFile(lastPath(site));
  if (!text.ok()) {
    if (text.error().is(core::kFileNotFound)) return std::optional<LastMap>();
    return std::move(text).error();
  }
  LastMap last;
  auto j = core::json::parse(*text);
  if (!j.ok()) return std::optional<LastMap>(LastMap{});
  auto reader = core::json::ObjectReader::of(*j);
  if (!reader.ok() || !reader->read("last", last).ok()) return std::optional<LastMap>(LastMap{});
  return std::optional<LastMap>(std::move(last));
}

namespace {

// What identifies one version of a file on disk: a rewrite through a
// temporary file gives a new inode, an edit in place a new size or time.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

// The pointer as this process last read or wrote it; guarded by ledgerMutex().
struct KnownPointer {
  std::string path;
  FileStamp stamp;
  LastMap last;
};
KnownPointer& known() {
  static KnownPointer* const k = new KnownPointer;
  return *k;
}

}  // namespace

void rememberLast(std::string_view site, std::string_view session, std::string_view run) {
  fs::path path = lastPath(site);
  KnownPointer& k = known();
  auto stamp = stampOf(path);
  LastMap last;
  bool exists = false;
  if (stamp && k.path == path.string() && k.stamp == *stamp) {
    last = k.last;
    exists = true;
  } else {
    auto read = readLast(site);
    if (!read.ok()) return;
    exists = read->has_value();
    last = read->value_or(LastMap{});
  }
  std::string key = session.empty() ? std::string("_") : std::string(session);
  auto it = last.find(key);
  // Most steps of a turn repeat the entry already there; rewriting (and
  // syncing) the file for them would only cost time.
  if (exists && it != last.end() && it->second == run) {
    if (stamp) k = {path.string(), *stamp, std::move(last)};
    return;
  }
  last[key] = std::string(run);

  core::json::Json members = core::json::Json::object();
  for (const auto& [name, value] : last) members[name] = value;
  core::json::Json doc = core::json::Json::object();
  doc["last"] = std::move(members);
  if (!core::writeFileAtomic(path, core::json::write(doc), core::kModeFile).ok()) return;
  if (auto written = stampOf(path)) k = {path.string(), *written, std::move(last)};
}

}  // namespace tevako::ops::internal
