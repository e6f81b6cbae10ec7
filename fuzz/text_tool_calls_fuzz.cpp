// Any reply must be read without crashing or looping, and what comes back
// must hold together:
// - every recovered call has a name and a "text_<n>" id;
// - no two recovered calls are the same call;
// - once calls were found, the text is cut before the first call marker;
// - a reply is broken exactly when it has a marker and no call parses;
// - the reasoning fold gives calls whenever the reply alone does.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "kernel/llm/text_calls.h"

namespace llm = tevako::kernel::llm;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line feed splits the input into a reply and a reasoning.
  size_t lf = in.find('\n');
  std::string_view text = lf == std::string_view::npos ? in : in.substr(0, lf);
  std::string_view reasoning = lf == std::string_view::npos ? std::string_view() : in.substr(lf + 1);

  auto parsed = llm::ParseTextToolCalls(in);
  for (const auto& c : parsed) {
    check(!c.Name.empty());
    check(c.ID.rfind("text_", 0) == 0);
  }

  auto [cut, calls] = llm::RecoverTextToolCalls(in, {});
  std::set<std::string> prints;
  for (const auto& c : calls) check(prints.insert(llm::callFingerprint(c)).second);
  check(calls.empty() == parsed.empty());
  if (!calls.empty()) {
    check(cut.find("<tool_call>") == std::string::npos);
    check(cut.size() <= in.size());
  }

  bool marker = in.find("<tool_call>") != std::string_view::npos || in.find("<function=") != std::string_view::npos;
  check(llm::HasBrokenToolCall(in) == (marker && parsed.empty()));

  auto folded = llm::FoldReasoning(text, reasoning, {});
  if (!llm::RecoverTextToolCalls(text, {}).second.empty()) check(!folded.second.empty());

  (void)llm::EchoesUserBlock(text, reasoning);
  return 0;
}
