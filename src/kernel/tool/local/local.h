// The entry of every local tool call and its dispatcher.
//
// Local takes a model's call (a name and a map of text arguments), turns
// the arguments into the positional list of the tool's catalogue row,
// opens the site store for this one call (tagged with the turn) and hands
// the call to runLocalCall, which checks the arguments, normalises the path
// argument and runs the tool. The store is closed before Local returns, on
// every way out.
//
// Runs on the turn's thread; a null Env is accepted (nothing is opened then:
// "没有站点目录").
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::local {

// Carries out one call of a local tool. On failure the error's text is what
// the model reads. The tool's own text and error come back unchanged.
core::Result<std::string> Local(Env* e, const llm::ToolCall& call);

// True when a row of the local catalogue is named exactly `name`.
bool IsLocal(std::string_view name);

// The dispatcher: `openErr` is the error of opening the store (null when it
// opened), `args` the positional list in row order. Refuses an unknown
// name ("没有这项本地功能：%s") and blank required arguments before anything
// else, runs the tools that need no store, then returns the open error,
// tags the store, normalises the path argument and runs the tool. A tool
// whose path is normalised gets the spelling the model wrote appended as
// the last value of the list.
core::Result<std::string> runLocalCall(Env* e, const core::Error* openErr, std::string_view name,
                                       std::vector<std::string> args, localfs::Store& store);

// The refusal for required parameters that are blank after trimming (the
// new text "next" of a replacement may be empty), as an advice text naming
// them in row order; success when none is missing.
core::Status missingLocalArg(const llm::ToolSpec& spec, const std::vector<std::string>& args);

// For a local write whose body argument is "content" and blank: the refusal
// when "_saved" (first) or "_omit" holds text, the placeholders that the
// history compaction leaves in shortened calls. Success otherwise.
core::Status rejectStrayWriteArgs(std::string_view id, std::string_view name,
                                  const std::map<std::string, std::string>& args);

// The decoded, trimmed path; a top folder joined to the rest by "--"
// ("草稿--a--b") becomes a folder ("草稿/a--b"): only the first "--" changes.
std::string normalizeDashPath(std::string_view path);

// The site path of a folder made from a parent and a name: the name alone
// for an empty or "." parent, else parent + "/" + name (both trimmed).
std::string mkdirRel(std::string_view parent, std::string_view name);

// The mkdir tool on the rewritten arguments (parent, name): "已新建目录 "
// or "目录已存在，未新建：" followed by the folder's site path; the store's
// errors unchanged. A new folder is recorded as a changed path.
core::Result<std::string> makeDir(Env* e, const std::vector<std::string>& args, const localfs::Store& store);

// Rewrites mkdir's (parent, name) so that a name written "草稿--活动" makes
// 草稿/活动.
void rewriteMkdirArgs(std::vector<std::string>& args);

}  // namespace tevako::kernel::tool::local
