// Any bytes must parse or fail cleanly, and whatever parses must write back
// to text that parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = tevako::core::json::parseValue(text);
  if (v.ok()) {
    std::string once = tevako::core::json::write(*v);
    auto again = tevako::core::json::parseValue(once);
    if (!again.ok() || tevako::core::json::write(*again) != once) std::abort();
  }
  auto j = tevako::core::json::parse(text);
  if (j.ok()) {
    std::string once = tevako::core::json::write(*j);
    auto again = tevako::core::json::parse(once);
    if (!again.ok() || tevako::core::json::write(*again) != once) std::abort();
  }
  return 0;
}
