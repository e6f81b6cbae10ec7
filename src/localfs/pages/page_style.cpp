/*
 * Small helpers that reduce style values to short, uniform text: lists are sorted, joined and cut
 * to a byte limit or split at commas, references are filtered, and colours become "#rrggbb". Every
 * colour given to rgbToHex ends in normalizeHex, so pure black and white are dropped there too.
 * The functions share no state.
 */
#include "localfs/internal/page_style.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.h"

namespace tevako::localfs::internal {

// Cuts only between whole characters. The result is a view into `s`, so it must not outlive that
// text.
std::string_view cutBytes(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = 0;
  while (end < s.size()) {
    char32_t c;
    size_t n = core::text::sequenceAt(s, end, c);
    // A byte that starts no sequence counts as one; otherwise the loop would never advance.
    if (n == 0) n = 1;
    if (end + n > maxBytes) break;
    end += n;
  }
  return s.substr(0, end);
}

std::string joinSorted(std::vector<std::string> items, size_t maxItems, size_t maxBytes) {
  std::sort(items.begin(), items.end());
  // Cutting after the sort makes the kept items independent of the input order.
  if (items.size() > maxItems) items.resize(maxItems);
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  if (joined.size() <= maxBytes) return joined;
  // The dots count towards the limit: with 10, at most 7 bytes of text stay. The test keeps the
  // unsigned subtraction from wrapping.
  std::string out(cutBytes(joined, maxBytes < 3 ? 0 : maxBytes - 3));
  out += "...";
  return out;
}

// Empty parts are dropped: "a, ,b," gives "a" and "b".
std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  if (core::text::trim(text).empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view part = core::text::trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

bool keepRef(std::string_view ref) {
  // ASCII lower-casing is enough for every word matched here: of the other
  // characters only the Kelvin sign lower-cases to an ASCII letter ("k"),
  // and no word tested for contains a "k".
  const std::string r = core::text::lowerAscii(core::text::trim(ref));
  if (r.empty()) return false;
  for (std::string_view prefix : {"#", "data:", "javascript:", "mailto:", "tel:", "about:"}) {
    if (r.starts_with(prefix)) return false;
  }
  return r.find("placeholder") == std::string::npos;
}

std::optional<std::string> normalizeHex(std::string_view text) {
  std::string c = core::text::lowerAscii(core::text::trim(text));
  // Expanding before the comparison lets "#FFF" be recognised as white; "#1AF" becomes "#11aaff".
  if (c.size() == 4 && c[0] == '#') c = {'#', c[1], c[1], c[2], c[2], c[3], c[3]};
  if (c.size() != 7 || c == "#ffffff" || c == "#000000") return std::nullopt;
  return c;
}

std::optional<std::string> rgbToHex(long r, long g, long b) {
  for (long v : {r, g, b}) {
    // Within 0 to 255 each channel prints as exactly two digits, giving the seven characters
    // normalizeHex requires.
    if (v < 0 || v >= 256) return std::nullopt;
  }
  return normalizeHex(fmt::format("#{:02x}{:02x}{:02x}", r, g, b));
}

// Takes degrees and percentages: 210, 50, 40 gives c 0.4, x 0.2, m 0.2, then sector 3 and the
// channels 51, 102, 153.
RGB hslToRGB(double h, double s, double l) {
  s = std::clamp(s / 100, 0.0, 1.0);
  l = std::clamp(l / 100, 0.0, 1.0);
  // fmod keeps the sign, so a turn is added and reduced again: -30 becomes 330.
  h = std::fmod(std::fmod(h, 360) + 360, 360);
  const double c = (1 - std::fabs(2 * l - 1)) * s;
  const double x = c * (1 - std::fabs(std::fmod(h / 60, 2) - 1));
  const double m = l - c / 2;
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h / 60)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  // std::round rounds halves away from zero, as the conversion asks.
  auto channel = [m](double v) { return static_cast<long>(std::round((v + m) * 255)); };
  return {channel(r), channel(g), channel(b)};
}

}  // namespace tevako::localfs::internal
