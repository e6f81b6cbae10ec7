/*
 * Reads the JSON manifest of an outside program into records, and maps an action's flags to model
 * tool parameters and back. parseUsageArgs strips the dashes from each flag and stores a type;
 * buildExtArgs takes such parameters with the model's arguments and writes the command line. The
 * two must agree on the type word "boolean", since it decides whether a flag is written bare or
 * followed by a value.
 */
#include "kernel/tool/capability/internal/ext_manifest.h"

#include <set>

#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool::capability::internal {

namespace {

using core::text::trim;

core::Status readAction(const core::json::Json& j, extToolDesc& a) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, core::json::ObjectReader::of(j));
  TEVAKO_RETURN_IF_ERROR(r.read("name", a.Name));
  TEVAKO_RETURN_IF_ERROR(r.read("description", a.Description));
  TEVAKO_RETURN_IF_ERROR(r.read("usage_args", a.UsageArgs));
  TEVAKO_RETURN_IF_ERROR(r.read("tool_name", a.ToolName));
  return r.read("risk", a.Risk);
}

// What follows a flag: the hint of its value and whether it is a switch.
std::pair<std::string, bool> paramHint(std::string_view value) {
  if (value.empty()) return {"", true};
  if (value.starts_with('<') || value.starts_with('\'')) {
    char close = value[0] == '<' ? '>' : '\'';
    // The search starts at 1 because a quote both opens and closes the hint and would otherwise
    // match itself. "<INT> more" gives the hint "int"; what follows the closing mark is ignored.
    size_t end = value.find(close, 1);
    if (end == std::string_view::npos) return {"", true};
    return {core::text::lowerAscii(value.substr(1, end - 1)), false};
  }
  return {"string", false};
}

}  // namespace

core::Result<extToolMeta> parseManifest(std::string_view text) {
  TEVAKO_ASSIGN_OR_RETURN(core::json::Json j, core::json::parse(text));
  if (!j.is_object()) return core::Error("清单不是 JSON 对象");
  TEVAKO_ASSIGN_OR_RETURN(auto r, core::json::ObjectReader::of(j));
  extToolMeta m;
  TEVAKO_RETURN_IF_ERROR(r.read("worker_id", m.WorkerID));
  TEVAKO_RETURN_IF_ERROR(r.read("version", m.Version));
  TEVAKO_RETURN_IF_ERROR(r.read("brief", m.Brief));
  TEVAKO_RETURN_IF_ERROR(r.read("capabilities", m.Capabilities));
  // A missing or null list leaves Actions empty, while one malformed action makes the whole
  // manifest fail.
  if (const core::json::Json* actions = r.find("actions"); actions != nullptr && !actions->is_null()) {
    if (!actions->is_array()) return core::Error("actions 不是列表");
    for (const auto& item : *actions) {
      extToolDesc a;
      TEVAKO_RETURN_IF_ERROR(readAction(item, a));
      m.Actions.push_back(std::move(a));
    }
  }
  return m;
}

std::string NormRisk(std::string_view declared) {
  std::string r = core::text::lowerAscii(trim(declared));
  return r == "read" || r == "danger" ? r : "write";
}

bool isMetaAction(const extToolDesc& a) {
  return a.Name == "describe" || a.Name == "list-actions" ||
         core::text::lowerAscii(a.ToolName).find("capabilitymanifest") != std::string::npos;
}

std::vector<llm::ToolParam> parseUsageArgs(std::string_view usage) {
  usage = trim(usage);
  std::vector<llm::ToolParam> out;
  if (usage.empty()) return out;
  std::vector<core::Match> flags = core::findAll(tables().UsageOption, usage);
  std::set<std::string> seen;
  for (size_t i = 0; i < flags.size(); ++i) {
    std::string_view m = flags[i][0];
    // Each match is a view into usage, so subtracting the pointers gives its offset. The trim
    // above must therefore come before the search, and usage must not be reassigned inside the
    // loop.
    size_t start = static_cast<size_t>(m.data() - usage.data());
    size_t valueFrom = start + m.size();
    size_t valueTo = i + 1 < flags.size() ? static_cast<size_t>(flags[i + 1][0].data() - usage.data()) : usage.size();
    std::string_view value = trim(usage.substr(valueFrom, valueTo - valueFrom));
    while (!value.empty() && (value.front() == '[' || value.front() == ']')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '[' || value.back() == ']')) value.remove_suffix(1);
    // Stripping brackets can expose blanks, so a second trim is needed: between two optional
    // switches the text "] [" shrinks to one blank, which must become empty to count as a switch.
    value = trim(value);
    auto [hint, isSwitch] = paramHint(value);
    std::string name(m.substr(2));
    if (!seen.insert(name).second) continue;
    llm::ToolParam p;
    p.Name = name;
    // In "[--limit <int>] --force", "--limit" starts at 1 after "[" and becomes an optional
    // integer; "--force" follows a blank and has no value, so it becomes a required boolean.
    p.Optional = start > 0 && usage[start - 1] == '[';
    if (isSwitch) {
      p.Type = "boolean";
      p.Desc = name + "（布尔开关，需要时填 true）";
    } else if (hint == "int" || hint == "integer") {
      p.Type = "integer";
      p.Desc = name + "（整数）";
    } else {
      p.Type = "string";
      p.Desc = name;
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool isTrueFlag(std::string_view value) {
  std::string v = core::text::lowerAscii(trim(value));
  return v == "1" || v == "true" || v == "yes" || v == "是";
}

std::vector<std::string> buildExtArgs(std::string_view action, const std::vector<llm::ToolParam>& params,
                                      const std::map<std::string, std::string>& args) {
  std::vector<std::string> out = {"--standalone", "--action", std::string(action)};
  // The order of the parameters, not of the argument map, sets the order on the command line.
  for (const llm::ToolParam& p : params) {
    auto it = args.find(p.Name);
    if (it == args.end()) continue;
    std::string_view v = trim(it->second);
    if (v.empty()) continue;
    if (p.Type == "boolean") {
      if (isTrueFlag(v)) out.push_back("--" + p.Name);
    } else {
      out.push_back("--" + p.Name);
      // The value is a list element of its own, so blanks inside it do not split it.
      out.emplace_back(v);
    }
  }
  return out;
}

}  // namespace tevako::kernel::tool::capability::internal
