/*
 * Finds compiled-in documents by name in a generated table and hands out views of their bytes
 * without copying.
 */
#include "core/embedded.h"

#include <algorithm>
#include <cstddef>

namespace tevako::core::embedded {

// Written by scripts/embed.py into the generated table source.
extern const File kFiles[];
extern const std::size_t kFileCount;

std::span<const File> all() { return {kFiles, kFileCount}; }

std::optional<std::string_view> find(std::string_view name) {
  auto files = all();
  // Binary search needs kFiles sorted by name in byte order; otherwise names that are present
  // could be missed.
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const File& f, std::string_view n) { return f.name < n; });
  if (it == files.end() || it->name != name) return std::nullopt;
  return it->data;
}

}  // namespace tevako::core::embedded
