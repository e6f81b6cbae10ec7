// The runps tool: a short PowerShell script, written by a model, run in the
// site folder. What keeps it in bounds: a fixed table of refused constructs
// (tables().psDeny) screened on the comment-free text, a size limit of
// 80,000 characters, a time limit of 120 seconds and an output limit of
// 1 MiB; and, since a screen of words is no boundary, the run itself is
// confined by bubblewrap: the site folder is the only writable place, the
// system is read-only, there is no home folder and no network, and the
// script dies with the program. Without a working sandbox nothing runs.
//
// Runs are not serialised; each has its own temporary script file in this
// process's private temporary folder, removed on every way out.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::capability {

// The kind of a script that ran and failed; its payload psOutput carries
// what the script printed before it failed.
inline constexpr core::ErrorKind kErrScriptFailed{"脚本失败"};
struct psOutput {
  std::string Text;
};

// Runs the script with "pwsh" of the search path, in the site folder, under
// the Env's context. The answer is standard output (trimmed, cut at 1 MiB
// with "\n…（输出过长已截断）"), or "脚本已结束，没有标准输出。…" when there is
// none. Errors, in the order they are checked: "没有站点目录"; "脚本超过 %d
// 字（当前 %d）…"; a screening refusal + "。改用不在禁令里的命令…"; "站点目录无效：%v"
// (also for a folder whose path holds a line break or another control
// character, which could end the prologue's quoting); "本机没有 PowerShell";
// a sandbox that cannot be set up; "无法写临时脚本：%v"; "无法启动 PowerShell：%v";
// the context's error; "脚本超时（2m0s），已结束"; and kErrScriptFailed
// ("脚本失败：" + the first line of standard error, or the exit status) with
// the output as psOutput.
core::Result<std::string> runPS(Env* e, std::string_view script);

// The refusal message of the screening, or "" when the script may run:
// "脚本是空的" for a script of comments and blanks, the first matching row of
// the deny table, then "禁止 UNC 路径" for two backslashes in a row.
std::string denyPSScript(std::string_view script);

// The script without block comments ("<#" … "#>", an unclosed one to the
// end) and line comments (a "#" outside quotes ends the line's kept part),
// each kept line followed by a line feed.
std::string stripPSComments(std::string_view script);

// The path of "pwsh" on the search path, or an error.
core::Result<std::string> lookPowerShell();

}  // namespace tevako::kernel::tool::capability
