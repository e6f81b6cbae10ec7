// The agent tree of a turn: the reception agent at its root, the child
// agents of the registry below it (the plan agent with sub-agents of its
// own), the model every agent talks to, its round limit and what it is told
// when it names a tool it does not have; and three small helpers the turn's
// stages share (the task of a direct dispatch, the paths a run of tool
// calls changed, whether an agent's last words ask the user something).
//
// Agents are built anew for every turn (or continuation round) on the
// turn's thread and thrown away with it. They borrow the runner's State,
// guard and tool environment, which outlive them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/chat_model_agent.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/agent/registry.h"
#include "kernel/guard/guard.h"
#include "kernel/guard/model.h"
#include "kernel/llm/remote.h"
#include "kernel/run/runner.h"

namespace tevako::kernel::run::internal {

// The reception agent's description as its framework record carries it.
inline constexpr std::string_view kReceptionDesc =
    "按顺序分派：文件损坏/恢复直派本地执行；做法没写死交架构设计；整份认可后交修改计划；做法已写死的一件事直派";

// The model endpoint of an agent (by display name): the PickChat hook's
// answer when the hook is set and that answer is ready; else the Model
// hook's endpoint; else an empty endpoint.
llm::Remote agentModel(const Runner& r, std::string_view agent);

// The guarded model of an agent: agentModel, the runner's guard (whose
// folder becomes the site folder), the agent's name, Fatal exactly for
// "接待", the runner's completer; no narrowing or system hook.
guard::ChatModel chatModel(Runner& r, std::string_view agent);

// The agent's model rounds: 24 when agentModel is a local model, else 8.
int agentIters(const Runner& r, std::string_view agent);

// The result of a call of a tool the agent does not have: a fixed text
// naming the tool and where such work belongs. Never fails.
core::Result<std::string> unknownTool(const core::Context& ctx, std::string_view tool, std::string_view arguments);

// The whole tree of a turn below the reception agent "reception": every
// listed child agent as a decorated agent tool in registry order, then the
// window tools. The environment is wired first and takes the reception
// model's name and vision flag. A child build's or the framework's error
// is returned and nothing is built.
core::Result<std::unique_ptr<agentfw::ChatModelAgent>> buildReceptionAgent(Runner& r, const core::Context& ctx);

// One child agent of the registry, named by its call name: its instruction
// with the extras of its role, its tools (for the plan agent first its
// decorated sub-agents, reviewers and the work-list tools; then its own,
// the memory tools and askuser as its flags say; tools the guard dropped
// this turn left out, askuser and agent tools never), and its guarded model
// with the per-call hooks of its role. An error building a sub-agent or
// from the framework is returned and nothing is built.
core::Result<std::unique_ptr<agentfw::ChatModelAgent>> buildChildAgent(Runner& r, const core::Context& ctx,
                                                                       const agent::Spec& spec);

// The task JSON of the live list's current item when that item's executor
// is `call` (the guard's work file then becomes the item's target file,
// when it has one); "" otherwise, changing nothing.
std::string taskFor(Runner& r, std::string_view call);

// The site paths a run of guarded calls changed, each once, in first-seen
// order: of every successful call its recorded paths, then the path its
// arguments name by tool (the written path, export's "dest", mkdir's
// parent/name, renamefile's new name beside the old one). Back slashes
// become "/", each is trimmed, blanks are skipped.
std::vector<std::string> changedFrom(const std::vector<guard::Call>& calls);

// The text (trimmed) and the agent when the text asks the user something:
// question lines in its questions section, or a choice its option lines
// make; two empty texts otherwise.
struct AskPick {
  std::string question;
  std::string agent;

  friend bool operator==(const AskPick&, const AskPick&) = default;
};
AskPick pickAsk(std::string_view text, std::string_view agent);

}  // namespace tevako::kernel::run::internal
