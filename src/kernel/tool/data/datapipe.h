// The datapipe tool: one call takes a whole table from a site file (JSON,
// CSV, Markdown or HTML table) or a paged outside list, appends further
// local tables, fills missing details per row, filters, removes duplicates,
// sorts, groups and selects columns, writes the result under "草稿/" or
// "工件/" and answers with a short result card. The table never passes
// through the conversation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/data/read.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::data {

// The fourteen arguments, in the order of the tool's parameter list.
inline constexpr size_t kPipeArgs = 14;

// Runs one datapipe call on the store the dispatcher opened for it. `args`
// are the fourteen texts as the model wrote them (missing ones empty):
// src, select, where, group, sort, as, dest, list, list_args, fill, key,
// fill_fields, more, distinct. Returns the result card or the failure the
// model reads. Nothing is written unless every check and read passed.
core::Result<std::string> dataPipe(Env* e, const localfs::Store& st, const std::vector<std::string>& args);

// ---- Helpers of the call ----

// Whether src names the previous step's product ("上一项", "prior" in any case).
bool pipeSrcIsPrior(std::string_view src);
// A work-item reference as a path under "草稿/" or "工件/", or "".
std::string pipeWorkFile(std::string_view ref);
// The current work item's files: inputs then refs, each once.
std::vector<std::string> pipeWorkFiles(const Env* e);
// The paths of more: split at "," and "，", trimmed, blanks dropped.
std::vector<std::string> splitPipeMore(std::string_view more);
// The cleaned destination, or the refusal.
core::Result<std::string> pipeDest(std::string_view dest);

// The counts of one call for its result card.
struct pipeCounts {
  size_t source = 0;
  size_t beforeMerge = 0;
  size_t output = 0;
  size_t listRows = 0;
  int filled = 0;
  size_t dupes = 0;
  std::vector<std::string> failed;
};

std::string pipeCard(std::string_view source, const pipeCounts& n, const pipeCols& cols, std::string_view sparse,
                     std::string_view dest);
std::string pipeFailText(const std::vector<std::string>& keys);
std::string pipeClipKey(std::string_view key);

}  // namespace tevako::kernel::tool::data
