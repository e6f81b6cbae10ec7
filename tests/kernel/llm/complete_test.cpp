/*
 * Drives the chat-completion client against a loopback HTTP server and checks both the request
 * that left and the completion that came back. A test installs a handler on srv_, builds a Remote
 * with endpoint(), calls Complete and then inspects the result or srv_.requests(). The model name
 * picks the path: gpt-4o is asked for a plain JSON reply, the Qwen3 names on the loopback address
 * for a stream. Delivered and internal::SSEFolder are also run directly, without a server. A
 * handler must be installed before the call it serves, and a later one for the same path replaces
 * it.
 */
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "kernel/llm/agent_adapter.h"
#include "kernel/llm/internal/chat_wire.h"
#include "kernel/llm/remote.h"
#include "kernel/llm/window.h"
#include "fake_endpoint.h"
#include "support/fake_server.h"
#include "support/gate.h"
#include "support/matchers.h"

namespace tevako::kernel::llm {
namespace {

using core::json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using testing::answer;

// The "/v1" comes from the suffix given to endpoint() and the rest is added by the client, so a
// test that passes another suffix must still end up at this path.
const std::string kPath = "/v1/chat/completions";

// An SSE line for one delta.
std::string data(const Json& delta) { return "data: " + Json{{"choices", {{{"delta", delta}}}}}.dump() + "\n\n"; }

// Answers with `pieces`, each written as its own chunk.
httplib::Server::Handler streaming(std::vector<std::string> pieces, std::string type = "text/event-stream") {
  // httplib runs the content provider after the handler has returned, so the provider holds its
  // own copy of the pieces instead of a reference. The handler keeps its copy too and can replay
  // the same stream for the next request.
  return [pieces = std::move(pieces), type](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(type, [pieces](size_t, httplib::DataSink& sink) {
      for (const std::string& p : pieces) sink.write(p.data(), p.size());
      // done() ends the chunked body. Returning true alone would tell httplib that more is to
      // come, and it would call the provider again and repeat the pieces.
      sink.done();
      return true;
    });
  };
}

// googletest builds a new fixture for each test, so handlers and recorded requests do not carry
// over from one test to the next.
class LlmComplete : public ::testing::Test {
 protected:
  // Returns a Remote by value that a test may alter before calling it. The address is the loopback
  // server's, which matters beyond routing: together with a name such as Qwen3-32B it makes the
  // client treat the model as local and switch to streaming.
  Remote endpoint(std::string name = "gpt-4o", std::string suffix = "/v1") const {
    Remote r;
    r.BaseURL = srv_.baseUrl() + suffix;
    r.Name = std::move(name);
    r.Token = "sk-test";
    return r;
  }
  // Index i counts the requests that reached the server, in order of arrival. A call refused
  // before sending leaves no entry and does not shift the later ones.
  Json sentBody(size_t i = 0) const { return Json::parse(srv_.requests().at(i).body); }

