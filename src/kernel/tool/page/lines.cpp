#include "kernel/tool/page/lines.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/tool/reads.h"

namespace tevako::kernel::tool::page {

core::Result<std::string> loadLineFile(std::string_view path, const localfs::Store& store) {
  if (readableFile(path).kind != "text") return core::Error(fmt::format("按行工具只用于文本文件：{}", path));
  auto f = store.Read(path);
  if (!f.ok()) return core::Error(fmt::format("读不到 {}：{}", path, f.error().message()));
  return std::move(f->Content);
}

std::string clipHitSnippet(std::string_view line, int col, int queryChars) {
  const long long c = col > 0 ? col : 1;
  const long long q = queryChars > 0 ? queryChars : 1;
  const long long from = std::max<long long>(0, c - 81);
  const long long to = c + q + 79;
  // Walk the line once, noting the byte offsets of both character indexes.
  size_t pos = 0;
  long long idx = 0;
  size_t fromByte = line.size();
  size_t toByte = line.size();
  while (pos < line.size()) {
    if (idx == from) fromByte = pos;
    if (idx == to) {
      toByte = pos;
      break;
    }
    core::text::decode(line, pos);
    ++idx;
  }
  std::string out;
  if (fromByte > 0) out += "…";
  out.append(line.substr(fromByte, toByte - std::min(toByte, fromByte)));
  if (toByte < line.size()) out += "…";
  return out;
}

}  // namespace tevako::kernel::tool::page
