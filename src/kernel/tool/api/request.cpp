// Turning positional values into a request: slots, checked values, paging
// defaults and typed bodies.
#include "kernel/tool/api/request.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "core/json.h"
#include "core/text.h"
#include "httpx/url.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/api/openapi_schema.h"

namespace tevako::kernel::tool::api {

namespace {

using core::Error;

// A keyword search asks for small pages: the model looks for one thing and
// reads the first page; a full list asks for the largest page the CMS gives.
constexpr int64_t kKeywordPageSize = 20;

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// A decimal integer above 0 (digits only), or nullopt.
std::optional<int64_t> positive(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

// The trimmed, non-blank values of `names` from position `from` on, each
// checked.
core::Result<std::map<std::string, std::string>> fields(const std::vector<std::string>& names,
                                                        const std::vector<std::string>& values, size_t from,
                                                        std::map<std::string, std::string> out = {}) {
  for (size_t j = 0; j < names.size(); ++j) {
    std::string v = trimmed(values[from + j]);
    if (v.empty()) continue;
    if (auto st = checkArgValue(names[j], v); !st) return st.error();
    out[names[j]] = std::move(v);
  }
  return out;
}

}  // namespace

core::Status checkArgValue(std::string_view name, std::string_view value) {
  struct Choice {
    std::string_view name, a, b, refusal;
  };
  // %s is the refused value.
  static constexpr Choice kChoices[] = {
      {"status", "active", "disabled", "status 只能填 active 或 disabled，不要填「%s」"},
      {"deleted", "0", "1", "deleted 只能填 0 或 1，不要填「%s」。查可下单填 0，只查已软删填 1"},
      {"visitor_bound", "0", "1", "visitor_bound 只能填 0 或 1，不要填「%s」。不筛选就留空"},
      {"event_type", "quotation_click", "order_created",
       "event_type 只能填 quotation_click 或 order_created，不要填「%s」"},
      {"granularity", "day", "week", "granularity 只能填 day 或 week，不要填「%s」"},
      {"portal_locale", "zh-CN", "en-US", "portal_locale 只能填 zh-CN 或 en-US，不要填「%s」"},
  };
  for (const auto& c : kChoices) {
    if (c.name != name) continue;
    if (value == c.a || value == c.b) return core::okStatus();
    std::string msg(c.refusal);
    msg.replace(msg.find("%s"), 2, value);
    return Error(msg);
  }
  if (name == "page" || name == "page_size" || name == "limit") {
    if (positive(value)) return core::okStatus();
    return Error(std::string(name) + " 必须是正整数，不要填「" + std::string(value) + "」");
  }
  return core::okStatus();
}

core::Status fillPage(std::map<std::string, std::string>& query, const apiFn& fn) {
  if (fn.PageMax <= 0) return core::okStatus();
  auto blank = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() || core::text::trim(it->second).empty();
  };
  if (blank("page")) query["page"] = "1";
  int64_t size = fn.PageMax;
  if (!blank("page_size")) {
    std::string given = trimmed(query["page_size"]);
    if (auto st = checkArgValue("page_size", given); !st) return st;
    size = std::min<int64_t>(size, *positive(given));
  } else if (!blank("keyword")) {
    size = std::min<int64_t>(size, kKeywordPageSize);
  }
  query["page_size"] = std::to_string(size);
  return core::okStatus();
}

core::Result<APIRequest> request(const apiFn& fn, std::vector<std::string> values) {
  const size_t need = std::max<size_t>(static_cast<size_t>(fn.needArgs()), 1);
  if (values.size() < need) values.resize(need);
  if ((fn.Slot > 0 || fn.Upload) && trimmed(values[0]).empty()) return Error(kErrTooFewArgs);

  APIRequest req;
  req.Method = fn.Method;
  req.Path = fn.Path;
  for (int i = 0; i < fn.Slot; ++i) {
    std::string v = trimmed(values[static_cast<size_t>(i)]);
    // Escaping keeps "." as it is, and a transport or server that resolves
    // dot segments would send "/orders/../refund" somewhere else entirely.
    if (v == "." || v == "..") return Error(kErrDotSlot);
    const std::string mark = "{" + std::to_string(i) + "}";
    const std::string segment = httpx::pathEscape(v);
    for (size_t at = req.Path.find(mark); at != std::string::npos; at = req.Path.find(mark, at + segment.size())) {
      req.Path.replace(at, mark.size(), segment);
    }
  }

  const size_t from = static_cast<size_t>(fn.Slot);
  if (fn.Raw) {
    std::string body = trimmed(values[from]);
    if (body.empty() || !core::json::parseValue(body)) return Error(kErrBodyNotJSON);
    req.JSON = coerceRawBody(fn.Method, fn.Path, body);
    return req;
  }
  if (fn.Upload) {
    req.File = trimmed(values[0]);
    return req;
  }
  if (!fn.Fixed.empty() || !fn.Query.empty()) {
    auto query = fields(fn.Query, values, from, fn.Fixed);
    if (!query) return query.error();
    // Unasked, the quotation list shows only what can still be ordered.
    if (fn.Name == catalog::kListQuotations && !query->contains("deleted")) (*query)["deleted"] = "0";
    if (auto st = fillPage(*query, fn); !st) return st.error();
    req.Query = std::move(*query);
  }
  if (!fn.Body.empty()) {
    auto body = fields(fn.Body, values, from);
    if (!body) return body.error();
    std::string typed = coerceFormBody(fn.Method, fn.Path, *body);
    if (typed.empty()) {
      req.Body = std::move(*body);
    } else {
      req.JSON = std::move(typed);
    }
  }
  return req;
}

}  // namespace tevako::kernel::tool::api
