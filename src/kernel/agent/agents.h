// The built-in agents' tools, as their registry entries offer them.
#pragma once

#include <string_view>
#include <vector>

#include "kernel/llm/tools.h"

namespace tevako::kernel::agent {

// The paint agent's four tools, in order: listpaintmodels, generateimage
// (prompt, optional path), paintfile (path), paintpending; every parameter
// is text. A fresh copy per call.
std::vector<llm::ToolSpec> paintSpecs();

// The rows of the local tool table whose names are in `names`, in the
// table's order, unchanged. A fresh copy per call.
std::vector<llm::ToolSpec> localSpecsNamed(const std::vector<std::string_view>& names);

}  // namespace tevako::kernel::agent
