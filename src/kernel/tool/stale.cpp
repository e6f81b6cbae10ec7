#include "kernel/tool/stale.h"

#include <algorithm>

#include "core/text.h"

namespace tevako::kernel::tool {

std::string stepPath(std::string_view text) {
  std::string p(core::text::trim(text));
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string_view v = p;
  while (v.starts_with("./")) v.remove_prefix(2);
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  if (v == ".") return {};
  return std::string(v);
}

void markStale(const Env* e, std::string_view wrote, std::string_view resolved) {
  if (!e) return;
  const memory::Memory m = mem(e);
  m.MarkStale(resolved);
  const std::string other = stepPath(wrote);
  if (other.empty()) return;
  // The model's own spelling may name the file another way ("./", a
  // backslash) than the resolved path; an experience records either.
  if (other != stepPath(resolved)) m.MarkStale(other);
}

}  // namespace tevako::kernel::tool
