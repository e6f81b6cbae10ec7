// The check of a page just written: local links and images that lead
// nowhere, and colours that no other page of the site uses.
#include <set>

#include "core/path.h"
#include "core/text.h"
#include "localfs/internal/names.h"
#include "localfs/internal/page_style.h"
#include "localfs/internal/pool.h"
#include "localfs/internal/tables.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

constexpr size_t kMaxLines = 8;

// A reference into this site rather than to another host.
bool isLocalRef(std::string_view ref) {
  if (ref.find("://") != std::string_view::npos || ref.starts_with("//")) return false;
  return internal::keepRef(ref);
}

struct Missing {
  std::string ref;       // as written, trimmed
  std::string expected;  // where the file was looked for
};

// The reference from a page in `folder` when nothing in the site answers
// it: not the expected file, not an image of that name elsewhere, not a
// file the loose resolution finds.
std::optional<Missing> missingLocalRef(const Store& s, const std::string& folder, std::string_view ref) {
  const std::string r(core::text::trim(ref));
  if (r.empty() || !isLocalRef(r)) return std::nullopt;
  std::string d = DecodeRel(r);
  if (d.starts_with("./")) d.erase(0, 2);
  std::string expected;
  for (std::string_view top : {"网页/", "草稿/", "文档/", "物料/"}) {
    if (d.starts_with(top)) expected = core::path::clean(d);
  }
  if (expected.empty()) expected = core::path::clean(folder + "/" + d);
  if (expected.empty() || expected == "." || s.exists(expected)) return std::nullopt;
  if (s.exists(s.LocateImage(r))) return std::nullopt;
  if (std::string resolved = s.Resolve(expected); resolved != expected && s.exists(resolved)) return std::nullopt;
  return Missing{r, expected};
}

// The page's colours, in its order, that no other indexed page has; none
// when the other pages have no colours at all (the first page sets the
// palette).
std::vector<std::string> colorsOutsidePalette(const Store& s, const std::string& rel, std::string_view colors) {
  std::set<std::string> palette;
  if (!internal::ensurePageIndexTable(s).ok()) return {};
  auto db = internal::rowConn(s);
  if (!db.ok()) return {};
  auto st = (*db)->prepare("SELECT colors FROM page_index WHERE resource != ?");
  if (!st.ok() || !st->bindAll(rel).ok()) return {};
  for (;;) {
    auto row = st->step();
    if (!row.ok() || !*row) break;
    for (std::string& c : internal::splitList(st->text(0))) palette.insert(std::move(c));
  }
  if (palette.empty()) return {};
  std::vector<std::string> out;
  for (std::string& c : internal::splitList(colors)) {
    if (!palette.contains(c)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::vector<std::string> Store::CheckPageWrite(std::string_view rel, std::string_view content,
                                               bool paletteCheck) const {
  std::vector<std::string> lines;
  const std::string path = core::path::clean(rel);
  if (!internal::htmlPage(path)) return lines;
  // Every reference of the page is checked, not only the few the summary
  // lists: an item cut short by the summary's byte limit is no reference,
  // and a page's thirteenth link can lead nowhere as well as its first.
  internal::PageRefs refs;
  const PageExtract e = internal::extractPage(content, &refs);
  const std::string folder = core::path::dir(path);
  auto check = [&](const std::vector<std::string>& items, std::string_view label) {
    for (const std::string& ref : items) {
      if (lines.size() >= kMaxLines) return;
      if (auto m = missingLocalRef(*this, folder, ref)) {
        lines.push_back(std::string(label) + m->ref + "（本页「" + path + "」，期望路径「" + m->expected + "」）");
      }
    }
  };
  check(refs.links, "链接不存在：");
  check(refs.images, "图片不存在：");
  if (paletteCheck && lines.size() < kMaxLines) {
    std::vector<std::string> outside = colorsOutsidePalette(*this, path, e.Colors);
    if (!outside.empty()) {
      std::string joined;
      for (const std::string& c : outside) {
        if (!joined.empty()) joined += ", ";
        joined += c;
      }
      lines.push_back("新色值不在全站色板内：" + joined + "（本页「" + path +
                      "」）。调整：改用现有色板色值，或 replaceall 统一换肤，不要在这一页另起一套色");
    }
  }
  return lines;
}

}  // namespace tevako::localfs
