// Which capabilities a work item needs, and the tools of the generic
// executor "exec" for it.
//
// InferCaps guesses capability names from the item's words (site files,
// edit verbs, web addresses, fixed word lists and the back-office modules
// the text names); ItemCaps combines them with the item's declared needs
// and what has been loaded, under a limit of four; CapToolNames,
// ExecBoundSpecs and ExecToolNames turn names into the executor's tools.
//
// Pure functions of their arguments and the catalogues, except
// ExecToolNames, which reads the session's live work list.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::tool::capability {

// At most this many inferred or declared capabilities per item (page-read
// beside page-edit not counted).
inline constexpr size_t kItemCapLimit = 4;
// A text longer than this many characters is cut (with "…") before it
// stands in for a work item.
inline constexpr size_t kItemTextMax = 4000;

// True when any of the words occurs in the text.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words);

// Capability names guessed from the item's text, in the order found, each
// once: page-read for a site file or folder named (or a target file set),
// with page-edit when an edit verb is there too; browse, portrait,
// file-manage, page-edit for a conversion to Markdown and shell by their
// words; then the back-office modules the text names.
std::vector<std::string> InferCaps(const kernel::work::WorkItem& item);

// True when the text (lower-cased, not trimmed) is exactly the Name of a
// capability that FindCapability finds and whose executor is local or api.
// Labels, aliases, swaps and texts with blanks around them give false.
bool isDirectCap(std::string_view text);

// The item's capabilities: its direct needs (lower-cased), then the
// inferred names, cut to kItemCapLimit (page-read beside page-edit free);
// page-read and page-edit when nothing is left; then its direct Loaded
// names and the names of `loaded` (may be null) in byte order, unlimited
// and, for `loaded`, untested.
std::vector<std::string> ItemCaps(const std::set<std::string>* loaded, const kernel::work::WorkItem& item);

// readartifact and listtools, plus the tools of every name that is exactly
// a capability's Name.
std::set<std::string> CapToolNames(const std::vector<std::string>& names);

// Every tool the generic executor may be bound to: the local tools (without
// listtools), the back-office functions, then listtools (107 specs).
std::vector<llm::ToolSpec> ExecBoundSpecs();

struct ExecTools {
  std::set<std::string> Names;     // the tools to keep for the next model call
  std::vector<std::string> Caps;   // the capabilities they come from (for CapPrompt)
};

// The generic executor's tools for its next model call: from the live work
// list's current item when it is an "exec" item (not in a direct hand-off),
// else from an item whose task is `text` cut to kItemTextMax characters.
// `e` may be null.
ExecTools ExecToolNames(const Env* e, std::string_view text);

}  // namespace tevako::kernel::tool::capability
