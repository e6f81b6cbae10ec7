// The capability catalogue: the fixed list of named tool groups from which
// an executor agent's tools are chosen. Each capability has a Chinese
// label, alias words by which the model or the planner may name it, the
// executor role that runs its tools, and one line of advice for the prompt.
//
// Three kinds of entries, in this order: six groups of local workspace
// tools (executor "local"), one group per back-office module (executor
// "api", modules in byte order), and three executor swaps without tools
// ("paint", "schedule", "exttool": asking for one means the work must go to
// that agent). The tools of each group come from the tool catalogue
// (kernel/catalog): a local tool's capability and a back-office function's
// module are traits of its row there.
//
// The catalogue is built once per process on first use, under a once-guard,
// and read-only afterwards: every function here is safe from any thread.
// Pointers and references into it live for the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/work/capability.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::tool::capability {

// Capabilities the algorithms single out by name.
inline constexpr std::string_view kCapPageRead = "page-read";
using kernel::work::kCapFileManage;
using kernel::work::kCapPageEdit;
inline constexpr std::string_view kCapShell = "shell";
inline constexpr std::string_view kCapBrowse = "browse";
inline constexpr std::string_view kCapPortrait = "portrait";
inline constexpr std::string_view kCapExtTool = "exttool";

// One catalogue entry.
struct Capability {
  std::string Name;                  // unique, lower-case ASCII ("page-edit", "quoteitem")
  std::string Label;                 // short Chinese label ("改页面")
  std::vector<std::string> Aliases;  // words that name it, in display order
  std::vector<std::string> Tools;    // tool names it grants, in display order; none for a swap
  std::string Exec;                  // "local", "api" or the swap role
  std::string Prompt;                // one line of advice; may be empty

  bool operator==(const Capability&) const = default;
};

// The whole catalogue (24 entries), in catalogue order.
const std::vector<Capability>& Capabilities();

// The name of the capability whose tools hold exactly `tool` (case kept, no
// trimming); "" for readartifact, listtools and any name outside the
// catalogue.
std::string CapabilityOfTool(std::string_view tool);

// Resolves free text to one capability, or null. Blank text finds nothing.
// The exact match wins: the trimmed text lower-cased equals a Name, or the
// trimmed text equals a Label (first in catalogue order). Failing that, the
// longest alias (in characters) that hits the trimmed text by the key-word
// test (moduleKeyHit) wins; on a tie the first in catalogue and alias order.
const Capability* FindCapability(std::string_view text);

// The exact match alone (no aliases), or null.
const Capability* exactCapability(std::string_view text);

// True when the text, trimmed and lower-cased, is a Name.
bool ValidCapability(std::string_view text);

// The Name the text stands for, or "": the text trimmed and lower-cased;
// blank gives ""; the exact match gives its Name; else the first capability
// with an alias equal to the text ignoring case. No word matching.
std::string CanonicalCapName(std::string_view text);

// The prompt section for the named capabilities: "# 当前能力", one line
// "- name（label）" (with "：" + prompt when there is one) per name that is
// exactly a Name, in the given order, and the closing hint. "" when no name
// is in the catalogue.
std::string CapPrompt(const std::vector<std::string>& names);

// The catalogue as three lines: "本地：", "后台：" and "换角色：", each
// followed by its entries as "name（label）" joined by "、".
std::string CapabilityTable();

}  // namespace tevako::kernel::tool::capability
