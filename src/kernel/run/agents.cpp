/*
 * Assembles the agents of a run: each gets its instruction, its model and a set of wrapped tools.
 * buildReceptionAgent turns every listed spec into a tool by way of agentTool and buildChildAgent;
 * for the plan agent, buildChildAgent does the same again with that agent's own sub-agents. The
 * agents share the runner's guard and the environment from wire, whose model fields are
 * overwritten as agents are built, so the order of building and setting matters. The remaining
 * functions serve the run itself: the task text for an executor, the paths changed by finished
 * calls, and the text that holds a question.
 */
#include "kernel/run/internal/agents.h"

#include <set>
#include <string>
#include <utility>

#include "agentfw/agent_tool.h"
#include "core/text.h"
#include "kernel/agent/guide.h"
#include "kernel/catalog/catalog.h"
#include "kernel/catalog/catalog.h"
#include "kernel/agent/reception.h"
#include "kernel/dialogue/question.h"
#include "kernel/dialogue/reception.h"
#include "kernel/guard/tool.h"
#include "kernel/llm/refs.h"
#include "kernel/run/internal/decorators.h"
#include "kernel/run/internal/experience.h"
#include "kernel/run/internal/narrowing.h"
#include "kernel/run/internal/pause.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/strings.h"
#include "kernel/tool/work/askuser.h"
#include "kernel/tool/work/memorize.h"
#include "kernel/tool/work/portrait.h"
#include "kernel/tool/work/ui.h"
#include "kernel/tool/work/worklist.h"
#include "kernel/work/task.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

using AgentPtr = std::unique_ptr<agentfw::ChatModelAgent>;
using ToolPtr = std::unique_ptr<agentfw::InvokableTool>;

// These names are compared with Spec.Name and passed to the guard and the model hook. Work items
// and tool wrappers go by Spec.Call instead ("local", "exec"), so the two must not be mixed.
constexpr std::string_view kReception = "接待";
constexpr std::string_view kPlan = "修改计划";
constexpr std::string_view kAPI = "后台维护";
constexpr std::string_view kLocal = "本地执行";
constexpr std::string_view kExec = "通用执行";
constexpr std::string_view kPaint = "配图";
constexpr std::string_view kArchitect = "架构设计";
constexpr std::string_view kGuide = "需求分析";
constexpr std::string_view kSchedule = "定时任务";

constexpr std::string_view kPlanRule =
    "先 setworklist 再派当前项。每条写清 goal/targets/done（targets 放 uuid 或路径）。完成 donework，失败 failwork 并带 "
    "reason 枚举。一行一页。";
constexpr std::string_view kTaskRule =
    "收到的 request 带 task（当前待办工单）时只做这一项，以 task 为准（含 goal/targets/inputs）；不要依赖 previous/user "
    "原话猜标识。";
constexpr std::string_view kMemoryRule =
    "长期约定用 remember，用户说忘掉用 forget，纠正错误做法用 correct。记什么、不记什么以这些函数的说明为准。";
constexpr std::string_view kAskPlan = "不要调用 askuser。需要用户选择时交回接待，写清问题和 A、B、C。";
constexpr std::string_view kAskArchitect = "也可用 askuser。收到回答后把方案写完整，不要执行。";
constexpr std::string_view kAskOther =
    "需要补充且答完你就能接着做时，调用 askuser，不要只把选项写在正文里。questions 先写要决定的事，下面每行 A. B. "
    "C.。收到「用户回答」后接着做，做过的不要重做。需求已明确但做不了：不要 askuser，交回改派。";

std::string orNone(std::string_view s) {
  std::string_view t = core::text::trim(s);
  return t.empty() ? std::string("无") : std::string(t);
}

bool isExecutor(std::string_view name) {
  return name == kAPI || name == kSchedule || name == kLocal || name == kExec;
}

// The live list's current item, or none.
std::optional<work::WorkItem> currentItem(const Runner& r, work::WorkList* listOut = nullptr) {
  // A negative index means there is no current item; listOut is then left as the caller passed it.
  work::WorkList list = work::LiveScoped(r.Dir, r.State.WorkID, r.State.PendingWork);
  const int i = list.CurrentIndex();
  if (i < 0) return std::nullopt;
  // Copied before the list is moved out, because a reference into Items would no longer belong to
  // the local list.
  work::WorkItem item = list.Items[static_cast<size_t>(i)];
  if (listOut) *listOut = std::move(list);
  return item;
}

