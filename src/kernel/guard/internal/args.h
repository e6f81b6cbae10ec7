// Reading tool-call arguments inside the guard.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"
#include "kernel/guard/circuit.h"

namespace tevako::kernel::guard::internal {

// The argument `key` trimmed; "" when absent.
inline std::string trimmedArg(const Args& args, std::string_view key) {
  auto it = args.find(std::string(key));
  return it == args.end() ? std::string() : std::string(core::text::trim(it->second));
}

}  // namespace tevako::kernel::guard::internal
