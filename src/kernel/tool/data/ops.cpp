/*
 * Parses the pipe's short argument texts and carries out its row operations, all in memory and
 * without file access. The parsers turn text into a condition, a sort order or a list of names,
 * accepting some full-width punctuation alongside ASCII. The row operations look cells up by
 * column name and trim them before comparing, so surrounding blanks do not split values. Sorting
 * and grouping work on row indices first, which keeps views into the cells valid until the rows
 * are finally moved or the new table is built.
 */
#include "kernel/tool/data/ops.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <unordered_map>

#include "advise/advise.h"
#include "core/text.h"

namespace tevako::kernel::tool::data {

using core::Error;

namespace {

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// The position moves past the inserted text, so a replacement is never scanned again. from must
// not be empty, because an empty match would keep the loop going without end.
std::string replaceAllText(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

Error sortRefusal() { return Error(advise::Text("sort 只接受列名，或列名加 desc", "例如 sort=价格 或 sort=价格 desc")); }

}  // namespace

core::Result<std::optional<pipeWhere>> parsePipeWhere(std::string_view text) {
  std::string s = trimmed(text);
  // The order of the two replacements matters: "！＝" first becomes "！=" and only then "!=". They
  // apply to the whole text, the value included.
  s = replaceAllText(std::move(s), "＝", "=");
  s = replaceAllText(std::move(s), "！=", "!=");
  if (s.empty()) return std::optional<pipeWhere>();
  pipeWhere w;
  // "!=" has to be looked for first; otherwise "a!=b" would split at the "=" and yield the column
  // "a!".
  size_t at = s.find("!=");
  size_t width = 2;
  w.op = "!=";
  if (at == std::string::npos) {
    at = s.find('=');
    width = 1;
    w.op = "=";
    if (at == std::string::npos) {
      return Error(advise::Text("where 须是 字段=值 或 字段!=值", "例如 分类=吊灯。留空表示不过滤"));
    }
  }
  w.col = trimmed(std::string_view(s).substr(0, at));
  // An empty value is allowed and useful: "价格!=" keeps the rows whose price cell is not blank, and
  // "价格=" keeps the blank ones.
  w.value = trimmed(std::string_view(s).substr(at + width));
  if (w.col.empty()) return Error(advise::Text("where 缺少字段名", "写成 字段=值 或 字段!=值"));
  return std::optional<pipeWhere>(std::move(w));
}

core::Result<pipeSortBy> parsePipeSort(std::string_view text) {
  std::string_view s = core::text::trim(text);
  pipeSortBy by;
  // An empty column name is the signal for no sorting, and dataPipe tests for exactly that.
  if (s.empty()) return by;
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < s.size()) {
    // decode advances pos, so the start of the word is saved first. Walking by decoded characters
    // keeps multi-byte names whole.
    size_t at = pos;
    char32_t c = core::text::decode(s, pos);
    if (core::text::isSpace(c)) continue;
    size_t end = pos;
    while (end < s.size()) {
      // next is a trial position: end moves only after the character proves not to be a space, so
      // the blank stays out of the word.
      size_t next = end;
      if (core::text::isSpace(core::text::decode(s, next))) break;
      end = next;
    }
    words.emplace_back(s.substr(at, end - at));
    pos = end;
  }
  if (words.size() == 1) {
    const std::string& w = words[0];
    // A lone "-" is a column name, hence the length test. The prefix counts only in the one-word
    // form: "-价格" sorts 价格 descending, while "-价格 desc" looks for a column called "-价格".
    if (w.size() >= 2 && w[0] == '-') {
      by.col = w.substr(1);
      by.desc = true;
    } else {
      by.col = w;
    }
    return by;
  }
  // Words are split at blanks, so a column name containing a blank cannot be given here and is
  // refused.
  if (words.size() != 2) return sortRefusal();
  std::string dir = core::text::lower(words[1]);
  if (dir == "asc" || dir == "ascending" || dir == "升序") {
    by.desc = false;
  } else if (dir == "desc" || dir == "descending" || dir == "降序") {
    by.desc = true;
  } else {
    return sortRefusal();
  }
  by.col = words[0];
  return by;
}

// Both comma forms separate and blank pieces vanish, so "a，b,,c" gives a, b, c. Repeats stay;
// splitPipeCols is the variant that removes them.
std::vector<std::string> splitPipeList(std::string_view text) {
  std::string s = replaceAllText(std::string(text), "，", ",");
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    std::string piece = trimmed(std::string_view(s).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> splitPipeCols(std::string_view text) {
  std::vector<std::string> out;
  for (auto& piece : splitPipeList(text)) {
    if (std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(std::move(piece));
  }
  return out;
}

pipeRows pipeFilter(pipeRows rows, const pipeWhere& where) {
  pipeRows kept;
  const bool eq = where.op == "=";
  for (auto& row : rows) {
    // where.value was trimmed by the parser, so trimming the cell makes the comparison even. One
    // test serves both operators: "=" keeps matches and "!=" keeps the rest.
    bool same = core::text::trim(row.at(where.col)) == where.value;
    if (same == eq) kept.push_back(std::move(row));
  }
  return kept;
}

std::optional<double> pipeNumber(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  std::string s(cell);
  // strtod also takes forms a 64-bit float reader does not: leading blanks,
  // "nan(…)" payloads and hexadecimal numbers without a binary exponent.
  if (core::text::isSpace(static_cast<unsigned char>(s[0])) || s.find('(') != std::string::npos) return std::nullopt;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X') &&
      body.find_first_of("pP") == std::string_view::npos) {
    return std::nullopt;
  }
  // strtod sets errno on a range error but does not clear it on success, so a stale value would be
  // mistaken for an overflow.
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // The whole cell must be consumed: "12元" stops after 12 and is not a number.
  if (end != s.c_str() + s.size()) return std::nullopt;
  // Only overflow is refused, as with "1e999"; a tiny value that underflows may also set ERANGE
  // but keeps its finite result.
  if (errno == ERANGE && std::isinf(d)) return std::nullopt;
  return d;
}

void pipeSort(pipeRows& rows, std::string_view col, bool desc) {
  // The text is a view of a cell still held in rows, so rows must not move until the index order
  // is final.
  struct Key {
    std::string_view text;
    double num = 0;
  };
  std::vector<Key> keys(rows.size());
  bool numeric = false;
  bool textual = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    keys[i].text = core::text::trim(rows[i].at(col));
    if (keys[i].text.empty()) continue;
    if (textual) continue;
    if (auto n = pipeNumber(keys[i].text)) {
      keys[i].num = *n;
      numeric = true;
    } else {
      textual = true;
    }
  }
  // One non-blank cell that is not a number switches the whole column to text order: 9, 10 and
  // "n/a" sort ascending as 10, 9, "n/a". Blank cells have no say in this.
  numeric = numeric && !textual;
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
    const Key& a = keys[ia];
    const Key& b = keys[ib];
    // Blank cells go last in both directions, and two blanks count as equal. As the sort is
    // stable, equal rows keep their earlier order.
    if (a.text.empty() || b.text.empty()) return !a.text.empty() && b.text.empty();
    if (numeric) return desc ? a.num > b.num : a.num < b.num;
    return desc ? a.text > b.text : a.text < b.text;
  });
  pipeRows sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

std::string pipeAgg(const pipeRows& rows, const std::vector<size_t>& members, std::string_view col) {
  std::vector<std::string_view> seen;
  std::string out;
  for (size_t i : members) {
    std::string_view v = core::text::trim(rows[i].at(col));
    // Blank and repeated values are left out: 红, a blank, 红 again and 蓝 aggregate to "红、蓝" in
    // order of first appearance.
    if (v.empty() || std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
    if (!seen.empty()) out += "、";
    out += v;
    seen.push_back(v);
  }
  return out;
}

pipeTable pipeGroup(const pipeRows& rows, const pipeCols& cols, std::string_view groupCol) {
  // If the data already has a 条数 column, or groups by it, the group size goes under 分组条数 so that
  // it does not collide with the data.
  const std::string countCol = (groupCol == "条数" || hasCol(cols, "条数")) ? "分组条数" : "条数";
  std::vector<std::string> values;
  std::vector<std::vector<size_t>> members;
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string v = trimmed(rows[i].at(groupCol));
    // values and members grow together, and index holds the shared position, so groups appear in
    // the order their value is first met. Rows with a blank group cell form a group of their own.
    auto [it, fresh] = index.emplace(v, values.size());
    if (fresh) {
      values.push_back(v);
      members.emplace_back();
    }
    members[it->second].push_back(i);
  }
  pipeTable out;
  out.cols.emplace_back(groupCol);
  out.cols.push_back(countCol);
  for (const auto& c : cols) {
    if (c == groupCol || c == countCol) continue;
    out.cols.push_back(c);
  }
  for (size_t g = 0; g < values.size(); ++g) {
    pipeRow row;
    row.set(groupCol, values[g]);
    row.set(countCol, std::to_string(members[g].size()));
    // The first two columns, group value and size, are set above, so aggregation starts at the
    // third.
    for (size_t c = 2; c < out.cols.size(); ++c) {
      if (row.has(out.cols[c])) continue;  // a repeated name aggregates once
      row.set(out.cols[c], pipeAgg(rows, members[g], out.cols[c]));
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

pipeCols pipeSelect(const pipeCols& cols, const std::vector<std::string>& selected, std::string_view groupCol) {
  bool any = std::any_of(selected.begin(), selected.end(), [](const std::string& s) { return !core::text::trim(s).empty(); });
  // An empty selection means every column of the table, not none.
  if (!any) return cols;
  pipeCols out;
  auto place = [&](std::string_view name) {
    if (name.empty() || hasCol(out, name)) return;
    out.emplace_back(name);
  };
  // For grouped tables the group value and its count lead the output even if the caller did not
  // select them; place ignores them when they are named again.
  if (!groupCol.empty()) {
    place(groupCol);
    place(hasCol(cols, "分组条数") ? "分组条数" : "条数");
  }
  // The caller's order becomes the column order.
  for (const auto& s : selected) place(core::text::trim(s));
  return out;
}

std::string pipeSparse(const pipeCols& cols, const pipeRows& rows) {
  if (cols.empty() || rows.empty()) return "无";
  std::string out;
  for (const auto& c : cols) {
    size_t empty = 0;
    for (const auto& r : rows) {
      if (core::text::trim(r.at(c)).empty()) ++empty;
    }
    // Lists a column when at least half its cells are blank: 2 of 4 qualifies, 2 of 5 does not.
    // Doubling the count avoids integer division, where 5 / 2 would round down to 2 and let the
    // second case in.
    if (empty >= 1 && 2 * empty >= rows.size()) {
      if (!out.empty()) out += "、";
      out += c + "（空" + std::to_string(empty) + "/" + std::to_string(rows.size()) + "）";
    }
  }
  return out.empty() ? "无" : out;
}

}  // namespace tevako::kernel::tool::data
