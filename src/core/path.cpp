/*
 * Takes paths apart and puts them together as plain text. clean is the base of it: join, dir and
 * rel pass their text through it and so work on one normal form, while base, ext, isOrUnder and
 * escapes read their arguments as they stand. A caller of those four that wants "a/./b" and "a/b"
 * treated alike has to clean first. No state is shared between calls.
 */
#include "core/path.h"

namespace tevako::core::path {

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  // Where ".." can no longer back up: after the root, or after the leading
  // ".." elements of a relative path.
  size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // The "." branch has already taken r + 1 == n, so the test for a second "." never reads past
      // the end.
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // Cutting at the slash drops it too, so "a/b" becomes "a"; for "/a" the floor of 1 keeps
        // the root.
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        // Raising the floor protects this ".." from a later one, so "../.." stays whole.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return clean(s);
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t i = path.rfind('/');
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string dir(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  // Keeping the slash makes "/a" give "/"; without it clean would get "" and return ".".
  return clean(path.substr(0, i + 1));
}

std::string ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::optional<std::string> rel(std::string_view basePath, std::string_view target) {
  std::string b = clean(basePath);
  std::string t = clean(target);
  if (b == t) return std::string(".");
  if (b == ".") b.clear();
  const bool bRooted = !b.empty() && b[0] == '/';
  const bool tRooted = !t.empty() && t[0] == '/';
  if (bRooted != tRooted) return std::nullopt;
  // Walk both to their first differing element.
  const size_t bl = b.size(), tl = t.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && b[bi] != '/') ++bi;
    while (ti < tl && t[ti] != '/') ++ti;
    // For "a/b/c" and "a/d" the first round matches and moves b0 and t0 to 2; "b" against "d" then
    // stops here, and the code below builds "../../d". Equal paths returned earlier, so a
    // difference is bound to turn up.
    if (std::string_view(t).substr(t0, ti - t0) != std::string_view(b).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (std::string_view(b).substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    // Elements of the base are left: climb out of each before going down.
    std::string out = "..";
    for (size_t i = b0; i < bl; ++i) {
      if (b[i] == '/') out.append("/..");
    }
    if (t0 != tl) {
      out.push_back('/');
      out.append(t, t0);
    }
    return out;
  }
  return t.substr(t0);
}

bool isOrUnder(std::string_view path, std::string_view parent) {
  if (path == parent) return true;
  return path.size() > parent.size() && startsWith(path, parent) && path[parent.size()] == '/';
}

bool escapes(std::string_view cleaned) {
  return cleaned.starts_with('/') || cleaned == ".." || cleaned.starts_with("../");
}

}  // namespace tevako::core::path
