/*
 * Records the state that a batch write or a clearing of the site is about to change, as one JSON
 * text. fetchBatchBefore takes the uuids from the call's body and reads each item, keeping either
 * its price with the expected result or a clipped write body. fetchClearSnapshot walks the page
 * list, then reads each page and the navigation. Neither returns a partial copy: a failed read
 * ends in an error, except for a batch item listed in Env's Created.
 */
#include "kernel/tool/api/snapshot.h"

#include <cmath>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/api/archive_json.h"
#include "kernel/tool/api/request.h"

namespace tevako::kernel::tool::api {

using core::Error;

namespace {

// Halves round away from zero: 0.125 becomes 0.13 and -0.125 becomes -0.13.
double round2(double v) { return std::round(v * 100) / 100; }

}  // namespace

// A raw row takes its path slots first, so its body is the last argument; other rows carry the
// JSON in the first.
std::string rawJSONArg(const std::vector<std::string>& args, const apiFn& row) {
  if (args.empty()) return "";
  return std::string(core::text::trim(row.Raw ? args.back() : args.front()));
}

// Order and duplicates are kept, while blank and non-string entries are dropped. Unreadable text
// gives an empty list, which fetchBatchBefore refuses.
std::vector<std::string> parseUUIDList(std::string_view text) {
  std::vector<std::string> out;
  auto v = parseReply(text);
  if (!v || !v->is_object()) return out;
  auto it = v->find("uuids");
  if (it == v->end() || !it->is_array()) return out;
  for (const Json& e : *it) {
    if (!e.is_string()) continue;
    std::string u(core::text::trim(e.get_ref<const std::string&>()));
    if (!u.empty()) out.push_back(std::move(u));
  }
  return out;
}

// A missing or wrongly typed field keeps its default, "" or 0; a value written as the string "5"
// is not taken as a number.
std::pair<std::string, double> parsePriceMode(std::string_view text) {
  std::pair<std::string, double> out{"", 0};
  auto v = parseReply(text);
  if (!v || !v->is_object()) return out;
  if (auto m = v->find("mode"); m != v->end() && m->is_string()) {
    out.first = std::string(core::text::trim(m->get_ref<const std::string&>()));
  }
  if (auto n = v->find("value"); n != v->end() && n->is_number()) out.second = n->get<double>();
  return out;
}

// For an amount of 200, "delta" with -15 gives 185 and "percent" with -15 gives 170. Any other
// mode, the empty one included, makes `value` the new price.
double applyPrice(std::string_view mode, double amount, double value) {
  if (mode == "delta") return round2(amount + value);
  if (mode == "percent") return round2(amount * (1 + value / 100));
  return round2(value);
}

core::Result<std::string> fetchBatchBefore(Env* e, const core::Context& c, const std::vector<std::string>& args,
                                           const writePlan& plan, const apiFn& row) {
  const std::string body = rawJSONArg(args, row);
  const std::vector<std::string> uuids = parseUUIDList(body);
  if (uuids.empty()) return refuseArchive("uuids 为空");
  // A plan that names a field marks a price change; without one the items keep a write body
  // instead.
  const bool price = !plan.Field.empty();
  const auto [mode, value] = price ? parsePriceMode(body) : std::pair<std::string, double>{"", 0};

  Json items = Json::array();
  for (const std::string& id : uuids) {
    auto reply = directRead(e, c, plan.Read, {id});
    if (!reply.ok()) {
      // An item listed in Created may have nothing to read yet, so it is kept as an empty entry;
      // for any other uuid the failed read refuses the whole batch.
      if (e != nullptr && e->Created.contains(id)) {
        items.push_back(Json{{"uuid", id}, {"empty", true}});
        continue;
      }
      return refuseArchive(reply.error().message());
    }
    auto raw = parseReply(*reply);
    if (price) {
      auto obj = unwrapObject(*reply);
      std::optional<double> amount;
      if (obj) {
        if (auto f = obj->find(std::string(plan.Field)); f != obj->end()) amount = jsonFloat(*f);
      }
      // Without the current amount neither the old price nor the expected one could be recorded.
      if (!amount) return refuseArchive("没有 " + std::string(plan.Field));
      // An amount of 80 with mode "delta" and value 5 is stored with "expected" 85, beside the
      // untouched reply in "raw".
      items.push_back(Json{{"uuid", id},
                           {"raw", *raw},
                           {"amount", *amount},
                           {"field", std::string(plan.Field)},
                           {"mode", mode},
                           {"value", value},
                           {"expected", applyPrice(mode, *amount, value)}});
      continue;
    }
    std::string clip = clipBefore(row.Name, *reply);
    if (clip.empty()) return refuseArchive("裁不出写请求体");
    items.push_back(Json{{"uuid", id}, {"raw", *raw}, {"body", *parseReply(clip)}});
  }
  // The loop above adds exactly one item for each uuid or returns, so "uuids" and "items" match
  // position by position.
  Json list = Json::array();
  for (const std::string& id : uuids) list.push_back(id);
  return writeJSON(Json{{"uuids", list}, {"items", items}});
}

core::Result<APIRequest> pageListRequest(int page, int size) {
  const apiFn* row = findAPI(catalog::kListPages);
  if (row == nullptr) return Error("没有读接口 " + std::string(catalog::kListPages));
  auto req = request(*row, {"", std::to_string(page), std::to_string(size)});
  if (!req.ok()) return req.error();
  if (!req->Query) req->Query.emplace();
  // The listing must cover the whole site, so no keyword may narrow it. Page and size are set
  // again because request() caps page_size at the row's PageMax, while fetchClearSnapshot judges a
  // full page by the size it asked for.
  req->Query->erase("keyword");
  (*req->Query)["page"] = std::to_string(page);
  (*req->Query)["page_size"] = std::to_string(size);
  return req;
}

core::Result<std::string> fetchClearSnapshot(Env* e, const core::Context& c) {
  if (e == nullptr || !e->ServerExec) return Error("窗口未接上服务器");
  std::vector<std::string> entries;
  for (int page = 1; page <= kClearMaxPages; ++page) {
    auto req = pageListRequest(page, kClearPageSize);
    if (!req.ok()) return req.error();
    auto reply = e->ServerExec(c, *req);
    if (!reply.ok()) return reply.error();
    std::vector<std::string> got = unwrapList(*reply);
    const size_t n = got.size();
    for (auto& g : got) entries.push_back(std::move(g));
    // A page shorter than the size asked for is taken as the end of the list; an exactly full one
    // calls for another read.
    if (n < static_cast<size_t>(kClearPageSize)) break;
    // The last page the listing may read is still full: pages beyond it
    // would be cleared without a copy, and undo could not bring them back.
    if (page == kClearMaxPages) {
      return Error("站点页面超过 " + std::to_string(kClearMaxPages * kClearPageSize) + " 个，快照取不全");
    }
  }

  // A site without pages is recorded as null, not as an empty array.
  Json pages = entries.empty() ? Json(nullptr) : Json::array();
  for (const std::string& text : entries) {
    auto entry = parseReply(text);
    if (!entry || !entry->is_object()) return Error("页面列表无法解析");
    auto u = entry->find("uuid");
    // The uuid is the key for reading the full page, so one entry without it fails the whole
    // snapshot.
    if (u == entry->end() || !u->is_string() || u->get_ref<const std::string&>().empty()) return Error("页面缺少 uuid");
    const std::string id = u->get<std::string>();
    auto page = directRead(e, c, catalog::kGetPage, {id});
    if (!page.ok()) return page.error();
    auto parsed = parseReply(*page);
    if (!parsed) return Error("页面 " + id + " 的内容不是 JSON");
    pages.push_back(Json{{"uuid", id}, {"page", *parsed}});
  }
  // The navigation belongs to the same snapshot, so failing to read it discards the pages already
  // collected.
  auto nav = directRead(e, c, catalog::kListNav, {});
  if (!nav.ok()) return nav.error();
  auto navJSON = parseReply(*nav);
  if (!navJSON) return Error("导航的内容不是 JSON");
  return writeJSON(Json{{"pages", pages}, {"nav", *navJSON}});
}

}  // namespace tevako::kernel::tool::api
