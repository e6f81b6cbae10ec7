/*
 * Converts between the kernel's tool types and the framework's messages, and renders messages and
 * calls as log text. Going to the framework, AssistantToSchema parses the endpoint's JSON into
 * members and hands over to AssistantMessage, which builds every message here. Coming back,
 * ToolInfosToSpecs reads parameters out of the generated schema. The two renderers pass message
 * content and arguments through the masking functions before they reach the output. Nothing is
 * kept between calls.
 */
#include "kernel/llm/agent_adapter.h"

#include <algorithm>

#include "core/json.h"
#include "kernel/llm/mask.h"

namespace tevako::kernel::llm {

using core::json::Json;

agentfw::Message AssistantMessage(std::string text, std::vector<ToolCall> calls, agentfw::Extra members) {
  agentfw::Message msg = agentfw::assistantMessage(std::move(text));
  const Json* rawCalls = nullptr;
  // Points into `members`, so `members` may be moved into the message only after the loop over the
  // calls is finished.
  if (auto tc = members.find("tool_calls"); tc != members.end() && tc->second.is_array()) rawCalls = &tc->second;
  for (ToolCall& c : calls) {
    agentfw::ToolCall fc;
    fc.id = std::move(c.ID);
    fc.name = std::move(c.Name);
    core::json::Writer w;
    w.beginObject();
    // Each value is written as a JSON string, whatever type the parameter has: an id of 3 becomes
    // {"id":"3"}. This must run before c.Args is moved into parsedArguments below.
    for (const auto& [k, v] : c.Args) w.key(k).string(v);
    w.endObject();
    fc.arguments = w.take();
    fc.parsedArguments = std::make_shared<const agentfw::Arguments>(std::move(c.Args));
    if (rawCalls) {
      for (const Json& entry : *rawCalls) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        auto extra = entry.find("extra_content");
        // Compares with fc.id because c.ID has already been moved from.
        if (id == entry.end() || !id->is_string() || *id != fc.id) continue;
        if (extra == entry.end() || !extra->is_object()) continue;
        fc.extra = {{"extra_content", *extra}};
      }
    }
    msg.toolCalls.push_back(std::move(fc));
  }
  msg.extra = std::move(members);
  return msg;
}

agentfw::Message AssistantToSchema(std::string_view text, const std::vector<ToolCall>& calls,
                                   std::string_view raw) {
  agentfw::Extra members;
  if (!raw.empty()) {
    // Text that does not parse is no error: the message is still built from `text` and `calls`,
    // just with an empty extra map.
    if (auto j = core::json::parse(raw); j.ok() && j->is_object()) {
      for (auto it = j->begin(); it != j->end(); ++it) members.emplace(it.key(), std::move(it.value()));
    }
  }
  return AssistantMessage(std::string(text), calls, std::move(members));
}

std::vector<ToolSpec> ToolInfosToSpecs(const std::vector<agentfw::ToolInfo>& infos) {
  std::vector<ToolSpec> out;
  out.reserve(infos.size());
  for (const agentfw::ToolInfo& info : infos) {
    ToolSpec spec{info.name, info.desc, {}};
    if (!info.params.empty()) {
      auto schema = info.parametersSchema();
      // On failure the spec is still added, without parameters, so the output keeps one spec per
      // info.
      if (schema.ok()) {
        const auto& props = (*schema)["properties"];
        const auto required = schema->value("required", core::json::OrderedJson::array());
        for (auto it = props.begin(); it != props.end(); ++it) {
          ToolParam p;
          p.Name = it.key();
          if (it->is_object()) p.Desc = it->value("description", "");
          // With properties path and id and a required list of ["path"], path gets Optional false
          // and id true. Without a required list, every parameter is optional.
          p.Optional = std::find(required.begin(), required.end(), it.key()) == required.end();
          spec.Params.push_back(std::move(p));
        }
      }
    }
    out.push_back(std::move(spec));
  }
  return out;
}

std::string joinTranscript(const std::vector<agentfw::Message>& messages, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const agentfw::Message& m : messages) {
    if (!first) out += sep;
    first = false;
    out += '[';
    out += agentfw::roleName(m.role);
    if (!m.toolName.empty()) {
      out += ' ';
      out += m.toolName;
    }
    out += "]\n";
    out += SanitizeLog(m.content);
    for (const agentfw::ToolCall& c : m.toolCalls) {
      out += "\n调用 ";
      out += c.name;
      out += ' ';
      out += SanitizeLog(c.arguments);
    }
  }
  return out;
}

std::string FormatCalls(const std::vector<ToolCall>& calls) {
  std::string out;
  for (const ToolCall& c : calls) {
    out += "\n调用 ";
    out += c.Name;
    out += " map[";
    bool first = true;
    // A readnode call whose masked arguments are id 3 and path a.html gives "\n调用 readnode
    // map[id:3 path:a.html]".
    for (const auto& [k, v] : SanitizeArgs(c.Name, c.Args)) {
      if (!first) out += ' ';
      first = false;
      out += k;
      out += ':';
      out += v;
    }
    out += ']';
  }
  return out;
}

}  // namespace tevako::kernel::llm
