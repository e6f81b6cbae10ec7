/*
 * Decides by its ending whether a path is a page and loads its text from the store. The ending is
 * checked first, so other paths fail without a read, and a store error is wrapped with the path.
 */
#include "kernel/tool/page/html_file.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace tevako::kernel::tool::page {

bool isHTMLPath(std::string_view path) {
  std::string p = core::text::lower(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p.ends_with(".html") || p.ends_with(".htm");
}

core::Result<std::string> loadHTMLFile(std::string_view path, const localfs::Store& store) {
  if (!isHTMLPath(path)) return core::Error(fmt::format("DOM 工具只用于 html 文件：{}", path));
  auto file = store.Read(path);
  if (!file.ok()) return core::Error(fmt::format("读不到 {}：{}", path, file.error().message()));
  return std::move(file->Content);
}

}  // namespace tevako::kernel::tool::page
