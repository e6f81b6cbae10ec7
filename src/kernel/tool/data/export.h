// The export tool: turns an existing site file (often an artifact holding a
// long list) into another file without the content passing through the
// model — copied unchanged, re-indented as JSON, or written as a Markdown
// table — or embeds the whole source text into an existing draft at one
// marked place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::data {

// Runs one exportfile call on the store the dispatcher opened for it. `args`
// are src, dest, as and marker (missing ones empty). Returns the one-line
// confirmation or the failure the model reads; nothing is written when a
// check or read fails.
core::Result<std::string> exportFile(Env* e, const localfs::Store& st, const std::vector<std::string>& args);

// The mode: "copy", "json" or "table" as given; otherwise from dest's
// extension and whether the content is JSON (".md" → table, ".json" →
// json), else copy.
std::string inferExport(std::string_view dest, std::string_view as, std::string_view content);

// The content transformed for the mode.
core::Result<std::string> applyExport(std::string_view mode, std::string_view content);

// A JSON list as a Markdown table (columns: the objects' keys, sorted); a
// JSON value that is no list as a fenced json block.
core::Result<std::string> jsonToMarkdown(std::string_view content);

// The JSON re-encoded with two-space indent, sorted keys and the numbers as
// written, ending in a newline.
core::Result<std::string> exportJSON(std::string_view content);

// The embed destination: a cleaned path under "草稿/" ending in .html, .htm
// or .md, or the refusal.
core::Result<std::string> embedDest(std::string_view dest);

core::Result<std::string> embedFile(Env* e, std::string_view src, std::string_view dest, std::string_view marker,
                                    const localfs::Store& st);

}  // namespace tevako::kernel::tool::data
