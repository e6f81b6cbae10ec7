// Helpers the page model's files share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "htmldom/internal/ascii.h"
#include "htmldom/node.h"

namespace tevako::htmldom::internal {

// Visits the nodes under `node` in pre-order until `visit` returns true.
// Reads a node's links after visiting it, so a visitor may replace the
// visited node's children.
template <class Visit>
void walkUntil(const Node* node, Visit visit) {
  if (!node) return;
  Node* cur = node->firstChild;
  while (cur) {
    if (visit(cur)) return;
    if (cur->firstChild) {
      cur = cur->firstChild;
      continue;
    }
    while (cur != node && !cur->nextSibling) cur = cur->parent;
    if (cur == node) return;
    cur = cur->nextSibling;
  }
}

}  // namespace tevako::htmldom::internal

namespace tevako::htmldom::internal {

// Every run of Unicode white space folded to one blank, the ends trimmed.
std::string foldSpace(std::string_view s);
// foldSpace, then cut to `limit` characters with "…" when longer (no cut
// for limit 0).
std::string clipFind(std::string_view s, size_t limit);
// What a visitor sees of an element: the text under it without the
// contents of style and script, folded; a style or script element's own
// raw text unfolded.
std::string visibleText(const Node* e);

}  // namespace tevako::htmldom::internal

namespace tevako::htmldom::internal {

// A refusal in the advice wording of a problem and a fix.
core::Error refusal(std::string_view problem, std::string_view fix);
// The fragment as a replacement uses it: unchanged when it passes the
// sentinel-page check, else with a style or script it leaves open closed
// on a line of its own when that makes it pass; else the first refusal.
core::Result<std::string> prepareFragment(std::string_view fragment);

}  // namespace tevako::htmldom::internal

namespace tevako::htmldom::internal {

// The bytes of the text an element was parsed from that are its own
// (start tag through end tag); none for elements without such bytes.
std::optional<Span> sourceRange(const Node* element);
// `range` widened to the whole lines it stands on, final line break
// included, when nothing but white space shares those lines with it.
std::optional<Span> ownLines(std::string_view s, Span range);
// The text parsed and rendered, white-space runs folded to one blank; a
// NUL byte and the text when it cannot be parsed.
std::string canonical(std::string_view text);

}  // namespace tevako::htmldom::internal
