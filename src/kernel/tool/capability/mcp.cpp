/*
 * Connects an Env to its configured MCP servers, lists their tools for the model and runs the
 * calls the model makes. MCPToolSpecs and RunMCPTool both enter through mcpPoolLocked, which
 * creates the pool on first use and lets ensureServers connect whatever is still missing. Each
 * request, from the handshake to a tool call, is one HTTP POST made by send, which also carries
 * the server's session id from one exchange to the next. The pool's lock covers only its lists and
 * each server's lock only its session id; neither is held during network traffic.
 */
#include "kernel/tool/capability/mcp.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/text.h"
#include "httpx/client.h"
#include "httpx/url.h"
#include "kernel/llm/mask.h"
#include "kernel/tool/capability/internal/mcp_wire.h"

namespace tevako::kernel::tool {

namespace capability::internal {

// One tool as the server listed it.
struct mcpToolDesc {
  std::string Name;
  std::string Description;
  // Keeps its default value when the server sent no schema or a null one.
  core::json::OrderedJson InputSchema;
};

// One connected server. Everything but the session id is fixed once the
// handshake is done.
struct mcpServerMeta {
  MCPServerConfig Config;  // name and URL trimmed
  // Forms the server part of the tool names shown to the model, and is what RunMCPTool matches a
  // call against.
  std::string SafeName;    // mcpSafeIdent of the name
  // Filled before the server enters the pool and not changed afterwards, so it is read without a
  // lock of its own.
  std::vector<mcpToolDesc> Tools;
  httpx::Client client;

