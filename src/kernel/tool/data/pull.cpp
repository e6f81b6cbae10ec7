/*
 * Pulls a table from an outside list tool and fills blank cells from a detail tool. pipePullList
 * repeats one cycle: call through pipeMCPRetry, parse the rows, collect paging hints with
 * sniffPipePage, ask pipeWantMore whether to go on, and let pipeAdvance build the next arguments.
 * pipeFill makes one detail request for each row that needs it and merges the answer into the row
 * in place. The integer and yes/no readers accept numbers and text alike, since servers write
 * paging fields either way. Calls run strictly in sequence, and both paths share the retry wait.
 */
#include "kernel/tool/data/pull.h"

#include <algorithm>
#include <set>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "advise/advise.h"
#include "core/text.h"

namespace tevako::kernel::tool::data {

namespace json = core::json;
using core::Error;

// A plain global that pipeSleep reads at each retry. It is not atomic, so change it only while no
// other thread may be in a retry.
std::chrono::milliseconds pipeRetryWait{2000};

namespace {

// Order is priority in these name lists: the first name that matches wins, so an object with both
// "page" and "pageNum" is read by "page".
const std::vector<std::string_view> kPageNames = {"page",        "page_num",    "pageNum",    "page_no",  "pageNo",
                                                  "current_page", "currentPage", "page_index", "pageIndex"};
const std::vector<std::string_view> kPageSizeNames = {"page_size", "pageSize",   "per_page", "perPage",
                                                      "limit",     "page_limit", "pageLimit"};
const std::vector<std::string_view> kTotalNames = {"total", "total_count", "totalCount", "total_items", "totalItems"};
const std::vector<std::string_view> kPagesNames = {"pages",      "total_pages", "totalPages", "page_count",
                                                   "pageCount",  "page_total",  "pageTotal"};
const std::vector<std::string_view> kMoreNames = {"has_more", "hasMore", "has_next", "hasNext", "more"};
const std::vector<std::string_view> kNextNames = {"next_page", "nextPage"};
const std::vector<std::string_view> kOffsetNames = {"offset", "skip"};
const std::vector<std::string_view> kNestNames = {"data",      "result",    "results", "pagination",
                                                  "page_info", "pageInfo",  "meta"};
// Tried in this order by pipeDetailFields; a wrapper that holds a plain value is passed over.
const std::vector<std::string_view> kDetailWrappers = {"data", "result", "item", "record", "sku"};

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// A plain decimal integer with an optional sign.
std::optional<int64_t> plainInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  // Rejects a lone sign and anything but digits after it, so strtoll below sees only text it can
  // consume whole.
  if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string_view::npos) return std::nullopt;
  std::string t(s);
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

// The value must be a number already; callers check that. A literal too large for a double comes
// back as infinity, which pipeAsInt filters out.
std::optional<double> numberValue(const json::Value& v) {
  const std::string& lit = v.asNumber().literal;
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(lit.c_str(), &end);
  if (end != lit.c_str() + lit.size()) return std::nullopt;
  return d;
}

bool pageNamePresent(const pipeArgs& args) {
  return std::any_of(kPageNames.begin(), kPageNames.end(), [&](std::string_view n) { return args.count(std::string(n)) > 0; });
}

std::string firstPageNameIn(const pipeArgs& args) {
  for (auto n : kPageNames) {
    if (args.count(std::string(n))) return std::string(n);
  }
  return "";
}

core::Result<std::string> callOnce(Env* e, const std::string& name, const pipeArgs& args) {
  // Checked before each attempt, so a context that has ended sends no further call, the retry
  // included.
  if (auto err = ctx(e).err()) return *err;
  return callPipeMCP(e, name, args);
}

}  // namespace

std::string pipeArgString(const json::Value& v) { return pipeValue(v); }

core::Result<pipeArgs> parsePipeListArgs(std::string_view text) {
  std::string_view s = core::text::trim(text);
  pipeArgs args;
  if (s.empty()) return args;
  // Text that starts with a brace but does not parse falls through to the same refusal as any
  // other text.
  if (s.front() == '{') {
    auto v = json::parseValue(s);
    if (v.ok() && v->isObject()) {
      for (const auto& [k, val] : v->asObject()) args[k] = pipeArgString(val);
      return args;
    }
  }
  return Error(advise::Text("list_args 须是 JSON 对象", "例如 {\"page_size\":50}。留空表示不带参数"));
}

