// The wire of the MCP client: JSON-RPC envelopes, the two reply forms of
// the streamable HTTP transport (plain JSON and an event stream), matching
// a reply to its request, the generated tool names, the tool parameters
// from an input schema and the request headers from the configuration.
// Pure functions; the client (mcp.cpp) does the traffic.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "httpx/client.h"
#include "kernel/llm/tools.h"

namespace tevako::kernel::tool::capability::internal {

// The protocol version the client speaks and announces.
inline constexpr std::string_view kMCPProtocol = "2024-11-05";
// The largest reply body read; one byte more is refused.
inline constexpr size_t kMCPBodyCap = size_t{64} << 20;

// One JSON-RPC error object.
struct mcpJSONRPCError {
  int64_t Code = 0;
  std::string Message;
};

// One JSON-RPC response; Id and Result keep the raw JSON text ("" when the
// member is absent or null).
struct mcpJSONRPCResponse {
  std::string Id;
  std::string Result;
  std::optional<mcpJSONRPCError> Error;
};

// The request envelope, members in the order "jsonrpc", "id", "method",
// "params"; no id for a notification. `paramsJson` is written JSON.
std::string mcpEnvelope(std::string_view method, std::optional<int64_t> id, std::string_view paramsJson);

// The next request id of the process: 1 first, then one more each call.
// Thread-safe.
int64_t nextMCPRequestID();

// Letters, digits and "_" kept; every other character (one per code point)
// becomes "_", except those before the first kept one, which are dropped;
// "_" trimmed from both ends; "" becomes "srv", a leading digit gets "s_".
std::string mcpSafeIdent(std::string_view s);
// A name of 1 to 128 bytes: first a letter or "_", then letters, digits,
// "_", "-", "." or ":".
bool mcpSafeToolName(std::string_view name);
// "mcp_" + mcpSafeIdent(server's safe name) + "_" + mcpSafeIdent(tool).
std::string mcpToolCallName(std::string_view serverSafeName, std::string_view tool);
// The parameters of an input schema: one per property whose value is an
// object, in the schema's order; "integer" for number and integer,
// "boolean" for boolean, else "string"; required when listed in
// "required". None without properties.
std::vector<llm::ToolParam> mcpSchemaToParams(const core::json::OrderedJson& schema);

// Sets the configured headers (non-empty names, values trimmed and not
// blank; names in canonical form, replacing a header of the same name)
// and, when an "X-Api-Key" or "Authorization" value was given, an
// "Authorization: Bearer <token>" unless the request already has a bearer
// Authorization.
void applyMCPAuthHeaders(httpx::Headers& headers, const std::map<std::string, std::string>& configured);
// Sets `name` to `value`, replacing any header of that name (letter case
// ignored).
void setHeader(httpx::Headers& headers, std::string_view name, std::string_view value);

// Credentials in configured headers travel over plain http only to a
// loopback host (localhost, 127.0.0.0/8, ::1); otherwise a refusal naming
// the server. No header, https or loopback: success.
core::Status refusePlainCredentials(std::string_view url, const std::map<std::string, std::string>& headers);

// True when the error's text holds "未授权" or "-32001".
bool isMCPUnauthorized(const core::Error& err);

// The data payloads of an event stream, in order: events split at blank
// lines (CR LF read as LF), "data:" lines joined by LF, an unnamed line
// after a data line glued to it, each payload trimmed; empty payloads and
// "[DONE]" left out.
std::vector<std::string> parseSSEData(std::string_view body);

// One JSON text from a reply body: the payload of an event stream (the
// Content-Type names text/event-stream, or the trimmed body begins with
// "event:" or "data:"; several payloads become a JSON array), else the
// trimmed body. Errors: "响应为空", "SSE 响应没有 data（%d 字节）".
core::Result<std::string> decodeMCPBody(std::string_view contentType, std::string_view body);

// Whether a raw id means `want`: a number that truncates to it, or a string
// of it in decimal. So 5, 5.0 and "5" all match 5.
bool mcpIDMatch(std::string_view rawID, int64_t want);

// The response to request `want` in `text`: a batch (an array) gives its
// first element that is a response with that id; a single object must
// carry that id. Errors with the client's texts ("解析批响应失败：%v",
// "批响应里没有 id=%d", "解析响应失败：%v（%d 字节，开头 %q 结尾 %q）",
// "响应 ID 不匹配：期望 %d 得到 %s").
core::Result<mcpJSONRPCResponse> pickRPCResponse(std::string_view text, int64_t want);

// Fed an event stream piece by piece, tells once a finished event has
// carried the response to request `want`, so that a server that keeps the
// stream open after answering does not hold the call until its time-out.
class sseAnswerWatch {
 public:
  explicit sseAnswerWatch(int64_t want) : want_(want) {}
  // `body` is everything read so far (growing); true once answered.
  bool answered(std::string_view body);

 private:
  int64_t want_;
  size_t scanned_ = 0;   // bytes of `body` up to the end of the last finished event
  size_t searched_ = 0;  // bytes of `body` already searched for a boundary
  bool done_ = false;
};

}  // namespace tevako::kernel::tool::capability::internal
