/*
 * Loads the embedded prompt files and fills their placeholders. loadSharedPrompts builds one
 * process-wide map of shared parts, and rolePrompt later fills an agent's own file from it, so
 * loading has to come first. There is no lock on the map; it must not be reloaded while others
 * read it.
 */
#include "kernel/agent/prompts.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/embedded.h"

namespace tevako::kernel::agent {

namespace {

constexpr std::string_view kRejectReplan =
    "用户否定上一方案（request 写明否定，或用户说不对、改回去、用错了）：先 correct，再按否定意见重出。"
    "禁止照搬旧经验、旧步骤、旧编号。交回时写「已 correct 清理」。没有否定不要调用 correct。";

PromptVars& vars() {
  static PromptVars v;
  return v;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value containing its own placeholder cannot
  // loop forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string mustPromptFile(std::string_view name) {
  std::string path = "prompts/" + std::string(name);
  std::optional<std::string_view> data = core::embedded::find(path);
  if (!data) {
    // The prompts are compiled into the program; a missing one means a
    // broken build, and no agent could run correctly without it.
    std::string msg = "缺少提示词文件 " + path + "：程序内嵌目录里没有这个文件\n";
    std::fputs(msg.c_str(), stderr);
    std::abort();
  }
  std::string_view text = *data;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::string(text);
}

std::string fillText(std::string text, const PromptVars& values) {
  // The map is walked in key order. A placeholder brought in by a value is therefore filled only
  // if its key sorts later.
  for (const auto& [key, value] : values) replaceAll(text, "{{" + key + "}}", value);
  return text;
}

std::string fillPrompt(std::string_view base, const PromptVars& values) {
  return fillText(mustPromptFile(std::string(base) + ".md"), values);
}

void loadSharedPrompts() {
  std::string choice = mustPromptFile("shared_choice.md");
  std::string bound = mustPromptFile("shared_exec_bound.md");
  std::string handoff = mustPromptFile("shared_handoff.md");
  // CHOICE sorts before EXEC_HANDOFF, so a {{CHOICE}} inside this part would be left unfilled by
  // the later pass; it is filled here instead. This needs choice intact, so the move comes
  // afterwards.
  std::string execHandoff = fillText(mustPromptFile("shared_exec_handoff.md"), {{"CHOICE", choice}});
  PromptVars& v = vars();
  // emplace keeps an existing entry, so without clearing, a second load would leave the old texts
  // in place.
  v.clear();
  v.emplace("REJECT_REPLAN", std::string(kRejectReplan));
  v.emplace("CHOICE", std::move(choice));
  v.emplace("EXEC_BOUND", std::move(bound));
  v.emplace("EXEC_HANDOFF", std::move(execHandoff));
  v.emplace("HANDOFF", std::move(handoff));
}

const PromptVars& roleVars() { return vars(); }

std::string rolePrompt(std::string_view call) { return fillPrompt(call, vars()); }

}  // namespace tevako::kernel::agent