// The extras of step one of an agent's instruction, by its role.
std::string roleExtras(Runner& r, tool::Env& env, const agent::Spec& spec) {
  // The text is a snapshot taken while the agent is built: the current item, the held content and
  // the recalled facts are read now, not when the agent answers. A role without a branch still
  // gets the experience text at the end.
  const std::string_view name = spec.Name;
  std::string out;
  if (name == kPaint) {
    // The hook may be unset; the empty list then shows as "无" in the prompt.
    std::vector<std::string> models = env.PaintNames ? env.PaintNames() : std::vector<std::string>{};
    out += "\n# 站点\n" + tool::work::SiteConfigLines(&env);
    out += "\n# 用户输入\n" + orNone(llm::ClarifyRefs(env.User));
    out += "\n# 附件\n" + orNone(llm::PaintAttachNote(env.User));
    out += "\n# 可用生图模型\n" + orNone(text::join(models, "\n"));
  } else if (name == kPlan) {
    out += "\n当前画像:\n" + tool::work::GlobalInfo(&env);
    out += "\n可以调用的执行 Agent（调用时用英文函数名）:\n" + agent::PlanRoster(&env);
    out += "\n" + std::string(kPlanRule);
  } else if (isExecutor(name)) {
    const std::optional<work::WorkItem> item = currentItem(r);
    // The item's own executor works from its task; anyone else needs the
    // site and the conversation so far to make sense of the request.
    if (!item || item->Who != spec.Call) {
      out += "\n" + tool::work::SiteConfigLines(&env);
      out += "\n历史摘要: " + orNone(r.State.Summary);
      const std::string hint = dialogue::textAttachHint(env.User);
      if (!hint.empty()) out += "\n# 附件文档\n" + hint;
    }
    out += "\n" + std::string(kTaskRule);
    if (name == kLocal || name == kExec) out += heldPrompt(env.Held);
  } else if (name == kArchitect) {
    out += "\n当前画像:\n" + tool::work::GlobalInfo(&env);
  } else if (name == kGuide) {
    out += "\n# 历史画像\n" + orNone(tool::work::Known(&env));
    out += "\n# 站点\n" + tool::work::SiteConfigLines(&env);
    out += "\n# 向量事实\n" + orNone(r.recalled.GuideFacts());
    out += "\n" + agent::GuideGapHint(tool::work::DisplayKnown(&env));
  }
  return out + experienceText(r, spec);
}

// Guarded tools over one runner, each spec the guard has not dropped.
void appendGuarded(std::vector<ToolPtr>& tools, Runner& r, std::string_view agentName,
                   const std::vector<llm::ToolSpec>& specs,
                   const std::function<core::Result<std::string>(const llm::ToolCall&)>& run) {
  // The loop moves each spec out of the filtered list; the caller's specs stay as they are.
  for (llm::ToolSpec& spec : r.guard.FilterDropped(specs)) {
    auto t = std::make_unique<guard::Tool>();
    t->Spec = std::move(spec);
    t->Guard = &r.guard;
    t->Agent = std::string(agentName);
    // The callback is captured by value: the tool outlives this call, and every tool of the loop
    // needs its own copy.
    t->Run = [run](const core::Context&, const llm::ToolCall& call) { return run(call); };
    tools.push_back(std::move(t));
  }
}

// For the plan agent this recurses: buildChildAgent calls appendPlanTools, which comes back here
// for each sub-agent. A failure at any depth travels up and stops the whole build.
core::Result<ToolPtr> agentTool(Runner& r, const core::Context& ctx, const agent::Spec& spec) {
  core::Result<AgentPtr> child = buildChildAgent(r, ctx, spec);
  if (!child.ok()) return child.error();
  return agentfw::NewAgentTool(std::move(*child));
}

bool onePage(std::string_view call) { return call == "local" || call == "exec"; }

