#include "kernel/llm/tool_args.h"

#include "core/text.h"

namespace tevako::kernel::llm {

namespace {

using core::json::Json;

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  return i;
}

struct ReadString {
  std::string value;
  size_t next;
  bool closed;
};

// A JSON string at `pos`, read leniently: the usual one-letter escapes are
// decoded, any other escaped character is taken as itself (so "\u4e2d"
// reads as "u4e2d"), and a string the text ends inside is returned as far
// as it goes, marked not closed.
ReadString readJSONString(std::string_view s, size_t pos) {
  if (pos >= s.size() || s[pos] != '"') return {"", pos, false};
  std::string out;
  size_t i = pos + 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return {std::move(out), i + 1, true};
    if (c != '\\') {
      // Copy the run up to the next quote or backslash at once.
      size_t stop = s.find_first_of("\"\\", i);
      if (stop == std::string_view::npos) stop = s.size();
      out.append(s.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (i + 1 >= s.size()) break;
    char e = s[i + 1];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: out += e; break;
    }
    i += 2;
  }
  return {std::move(out), s.size(), false};
}

// The position after the value at `pos`: a nested value is passed over by
// bracket depth, strings whole (brackets and commas inside them do not
// count); at depth 0 a ",", "]" or "}" ends the value where it stands.
size_t skipJSONValue(std::string_view s, size_t pos) {
  int depth = 0;
  size_t i = pos;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      // Pass over the string without copying it.
      size_t j = i + 1;
      bool closed = false;
      while (j < s.size()) {
        size_t stop = s.find_first_of("\"\\", j);
        if (stop == std::string_view::npos) {
          j = s.size();
          break;
        }
        if (s[stop] == '"') {
          j = stop + 1;
          closed = true;
          break;
        }
        j = stop + 2;  // a backslash and the character it escapes
      }
      if (!closed) return s.size();
      i = j;
      if (depth == 0) return i;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
    ++i;
  }
  return s.size();
}

std::map<std::string, std::string> salvageToolArgs(std::string_view s) {
  std::map<std::string, std::string> out;
  size_t i = skipSpace(s, 0);
  if (i < s.size() && s[i] == '{') ++i;
  while (true) {
    i = skipSpace(s, i);
    if (i >= s.size() || s[i] == '}') break;
    if (s[i] != '"') {
      ++i;
      continue;
    }
    ReadString key = readJSONString(s, i);
    if (!key.closed && key.value.empty()) break;
    i = skipSpace(s, key.next);
    if (i >= s.size() || s[i] != ':') break;
    i = skipSpace(s, i + 1);
    if (i >= s.size()) break;
    if (s[i] == '"') {
      ReadString value = readJSONString(s, i);
      if (!key.value.empty()) out[key.value] = std::move(value.value);
      i = value.next;
    } else {
      i = skipJSONValue(s, i);
    }
    i = skipSpace(s, i);
    if (i < s.size() && s[i] == ',') ++i;
  }
  return out;
}

}  // namespace

std::string jsonValueString(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  Json copy = value;
  core::json::numbersAsDouble(copy);
  return core::json::write(copy);
}

std::map<std::string, std::string> parseDecodedArgs(std::string_view text) {
  std::string_view in = core::text::trim(text);
  auto j = core::json::parse(in);
  if (!j.ok() || !j->is_object()) return salvageToolArgs(in);
  std::map<std::string, std::string> out;
  for (auto it = j->begin(); it != j->end(); ++it) out[it.key()] = jsonValueString(it.value());
  return out;
}

std::map<std::string, std::string> argsFromJson(const Json& value) {
  if (value.is_string()) return parseDecodedArgs(value.get_ref<const std::string&>());
  std::map<std::string, std::string> out;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = jsonValueString(it.value());
  } else if (!value.is_null()) {
    out = ParseToolArgs(core::json::write(value));
  }
  return out;
}

std::map<std::string, std::string> ParseToolArgs(std::string_view args) {
  std::string_view in = core::text::trim(args);
  if (in.empty()) return {};
  if (in.front() == '"') {
    // Arguments encoded twice: the object is inside the string.
    if (auto j = core::json::parse(in); j.ok() && j->is_string()) return parseDecodedArgs(j->get_ref<const std::string&>());
  }
  return parseDecodedArgs(in);
}

}  // namespace tevako::kernel::llm
