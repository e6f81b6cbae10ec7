/*
 * Builds the requests and headers sent to MCP servers and makes sense of what comes back.
 * decodeMCPBody reduces a plain or event-stream reply to one JSON text, the form in which
 * pickRPCResponse looks for the answer by request id. sseAnswerWatch applies the same parsing and
 * matching to a body that is still growing. Other functions turn a server's tool names and input
 * schemas into what the model is offered. Only the request counter and the watch's own offsets
 * last between calls.
 */
#include "kernel/tool/capability/internal/mcp_wire.h"

#include <arpa/inet.h>

#include <atomic>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/text.h"
#include "httpx/url.h"
#include "kernel/llm/tool_name.h"

namespace tevako::kernel::tool::capability::internal {

namespace {

using core::text::trim;

bool asciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Only `s` is lower-cased, so `prefix` must be given in lower case.
bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && core::text::lowerAscii(s.substr(0, prefix.size())) == prefix;
}

// The canonical form of a header name: the first letter and each letter
// after "-" upper case, the rest lower case. A name with a character no
// header name may hold is left as it is (the request then refuses it).
std::string canonicalHeader(std::string_view name) {
  std::string out(name);
  for (char c : out) {
    if (!(asciiAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The flag is set for the character after a dash, so "x-api-key" becomes "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

// A JSON value as the client reads one response; the raw text of a member
// is its compact form ("" when absent).
std::string rawMember(const core::json::ObjectReader& r, std::string_view key) {
  const core::json::Json* v = r.find(key);
  return v == nullptr ? std::string() : v->dump();
}

// One response from a parsed value: an object (null reads as an empty one)
// whose members have the envelope's types.
core::Result<mcpJSONRPCResponse> responseOf(const core::json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, core::json::ObjectReader::of(j));
  std::string version;
  TEVAKO_RETURN_IF_ERROR(r.read("jsonrpc", version));
  mcpJSONRPCResponse out;
  out.Id = rawMember(r, "id");
  out.Result = rawMember(r, "result");
  // A null error leaves Error unset, just like an absent one.
  if (const core::json::Json* e = r.find("error"); e != nullptr && !e->is_null()) {
    TEVAKO_ASSIGN_OR_RETURN(auto er, core::json::ObjectReader::of(*e));
    mcpJSONRPCError err;
    TEVAKO_RETURN_IF_ERROR(er.read("code", err.Code));
    TEVAKO_RETURN_IF_ERROR(er.read("message", err.Message));
    out.Error = std::move(err);
  }
  return out;
}

}  // namespace

std::string mcpEnvelope(std::string_view method, std::optional<int64_t> id, std::string_view paramsJson) {
  core::json::Writer w;
  w.beginObject().key("jsonrpc").string("2.0");
  if (id) w.key("id").number(*id);
  // The parameters are inserted as they stand, so an empty or broken text would make the whole
  // envelope invalid JSON.
  w.key("method").string(method).key("params").raw(paramsJson).endObject();
  return w.take();
}

int64_t nextMCPRequestID() {
  static std::atomic<int64_t> counter{0};
  // fetch_add returns the value before the addition, hence the extra one; being atomic, it never
  // hands two threads the same id.
  return counter.fetch_add(1) + 1;
}

// For "@2d-map!" the "@" is dropped, the rest becomes "2d_map_", the end is trimmed to "2d_map",
// and the leading digit makes it "s_2d_map". A name without any ASCII letter or digit ends as
// "srv".
std::string mcpSafeIdent(std::string_view s) {
  s = trim(s);
  std::string out;
  bool kept = false;
  for (size_t i = 0; i < s.size();) {
    char32_t c = core::text::decode(s, i);
    if (c < 0x80 && (asciiAlnum(static_cast<char>(c)) || c == '_')) {
      out.push_back(static_cast<char>(c));
      kept = true;
    } else if (kept) {
      out.push_back('_');
    }
  }
  size_t b = out.find_first_not_of('_');
  if (b == std::string::npos) return "srv";
  out = out.substr(b, out.find_last_not_of('_') - b + 1);
  if (out[0] >= '0' && out[0] <= '9') out = "s_" + out;
  return out;
}

bool mcpSafeToolName(std::string_view name) { return llm::safeToolName(name); }

std::string mcpToolCallName(std::string_view serverSafeName, std::string_view tool) {
  // Cleaning an already safe server name again changes nothing. "files" and "read-all" give
  // "mcp_files_read_all".
  return "mcp_" + mcpSafeIdent(serverSafeName) + "_" + mcpSafeIdent(tool);
}

std::vector<llm::ToolParam> mcpSchemaToParams(const core::json::OrderedJson& schema) {
  std::vector<llm::ToolParam> out;
  if (!schema.is_object()) return out;
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object() || props->empty()) return out;
  std::set<std::string> required;
  if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
    for (const auto& r : *req) {
      if (r.is_string()) required.insert(r.get<std::string>());
    }
  }
  for (auto it = props->begin(); it != props->end(); ++it) {
    if (!it->is_object()) continue;
    llm::ToolParam p;
    p.Name = it.key();
    std::string type;
    // A type that is not a single string, such as a list of types, leaves this empty and so falls
    // through to "string".
    if (auto t = it->find("type"); t != it->end() && t->is_string()) type = core::text::lowerAscii(t->get<std::string>());
    p.Type = (type == "number" || type == "integer") ? "integer" : type == "boolean" ? "boolean" : "string";
    p.Desc = p.Name;
    if (auto d = it->find("description"); d != it->end() && d->is_string() && !d->get<std::string>().empty()) {
      p.Desc = d->get<std::string>();
    }
    p.Optional = !required.contains(p.Name);
    out.push_back(std::move(p));
  }
  return out;
}

void setHeader(httpx::Headers& headers, std::string_view name, std::string_view value) {
  // Erasing first also removes duplicates that differ only in letter case; the new header then
  // goes to the end of the list.
  std::erase_if(headers, [&](const auto& h) { return core::text::lowerAscii(h.first) == core::text::lowerAscii(name); });
  headers.emplace_back(std::string(name), std::string(value));
}

void applyMCPAuthHeaders(httpx::Headers& headers, const std::map<std::string, std::string>& configured) {
  std::string token;
  for (const auto& [name, value] : configured) {
    std::string_view v = trim(value);
    if (name.empty() || v.empty()) continue;
    setHeader(headers, canonicalHeader(name), v);
    std::string lower = core::text::lowerAscii(name);
    // The map runs in byte order and the last match wins: "X-Api-Key" beats "Authorization", but a
    // lower-case "authorization" sorts after both and wins instead.
    if (lower == "x-api-key" || lower == "authorization") token = std::string(v);
  }
  if (startsWithFold(token, "bearer ")) token = std::string(trim(std::string_view(token).substr(7)));
  // A bearer Authorization set by the loop stays even when the token came from the API key. An API
  // key alone is sent twice, under its own name and as a bearer token.
  if (!token.empty() && !startsWithFold(httpx::headerValue(headers, "Authorization"), "bearer ")) {
    setHeader(headers, "Authorization", "Bearer " + token);
  }
}

core::Status refusePlainCredentials(std::string_view url, const std::map<std::string, std::string>& headers) {
  bool any = false;
  // This is the same test by which applyMCPAuthHeaders skips entries, so a header that would not
  // be sent does not cause a refusal.
  for (const auto& [name, value] : headers) any = any || (!name.empty() && !trim(value).empty());
  if (!any) return {};
  auto u = httpx::parseUrl(trim(url));
  // An address that cannot be parsed passes neither this test nor the next and ends in the
  // refusal.
  if (u.ok() && u->scheme != "http") return {};
  if (u.ok() && httpx::isLoopbackHost(u->host)) return {};
  return core::Error(fmt::format("明文 http 只能把请求头（凭据）发给本机地址，{} 请改用 https",
                                 httpx::redactedURL(trim(url))));
}

bool isMCPUnauthorized(const core::Error& err) {
  const std::string text = err.message();
  // Only the message text is tested, so code that builds or wraps such an error must keep one of
  // these markers in it.
  return text.find("未授权") != std::string::npos || text.find("-32001") != std::string::npos;
}

std::vector<std::string> parseSSEData(std::string_view body) {
  std::string s;
  s.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // Dropping each CR before an LF lets the search below look for one kind of blank line; a lone
    // CR is kept.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    s.push_back(body[i]);
  }
  std::vector<std::string> payloads;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find("\n\n", start);
    std::string_view event = std::string_view(s).substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string> data;
    size_t ls = 0;
    while (ls <= event.size()) {
      size_t le = event.find('\n', ls);
      std::string_view line = event.substr(ls, le == std::string_view::npos ? std::string_view::npos : le - ls);
      if (line.starts_with("data:")) {
        line.remove_prefix(5);
        // One blank after the colon belongs to the syntax; further ones survive until the joined
        // payload is trimmed.
        if (line.starts_with(' ')) line.remove_prefix(1);
        data.emplace_back(line);
      } else if (line.empty() || line.starts_with("event:") || line.starts_with("id:") ||
                 line.starts_with("retry:") || line.starts_with(':')) {
        // fields the client does not use
      } else if (!data.empty()) {
        // The line is appended without a separator, so a JSON text broken across raw lines is
        // whole again. Before any data line, such a line is dropped.
        data.back() += line;
      }
      if (le == std::string_view::npos) break;
      ls = le + 1;
    }
    std::string joined;
    for (size_t i = 0; i < data.size(); ++i) joined += (i > 0 ? "\n" : "") + data[i];
    std::string payload(trim(joined));
    if (!payload.empty() && payload != "[DONE]") payloads.push_back(std::move(payload));
    // The last event counts even without a closing blank line, which is why sseAnswerWatch passes
    // in finished events only.
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return payloads;
}

