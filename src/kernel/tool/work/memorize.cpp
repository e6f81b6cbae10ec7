/*
 * Runs the three memory tools for an agent and boils the arguments of a writing call down to one
 * line of text for a step record. Memorize refuses an unknown name first, then spends one of the
 * turn's changes counted on the Env, and only then hands the arguments to the memory. The
 * parameter names in MemorySpecs and the keys Memorize looks up must stay the same. IsWrite and
 * StepArgs keep no state: one judges a call by its name, the other turns its arguments into text.
 */
#include "kernel/tool/work/memorize.h"

#include <array>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/memory/privacy.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/stale.h"
#include "kernel/tool/tables.h"
#include "kernel/tool/work/portrait.h"

namespace tevako::kernel::tool::work {

namespace {

using core::text::trim;

// Step texts stay short: a step says which file or object, not what it held.
constexpr size_t kStepPart = 60;

// The array order is the order of the parts in the step text, so moving a key changes how new
// steps read.
constexpr std::array<std::string_view, 8> kStepArgKeys = {"path", "parent", "name", "title",
                                                           "old",  "next",   "id",   "slug"};

std::string arg(const std::map<std::string, std::string>& args, std::string_view key) {
  auto it = args.find(std::string(key));
  return it == args.end() ? std::string() : it->second;
}

}  // namespace

const std::vector<llm::ToolSpec>& MemorySpecs() {
  static const std::vector<llm::ToolSpec> specs = {
      {std::string(catalog::kRemember),
       "记住一条以后每轮都该照做、画像五段里没有的长期约定或站点固定情况。一条一句，不超过 200 字。不记一次性任务、正文、凭证和联系方式",
       {{"fact", "一句事实", false, ""},
        {"source", "来源：user 用户明说，answer 追问回答，exec 执行中确认", true, ""}}},
      {std::string(catalog::kForget),
       "用户说「忘掉」某条长期约定时，只删最相近的一条事实。纠正错误做法、要连经验一起清时用 correct，不要用 forget",
       {{"text", "用户要忘掉的内容", false, ""}}},
      {std::string(catalog::kCorrect),
       "用户纠正错误做法时用（用错工具、绑错 uuid、做法不对、给的值是错的等）。按纠正说明删除相关的事实和经验（可多条），回报清理了哪些。清完后按正确做法重做；收尾须重写对话摘要，去掉错误约定。不要只用 forget",
       {{"text", "纠正说明：错在哪里、正确应怎样。尽量带上错误的函数名、uuid、页面或做法关键词", false, ""}}},
  };
  return specs;
}

core::Result<std::string> Memorize(Env* e, const llm::ToolCall& call) {
  const std::string_view name = call.Name;
  if (name != catalog::kRemember && name != catalog::kForget && name != catalog::kCorrect) {
    return core::Error(fmt::format("没有这项功能：{}", name));
  }
  // Without an Env there is no counter, so the limit does not apply. With one, the counts 0, 1 and
  // 2 let a call through and 3 refuses it.
  if (e) {
    if (e->Remembered >= kMemoryChangesPerTurn) {
      return core::Error(fmt::format("本轮记忆最多改 {} 次", kMemoryChangesPerTurn));
    }
    // The attempt counts whatever the memory answers: a failing call
    // repeated would otherwise never stop.
    ++e->Remembered;
  }
  const memory::Memory m = mem(e);
  const core::Context c = ctx(e);
  if (name == catalog::kForget) return m.Forget(c, arg(call.Args, "text"));
  if (name == catalog::kCorrect) return m.Correct(c, arg(call.Args, "text"));
  return m.Remember(c, arg(call.Args, "fact"), arg(call.Args, "source"), Known(e));
}

bool IsWrite(std::string_view name) {
  if (tables().localWriteNames.contains(std::string(name))) return true;
  // A name found in neither table gives a null row and counts as not writing.
  const apiFn* row = findAPI(name);
  return row && core::text::lowerAscii(row->Method) != "get";
}

std::string StepArgs(const std::map<std::string, std::string>& args) {
  const std::string old(trim(arg(args, "old")));
  const std::string next(trim(arg(args, "next")));
  const std::string name(trim(arg(args, "name")));
  const std::string parent = stepPath(arg(args, "parent"));

  std::vector<std::string> parts;
  // A path wins over the pair: when one is given, a parent and a name follow it as parts of their
  // own.
  const bool joined = !parent.empty() && !name.empty() && trim(arg(args, "path")).empty();
  if (joined) parts.push_back(core::text::cut(parent + "/" + name, kStepPart));
  for (std::string_view key : kStepArgKeys) {
    // A lone old stays here among the keys, while a lone next yields no part. With old "A" and
    // next "B" both are skipped here and "A→B" is added after the loop.
    if (key == "next" || (key == "old" && !next.empty())) continue;
    if (joined && (key == "parent" || key == "name")) continue;
    const std::string raw = arg(args, key);
    const std::string v = key == "path" || key == "parent" ? stepPath(raw) : std::string(trim(raw));
    if (!v.empty()) parts.push_back(core::text::cut(v, kStepPart));
  }
  if (!old.empty() && !next.empty()) {
    parts.push_back(core::text::cut(old, kStepPart) + "→" + core::text::cut(next, kStepPart));
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? "，" : "") + parts[i];
  // Masking comes last, so the mask judges the joined text and not single parts.
  return memory::Mask(text);
}

}  // namespace tevako::kernel::tool::work
