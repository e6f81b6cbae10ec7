/*
 * Serves the tools that work by line and column. Loading and path checks come first and go through
 * the store; the search and the window then work on text already in memory. The search tries each
 * line by itself and looks across line breaks only when no line matched. Columns are counted in
 * characters and start at 1, while the string searches work in bytes, so the code converts between
 * the two.
 */
#include "kernel/tool/page/lines.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/lines.h"
#include "kernel/tool/page/html_file.h"
#include "kernel/tool/reads.h"
#include "kernel/tool/window.h"

namespace tevako::kernel::tool::page {

core::Result<std::string> loadLineFile(std::string_view path, const localfs::Store& store) {
  // The kind is judged from the path alone, so a file of another kind is refused before it is
  // read.
  if (readableFile(path).kind != "text") return core::Error(fmt::format("按行工具只用于文本文件：{}", path));
  auto f = store.Read(path);
  if (!f.ok()) return core::Error(fmt::format("读不到 {}：{}", path, f.error().message()));
  return std::move(f->Content);
}

std::string clipHitSnippet(std::string_view line, int col, int queryChars) {
  const long long c = col > 0 ? col : 1;
  const long long q = queryChars > 0 ? queryChars : 1;
  // These are 0-based character indexes, the end exclusive. A hit at column 100 of 5 characters
  // covers 99 to 103, so the piece runs from 19 up to 184, with 80 characters on each side.
  const long long from = std::max<long long>(0, c - 81);
  const long long to = c + q + 79;
  // Walk the line once, noting the byte offsets of both character indexes.
  size_t pos = 0;
  long long idx = 0;
  // Both offsets start at the line's end. A line that stops before the wanted end is thus taken to
  // its last byte, and no trailing mark is added.
  size_t fromByte = line.size();
  size_t toByte = line.size();
  while (pos < line.size()) {
    if (idx == from) fromByte = pos;
    if (idx == to) {
      toByte = pos;
      break;
    }
    // Moves pos past one whole character, so the cuts never fall inside a multi-byte one.
    core::text::decode(line, pos);
    ++idx;
  }
  std::string out;
  if (fromByte > 0) out += "…";
  out.append(line.substr(fromByte, toByte - std::min(toByte, fromByte)));
  if (toByte < line.size()) out += "…";
  return out;
}

core::Result<std::string> oneFileTarget(std::string_view path, const localfs::Store& store) {
  const std::string_view p = core::text::trim(path);
  if (p.empty() || p == "*") {
    return core::Error(
        "必须指定 path 只查一个文件。禁止留空扫全站。全站同一句用 replaceall；要改多个文件请交回修改计划 "
        "setworklist，每页一行。");
  }
  // The dispatcher has resolved the spelling already.
  std::string resolved(p);
  TEVAKO_ASSIGN_OR_RETURN(bool there, store.Exists(resolved));
  if (!there) return core::Error(fmt::format("找不到文件 {}，无法查找", resolved));
  return resolved;
}

core::Result<std::string> findHTMLLines(std::string_view, std::string_view text, std::string_view query) {
  // Besides giving the error, this keeps the query from being empty, so the search loop below
  // moves forward after each hit.
  if (core::text::trim(query).empty()) return core::Error("查找内容不能为空");
  const int q = static_cast<int>(core::text::count(query));
  std::vector<std::string> hits;
  const std::vector<std::string_view> lines = splitHTMLLines(text);
  for (size_t n = 0; n < lines.size() && hits.size() < kFindLineHits; ++n) {
    const std::string_view line = lines[n];
    // Characters are counted once along the line, from hit to hit.
    size_t counted = 0;
    int col = 1;
    // The next search begins after the whole match, so "aa" in "aaaa" is reported at columns 1 and
    // 3, not at 2.
    for (size_t at = line.find(query); at != std::string_view::npos && hits.size() < kFindLineHits;
         at = line.find(query, at + query.size())) {
      // Only the stretch since the last hit is counted. For "b" in "abcb" the hits lie at bytes 1
      // and 3, and the column goes from 1 to 2, then by two more to 4. This keeps long lines with
      // many hits cheap.
      col += static_cast<int>(core::text::count(line.substr(counted, at - counted)));
      counted = at;
      hits.push_back(fmt::format("行 {} 列 {}: {}", n + 1, col, clipHitSnippet(line, col, q)));
    }
  }
  if (!hits.empty()) {
    std::string out = fmt::format("找到 {} 处。片段不是整行。看上下文用 readlines，start=行号；超长行再加 col=列号。",
                                  hits.size());
    if (hits.size() == kFindLineHits) out += "已截到 40 处，收窄 q 或改用 grep。";
    for (const std::string& h : hits) out += "\n" + h;
    return out;
  }
  // The query may hold line breaks: look for it across lines.
  const size_t at = text.find(query);
  if (at == std::string_view::npos) return std::string("没有找到。");
  const std::string_view before = text.substr(0, at);
  const size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  const size_t line = 1 + std::count(before.begin(), before.end(), '\n');
  const size_t col = 1 + core::text::count(before.substr(lineStart));
  return fmt::format("找到 1 处，跨行。起始行 {} 列 {}。用 readlines 从这一行往下读。", line, col);
}

core::Result<std::string> readHTMLSlice(std::string_view path, std::string_view text, std::string_view start,
                                        std::string_view count, std::string_view col) {
  return readWindowByCount(path, text, start, count, col, isHTMLPath(path) ? catalog::kReadHTML : catalog::kReadLines);
}

}  // namespace tevako::kernel::tool::page
