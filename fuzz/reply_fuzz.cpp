// Any bytes read as an agent's reply: the question lines are trimmed,
// one line each and never only full stops; inferred questions are either
// none or a stem (or first option) followed by options "X. text" with
// distinct letters A–H, at least two options in all. The option text may
// be empty when it was only asterisks, and a stem may look like an option
// when the pattern did not take it (bytes that are not UTF-8).
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/text.h"
#include "kernel/dialogue/question.h"

namespace dialogue = tevako::kernel::dialogue;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool isOption(std::string_view line) {
  return line.size() >= 3 && line[0] >= 'A' && line[0] <= 'H' && line.substr(1, 2) == ". ";
}

void checkLines(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    check(!l.empty());
    check(l.find('\n') == std::string::npos);
    check(tevako::core::text::trim(l) == l);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const dialogue::ParsedReply parsed = dialogue::ParseReply(text);
  checkLines(parsed.questions);
  checkLines(dialogue::QuestionLines(text));

  const std::vector<std::string> asked = dialogue::InferQuestions(text);
  if (!asked.empty()) {
    check(asked.size() >= 2);
    std::set<char> letters;
    for (size_t i = 1; i < asked.size(); ++i) {
      check(isOption(asked[i]));
      check(letters.insert(asked[i][0]).second);
    }
    check(isOption(asked[0]) || asked.size() >= 3);
  }
  (void)dialogue::VisibleReply(text);
  return 0;
}
