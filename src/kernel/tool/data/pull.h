// Outside lists and detail fill of the datapipe tool: a paged list served by
// an MCP tool pulled page by page (at most 20 calls), and the blank cells of
// each row filled from one detail call per row. Every call passes through
// pipeCallMCP and is retried once, after a cancellable wait, when its answer
// reads as a rate limit. The paging hints are shared with the list paging
// of the tool base.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "kernel/tool/data/read.h"
#include "kernel/tool/data/table.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::data {

// The paging hints of one answer.
struct pipePageHint {
  bool seen = false;        // some hint was found
  int64_t page = 0;         // the page number the answer reports
  std::string pageKey;      // the name it stood under
  int64_t pageSize = 0;     // only values of at least 1
  int64_t total = 0;
  int64_t pages = 0;        // only values of at least 1
  int more = 0;             // 1 more follow, -1 none follow, 0 not said
  int64_t offset = -1;
  std::string offsetKey;

  friend bool operator==(const pipePageHint&, const pipePageHint&) = default;
};

// The most calls of the list tool in one pull.
inline constexpr int kPipeMaxCalls = 20;

// The wait before the one retry after a rate limit; zero or less: no wait.
extern std::chrono::milliseconds pipeRetryWait;

// list_args as an argument map: empty text → no arguments; a JSON object →
// each member's cell text; anything else the advice refusal.
core::Result<pipeArgs> parsePipeListArgs(std::string_view text);
std::string pipeArgString(const core::json::Value& v);

// The hints of an answer text; the empty hint when it is no JSON object.
pipePageHint sniffPipePage(std::string_view text);
std::optional<core::json::Value> decodePipeAnyObject(std::string_view text);
void applyPipePage(pipePageHint& hint, const core::json::Value& object);
void applyPipeNext(pipePageHint& hint, const core::json::Value& object);

// The readings of one value as an integer and as yes/no.
std::optional<int64_t> pipeAsInt(const core::json::Value& v);
std::optional<bool> pipeAsBool(const core::json::Value& v);
// The first name whose value reads as an integer (yes/no), with it.
std::optional<std::pair<std::string, int64_t>> firstPipeInt(const core::json::Value& object,
                                                            const std::vector<std::string_view>& names);
std::optional<std::pair<std::string, bool>> firstPipeBool(const core::json::Value& object,
                                                          const std::vector<std::string_view>& names);

bool pipeWantMore(const pipeArgs& args, size_t gathered, size_t rowsNow, const pipePageHint& hint);
int64_t pipeCurrentPage(const pipeArgs& args, const pipePageHint& hint);
bool pipeUseOffset(const pipeArgs& args, const pipePageHint& hint);
pipeArgs pipeAdvance(const pipeArgs& args, size_t rowsNow, const pipePageHint& hint);

// Whether a call's outcome reads as a rate limit.
bool pipeRateLimited(const core::Result<std::string>& outcome);
// Waits pipeRetryWait; the context's error when it ends first.
core::Status pipeSleep(const core::Context& ctx);
// One outside call with at most one retry after a rate limit.
core::Result<std::string> pipeMCPRetry(Env* e, const std::string& name, const pipeArgs& args);

// The whole outside list: rows and the union of the answers' columns.
core::Result<pipeTable> pipePullList(Env* e, std::string_view name, std::string_view listArgs);

// ---- Detail fill ----

struct pipeFillResult {
  int filled = 0;
  std::vector<std::string> failed;  // key values, "（空）" for a blank key
  pipeCols cols;
};

bool pipeRowNeedsFill(const pipeRow& row, const std::vector<std::string>& fields);
// The detail of an answer as one row with its fields in written order.
core::Result<pipeTable> pipeDetailFields(std::string_view text);
core::Result<pipeTable> pipeFirstObject(const core::json::Value& array);

// Fills the blank cells of the rows in place from one detail call per row
// that needs it. Fails only for a blank key while fill is given.
core::Result<pipeFillResult> pipeFill(Env* e, pipeRows& rows, const pipeCols& cols, std::string_view fill,
                                      std::string_view key, const std::vector<std::string>& fields);

}  // namespace tevako::kernel::tool::data
