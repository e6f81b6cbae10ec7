// The catalogue of the local tools as the model sees them: for every local
// row of the tool catalogue, in its order, the description offered to the
// model and the parameters in the order of the positional argument list a
// call is turned into. Every parameter is text (Type empty).
//
// The names come from the tool catalogue (kernel/catalog); this table adds
// only what the model reads. Built on first use, read-only afterwards, safe
// from any thread.
#pragma once

#include <span>
#include <string_view>

#include "kernel/llm/tools.h"

namespace tevako::kernel::tool {

// The 31 rows, in catalogue order.
std::span<const llm::ToolSpec> localSpecs();

// The row named exactly `name` (case-sensitive, untrimmed), or null.
const llm::ToolSpec* findLocalSpec(std::string_view name);

}  // namespace tevako::kernel::tool
