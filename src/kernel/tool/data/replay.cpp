/*
 * Builds keys for reads and keeps their texts in the environment's readReplay map. SaveReadReplay
 * and HitReadReplay must be given the same ReplayKey result; an empty key turns both into no-ops.
 */
#include "kernel/tool/data/replay.h"

#include "core/text.h"

namespace tevako::kernel::tool::data {

namespace text = core::text;

std::string ReplayKey(std::string_view name, const std::map<std::string, std::string>& args) {
  std::string key(text::trim(name));
  if (key.empty()) return key;
  for (const auto& [k, v] : args) {
    // Folded only for the comparison below. With the name "list", page=2 and q=" a ", the key is
    // "list", a tab and "q=a".
    const std::string folded = text::lower(text::trim(k));
    if (folded == "page" || folded == "page_size" || folded == "limit") continue;
    std::string_view value = text::trim(v);
    if (value.empty()) continue;
    key += '\t';
    key += k;
    key += '=';
    key += value;
  }
  return key;
}

std::optional<std::string> HitReadReplay(const Env* e, std::string_view key) {
  if (e == nullptr || key.empty()) return std::nullopt;
  auto it = e->readReplay.find(std::string(key));
  if (it == e->readReplay.end() || text::trim(it->second).empty()) return std::nullopt;
  return it->second;
}

void SaveReadReplay(Env* e, std::string_view key, std::string_view value) {
  if (e == nullptr || key.empty() || text::trim(value).empty()) return;
  e->readReplay[std::string(key)] = std::string(value);
}

}  // namespace tevako::kernel::tool::data
