/*
 * Shows which lines an edit touched, so that a reply can quote them. Byte offsets are turned into
 * line numbers by counting line breaks, then the lines are printed until a size limit is met. The
 * note for a node edit uses this preview only when the edit was spliced into the source.
 */
#include "kernel/tool/page/edit_preview.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/tool/lines.h"

namespace tevako::kernel::tool::page {

std::string editPreview(std::string_view text, long long start, long long end) {
  // The counting below steps iterators by these offsets, so they must lie inside the text.
  if (start < 0 || end < start || end > static_cast<long long>(text.size())) return "";
  const auto breaks = [&](long long to) {
    return static_cast<long long>(std::count(text.begin(), text.begin() + to, '\n'));
  };
  const long long a = breaks(start);
  const long long b = breaks(end);
  const std::vector<std::string_view> all = splitHTMLLines(text);
  const long long first = std::max(a, 1LL);
  const long long last = std::min(static_cast<long long>(all.size()), b + 2);
  std::string out;
  size_t written = 0;
  size_t chars = 0;
  for (long long n = first; n <= last; ++n) {
    const std::string_view line = all[n - 1];
    const size_t c = core::text::count(line);
    // Tested before printing, so n is the first line left out. A single line over 1500 characters
    // gives only the omission note.
    if (written == 12 || chars + c > 1500) {
      out += fmt::format("……第 {}–{} 行略，需要时 readlines\n", n, last);
      break;
    }
    out += fmt::format("{}|{}\n", n, line);
    ++written;
    chars += c;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string nodeEditNote(std::string_view text, bool spliced, size_t start, size_t end) {
  if (!spliced) {
    return "。这一页源码无法只改这一块，已按 HTML5 规范整页重新输出：引号、实体、换行都可能变了，之前读到的行号和原文不能再用于 replacetext，继续改请先 findline / pagetree 重新定位";
  }
  const std::string preview =
      editPreview(text, static_cast<long long>(start), static_cast<long long>(end));
  if (preview.empty()) return "。只改了这一块，其它原文不变";
  return "。只改了这一块，其它原文不变。改动处：\n" + preview;
}

}  // namespace tevako::kernel::tool::page
