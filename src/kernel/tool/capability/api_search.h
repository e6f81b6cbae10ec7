// Searching the back-office functions by key word for the listtools tool,
// when what an executor asks for is neither a capability nor a tool name:
// the back-office executor gets up to twelve matching functions at once,
// the generic executor the one or two capabilities that hold them. The
// search looks first in the modules the key word names, then in function
// names and descriptions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::capability {

// At most this many functions of one named module lead the search result.
inline constexpr size_t kSearchModuleShare = 11;
// At most this many functions are loaded by one keyword search.
inline constexpr size_t kSearchLoadMax = 12;
// At most this many bound tools are listed.
inline constexpr size_t kListToolsMax = 30;

// The answer of a load that may not apply: Handled false means the caller
// goes on to its next way of finding a capability.
struct LoadReply {
  std::string Text;
  bool Handled = false;
};

// The functions for a key word, each once: the functions of the modules
// the key word names (apiModulesOf, at most 11 of each) interleaved — the
// first of every module, then the second, … — followed, in catalogue
// order, by every function whose name or description contains the key word
// (trimmed, ignoring case; an empty key word matches every function).
std::vector<llm::ToolSpec> searchAPITools(std::string_view keyword);

// The function whose name equals the trimmed text ignoring case, if any.
std::optional<llm::ToolSpec> exactAPITool(std::string_view text);

// For an executor other than exec and local: makes the first 12 hits of
// searchAPITools callable (APILoaded) and lists them with descriptions cut
// to 60 characters, handled. Without a hit: the reply "全部后台接口里没有
// 匹配「…」的。…", not handled, nothing loaded.
LoadReply loadAPITools(Env& e, std::string_view keyword);
// loadAPITools' reply alone.
std::string LoadAPITools(Env& e, std::string_view keyword);

// For the generic executor: the capabilities holding the hits (the exact
// function when the key word names one, else the search) are loaded with
// loadCap when there are one or two — a JSON refusal of a load is the reply
// at once — or named without loading when there are three or more. No
// capability: not handled, empty reply.
LoadReply loadToolCaps(Env& e, std::string_view role, std::string_view keyword);

// The bound tools whose name or description contains the key word (trimmed,
// ignoring case; all when empty), at most 30, one line each with the
// description cut to 60 characters, under "当前可调用：". Without a line:
// "没有匹配的已绑定工具。" for an empty key word, else the hint to hand the
// item back.
std::string ListTools(std::string_view keyword, std::span<const llm::ToolSpec> specs);

}  // namespace tevako::kernel::tool::capability
