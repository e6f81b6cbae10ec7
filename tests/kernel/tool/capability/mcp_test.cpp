// The MCP client against a loopback server speaking streamable HTTP: JSON
// and event-stream replies, session ids, rate limits, refusals, garbage.
#include "kernel/tool/capability/mcp.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kernel/tool/capability/init.h"
#include "kernel/tool/data/table.h"
#include "mcp_server.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::capability {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Runs the MCP client through one Env, which holds the server list and the trace sink. Tests add
// servers first, then list or call; the first use of a server makes the handshake, so request
// counts depend on what was called before.
class McpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Trace = [this](std::string_view title, std::string_view body) {
      // Tests call the client from more than one thread, so traces_ is touched only under mu_.
      std::lock_guard<std::mutex> hold(mu_);
      traces_.push_back(std::string(title) + "|" + std::string(body));
    };
  }
  // The datapipe hook is a global that Init() binds. Without this reset a later test would find it
  // bound, and the one that expects an unbound hook would depend on test order.
  void TearDown() override { data::pipeCallMCP = nullptr; }

  void addServer(const std::string& name, const std::string& url, std::map<std::string, std::string> headers = {}) {
    env_.MCPServers.push_back(MCPServerConfig{name, url, std::move(headers)});
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& s : MCPToolSpecs(&env_)) out.push_back(s.Name);
    return out;
  }
  core::Result<std::string> run(const std::string& name, std::map<std::string, std::string> args = {}) {
    return RunMCPTool(&env_, llm::ToolCall{"id-1", name, std::move(args)});
  }
  std::vector<std::string> traces() {
    std::lock_guard<std::mutex> hold(mu_);
    return traces_;
  }

  Env env_;
  std::mutex mu_;
  std::vector<std::string> traces_;
};

TEST_F(McpTest, HandshakeListsToolsInBothReplyForms) {
  for (auto form : {McpServer::Form::kJson, McpServer::Form::kStream}) {
    SCOPED_TRACE(form == McpServer::Form::kJson ? "json" : "event stream");
    McpServer mcp;
    mcp.form = form;
    mcp.tools = Json::array({tool("search", "搜索文章", Json::parse(R"({"properties":{"q":{"type":"string"},
                 "n":{"type":"number","description":"条数"}},"required":["q"]})")),
                             tool("list-all")});
    // A separate Env and server for each reply form make both rounds start with a new handshake
    // and a request count of zero.
    Env env;
    // The blanks around the name and the URL are deliberate. The name becomes s_2fa_tools:
    // trimmed, the inner blank turned into an underscore, and s_ put before the leading digit.
    env.MCPServers = {{" 2fa tools ", " " + mcp.url() + " ", {}}};
    auto specs = MCPToolSpecs(&env);
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].Name, "mcp_s_2fa_tools_search");
    EXPECT_EQ(specs[0].Desc, "搜索文章");
    // (This server writes the schema's members in name order.)
    std::vector<std::string> params;
    for (const auto& p : specs[0].Params) params.push_back(p.Name + "|" + p.Type + "|" + p.Desc + (p.Optional ? "|opt" : "|req"));
    // The schema's number is offered as integer, a parameter without a description takes its own
    // name as one, and whatever is missing from required is optional.
    EXPECT_THAT(params, ElementsAre("n|integer|条数|opt", "q|string|q|req"));
    EXPECT_EQ(specs[1].Name, "mcp_s_2fa_tools_list_all");
    // An empty description falls back to the server's own tool name, with the hyphen that the
    // generated name loses.
    EXPECT_EQ(specs[1].Desc, "list-all");

    // initialize, the notification, tools/list; and no traffic on a second listing.
    ASSERT_EQ(mcp.count(), 3u);
    auto init = mcp.sent("initialize").at(0);
    EXPECT_EQ(init["params"], Json::parse(R"({"protocolVersion":"2024-11-05","capabilities":{},
                                              "clientInfo":{"name":"tevako","version":"1.0"}})"));
    EXPECT_EQ(mcp.sent("notifications/initialized").size(), 1u);
    EXPECT_EQ(MCPToolSpecs(&env).size(), 2u);
    EXPECT_EQ(mcp.count(), 3u);

    auto reqs = mcp.srv.requests();
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(reqs[0].header("MCP-Protocol-Version"), "2024-11-05");
    // The session id the initialize reply gave travels on every later request.
    EXPECT_EQ(reqs[0].header("Mcp-Session-Id"), "");
    EXPECT_EQ(reqs[1].header("Mcp-Session-Id"), "sess-1");
    EXPECT_EQ(reqs[2].header("Mcp-Session-Id"), "sess-1");

    // The call: the real tool name, every argument a string, whatever the schema says.
    auto out = RunMCPTool(&env, llm::ToolCall{"", "mcp_s_2fa_tools_search", {{"q", "新闻"}, {"n", "5"}}});
    ASSERT_THAT(out, IsOk());
    // The server echoes the arguments it received: n arrives as the string "5" although its schema
    // says number. The keys come out sorted because the JSON object orders them.
    EXPECT_EQ(*out, R"({"n":"5","q":"新闻"})");
    auto call = mcp.sent("tools/call").at(0);
    EXPECT_EQ(call["params"]["name"], "search");
    EXPECT_EQ(mcp.srv.requests().back().header("Mcp-Session-Id"), "sess-1");
    ASSERT_THAT(RunMCPTool(&env, llm::ToolCall{"", "mcp_s_2fa_tools_list_all", {}}), IsOk());
    // The call used list_all but the wire carries list-all, so the client must look up the real
    // name rather than cut it out of the generated one.
    EXPECT_EQ(mcp.sent("tools/call").at(1)["params"]["name"], "list-all");
  }
}

