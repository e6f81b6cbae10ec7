/*
 * Reads tool calls out of plain text with two independent forward scans, one for function tags and
 * one for JSON blocks, and joins their results in ParseTextToolCalls. RecoverTextToolCalls merges
 * these into the calls a reply already has and cuts the text; FoldReasoning runs that on the reply
 * first and on the reasoning only if no call came out. HasBrokenToolCall repeats the same parse,
 * so it agrees with what recovery could read. EchoesUserBlock stands apart and compares a reply
 * with the prompt. Nothing is kept between calls.
 */
#include "kernel/llm/text_calls.h"

#include <set>

#include "core/json.h"
#include "core/text.h"
#include "kernel/llm/tool_args.h"

namespace tevako::kernel::llm {

namespace {

constexpr std::string_view kFunctionOpen = "<function=";
constexpr std::string_view kFunctionClose = "</function>";
constexpr std::string_view kParamOpen = "<parameter=";
constexpr std::string_view kParamClose = "</parameter>";
constexpr std::string_view kCallOpen = "<tool_call>";
constexpr std::string_view kCallClose = "</tool_call>";

std::string textID(int n) { return "text_" + std::to_string(n); }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// One "<open NAME>body</close>" element at or after `pos`. Found is false
// when no opening tag (or no ">" after it) remains; last is true when the
// closing tag is missing and the body runs to the end.
struct Tag {
  bool found = false;
  // Views into the scanned text, valid only while that text lives; callers copy what they keep.
  std::string_view name, body;
  size_t next = 0;
  bool last = false;
};

Tag nextTag(std::string_view s, size_t pos, std::string_view open, std::string_view close) {
  Tag t;
  size_t a = s.find(open, pos);
  if (a == std::string_view::npos) return t;
  // For "<function=read>" at 0 the marker is 10 long and ">" is at 14, so the name is the 4
  // characters from 10.
  size_t g = s.find('>', a + open.size());
  if (g == std::string_view::npos) return t;
  t.found = true;
  t.name = core::text::trim(s.substr(a + open.size(), g - a - open.size()));
  // The nearest closing tag ends the body; nesting is not counted.
  size_t e = s.find(close, g + 1);
  if (e == std::string_view::npos) {
    t.body = s.substr(g + 1);
    // An element cut off before its closing tag is still handed on, with everything up to the end
    // as its body.
    t.last = true;
    t.next = s.size();
  } else {
    t.body = s.substr(g + 1, e - g - 1);
    t.next = e + close.size();
  }
  return t;
}

// Calls `fn` with each element in turn, left to right.
template <class Fn>
void eachTag(std::string_view s, std::string_view open, std::string_view close, Fn&& fn) {
  for (size_t pos = 0;;) {
    Tag t = nextTag(s, pos, open, close);
    if (!t.found) break;
    fn(t);
    if (t.last) break;
    pos = t.next;
  }
}

std::map<std::string, std::string> parseXMLParams(std::string_view body) {
  std::map<std::string, std::string> out;
  eachTag(body, kParamOpen, kParamClose, [&](const Tag& t) {
    std::string_view v = t.body;
    // Only one newline goes from each end, the one that sets the value on its own lines: "\n\nx\n"
    // becomes "\nx", so blank lines and indentation in a file body survive. The second test for
    // emptiness covers a body that was a single newline.
    if (!v.empty() && v.front() == '\n') v.remove_prefix(1);
    if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
    // A repeated key keeps its last value.
    if (!t.name.empty()) out[std::string(t.name)] = std::string(v);
  });
  return out;
}

std::vector<ToolCall> parseFunctionTags(std::string_view text) {
  std::vector<ToolCall> calls;
  int n = 0;
  eachTag(text, kFunctionOpen, kFunctionClose, [&](const Tag& t) {
    // The counter moves only for a named tag, so skipped tags leave no gap in the ids.
    if (!t.name.empty()) calls.push_back(ToolCall{textID(++n), std::string(t.name), parseXMLParams(t.body)});
  });
  return calls;
}

std::vector<ToolCall> parseJSONToolCalls(std::string_view text) {
  std::vector<ToolCall> calls;
  int n = 0;
  for (size_t pos = 0;;) {
    size_t a = text.find(kCallOpen, pos);
    if (a == std::string_view::npos) break;
    size_t start = a + kCallOpen.size();
    size_t e = text.find(kCallClose, start);
    // Unlike a function tag, a block without its closing marker is not read, and the scan ends
    // here.
    if (e == std::string_view::npos) break;
    // Moves on before the checks below, since each "continue" would otherwise find the same block
    // again and loop forever.
    pos = e + kCallClose.size();
    std::string_view block = core::text::trim(text.substr(start, e - start));
    // Function tags inside the block are read by the function-tag scan.
    if (block.empty() || contains(block, kFunctionOpen)) continue;
    auto j = core::json::parse(block);
    if (!j.ok() || !j->is_object()) continue;
    auto name = j->find("name");
    if (name == j->end() || !name->is_string()) continue;
    // A view into the string held by j, so it must be copied before this round ends.
    std::string_view trimmedName = core::text::trim(name->get_ref<const std::string&>());
    if (trimmedName.empty()) continue;
    std::map<std::string, std::string> args;
    // An object, or a JSON text that holds one, read where it stands.
    if (auto a = j->find("arguments"); a != j->end()) args = argsFromJson(*a);
    calls.push_back(ToolCall{textID(++n), std::string(trimmedName), std::move(args)});
  }
  return calls;
}

// The user block under "# 用户输入", or the whole prompt without one.
std::string_view userInputBlock(std::string_view prompt) {
  constexpr std::string_view kHeading = "# 用户输入\n";
  size_t at = prompt.find(kHeading);
  if (at == std::string_view::npos) return core::text::trim(prompt);
  std::string_view rest = core::text::trim(prompt.substr(at + kHeading.size()));
  // Only a first-level heading ends the block; a "\n## " line does not match and stays part of it.
  if (size_t next = rest.find("\n# "); next != std::string_view::npos) rest = rest.substr(0, next);
  return core::text::trim(rest);
}

std::string compactEcho(std::string_view text) {
  constexpr std::string_view kHeading = "# 用户输入";
  if (text.substr(0, kHeading.size()) == kHeading) text.remove_prefix(kHeading.size());
  text = core::text::trim(text);
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t c = core::text::decode(text, pos);
    if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\u3000') continue;
    // Copies the character's original bytes; decode has already moved pos past it.
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

std::vector<ToolCall> ParseTextToolCalls(std::string_view text) {
  std::vector<ToolCall> calls = parseFunctionTags(text);
  std::vector<ToolCall> blocks = parseJSONToolCalls(text);
  calls.insert(calls.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
  return calls;
}

std::string callFingerprint(const ToolCall& call) {
  std::string out = call.Name;
  // Args is walked in key order, so the order in which the model wrote them does not matter: read
  // with b=2 then a=1 gives "read", tab, "a=1", tab, "b=2".
  for (const auto& [k, v] : call.Args) {
    out += '\t';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

std::pair<std::string, std::vector<ToolCall>> RecoverTextToolCalls(std::string_view text,
                                                                   std::vector<ToolCall> calls) {
  std::vector<ToolCall> parsed = ParseTextToolCalls(text);
  // The text goes back uncut here, so a marker with no readable call stays visible to
  // HasBrokenToolCall.
  if (parsed.empty()) return {std::string(text), std::move(calls)};
  std::set<std::string> seen;
  for (const ToolCall& c : calls) seen.insert(callFingerprint(c));
  for (ToolCall& c : parsed) {
    // The insert fails for a fingerprint already present, which drops repeats of the given calls
    // and also repeats within the text itself.
    if (seen.insert(callFingerprint(c)).second) calls.push_back(std::move(c));
  }
  return {StripTextToolCalls(text), std::move(calls)};
}

std::string StripTextToolCalls(std::string_view text) {
  size_t cut = text.find(kCallOpen);
  if (cut == std::string_view::npos) cut = text.find(kFunctionOpen);
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  return std::string(core::text::trim(text));
}

std::pair<std::string, std::vector<ToolCall>> FoldReasoning(std::string_view text, std::string_view reasoning,
                                                            std::vector<ToolCall> calls) {
  auto result = RecoverTextToolCalls(text, std::move(calls));
  // Calls found in the reply win; the reasoning is never mixed into them.
  if (!result.second.empty() || core::text::trim(reasoning).empty()) return result;
  auto fromReasoning = RecoverTextToolCalls(reasoning, {});
  if (fromReasoning.second.empty()) return result;
  return fromReasoning;
}

bool HasBrokenToolCall(std::string_view text) {
  if (!contains(text, kCallOpen) && !contains(text, kFunctionOpen)) return false;
  // One readable call is enough for false, even if other markers in the text are malformed.
  return ParseTextToolCalls(text).empty();
}

bool EchoesUserBlock(std::string_view reply, std::string_view prompt) {
  std::string_view r = core::text::trim(reply);
  if (core::text::count(r) <= 7) return false;
  std::string_view block = userInputBlock(prompt);
  if (core::text::count(block) <= 7) return false;
  // With a block of 20 characters after compaction, a reply of up to 32 that contains it counts as
  // an echo, and one of 33 does not.
  std::string cr = compactEcho(r);
  std::string cb = compactEcho(block);
  if (cr == cb) return true;
  // The length test first: searching a long reply for a long block costs
  // their product when both repeat one pattern, and a reply more than 12
  // characters longer cannot echo anyway.
  return core::text::count(cr) <= core::text::count(cb) + 12 && contains(cr, cb);
}

}  // namespace tevako::kernel::llm
