// The organisation's inference endpoint on loopback, scripted for one kind
// of turn: the reception agent hands the request to the local executor,
// which writes one new site file, and both then finish. It tells the agents
// apart by the tools a request offers (the reception agent is offered
// "local", the executor "writefile") and answers every chat request as a
// server-sent event stream, as a self-hosted Qwen does; any other request
// (no such tool) gets a short text.
//
//   FakeModel model;                       // or FakeModel(FakeServer::Scheme::kHttps)
//   model.file = "网页/欢迎.html";
//   remote = model.remote();               // base <server>/v1, name Qwen3-32B
//   EXPECT_EQ(model.chats(), 3u);
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/llm/remote.h"
#include "support/fake_server.h"
#include "support/gate.h"

namespace tevako::app::testing {

class FakeModel {
 public:
  using Scheme = tevako::testing::FakeServer::Scheme;

  explicit FakeModel(Scheme scheme = Scheme::kHttp) : srv_(scheme) {
    srv_.on("GET", "/v1/models", [this](const httplib::Request&, httplib::Response& res) {
      nlohmann::json j = {{"data", {{{"id", "bge-embed-m3"}}, {{"id", name}}}}};
      res.set_content(j.dump(), "application/json");
    });
    srv_.on("POST", "/v1/chat/completions",
            [this](const httplib::Request& req, httplib::Response& res) { chat(req, res); });
  }

  // What the script writes and says (set before the turn).
  std::string name = "Qwen3-32B";
  std::string file = "网页/欢迎.html";
  std::string content = "<h1>欢迎光临</h1>";
  std::string reply = "欢迎页已经写好了。";
  // When set, the reception agent's request after the executor finished
  // waits for it (the turn's tools are done by then).
  std::shared_ptr<tevako::testing::Gate> holdFinal;
  // Opened when that held request has arrived.
  std::shared_ptr<tevako::testing::Gate> atFinal = std::make_shared<tevako::testing::Gate>();

  std::string base() const { return srv_.url("/v1"); }
  kernel::llm::Remote remote() const {
    kernel::llm::Remote r;
    r.BaseURL = base();
    r.Name = name;
    r.Token = "member-key";
    return r;
  }
  tevako::testing::FakeServer& server() { return srv_; }
  // The chat requests received so far.
  size_t chats() const {
    size_t n = 0;
    for (const auto& r : srv_.requests()) n += r.path == "/v1/chat/completions";
    return n;
  }

 private:
  static bool offers(const nlohmann::json& body, const std::string& tool) {
    if (!body.is_object() || !body.contains("tools") || !body["tools"].is_array()) return false;
    for (const auto& t : body["tools"]) {
      if (t.contains("function") && t["function"].value("name", "") == tool) return true;
    }
    return false;
  }
  // The request ends with a tool's answer: the agent's call came back.
  static bool answered(const nlohmann::json& body) {
    if (!body.is_object() || !body.contains("messages")) return false;
    const auto& m = body["messages"];
    return m.is_array() && !m.empty() && m.back().value("role", "") == "tool";
  }

  static std::string event(const nlohmann::json& delta, const char* finish = nullptr) {
    nlohmann::json choice = {{"index", 0}, {"delta", delta}};
    choice["finish_reason"] = finish ? nlohmann::json(finish) : nlohmann::json(nullptr);
    nlohmann::json j = {{"choices", {choice}}};
    return "data: " + j.dump() + "\n\n";
  }
  static std::string text(const std::string& words) {
    // Two pieces, so the stream really streams.
    size_t half = words.size() / 2;
    while (half > 0 && (static_cast<unsigned char>(words[half]) & 0xC0) == 0x80) --half;
    return event({{"role", "assistant"}, {"content", words.substr(0, half)}}) +
           event({{"content", words.substr(half)}}) + event(nlohmann::json::object(), "stop") + "data: [DONE]\n\n";
  }
  static std::string call(const std::string& tool, const nlohmann::json& args) {
    nlohmann::json fn = {{"name", tool}, {"arguments", args.dump()}};
    nlohmann::json tc = {{"index", 0}, {"id", "call-" + tool}, {"type", "function"}, {"function", fn}};
    return event({{"role", "assistant"}, {"tool_calls", {tc}}}) + event(nlohmann::json::object(), "tool_calls") +
           "data: [DONE]\n\n";
  }

  void chat(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    std::string out;
    if (offers(body, "writefile")) {
      out = answered(body) ? text("已写入 " + file) : call("writefile", {{"path", file}, {"content", content}});
    } else if (offers(body, "local")) {
      if (!answered(body)) {
        out = call("local", {{"request", "写一个新文件 " + file}});
      } else {
        if (holdFinal) {
          atFinal->open();
          holdFinal->wait();
        }
        out = text(reply);
      }
    } else {
      out = text("好的");
    }
    res.set_content(out, "text/event-stream");
  }

  tevako::testing::FakeServer srv_;
};

}  // namespace tevako::app::testing
