/*
 * Translates a suspended run to JSON bytes and back. Writing walks the chain of levels from the
 * root agent down to the interrupted call, one nested "child" per agent. Reading follows the same
 * chain but trusts nothing: each member is checked for presence and type, and the conditions
 * AgentLoop::resume relies on are checked here, because the loop indexes into the messages without
 * testing. A problem found on the way becomes a kErrBadCheckpoint error whose text says where in
 * the document it lies.
 */
#include "agentfw/internal/checkpoint_codec.h"

#include <fmt/format.h>

#include "agentfw/checkpoint_store.h"

namespace tevako::agentfw::internal {
namespace {

using core::json::Json;

Json extraToJson(const Extra& extra) {
  Json out = Json::object();
  for (const auto& [k, v] : extra) out[k] = v;
  return out;
}

// Empty optional fields are left out and read back as empty, so the round trip keeps them. The
// parsedArguments of a call are not written; after a resume only the argument text remains.
Json messageToJson(const Message& m) {
  Json out = Json::object();
  out["role"] = roleName(m.role);
  out["content"] = m.content;
  if (!m.toolCalls.empty()) {
    Json calls = Json::array();
    for (const ToolCall& c : m.toolCalls) {
      // A braced list whose elements are all pairs starting with a text becomes a JSON object, not
      // an array.
      Json call = {{"id", c.id}, {"type", c.type}, {"name", c.name}, {"arguments", c.arguments}};
      if (!c.extra.empty()) call["extra"] = extraToJson(c.extra);
      calls.push_back(std::move(call));
    }
    out["tool_calls"] = std::move(calls);
  }
  if (!m.toolCallId.empty()) out["tool_call_id"] = m.toolCallId;
  if (!m.toolName.empty()) out["tool_name"] = m.toolName;
  if (!m.extra.empty()) out["extra"] = extraToJson(m.extra);
  return out;
}

Json levelToJson(const Level& level) {
  Json messages = Json::array();
  for (const Message& m : level.messages) messages.push_back(messageToJson(m));
  Json done = Json::array();
  for (const Message& m : level.done) done.push_back(messageToJson(m));
  Json pending = {{"index", level.pendingIndex}, {"done", std::move(done)}};
  // Writes at most one of the two, child first; levelFromJson demands exactly one, so a level with
  // neither could be written but not read back.
  if (level.child) {
    pending["child"] = levelToJson(*level.child);
  } else if (level.leaf) {
    pending["interrupt"] = {{"id", level.leaf->id}, {"info", level.leaf->info}, {"state", level.leaf->state}};
  }
  return {{"agent", level.agent},
          {"iterations", level.iterations},
          {"messages", std::move(messages)},
          {"pending", std::move(pending)}};
}

core::Error bad(std::string_view where, std::string_view what) {
  return core::Error(kErrBadCheckpoint, fmt::format("checkpoint: {}: {}", where, what));
}

// Reads member `key` of object `obj` at `where`; absent is an error unless
// `optional`, then it reads as null.
core::Result<const Json*> member(const Json& obj, std::string_view where, const char* key, bool optional = false) {
  // The pointer given back points into obj, so it is good only while the parsed document lives.
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (optional) return static_cast<const Json*>(nullptr);
    return bad(where, fmt::format("\"{}\" is missing", key));
  }
  return &*it;
}

core::Result<std::string> stringMember(const Json& obj, std::string_view where, const char* key,
                                       bool optional = false) {
  TEVAKO_ASSIGN_OR_RETURN(const Json* v, member(obj, where, key, optional));
  // Only an absent optional member gives an empty text; an explicit JSON null is present and fails
  // the type check below.
  if (!v) return std::string();
  if (!v->is_string()) return bad(where, fmt::format("\"{}\" is not a text", key));
  return v->get<std::string>();
}

core::Result<int64_t> countMember(const Json& obj, std::string_view where, const char* key) {
  TEVAKO_ASSIGN_OR_RETURN(const Json* v, member(obj, where, key));
  // The cap keeps the later cast to int in range. An unsigned value too large for int64_t turns
  // negative in get and is refused too; 3.0 is refused because it is not stored as an integer.
  if (!v->is_number_integer() || v->get<int64_t>() < 0 || v->get<int64_t>() > 1'000'000) {
    return bad(where, fmt::format("\"{}\" is not a count", key));
  }
  return v->get<int64_t>();
}

core::Result<Extra> extraMember(const Json& obj, std::string_view where) {
  TEVAKO_ASSIGN_OR_RETURN(const Json* v, member(obj, where, "extra", true));
  Extra out;
  if (!v) return out;
  if (!v->is_object()) return bad(where, "\"extra\" is not an object");
  for (auto it = v->begin(); it != v->end(); ++it) out[it.key()] = it.value();
  return out;
}

core::Result<Message> messageFromJson(const Json& j, const std::string& where) {
  if (!j.is_object()) return bad(where, "not an object");
  Message m;
  TEVAKO_ASSIGN_OR_RETURN(std::string role, stringMember(j, where, "role"));
  core::Result<Role> r = parseRole(role);
  if (!r.ok()) return bad(where, r.error().message());
  m.role = *r;
  TEVAKO_ASSIGN_OR_RETURN(m.content, stringMember(j, where, "content", true));
  TEVAKO_ASSIGN_OR_RETURN(m.toolCallId, stringMember(j, where, "tool_call_id", true));
  TEVAKO_ASSIGN_OR_RETURN(m.toolName, stringMember(j, where, "tool_name", true));
  TEVAKO_ASSIGN_OR_RETURN(m.extra, extraMember(j, where));
  TEVAKO_ASSIGN_OR_RETURN(const Json* calls, member(j, where, "tool_calls", true));
  if (calls) {
    if (!calls->is_array()) return bad(where, "\"tool_calls\" is not a list");
    for (std::size_t i = 0; i < calls->size(); ++i) {
      const Json& c = (*calls)[i];
      // Positions in error texts count from 1 and build on the caller's, as in "root (planner)
      // messages 3 call 1".
      const std::string at = fmt::format("{} call {}", where, i + 1);
      if (!c.is_object()) return bad(at, "not an object");
      ToolCall call;
      TEVAKO_ASSIGN_OR_RETURN(call.id, stringMember(c, at, "id", true));
      TEVAKO_ASSIGN_OR_RETURN(call.type, stringMember(c, at, "type", true));
      // The name is the one required member of a call, since invoke finds the tool by it.
      TEVAKO_ASSIGN_OR_RETURN(call.name, stringMember(c, at, "name"));
      TEVAKO_ASSIGN_OR_RETURN(call.arguments, stringMember(c, at, "arguments", true));
      TEVAKO_ASSIGN_OR_RETURN(call.extra, extraMember(c, at));
      m.toolCalls.push_back(std::move(call));
    }
  }
  return m;
}

core::Result<std::vector<Message>> messagesFromJson(const Json& obj, const std::string& where, const char* key) {
  TEVAKO_ASSIGN_OR_RETURN(const Json* list, member(obj, where, key));
  if (!list->is_array()) return bad(where, fmt::format("\"{}\" is not a list", key));
  std::vector<Message> out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    TEVAKO_ASSIGN_OR_RETURN(Message m, messageFromJson((*list)[i], fmt::format("{} {} {}", where, key, i + 1)));
    out.push_back(std::move(m));
  }
  return out;
}