  core::Context ctx_ = core::Context::background();
  FakeServer srv_;
};

TEST_F(LlmComplete, SendsTheExactRequest) {
  srv_.on("POST", kPath, answer(200, R"({"choices":[{"message":{"role":"assistant","content":" 好的 "}}]})"));
  // The doubled slash at the end must be dropped, so that the request still arrives at kPath and
  // not at "/v1///chat/completions".
  Remote r = endpoint("gpt-4o", "/v1//");
  // The third field of a parameter marks it optional: path has false and is listed under
  // "required", line has true and is not. The declared types "integer" and "bool" both go out as
  // "string". The tool ping names x twice, which must give one property with the later
  // description, and since nothing in it is mandatory its schema has no "required" key.
  std::vector<ToolSpec> specs{{"readfile", "读文件", {{"path", "路径", false, ""}, {"line", "行号", true, "integer"}}},
                              {"ping", "", {{"x", "", true, "bool"}, {"x", "again", true, ""}}}};
  auto out = r.Complete(ctx_, {agentfw::systemMessage("你是助手"), agentfw::userMessage("<读> & 写")}, specs, false);
  ASSERT_THAT(out, IsOk());
  // Text is trimmed, while Raw keeps the message exactly as the server wrote it, spaces included.
  EXPECT_EQ(out->Text, "好的");
  EXPECT_THAT(out->Calls, IsEmpty());
  EXPECT_EQ(out->Raw, R"({"role":"assistant","content":" 好的 "})");

  auto req = srv_.requests().at(0);
  EXPECT_EQ(req.path, kPath);
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  // The estimate covers the tool specs as well as the messages. The reply budget is what remains
  // of the 128000-token window after this estimate and a reserve of 512, so leaving the specs out
  // here would make the expected max_tokens too large.
  const int estimate = EstimateTokens({agentfw::systemMessage("你是助手"), agentfw::userMessage("<读> & 写")}, specs);
  EXPECT_EQ(req.body,
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"你是助手"},{"role":"user","content":"\u003c读\u003e \u0026 写"}],)"
            R"("max_tokens":)" + std::to_string(128000 - estimate - 512) +
                R"(,"tools":[{"type":"function","function":{"name":"readfile","description":"读文件","parameters":{"type":"object",)"
                R"("properties":{"path":{"type":"string","description":"路径"},"line":{"type":"string","description":"行号"}},)"
                R"("required":["path"]}}},{"type":"function","function":{"name":"ping","description":"","parameters":{"type":"object",)"
                R"("properties":{"x":{"type":"string","description":"again"}}}}}],"tool_choice":"auto"})");

  // With the last argument true the tools are still described but may not be called. With no specs
  // at all, as in the call after it, both "tools" and "tool_choice" must be absent instead of
  // empty.
  ASSERT_THAT(r.Complete(ctx_, {agentfw::userMessage("x")}, specs, true), IsOk());
  EXPECT_EQ(sentBody(1).at("tool_choice"), "none");
  ASSERT_THAT(r.Complete(ctx_, {agentfw::userMessage("x")}, {}, true), IsOk());
  EXPECT_FALSE(sentBody(2).contains("tools"));
  EXPECT_FALSE(sentBody(2).contains("tool_choice"));
  EXPECT_FALSE(sentBody(2).contains("stream"));
}

TEST_F(LlmComplete, RefusesBeforeSending) {
  // A token of spaces alone counts as missing.
  Remote blank = endpoint();
  blank.Token = "  ";
  EXPECT_THAT(blank.Complete(ctx_, {agentfw::userMessage("x")}, {}, false),
              HasMessage("模型地址、名称或 token 不完整"));
  // A blank system message leaves nothing to send, which is reported as an error of its own before
  // any request is made.
  Remote r = endpoint();
  EXPECT_THAT(r.Complete(ctx_, {agentfw::systemMessage(" ")}, {}, false), HasMessage("没有要发给模型的内容"));

  // One user message of n ASCII characters costs ⌈n ÷ 4⌉ + 2 tokens.
  r.MaxContext = 65536;
  // 260088 ÷ 4 + 2 = 65024 tokens, and 65536 − 65024 − 512 leaves 0 for the reply, so this is the
  // first size refused. Four characters fewer give 65023 and leave 1, which is accepted below.
  auto over = r.Complete(ctx_, {agentfw::userMessage(std::string(260088, 'a'))}, {}, false);
  EXPECT_THAT(over, ErrorIs(ErrContextOverflow));
  EXPECT_THAT(over, HasMessage("上下文超过窗口：约 65024 token，窗口 65536"));
  EXPECT_TRUE(IsContextOverflow(over.error()));
  EXPECT_THAT(srv_.requests(), IsEmpty());

  srv_.on("POST", kPath, answer(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
  ASSERT_THAT(r.Complete(ctx_, {agentfw::userMessage(std::string(260084, 'a'))}, {}, false), IsOk());
  // Only 1 token is left by the sum, yet 256 is asked for: the reply budget has a lower limit.
  // This is request 0 because the refused calls above never reached the server.
  EXPECT_EQ(sentBody().at("max_tokens"), 256);
}

TEST_F(LlmComplete, ReadsPlainReplies) {
  // The rows cover the shapes a reply may take. Content parts are trimmed one by one, blank ones
  // dropped and the rest joined by a line break. Call arguments may be a JSON string or an object,
  // and their values come out as strings, so 2 becomes "2" and true becomes "true". A call found
  // in the reasoning text gets the made-up id "text_1".
  struct Row {
    const char* name;
    std::string body;
    std::string text;
    std::vector<ToolCall> calls;
  } rows[] = {
      {"content parts", R"({"choices":[{"message":{"content":[{"type":"text","text":"  一  "},{"text":""},{"text":"二"}]}}]})",
       "一\n二", {}},
      {"null content", R"({"choices":[{"message":{"content":null}}]})", "", {}},
      {"native calls", R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"c1","function":{"name":"readfile","arguments":"{\"path\":\"a\",\"n\":2}"}},{"id":"c2","function":{"name":"x","arguments":{"k":true}}}]}}]})",
       "", {{"c1", "readfile", {{"path", "a"}, {"n", "2"}}}, {"c2", "x", {{"k", "true"}}}}},
      {"call written in the reasoning", R"({"choices":[{"message":{"content":"","reasoning_content":"想一想<tool_call>{\"name\":\"ping\"}</tool_call>"}}]})",
       "想一想", {{"text_1", "ping", {}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    srv_.on("POST", kPath, answer(200, row.body));
    auto out = endpoint().Complete(ctx_, {agentfw::userMessage("x")}, {}, false);
    ASSERT_THAT(out, IsOk());
    EXPECT_EQ(out->Text, row.text);
    EXPECT_EQ(out->Calls, row.calls);
  }
}

