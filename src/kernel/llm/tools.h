// The tool vocabulary of the whole system: a tool as offered to a model
// (ToolSpec, ToolParam) and one call that a model asked for (ToolCall).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tevako::kernel::llm {

// One parameter of a tool.
struct ToolParam {
  std::string Name;
  std::string Desc;
  // The argument may be left out; parameters that are not optional are
  // offered as required.
  bool Optional = false;
  // "int", "integer", "number", "bool", "boolean", or anything else for
  // text. Every parameter is offered to the model as text; the guard checks
  // argument values against this word.
  std::string Type;

  friend bool operator==(const ToolParam&, const ToolParam&) = default;
};

// One tool as offered to a model.
struct ToolSpec {
  std::string Name;
  std::string Desc;
  std::vector<ToolParam> Params;  // in the order they are described

  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// One call of a model reply. Every argument value is text: numbers,
// booleans and nested JSON arrive as their JSON text.
struct ToolCall {
  std::string ID;  // the endpoint's id; "text_<n>" for calls written as text
  std::string Name;
  std::map<std::string, std::string> Args;  // ascending key order

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

}  // namespace tevako::kernel::llm
