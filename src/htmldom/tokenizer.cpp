#include "htmldom/tokenizer.h"

#include <algorithm>
#include <initializer_list>

namespace tevako::htmldom {

namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// True when `s` has `word` (lower case) at `at`, ASCII case-insensitively.
bool hasFolded(std::string_view s, size_t at, std::string_view word) {
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(s[at + i]) != word[i]) return false;
  }
  return true;
}

// True when `s` has "<" + prefix + name at `at`, followed by white space,
// "/" or ">": a tag of that name as the tokenizer ends raw content.
bool tagAt(std::string_view s, size_t at, std::string_view prefix, std::string_view name) {
  if (at >= s.size() || s[at] != '<' || s.compare(at + 1, prefix.size(), prefix) != 0 ||
      !hasFolded(s, at + 1 + prefix.size(), name)) {
    return false;
  }
  const size_t after = at + 1 + prefix.size() + name.size();
  return after < s.size() && (space(s[after]) || s[after] == '/' || s[after] == '>');
}

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Where a "<" at `at` begins markup rather than text.
bool markupAt(std::string_view s, size_t at) {
  if (at + 1 >= s.size()) return false;
  const char c = s[at + 1];
  return letter(c) || c == '!' || c == '?' || (c == '/' && at + 2 < s.size());
}

}  // namespace

Token Tokenizer::make(TokenKind kind, size_t end) {
  Token t;
  t.kind = kind;
  t.offset = pos_;
  t.raw = s_.substr(pos_, end - pos_);
  pos_ = end;
  return t;
}

size_t Tokenizer::rawEnd() const {
  for (size_t at = s_.find('<', pos_); at != std::string_view::npos; at = s_.find('<', at + 1)) {
    if (tagAt(s_, at, "/", rawName_)) return at;
  }
  return s_.size();
}

// Script content ends at "</script" unless it stands inside "<!--" … "-->"
// after a "<script" start: the escape states a browser's tokenizer keeps.
size_t Tokenizer::scriptEnd() const {
  enum { kNormal, kEscaped, kDoubleEscaped } state = kNormal;
  size_t dashes = 0;
  size_t i = pos_;
  while (i < s_.size()) {
    const char c = s_[i];
    if (state == kNormal) {
      if (c == '<' && s_.compare(i, 4, "<!--") == 0) {
        state = kEscaped;
        dashes = 2;
        i += 4;
        continue;
      }
      if (c == '<' && tagAt(s_, i, "/", "script")) return i;
      ++i;
      continue;
    }
    if (c == '-') {
      ++dashes;
      ++i;
      continue;
    }
    const bool closesComment = c == '>' && dashes >= 2;
    dashes = 0;
    if (closesComment) {
      state = kNormal;
    } else if (c == '<' && tagAt(s_, i, "/", "script")) {
      if (state == kEscaped) return i;
      state = kEscaped;
      i += 8;
      continue;
    } else if (c == '<' && state == kEscaped && tagAt(s_, i, "", "script")) {
      state = kDoubleEscaped;
      i += 7;
      continue;
    }
    ++i;
  }
  return s_.size();
}

Token Tokenizer::tag(bool endTag) {
  const size_t n = s_.size();
  size_t i = pos_ + (endTag ? 2 : 1);
  const size_t nameBegin = i;
  while (i < n && !space(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
  std::string name(s_.substr(nameBegin, i - nameBegin));
  for (char& c : name) c = lower(c);
  // Set when a "/" is read between attributes right before the ">".
  bool selfClosing = false;
  for (;;) {
    const size_t gap = i;
    while (i < n && (space(s_[i]) || s_[i] == '/')) ++i;
    if (i >= n) return make(TokenKind::kText, n);  // cut off: a browser drops it
    if (s_[i] == '>') {
      selfClosing = i > gap && s_[i - 1] == '/';
      break;
    }
    ++i;  // a first "=" belongs to the attribute's name
    while (i < n && !space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
    size_t after = i;
    while (after < n && space(s_[after])) ++after;
    if (after >= n || s_[after] != '=') continue;
    i = after + 1;
    while (i < n && space(s_[i])) ++i;
    if (i < n && (s_[i] == '"' || s_[i] == '\'')) {
      const size_t close = s_.find(s_[i], i + 1);
      if (close == std::string_view::npos) return make(TokenKind::kText, n);
      i = close + 1;
    } else {
      // An unquoted value takes a "/" as its own, so "a=b/>" is not "/>".
      while (i < n && !space(s_[i]) && s_[i] != '>') ++i;
      if (i < n && s_[i] == '>') break;
    }
  }
  selfClosing = selfClosing && !endTag;
  Token t = make(endTag ? TokenKind::kEndTag : selfClosing ? TokenKind::kSelfClosingTag : TokenKind::kStartTag, i + 1);
  t.name = std::move(name);
  if (!endTag) {
    // A browser reads the content of these as text even after "/>" (the
    // flag means nothing on HTML elements that are not void).
    if (t.name == "script") {
      mode_ = Mode::kScript;
    } else if (t.name == "plaintext") {
      mode_ = Mode::kPlainText;
    } else if (oneOf(t.name, {"style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"})) {
      mode_ = Mode::kRawText;
    }
    if (mode_ != Mode::kData) rawName_ = t.name;
  }
  return t;
}

Token Tokenizer::next() {
  const size_t n = s_.size();
  if (pos_ >= n) {
    Token end;
    end.offset = n;
    return end;
  }
  if (mode_ != Mode::kData) {
    const size_t end = mode_ == Mode::kPlainText ? n : mode_ == Mode::kScript ? scriptEnd() : rawEnd();
    if (end < n) mode_ = Mode::kData;
    if (end > pos_) return make(TokenKind::kText, end);
  }
  if (s_[pos_] != '<' || !markupAt(s_, pos_)) {
    size_t at = s_.find('<', pos_ + 1);
    while (at != std::string_view::npos && !markupAt(s_, at)) at = s_.find('<', at + 1);
    return make(TokenKind::kText, at == std::string_view::npos ? n : at);
  }
  const char c = s_[pos_ + 1];
  if (letter(c)) return tag(false);
  if (c == '/') {
    if (letter(s_[pos_ + 2])) return tag(true);
    if (s_[pos_ + 2] == '>') return make(TokenKind::kComment, pos_ + 3);  // "</>": nothing to a browser
  } else if (c == '!') {
    if (s_.compare(pos_, 4, "<!--") == 0) {
      const size_t body = pos_ + 4;
      if (body < n && s_[body] == '>') return make(TokenKind::kComment, body + 1);
      if (body + 1 < n && s_[body] == '-' && s_[body + 1] == '>') return make(TokenKind::kComment, body + 2);
      const size_t a = s_.find("-->", body);
      const size_t b = s_.find("--!>", body);
      const size_t end = a < b ? a + 3 : b == std::string_view::npos ? n : b + 4;
      return make(TokenKind::kComment, end);
    }
    if (hasFolded(s_, pos_ + 2, "doctype")) {
      const size_t close = s_.find('>', pos_);
      return make(TokenKind::kDoctype, close == std::string_view::npos ? n : close + 1);
    }
  }
  // A bogus comment: everything up to the next ">".
  const size_t close = s_.find('>', pos_ + 2);
  return make(TokenKind::kComment, close == std::string_view::npos ? n : close + 1);
}

}  // namespace tevako::htmldom