TEST_F(McpTest, ReplyIdsMatchAsNumberFloatOrString) {
  McpServer mcp;
  mcp.tools = Json::array({tool("t")});
  addServer("s", mcp.url());
  for (int form : {0, 1, 2}) {
    SCOPED_TRACE(form);
    // An id of 7 would come back as 7, 7.0 or "7". The handshake happens in the first round, so
    // the later rounds change only the reply to the call.
    mcp.idForm = form;
    EXPECT_THAT(run("mcp_s_t", {{"a", "1"}}), IsOk());
  }
}

TEST_F(McpTest, ToolResultsAndTheirFailures) {
  McpServer mcp;
  mcp.tools = Json::array({tool("t")});
  Json result;
  // The handler reads result by reference, so assigning it before each run() scripts the next
  // reply.
  mcp.onCall = [&](const Json& req, httplib::Response& res) {
    mcp.reply(res, mcp.envelope(req["id"], result));
    return true;
  };
  addServer("s", mcp.url());

  result = Json::parse(R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"xx"},{"type":"text","text":""},
                                      {"type":"text","text":"password: hunter2"}]})");
  // Text parts are joined with a line break, the image and the empty text leave no trace, and the
  // password value is masked before the result is returned.
  EXPECT_EQ(run("mcp_s_t").valueOr(""), "a\npassword: \"******\"");
  result = Json::parse(R"({"content":[]})");
  EXPECT_EQ(run("mcp_s_t").valueOr(""), "工具 t 执行完成，但没有输出");
  result = Json::parse(R"({"content":[{"type":"text","text":"boom"}],"isError":true})");
  // The JSON-RPC exchange itself succeeded here; it is the isError flag that turns the text into a
  // failure.
  EXPECT_THAT(run("mcp_s_t"), HasMessage("MCP 工具 t 执行出错：boom"));
  result = Json::parse(R"({"content":"nope"})");
  EXPECT_THAT(run("mcp_s_t"), HasMessage(HasSubstr("解析 tools/call 响应失败：")));

  mcp.onCall = [](const Json& req, httplib::Response& res) {
    res.set_content(R"({"jsonrpc":"2.0","id":)" + req["id"].dump() + R"(,"error":{"code":-32602,"message":" bad args "}})",
                    "application/json");
    return true;
  };
  EXPECT_THAT(run("mcp_s_t"), HasMessage("MCP 错误 -32602：bad args"));
  mcp.onCall = [](const Json& req, httplib::Response& res) {
    res.set_content(R"({"jsonrpc":"2.0","id":)" + req["id"].dump() + R"(,"error":{"code":-32001,"message":"token"}})",
                    "application/json");
    return true;
  };
  // Code -32001 is reported as missing authorisation, with the server's message at the end, where
  // other codes give the plain error form.
  EXPECT_THAT(run("mcp_s_t"), HasMessage("MCP 未授权：请在外部工具里填写 Token（Authorization: Bearer）。token"));
  // An unauthorised call marks nothing: the server stays offered.
  EXPECT_THAT(names(), ElementsAre("mcp_s_t"));
}

