// Reading the page index: every row, the site's style line and the content
// blocks that pages share.
#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"
#include "localfs/internal/page_style.h"
#include "localfs/internal/pool.h"
#include "localfs/internal/tables.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

// SQLite's CURRENT_TIMESTAMP text, "2006-01-02 15:04:05" in UTC.
std::optional<core::SysTime> parseTimestamp(std::string text) {
  // The length check comes first so that index 10 exists: an empty or date-only text gives no
  // time. "2006-01-02 15:04:05" is 19 characters with the space at index 10, and is parsed as
  // "2006-01-02T15:04:05Z".
  if (text.size() < 19 || text[10] != ' ') return std::nullopt;
  text[10] = 'T';
  auto t = core::parseRFC3339(text + "Z");
  return t.ok() ? std::optional<core::SysTime>(*t) : std::nullopt;
}

// The items of every list, as a set.
template <class Field>
std::vector<std::string> unionOf(const std::map<std::string, PageIndexItem>& rows, Field field) {
  std::set<std::string> all;
  for (const auto& [resource, item] : rows) {
    // The set drops items that several pages share and leaves the rest in byte order, so how many
    // pages use an item is lost here.
    for (std::string& v : internal::splitList(item.*field)) all.insert(std::move(v));
  }
  return {all.begin(), all.end()};
}

}  // namespace

std::map<std::string, PageIndexItem> Store::GetAllPageIndex() const {
  std::map<std::string, PageIndexItem> out;
  // Failures up to the first row give an empty map, which callers cannot tell from an index
  // without rows.
  if (!internal::ensurePageIndexTable(*this).ok()) return out;
  auto db = internal::rowConn(*this);
  if (!db.ok()) return out;
  auto st = (*db)->prepare(
      "SELECT resource, content_hash, title, skeleton, colors, quotation_uuids, fonts, css_vars, links, "
      "images, updated_at FROM page_index");
  if (!st.ok()) return out;
  for (;;) {
    auto row = st->step();
    // A failing step ends the loop just as the last row does, so the map may hold only the rows
    // read before it.
    if (!row.ok() || !*row) break;
    PageIndexItem item;
    item.Resource = st->text(0);
    item.ContentHash = st->text(1);
    item.Title = st->text(2);
    item.Skeleton = st->text(3);
    item.Colors = st->text(4);
    item.QuotationUUIDs = st->text(5);
    item.Fonts = st->text(6);
    item.CSSVars = st->text(7);
    item.Links = st->text(8);
    item.Images = st->text(9);
    item.UpdatedAt = parseTimestamp(st->text(10));
    // The key is a string of its own because the whole item, Resource included, is moved in the
    // same call.
    std::string key = item.Resource;
    out.emplace(std::move(key), std::move(item));
  }
  return out;
}

std::string Store::SiteStyleSummary() const {
  const auto rows = GetAllPageIndex();
  std::vector<std::string> parts;
  auto add = [&](std::string_view label, std::vector<std::string> values, size_t items, size_t bytes) {
    // An empty list adds nothing, so no label stands without values. The label is put on after
    // joining and does not count towards the limits given to joinSorted.
    if (values.empty()) return;
    parts.push_back(std::string(label) + internal::joinSorted(std::move(values), items, bytes));
  };
  add("配色 ", unionOf(rows, &PageIndexItem::Colors), 8, 160);
  add("字体 ", unionOf(rows, &PageIndexItem::Fonts), 6, 120);
  add("CSS变量 ", unionOf(rows, &PageIndexItem::CSSVars), 8, 160);
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += "；";
    out += p;
  }
  return out;
}

std::string Store::SharedSkeletons() const {
  std::map<std::string, std::vector<std::string>> pagesOf;
  for (const auto& [resource, item] : GetAllPageIndex()) {
    // A view into the map the call returned, which the range-for keeps alive until the loop ends.
    std::string_view rest = item.Skeleton;
    while (!rest.empty()) {
      size_t sep = rest.find(" > ");
      std::string_view part = core::text::trim(rest.substr(0, sep));
      // Steps over the three bytes of " > "; an empty view ends the loop after the last part.
      // "hero > features(3) > section" yields "hero", then "features", and passes over "section".
      rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 3);
      // "features(3)" is the block "features".
      if (size_t paren = part.find('('); paren != std::string_view::npos && paren > 0) part = part.substr(0, paren);
      // "section" is what the extractor calls a section element with no known block name, so
      // sharing it says nothing about two pages.
      if (part.empty() || part == "section") continue;
      pagesOf[std::string(part)].push_back(resource);
    }
  }
  std::vector<std::string> lines;
  for (auto& [block, pages] : pagesOf) {
    if (pages.size() < 2) continue;
    std::sort(pages.begin(), pages.end());
    std::string line = block + " → ";
    // At most six pages are named; further ones are left out without a mark.
    for (size_t i = 0; i < pages.size() && i < 6; ++i) {
      if (i) line += "、";
      line += pages[i];
    }
    lines.push_back(std::move(line));
  }
  // The eight lines kept below are therefore the first in text order, not the blocks shared by the
  // most pages.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (size_t i = 0; i < lines.size() && i < 8; ++i) {
    if (i) out += "；";
    out += lines[i];
  }
  return out;
}

}  // namespace tevako::localfs
