/*
 * Translates between the program's chat types and the JSON of OpenAI-style chat endpoints.
 * toolPayload builds the outgoing tool list, parseAssistant reads a complete reply message, and
 * SSEFolder assembles the same kind of message from a stream. In the folder, feed cuts incoming
 * bytes into lines, line picks out the data lines, and payload adds their deltas to the gathered
 * text and tool-call slots. Call finish once, after the last feed: it handles an unterminated last
 * line and then moves the gathered state out.
 */
#include "kernel/llm/internal/chat_wire.h"

#include "core/text.h"
#include "kernel/llm/tool_args.h"
#include "kernel/llm/window.h"

namespace tevako::kernel::llm::internal {

namespace {

using core::json::Json;
using core::json::ObjectReader;
using core::json::OrderedJson;

// The member `key` as an array of objects (null or absent: empty), or a
// type error.
core::Result<std::vector<const Json*>> objectList(const ObjectReader& in, std::string_view key) {
  std::vector<const Json*> out;
  const Json* v = in.find(key);
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) return core::Error(core::json::kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 应为数组");
  // The pointers refer into the parsed JSON, which must outlive the list. Elements are not
  // type-checked here; callers do that when they open an ObjectReader on each one.
  for (const Json& e : *v) out.push_back(&e);
  return out;
}

// One tool-call fragment of a stream delta.
struct Fragment {
  int64_t index = 0;
  std::string id, name, arguments;
  // Points into the payload's parsed JSON and is valid only while that lives, so
  // SSEFolder::payload copies the members into the slot.
  const Json* extra = nullptr;
};

struct Delta {
  std::string content, reasoningContent, reasoning;
  std::vector<Fragment> calls;
};

core::Result<Fragment> readFragment(const Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(ObjectReader in, ObjectReader::of(j));
  Fragment f;
  TEVAKO_RETURN_IF_ERROR(in.read("index", f.index));
  TEVAKO_RETURN_IF_ERROR(in.read("id", f.id));
  if (const Json* fn = in.find("function")) {
    TEVAKO_ASSIGN_OR_RETURN(ObjectReader fin, ObjectReader::of(*fn));
    TEVAKO_RETURN_IF_ERROR(fin.read("name", f.name));
    TEVAKO_RETURN_IF_ERROR(fin.read("arguments", f.arguments));
  }
  if (const Json* extra = in.find("extra_content"); extra && !extra->is_null()) {
    // Must be an object because the folder merges it member by member, by key.
    if (!extra->is_object()) return core::Error(core::json::kErrWrongType, "extra_content");
    f.extra = extra;
  }
  return f;
}

// The deltas of one payload, or an error when any part of it has the wrong
// shape (the payload is then skipped whole).
core::Result<std::vector<Delta>> readDeltas(const Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(ObjectReader in, ObjectReader::of(j));
  TEVAKO_ASSIGN_OR_RETURN(std::vector<const Json*> choices, objectList(in, "choices"));
  // Everything is read into this list before the folder changes any state, so a bad fragment late
  // in a payload cannot leave the earlier ones half applied.
  std::vector<Delta> out;
  for (const Json* c : choices) {
    TEVAKO_ASSIGN_OR_RETURN(ObjectReader cin, ObjectReader::of(*c));
    Delta d;
    if (const Json* delta = cin.find("delta")) {
      TEVAKO_ASSIGN_OR_RETURN(ObjectReader din, ObjectReader::of(*delta));
      TEVAKO_RETURN_IF_ERROR(din.read("content", d.content));
      TEVAKO_RETURN_IF_ERROR(din.read("reasoning_content", d.reasoningContent));
      TEVAKO_RETURN_IF_ERROR(din.read("reasoning", d.reasoning));
      TEVAKO_ASSIGN_OR_RETURN(std::vector<const Json*> calls, objectList(din, "tool_calls"));
      for (const Json* call : calls) {
        TEVAKO_ASSIGN_OR_RETURN(Fragment f, readFragment(*call));
        d.calls.push_back(std::move(f));
      }
    }
    // A choice without "delta" still adds an empty entry, which changes nothing when folded.
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

OrderedJson toolPayload(const std::vector<ToolSpec>& specs) {
  OrderedJson tools = OrderedJson::array();
  for (const ToolSpec& s : specs) {
    OrderedJson props = OrderedJson::object();
    OrderedJson required = OrderedJson::array();
    for (const ToolParam& p : s.Params) {
      // Models fill text more reliably than typed values; the guard checks
      // each value against the parameter's own type.
      props[p.Name] = OrderedJson{{"type", "string"}, {"description", p.Desc}};
      if (!p.Optional) required.push_back(p.Name);
    }
    OrderedJson params{{"type", "object"}, {"properties", std::move(props)}};
    // Left out when all parameters are optional, so no empty "required" array is sent.
    if (!required.empty()) params["required"] = std::move(required);
    tools.push_back(OrderedJson{
        {"type", "function"},
        {"function", OrderedJson{{"name", s.Name}, {"description", s.Desc}, {"parameters", std::move(params)}}}});
  }
  return tools;
}

// Accepts both content forms, a plain string or an array of parts. Parts without usable text are
// dropped and the rest are trimmed and joined by line feeds: " a ", an image part and "b" give
// "a\nb". Null or another type gives an empty text.
std::string parseChatContent(const Json& content) {
  if (content.is_string()) return std::string(core::text::trim(content.get_ref<const std::string&>()));
  if (!content.is_array()) return "";
  std::string out;
  for (const Json& part : content) {
    if (!part.is_object()) continue;
    auto t = part.find("text");
    if (t == part.end() || !t->is_string()) continue;
    std::string_view text = core::text::trim(t->get_ref<const std::string&>());
    if (text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out;
}

// One tool call that cannot be read fails the whole message, unlike a stream payload, which is
// skipped. If both reasoning fields have text, "reasoning_content" is used and "reasoning" is
// dropped.
core::Result<Assistant> parseAssistant(const Json& message) {
  TEVAKO_ASSIGN_OR_RETURN(ObjectReader in, ObjectReader::of(message));
  std::string reasoningContent, reasoning;
  TEVAKO_RETURN_IF_ERROR(in.read("reasoning_content", reasoningContent));
  TEVAKO_RETURN_IF_ERROR(in.read("reasoning", reasoning));
  TEVAKO_ASSIGN_OR_RETURN(std::vector<const Json*> list, objectList(in, "tool_calls"));
  std::vector<ToolCall> calls;
  for (const Json* c : list) {
    TEVAKO_ASSIGN_OR_RETURN(ObjectReader cin, ObjectReader::of(*c));
    ToolCall call;
    TEVAKO_RETURN_IF_ERROR(cin.read("id", call.ID));
    if (const Json* fn = cin.find("function")) {
      TEVAKO_ASSIGN_OR_RETURN(ObjectReader fin, ObjectReader::of(*fn));
      TEVAKO_RETURN_IF_ERROR(fin.read("name", call.Name));
      // An argument object, or a JSON text that holds one, read where it
      // stands.
      if (const Json* args = fin.find("arguments")) call.Args = argsFromJson(*args);
    }
    calls.push_back(std::move(call));
  }
  std::string text;
  if (const Json* content = in.find("content")) text = parseChatContent(*content);
  return Assistant{std::move(text), reasoningContent.empty() ? std::move(reasoning) : std::move(reasoningContent),
                   std::move(calls)};
}

core::Error wrapModelHTTPError(int status, std::string_view body) {
  std::string msg = "模型接口返回 " + std::to_string(status) + "：" + core::text::cut(body, 500);
  // The test sees the shortened message, so wording beyond the 500 cut cannot mark an overflow.
  // The separate error code lets callers tell this case from other refusals.
  if (looksContextOverflow(msg)) return core::Error(ErrContextOverflow, std::string(ErrContextOverflow.text) + "：" + msg);
  return core::Error(std::move(msg));
}

// Chunks may break anywhere, even inside a character. "data: {" followed by "}\n" in the next
// chunk is handled as the single line "data: {}". Once "[DONE]" has been seen, further input is
// ignored.
core::Status SSEFolder::feed(std::string_view chunk) {
  while (!chunk.empty() && !done_) {
    size_t lf = chunk.find('\n');
    std::string_view part = chunk.substr(0, lf);
    // Checked before appending, so pending_ cannot outgrow the limit when a server sends no line
    // feed.
    if (pending_.size() + part.size() > kMaxReplyBytes) {
      return core::Error("读取模型流式回复：一行超过 1 MiB");
    }
    if (lf == std::string_view::npos) {
      pending_.append(part);
      break;
    }
    chunk.remove_prefix(lf + 1);
    // With nothing held over, the line is read straight from the chunk without a copy.
    if (pending_.empty()) {
      TEVAKO_RETURN_IF_ERROR(line(part));
    } else {
      pending_.append(part);
      std::string whole = std::move(pending_);
      // A moved-from string has unspecified content, so it is cleared before the next line is
      // gathered.
      pending_.clear();
      TEVAKO_RETURN_IF_ERROR(line(whole));
    }
  }
  return {};
}

core::Status SSEFolder::line(std::string_view text) {
  text = core::text::trim(text);
  constexpr std::string_view kData = "data:";
  // Blank lines, comments and other fields such as "event:" are passed over without error.
  if (text.substr(0, kData.size()) != kData) return {};
  text = core::text::trim(text.substr(kData.size()));
  if (text == "[DONE]") {
    done_ = true;
    return {};
  }
  return payload(text);
}

core::Status SSEFolder::payload(std::string_view data) {
  auto j = core::json::parse(data);
  // Unreadable JSON is skipped and the stream goes on. The errors this method returns are for the
  // total size and for a slot number that is too high.
  if (!j.ok()) return {};
  // Runs before readDeltas, since an error event need not have readable choices. The first error
  // is kept, as the full payload text.
  if (error_.empty() && j->is_object()) {
    // Servers that fail after the stream began send the error as an event.
    auto e = j->find("error");
    bool blank = e == j->end() || e->is_null() || (e->is_object() && e->empty()) ||
                 (e->is_string() && e->get_ref<const std::string&>().empty());
    if (!blank) error_ = std::string(data);
  }
  auto deltas = readDeltas(*j);
  if (!deltas.ok()) return {};
  // A plain reply is read through kMaxReplyBytes as a whole; a stream that
  // never says "[DONE]" must not grow past the same bound a delta at a time.
  for (const Delta& d : *deltas) {
    gathered_ += d.content.size() + d.reasoningContent.size() + d.reasoning.size();
    for (const Fragment& f : d.calls) gathered_ += f.arguments.size();
  }
  // The sum is taken before anything is appended, so the payload that crosses the limit adds no
  // text and triggers no callback.
  if (gathered_ > kMaxReplyBytes) return core::Error(core::json::kErrBadJson, "JSON 格式错误：模型回复超过 1 MiB");
  for (Delta& d : *deltas) {
    if (!d.content.empty()) {
      content_ += d.content;
      // The listener gets each piece untrimmed and in arrival order, while the stream is still
      // being read.
      if (onContent_) onContent_(d.content);
    }
    reasoning_ += d.reasoningContent;
    reasoning_ += d.reasoning;
    for (Fragment& f : d.calls) {
      // A negative slot names nothing that could be assembled.
      if (f.index < 0) continue;
      // The slot number sets the size of the vector, so without this bound a single fragment could
      // demand a huge allocation.
      if (f.index > kMaxStreamSlot) {
        return core::Error("模型流式回复的工具调用序号 " + std::to_string(f.index) + " 超过上限 " +
                           std::to_string(kMaxStreamSlot));
      }
      // If index 2 arrives first, the vector grows to three slots, with 0 and 1 empty until their
      // own fragments come. The reference below is taken after the resize because growing can move
      // the slots.
      if (static_cast<size_t>(f.index) >= slots_.size()) slots_.resize(static_cast<size_t>(f.index) + 1);
      Slot& s = slots_[static_cast<size_t>(f.index)];
      // An id or name replaces the earlier one, and an empty one leaves it alone, whereas
      // arguments arrive in pieces and are joined: "{\"a\"" and then ":1}" give "{\"a\":1}".
      if (!f.id.empty()) s.id = std::move(f.id);
      if (!f.name.empty()) s.name = std::move(f.name);
      s.arguments += f.arguments;
      if (f.extra) {
        for (auto it = f.extra->begin(); it != f.extra->end(); ++it) s.extra[it.key()] = it.value();
      }
    }
  }
  return {};
}

core::Result<SSEFolder::Folded> SSEFolder::finish() {
  // A stream may end without a final line feed; its last line is still folded in. After "[DONE]"
  // leftovers are ignored.
  if (!done_ && !pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    TEVAKO_RETURN_IF_ERROR(line(last));
  }
  // The message is produced twice, as text through the writer and as JSON in Members. A field
  // added to one must be added to the other, or the two would disagree.
  core::json::Writer w;
  w.beginObject();
  w.key("role").string("assistant");
  w.key("content").string(content_);
  if (!reasoning_.empty()) w.key("reasoning_content").string(reasoning_);
  // The members as reading the text gives them; the gathered texts move
  // there once written and read.
  Folded out;
  // Only the reply text is trimmed; the written message and Members keep the content exactly as it
  // was streamed.
  out.Reply.Text = std::string(core::text::trim(content_));
  out.Reply.Reasoning = reasoning_;
  out.Members["role"] = "assistant";
  if (!reasoning_.empty()) out.Members["reasoning_content"] = std::move(reasoning_);
  if (!slots_.empty()) {
    w.key("tool_calls").beginArray();
    Json calls = Json::array();
    for (Slot& s : slots_) {
      w.beginObject();
      w.key("id").string(s.id);
      w.key("type").string("function");
      w.key("function").beginObject();
      w.key("name").string(s.name);
      w.key("arguments").string(s.arguments);
      w.endObject();
      if (!s.extra.empty()) w.key("extra_content").raw(core::json::write(s.extra));
      w.endObject();
      // What parseAssistant would read back from the message just written.
      out.Reply.Calls.push_back(ToolCall{s.id, s.name, parseDecodedArgs(s.arguments)});
      // The slot's strings are moved here, after the writer and Reply.Calls have used them; moving
      // them earlier would leave those with empty values.
      Json call{{"id", std::move(s.id)},
                {"type", "function"},
                {"function", Json{{"name", std::move(s.name)}, {"arguments", std::move(s.arguments)}}}};
      if (!s.extra.empty()) call["extra_content"] = std::move(s.extra);
      calls.push_back(std::move(call));
    }
    w.endArray();
    out.Members["tool_calls"] = std::move(calls);
  }
  w.endObject();
  out.Raw = w.take();
  out.Members["content"] = std::move(content_);
  // A server error does not make finish fail. It is handed over beside whatever was gathered, and
  // the caller has to look at it.
  out.Error = std::move(error_);
  return out;
}

}  // namespace tevako::kernel::llm::internal
