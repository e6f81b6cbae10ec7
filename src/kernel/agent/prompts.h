// The agents' system instructions: Markdown files of the embedded folder
// "prompts", filled with variables.
//
// A placeholder is a key of upper-case letters and underscores between
// double braces ("{{EXEC_HANDOFF}}"). Filling replaces every occurrence of
// the placeholder of each given key; a placeholder without a variable stays
// as it is.
//
// Four shared parts are spliced into several agents' files through the
// role variables, so that every agent speaks one hand-back contract:
//   REJECT_REPLAN  a fixed text: what to do when the user rejects a plan
//   CHOICE         shared_choice.md (the choice block the program reads)
//   EXEC_BOUND     shared_exec_bound.md
//   EXEC_HANDOFF   shared_exec_handoff.md, its own {{CHOICE}} filled
//   HANDOFF        shared_handoff.md
// loadSharedPrompts reads them once during start-up (Init, before any agent
// is registered); afterwards they are read-only and read without locks.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tevako::kernel::agent {

// Variables of a filling: key (without braces) → text.
using PromptVars = std::map<std::string, std::string, std::less<>>;

// The file "prompts/<name>" of the embedded folder with all trailing "\n"
// removed (leading white space and inner blank lines stay). A missing file
// is a fault of the build: the program stops with "缺少提示词文件
// prompts/<name>：<why>" on standard error.
std::string mustPromptFile(std::string_view name);

// `text` with "{{KEY}}" replaced by its text at every occurrence, for
// every key of `vars`, one key after another on the text as the previous
// key left it. Placeholders of other keys stay.
std::string fillText(std::string text, const PromptVars& vars);

// mustPromptFile("<base>.md") with "{{KEY}}" replaced by its text for every
// key of `vars`, one key after another on the text as the previous key left
// it.
std::string fillPrompt(std::string_view base, const PromptVars& vars);

// Reads the shared parts and builds the role variables. Start-up only
// (Init); the program stops when a part is missing.
void loadSharedPrompts();

// The role variables (empty before loadSharedPrompts).
const PromptVars& roleVars();

// fillPrompt of the call name with the role variables: the instruction of
// the registered agent with that call name.
std::string rolePrompt(std::string_view call);

}  // namespace tevako::kernel::agent
