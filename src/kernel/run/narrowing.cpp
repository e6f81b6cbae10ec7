/*
 * Builds the hooks that fit an agent's tools and system text to the request at hand. The narrowing
 * hooks take the messages and the tool list and return a filtered copy; the system hooks return
 * text made from the same messages. They hold the runner by reference or the environment by raw
 * pointer, so both must outlive the agents that use them. What is wanted is worked out anew at
 * each call, while the sets of bound names are computed once and shared between copies.
 */
#include "kernel/run/internal/narrowing.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/dialogue/state.h"
#include "kernel/run/internal/experience.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/strings.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/capability/infer.h"
#include "kernel/tool/capability/pick.h"
#include "kernel/tool/local/local.h"
#include "kernel/work/task.h"

namespace tevako::kernel::run::internal {
namespace {

using Names = std::set<std::string, std::less<>>;

Names namesOf(const std::vector<llm::ToolSpec>& specs) {
  Names out;
  for (const llm::ToolSpec& s : specs) out.insert(s.Name);
  return out;
}

template <class Keep>
std::vector<agentfw::ToolInfo> keepIf(const std::vector<agentfw::ToolInfo>& tools, Keep keep) {
  std::vector<agentfw::ToolInfo> out;
  for (const agentfw::ToolInfo& t : tools) {
    if (keep(t.name)) out.push_back(t);
  }
  return out;
}

// The api agent keeps these whatever the item wants: the uploads carry the
// user's attachments, and the other two are how it reaches further tools.
bool apiAlwaysKept(std::string_view name) {
  return name == catalog::kReadArtifact || name == catalog::kListTools || name == catalog::kUploadImage ||
         name == catalog::kUploadFile;
}

}  // namespace

// Replies and tool results are left out, so they cannot sway the choice of tools. User messages
// "a" and "b" with a reply between them give "a\nb\n".
std::string userText(const std::vector<agentfw::Message>& messages) {
  std::string out;
  for (const agentfw::Message& m : messages) {
    if (m.role != agentfw::Role::kUser) continue;
    out += m.content;
    out += "\n";
  }
  return out;
}

// A tool is dropped only if it is in the bound set, is not wanted for this request and is not one
// of the always-kept names. Tools outside the bound set pass untouched.
NarrowHook narrowAPI(tool::Env* env) {
  auto bound = std::make_shared<const Names>(namesOf(tool::capability::APIBoundSpecs()));
  return [env, bound](const std::vector<agentfw::Message>& messages, const std::vector<agentfw::ToolInfo>& tools) {
    const std::set<std::string> wanted = tool::capability::NarrowAPINames(env, userText(messages));
    return keepIf(tools, [&](const std::string& name) {
      return !bound->contains(name) || wanted.contains(name) || apiAlwaysKept(name);
    });
  };
}

// The messages play no part here; the environment alone decides, and tools that are not local pass
// through.
NarrowHook narrowLocal(tool::Env* env) {
  return [env](const std::vector<agentfw::Message>&, const std::vector<agentfw::ToolInfo>& tools) {
    const std::set<std::string> wanted = tool::capability::LocalToolNames(env);
    return keepIf(tools,
                  [&](const std::string& name) { return !tool::local::IsLocal(name) || wanted.contains(name); });
  };
}

std::pair<NarrowHook, SystemHook> capCompose(Runner& r, tool::Env* env) {
  auto bound = std::make_shared<const Names>(namesOf(tool::capability::ExecBoundSpecs()));
  // The model is copied whenever tools are bound; every copy notes against
  // the same remembered line.
  auto line = std::make_shared<std::string>();
  NarrowHook narrow = [&r, env, bound, line](const std::vector<agentfw::Message>& messages,
                                             const std::vector<agentfw::ToolInfo>& tools) {
    const tool::capability::ExecTools picked = tool::capability::ExecToolNames(env, userText(messages));
    std::vector<agentfw::ToolInfo> kept = keepIf(
        tools, [&](const std::string& name) { return !bound->contains(name) || picked.Names.contains(name); });
    const std::string joined = text::join(picked.Caps, ",");
    // Logs changes only: picks of "a,b", "a,b" and "a" give two entries. The line starts empty, so
    // an empty first pick is not logged.
    if (joined != *line) {
      *line = joined;
      note(r, "能力组装", "能力=" + joined + " 工具=" + std::to_string(kept.size()));
    }
    return kept;
  };
  SystemHook system = [&r, env](const std::vector<agentfw::Message>& messages) {
    const std::string request = userText(messages);
    // Uses the same call and request text as the narrowing hook, so the prompt describes the
    // capabilities whose tools were kept.
    const std::vector<std::string> caps = tool::capability::ExecToolNames(env, request).Caps;
    const std::string text = tool::capability::CapPrompt(caps) + "\n\n" + experienceBlock(r, caps, request);
    return std::string(core::text::trim(text));
  };
  return {std::move(narrow), std::move(system)};
}

SystemHook experienceSystem(Runner& r) {
  return [&r](const std::vector<agentfw::Message>& messages) {
    const std::string request = userText(messages);
    std::vector<std::string> caps = experienceQueryCaps(r);
    // Without capabilities from the runner, they are inferred from a stand-alone work item that
    // carries the request as both its task and its goal.
    if (caps.empty()) {
      work::WorkItem item;
      item.What = request;
      item.Goal = request;
      caps = tool::capability::InferCaps(item);
    }
    return experienceBlock(r, caps, request);
  };
}

// The live list is read when the hook runs, not when it is made, so later changes to the plan show
// up in the prompt.
SystemHook planSystem(Runner& r) {
  return [&r](const std::vector<agentfw::Message>&) {
    return work::WorkPrompt(dialogue::LiveOf(r.Dir, &r.State).Encode());
  };
}

}  // namespace tevako::kernel::run::internal