  std::mutex sessionMu;
  std::string sessionID;  // guarded by sessionMu: the last non-empty Mcp-Session-Id
};

}  // namespace capability::internal

// The MCP sessions of one Env (Env::mcpPool).
class mcpClientPool {
 public:
  std::mutex mu;
  // Connected servers in the order their connection succeeded; guarded by
  // mu. Never shrinks, so a server may be used after the lock is released.
  std::vector<std::unique_ptr<capability::internal::mcpServerMeta>> servers;
  // Names in here are not tried again for as long as the pool lives.
  std::set<std::string> authFail;  // guarded by mu: names refused as unauthorised
};

namespace capability {

namespace {

using namespace std::chrono_literals;
using core::text::trim;
using internal::mcpServerMeta;

// One deadline for the whole handshake, not for each of its requests.
constexpr auto kHandshake = 8s;
constexpr auto kRequestTimeout = 120s;

// Searches within the header, since a media type may be followed by parameters such as a charset.
bool eventStream(const httpx::Response& r) {
  return core::text::lowerAscii(r.header("Content-Type")).find("text/event-stream") != std::string::npos;
}

// One exchange: the raw "result" of a request, "" for a notification.
core::Result<std::string> send(mcpServerMeta& s, const core::Context& ctx, std::string_view method,
                               std::string_view params, bool notification) {
  // Stays empty for a notification: in JSON-RPC the id is what asks for an answer.
  std::optional<int64_t> id;
  if (!notification) id = internal::nextMCPRequestID();
  const std::string& url = s.Config.URL;
  if (auto u = httpx::parseUrl(url); !u.ok() || (u->scheme != "http" && u->scheme != "https")) {
    return core::Error(fmt::format("创建请求失败：{}", u.ok() ? "地址必须以 http:// 或 https:// 开头" : u.error().message()));
  }
  httpx::Request req;
  req.method = "POST";
  req.url = url;
  req.body = internal::mcpEnvelope(method, id, params);
  internal::setHeader(req.headers, "Content-Type", "application/json");
  // The server may choose either form for its answer, so both must be accepted; decodeMCPBody is
  // given the Content-Type to tell them apart.
  internal::setHeader(req.headers, "Accept", "application/json, text/event-stream");
  internal::setHeader(req.headers, "MCP-Protocol-Version", internal::kMCPProtocol);
  {
    // Held only while the id is copied into the header, so calls to the same server can overlap.
    std::lock_guard<std::mutex> hold(s.sessionMu);
    if (!s.sessionID.empty()) internal::setHeader(req.headers, "Mcp-Session-Id", s.sessionID);
  }
  internal::applyMCPAuthHeaders(req.headers, s.Config.Headers);

  std::string body;
  bool over = false;
  bool headSeen = false;
  std::optional<internal::sseAnswerWatch> watch;
  // Only a request has an answer to watch for; a notification's body is read to its end or to the
  // cap.
  if (id) watch.emplace(*id);
  auto sink = [&](const httpx::Response& head, std::string_view chunk) -> core::Result<bool> {
    // Shows that the response had begun, which lets a later failure be reported as one of reading
    // and not of sending.
    headSeen = true;
    if (body.size() + chunk.size() > internal::kMCPBodyCap) {
      // Keeps one byte more than the cap at most. With 10 bytes of room left and a chunk of 50, 11
      // are taken and the reading stops.
      body.append(chunk.substr(0, internal::kMCPBodyCap + 1 - body.size()));
      over = true;
      return false;
    }
    body.append(chunk);
    // A stream that stays open after the answer is read no further.
    return !(watch && eventStream(head) && watch->answered(body));
  };
  auto resp = s.client.Stream(ctx, req, sink);
  if (!resp.ok()) {
    // Wrapped, not retold: a stopped turn's cancellation must stay
    // recognisable to the callers that let it end the turn.
    if (headSeen) return resp.error().wrap("读取响应失败：");
    return resp.error().wrap(fmt::format("请求 {} 失败：", httpx::redactedURL(url)));
  }
  // Taken over before the checks below, so a response that ends in an error still updates the id.
  // A blank or absent header leaves the old one in place.
  if (std::string sid(trim(resp->header("Mcp-Session-Id"))); !sid.empty()) {
    std::lock_guard<std::mutex> hold(s.sessionMu);
    s.sessionID = sid;
  }
  // Tested before the status, so a body that is too large is reported as such whatever the HTTP
  // code. The shift by 20 turns bytes into megabytes.
  if (over) {
    return core::Error(fmt::format("MCP 响应超过 {} MB，已截断，无法当 JSON 解析。请带筛选参数调用，不要拉全量",
                                   internal::kMCPBodyCap >> 20));
  }
  if (resp->status < 200 || resp->status > 299) {
    std::string text = core::text::cut(trim(body), 200);
    if (text.empty()) return core::Error(fmt::format("MCP Server 返回 HTTP {}", resp->status));
    return core::Error(fmt::format("MCP Server 返回 HTTP {}：{}", resp->status, text));
  }
  // An empty body is a normal reply to a notification but is not JSON, so it must not reach the
  // decoder.
  if (notification && trim(body).empty()) return std::string();
  TEVAKO_ASSIGN_OR_RETURN(std::string decoded, internal::decodeMCPBody(resp->header("Content-Type"), body));
  if (notification) return std::string();
  // The id is set here, because a notification has returned by now. The answer is picked by that
  // id, as the decoded text may hold other messages.
  TEVAKO_ASSIGN_OR_RETURN(internal::mcpJSONRPCResponse r, internal::pickRPCResponse(decoded, *id));
  if (r.Error) {
    std::string msg(trim(r.Error->Message));
    // Either sign is enough, the code or the wording, and the reply then leads with the advice to
    // fill in a token.
    if (r.Error->Code == -32001 || msg.find("未授权") != std::string::npos) {
      return core::Error("MCP 未授权：请在外部工具里填写 Token（Authorization: Bearer）。" + msg);
    }
    return core::Error(fmt::format("MCP 错误 {}：{}", r.Error->Code, msg));
  }
  // Still raw JSON text; each caller parses the shape its own method returns.
  return r.Result;
}

// A member of a parsed object: the exact key, else the first that matches
// ignoring letter case; null when absent.
const core::json::OrderedJson* member(const core::json::OrderedJson& obj, std::string_view key) {
  // The exact key wins even when a differently cased one comes first. The object must already be
  // known to be one, and the returned pointer is good only while it lives.
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (core::text::lowerAscii(it.key()) == core::text::lowerAscii(key)) return &*it;
  }
  return nullptr;
}

// Absent and null both read as an empty string; only a value of another type is an error.
core::Result<std::string> stringMember(const core::json::OrderedJson& obj, std::string_view key) {
  const core::json::OrderedJson* v = member(obj, key);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return core::Error(fmt::format("{} 不是字符串", key));
  return v->get<std::string>();
}

// The "tools" of a tools/list result.
core::Result<std::vector<internal::mcpToolDesc>> parseToolList(std::string_view result) {
  TEVAKO_ASSIGN_OR_RETURN(core::json::OrderedJson j, core::json::parseOrdered(result));
  std::vector<internal::mcpToolDesc> out;
  // A null result, like a missing or null "tools" below, means a server without tools and not a
  // failure.
  if (j.is_null()) return out;
  if (!j.is_object()) return core::Error("结果不是 JSON 对象");
  const core::json::OrderedJson* tools = member(j, "tools");
  if (tools == nullptr || tools->is_null()) return out;
  if (!tools->is_array()) return core::Error("tools 不是列表");
  for (const auto& t : *tools) {
    if (t.is_null()) {
      // Keeps a nameless entry, which therefore counts in the number of tools reported on
      // connecting.
      out.emplace_back();
      continue;
    }
    // One malformed element rejects the whole list, and with it the connection to this server.
    if (!t.is_object()) return core::Error("tools 的元素不是对象");
    internal::mcpToolDesc d;
    TEVAKO_ASSIGN_OR_RETURN(d.Name, stringMember(t, "name"));
    TEVAKO_ASSIGN_OR_RETURN(d.Description, stringMember(t, "description"));
    if (const auto* schema = member(t, "inputSchema"); schema != nullptr && !schema->is_null()) {
      if (!schema->is_object()) return core::Error("inputSchema 不是对象");
      d.InputSchema = *schema;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Makes a server ready for use or returns why it can't be. The order is set by the protocol:
// initialize, the initialized notification, then other requests. A session id given in reply to
// the first is stored on the server by send and goes out with the later ones.
core::Result<std::unique_ptr<mcpServerMeta>> connectMCPServer(const core::Context& ctx, const std::string& name,
                                                              const std::string& url,
                                                              const std::map<std::string, std::string>& headers) {
  // Comes before the first request, so a server refused here has been sent no headers at all.
  TEVAKO_RETURN_IF_ERROR(internal::refusePlainCredentials(url, headers));
  auto s = std::make_unique<mcpServerMeta>();
  s->Config = MCPServerConfig{name, url, headers};
  s->SafeName = internal::mcpSafeIdent(name);
  s->client = httpx::NewHTTPClient(kRequestTimeout);

  // Shared by the three exchanges below: if initialize takes 6 of the 8 seconds, 2 are left for
  // the other two.
  core::Context hs = ctx.withTimeout(kHandshake);
  core::json::Writer w;
  w.beginObject().key("protocolVersion").string(internal::kMCPProtocol);
  w.key("capabilities").beginObject().endObject();
  w.key("clientInfo").beginObject().key("name").string("tevako").key("version").string("1.0").endObject();
  w.endObject();
  if (auto init = send(*s, hs, "initialize", w.take(), false); !init.ok()) {
    return core::Error(fmt::format("initialize 失败：{}", init.error().message()));
  }
  (void)send(*s, hs, "notifications/initialized", "{}", true);
  // The outcome of the notification above is dropped on purpose; whether the server is usable is
  // decided by this listing.
  auto list = send(*s, hs, "tools/list", "{}", false);
  if (!list.ok()) return core::Error(fmt::format("tools/list 失败：{}", list.error().message()));
  auto tools = parseToolList(*list);
  if (!tools.ok()) return core::Error(fmt::format("解析 tools/list 响应失败：{}", tools.error().message()));
  s->Tools = std::move(*tools);
  return s;
}

// Connects the configured servers that the pool lacks, one after another, and reports each
// attempt. A failure is reported and passed over, so one dead server does not keep the rest from
// connecting.
void ensureServers(mcpClientPool& pool, const core::Context& ctx, const std::vector<MCPServerConfig>& configured,
                   const std::function<void(const std::string&)>& report) {
  for (const MCPServerConfig& c : configured) {
    std::string name(trim(c.Name));
    std::string url(trim(c.URL));
    if (name.empty() || url.empty()) continue;
    {
      // Released again before connecting, which can take seconds and would otherwise block other
      // users of the pool.
      std::lock_guard<std::mutex> hold(pool.mu);
      bool connected = std::any_of(pool.servers.begin(), pool.servers.end(),
                                   [&](const auto& s) { return s->Config.Name == name; });
      if (connected || pool.authFail.contains(name)) continue;
    }
    auto s = connectMCPServer(ctx, name, url, c.Headers);
    if (!s.ok()) {
      // Only a refusal for lack of authorisation is remembered. Other failures, such as a timeout,
      // are tried again the next time the pool is asked for.
      if (internal::isMCPUnauthorized(s.error())) {
        std::lock_guard<std::mutex> hold(pool.mu);
        pool.authFail.insert(name);
      }
      report(fmt::format("连接 {} ({}) 失败：{}", name, httpx::redactedURL(url), s.error().message()));
      continue;
    }
    // Read before the move below, after which s no longer owns a server.
    size_t count = (*s)->Tools.size();
    {
      std::lock_guard<std::mutex> hold(pool.mu);
      // The lock was free during the handshake, so another caller may have added the same name
      // meanwhile. The first one in stays and this connection is dropped.
      bool raced = std::any_of(pool.servers.begin(), pool.servers.end(),
                               [&](const auto& o) { return o->Config.Name == name; });
      if (!raced) pool.servers.push_back(std::move(*s));
    }
    report(fmt::format("已连接 {} ({})，发现 {} 个工具", name, httpx::redactedURL(url), count));
  }
}

// The Env's pool, made on first use, after connecting what is missing.
mcpClientPool& mcpPoolLocked(Env& e) {
  mcpClientPool* pool = nullptr;
  {
    // One Env serves one turn at a time; the lock only keeps two
    // overlapping first uses from making two pools.
    static std::mutex makeMu;
    std::lock_guard<std::mutex> hold(makeMu);
    if (!e.mcpPool) e.mcpPool = makeOwned<mcpClientPool>();
    pool = e.mcpPool.get();
  }
  // Runs on each call and not just the first, which gives servers that failed earlier another
  // chance. No lock is held on return; callers take pool.mu themselves.
  ensureServers(*pool, ctx(&e), e.MCPServers, [&e](const std::string& text) { trace(&e, "MCP", text); });
  return *pool;
}

// Runs one tool and returns its text. A tool's own failure arrives inside a successful JSON-RPC
// answer, marked by isError, and is turned into an error here.
core::Result<std::string> callTool(mcpServerMeta& s, const core::Context& ctx, const std::string& tool,
                                   const std::map<std::string, std::string>& args) {
  core::json::Writer w;
  w.beginObject().key("name").string(tool).key("arguments").beginObject();
  // Values go out as JSON strings, which is how call.Args holds them.
  for (const auto& [k, v] : args) w.key(k).string(v);
  w.endObject().endObject();
  TEVAKO_ASSIGN_OR_RETURN(std::string result, send(s, ctx, "tools/call", w.take(), false));

  // A lambda called on the spot, so that each early return inside it ends in the single check
  // below and gets the same error prefix.
  auto parsed = [&]() -> core::Result<std::pair<std::string, bool>> {
    TEVAKO_ASSIGN_OR_RETURN(core::json::OrderedJson j, core::json::parseOrdered(result));
    std::string text;
    bool isError = false;
    if (j.is_null()) return std::pair{text, isError};
    if (!j.is_object()) return core::Error("结果不是 JSON 对象");
    if (const auto* flag = member(j, "isError"); flag != nullptr && !flag->is_null()) {
      if (!flag->is_boolean()) return core::Error("isError 不是布尔值");
      isError = flag->get<bool>();
    }
    const auto* content = member(j, "content");
    if (content == nullptr || content->is_null()) return std::pair{text, isError};
    if (!content->is_array()) return core::Error("content 不是列表");
    for (const auto& item : *content) {
      if (item.is_null()) continue;
      if (!item.is_object()) return core::Error("content 的元素不是对象");
      TEVAKO_ASSIGN_OR_RETURN(std::string type, stringMember(item, "type"));
      TEVAKO_ASSIGN_OR_RETURN(std::string piece, stringMember(item, "text"));
      // Items of other types, such as images, are left out. The texts "a", "" and "b" become "a"
      // and "b" joined by one line break.
      if (type != "text" || piece.empty()) continue;
      text += (text.empty() ? "" : "\n") + piece;
    }
    return std::pair{text, isError};
  }();
  if (!parsed.ok()) return core::Error(fmt::format("解析 tools/call 响应失败：{}", parsed.error().message()));
  auto [text, isError] = *parsed;
  if (isError) return core::Error(fmt::format("MCP 工具 {} 执行出错：{}", tool, text));
  // Tells the model that the call ran, where an empty reply could be taken for a failure.
  if (text.empty()) text = "工具 " + tool + " 执行完成，但没有输出";
  return llm::SanitizeLog(text);
}

}  // namespace

std::vector<llm::ToolSpec> MCPToolSpecs(Env* e) {
  // Without configured servers no pool is made at all.
  if (e == nullptr || e->MCPServers.empty()) return {};
  mcpClientPool& pool = mcpPoolLocked(*e);
  std::vector<llm::ToolSpec> out;
  // Held for the whole walk, because a server added meanwhile could move the vector's storage.
  std::lock_guard<std::mutex> hold(pool.mu);
  for (const auto& s : pool.servers) {
    for (const internal::mcpToolDesc& t : s->Tools) {
      std::string name = internal::mcpToolCallName(s->SafeName, t.Name);
      // A tool whose combined name does not pass is left out of the list, so the model is never
      // offered it.
      if (!internal::mcpSafeToolName(name)) continue;
      out.push_back(llm::ToolSpec{name, t.Description.empty() ? t.Name : t.Description,
                                  internal::mcpSchemaToParams(t.InputSchema)});
    }
  }
  return out;
}

// Finds the server and the tool behind a name made by MCPToolSpecs, then runs the call. Missing
// servers are connected first, so it does not depend on the tools having been listed on this Env
// before.
core::Result<std::string> RunMCPTool(Env* e, const llm::ToolCall& call) {
  if (e == nullptr) return core::Error("没有执行环境");
  if (!call.Name.starts_with(kMCPToolPrefix)) return core::Error(fmt::format("不是 MCP 工具：{}", call.Name));
  mcpClientPool& pool = mcpPoolLocked(*e);
  // Drops the prefix: mcp_shop_get leaves shop_get. The 4 must stay equal to the length of
  // kMCPToolPrefix.
  const std::string rest = call.Name.substr(4);
  mcpServerMeta* server = nullptr;
  {
    std::lock_guard<std::mutex> hold(pool.mu);
    for (const auto& s : pool.servers) {
      // The longest matching server name wins. With servers a and a_b, the text a_b_get fits both;
      // choosing a_b leaves the tool get, where a would leave b_get.
      if (rest.starts_with(s->SafeName + "_") && (server == nullptr || s->SafeName.size() > server->SafeName.size())) {
        server = s.get();
      }
    }
  }
  if (server == nullptr) return core::Error(fmt::format("没有这个 MCP 工具：{}", call.Name));
  // The extra 1 skips the underscore between server and tool, which the match above has already
  // confirmed.
  std::string left = rest.substr(server->SafeName.size() + 1);
  std::string tool = left;
  for (const internal::mcpToolDesc& t : server->Tools) {
    // The model saw the sanitised name, but the server knows only its own spelling, so it is
    // mapped back here. If two tools share a sanitised name the first listed is called; if none
    // fits, the text is sent as it stands.
    if (internal::mcpSafeIdent(t.Name) == left) {
      tool = t.Name;
      break;
    }
  }
  return callTool(*server, ctx(e), tool, call.Args);
}

}  // namespace capability

}  // namespace tevako::kernel::tool
