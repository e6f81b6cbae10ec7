// The MCP client: remote tool servers of the operator's settings, reached
// over the streamable HTTP transport (JSON-RPC 2.0 in POST requests, each
// reply plain JSON or an event stream).
//
// Each Env connects every configured server once (a handshake and one tool
// listing, bounded together by 8 seconds) and keeps it for its life in its
// pool (Env::mcpPool); a server that failed is tried again at the next use,
// except one that refused the client as unauthorised, which that pool never
// contacts again. Each tool is offered under a generated name
// "mcp_<server>_<tool>" and a call of such a name becomes one "tools/call"
// request, bounded by the turn's context and 120 seconds.
//
// Thread-safety: the pool's lock guards its server list and is never held
// during network traffic; two callers of one Env may connect the same
// server at once (the first to finish is kept). A server's session id is
// guarded by a lock of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::capability {

// Every generated MCP tool name begins with this.
inline constexpr std::string_view kMCPToolPrefix = "mcp_";

// The tools of every connected server, servers in the order they connected
// and tools in the server's order, after connecting the configured servers
// that are not yet connected. Names longer than 128 bytes are not offered.
// Empty for a null Env or one without configured servers. Connection
// failures are only reported through the trace hook (title "MCP").
std::vector<llm::ToolSpec> MCPToolSpecs(Env* e);

// Runs a call of a generated name (the call's id is not used): connects as
// MCPToolSpecs does, picks the server by the longest safe-name prefix and
// sends "tools/call" with every argument as a JSON string. The joined text
// of the reply's text items, masked for credentials, or "工具 <name>
// 执行完成，但没有输出". Errors: "没有执行环境", "不是 MCP 工具：%s", "没有这个
// MCP 工具：%s", the tool's own failure ("MCP 工具 %s 执行出错：%s") and the
// wire's failures ("MCP Server 返回 HTTP %d：%s", "MCP 错误 %d：%s", …).
core::Result<std::string> RunMCPTool(Env* e, const llm::ToolCall& call);

}  // namespace tevako::kernel::tool::capability
