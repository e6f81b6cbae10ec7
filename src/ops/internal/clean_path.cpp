/*
 * Resolves paths purely as text, without touching the disk, so symbolic links go unnoticed;
 * escapes expects the output of cleanPath.
 */
#include "ops/internal/clean_path.h"

#include <vector>

namespace tevako::ops::internal {

std::string cleanPath(std::string_view p) {
  bool rooted = p.starts_with('/');
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t next = p.find('/', pos);
    if (next == std::string_view::npos) next = p.size();
    std::string_view part = p.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." is not popped by the next one: "a/../../b" drops "a", keeps the second ".."
      // and gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return rooted ? std::string("/") : std::string(".");
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

bool escapes(std::string_view cleaned) {
  // Testing "../" with its slash lets a plain name such as "..a" pass.
  return cleaned.starts_with('/') || cleaned == ".." || cleaned.starts_with("../");
}

}  // namespace tevako::ops::internal
