// How a tool describes itself to a chat model.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace tevako::agentfw {

enum class ParamType { kString, kInteger, kNumber, kBoolean };

// "string", "integer", "number" or "boolean": the JSON-schema type name.
std::string_view paramTypeName(ParamType type);

struct ParameterInfo {
  std::string name;
  std::string desc;
  ParamType type = ParamType::kString;
  bool required = false;

  friend bool operator==(const ParameterInfo&, const ParameterInfo&) = default;
};

struct ToolInfo {
  std::string name;
  std::string desc;
  std::vector<ParameterInfo> params;  // in declared order

  // The parameters as a JSON schema: {"type":"object","properties":{…},
  // "required":[…]}, properties in declared order, each with its "type" and
  // (when not empty) "description"; "required" lists the required names in
  // declared order and is left out when none is. A tool without parameters
  // gives empty "properties". Fails, naming the tool, when a parameter name
  // is empty or declared twice; a schema could not tell them apart.
  core::Result<core::json::OrderedJson> parametersSchema() const;

  friend bool operator==(const ToolInfo&, const ToolInfo&) = default;
};

}  // namespace tevako::agentfw
