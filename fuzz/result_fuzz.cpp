// Any bytes read as a child agent's final reply: the result written for it
// is a JSON object with a non-empty status and the five keys that are
// always there, lists of texts where lists belong; writing a written
// result once more changes nothing after the first rewrite; and the
// failure read back from any reply has a status and a known reason or
// none.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "kernel/dialogue/result.h"

namespace dialogue = tevako::kernel::dialogue;
using tevako::core::json::Json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkList(const Json& j, const char* key) {
  check(j.contains(key) && j[key].is_array());
  for (const Json& e : j[key]) check(e.is_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = dialogue::AgentResult(text, nullptr);
  auto j = tevako::core::json::parse(out);
  check(j.ok() && j->is_object());
  check((*j)["status"].is_string() && !(*j)["status"].get<std::string>().empty());
  check((*j)["say"].is_string() && (*j)["next"].is_string());
  checkList(*j, "changed");
  checkList(*j, "questions");

  const std::string again = dialogue::AgentResult(out, nullptr);
  check(dialogue::AgentResult(again, nullptr) == again);

  const dialogue::FailResult f = dialogue::ParseFailResult(text);
  check(!f.Status.empty());
  check(f.Reason.empty() || dialogue::knownFailReason(f.Reason));
  return 0;
}
