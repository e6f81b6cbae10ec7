// The MCP wire: names, schemas, headers, the two reply forms and the
// matching of a reply to its request.
#include "kernel/tool/capability/internal/mcp_wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::kernel::tool::capability::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

TEST(McpWire, SafeIdentifiersAndToolNames) {
  // One case per rule of mcpSafeIdent. Each character outside ASCII letters, digits and underscore
  // turns into one underscore, counted by character and not by byte, so "a名b" gives "a_b" although
  // 名 takes three bytes. Runs are kept ("a  b" gives "a__b"), underscores at both ends are cut, a
  // leading digit gets "s_" in front, and a name with nothing left becomes "srv".
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"2fa tools", "s_2fa_tools"}, {"图片", "srv"},        {"a  b", "a__b"},   {"  _x_  ", "x"},
      {"-lead", "lead"},            {"a.b-c", "a_b_c"},     {"", "srv"},        {"ok_名字", "ok"},
      {"名字ok", "ok"},             {"a名b", "a_b"},        {"___", "srv"},     {"9", "s_9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(mcpSafeIdent(r.in), r.want);
  }
  // The call name is "mcp_", the server's identifier, an underscore and the tool's name, whose
  // hyphen also becomes an underscore.
  EXPECT_EQ(mcpToolCallName(mcpSafeIdent("2fa tools"), "get-code"), "mcp_s_2fa_tools_get_code");

  // The prefix has 6 characters, so 122 more reach 128, the longest name accepted; one more is
  // refused.
  std::string at128 = "mcp_s_" + std::string(122, 'x');
  EXPECT_EQ(at128.size(), 128u);
  EXPECT_TRUE(mcpSafeToolName(at128));
  EXPECT_FALSE(mcpSafeToolName(at128 + "x"));
  // Dot, hyphen and colon may stand inside a name and an underscore may begin it, while a leading
  // digit, a space or an empty name is refused.
  EXPECT_TRUE(mcpSafeToolName("_a-b.c:d"));
  EXPECT_FALSE(mcpSafeToolName(""));
  EXPECT_FALSE(mcpSafeToolName("1abc"));
  EXPECT_FALSE(mcpSafeToolName("a b"));
}

TEST(McpWire, SchemaPropertiesBecomeParameters) {
  auto schema = core::json::OrderedJson::parse(R"({
    "type": "object",
    "properties": {
      "query": {"type": "string", "description": "搜索词"},
      "limit": {"type": "number"},
      "page": {"type": "INTEGER", "description": ""},
      "exact": {"type": "boolean"},
      "tags": {"type": ["string", "null"]},
      "junk": 5
    },
    "required": ["query", "page", 7]
  })");
  // Six properties give five parameters, since "junk" is not an object. The 7 in "required" is
  // passed over without spoiling the names beside it.
  auto params = mcpSchemaToParams(schema);
  ASSERT_EQ(params.size(), 5u);
  // Flattens a parameter to one string, so a mismatch shows all four fields at once.
  auto row = [](const llm::ToolParam& p) { return p.Name + "|" + p.Type + "|" + p.Desc + "|" + (p.Optional ? "opt" : "req"); };
  EXPECT_EQ(row(params[0]), "query|string|搜索词|req");
  // "number" is mapped to integer, and a missing description falls back to the property's name. An
  // empty description does the same, as "page" shows, whose type is also matched in any letter
  // case.
  EXPECT_EQ(row(params[1]), "limit|integer|limit|opt");
  EXPECT_EQ(row(params[2]), "page|integer|page|req");
  EXPECT_EQ(row(params[3]), "exact|boolean|exact|opt");
  // A list of types is accepted: ["string", "null"] comes out as string. The null in it does not
  // decide optionality; this one is optional because "required" does not name it.
  EXPECT_EQ(row(params[4]), "tags|string|tags|opt");
  EXPECT_TRUE(mcpSchemaToParams(core::json::OrderedJson::parse(R"({"properties":{}})")).empty());
  // A default-constructed JSON value is null, so a tool without any schema has no parameters
  // rather than an error.
  EXPECT_TRUE(mcpSchemaToParams(core::json::OrderedJson()).empty());
}

