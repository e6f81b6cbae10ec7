/*
 * Turns a window tool's call into an ordered list of values and passes it, with the tool's name,
 * to the LocalExtra hook. The spec table serves twice: it is what the model is offered, and the
 * order of a row's parameters fixes the order of the values the hook receives.
 */
#include "kernel/tool/work/ui.h"

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/catalog/catalog.h"

namespace tevako::kernel::tool::work {

namespace {

core::Error noSuchUI(std::string_view name) { return core::Error(fmt::format("没有这项界面功能：{}", name)); }

}  // namespace

const std::vector<llm::ToolSpec>& UISpecs() {
  // The descriptions tell the reception to act itself: handing a window
  // change to a child agent would only lose it.
  static const std::vector<llm::ToolSpec> specs = {
      {std::string(catalog::kSetLang), "切换本地程序界面语言。用户要中文或英文界面时直接调用，不交给子角色。",
       {{"lang", "中文或 en", false, ""}}},
      {std::string(catalog::kSetTheme), "切换本地程序界面风格。用户要换界面风格时直接调用，不交给子角色。",
       {{"theme", "风格名", false, ""}}},
      {std::string(catalog::kSwitchSite), "切换已保存的管理站点。用户要换已登录的站点时直接调用，不交给子角色。",
       {{"index", "序号，从 0 开始", false, ""}}},
  };
  return specs;
}

core::Result<std::string> UI(Env* e, const llm::ToolCall& call) {
  const llm::ToolSpec* spec = nullptr;
  for (const llm::ToolSpec& s : UISpecs()) {
    if (s.Name == call.Name) spec = &s;
  }
  if (!spec) return noSuchUI(call.Name);

  std::vector<std::string> values;
  for (const llm::ToolParam& p : spec->Params) {
    auto it = call.Args.find(p.Name);
    values.push_back(it == call.Args.end() ? std::string() : it->second);
  }
  // The emptiness test guards values[0] should a row without parameters be added; such a row would
  // be refused here.
  if (values.empty() || core::text::trim(values[0]).empty()) return core::Error("参数不足");
  if (!e || !e->LocalExtra) return core::Error("窗口未接上这项界面功能");

  TEVAKO_ASSIGN_OR_RETURN(LocalExtraReply reply, e->LocalExtra(call.Name, values));
  // A hook that does not know the name answers without an error, so Handled has to be read before
  // Text.
  if (!reply.Handled) return noSuchUI(call.Name);
  return reply.Text;
}

}  // namespace tevako::kernel::tool::work
