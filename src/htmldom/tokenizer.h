// A byte-exact HTML tokenizer: it cuts a text into tokens whose raw bytes,
// concatenated, are the text again, so that byte offsets and line numbers of
// the source are sums of token lengths.
//
// Tokens follow the HTML5 tokenizer: "<" followed by a letter opens a start
// tag, "</" and a letter an end tag; "<!--" a comment (ended by "-->" or
// "--!>"; "<!-->" and "<!--->" are empty comments); "<!doctype" a doctype;
// other "<!", "<?" and "</" followed by something else than a letter are
// bogus comments up to the next ">"; any other "<" is text. After the start
// tag of script, style, xmp, iframe, noembed, noframes, textarea, title and
// plaintext the content is one text token up to the matching end tag (for
// script with the "<!--" escapes a browser honours; plaintext never ends).
// A tag cut off by the end of the text is a text token (a browser drops
// it); a comment or doctype so cut keeps its kind. The tokenizer never
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tevako::htmldom {

enum class TokenKind : uint8_t { kEnd, kText, kStartTag, kEndTag, kSelfClosingTag, kComment, kDoctype };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  // The token's bytes in the text; empty only for kEnd.
  std::string_view raw;
  // Tags: the tag name, ASCII lower-cased. Empty for other tokens.
  std::string name;
  // Where `raw` begins in the text.
  size_t offset = 0;
};

class Tokenizer {
 public:
  // The text must outlive the tokenizer and its tokens.
  explicit Tokenizer(std::string_view text) : s_(text) {}

  // The next token; kEnd (empty raw) once the text is used up, and again
  // on every later call.
  Token next();

 private:
  enum class Mode : uint8_t { kData, kRawText, kScript, kPlainText };

  Token make(TokenKind kind, size_t end);
  Token tag(bool endTag);
  // Where the raw content that begins at pos_ ends: the "<" of the closing
  // end tag, or the end of the text.
  size_t rawEnd() const;
  size_t scriptEnd() const;

  std::string_view s_;
  size_t pos_ = 0;
  Mode mode_ = Mode::kData;
  std::string rawName_;  // the element whose end tag closes raw content
};

}  // namespace tevako::htmldom
