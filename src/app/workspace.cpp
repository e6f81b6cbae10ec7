/*
 * Functions over store paths, titles and records; none keeps state or touches a file. The folder
 * tests and the base name rest on normPath, so "\文档\a.md" and "文档/a.md" are treated alike. Title
 * and name lookups trim both sides and then compare exactly, and one writer turns a drop or move
 * result into JSON.
 */
#include "app/workspace.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"

namespace tevako::app {

namespace {

// The character after the prefix must be "/", so "文档2/a" is not under "文档"; the size test before
// it keeps that index inside the string. `top` must already be normalised.
bool isOrUnder(std::string_view path, std::string_view top) {
  std::string p = normPath(path);
  return p == top || (p.size() > top.size() && p.starts_with(top) && p[top.size()] == '/');
}

// Only `s` is lowered, so `tail` must be given in lower case.
bool endsWithFold(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && core::text::lowerAscii(s.substr(s.size() - tail.size())) == tail;
}

}  // namespace

std::string normPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  size_t start = p.find_first_not_of('/');
  if (start == std::string::npos) return "";
  size_t end = p.find_last_not_of('/');
  return p.substr(start, end - start + 1);
}

bool isPagesDropDir(std::string_view path) { return isOrUnder(path, "网页"); }
bool isDocsDir(std::string_view path) { return isOrUnder(path, "文档"); }
bool isMaterialDir(std::string_view path) { return isOrUnder(path, "物料"); }

bool isDocsFile(std::string_view path) {
  std::string p = normPath(path);
  size_t slash = p.rfind('/');
  // "文档/a.md" passes, while "文档" alone has no "/" and does not.
  return slash != std::string::npos && isDocsDir(p.substr(0, slash));
}

std::string baseOf(std::string_view path) {
  std::string p = normPath(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::vector<std::string> splitMeta(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  // After the last piece `start` is size + 1, which ends the loop; "a, ,b" gives "a" and "b".
  while (start <= line.size()) {
    size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) comma = line.size();
    std::string_view piece = core::text::trim(line.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

// Trailing slashes are kept here, unlike in baseOf, so a path ending in "/" gives an empty title.
std::string pageFileTitle(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (endsWithFold(base, ".html")) return base.substr(0, base.size() - 5);
  if (endsWithFold(base, ".htm")) return base.substr(0, base.size() - 4);
  return base;
}

std::optional<cms::PageItem> matchPageByTitle(const std::vector<cms::PageItem>& pages,
                                              std::string_view title, std::string_view ownUUID) {
  std::string_view want = core::text::trim(title);
  if (want.empty()) return std::nullopt;
  for (const cms::PageItem& p : pages) {
    // Keeps a page from matching itself by its own title.
    if (!ownUUID.empty() && p.UUID == ownUUID) continue;
    if (core::text::trim(p.Title) == want) return p;
  }
  return std::nullopt;
}

bool docNameTaken(const std::vector<cms::DocumentItem>& docs, std::string_view name) {
  std::string_view want = core::text::trim(name);
  if (want.empty()) return false;
  return std::any_of(docs.begin(), docs.end(),
                     [&](const cms::DocumentItem& d) { return core::text::trim(d.Name) == want; });
}

std::string toJson(const DropToPagesResult& r) {
  core::json::OrderedJson j = core::json::OrderedJson::object();
  j["needOverwrite"] = r.needOverwrite;
  j["name"] = r.name;
  j["resource"] = r.resource;
  return core::json::write(j);
}

}  // namespace tevako::app
