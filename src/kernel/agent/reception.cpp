/*
 * Composes the reception's system instruction from the agents listed for the current environment.
 * The role table and the numbered dispatch rules are built as text and spliced into the reception
 * prompt. Both depend on the same listing, so the rule about outside tools appears only when
 * exttool is listed.
 */
#include "kernel/agent/reception.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "kernel/agent/prompts.h"
#include "kernel/agent/registry.h"

namespace tevako::kernel::agent {

namespace {

constexpr std::string_view kExtCall = "exttool";

constexpr std::string_view kRuleChat =
    "若闲聊、补画像、记住或忘掉 → 交给 guide。同一句还有要改、要查或要执行的，任务继续往下。"
    "若清缓存或清对话 → 程序已清掉上轮带入；没有新任务就告诉用户已清。";
constexpr std::string_view kRuleDamaged =
    "若文件被改坏、内容异常、文件不见了、用户说\"文件坏了\"\"损坏了\"\"不对\"\"恢复一下\"\"还原\"\"丢了\"\"不见了\" → "
    "直接派给 local，request 写明哪个文件、要恢复。local 会用 restorefile 自动从版本库、快照表或历史对话找回最近一份完整内容并写回磁盘。";
constexpr std::string_view kRuleOutside =
    "若要操作本机其它软件、桌面窗口、第三方平台，或角色表里 exttool 那行写到的能力 → 交给 exttool，不要交 architect。"
    "站内页面和文件仍归 local，本站后台数据仍归 api。同一句还要改站内文件或查后台 → 交给 plan。";
constexpr std::string_view kRuleClearRoute =
    "若取数后落盘、把 JSON 或 CSV 转成表格、改多个页面，或全站改配色、字体、间距 → 路线已经明确，交给 plan，不要交 architect。"
    "只改一个文件里的文字、链接或图片地址 → 直接派给 local，不要交 plan。";
constexpr std::string_view kRuleUnclear =
    "若做法真不清楚、有多种结构可选、只认可一部分，或用户否定方案 → 整句交给 architect。否定时收尾写否定。";
// The braces take the number of the unclear-method rule, so this text must go through format
// before use.
constexpr std::string_view kRuleApprovedFmt =
    "若待确认方案被整份点头，或原话已要求按该方案生成、发布、执行 → 方案原文交给 plan。只认可一部分回到第 {} 条。";
constexpr std::string_view kRuleOneRole =
    "若做法已写死，且只动一个角色 → 直接派给那个角色。查后台 → api。改本机文件、撤销或恢复损坏的文件 → local。"
    "只要图 → paint。只建一个定时任务 → schedule。全站同一句话算一件事。";
constexpr std::string_view kRuleSeveralRoles =
    "若做法已写死，但多个角色、多个不同页面，或先查后台再改文件 → 交给 plan。不要让 plan 补做法。";
constexpr std::string_view kRuleHandBack =
    "若执行交回牵动更多页、缺权限或缺数据 → 做法要改交 architect；做法仍是原句交 plan。不要再派给刚才那个角色。";
constexpr std::string_view kRuleNewTask =
    "若这句是一件新任务 → 按这句派，不要问插队、继续、放弃或先搁着。旧清单不要自动做完。"
    "用户明确说继续或接着做，才交给 plan 接旧单。若取消这批 → 交给 plan。";

}  // namespace

std::string roleTable(tool::Env* e) {
  const std::vector<Spec> listed = Listed(e);
  // Holds the calls that have no row yet. Writing a row removes its call, which is how the second
  // pass below knows what is left.
  std::set<std::string, std::less<>> unwritten;
  for (const Spec& s : listed) unwritten.insert(s.Call);
  std::string out = "调用 | 角色 | 职责\n";
  auto line = [&](const Spec& s) {
    out += fmt::format("{} | {} | {}\n", s.Call, s.Name, DescOf(e, s));
    unwritten.erase(s.Call);
  };
  // Agents named in the fixed order come first, and a name that is not currently listed simply
  // yields no row.
  for (std::string_view call : kRoleOrder) {
    for (const Spec& s : listed) {
      if (s.Call == call) line(s);
    }
  }
  // Listed agents missing from the fixed order still get a row, at the end and in listing order,
  // so a newly registered agent is not lost.
  for (const Spec& s : listed) {
    if (unwritten.contains(s.Call)) line(s);
  }
  // Drops the last line break. The heading guarantees that there is one, even when no agent is
  // listed.
  out.pop_back();
  return out;
}

std::string dispatchRules(bool withOutsideTools) {
  std::vector<std::string> rules = {std::string(kRuleChat), std::string(kRuleDamaged)};
  if (withOutsideTools) rules.emplace_back(kRuleOutside);
  rules.emplace_back(kRuleClearRoute);
  // The approved-scheme rule points back at the unclear-method rule, whose
  // number moves with the outside-tools rule.
  const size_t unclear = rules.size() + 1;
  rules.emplace_back(kRuleUnclear);
  // With outside tools four rules precede the unclear-method rule, so the reference reads 5;
  // without them it reads 4. Inserting a rule earlier shifts it automatically.
  rules.push_back(fmt::format(fmt::runtime(kRuleApprovedFmt), unclear));
  rules.emplace_back(kRuleOneRole);
  rules.emplace_back(kRuleSeveralRoles);
  rules.emplace_back(kRuleHandBack);
  rules.emplace_back(kRuleNewTask);
  std::string out;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += "\n";
    // Numbers are given by final position, so the list runs to 10 with the outside-tools rule and
    // to 9 without it.
    out += fmt::format("{}. {}", i + 1, rules[i]);
  }
  return out;
}

std::string ReceptionInstruction(tool::Env* e) {
  // Only these three keys are filled. The shared role variables are not included, so a placeholder
  // such as {{CHOICE}} in the reception file would stay as written.
  PromptVars vars;
  vars.emplace("OFF_TOPIC", std::string(kOffTopic));
  vars.emplace("ROLE_TABLE", roleTable(e));
  vars.emplace("DISPATCH_RULES", dispatchRules(listsCall(Listed(e), kExtCall)));
  return fillPrompt("reception", vars);
}

}  // namespace tevako::kernel::agent
