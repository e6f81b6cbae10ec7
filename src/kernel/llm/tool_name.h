// The rule for a tool name that every model endpoint takes.
#pragma once

#include <string_view>

namespace tevako::kernel::llm {

// True when `name` is 1 to 128 bytes of ASCII, first a letter or "_", then
// letters, digits, "_", ".", ":" or "-".
inline bool safeToolName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || name.size() > 128) return false;
  if (!letter(name[0]) && name[0] != '_') return false;
  for (char c : name.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '.' && c != ':' && c != '-') return false;
  }
  return true;
}

}  // namespace tevako::kernel::llm
