#include "ops/internal/blob.h"

#include "core/text.h"
#include "ops/internal/tail_nano.h"

namespace tevako::ops::internal {

std::string blobPointer(std::string_view hash) { return "blob:" + std::string(hash) + "\n"; }

std::optional<std::string> parseBlobPointer(std::string_view content) {
  // Pointers are 70 bytes; anything much longer is content, and trimming a
  // large file just to find that out would waste time.
  if (content.size() > 256) return std::nullopt;
  std::string_view s = core::text::trim(content);
  if (!s.starts_with("blob:")) return std::nullopt;
  s.remove_prefix(5);
  if (s.size() != 64) return std::nullopt;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(s);
}

std::string monthFromArchive(std::string_view archiveDir) {
  size_t slash = archiveDir.find('/');
  if (slash == std::string_view::npos || archiveDir.substr(0, slash) != "ops") return {};
  std::string_view rest = archiveDir.substr(slash + 1);
  std::string_view month = rest.substr(0, rest.find('/'));
  // Only a real month name: a stored folder like "ops/../x" must not lead
  // the blob read out of the blob store.
  if (!isMonthName(month)) return {};
  return std::string(month);
}

}  // namespace tevako::ops::internal
