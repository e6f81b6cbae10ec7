/*
 * Builds the records of the built-in agents and hands them to the registry, and supplies the tool
 * lists two kinds of agent offer. A record pairs texts and flags with functions: Tools lists what
 * the model may call, Run carries out a call. Init drives it all: capability start-up first, then
 * the shared prompt parts, then one pass over the records that fills in the instruction and
 * registers them. That order is needed because exec's plan note reads the capability table and the
 * instructions are filled from the shared parts.
 */
#include "kernel/agent/agents.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>

#include "kernel/agent/exttool.h"
#include "kernel/agent/init.h"
#include "kernel/agent/prompts.h"
#include "kernel/agent/registry.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/api/entry.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/capability/infer.h"
#include "kernel/tool/capability/init.h"
#include "kernel/tool/capability/paint.h"
#include "kernel/tool/capability/pick.h"
#include "kernel/tool/local/local.h"
#include "kernel/tool/local/route.h"
#include "kernel/tool/local_specs.h"
#include "kernel/tool/work/portrait.h"
#include "kernel/tool/work/timejobs.h"

namespace tevako::kernel::agent {

namespace {

namespace cat = catalog;

// The returned function keeps string views, not strings, so the names passed in must outlive the
// registered agent; the callers here pass catalogue constants. The table lookup happens whenever
// the function is called, and the environment is ignored.
ToolsFn localOnly(std::vector<std::string_view> names) {
  return [names = std::move(names)](tool::Env*) { return localSpecsNamed(names); };
}

// Architect, check, local and plan share this entry point. What sets them apart is the tool list
// they offer, not the function that runs the call.
RunFn localRun() { return [](tool::Env* e, const llm::ToolCall& c) { return tool::local::Local(e, c); }; }

// The fixed part of every agent's record, in registry order; the functions
// and the instruction are set when it is registered.
std::vector<Spec> builtinAgents() {
  std::vector<Spec> out;
  // Eleven matches the add calls below. A twelfth record could make the vector reallocate and
  // invalidate references handed out earlier, so raise the number together with the list.
  out.reserve(11);  // the references below stay valid while the records are filled
  auto add = [&out](std::string call, std::string name, std::string desc) -> Spec& {
    Spec s;
    s.Call = std::move(call);
    s.Name = std::move(name);
    s.Desc = std::move(desc);
    // emplace_back returns a reference into the vector, so the assignments after each add change
    // the stored record and not a copy.
    return out.emplace_back(std::move(s));
  };

  Spec& api = add("api", "后台维护", "站点发布、知识库、报价订单、统计广告、用户权限等服务器接口");
  api.UnderPlan = api.Remember = api.Experience = true;
  api.Tools = [](tool::Env*) { return tool::capability::APIBoundSpecs(); };
  api.Run = [](tool::Env* e, const llm::ToolCall& c) { return tool::api::API(e, c); };

  Spec& architect = add("architect", "架构设计",
                        "实施计划只由这里出：做到什么、不做什么、先后、谁做。不限于建站。不写文件、不执行。部分意见由这里重出整份");
  architect.CanAsk = architect.Remember = architect.Experience = true;
  architect.Tools = localOnly({cat::kReadFile, cat::kPageTree, cat::kReadNode, cat::kFindNode, cat::kSiteMap});
  architect.Run = localRun();

  Spec& check = add("check", "验收", "核对范围、停点、已有内容、发布对象和越界。不改文件、不派下一步、不发布");
  check.Review = true;
  check.Tools = localOnly(
      {cat::kReadFile, cat::kPageTree, cat::kReadNode, cat::kFindText, cat::kFindNode, cat::kReadHTML, cat::kSiteMap});
  check.Run = localRun();

  Spec& exec = add("exec", "通用执行",
                   "按工单所需能力组装的执行者：一项里同时要改本机文件和调服务器接口时用（如软删收费项并改报价页），工单 needs 写能力名");
  exec.UnderPlan = exec.Remember = exec.Experience = true;
  // The bound tools are asked for on each call, unlike the plan note below, which is computed
  // once.
  exec.Tools = [](tool::Env*) { return tool::capability::ExecBoundSpecs(); };
  exec.Run = [](tool::Env* e, const llm::ToolCall& c) { return tool::local::Exec(e, c); };
  // The capability table is fixed once the catalogue is built, so the note
  // is computed here, at registration.
  exec.PlanNote = "needs 从能力表选：" + tool::capability::CapabilityTable();

  Spec& ext = add("exttool", "外部工具", "调用本机挂载的外部工具完成网站文件和后台之外的事，可识别截图");
  ext.UnderPlan = true;
  ext.Tools = extTools;
  ext.Run = runExt;
  ext.Available = extAvailable;
  ext.Brief = extBrief;
  ext.PlanNote = "一行一个动作目标";

  Spec& guide = add("guide", "需求分析", "补全站点画像，追问用户。回复直接给用户");
  guide.ReturnDirect = guide.Remember = true;
  guide.Tools = localOnly({cat::kWritePortrait});
  guide.Run = [](tool::Env* e, const llm::ToolCall& c) { return tool::work::Guide(e, c); };

  Spec& local = add("local", "本地执行",
                    "改本机网页、草稿和文件，可做浏览器排版核验。能恢复被改坏或损坏的文件（restorefile）。"
                    "大文件转换可用 PowerShell（高危命令会拒绝）。不发布，不查后台");
  local.UnderPlan = local.Remember = local.Experience = true;
  local.Tools = [](tool::Env*) {
    // localSpecs gives only a view of the table, while a Tools function returns an owned vector,
    // hence the element-by-element copy.
    std::span<const llm::ToolSpec> all = tool::localSpecs();
    return std::vector<llm::ToolSpec>(all.begin(), all.end());
  };
  local.Run = localRun();

  Spec& paint = add("paint", "配图", "按画面描述生图，或给页面里还空着的配图占位补图。单一任务接待可直派");
  paint.UnderPlan = true;
  paint.Tools = [](tool::Env*) { return paintSpecs(); };
  paint.Run = [](tool::Env* e, const llm::ToolCall& c) { return tool::capability::Paint(e, c); };

  Spec& plan = add("plan", "修改计划", "按已定方案编排：拆执行待办、决定交给谁、做什么，回收结果后二次指派。做不下去交回接待");
  plan.Remember = plan.Experience = true;
  // No Tools function is set for this record, so that field keeps its default from Spec.
  plan.Run = localRun();

  Spec& schedule = add("schedule", "定时任务", "创建和管理定时任务。单一任务接待可直派，方案不齐走计划");
  schedule.UnderPlan = true;
  schedule.Tools = [](tool::Env*) { return tool::work::timeJobSpecs(); };
  schedule.Run = [](tool::Env* e, const llm::ToolCall& c) { return tool::work::TimeJobs(e, c); };

  Spec& translate = add("translate", "访客翻译", "把访客消息在中文和英文之间互译");
  translate.Hidden = true;
  // Succeeds with an empty string whatever the call holds; neither the environment nor the call is
  // read.
  translate.Run = [](tool::Env*, const llm::ToolCall&) -> core::Result<std::string> { return std::string(); };
  return out;
}

// Ends the process through abort, so destructors and exit handlers do not run. Being noreturn, it
// lets callers treat the failure branch as final.
[[noreturn]] void stop(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::abort();
}

}  // namespace

// A trailing true marks a parameter as optional: generateimage can be called with a prompt alone,
// while paintfile needs its path. Empty braces mean the tool takes no parameters.
std::vector<llm::ToolSpec> paintSpecs() {
  return {
      {std::string(cat::kListPaintModels), "列出已添加、开着、勾了出图能力的模型。返回没有可用模型时，把这句交回，不要假装已经出图", {}},
      {std::string(cat::kGenerateImage),
       "按画面描述生图或改图并保存。用户输入里的 BASE64 和图片附件会交给生图模型，不要只把文字描述交出去。"
       "不填路径则写到物料/图片。画面跟站点主题，不要另起一套。没有可用模型时把说明交回，不要假装已经出图",
       {{"prompt", "画面描述。参考图由程序从用户输入附上，不必再把 BASE64 贴进这里"},
        {"path", "图片保存路径；网页请用 paintfile", true}}},
      {std::string(cat::kPaintFile), "给本地网页里还空着的配图占位补图。结果仍写着「占位未处理」时再补一次再交回",
       {{"path", "相对站点根的网页路径"}}},
      {std::string(cat::kPaintPending), "扫描网页目录里还空着的配图占位并补图。结果仍写着「占位未处理」时再补一次再交回", {}},
  };
}

std::vector<llm::ToolSpec> localSpecsNamed(const std::vector<std::string_view>& names) {
  std::vector<llm::ToolSpec> out;
  // Walking the table rather than the names fixes the result's order and yields one row per table
  // entry even if a name is given twice. A name the table lacks is skipped silently, so a misspelt
  // one shows up only as a missing tool.
  for (const llm::ToolSpec& s : tool::localSpecs()) {
    if (std::find(names.begin(), names.end(), s.Name) != names.end()) out.push_back(s);
  }
  return out;
}

void Init() {
  static std::once_flag once;
  // Callers arriving at the same time wait until the first has finished. If the body throws, the
  // flag stays unset and the next call starts again from the top.
  std::call_once(once, [] {
    tool::capability::Init();
    loadSharedPrompts();
    for (Spec& s : builtinAgents()) {
      // Must come before the move below, which gives the record away. The call name selects the
      // file: "api" reads prompts/api.md, so a new agent needs a prompt file of that name or
      // start-up aborts.
      s.Instruction = rolePrompt(s.Call);
      if (core::Status st = Register(std::move(s)); !st.ok()) stop(st.error().message());
    }
  });
}

}  // namespace tevako::kernel::agent
