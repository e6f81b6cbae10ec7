// Reading tool-call arguments, however sloppily a model wrote them.
//
// ParseToolArgs is the one argument parser of the system: native calls,
// calls written as text, the calls the framework hands to the guarded tools
// and to the ask-user tool all go through it.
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

// One member value as text: null gives "", a string itself, anything else
// its compact JSON (object keys ascending, "<" ">" "&" escaped, numbers
// through double precision in their shortest form).
std::string jsonValueString(const core::json::Json& value);

}  // namespace tevako::kernel::llm