// What a reply's members give the framework is what reading its JSON text
// gives, on the plain path and the streamed one.
TEST_F(LlmComplete, MembersAreTheRawMessagesMembers) {
  // The two extra_content members differ on purpose, "s0" on the message and "s1" on the call, so
  // that mixing up the two levels would show.
  srv_.on("POST", kPath, answer(200, R"({"choices":[{"message":{"role":"assistant","content":"好","n":1.5,)"
                                     R"("extra_content":{"g":{"sig":"s0"}},"tool_calls":[{"id":"c1","type":"function",)"
                                     R"("function":{"name":"readfile","arguments":"{\"path\":\"a\"}"},)"
                                     R"("extra_content":{"g":{"sig":"s1"}}}]}}]})"));
  auto plain = endpoint().Complete(ctx_, {agentfw::userMessage("x")}, {}, false);
  ASSERT_THAT(plain, IsOk());
  srv_.on("POST", kPath,
          streaming({data(Json{{"content", " 你好 "}, {"reasoning_content", "想"}}),
                     data(Json{{"tool_calls", {{{"index", 0}, {"id", "c1"}, {"function", {{"name", "readfile"}, {"arguments", R"({"path":"a"})"}}}, {"extra_content", {{"g", 1}}}}}}}),
                     "data: [DONE]\n\n"}));
  // The Qwen3 name sends this call down the streaming path, where no single message text arrives
  // and Raw has to be put together from the deltas.
  auto streamed = endpoint("Qwen3-32B").Complete(ctx_, {agentfw::userMessage("x")}, {}, false);
  ASSERT_THAT(streamed, IsOk());
  for (const Completion* c : {&*plain, &*streamed}) {
    SCOPED_TRACE(c->Raw);
    // One route reads the message back out of the Raw text, the other builds it from Members
    // without parsing. Both must give the same framework message, including the extra members of
    // each call.
    agentfw::Message fromRaw = AssistantToSchema(c->Text, c->Calls, c->Raw);
    EXPECT_EQ(c->Members, fromRaw.extra);
    EXPECT_EQ(AssistantMessage(c->Text, c->Calls, c->Members), fromRaw);
    ASSERT_EQ(fromRaw.toolCalls.size(), 1u);
    EXPECT_THAT(fromRaw.toolCalls[0].extra, ::testing::Contains(::testing::Key("extra_content")));
  }
  EXPECT_EQ(plain->Members.at("extra_content"), (Json{{"g", {{"sig", "s0"}}}}));
  // Members keeps the spaces around the content, as Raw does.
  EXPECT_EQ(streamed->Members.at("content"), " 你好 ");
}

