/*
 * Turns string arguments into a range of lines and prints that slice of a text. Both readWindow
 * functions parse their arguments with parseLineArg, settle an inclusive start and end, and pass
 * them to formatWindow, which fits the range to the file and cuts each line by character through
 * charOffset. No position is kept between calls: the trailer of one window carries the start, and
 * where needed the col, to pass for the next.
 */
#include "kernel/tool/window.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/tool/lines.h"

namespace tevako::kernel::tool {

namespace {

constexpr std::string_view kBadLine = "行号必须是从 1 开始的整数";

}  // namespace

size_t charOffset(std::string_view s, size_t n) {
  size_t pos = 0;
  // decode moves pos past one whole character, so the offset never falls inside a multi-byte one;
  // n = 0 gives 0.
  while (n > 0 && pos < s.size()) {
    core::text::decode(s, pos);
    --n;
  }
  return pos;
}

core::Result<int> parseLineArg(std::string_view arg, int def) {
  std::string_view t = core::text::trim(arg);
  if (t.empty()) return def;
  int v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops at the first character it can't use, so the ptr test refuses "12a"; a leading
  // "+" is refused too, because from_chars takes no plus sign.
  if (ec != std::errc() || ptr != t.data() + t.size() || v < 1 || t.front() == '-') {
    return core::Error(std::string(kBadLine));
  }
  return v;
}

core::Result<std::string> readWindowByLines(std::string_view path, std::string_view text, std::string_view start,
                                            std::string_view end, std::string_view col, std::string_view tool) {
  auto s = parseLineArg(start, 0);
  // The default of 0 makes a blank start fail here, with the same message as a malformed one.
  if (!s.ok() || *s < 1) return core::Error("readlines 要给起始行号");
  TEVAKO_ASSIGN_OR_RETURN(int e, parseLineArg(end, *s));
  if (e < *s) return core::Error(fmt::format("结束行 {} 不能小于起始行 {}", e, *s));
  TEVAKO_ASSIGN_OR_RETURN(int c, parseLineArg(col, 1));
  // Since e >= *s >= 1, neither side can overflow. Start 10 and end 500 give end 209.
  if (e - *s + 1 > kWindowLines) e = *s + kWindowLines - 1;
  return formatWindow(path, text, *s, e, c, tool);
}

core::Result<std::string> readWindowByCount(std::string_view path, std::string_view text, std::string_view start,
                                            std::string_view count, std::string_view col, std::string_view tool) {
  TEVAKO_ASSIGN_OR_RETURN(int s, parseLineArg(start, 1));
  TEVAKO_ASSIGN_OR_RETURN(int n, parseLineArg(count, 120));
  TEVAKO_ASSIGN_OR_RETURN(int c, parseLineArg(col, 1));
  if (n > kWindowLines) n = kWindowLines;
  // start is at most INT_MAX and n at most 200: computed wide, then clamped
  // to the file by formatWindow.
  long long e = static_cast<long long>(s) + n - 1;
  return formatWindow(path, text, s, static_cast<int>(std::min<long long>(e, std::numeric_limits<int>::max())), c, tool);
}

core::Result<std::string> formatWindow(std::string_view path, std::string_view text, int start, int end, int col,
                                       std::string_view tool) {
  const std::vector<std::string_view> lines = splitHTMLLines(text);
  if (lines.empty()) return std::string(path) + " 是空文件。";
  const int total = static_cast<int>(lines.size());
  if (start < 1) start = 1;
  if (start > total) return core::Error(fmt::format("{} 共 {} 行，起始行 {} 超出", path, total, start));
  if (end > total) end = total;
  // Start is already within the file here, so after both clamps every index in the loop below
  // exists.
  if (end < start) end = start;
  if (col < 1) col = 1;

  std::string out = fmt::format("{} 共 {} 行。本次第 {}–{} 行", path, total, start, end);
  if (col > 1) out += fmt::format("，列 {} 起", col);
  out += "\n";
  bool cut = false;
  for (int i = start; i <= end; ++i) {
    std::string_view line = lines[i - 1];
    // The column applies to every line of the window; a line shorter than col - 1 characters
    // prints as its number and an empty piece.
    size_t from = charOffset(line, static_cast<size_t>(col - 1));
    std::string_view rest = line.substr(from);
    size_t to = charOffset(rest, kWindowCols);
    if (to < rest.size()) cut = true;
    out += fmt::format("{}|{}\n", i, rest.substr(0, to));
  }
  const std::string_view name = tool.empty() ? std::string_view("readlines") : tool;
  // A cut line takes precedence over further lines: the trailer repeats the same start with col
  // raised by 800 (1, 801, 1601), and moves to end + 1 only once no line is cut.
  if (cut) {
    out += fmt::format("本片行未读完。下一片 {}，start={}，col={}", name, start, static_cast<long long>(col) + kWindowCols);
  } else if (end < total) {
    out += fmt::format("本片已完整。下一片 {}，start={}", name, end + 1);
  } else {
    out += "已到文件末尾。";
  }
  return std::string(core::text::trim(out));
}

}  // namespace tevako::kernel::tool