// Reads one level and recurses for its child. Checks run in dependency order: the last message
// must be a reply with calls before the index can be compared with them, and the index must hold
// before the number of results can be compared with it.
core::Result<Level> levelFromJson(const Json& j, const std::string& where) {
  if (!j.is_object()) return bad(where, "not an object");
  Level level;
  TEVAKO_ASSIGN_OR_RETURN(level.agent, stringMember(j, where, "agent"));
  if (level.agent.empty()) return bad(where, "\"agent\" is empty");
  // From here on the error position carries the agent's name, which tells nested levels apart.
  const std::string at = fmt::format("{} ({})", where, level.agent);
  TEVAKO_ASSIGN_OR_RETURN(int64_t iterations, countMember(j, at, "iterations"));
  level.iterations = static_cast<int>(iterations);
  TEVAKO_ASSIGN_OR_RETURN(level.messages, messagesFromJson(j, at, "messages"));
  if (level.messages.empty() || level.messages.back().role != Role::kAssistant ||
      level.messages.back().toolCalls.empty()) {
    return bad(at, "the messages do not end with a reply that calls tools");
  }

  TEVAKO_ASSIGN_OR_RETURN(const Json* pending, member(j, at, "pending"));
  if (!pending->is_object()) return bad(at, "\"pending\" is not an object");
  const std::string pat = at + " pending";
  TEVAKO_ASSIGN_OR_RETURN(int64_t index, countMember(*pending, pat, "index"));
  // For a reply with 2 calls only 0 and 1 pass. The value is known not to be negative, so the cast
  // keeps it.
  if (static_cast<std::size_t>(index) >= level.messages.back().toolCalls.size()) {
    return bad(pat, "\"index\" is past the reply's calls");
  }
  level.pendingIndex = static_cast<std::size_t>(index);
  TEVAKO_ASSIGN_OR_RETURN(level.done, messagesFromJson(*pending, pat, "done"));
  // The loop continues at pendingIndex and does not run earlier calls again, so a missing result
  // would leave a call unanswered in the conversation. Index 2 needs exactly 2 results.
  if (level.done.size() != level.pendingIndex) return bad(pat, "\"done\" does not hold one result per earlier call");
  for (const Message& m : level.done) {
    if (m.role != Role::kTool) return bad(pat, "\"done\" holds a message that is not a tool result");
  }

  TEVAKO_ASSIGN_OR_RETURN(const Json* child, member(*pending, pat, "child", true));
  TEVAKO_ASSIGN_OR_RETURN(const Json* leaf, member(*pending, pat, "interrupt", true));
  // The two tests are equal when both members are absent or both are present, and either case is
  // refused: the pending call resumes a nested agent or a plain tool, not both.
  if ((child != nullptr) == (leaf != nullptr)) return bad(pat, "needs exactly one of \"child\" and \"interrupt\"");
  if (child) {
    TEVAKO_ASSIGN_OR_RETURN(Level c, levelFromJson(*child, at + " child"));
    level.child = std::make_shared<const Level>(std::move(c));
  } else {
    if (!leaf->is_object()) return bad(pat, "\"interrupt\" is not an object");
    LeafInterrupt li;
    TEVAKO_ASSIGN_OR_RETURN(li.id, stringMember(*leaf, pat + " interrupt", "id"));
    if (li.id.empty()) return bad(pat + " interrupt", "\"id\" is empty");
    // Unlike the id, info and state may be absent and then keep their defaults; what is present is
    // taken as any JSON value, since only the tool that interrupted knows its shape.
    TEVAKO_ASSIGN_OR_RETURN(const Json* info, member(*leaf, pat, "info", true));
    TEVAKO_ASSIGN_OR_RETURN(const Json* state, member(*leaf, pat, "state", true));
    if (info) li.info = *info;
    if (state) li.state = *state;
    level.leaf = std::move(li);
  }
  return level;
}

}  // namespace