std::optional<int64_t> pipeAsInt(const json::Value& v) {
  if (v.isNumber()) {
    // The literal is tried as an integer first, because a double would round values above 2^53.
    if (auto i = plainInt(v.asNumber().literal)) return i;
    auto d = numberValue(v);
    // The bound lies just below 2^63 (about 9.223e18), which keeps the cast to int64_t defined.
    // Fractions are cut toward zero: 2.9 gives 2, and 1e3 gives 1000.
    if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(std::trunc(*d));
  }
  // Text is held to a stricter form than numbers: "2.5" gives none, although the number 2.5 gives
  // 2.
  if (v.isString()) return plainInt(core::text::trim(v.asString()));
  return std::nullopt;
}

std::optional<bool> pipeAsBool(const json::Value& v) {
  if (v.isBool()) return v.asBool();
  if (v.isNumber()) {
    auto d = numberValue(v);
    // Only exactly 0 and 1 count as an answer; a number such as 2 gives none, so that the caller
    // tries its next name.
    if (d && *d == 0) return false;
    if (d && *d == 1) return true;
    return std::nullopt;
  }
  if (v.isString()) {
    std::string s = core::text::lower(core::text::trim(v.asString()));
    if (s == "0" || s == "no" || s == "false") return false;
    if (s == "1" || s == "yes" || s == "true") return true;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, int64_t>> firstPipeInt(const json::Value& object,
                                                            const std::vector<std::string_view>& names) {
  for (auto n : names) {
    const json::Value* v = object.find(n);
    if (v == nullptr) continue;
    // A name whose value can't be read does not end the search: {"page":null,"pageNum":3} yields
    // "pageNum" with 3.
    if (auto i = pipeAsInt(*v)) return std::make_pair(std::string(n), *i);
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, bool>> firstPipeBool(const json::Value& object,
                                                          const std::vector<std::string_view>& names) {
  for (auto n : names) {
    const json::Value* v = object.find(n);
    if (v == nullptr) continue;
    if (auto b = pipeAsBool(*v)) return std::make_pair(std::string(n), *b);
  }
  return std::nullopt;
}

std::optional<json::Value> decodePipeAnyObject(std::string_view text) {
  auto v = json::parseValue(core::text::trim(text));
  if (!v.ok() || !v->isObject()) return std::nullopt;
  return std::move(*v);
}

void applyPipeNext(pipePageHint& hint, const json::Value& object) {
  // An explicit has-more flag found earlier outranks a next-page field.
  if (hint.more != 0) return;
  for (auto n : kNextNames) {
    const json::Value* v = object.find(n);
    if (v == nullptr) continue;
    hint.seen = true;
    std::string t = trimmed(pipeValue(*v));
    // The first next-page name present decides, even when it is null. Null, blank, "0", "false"
    // and "null" mean that nothing follows; any other value means that more does.
    hint.more = (v->isNull() || t.empty() || t == "0" || t == "false" || t == "null") ? -1 : 1;
    return;
  }
}

// Adds what one object says without overwriting hints already found, so the order in which objects
// are passed in sets their priority. The unset marks are an empty key, 0 for the counts and for
// `more`, and -1 for the offset.
void applyPipePage(pipePageHint& hint, const json::Value& object) {
  if (auto p = firstPipeInt(object, kPageNames)) {
    hint.seen = true;
    if (hint.pageKey.empty()) {
      // Number and name are stored together, since the name becomes the argument key of the next
      // request.
      hint.page = p->second;
      hint.pageKey = p->first;
    }
  }
  if (auto s = firstPipeInt(object, kPageSizeNames)) {
    if (s->second >= 1 && hint.pageSize == 0) {
      hint.pageSize = s->second;
      hint.seen = true;
    }
  }
  auto t = firstPipeInt(object, kTotalNames);
  // "count" is consulted only when none of the total names gives an integer.
  if (!t) t = firstPipeInt(object, {"count"});
  if (t && hint.total == 0) {
    hint.total = t->second;
    hint.seen = true;
  }
  if (auto p = firstPipeInt(object, kPagesNames)) {
    if (p->second >= 1 && hint.pages == 0) {
      hint.pages = p->second;
      hint.seen = true;
    }
  }
  if (hint.more == 0) {
    if (auto m = firstPipeBool(object, kMoreNames)) {
      hint.more = m->second ? 1 : -1;
      hint.seen = true;
    }
  }
  applyPipeNext(hint, object);
  // Zero is a real offset, that of the first page, so unset is marked by a negative value.
  if (hint.offset < 0) {
    if (auto o = firstPipeInt(object, kOffsetNames)) {
      hint.offset = o->second;
      hint.offsetKey = o->first;
      hint.seen = true;
    }
  }
}

pipePageHint sniffPipePage(std::string_view text) {
  pipePageHint hint;
  auto obj = decodePipeAnyObject(text);
  if (!obj) return hint;
  // The top level goes first and therefore outranks the nested objects, which are searched one
  // level deep. An answer that is a bare array yields no hints, and pipeWantMore then ends the
  // pull after one call.
  applyPipePage(hint, *obj);
  for (auto n : kNestNames) {
    const json::Value* v = obj->find(n);
    if (v != nullptr && v->isObject()) applyPipePage(hint, *v);
  }
  return hint;
}

// The page that was asked for beats the page the answer reports: an argument "3" gives 3 even if
// the hint says 1. An argument that is blank, zero or not purely digits falls back to the hint,
// and then to 1.
int64_t pipeCurrentPage(const pipeArgs& args, const pipePageHint& hint) {
  std::string name = firstPageNameIn(args);
  if (name.empty()) name = hint.pageKey.empty() ? "page" : hint.pageKey;
  if (auto it = args.find(name); it != args.end()) {
    std::string_view v = core::text::trim(it->second);
    if (!v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos) {
      if (auto n = plainInt(v); n && *n >= 1) return *n;
    }
  }
  return hint.page >= 1 ? hint.page : 1;
}

bool pipeWantMore(const pipeArgs& args, size_t gathered, size_t rowsNow, const pipePageHint& hint) {
  // An answer without rows stops the pull even if it claims that more follow, which prevents
  // looping on empty pages.
  if (!hint.seen || rowsNow == 0 || hint.more == -1) return false;
  const auto got = static_cast<int64_t>(gathered);
  // The stop conditions come before the reasons to go on, so a total already reached overrides a
  // has-more flag.
  if (hint.total >= 1 && got >= hint.total) return false;
  int64_t cur = pipeCurrentPage(args, hint);
  if (hint.pages >= 1 && cur >= hint.pages) return false;
  // At least one positive reason is needed. With 20 of 45 rows in hand the total is enough; a page
  // size alone is not.
  return hint.more == 1 || got < hint.total || (hint.pages >= 1 && cur < hint.pages);
}

// A page argument from the caller rules out offsets. Without one, an offset or skip argument
// selects them; failing that, the answer must report an offset and no page number.
bool pipeUseOffset(const pipeArgs& args, const pipePageHint& hint) {
  const bool pageArg = pageNamePresent(args);
  if (args.count("offset") || args.count("skip")) return !pageArg;
  return hint.offset >= 0 && !hint.offsetKey.empty() && hint.pageKey.empty() && !pageArg;
}

pipeArgs pipeAdvance(const pipeArgs& args, size_t rowsNow, const pipePageHint& hint) {
  pipeArgs next = args;
  if (pipeUseOffset(args, hint)) {
    std::string name = !hint.offsetKey.empty() ? hint.offsetKey : (args.count("skip") ? "skip" : "offset");
    int64_t cur = -1;
    if (auto it = args.find(name); it != args.end()) {
      std::string_view v = core::text::trim(it->second);
      if (!v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos) cur = plainInt(v).value_or(-1);
    }
    if (cur < 0) cur = hint.offset >= 0 ? hint.offset : 0;
    // Offsets move by rows, not by pages: offset "40" with a reported page size of 20 becomes
    // "60". The rows just received stand in when no size is reported.
    int64_t step = hint.pageSize >= 1 ? hint.pageSize : static_cast<int64_t>(rowsNow);
    next[name] = std::to_string(cur + step);
    return next;
  }
  std::string name = firstPageNameIn(args);
  if (name.empty()) name = hint.pageKey.empty() ? "page" : hint.pageKey;
  // pipeCurrentPage prefers the argument, so the maximum lets a higher reported page count as
  // well: argument "2" with a reported 3 asks for "4". With no argument and no reported page, the
  // next request is for "2".
  next[name] = std::to_string(std::max(pipeCurrentPage(args, hint), hint.page) + 1);
  return next;
}

bool pipeRateLimited(const core::Result<std::string>& outcome) {
  std::string answer = outcome.ok() ? trimmed(*outcome) : "";
  // A successful answer that parses as JSON is data, so an id or amount containing 429 does not
  // trigger a retry.
  if (outcome.ok() && !answer.empty() && json::parseValue(answer).ok()) return false;
  std::string text = outcome.ok() ? answer : outcome.error().message() + " " + answer;
  if (core::text::trim(text).empty()) return false;
  return text.find("速率超限") != std::string::npos || text.find("429") != std::string::npos ||
         text.find("Too Many Requests") != std::string::npos;
}

core::Status pipeSleep(const core::Context& c) {
  if (pipeRetryWait.count() <= 0) {
    if (auto err = c.err()) return *err;
    return core::okStatus();
  }
  // A wait that ends early is a failure only if the context carries an error; otherwise the retry
  // goes ahead.
  if (!c.sleepFor(pipeRetryWait)) {
    if (auto err = c.err()) return *err;
  }
  return core::okStatus();
}

core::Result<std::string> pipeMCPRetry(Env* e, const std::string& name, const pipeArgs& args) {
  auto first = callOnce(e, name, args);
  if (!pipeRateLimited(first)) return first;
  TEVAKO_RETURN_IF_ERROR(pipeSleep(ctx(e)));
  auto second = callOnce(e, name, args);
  if (!pipeRateLimited(second)) return second;
  if (!second.ok()) return second;
  std::string answer = trimmed(*second);
  // A successful call can still carry a rate-limit notice as its text. It becomes an error here so
  // that callers don't parse it as data, and a long notice is replaced by a short fixed message.
  return Error(core::text::count(answer) <= 80 ? answer : "速率超限");
}

core::Result<pipeTable> pipePullList(Env* e, std::string_view name, std::string_view listArgs) {
  auto parsed = parsePipeListArgs(listArgs);
  if (!parsed.ok()) return parsed.error();
  pipeArgs args = std::move(*parsed);
  const std::string tool(name);
  pipeTable all;
  std::set<std::string, std::less<>> seenCols;
  // The cap bounds the pull even if the server keeps announcing more; the rows gathered by then
  // are returned.
  for (int call = 1; call <= kPipeMaxCalls; ++call) {
    if (auto err = ctx(e).err()) return *err;
    auto answer = pipeMCPRetry(e, tool, args);
    if (!answer.ok()) return answer.error();
    std::string text = trimmed(*answer);
    auto table = parsePipeJSON(text);
    // Unlike the list paging, a failure on any call fails the whole pull, and the rows gathered so
    // far are dropped.
    if (!table.ok()) return Error("外部列表第 " + std::to_string(call) + " 次返回不是表格");
    const size_t rowsNow = table->rows.size();
    for (auto& r : table->rows) all.rows.push_back(std::move(r));
    for (auto& c : table->cols) {
      // insert() copies the name, so moving it into the column list afterwards is fine. Columns
      // keep the order in which they first appear across the answers.
      if (seenCols.insert(c).second) all.cols.push_back(std::move(c));
    }
    pipePageHint hint = sniffPipePage(text);
    if (!pipeWantMore(args, all.rows.size(), rowsNow, hint)) break;
    pipeArgs next = pipeAdvance(args, rowsNow, hint);
    // Unchanged arguments would only fetch the same rows again.
    if (next == args) break;
    args = std::move(next);
  }
  return all;
}

bool pipeRowNeedsFill(const pipeRow& row, const std::vector<std::string>& fields) {
  // With no fields named, each row gets a detail call; otherwise one blank named field is enough.
  if (fields.empty()) return true;
  return std::any_of(fields.begin(), fields.end(), [&](const std::string& f) { return core::text::trim(row.at(f)).empty(); });
}

core::Result<pipeTable> pipeFirstObject(const json::Value& array) {
  // Only the first element is used and the rest are ignored, but it must be an object.
  if (!array.isArray() || array.asArray().empty() || !array.asArray().front().isObject()) {
    return Error("详情不是单条对象");
  }
  pipeTable t;
  t.rows.emplace_back();
  decodePipeItem(array.asArray().front(), t.rows.back(), t.cols);
  return t;
}

core::Result<pipeTable> pipeDetailFields(std::string_view text) {
  std::string_view s = core::text::trim(text);
  if (s.empty()) return Error("详情不是 JSON 对象");
  auto v = json::parseValue(s);
  if (!v.ok()) return Error("详情不是 JSON 对象");
  if (v->isArray()) return pipeFirstObject(*v);
  if (!v->isObject()) return Error("详情不是 JSON 对象");
  // The first wrapper that yields an object wins: {"data":"ok","item":{"name":"x"}} gives the
  // fields of "item". A null, a plain value or an array without a leading object moves on to the
  // next name.
  for (auto w : kDetailWrappers) {
    const json::Value* inner = v->find(w);
    if (inner == nullptr || inner->isNull()) continue;
    if (inner->isObject()) {
      pipeTable t;
      t.rows.emplace_back();
      decodePipeItem(*inner, t.rows.back(), t.cols);
      return t;
    }
    if (inner->isArray()) {
      if (auto first = pipeFirstObject(*inner); first.ok()) return first;
    }
  }
  // No wrapper held a record, so the object itself is the detail. This covers
  // {"sku":"A1","name":"x"}, where "sku" is an ordinary field.
  pipeTable t;
  t.rows.emplace_back();
  decodePipeItem(*v, t.rows.back(), t.cols);
  return t;
}

core::Result<pipeFillResult> pipeFill(Env* e, pipeRows& rows, const pipeCols& cols, std::string_view fill,
                                      std::string_view key, const std::vector<std::string>& fields) {
  pipeFillResult out;
  out.cols = cols;
  const std::string tool = trimmed(fill);
  if (tool.empty()) return out;
  const std::string k = trimmed(key);
  if (k.empty()) {
    return Error(advise::Text("datapipe 的 fill 需要 key",
                              "key 填用来补详情的字段名，例如 sku_code。调用详情工具时把该字段的值作为同名参数传入"));
  }
  for (auto& row : rows) {
    if (!pipeRowNeedsFill(row, fields)) continue;
    std::string value = trimmed(row.at(k));
    if (value.empty()) {
      out.failed.emplace_back("（空）");
      continue;
    }
    // The key serves as both column name and parameter name: key "sku_code" on a row holding "A1"
    // sends sku_code=A1.
    auto answer = pipeMCPRetry(e, tool, pipeArgs{{k, value}});
    if (!answer.ok()) {
      // A failed row is noted by its key value and the loop goes on, so the other rows still get
      // their details.
      out.failed.push_back(value);
      continue;
    }
    auto detail = pipeDetailFields(*answer);
    if (!detail.ok()) {
      out.failed.push_back(value);
      continue;
    }
    // A successful pipeDetailFields result holds exactly one row, so front() is valid. The
    // reference lives as long as `detail`, to the end of this iteration.
    const pipeRow& d = detail->rows.front();
    for (const auto& f : detail->cols) {
      // Existing content wins and only blank cells are written. All fields of the detail take
      // part, not just those in `fields`, so new columns can join the output.
      if (!core::text::trim(row.at(f)).empty()) continue;
      row.set(f, d.at(f));
      if (!hasCol(out.cols, f)) out.cols.push_back(f);
    }
    // Counts rows whose detail was read, even if it had nothing to add.
    ++out.filled;
  }
  return out;
}

}  // namespace tevako::kernel::tool::data