// The plan agent's sub-agents and reviewers, then its work-list tools.
core::Status appendPlanTools(std::vector<ToolPtr>& tools, Runner& r, const core::Context& ctx, tool::Env& env) {
  for (const agent::Spec& sub : agent::PlanListed(&env)) {
    core::Result<ToolPtr> t = agentTool(r, ctx, sub);
    if (!t.ok()) return t.error();
    // Each wrapper takes the previous one inside it, so the last added is met first: resultWrap,
    // then browseHandoffTool for "local" and "exec", then worklistGate, then carryHandoffTool,
    // then the agent. Changing the order changes which wrapper sees the call and its result first.
    // The final true marks use under the plan agent; the reception passes false.
    ToolPtr w = std::make_unique<carryHandoffTool>(std::move(*t), &env, &r.State, &r.guard, sub.Call, true);
    w = std::make_unique<worklistGate>(std::move(w), &r.State, &env, sub.Call, &r.guard);
    if (onePage(sub.Call)) w = std::make_unique<browseHandoffTool>(std::move(w), &env);
    w = std::make_unique<resultWrap>(std::move(w), &r.guard, &env, sub.Call);
    tools.push_back(std::move(w));
  }
  // Reviewers come from the general list, not from PlanListed, and get no worklistGate, so
  // reviewing does not go through the work-list check.
  for (const agent::Spec& rev : agent::Listed(&env)) {
    if (!rev.Review) continue;
    core::Result<ToolPtr> t = agentTool(r, ctx, rev);
    if (!t.ok()) return t.error();
    ToolPtr w = std::make_unique<carryHandoffTool>(std::move(*t), &env, &r.State, &r.guard, rev.Call, true);
    w = std::make_unique<resultWrap>(std::move(w), &r.guard, &env, rev.Call);
    // Without the guard: a pass given under the plan agent sets the
    // permission but leaves the publish locks to the reception's reviewer.
    w = std::make_unique<reviewGate>(std::move(w), &env, nullptr);
    tools.push_back(std::move(w));
  }
  // The tools keep this raw pointer, so the environment has to outlive them.
  tool::Env* e = &env;
  appendGuarded(tools, r, kPlan, tool::work::WorklistSpecs(),
                [e](const llm::ToolCall& call) { return tool::work::Worklist(e, call); });
  return {};
}

}  // namespace

// The per-agent hook wins only if its model is Ready; otherwise the shared model is used, and
// without one an empty Remote is returned, which callers get without an error.
llm::Remote agentModel(const Runner& r, std::string_view agent) {
  llm::Remote picked;
  if (r.Hooks.PickChat) picked = r.Hooks.PickChat(agent);
  if (picked.Ready()) return picked;
  return r.Hooks.Model.value_or(llm::Remote{});
}

guard::ChatModel chatModel(Runner& r, std::string_view agent) {
  guard::ChatModel m;
  m.Remote = agentModel(r, agent);
  // A side effect on the shared guard: building any model points it at the runner's current
  // directory.
  r.guard.Dir = r.Dir;
  m.Guard = &r.guard;
  m.Agent = std::string(agent);
  // Set for the reception alone; the child agents leave it false.
  m.Fatal = agent == kReception;
  m.Complete = r.complete;
  return m;
}

// Builds a throwaway model only to ask for its limit, so the limit follows the remote picked for
// this agent. Unlike chatModel it leaves the guard alone.
int agentIters(const Runner& r, std::string_view agent) {
  guard::ChatModel m;
  m.Remote = agentModel(r, agent);
  return m.iterationLimit();
}

// The refusal is returned as an ordinary result and not as an error, and it names the agents to
// turn to instead.
core::Result<std::string> unknownTool(const core::Context&, std::string_view tool, std::string_view) {
  return "没有这项功能：" + std::string(tool) +
         "。不要再调用它。站外网页或前台排版才用 local 的 browsecheck；本站后台数据用 api；本机其它软件或第三方平台的操作交给 "
         "exttool（若角色表里有）；跨几类的交给 plan。";
}

