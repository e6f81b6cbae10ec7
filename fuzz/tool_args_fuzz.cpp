// Any bytes must give an argument map without crashing, and a text that is
// a JSON object must give exactly its members.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "kernel/llm/tool_args.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = tevako::kernel::llm::ParseToolArgs(text);
  auto j = tevako::core::json::parse(text);
  if (j.ok() && j->is_object()) {
    check(args.size() == j->size());
    for (auto it = j->begin(); it != j->end(); ++it) {
      auto found = args.find(it.key());
      check(found != args.end());
      check(found->second == tevako::kernel::llm::jsonValueString(it.value()));
    }
  }
  return 0;
}
