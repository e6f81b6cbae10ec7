// List paging: when a list tool answers with one page of a longer list, the
// environment fetches the remaining pages itself and hands the model one
// stitched list, so that the model never pages by hand.
//
// Paging never turns a good first answer into a failure: a later page that
// fails, is not a list or is empty ends the paging and what was gathered is
// stitched. At most 50 pages are read per list, one after the other.
//
// Stitched lists keep every number as the server wrote it (an id above 2^53
// comes back exactly), and object keys come out sorted.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::data {

// The most pages read for one list (page 1 included).
inline constexpr int kMaxListPages = 50;

// One list answer put back together. `where` is the place the list stood
// ("root", "list", "data" or "data.list"); `object` the decoded top-level
// object (null for "root"); `total` is written as the object's "total".
//   - "root" or no object: the items as a JSON array;
//   - "list": the object's "list" and "total" replaced;
//   - "data": "data" and "total" (also when the answer counted with
//     "count");
//   - "data.list": the "list" and "total" of the object's "data" (a new
//     object when "data" is none).
// An object that is no JSON object gives `{"total":<total>,"list":[]}`.
std::string stitchList(std::string_view where, const core::json::Value* object,
                       std::vector<core::json::Value> items, int64_t total);

// The whole list of a paged catalogue function, after a successful GET
// whose reply was `first`. Page size is the row's PageMax, or the request's
// "page_size" when that is a whole number above 0; a request for a later
// page gathers from page 1. Pages 2 to 50 are requested through the
// ServerExec hook on `c` until the declared total is reached or a page is
// short (or a page fails, is empty or is not a list).
//
// Returns `first` unchanged when the row is not paged, there is no Env or
// no ServerExec hook, or `first` is not a list. Fails only when the page-1
// request of a later-page call fails; the caller then keeps `first`.
core::Result<std::string> drainPagedList(Env* e, const core::Context& c, std::string_view first, const apiFn& row,
                                         const APIRequest& request);

// One outside list call: a tool call in, its answer text out.
using ListCallFn = std::function<core::Result<std::string>(const llm::ToolCall&)>;

// The whole list of an outside (MCP) list tool whose first answer was
// `first`, guided by the paging hints found in the answers. Each further
// call is `call` with a copy of `args` whose page key (the hint's, else
// "page") is the page number and whose "page_size" is the page size, an
// empty call id and the same name. The stitched object carries "page" 1,
// "page_size" and "pages".
//
// Never fails: returns `first` unchanged without a call function, for a bare
// array, an answer that is no list, and an answer that gives no reason to
// page (no hint and a short page, or the total already in hand).
std::string drainMCPPaged(std::string_view first, std::string_view name,
                          const std::map<std::string, std::string>& args, const ListCallFn& call);

// drainMCPPaged with the environment's own outside call (pipeCallMCP) as
// the call function; `first` unchanged when `e` is null.
std::string DrainMCPPaged(Env* e, const llm::ToolCall& call, std::string_view first);

}  // namespace tevako::kernel::tool::data
