// Page queries: one short query string is a tag name, a small selector or
// text to search for, told apart by its shape.
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "htmldom/document.h"
#include "htmldom/internal/page.h"

namespace tevako::htmldom {

namespace {

// One selector step: all of its tests must hold.
struct findStep {
  std::string tag;                 // lower case; empty = any
  std::string id;                  // case kept; empty = any
  std::vector<std::string> klass;  // lower case; all must be present
  std::string attr;                // lower case; empty = no bracket test
  // Outer blanks and quotes removed, case kept; "=" compares it as written, "*=" lower-cased.
  std::string attrVal;
  bool attrStar = false;  // "*=" (contains) rather than "=" or a bare name
};

// Either the steps or the text is filled, as `selector` tells. A selector may end up with no
// steps, and then selects nothing.
struct findQuery {
  bool selector = false;
  std::vector<findStep> steps;  // selector
  std::string text;             // text search
};

bool blankOrTab(char c) { return c == ' ' || c == '\t'; }

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decides by shape alone. "nav" is a tag, and "nav .item" a selector because of its dot, but "nav
// a" has a blank and no selector sign, so it is searched as text.
bool looksSelector(std::string_view q) {
  if (q.empty()) return false;
  if (q[0] == '.' || q[0] == '[') return true;
  if (q[0] == '#') {
    const std::string_view rest = q.substr(1);
    // Stays true for a lone "#", but length 0 is no colour length, so that query goes on as a
    // selector.
    bool hex = true;
    for (char c : rest) hex = hex && hexDigit(c);
    // A colour such as #fff or #1a73e8 is searched as text.
    if (hex && (rest.size() == 3 || rest.size() == 4 || rest.size() == 6 || rest.size() == 8)) return false;
    return rest.find_first_of(" \t") == std::string_view::npos;
  }
  if (q.find_first_of("#.[]") != std::string_view::npos) return true;
  const std::string lower = core::text::lower(q);
  if (lower.find_first_of(" \t") != std::string::npos) return false;
  // Words in a script outside ASCII fail here and are searched as text.
  if (lower[0] < 'a' || lower[0] > 'z') return false;
  for (char c : std::string_view(lower).substr(1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':')) return false;
  }
  return true;
}

// Words at blanks and tabs outside square brackets; empty words dropped.
std::vector<std::string_view> splitSelSpace(std::string_view q) {
  std::vector<std::string_view> words;
  int depth = 0;
  size_t begin = 0;
  // Runs one step past the end, so that the last word is closed like the others.
  for (size_t i = 0; i <= q.size(); ++i) {
    const bool end = i == q.size();
    if (!end && q[i] == '[') ++depth;
    // The depth never falls below zero, so a stray "]" does not upset later splits. With the depth
    // kept, div [alt="a b"] gives two words, not three.
    if (!end && q[i] == ']' && depth > 0) --depth;
    if (end || (depth == 0 && blankOrTab(q[i]))) {
      if (i > begin) words.push_back(q.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return words;
}

std::string trimAttrVal(std::string_view v) {
  v = core::text::trim(v);
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return std::string(v);
}

// Takes the bracket part off first, then cuts the rest at "#" and ".". For img.hero[src*=png] the
// step gets tag img, class hero, attr src, attrVal png and attrStar set. False means the word
// holds no usable test, and parseFind then skips it.
bool parseStep(std::string_view word, findStep& step) {
  word = core::text::trim(word);
  std::string_view compound = word;
  const size_t open = word.find('[');
  if (open != std::string_view::npos) {
    const std::string_view bracket = word.substr(open);
    if (bracket.size() < 2 || bracket.back() != ']') return false;
    const std::string_view inner = core::text::trim(bracket.substr(1, bracket.size() - 2));
    if (inner.empty()) return false;
    const size_t star = inner.find("*=");
    const size_t eq = inner.find('=');
    std::string_view name = inner;
    // Tested before "=", which "*=" also contains; otherwise the name would come out as "src*".
    if (star != std::string_view::npos) {
      name = inner.substr(0, star);
      step.attrVal = trimAttrVal(inner.substr(star + 2));
      step.attrStar = true;
    } else if (eq != std::string_view::npos) {
      name = inner.substr(0, eq);
      step.attrVal = trimAttrVal(inner.substr(eq + 1));
    }
    step.attr = core::text::lower(core::text::trim(name));
    compound = word.substr(0, open);
  }
  size_t i = 0;
  while (i < compound.size()) {
    char intro = compound[i];
    if (intro == '#' || intro == '.') {
      ++i;
    } else {
      intro = 0;
    }
    size_t end = compound.find_first_of("#.[", i);
    if (end == std::string_view::npos) end = compound.size();
    const std::string_view piece = compound.substr(i, end - i);
    if (intro == '#') {
      step.id = std::string(piece);
    } else if (intro == '.') {
      if (!piece.empty()) step.klass.push_back(core::text::lower(piece));
    } else {
      // Reached only at the start of the word, because each later piece begins with "#" or ".".
      step.tag = core::text::lower(piece);
    }
    // Always moves forward: past the sign, or past a piece of at least one character.
    i = end;
  }
  return !step.tag.empty() || !step.id.empty() || !step.klass.empty() || !step.attr.empty();
}

findQuery parseFind(std::string_view q) {
  findQuery out;
  if (!looksSelector(q)) {
    out.text = std::string(q);
    return out;
  }
  out.selector = true;
  for (std::string_view word : splitSelSpace(q)) {
    findStep step;
    if (!parseStep(word, step)) continue;
    out.steps.push_back(std::move(step));
    // Three steps at most: "main .a .b .c" keeps main, .a and .b, and so selects elements of class
    // b.
    if (out.steps.size() == 3) break;
  }
  return out;
}

// Whether `word` is one of the white-space separated words of `list`.
bool hasWord(std::string_view list, std::string_view word) {
  if (word.empty()) return false;
  // After folding, single blanks separate the words, and each is compared whole: "hero" is not
  // found in "hero-title".
  const std::string folded = internal::foldSpace(list);
  const std::string_view f = folded;
  for (size_t i = 0; i < f.size();) {
    size_t end = f.find(' ', i);
    if (end == std::string_view::npos) end = f.size();
    if (f.substr(i, end - i) == word) return true;
    i = end + 1;
  }
  return false;
}

// Tag and id are compared as they stand, the id with its case; classes are compared lower-cased on
// both sides, and each wanted class must be present.
bool matchStep(const Node* e, const findStep& s) {
  if (!s.tag.empty() && e->data != s.tag) return false;
  if (!s.id.empty() && Attr(e, "id") != s.id) return false;
  if (!s.klass.empty()) {
    const std::string cls = core::text::lower(Attr(e, "class"));
    for (const std::string& want : s.klass) {
      if (!hasWord(cls, want)) return false;
    }
  }
  if (!s.attr.empty()) {
    const std::string_view v = Attr(e, s.attr);
    if (s.attrStar) {
      if (!s.attrVal.empty() && core::text::lower(v).find(core::text::lower(s.attrVal)) == std::string::npos) {
        return false;
      }
    } else if (!s.attrVal.empty()) {
      if (v != s.attrVal) return false;
    } else if (v.empty()) {
      return false;
    }
  }
  return true;
}

// Matches from right to left: the element must meet the last step, and its ancestors the earlier
// ones, with gaps allowed. Taking the nearest matching ancestor is enough, since it leaves the
// most ancestors for the steps still to come.
bool matchFind(const Node* e, const std::vector<findStep>& steps) {
  if (steps.empty() || !matchStep(e, steps.back())) return false;
  const Node* ref = e;
  // Starts at the last step but one and ends after index 0; with a single step the body does not
  // run.
  for (size_t i = steps.size() - 1; i-- > 0;) {
    const Node* up = ref->parent;
    while (up && up->type != NodeType::kDocument && !(up->isElement() && matchStep(up, steps[i]))) up = up->parent;
    if (!up || up->type == NodeType::kDocument) return false;
    ref = up;
  }
  return true;
}

bool rawTextTag(const Node* e) { return e->data == "style" || e->data == "script"; }

// Style and script are searched in their raw contents only. For other elements the visible text
// and the id are compared with case, the class words and attribute values without it.
bool matchText(const Node* e, std::string_view q) {
  if (rawTextTag(e)) return Text(e).find(q) != std::string::npos;
  if (internal::visibleText(e).find(q) != std::string::npos) return true;
  if (Attr(e, "id") == q) return true;
  const std::string lq = core::text::lower(q);
  if (hasWord(core::text::lower(Attr(e, "class")), lq)) return true;
  for (const Attribute& a : e->attrs) {
    if (core::text::lower(a.val).find(lq) != std::string::npos) return true;
  }
  return false;
}

// Keeps a match from being reported again for its parent: with "hi" in a p inside a section, the
// section is refused because its child matches, and the p is the hit.
bool deepestText(const Node* e, std::string_view q) {
  if (!matchText(e, q)) return false;
  for (const Node* c = e->firstChild; c; c = c->nextSibling) {
    if (c->isElement() && matchText(c, q)) return false;
  }
  return true;
}

Hit hitOf(const Document& doc, const Node* e) {
  Hit h;
  h.Tag = std::string(e->data);
  // Starts at the element itself, so its own number wins and Inner stays false. With no number up
  // to the root, ID and Owner stay empty.
  for (const Node* up = e; up; up = up->parent) {
    auto it = doc.nodeID().find(up);
    if (it == doc.nodeID().end()) continue;
    h.ID = h.Owner = it->second;
    h.Inner = up != e;
    break;
  }
  h.HTMLID = std::string(Attr(e, "id"));
  h.Class = internal::clipFind(Attr(e, "class"), 60);
  h.Text = internal::clipFind(internal::visibleText(e), 80);
  // Elements without text, such as img, are shown by their markup instead.
  if (h.Text.empty()) h.Text = internal::clipFind(OuterHTML(e), 80);
  return h;
}

}  // namespace

namespace internal {

namespace {

// The first bytes of every white-space character outside ASCII (U+0085,
// U+00A0, U+1680, U+2000 to U+3000): only there is a character decoded.
bool mayStartSpace(unsigned char c) { return c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3; }
// The range from tab to carriage return takes in line feed, vertical tab and form feed.
bool asciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white-space character at `i`, 0 for any other.
size_t spaceAt(std::string_view s, size_t i) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as less than 0x80.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return asciiSpace(c) ? 1 : 0;
  if (!mayStartSpace(c)) return 0;
  char32_t cp = 0;
  const size_t len = core::text::sequenceAt(s, i, cp);
  return len > 0 && core::text::isSpace(cp) ? len : 0;
}

}  // namespace

std::string foldSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingBlank = false;
  size_t i = 0;
  while (i < s.size()) {
    if (const size_t len = spaceAt(s, i)) {
      // A blank is only noted here and written before the next visible character. Leading space is
      // never noted and trailing space never written: "  a \n b " becomes "a b".
      pendingBlank = pendingBlank || !out.empty();
      i += len;
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    // Copies the run up to the next byte that may start white space.
    size_t j = i + 1;
    while (j < s.size()) {
      const auto d = static_cast<unsigned char>(s[j]);
      // Stopping at a possible start is harmless: the outer loop decodes it and, if it is no
      // space, copies it without a blank. UTF-8 continuation bytes lie below 0xC0, so no character
      // is split.
      if (d < 0x80 ? asciiSpace(d) : mayStartSpace(d)) break;
      ++j;
    }
    out.append(s, i, j - i);
    i = j;
  }
  return out;
}

std::string clipFind(std::string_view s, size_t limit) {
  std::string folded = foldSpace(s);
  // A limit of 0 means no cut. Characters are counted after folding, so runs of white space use up
  // only one.
  if (limit == 0 || core::text::count(folded) <= limit) return folded;
  return core::text::cut(folded, limit);
}

// Walks the subtree without recursion and passes over style and script inside it; called on such
// an element itself, it gives the raw contents unfolded.
std::string visibleText(const Node* e) {
  if (!e) return {};
  if (rawTextTag(e)) return Text(e);
  std::string raw;
  const Node* cur = e->firstChild;
  while (cur) {
    bool skip = false;
    // Pieces are joined with nothing between them, so "a" and "b" in neighbouring elements read
    // "ab" unless the page has white space there.
    if (cur->type == NodeType::kText) raw += cur->data;
    if (cur->isElement() && rawTextTag(cur)) skip = true;
    if (!skip && cur->firstChild) {
      cur = cur->firstChild;
      continue;
    }
    while (cur != e && !cur->nextSibling) cur = cur->parent;
    // The climb ends at the starting element, so its own siblings are not read.
    if (cur == e) break;
    cur = cur->nextSibling;
  }
  return foldSpace(raw);
}

}  // namespace internal

bool TagQuery(std::string_view query) {
  const findQuery q = parseFind(core::text::trim(query));
  return q.selector && q.steps.size() == 1 && !q.steps[0].tag.empty() && q.steps[0].id.empty() &&
         q.steps[0].klass.empty() && q.steps[0].attr.empty();
}

std::vector<Hit> Document::Query(std::string_view query) const {
  std::vector<Hit> hits;
  const std::string_view q = core::text::trim(query);
  // A document that was moved from has no tree left to search.
  if (!tree_ || q.empty()) return hits;
  const findQuery parsed = parseFind(q);
  const bool tagQuery = TagQuery(q);
  if (parsed.selector && parsed.steps.empty()) return hits;
  internal::walkUntil(root(), [&](Node* n) {
    if (!n->isElement()) return false;
    // The skeleton elements are hits only when asked for by tag name, as with "body"; otherwise a
    // text search could report them for words they merely contain.
    if (!tagQuery && (n->data == "html" || n->data == "head" || n->data == "body")) return false;
    if (parsed.selector) {
      if (matchFind(n, parsed.steps)) hits.push_back(hitOf(*this, n));
      return false;
    }
    if (deepestText(n, parsed.text)) hits.push_back(hitOf(*this, n));
    // Only a text search stops, at 20 hits; the selector branch returns false throughout and lists
    // every match.
    return hits.size() >= 20;
  });
  return hits;
}

}  // namespace tevako::htmldom
