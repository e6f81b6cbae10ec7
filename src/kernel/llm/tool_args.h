// Reading tool-call arguments, however sloppily a model wrote them.
//
// ParseToolArgs is the one argument parser of the system. The model client
// reads every call of a reply with it once (native calls and calls written
// as text, from the reply's JSON as it stands: parseDecodedArgs,
// argsFromJson); the framework's call record carries the result, so the
// guarded tools and compaction read the text only for calls no client read.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tevako::kernel::llm {

// The arguments as a map of texts. Never fails:
// - blank input gives an empty map;
// - a JSON string that holds the object (arguments encoded twice) is
//   decoded first;
// - a JSON object gives one entry per member (jsonValueString);
// - anything else is salvaged: the string-valued pairs that can still be
//   read, so a file body cut off by the model's output limit arrives with
//   everything before the cut.
std::map<std::string, std::string> ParseToolArgs(std::string_view args);

// The arguments held by a JSON string whose decoded value is `text`, the way
// ParseToolArgs reads such a string: trimmed, then an object's members or
// the salvage. Saves encoding a long argument text only to decode it again.
std::map<std::string, std::string> parseDecodedArgs(std::string_view text);

// The arguments held by a JSON value already parsed, as ParseToolArgs reads
// that value written as JSON text: a string through parseDecodedArgs, an
// object member by member (jsonValueString), null as none, and anything
// else salvaged from its text.
std::map<std::string, std::string> argsFromJson(const core::json::Json& value);

// One member value as text: null gives "", a string itself, anything else
// its compact JSON (object keys ascending, "<" ">" "&" escaped, numbers
// through double precision in their shortest form).
std::string jsonValueString(const core::json::Json& value);

}  // namespace tevako::kernel::llm