core::Result<std::string> decodeMCPBody(std::string_view contentType, std::string_view body) {
  std::string_view trimmed = trim(body);
  // Looking at the body as well catches a stream sent under another Content-Type.
  bool stream = core::text::lowerAscii(contentType).find("text/event-stream") != std::string::npos ||
                trimmed.starts_with("event:") || trimmed.starts_with("data:");
  if (!stream) {
    if (trimmed.empty()) return core::Error("响应为空");
    return std::string(trimmed);
  }
  std::vector<std::string> payloads = parseSSEData(body);
  if (payloads.empty()) return core::Error(fmt::format("SSE 响应没有 data（{} 字节）", body.size()));
  if (payloads.size() == 1) return payloads[0];
  // Payloads {"id":1} and {"id":2} become [{"id":1},{"id":2}], which pickRPCResponse reads as a
  // batch.
  std::string array = "[";
  for (size_t i = 0; i < payloads.size(); ++i) {
    // An array holds JSON values only; a payload that is not one leaves
    // the last payload as the answer.
    if (!core::json::parse(payloads[i]).ok()) return payloads.back();
    array += (i > 0 ? "," : "") + payloads[i];
  }
  return array + "]";
}

bool mcpIDMatch(std::string_view rawID, int64_t want) {
  std::string_view raw = trim(rawID);
  if (raw.empty()) return false;
  auto j = core::json::parse(raw);
  if (!j.ok()) return false;
  if (j->is_number_integer()) return j->get<int64_t>() == want;
  if (j->is_number()) {
    double d = std::trunc(j->get<double>());
    // The range is checked before the cast because converting a double outside int64_t is
    // undefined behaviour.
    return d >= -9.2e18 && d <= 9.2e18 && static_cast<int64_t>(d) == want;
  }
  return j->is_string() && j->get<std::string>() == std::to_string(want);
}

