// Members written only when set, the way the package's records leave empty
// fields out of their JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tevako::kernel::text {

inline void optString(core::json::Writer& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.key(key).string(v);
}

inline void optNumber(core::json::Writer& w, std::string_view key, int64_t v) {
  if (v != 0) w.key(key).number(v);
}

inline void optBool(core::json::Writer& w, std::string_view key, bool v) {
  if (v) w.key(key).boolean(true);
}

inline void stringList(core::json::Writer& w, const std::vector<std::string>& list) {
  w.beginArray();
  for (const std::string& s : list) w.string(s);
  w.endArray();
}

inline void optList(core::json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.key(key);
  stringList(w, list);
}

}  // namespace tevako::kernel::text