TEST_F(McpTest, NamesPickTheLongestServerPrefix) {
  McpServer a, ab;
  a.tools = Json::array({tool("b_x"), tool("y")});
  ab.tools = Json::array({tool("x")});
  addServer("a", a.url());
  addServer("a_b", ab.url());
  // Server a with tool b_x and server a_b with tool x produce the same generated name, and the
  // listing keeps both.
  EXPECT_THAT(names(), ElementsAre("mcp_a_b_x", "mcp_a_y", "mcp_a_b_x"));
  ASSERT_THAT(run("mcp_a_b_x"), IsOk());
  // Both mcp_a_ and mcp_a_b_ fit the name; the longer prefix wins, so the call reaches a_b as tool
  // x and server a sees nothing.
  EXPECT_EQ(ab.sent("tools/call").size(), 1u);
  EXPECT_EQ(a.sent("tools/call").size(), 0u);
  // A name the server did not list is sent as it stands.
  ASSERT_THAT(run("mcp_a_zz"), IsOk());
  EXPECT_EQ(a.sent("tools/call").at(0)["params"]["name"], "zz");

  EXPECT_THAT(run("search"), HasMessage("不是 MCP 工具：search"));
  EXPECT_THAT(run("mcp_nosuch_x"), HasMessage("没有这个 MCP 工具：mcp_nosuch_x"));
  EXPECT_THAT(RunMCPTool(nullptr, llm::ToolCall{"", "mcp_a_y", {}}), HasMessage("没有执行环境"));
  EXPECT_TRUE(MCPToolSpecs(nullptr).empty());
}

TEST_F(McpTest, GeneratedNamesLongerThan128BytesAreNotOffered) {
  McpServer mcp;
  // "mcp_s_" is 6 bytes.
  mcp.tools = Json::array({tool(std::string(122, 'k')), tool(std::string(123, 'l'))});
  addServer("s", mcp.url());
  auto specs = names();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].size(), 128u);
}

TEST_F(McpTest, RateLimitsAndHttpFailuresKeepTheStatus) {
  McpServer mcp;
  mcp.tools = Json::array({tool("t")});
  std::string body;
  mcp.onCall = [&](const Json&, httplib::Response& res) {
    res.status = 429;
    res.set_content(body, "text/plain");
    return true;
  };
  addServer("s", mcp.url());
  // The body is still empty, so the message ends at the status, without a colon.
  EXPECT_THAT(run("mcp_s_t"), HasMessage("MCP Server 返回 HTTP 429"));
  body = "  Too Many Requests  ";
  EXPECT_THAT(run("mcp_s_t"), HasMessage("MCP Server 返回 HTTP 429：Too Many Requests"));
  body = std::string(250, 'e');
  // The body's 250 characters are cut to 200 and an ellipsis marks the cut.
  EXPECT_THAT(run("mcp_s_t"), HasMessage("MCP Server 返回 HTTP 429：" + std::string(200, 'e') + "…"));
}

TEST_F(McpTest, UnauthorisedHandshakeIsNeverRetriedButAnUnreachableServerIs) {
  McpServer refusing;
  // Answers every method with the refusal, so the handshake already fails at initialize.
  refusing.onAny = [](const Json& req, httplib::Response& res) {
    res.set_content(R"({"jsonrpc":"2.0","id":)" + req["id"].dump() + R"(,"error":{"code":-32001,"message":"need token"}})",
                    "application/json");
    return true;
  };
  addServer("locked", refusing.url());
  int freePort = 0;
  {
    // Borrows a port and gives it back at the closing brace, so that nothing is expected to listen
    // on it when the client connects.
    FakeServer gone;
    freePort = gone.port();
  }
  addServer("gone", "http://127.0.0.1:" + std::to_string(freePort) + "/mcp");

  EXPECT_TRUE(names().empty());
  // One request only: after the refused initialize neither the notification nor tools/list is
  // sent.
  EXPECT_EQ(refusing.count(), 1u);
  auto t = traces();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_THAT(t[0], HasSubstr("MCP|连接 locked (" + refusing.url() + ") 失败：initialize 失败：MCP 未授权"));
  EXPECT_THAT(t[1], HasSubstr("MCP|连接 gone (http://127.0.0.1:" + std::to_string(freePort) + "/mcp) 失败：initialize 失败：请求 "));

  // The next listing leaves the refusing server alone and tries the other again.
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(refusing.count(), 1u);
  // Two traces from the first listing and one from the second, which tried only the unreachable
  // server.
  EXPECT_EQ(traces().size(), 3u);
  EXPECT_THAT(run("mcp_locked_x"), HasMessage("没有这个 MCP 工具：mcp_locked_x"));
}

