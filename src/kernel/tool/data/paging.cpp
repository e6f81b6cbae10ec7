/*
 * Turns one page of a list answer into the whole list, for catalogue functions and for outside
 * tools. Both drains parse the first answer, start again from page 1 when a later page was asked
 * for or reported, and then loop under morePages, adding items to a Gathered that keeps the shape
 * of the page it took. Its stitch passes these to stitchList, which writes the items back where
 * they stood. Pages are fetched one after another, because each result decides whether another
 * call is made.
 */
#include "kernel/tool/data/paging.h"

#include <algorithm>

#include "core/text.h"
#include "kernel/tool/data/pull.h"
#include "kernel/tool/data/read.h"
#include "kernel/tool/data/table.h"
#include "kernel/tool/list_page.h"

namespace tevako::kernel::tool::data {

namespace json = core::json;

namespace {

// A whole number written as text (trimmed, optional sign); none otherwise.
std::optional<int64_t> wholeNumber(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  // Wrapping the text as a JSON string selects the strict reading of pipeAsInt: " 20 " gives 20,
  // while "2.5" gives none and the caller keeps its default.
  return pipeAsInt(json::Value(it->second));
}

// Whether paging should go on to `number`, with `gathered` items in hand, a
// declared total (0: none) and the last page's item count.
bool morePages(int number, size_t gathered, int64_t total, size_t lastCount, int64_t size) {
  // `number` is the page about to be requested, so page 50 is still read and page 51 is not.
  if (number > kMaxListPages) return false;
  // With a declared total the count decides: for a total of 120 and pages of 50, paging goes on at
  // 50 and 100 and stops at 120.
  if (total > 0 && static_cast<int64_t>(gathered) >= total) return false;
  // Without a total, only a short page marks the end, so a full last page leads to one more
  // request.
  if (total == 0 && static_cast<int64_t>(lastCount) < size) return false;
  return true;
}

// The list gathered so far and what it is stitched back into.
struct Gathered {
  std::vector<json::Value> items;
  int64_t total = 0;
  std::string where;
  std::optional<json::Value> object;

