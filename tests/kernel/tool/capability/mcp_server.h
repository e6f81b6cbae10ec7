// A scripted MCP server on loopback for the tests of the MCP client and of
// what is built on it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_server.h"

namespace tevako::kernel::tool::capability {

using Json = nlohmann::json;
using tevako::testing::FakeServer;

// A scripted MCP server at "/mcp". Each request is answered from its
// method: initialize (with a session id header), tools/list (the tools
// below), tools/call (by `onCall`, default: the arguments echoed as text).
// `reply` wraps a response in the chosen form.
class McpServer {
 public:
  enum class Form { kJson, kStream };

  McpServer() {
    srv.on("POST", "/mcp", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  }

  std::string url() const { return srv.url("/mcp"); }

  // Bodies of the requests whose method is `method`, in order.
  std::vector<Json> sent(const std::string& method) const {
    std::vector<Json> out;
    for (const auto& r : srv.requests()) {
      Json j = Json::parse(r.body, nullptr, false);
      if (j.is_object() && j.value("method", "") == method) out.push_back(j);
    }
    return out;
  }
  size_t count() const { return srv.requests().size(); }

  std::atomic<Form> form{Form::kJson};
  // How the answer writes the request's id: as given, as "N.0", as "\"N\"".
  std::atomic<int> idForm{0};
  Json tools = Json::array();
  // Answers tools/call: fills `res` and returns true, or returns false to
  // get the default echo.
  std::function<bool(const Json& req, httplib::Response& res)> onCall;
  // Answers any method before the defaults when set.
  std::function<bool(const Json& req, httplib::Response& res)> onAny;
  // Declared last so that it is destroyed first: its threads are joined
  // before the handlers they may still be running go away.
  FakeServer srv;

  std::string envelope(const Json& id, const Json& result) const {
    std::string idText = id.dump();
    if (idForm == 1) idText += ".0";
    if (idForm == 2) idText = "\"" + id.dump() + "\"";
    return R"({"jsonrpc":"2.0","id":)" + idText + R"(,"result":)" + result.dump() + "}";
  }

  void reply(httplib::Response& res, const std::string& response) const {
    if (form == Form::kJson) {
      res.set_content(response, "application/json");
      return;
    }
    std::string body = "event: message\ndata: " +
                       Json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progress", 1}}}}.dump() +
                       "\n\nevent: message\ndata: " + response + "\n\n";
    res.set_content(body, "text/event-stream");
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    if (onAny && onAny(j, res)) return;
    std::string method = j.value("method", "");
    if (!j.contains("id")) {
      res.status = 202;
      return;
    }
    if (method == "initialize") {
      res.set_header("Mcp-Session-Id", "sess-1");
      reply(res, envelope(j["id"], {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()}}));
    } else if (method == "tools/list") {
      reply(res, envelope(j["id"], {{"tools", tools}}));
    } else if (method == "tools/call") {
      if (onCall && onCall(j, res)) return;
      Json content = Json::array({{{"type", "text"}, {"text", j["params"]["arguments"].dump()}}});
      reply(res, envelope(j["id"], {{"content", content}, {"isError", false}}));
    } else {
      res.set_content(R"({"jsonrpc":"2.0","id":)" + j["id"].dump() + R"(,"error":{"code":-32601,"message":"no"}})",
                      "application/json");
    }
  }
};

inline Json tool(const std::string& name, const std::string& desc = "", Json schema = Json::object()) {
  return {{"name", name}, {"description", desc}, {"inputSchema", schema}};
}

}  // namespace tevako::kernel::tool::capability
