// Alias candidates: phrases that made semantic search load a capability,
// remembered per work item and, once the item is done, written to the site's
// Markdown file "待办任务/能力别名候选.md" for the developers, who may add
// them to the capability aliases. The file only grows; the program never
// removes a line, and a line the file already holds is not written again.
#pragma once

#include <string_view>

#include "kernel/tool/capability/capsearch.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::capability {

// Phrases longer than this many characters are not remembered.
inline constexpr size_t kAliasPhraseMax = 20;
// The candidates file, relative to the site folder.
inline constexpr std::string_view kAliasFolder = "待办任务";
inline constexpr std::string_view kAliasFile = "待办任务/能力别名候选.md";

// Remembers the hit for the current item of the live work list as the line
// phrase, capability, score (two decimals) and model joined by tabs, in
// SemanticHits under the item's id. Nothing without an Env or a State, for
// a phrase over 20 characters, or without a current item with an id.
void noteSemanticHit(Env* e, std::string_view phrase, std::string_view model, const capScore& top);

// Takes the item's remembered hits out of SemanticHits (in every case) and
// appends the ones the file lacks as "- phrase → capability（相似度 …，
// model，date）" lines, starting a blank or missing file with its header.
// Writes nothing in a time-job run, without a site folder, or when no line
// is new. The file is replaced whole and atomically; a failure to read an
// existing file or to write is traced ("别名候选写入失败") and leaves the
// file as it was.
void flushAliasCandidates(Env* e, std::string_view itemID);

}  // namespace tevako::kernel::tool::capability