TEST(McpWire, ConfiguredHeadersAndTheBearerToken) {
  // Names come out in canonical case and values trimmed: "x-api-key" with " k1 " is sent as
  // X-Api-Key: k1. An API key is repeated as a bearer token, and an Authorization value without
  // the word Bearer, in any case, gets it prefixed.
  struct Row {
    const char* name;
    std::map<std::string, std::string> configured;
    httpx::Headers want;
  } rows[] = {
      {"api key also as bearer", {{"x-api-key", " k1 "}}, {{"X-Api-Key", "k1"}, {"Authorization", "Bearer k1"}}},
      {"bearer kept", {{"Authorization", "Bearer t"}}, {{"Authorization", "Bearer t"}}},
      {"bearer in any case kept", {{"authorization", "bEARER t"}}, {{"Authorization", "bEARER t"}}},
      {"bare token gets bearer", {{"Authorization", "t2"}}, {{"Authorization", "Bearer t2"}}},
      {"blank values skipped", {{"X-Other", "  "}, {"", "x"}}, {}},
      {"other headers only", {{"x-tenant", "7"}}, {{"X-Tenant", "7"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    httpx::Headers h;
    applyMCPAuthHeaders(h, r.configured);
    // The whole header set is compared, so a header added without cause fails the row as well.
    EXPECT_EQ(h, r.want);
  }
  // A configured header replaces the client's own of the same name.
  httpx::Headers h = {{"Accept", "a"}};
  applyMCPAuthHeaders(h, {{"accept", "b"}});
  EXPECT_EQ(h, (httpx::Headers{{"Accept", "b"}}));
}

TEST(McpWire, CredentialsTravelOverPlainHttpOnlyToLoopback) {
  // The rule depends on three things: the scheme, the host, and whether a configured header has a
  // value that is not blank.
  std::map<std::string, std::string> key = {{"X-Api-Key", "k"}};
  EXPECT_THAT(refusePlainCredentials("https://mcp.example.com/mcp", key), IsOk());
  EXPECT_THAT(refusePlainCredentials("http://127.0.0.1:8080/mcp", key), IsOk());
  EXPECT_THAT(refusePlainCredentials("http://127.9.9.9/mcp", key), IsOk());
  EXPECT_THAT(refusePlainCredentials("http://localhost:3000/mcp", key), IsOk());
  EXPECT_THAT(refusePlainCredentials("http://[::1]:3000/mcp", key), IsOk());
  EXPECT_THAT(refusePlainCredentials("http://mcp.example.com/mcp", {}), IsOk());
  // A blank value is never sent as a header, so there is no credential to protect and plain http
  // is allowed.
  EXPECT_THAT(refusePlainCredentials("http://mcp.example.com/mcp", {{"X-Api-Key", " "}}), IsOk());
  EXPECT_THAT(refusePlainCredentials("http://mcp.example.com/mcp", key),
              HasMessage("明文 http 只能把请求头（凭据）发给本机地址，http://mcp.example.com/mcp 请改用 https"));
  EXPECT_THAT(refusePlainCredentials("http://127.0.0.1.evil.example/mcp", key), HasMessage(HasSubstr("请改用 https")));
  EXPECT_THAT(refusePlainCredentials("http://10.0.0.5/mcp", key), HasMessage(HasSubstr("请改用 https")));
}

TEST(McpWire, EventStreamPayloads) {
  // A blank line closes an event, yet the last one counts without it, as "y" in the crlf row. Data
  // lines of one event are joined by a newline. A line with no known field name is taken as the
  // rest of a broken data line and appended directly, so "ab" and "data" give "abdata"; with no
  // data before it, it is dropped.
  struct Row {
    const char* name;
    const char* body;
    std::vector<std::string> want;
  } rows[] = {
      {"two events", "event: message\ndata: {\"a\":1}\n\nevent: message\ndata: {\"b\":2}\n\n", {R"({"a":1})", R"({"b":2})"}},
      {"crlf", "data: x\r\n\r\ndata: y\r\n", {"x", "y"}},
      {"multi-line data", "data: a\ndata: b\n\n", {"a\nb"}},
      {"unnamed line glued", "data: {\"t\":\"ab\ndata\"}\n\n", {"{\"t\":\"abdata\"}"}},
      {"unnamed line without data ignored", "junk\ndata: z\n\n", {"z"}},
      {"fields ignored", "id: 1\nretry: 5\n: comment\nevent: e\ndata:no-space\n\n", {"no-space"}},
      {"done and blanks dropped", "data: [DONE]\n\ndata:   \n\n", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(parseSSEData(r.body), r.want);
  }
}

TEST(McpWire, DecodingReplyBodies) {
  // With valueOr a failed decode becomes an empty string, which then shows up as an ordinary
  // mismatch.
  EXPECT_EQ(decodeMCPBody("application/json", "  {\"x\":1}\n").valueOr(""), R"({"x":1})");
  EXPECT_THAT(decodeMCPBody("application/json", " \n "), HasMessage("响应为空"));
  // The media type is compared without regard to case or to parameters such as charset.
  EXPECT_EQ(decodeMCPBody("Text/Event-Stream; charset=utf-8", "data: {\"x\":1}\n\n").valueOr(""), R"({"x":1})");
  // Sniffed without the header.
  EXPECT_EQ(decodeMCPBody("", "  event: m\ndata: 7\n\n").valueOr(""), "7");
  // Several JSON payloads are wrapped into one array, the batch form that pickRPCResponse reads.
  // If one of them is not JSON no array can be built, and here the last payload is returned alone.
  EXPECT_EQ(decodeMCPBody("text/event-stream", "data: {\"a\":1}\n\ndata: {\"b\":2}\n\n").valueOr(""),
            R"([{"a":1},{"b":2}])");
  EXPECT_EQ(decodeMCPBody("text/event-stream", "data: {\"a\":1}\n\ndata: not json\n\n").valueOr(""), "not json");
  const std::string done = "data: [DONE]\n\n";
  // The count is of the raw body: 12 bytes of text and two newlines make 14.
  EXPECT_THAT(decodeMCPBody("text/event-stream", done), HasMessage("SSE 响应没有 data（14 字节）"));
}

TEST(McpWire, IdsMatchAsNumbersOrDecimalStrings) {
  EXPECT_TRUE(mcpIDMatch("5", 5));
  EXPECT_TRUE(mcpIDMatch(" 5.0 ", 5));
  // A numeric id loses its fraction before the comparison, so 5.9 counts as 5. A string id must be
  // the exact decimal text, which is why "05" does not match.
  EXPECT_TRUE(mcpIDMatch("5.9", 5));
  EXPECT_TRUE(mcpIDMatch("\"5\"", 5));
  EXPECT_FALSE(mcpIDMatch("\"05\"", 5));
  EXPECT_FALSE(mcpIDMatch("6", 5));
  EXPECT_FALSE(mcpIDMatch("", 5));
  EXPECT_FALSE(mcpIDMatch("null", 5));
  // The value lies far outside int64_t, where a plain cast from double is undefined, so it has to
  // be ruled out by range first.
  EXPECT_FALSE(mcpIDMatch("1e300", 5));
}

TEST(McpWire, PickingTheResponse) {
  // The id comes back as a string though it was sent as a number, and still matches. Result holds
  // the member's JSON text, not a parsed value.
  auto ok = pickRPCResponse(R"({"jsonrpc":"2.0","id":"7","result":{"x":1}})", 7);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->Result, R"({"x":1})");
  EXPECT_FALSE(ok->Error.has_value());

  auto err = pickRPCResponse(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"no such method"}})", 7);
  // An error sent by the server is still a well-formed answer: the pick succeeds and the error
  // travels inside it. A failed pick means that the reply could not be read or matched.
  ASSERT_THAT(err, IsOk());
  ASSERT_TRUE(err->Error.has_value());
  EXPECT_EQ(err->Error->Code, -32601);

  // A notification before the answer, as an event stream delivers them.
  auto batch = pickRPCResponse(
      R"([{"jsonrpc":"2.0","method":"notifications/progress","params":{}},"junk",{"jsonrpc":"2.0","id":7.0,"result":true}])", 7);
  ASSERT_THAT(batch, IsOk());
  EXPECT_EQ(batch->Result, "true");
  EXPECT_THAT(pickRPCResponse(R"([{"jsonrpc":"2.0","id":8,"result":1}])", 7), HasMessage("批响应里没有 id=7"));
  EXPECT_THAT(pickRPCResponse("[1,", 7), HasMessage(HasSubstr("解析批响应失败：")));
  EXPECT_THAT(pickRPCResponse(R"({"jsonrpc":"2.0","id":8,"result":1})", 7), HasMessage("响应 ID 不匹配：期望 7 得到 8"));
  // Without an id the message ends after 得到, with nothing in the place of the received id.
  EXPECT_THAT(pickRPCResponse(R"({"jsonrpc":"2.0","result":1})", 7), HasMessage("响应 ID 不匹配：期望 7 得到 "));

  // The two Chinese characters take three bytes each, which separates counting by characters from
  // counting by bytes. Head and tail together ask for 120 characters of the 116, so they overlap
  // by four, and the quote in the tail is escaped.
  std::string garbage = "<html>" + std::string(100, 'x') + "末尾\"</html>";
  auto bad = pickRPCResponse(garbage, 7);
  EXPECT_THAT(bad, HasMessage(HasSubstr("解析响应失败：")));
  // 116 characters in 120 bytes: the first 80 with a mark, the last 40.
  EXPECT_THAT(bad, HasMessage(HasSubstr("（120 字节，开头 \"<html>" + std::string(74, 'x') + "…\" 结尾 \"" +
                                        std::string(30, 'x') + "末尾\\\"</html>\"）")));
  // A text that fits in the head leaves the tail empty.
  EXPECT_THAT(pickRPCResponse("short", 7), HasMessage(HasSubstr("（5 字节，开头 \"short\" 结尾 \"\"）")));
  // A member of the wrong type is a malformed response.
  EXPECT_THAT(pickRPCResponse(R"({"jsonrpc":"2.0","id":7,"error":{"code":"x","message":"m"}})", 7),
              HasMessage(HasSubstr("解析响应失败：")));
}

TEST(McpWire, AnAnswerEndsTheStreamOnceItsEventIsComplete) {
  // The watch is handed the entire body so far on each call, not just the new bytes. The first
  // event is complete but has no id, so it does not end the wait.
  sseAnswerWatch watch(7);
  std::string body = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n";
  EXPECT_FALSE(watch.answered(body));
  body += "data: {\"jsonrpc\":\"2.0\",\"id\":7,";
  EXPECT_FALSE(watch.answered(body));
  // The JSON is whole now, but the blank line that closes the event has only its carriage return;
  // the answer counts once the newline arrives.
  body += "\"result\":{}}\r\n\r";
  EXPECT_FALSE(watch.answered(body));
  body += "\n";
  EXPECT_TRUE(watch.answered(body));

  sseAnswerWatch other(8);
  EXPECT_FALSE(other.answered(body));
}

TEST(McpWire, EnvelopesAndIds) {
  // The params are inserted as JSON text. Without an id the member is left out altogether, which
  // in JSON-RPC marks a notification that gets no reply.
  EXPECT_EQ(mcpEnvelope("tools/list", 3, "{}"), R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{}})");
  EXPECT_EQ(mcpEnvelope("notifications/initialized", std::nullopt, "{}"),
            R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  // Only the step of one is checked, because earlier calls in the same process may already have
  // taken numbers.
  int64_t a = nextMCPRequestID();
  EXPECT_EQ(nextMCPRequestID(), a + 1);
}

}  // namespace
}  // namespace tevako::kernel::tool::capability::internal
