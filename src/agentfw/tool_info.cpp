/*
 * Builds the JSON schema of a tool's parameters in one pass over params, stopping at the first bad
 * name.
 */
#include "agentfw/tool_info.h"

#include <set>

#include <fmt/format.h>

namespace tevako::agentfw {

std::string_view paramTypeName(ParamType type) {
  switch (type) {
    case ParamType::kString: return "string";
    case ParamType::kInteger: return "integer";
    case ParamType::kNumber: return "number";
    case ParamType::kBoolean: return "boolean";
  }
  return "string";
}

core::Result<core::json::OrderedJson> ToolInfo::parametersSchema() const {
  using core::json::OrderedJson;
  OrderedJson properties = OrderedJson::object();
  OrderedJson required = OrderedJson::array();
  std::set<std::string, std::less<>> seen;
  for (const ParameterInfo& p : params) {
    if (p.name.empty()) {
      return core::Error(fmt::format("tool {}: a parameter has no name", name));
    }
    // Without this check a second parameter of the same name would overwrite the first in
    // properties, and its name could appear twice in required.
    if (!seen.insert(p.name).second) {
      return core::Error(fmt::format("tool {}: parameter \"{}\" is declared twice", name, p.name));
    }
    OrderedJson prop = OrderedJson::object();
    prop["type"] = paramTypeName(p.type);
    if (!p.desc.empty()) prop["description"] = p.desc;
    properties[p.name] = std::move(prop);
    // For a required "city" followed by an optional "days", properties holds both and required
    // becomes ["city"].
    if (p.required) required.push_back(p.name);
  }
  OrderedJson schema = OrderedJson::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Added last and only when filled, so a tool with only optional parameters has no "required"
  // member.
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

}  // namespace tevako::agentfw