TEST_F(McpTest, CredentialsAreNotSentOverPlainHttpToAnotherHost) {
  addServer("far", "http://mcp.example.invalid/mcp", {{"Authorization", "Bearer secret"}});
  EXPECT_TRUE(names().empty());
  auto t = traces();
  ASSERT_EQ(t.size(), 1u);
  // The message names the plain http rule rather than a failed request, so the refusal comes from
  // checking the address and headers, not from the network.
  EXPECT_EQ(t[0], "MCP|连接 far (http://mcp.example.invalid/mcp) 失败：明文 http 只能把请求头（凭据）发给本机地址，"
                  "http://mcp.example.invalid/mcp 请改用 https");
}

TEST_F(McpTest, AuthHeadersGoOnEveryRequest) {
  McpServer mcp;
  mcp.tools = Json::array({tool("t")});
  addServer("s", mcp.url(), {{"x-api-key", "k1"}});
  ASSERT_THAT(run("mcp_s_t"), IsOk());
  for (const auto& r : mcp.srv.requests()) {
    EXPECT_EQ(r.header("X-Api-Key"), "k1");
    // A configured x-api-key is sent as it is and also as a bearer token. The loop covers the
    // handshake requests as well as the call.
    EXPECT_EQ(r.header("Authorization"), "Bearer k1");
  }
}

TEST_F(McpTest, GarbageRepliesFailTheCallAndThePoolStaysUsable) {
  McpServer mcp;
  mcp.tools = Json::array({tool("t")});
  // Atomic because the test thread sets it while the server's threads read it.
  std::atomic<int> mode{0};
  mcp.onCall = [&](const Json& req, httplib::Response& res) {
    switch (mode.load()) {
      case 1: res.set_content("<html>oops</html>", "text/html"); return true;
      case 2: res.set_content("   ", "application/json"); return true;
      case 3: res.set_content("event: ping\n\n: keep\n\n", "text/event-stream"); return true;
      case 4: res.set_content(R"({"jsonrpc":"2.0","id":999999,"result":{}})", "application/json"); return true;
      case 5: res.set_content(R"([{"jsonrpc":"2.0","id":999999,"result":{}}])", "application/json"); return true;
      default: (void)req; return false;
    }
  };
  addServer("s", mcp.url());
  mode = 1;
  EXPECT_THAT(run("mcp_s_t"), HasMessage(HasSubstr("解析响应失败：")));
  mode = 2;
  EXPECT_THAT(run("mcp_s_t"), HasMessage("响应为空"));
  mode = 3;
  // The 21 bytes are "event: ping", a blank line, the comment ": keep" and another blank line: 11
  // + 2 + 6 + 2.
  EXPECT_THAT(run("mcp_s_t"), HasMessage("SSE 响应没有 data（21 字节）"));
  mode = 4;
  EXPECT_THAT(run("mcp_s_t"), HasMessage(HasSubstr("响应 ID 不匹配：期望 ")));
  mode = 5;
  // The reply of the previous mode inside an array: a batch is searched for the call's id, so the
  // message speaks of none found instead of a mismatch.
  EXPECT_THAT(run("mcp_s_t"), HasMessage(HasSubstr("批响应里没有 id=")));
  mode = 0;
  // Mode 0 returns false from the handler, which brings back the default echo; the earlier
  // failures must not have dropped the server.
  EXPECT_THAT(run("mcp_s_t"), IsOk());
}

TEST_F(McpTest, RepliesOver64MiBAreRefused) {
  McpServer mcp;
  mcp.tools = Json::array({tool("t")});
  mcp.onCall = [](const Json&, httplib::Response& res) {
    // One byte over the limit. The body is all blanks, which under the limit would be reported as
    // an empty response, so the size check has to come first.
    res.set_content(std::string((size_t{64} << 20) + 1, ' '), "application/json");
    return true;
  };
  addServer("s", mcp.url());
  EXPECT_THAT(run("mcp_s_t"),
              HasMessage("MCP 响应超过 64 MB，已截断，无法当 JSON 解析。请带筛选参数调用，不要拉全量"));
}

// Holds the open streams until the test is done with them; ended when it
// goes out of scope, before the server that serves them.
struct StreamEnd {
  // Guards ended, which goes from false to true once and is never reset; a wait() that starts
  // after end() returns at once.
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  void end() {
    {
      std::lock_guard<std::mutex> l(mu);
      ended = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return ended; });
  }
};

