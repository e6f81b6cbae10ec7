#include "kernel/tool/local/route.h"

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/api/entry.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/capability/listtools.h"
#include "kernel/tool/local/local.h"
#include "kernel/tool/local_specs.h"
#include "kernel/tool/work/memorize.h"
#include "kernel/tool/work/ui.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::tool::local {

namespace {

using core::text::trim;

const llm::ToolSpec* findIn(const std::vector<llm::ToolSpec>& specs, std::string_view name) {
  for (const llm::ToolSpec& s : specs) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

// The description from the first table that names the tool; null when none
// does.
const std::string* descOf(std::string_view name) {
  if (const llm::ToolSpec* s = findLocalSpec(name)) return &s->Desc;
  if (const llm::ToolSpec* s = findIn(work::UISpecs(), name)) return &s->Desc;
  if (const apiFn* row = findAPI(name)) return &row->Desc;
  if (const llm::ToolSpec* s = findIn(work::MemorySpecs(), name)) return &s->Desc;
  return nullptr;
}

std::string argOf(const llm::ToolCall& call, const std::string& name) {
  auto it = call.Args.find(name);
  return it == call.Args.end() ? std::string() : it->second;
}

}  // namespace

core::Result<std::string> Exec(Env* e, const llm::ToolCall& call) {
  // listtools is a row of the local catalogue too: it is asked first so that
  // the generic executor loads for its own role, which may run back-office
  // capabilities.
  if (call.Name == catalog::kListTools) {
    return capability::LoadCapability(e, kernel::work::kWhoExec, argOf(call, "group"), argOf(call, "keyword"));
  }
  if (IsLocal(call.Name)) return Local(e, call);
  return api::API(e, call);
}

core::Result<std::string> Mix(Env* e, const llm::ToolCall& call) { return Exec(e, call); }

std::string Desc(std::string_view name) {
  const std::string* desc = descOf(name);
  return desc ? firstClause(*desc) : std::string();
}

std::string firstClause(std::string_view desc) {
  std::string_view s = trim(desc);
  if (size_t stop = s.find("。"); stop != std::string_view::npos) s = s.substr(0, stop);
  // A description that begins with its parameters is kept: there would be
  // nothing left before them.
  if (size_t params = s.find("参数"); params != std::string_view::npos && params > 0) {
    s = s.substr(0, params);
    while (!s.empty()) {
      if (s.ends_with("，")) {
        s.remove_suffix(std::string_view("，").size());
      } else if (s.ends_with(",")) {
        s.remove_suffix(1);
      } else if (std::string_view t = core::text::trimRight(s); t.size() < s.size()) {
        s = t;
      } else {
        break;
      }
    }
  }
  return std::string(trim(s));
}

}  // namespace tevako::kernel::tool::local