// A reply is handed on with the calls written in its text taken out; a
// function tag written before the first block is read too; a round without
// tools drops the reply's own calls.
TEST(LlmDelivered, RecoversTheCallsWrittenAsText) {
  // Columns starting with "want" hold the expected result. When the text is empty, the reasoning
  // takes its place once its call has been cut out. A block that is opened but not closed yields
  // no call: the text stays whole and broken is true, so a caller can tell it from an ordinary
  // answer.
  struct Row {
    const char* name;
    std::string text, reasoning;
    std::vector<ToolCall> calls;
    bool noTools;
    std::string wantText;
    std::vector<ToolCall> wantCalls;
    bool broken;
  } rows[] = {
      {"a block", R"(好 <tool_call>{"name":"a","arguments":{"k":1}}</tool_call>)", "", {}, false, "好",
       {{"text_1", "a", {{"k", "1"}}}}, false},
      {"a function tag before the first block",
       "先 <function=a><parameter=p>1</parameter></function> 再 <tool_call>{\"name\":\"b\"}</tool_call>", "", {}, false,
       "先", {{"text_1", "a", {{"p", "1"}}}, {"text_1", "b", {}}}, false},
      {"the same without tools: the reply's calls go, the tag before the block is read again",
       "先 <function=a><parameter=p>1</parameter></function> 再 <tool_call>{\"name\":\"b\"}</tool_call>", "",
       {{"c1", "readfile", {}}}, true, "先", {{"text_1", "a", {{"p", "1"}}}}, false},
      {"native calls without tools", "答", "", {{"c1", "readfile", {{"path", "a"}}}}, true, "答", {}, false},
      {"native calls kept", "答", "", {{"c1", "readfile", {{"path", "a"}}}}, false, "答",
       {{"c1", "readfile", {{"path", "a"}}}}, false},
      {"a call in the reasoning", "", R"(想<tool_call>{"name":"ping"}</tool_call>)", {}, false, "想",
       {{"text_1", "ping", {}}}, false},
      {"a broken block", R"(我来读 <tool_call>{"name":"readfile")", "", {}, false,
       R"(我来读 <tool_call>{"name":"readfile")", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Raw and Members get marker values that do not match the text, which shows that Delivered
    // passes them through and does not rebuild them.
    Completion c = Delivered(Completion{row.text, row.calls, "{}", {{"role", "assistant"}}}, row.reasoning, row.noTools);
    EXPECT_EQ(c.Text, row.wantText);
    EXPECT_EQ(c.Calls, row.wantCalls);
    EXPECT_EQ(c.BrokenCall, row.broken);
    EXPECT_EQ(c.Raw, "{}");
    EXPECT_EQ(c.Members, (agentfw::Extra{{"role", "assistant"}}));
  }
}

TEST_F(LlmComplete, WordsFailures) {
  // 600 characters are more than the 500 an error message quotes, so the expected text is 500 of
  // them followed by "…".
  const std::string longBody(600, 'e');
  // The overflow column tells whether the error must also match ErrContextOverflow. The client
  // recognises the server's wording about the maximum context length and puts its own overflow
  // prefix before the usual status message.
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string message;
    bool overflow;
  } rows[] = {
      {"cut at 500 characters", 502, longBody, "模型接口返回 502：" + std::string(500, 'e') + "…", false},
      {"overflow named by the server", 400, R"({"error":{"message":"This model's maximum context length is 8192 tokens"}})",
       R"(上下文超过窗口：模型接口返回 400：{"error":{"message":"This model's maximum context length is 8192 tokens"}})", true},
      {"no choices", 200, R"({"choices":[]})", "模型没有返回内容", false},
      {"choices missing", 200, R"({"id":"x"})", "模型没有返回内容", false},
      // A choice without a message is no reply, not an empty one.
      {"choice without a message", 200, R"({"choices":[{"index":0,"text":"hi","finish_reason":"stop"}]})",
       "模型没有返回内容", false},
      {"null message", 200, R"({"choices":[{"message":null}]})", "模型没有返回内容", false},
      {"null choice", 200, R"({"choices":[null]})", "模型没有返回内容", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    srv_.on("POST", kPath, answer(row.status, row.body));
    auto out = endpoint().Complete(ctx_, {agentfw::userMessage("x")}, {}, false);
    EXPECT_THAT(out, HasMessage(row.message));
    // EXPECT_THAT does not stop the test on a mismatch, so the error is read only when there is
    // one.
    if (!out.ok()) {
      EXPECT_EQ(out.error().is(ErrContextOverflow), row.overflow);
    }
  }
  // Status 200 alone does not make a reply: a page from a proxy must surface as a JSON error, not
  // as an empty answer.
  srv_.on("POST", kPath, answer(200, "<html>bad gateway</html>", "text/html"));
  EXPECT_THAT(endpoint().Complete(ctx_, {agentfw::userMessage("x")}, {}, false), ErrorIs(core::json::kErrBadJson));
  // A reply past 1 MiB is cut there and no longer decodes.
  srv_.on("POST", kPath, answer(200, R"({"choices":[{"message":{"content":")" + std::string(1100000, 'x') + R"("}}]})"));
  // The body holds 1100000 characters of content against a limit of 1048576 bytes, so the closing
  // quote and brackets are lost in the cut.
  EXPECT_THAT(endpoint().Complete(ctx_, {agentfw::userMessage("x")}, {}, false), ErrorIs(core::json::kErrBadJson));
}

TEST_F(LlmComplete, LocalReasoningModelsStreamWithoutThinking) {
  std::string first = data(Json{{"content", "你"}});
  std::string split = data(Json{{"content", "好"}});
  size_t mid = split.find("\xE5\xA5") + 1;  // inside the three bytes of 好
  // The arguments arrive in two halves, {"path":"网页/ and a.html"}, and neither is valid JSON
  // alone. The second delta has no id or name and is matched to the first by its index. It also
  // brings extra_content, which must be attached to the same call.
  std::string call1 = data(Json{{"tool_calls", {{{"index", 0}, {"id", "c1"}, {"function", {{"name", "readfile"}, {"arguments", R"({"path":"网页/)"}}}}}}});
  std::string call2 = data(Json{{"tool_calls", {{{"index", 0}, {"function", {{"arguments", R"(a.html"})"}}}, {"extra_content", {{"google", {{"sig", "s"}}}}}}}}});
  // Two characters into "a.html", so that the network chunk ends in the middle of a JSON string.
  size_t inString = call2.find("a.html") + 2;
  srv_.on("POST", kPath,
          streaming({": keep-alive\n\n", first, split.substr(0, mid), split.substr(mid), "data: not json\n\n",
                     data(Json{{"reasoning_content", "想"}, {"reasoning", "了"}}), call1, call2.substr(0, inString),
                     call2.substr(inString), data(Json{{"tool_calls", {{{"index", -1}, {"id", "ignored"}}}}}),
                     "data: [DONE]\n\n", data(Json{{"content", "after done"}})}));
  Remote r = endpoint("Qwen3-32B");  // on 127.0.0.1: a local reasoning model
  std::vector<std::string> streamed;
  // The view is copied into a string at once, since the text behind it need not outlive the
  // callback.
  r.Stream = [&](std::string_view s) { streamed.emplace_back(s); };
  auto out = r.Complete(ctx_, {agentfw::userMessage("读首页")}, {}, false);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->Text, "你好");
  // Just the answer text reaches the callback. 好 comes in one piece although its bytes were sent
  // in two chunks, and neither the reasoning nor the content after [DONE] shows up.
  EXPECT_THAT(streamed, ElementsAre("你", "好"));
  EXPECT_THAT(out->Calls, ElementsAre(ToolCall{"c1", "readfile", {{"path", "网页/a.html"}}}));
  // Raw is rebuilt in the shape of a plain reply. The two reasoning fields are joined into one
  // reasoning_content, the argument halves into one string, and the call with index -1 and the
  // unreadable data line leave no trace.
  EXPECT_EQ(out->Raw,
            R"({"role":"assistant","content":"你好","reasoning_content":"想了","tool_calls":[{"id":"c1","type":"function",)"
            R"("function":{"name":"readfile","arguments":"{\"path\":\"网页/a.html\"}"},"extra_content":{"google":{"sig":"s"}}}]})");
  EXPECT_EQ(AssistantToSchema(out->Text, out->Calls, out->Raw).toolCalls.at(0).extra.at("extra_content"),
            (Json{{"google", {{"sig", "s"}}}}));

  Json body = sentBody();
  // The switch is sent in three places: at the top level, under chat_template_kwargs, and both
  // forms again under extra_body.
  EXPECT_EQ(body.at("enable_thinking"), false);
  EXPECT_EQ(body.at("chat_template_kwargs"), (Json{{"enable_thinking", false}}));
  EXPECT_EQ(body.at("extra_body"), (Json{{"enable_thinking", false}, {"chat_template_kwargs", {{"enable_thinking", false}}}}));
  EXPECT_EQ(body.at("stream"), true);
  // This model has a larger default window than gpt-4o, 262144 against 128000, with the same
  // reserve of 512.
  EXPECT_EQ(body.at("max_tokens"), 262144 - EstimateTokens({agentfw::userMessage("读首页")}, {}) - 512);
  EXPECT_FALSE(body.contains("max_pixels"));
}

TEST_F(LlmComplete, SelfHostedVisionGetsPixelHints) {
  srv_.on("POST", kPath, streaming({data(Json{{"content", "ok"}})}));  // no [DONE]: the body's end ends it
  Remote r = endpoint("qwen3-vl-8b");
  // The pixel limits depend on this flag. The streaming test above leaves it unset and expects no
  // max_pixels.
  r.Vision = true;
  auto out = r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->Text, "ok");
  Json body = sentBody();
  EXPECT_EQ(body.at("max_pixels"), 1003520);
  EXPECT_EQ(body.at("min_pixels"), 3136);
  // extra_body repeats the pixel limits twice, directly and under mm_processor_kwargs, next to the
  // thinking switch. The comparison is exact, so an added key would fail it.
  EXPECT_EQ(body.at("extra_body"), (Json{{"max_pixels", 1003520},
                                         {"min_pixels", 3136},
                                         {"mm_processor_kwargs", {{"max_pixels", 1003520}, {"min_pixels", 3136}}},
                                         {"enable_thinking", false},
                                         {"chat_template_kwargs", {{"enable_thinking", false}}}}));
}

TEST_F(LlmComplete, StreamFailures) {
  Remote r = endpoint("Qwen3-32B");
  // A server that ignores "stream" is read as a plain reply.
  srv_.on("POST", kPath, answer(200, R"({"choices":[{"message":{"content":"plain"}}]})"));
  ASSERT_THAT(r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false), IsOk());

  // An error the server sends inside the stream fails the call, worded like
  // a refused request, instead of passing as an empty (or cut) reply.
  srv_.on("POST", kPath, streaming({"data: {\"error\":\"overloaded\"}\n\n"}));
  // The message says 200 because the HTTP status had already been sent when the error came inside
  // the stream.
  EXPECT_THAT(r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false),
              HasMessage(R"(模型接口返回 200：{"error":"overloaded"})"));
  srv_.on("POST", kPath, streaming({data(Json{{"content", "一半"}}),
                                    R"(data: {"error":{"message":"maximum context length exceeded"}})" "\n\n"}));
  // Half an answer had already arrived, but the later error still fails the whole call, and its
  // wording is checked for context overflow as a refused request's would be.
  auto cut = r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false);
  EXPECT_THAT(cut, ErrorIs(ErrContextOverflow));
  EXPECT_THAT(cut, HasMessage(R"(上下文超过窗口：模型接口返回 200：{"error":{"message":"maximum context length exceeded"}})"));
  // A null "error" member next to the choices is not a failure, so testing merely for the key
  // would reject good replies.
  srv_.on("POST", kPath, streaming({R"(data: {"error":null,"choices":[{"delta":{"content":"好"}}]})" "\n\n"}));
  auto fine = r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false);
  ASSERT_THAT(fine, IsOk());
  EXPECT_EQ(fine->Text, "好");

  // The status decides before the content type does: a 503 labelled as an event stream is reported
  // with its body and not parsed as events.
  srv_.on("POST", kPath, [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/event-stream");
  });
  EXPECT_THAT(r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false), HasMessage("模型接口返回 503：busy"));

  // Indexes 0 to 127 are allowed. Because gaps below an index are filled with empty calls, an
  // unlimited index would let a single small delta create a huge list.
  srv_.on("POST", kPath, streaming({data(Json{{"tool_calls", {{{"index", 128}, {"id", "c"}}}}})}));
  EXPECT_THAT(r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false),
              HasMessage("模型流式回复的工具调用序号 128 超过上限 127"));

  // There is no line break in these 1100000 bytes, so the line limit must stop the reading before
  // a complete event exists.
  srv_.on("POST", kPath, streaming({"data: " + std::string(1100000, 'x')}));
  EXPECT_THAT(r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false), HasMessage("读取模型流式回复：一行超过 1 MiB"));
}

// A stream of small deltas without "[DONE]" is held to the bound of a plain
// reply as a whole, and fails with a plain reply's wording past it.
TEST_F(LlmComplete, AStreamHasThePlainReplysTotalBound) {
  Remote r = endpoint("Qwen3-32B");
  const std::string piece(64 * 1024, 'x');
  // Text, reasoning and call arguments are gathered separately, so each row checks that its kind
  // counts towards the total.
  struct Row {
    const char* name;
    Json delta;
  } rows[] = {
      {"text", Json{{"content", piece}}},
      {"reasoning", Json{{"reasoning_content", piece}}},
      {"tool-call arguments", Json{{"tool_calls", {{{"index", 0}, {"function", {{"arguments", piece}}}}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // 2 MiB in all, each line well under the 1 MiB a line may have.
    srv_.on("POST", kPath, streaming(std::vector<std::string>(32, data(row.delta))));
    auto out = r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false);
    EXPECT_THAT(out, ErrorIs(core::json::kErrBadJson));
    EXPECT_THAT(out, HasMessage("JSON 格式错误：模型回复超过 1 MiB"));
  }
  // Just under the bound is a reply.
  srv_.on("POST", kPath, streaming(std::vector<std::string>(15, data(Json{{"content", piece}}))));
  auto whole = r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false);
  ASSERT_THAT(whole, IsOk());
  // 15 pieces of 64 KiB make 960 KiB, one piece short of the 16 that would reach 1 MiB.
  EXPECT_EQ(whole->Text.size(), 15u * piece.size());
}

// A model key holding a line break adds no header of its own.
TEST_F(LlmComplete, AKeyWithALineBreakSendsNothing) {
  Remote r = endpoint();
  r.Token = "sk-test\r\nX-Injected: yes";
  // This handler would answer successfully, so the failure below can only come from the client's
  // own check of the header value.
  srv_.on("POST", kPath, answer(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
  EXPECT_THAT(r.Complete(ctx_, {agentfw::userMessage("x")}, {}, false),
              HasMessage(HasSubstr("请求头 Authorization 含有控制字符")));
  EXPECT_THAT(srv_.requests(), IsEmpty());
}

TEST_F(LlmComplete, CancellingTheContextStopsAStream) {
  // The server's handler thread may still be unwinding after the test body
  // returns, so what it waits on is owned jointly, not by the test's frame.
  auto gate = std::make_shared<tevako::testing::Gate>();
  // Both lambdas capture the shared pointer by value, so the gate lives until the last of them is
  // gone.
  srv_.on("POST", kPath, [gate](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [gate](size_t, httplib::DataSink& sink) {
      std::string first = data(Json{{"content", "开始"}});
      sink.write(first.data(), first.size());
      // Holds the connection open after the first delta. Complete therefore cannot return because
      // the stream ended, only because of the cancel.
      gate->wait();
      return false;
    });
  });
  core::Context ctx = ctx_.withCancel();
  Remote r = endpoint("Qwen3-32B");
  // Cancels from inside the callback, at a moment when text has certainly arrived and the client
  // is in the middle of reading.
  r.Stream = [&](std::string_view) { ctx.cancel(); };
  auto out = r.Complete(ctx, {agentfw::userMessage("x")}, {}, false);
  // Opened only after Complete has returned, which proves that the call did not wait for the
  // server. It comes before the check so that the handler is released whatever the result.
  gate->open();
  EXPECT_THAT(out, ErrorIs(core::kCanceled));
}

TEST(LlmCompleteTLS, VerifiesTheServerCertificate) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  srv.on("POST", kPath, answer(200, R"({"choices":[{"message":{"content":"安全"}}]})"));
  Remote r;
  r.BaseURL = srv.baseUrl() + "/v1";
  r.Name = "gpt-4o";
  r.Token = "t";
  // A client that does not trust the test CA refuses the server.
  auto untrusted = r.Complete(core::Context::background(), {agentfw::userMessage("x")}, {}, false);
  // An ASSERT, because the next line reads the error and has none to read if the call succeeded.
  ASSERT_FALSE(untrusted.ok());
  EXPECT_THAT(untrusted.error().message(), HasSubstr("certificate"));
  // The refusal happens in the TLS handshake, before the request and its token are sent.
  EXPECT_THAT(srv.requests(), IsEmpty());

  httpx::Settings s;
  s.caPem = srv.ca().caCertPem;
  // Same server and same Remote as before: the added CA certificate is the one difference that
  // turns the refusal into a reply.
  r.HTTP = httpx::Client(s);
  auto out = r.Complete(core::Context::background(), {agentfw::userMessage("x")}, {}, false);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->Text, "安全");
}

}  // namespace
}  // namespace tevako::kernel::llm

namespace tevako::kernel::llm {
namespace {

// However the network splits the stream (inside a UTF-8 character, inside a
// JSON string, between "\r" and "\n"), the folded message is the same.
TEST(LlmSSEFolder, FoldsTheSameWhateverTheSplits) {
  // The stream mixes "\n" and "\r\n" line ends and has a "data:" without the space after it. Its
  // calls carry index 1 alone, so the folded message must hold an empty call at position 0. The
  // argument parts {"k": and "v\""} join to {"k":"v\""}.
  std::string stream = ": comment\r\n" + data(Json{{"content", "你好，"}}) +
                       data(Json{{"tool_calls", {{{"index", 1}, {"id", "c2"}, {"function", {{"name", "b"}, {"arguments", "{\"k\":"}}}}}}}) +
                       "data:" + Json{{"choices", {{{"delta", {{"content", "世界"}}}}}}}.dump() + "\r\n\r\n" +
                       data(Json{{"tool_calls", {{{"index", 1}, {"function", {{"arguments", "\"v\\\"\"}"}}}}}}}) +
                       data(Json{{"content", 5}}) +  // a payload of the wrong shape is skipped whole
                       "data: [DONE]\n";
  // Feeds the stream in slices of the given number of bytes, stops once [DONE] has been seen, and
  // returns the raw message together with the text pieces reported on the way.
  auto fold = [&](size_t piece) {
    std::vector<std::string> seen;
    internal::SSEFolder f([&](std::string_view s) { seen.emplace_back(s); });
    for (size_t at = 0; at < stream.size() && !f.done(); at += piece) EXPECT_THAT(f.feed(stream.substr(at, piece)), IsOk());
    auto out = f.finish();
    EXPECT_THAT(out, IsOk());
    return std::make_pair(out.ok() ? out->Raw : "", seen);
  };
  // One feed of the whole stream gives the reference the sliced runs are compared with.
  auto whole = fold(stream.size());
  EXPECT_EQ(whole.first,
            R"({"role":"assistant","content":"你好，世界","tool_calls":[{"id":"","type":"function","function":{"name":"","arguments":""}},)"
            R"({"id":"c2","type":"function","function":{"name":"b","arguments":"{\"k\":\"v\\\"\"}"}}]})");
  EXPECT_THAT(whole.second, ElementsAre("你好，", "世界"));
  // Slices of one byte cut at every possible place. The others put the cuts at shifting offsets
  // within the three-byte characters and the line ends.
  for (size_t piece : {1, 2, 3, 7}) {
    SCOPED_TRACE(piece);
    // The reported pieces must match too, so text is handed on per event and not per feed.
    EXPECT_EQ(fold(piece), whole);
  }
}

}  // namespace
}  // namespace tevako::kernel::llm