std::string encodeCheckpoint(const Level& root) {
  Json doc = {{"version", kCheckpointVersion}, {"root", levelToJson(root)}};
  // Texts from models and tools may hold broken UTF-8; the writer replaces
  // it, which keeps the checkpoint writable (and readable) instead of
  // losing the run.
  return core::json::write(doc);
}

core::Result<Level> decodeCheckpoint(std::string_view bytes) {
  // The house parser caps the nesting depth; the reader below recurses once
  // per agent level, so a damaged checkpoint nested without end must be
  // refused before it can exhaust the stack.
  core::Result<Json> parsed = core::json::parse(bytes);
  if (!parsed.ok()) return bad("document", "not JSON (" + parsed.error().message() + ")");
  const Json& doc = *parsed;
  if (!doc.is_object()) return bad("document", "not an object");
  // The version is settled before anything else is read, so a document of another layout is
  // reported as unsupported rather than as damaged.
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer()) return bad("document", "no version");
  if (version->get<int64_t>() != kCheckpointVersion) {
    return bad("document", fmt::format("version {} is not supported", version->dump()));
  }
  // root points into parsed, but levelFromJson copies what it keeps, so the returned level
  // outlives the document.
  TEVAKO_ASSIGN_OR_RETURN(const Json* root, member(doc, "document", "root"));
  return levelFromJson(*root, "root");
}

}  // namespace tevako::agentfw::internal
