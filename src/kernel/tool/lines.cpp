/*
 * Cuts a text at each line feed into views of the caller's buffer, without copying characters.
 */
#include "kernel/tool/lines.h"

namespace tevako::kernel::tool {

std::vector<std::string_view> splitHTMLLines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Testing after the push keeps the last piece, so "a\r\n" gives "a" and then "".
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace tevako::kernel::tool