core::Result<AgentPtr> buildReceptionAgent(Runner& r, const core::Context& ctx) {
  tool::Env& env = wire(r);
  agentfw::ChatModelAgentConfig cfg;
  for (const agent::Spec& spec : agent::Listed(&env)) {
    core::Result<ToolPtr> t = agentTool(r, ctx, spec);
    // One child that cannot be built fails the reception too; there is no start with a partial set
    // of agents.
    if (!t.ok()) return t.error();
    ToolPtr w = std::make_unique<carryHandoffTool>(std::move(*t), &env, &r.State, &r.guard, spec.Call, false);
    if (onePage(spec.Call)) w = std::make_unique<browseHandoffTool>(std::move(w), &env);
    // A return-directly answer is the turn's answer: it goes to the user as
    // the child wrote it, not as a child result.
    if (!spec.ReturnDirect) w = std::make_unique<resultWrap>(std::move(w), &r.guard, &env, spec.Call);
    // Added last, so the gate sits outside resultWrap. It is given the guard here, unlike the
    // reviewers under the plan agent.
    if (spec.Review) w = std::make_unique<reviewGate>(std::move(w), &env, &r.guard);
    cfg.tools.push_back(std::move(w));
    // The key is Spec.Call because buildChildAgent uses that as the agent's name.
    if (spec.ReturnDirect) cfg.returnDirectly.insert(spec.Call);
  }

  // Must come after the loop above: every buildChildAgent call writes its own model into the
  // environment, and the reception's values would be overwritten if they were set earlier.
  const llm::Remote model = agentModel(r, kReception);
  env.ModelVision = model.Vision;
  env.ModelName = model.Name;

  tool::Env* e = &env;
  // These tools are guarded like the others but skip FilterDropped, so the reception keeps all of
  // them.
  for (const llm::ToolSpec& spec : tool::work::UISpecs()) {
    auto t = std::make_unique<guard::Tool>();
    t->Spec = spec;
    t->Guard = &r.guard;
    t->Agent = std::string(kReception);
    t->Run = [e](const core::Context&, const llm::ToolCall& call) { return tool::work::UI(e, call); };
    cfg.tools.push_back(std::move(t));
  }

  cfg.name = std::string(agent::kReceptionCall);
  cfg.description = std::string(kReceptionDesc);
  cfg.instruction = agent::ReceptionInstruction(&env) + "\n" + tool::work::SiteConfigLines(&env);
  cfg.model = std::make_unique<guard::ChatModel>(chatModel(r, kReception));
  cfg.unknownToolHandler = unknownTool;
  cfg.emitChildEvents = true;
  cfg.maxIterations = agentIters(r, kReception);
  return agentfw::NewChatModelAgent(ctx, std::move(cfg));
}

core::Result<AgentPtr> buildChildAgent(Runner& r, const core::Context& ctx, const agent::Spec& spec) {
  tool::Env& env = wire(r);
  // Later steps append the memory and asking rules to this text, so the instruction can be put
  // together only at the end.
  std::string extras = roleExtras(r, env, spec);

  agentfw::ChatModelAgentConfig cfg;
  // Sub-agents are built before this agent's model goes into the environment, since building them
  // overwrites the same fields.
  if (spec.Name == kPlan) {
    if (core::Status st = appendPlanTools(cfg.tools, r, ctx, env); !st.ok()) return st.error();
  }

  // Own tools: the environment carries the model of the agent whose tool
  // runs, since tools such as image reading ask for it.
  const llm::Remote model = agentModel(r, spec.Name);
  env.ModelVision = model.Vision;
  env.ModelName = model.Name;
  if (spec.Tools) {
    tool::Env* e = &env;
    agent::RunFn run = spec.Run;
    appendGuarded(cfg.tools, r, spec.Name, spec.Tools(e),
                  [e, run, vision = model.Vision, modelName = model.Name](const llm::ToolCall& call)
                      -> core::Result<std::string> {
                    e->ModelVision = vision;
                    e->ModelName = modelName;
                    // A spec with tools but no run function still builds; the error appears only
                    // when one of its tools is called.
                    if (!run) return core::Error("没有这项功能：" + call.Name);
                    return run(e, call);
                  });
  }

  // The rule text goes in together with the tools, so an agent is not told about functions it does
  // not have.
  if (spec.Remember) {
    tool::Env* e = &env;
    appendGuarded(cfg.tools, r, spec.Name, tool::work::MemorySpecs(),
                  [e](const llm::ToolCall& call) { return tool::work::Memorize(e, call); });
    extras += "\n" + std::string(kMemoryRule);
  }

  if (spec.CanAsk) {
    // Added directly, without the guard::Tool wrapper that appendGuarded puts round the other
    // tools.
    cfg.tools.push_back(std::make_unique<tool::work::AskUser>(spec.Name, &env));
    extras += "\n";
    extras += spec.Name == kPlan ? kAskPlan : spec.Name == kArchitect ? kAskArchitect : kAskOther;
  }

  // Narrow and System are set by role; a role without a branch keeps the defaults. For the general
  // executor both come from one capCompose call, so they are built as a pair.
  auto m = std::make_unique<guard::ChatModel>(chatModel(r, spec.Name));
  if (spec.Name == kPlan) {
    m->System = planSystem(r);
  } else if (spec.Name == kAPI) {
    m->Narrow = narrowAPI(&env);
    m->System = experienceSystem(r);
  } else if (spec.Name == kLocal) {
    m->Narrow = narrowLocal(&env);
    m->System = experienceSystem(r);
  } else if (spec.Name == kExec) {
    auto [narrow, system] = capCompose(r, &env);
    m->Narrow = std::move(narrow);
    m->System = std::move(system);
  }

  cfg.name = spec.Call;
  cfg.description = spec.Name + "：" + agent::DescOf(&env, spec);
  cfg.instruction = spec.Instruction + extras;
  cfg.model = std::move(m);
  cfg.unknownToolHandler = unknownTool;
  cfg.maxIterations = agentIters(r, spec.Name);
  return agentfw::NewChatModelAgent(ctx, std::move(cfg));
}