  void take(ListValues page) {
    items = std::move(page.Items);
    total = page.Total;
    where = std::move(page.Where);
    object = std::move(page.Object);
  }
  // Appends a later page's items; their count.
  size_t add(ListValues& page) {
    // Only the items are taken over; the shape and the total stay those of the page given to
    // take().
    size_t n = page.Items.size();
    for (auto& v : page.Items) items.push_back(std::move(v));
    return n;
  }
  std::string stitch() {
    // Counted before the items are moved out, since the evaluation order of call arguments is
    // unspecified. The larger number is written: 130 items under a declared 120 give 130. The
    // items are gone afterwards, so stitch once.
    const int64_t count = static_cast<int64_t>(items.size());
    return stitchList(where, object ? &*object : nullptr, std::move(items), std::max(count, total));
  }
};

}  // namespace

std::string stitchList(std::string_view where, const json::Value* object, std::vector<json::Value> items,
                       int64_t total) {
  if (where == "root" || object == nullptr) return sortedJSON(json::Value(std::move(items)));
  if (!object->isObject()) return R"({"total":)" + std::to_string(total) + R"(,"list":[]})";
  json::Value out = *object;
  if (where == "data.list") {
    const json::Value* data = out.find("data");
    // `data` points into `out`, so its content is copied here before out.set replaces that member.
    // Other members of "data" survive the copy.
    json::Value inner = (data != nullptr && data->isObject()) ? *data : json::Value(json::Value::Object{});
    inner.set("list", json::Value(std::move(items)));
    inner.set("total", json::Value::number(total));
    out.set("data", std::move(inner));
  } else {
    out.set(where == "data" ? "data" : "list", json::Value(std::move(items)));
    out.set("total", json::Value::number(total));
  }
  return sortedJSON(out);
}

core::Result<std::string> drainPagedList(Env* e, const core::Context& c, std::string_view first, const apiFn& row,
                                         const APIRequest& request) {
  if (row.PageMax <= 0 || e == nullptr || !e->ServerExec) return std::string(first);
  auto firstPage = parseListValues(first);
  if (!firstPage) return std::string(first);

  // Working on a copy keeps the caller's request unchanged while its other query entries go along
  // with each page. `query` refers into `r`, so changing "page" is enough to prepare the next
  // call.
  APIRequest r = request;
  if (!r.Query) r.Query.emplace();
  auto& query = *r.Query;
  int64_t size = row.PageMax;
  if (auto s = wholeNumber(query, "page_size"); s && *s > 0) size = *s;

  Gathered g;
  if (auto p = wholeNumber(query, "page"); p && *p > 1) {
    // The model asked for a later page: the whole list starts at page 1.
    query["page"] = "1";
    auto answer = e->ServerExec(c, r);
    // No page 1 means no list to build on, so this is the one failure passed to the caller.
    if (!answer.ok()) return answer.error();
    auto page1 = parseListValues(*answer);
    if (!page1) return std::move(*answer);
    g.take(std::move(*page1));
  } else {
    g.take(std::move(*firstPage));
  }

  size_t lastCount = g.items.size();
  for (int number = 2; morePages(number, g.items.size(), g.total, lastCount, size); ++number) {
    query["page"] = std::to_string(number);
    auto answer = e->ServerExec(c, r);
    if (!answer.ok()) break;
    auto page = parseListValues(*answer);
    if (!page || page->Items.empty()) break;
    lastCount = g.add(*page);
    if (static_cast<int64_t>(lastCount) < size) break;
  }
  return g.stitch();
}

std::string drainMCPPaged(std::string_view first, std::string_view name, const std::map<std::string, std::string>& args,
                          const ListCallFn& call) {
  if (!call) return std::string(first);
  auto firstPage = parseListValues(first);
  if (!firstPage || firstPage->Where == "root" || !firstPage->Object) return std::string(first);

  const pipePageHint hint = sniffPipePage(first);
  int64_t size = hint.pageSize > 0 ? hint.pageSize : static_cast<int64_t>(firstPage->Items.size());
  const auto firstCount = static_cast<int64_t>(firstPage->Items.size());
  if (size <= 0) return std::string(first);
  if (firstPage->Total > 0 && firstCount >= firstPage->Total) return std::string(first);
  // Without a total, paging needs another reason: more than one reported page, or a full page
  // together with some paging hint.
  if (firstPage->Total == 0 && hint.pages <= 1 && (firstCount < size || !hint.seen)) return std::string(first);

  const std::string pageKey = hint.pageKey.empty() ? "page" : hint.pageKey;
  // `size` is captured by reference, so the correction made after page 1 is fetched reaches the
  // later calls.
  auto fetch = [&](int number) -> core::Result<std::string> {
    llm::ToolCall next{"", std::string(name), args};
    next.Args[pageKey] = std::to_string(number);
    next.Args["page_size"] = std::to_string(size);
    return call(next);
  };

  Gathered g;
  if (hint.page > 1) {
    // The first answer is a later page: the whole list starts at page 1.
    auto answer = fetch(1);
    if (!answer.ok() || core::text::trim(*answer).empty()) return std::string(first);
    auto page1 = parseListValues(*answer);
    if (!page1) return std::string(first);
    if (auto h = sniffPipePage(*answer); h.pageSize > 0) size = h.pageSize;
    g.take(std::move(*page1));
  } else {
    g.take(std::move(*firstPage));
  }

  size_t lastCount = g.items.size();
  for (int number = 2; morePages(number, g.items.size(), g.total, lastCount, size); ++number) {
    auto answer = fetch(number);
    if (!answer.ok() || core::text::trim(*answer).empty()) break;
    auto page = parseListValues(*answer);
    if (!page || page->Items.empty()) break;
    lastCount = g.add(*page);
    // A later page may declare a larger total, which then extends the loop.
    g.total = std::max(g.total, page->Total);
    if (static_cast<int64_t>(lastCount) < size) break;
  }

  if (g.object && g.object->isObject()) {
    const auto count = static_cast<int64_t>(g.items.size());
    // Set before stitching, because stitchList copies this object. The page count rounds up: 45
    // items at size 20 give (45 + 19) / 20 = 3.
    g.object->set("page", json::Value::number(int64_t{1}));
    g.object->set("page_size", json::Value::number(size));
    if (size > 0) g.object->set("pages", json::Value::number(std::max<int64_t>(1, (count + size - 1) / size)));
  }
  return g.stitch();
}

std::string DrainMCPPaged(Env* e, const llm::ToolCall& call, std::string_view first) {
  if (e == nullptr) return std::string(first);
  return drainMCPPaged(first, call.Name, call.Args,
                       [e](const llm::ToolCall& c) { return callPipeMCP(e, c.Name, c.Args); });
}

}  // namespace tevako::kernel::tool::data