core::Result<mcpJSONRPCResponse> pickRPCResponse(std::string_view text, int64_t want) {
  std::string_view t = trim(text);
  if (t.starts_with("[")) {
    auto batch = core::json::parse(t);
    if (!batch.ok() || !batch->is_array()) {
      return core::Error(fmt::format("解析批响应失败：{}",
                                     batch.ok() ? std::string("不是 JSON 数组") : batch.error().message()));
    }
    // Elements that are not valid responses, or carry no id or another one, are passed over and do
    // not fail the batch.
    for (const auto& item : *batch) {
      auto r = responseOf(item);
      if (r.ok() && mcpIDMatch(r->Id, want)) return r;
    }
    return core::Error(fmt::format("批响应里没有 id={}", want));
  }
  auto parsed = core::json::parse(t);
  core::Result<mcpJSONRPCResponse> r = parsed.ok() ? responseOf(*parsed) : core::Result<mcpJSONRPCResponse>(parsed.error());
  if (!r.ok()) {
    size_t n = core::text::count(t);
    std::string tail;
    // Up to 80 characters the opening excerpt already shows everything, so the tail stays empty.
    // With 100 characters the loop below skips 60 and leaves the last 40.
    if (n > 80) {
      // The last 40 characters.
      size_t pos = 0, seen = 0;
      while (pos < t.size() && seen < n - 40) {
        (void)core::text::decode(t, pos);
        ++seen;
      }
      tail = std::string(t.substr(pos));
    }
    return core::Error(fmt::format("解析响应失败：{}（{} 字节，开头 {} 结尾 {}）", r.error().message(), t.size(),
                                   core::text::quote(core::text::cut(t, 80)), core::text::quote(tail)));
  }
  if (!mcpIDMatch(r->Id, want)) return core::Error(fmt::format("响应 ID 不匹配：期望 {} 得到 {}", want, r->Id));
  return r;
}

bool sseAnswerWatch::answered(std::string_view body) {
  if (done_) return true;
  // Only text after the last finished event can finish another one; a
  // boundary split between two pieces is found because the search starts a
  // few bytes back.
  size_t end = std::string_view::npos;
  // The longest boundary has four bytes, so up to three of them may already have been searched:
  // after 100 bytes the next search starts at 97. It never goes back before scanned_, so an event
  // already handled is not parsed again.
  size_t start = std::max(scanned_, searched_ > 3 ? searched_ - 3 : 0);
  searched_ = body.size();
  for (size_t from = start;;) {
    size_t lf = body.find("\n\n", from);
    size_t crlf = body.find("\r\n\r\n", from);
    // npos is the largest size_t, so the minimum picks the nearer boundary, or the only one found;
    // it is npos only when both are.
    size_t at = std::min(lf, crlf);
    if (at == std::string_view::npos) break;
    end = at + (at == crlf ? 4 : 2);
    from = end;
  }
  if (end == std::string_view::npos) return false;
  std::string_view events = body.substr(scanned_, end - scanned_);
  scanned_ = end;
  for (const std::string& payload : parseSSEData(events)) {
    // Notifications and answers to other requests fail here and are simply ignored. Once set,
    // done_ stays true and later calls return at once.
    if (pickRPCResponse(payload, want_).ok()) done_ = true;
  }
  return done_;
}

}  // namespace tevako::kernel::tool::capability::internal