// Returns an empty string when there is no current item or it belongs to another executor: an item
// for "api" gives nothing to a call of "local". On a match it also points the guard at the item's
// target file; an item without one leaves the guard's earlier value in place.
std::string taskFor(Runner& r, std::string_view call) {
  work::WorkList list;
  const std::optional<work::WorkItem> item = currentItem(r, &list);
  if (!item || item->Who != call) return "";
  if (!item->TargetFile.empty()) r.guard.WorkFile = item->TargetFile;
  return work::TaskPayload(list, *item);
}

std::vector<std::string> changedFrom(const std::vector<guard::Call>& calls) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](std::string_view raw) {
    // Slashes are unified before the duplicate check, so "a\b.md" and "a/b.md" count as one path.
    // The first occurrence decides the place in the result.
    std::string p(core::text::trim(text::replaceAll(raw, "\\", "/")));
    if (p.empty() || !seen.insert(p).second) return;
    out.push_back(std::move(p));
  };
  auto arg = [](const guard::Call& c, std::string_view key) -> std::string {
    auto it = c.Args.find(std::string(key));
    return it == c.Args.end() ? std::string() : it->second;
  };
  for (const guard::Call& c : calls) {
    // A failed call is left out entirely, even if it lists paths.
    if (!c.OK) continue;
    // Both the reported paths and those read from the arguments are added; the seen set removes
    // the overlap.
    for (const std::string& p : c.Paths) add(p);
    const std::string_view name = c.Name;
    if (name == catalog::kWriteFile || name == catalog::kDeleteFile || name == catalog::kDeleteNode ||
        name == catalog::kReplaceNode || name == catalog::kReplaceText) {
      add(arg(c, "path"));
    } else if (name == catalog::kExportFile) {
      add(arg(c, "dest"));
    } else if (name == catalog::kMkdir) {
      const std::string dirName = arg(c, "name");
      const std::string parent = arg(c, "parent");
      // Parent "docs" with name "img" gives "docs/img"; an empty parent or "." gives just "img".
      // Without a name nothing is added.
      if (!dirName.empty()) add(parent.empty() || parent == "." ? dirName : parent + "/" + dirName);
    } else if (name == catalog::kRenameFile) {
      // The new name replaces the last segment: "docs\a.md" renamed to "b.md" gives "docs/b.md".
      // The slashes have to be converted first, or rfind would miss the folder. The old path is
      // not added from the arguments.
      const std::string path = text::replaceAll(arg(c, "path"), "\\", "/");
      const std::string newName = arg(c, "name");
      if (!path.empty() && !newName.empty()) {
        const size_t slash = path.rfind('/');
        add(slash == std::string::npos ? newName : path.substr(0, slash) + "/" + newName);
      }
    }
  }
  return out;
}

// A text qualifies when either parser finds a question in it. The whole trimmed text is returned,
// not just the question; otherwise both fields stay empty.
AskPick pickAsk(std::string_view text, std::string_view agent) {
  const std::string_view t = core::text::trim(text);
  if (t.empty()) return {};
  if (dialogue::ParseReply(t).questions.empty() && dialogue::InferQuestions(t).empty()) return {};
  return {std::string(t), std::string(agent)};
}

}  // namespace tevako::kernel::run::internal