// An event stream that stays open: the answer (after a notification) and a
// keep-alive comment, then nothing until the test ends the stream.
void endlessStream(httplib::Response& res, std::string answer, StreamEnd& end) {
  // The library calls this provider repeatedly after endlessStream has returned, so the answer is
  // captured by value and sent keeps its state between calls. The StreamEnd is held by reference
  // and must outlive the stream.
  res.set_chunked_content_provider("text/event-stream", [answer, &end, sent = false](size_t, httplib::DataSink& sink) mutable {
    if (!sent) {
      // The notification carries no id, so the client has to pass over it and read on to the event
      // with its answer.
      std::string first = "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n";
      if (!answer.empty()) first += "data: " + answer + "\n\n";
      first += ": keep\n\n";
      sent = true;
      return sink.write(first.data(), first.size());
    }
    end.wait();
    // Returning false makes the library drop the stream.
    return false;
  });
}

TEST_F(McpTest, AnOpenStreamEndsAtItsAnswerOrAtTheTurnsEnd) {
  StreamEnd stop;  // outlives the server's handlers
  McpServer mcp;
  // Locals are destroyed in reverse order: this guard ends the streams, then the server joins its
  // threads, then stop goes. Declared before mcp, it would act too late, and the join would wait
  // for handlers still blocked in wait().
  struct EndAtExit {
    StreamEnd& s;
    ~EndAtExit() { s.end(); }
  } endAtExit{stop};
  mcp.tools = Json::array({tool("t"), tool("silent")});
  mcp.onCall = [&](const Json& req, httplib::Response& res) {
    bool silent = req["params"]["name"] == "silent";
    endlessStream(res, silent ? "" : mcp.envelope(req["id"], {{"content", {{{"type", "text"}, {"text", "ok"}}}}}), stop);
    return true;
  };
  addServer("s", mcp.url());
  // The stream is still open at this point, so the call must return on the matching answer and not
  // wait for the end of the body.
  EXPECT_EQ(run("mcp_s_t").valueOr(""), "ok");

  // A stream that never answers holds the call until the turn ends.
  core::Context turn = core::Context::background().withCancel();
  env_.Ctx = turn;
  size_t before = mcp.count();
  std::thread canceller([&] {
    // Waits for one request more than before, so the cancel falls after the silent call has
    // reached the server and not ahead of it.
    mcp.srv.waitForRequests(before + 1);
    turn.cancel();
  });
  EXPECT_THAT(run("mcp_s_silent"),
              HasMessage(::testing::AnyOf(HasSubstr("读取响应失败："), HasSubstr("请求 " + mcp.url() + " 失败："))));
  canceller.join();
  // A cancelled context would stop later calls too. The call after this reset shows that the
  // server is still usable.
  env_.Ctx.reset();
  EXPECT_EQ(run("mcp_s_t").valueOr(""), "ok");
}

TEST_F(McpTest, NoPoolLockIsHeldDuringACall) {
  McpServer mcp;
  mcp.tools = Json::array({tool("slow")});
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  mcp.onCall = [&](const Json& req, httplib::Response& res) {
    std::unique_lock<std::mutex> hold(mu);
    cv.wait(hold, [&] { return release; });
    mcp.reply(res, mcp.envelope(req["id"], {{"content", Json::array()}}));
    return true;
  };
  addServer("s", mcp.url());
  // Completes the handshake first, which accounts for three requests, so the fourth one awaited
  // below is the slow call itself.
  ASSERT_THAT(names(), ElementsAre("mcp_s_slow"));
  std::thread caller([&] { EXPECT_THAT(run("mcp_s_slow"), IsOk()); });
  ASSERT_TRUE(mcp.srv.waitForRequests(4));
  // The call is held by the server; listing still answers.
  EXPECT_THAT(names(), ElementsAre("mcp_s_slow"));
  {
    std::lock_guard<std::mutex> hold(mu);
    // Set under the mutex the handler waits with, so the wake-up cannot slip between its check and
    // its sleep.
    release = true;
  }
  cv.notify_all();
  caller.join();
}

TEST_F(McpTest, TheDatapipeCallsReachTheServerOnceBound) {
  McpServer mcp;
  mcp.tools = Json::array({tool("list")});
  addServer("s", mcp.url());
  // Fails although the server is configured and reachable, because the datapipe side knows the
  // client only through the hook that Init() binds.
  EXPECT_THAT(data::callPipeMCP(&env_, "mcp_s_list", {{"page", "2"}}), HasMessage(HasSubstr("未接通")));
  Init();
  EXPECT_EQ(data::callPipeMCP(&env_, "mcp_s_list", {{"page", "2"}}).valueOr(""), R"({"page":"2"})");
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
