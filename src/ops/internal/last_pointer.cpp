#include "ops/internal/last_pointer.h"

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

void rememberLast(std::string_view site, std::string_view session, std::string_view run) {
  auto read = readLast(site);
  if (!read.ok()) return;
  LastMap last = read->value_or(LastMap{});
  std::string key = session.empty() ? std::string("_") : std::string(session);
  auto it = last.find(key);
  // Most steps of a turn repeat the entry already there; rewriting (and
  // syncing) the file for them would only cost time.
  if (read->has_value() && it != last.end() && it->second == run) return;
  last[key] = std::string(run);

  core::json::Json members = core::json::Json::object();
  for (const auto& [k, v] : last) members[k] = v;
  core::json::Json doc = core::json::Json::object();
  doc["last"] = std::move(members);
  (void)core::writeFileAtomic(lastPath(site), core::json::write(doc), core::kModeFile);
}

}  // namespace tevako::ops::internal
