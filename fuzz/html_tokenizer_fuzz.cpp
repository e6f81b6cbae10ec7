// Any bytes cut into tokens that concatenate back to the input, each with
// bytes of its own and the offset where it begins, tag tokens with a name;
// and the page checks and the page model take the same bytes without harm.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "htmldom/complete.h"
#include "htmldom/document.h"
#include "htmldom/tokenizer.h"

namespace htmldom = tevako::htmldom;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  htmldom::Tokenizer tok(src);
  std::string joined;
  for (htmldom::Token t = tok.next(); t.kind != htmldom::TokenKind::kEnd; t = tok.next()) {
    check(!t.raw.empty() && t.offset == joined.size());
    const bool isTag = t.kind == htmldom::TokenKind::kStartTag || t.kind == htmldom::TokenKind::kEndTag ||
                       t.kind == htmldom::TokenKind::kSelfClosingTag;
    check(isTag ? !t.name.empty() && t.raw.front() == '<' && t.raw.back() == '>' : t.name.empty());
    joined += t.raw;
  }
  check(joined == src);
  check(tok.next().kind == htmldom::TokenKind::kEnd);

  (void)htmldom::CheckWrite(src);
  (void)htmldom::CheckFragment(src);
  auto doc = htmldom::Parse(src);
  check(doc.ok() && doc->list().size() >= 2);
  check(htmldom::Parse(doc->HTML()).ok());
  return 0;
}
