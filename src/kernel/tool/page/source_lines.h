// The source lines of a page's elements: where each start tag and its end
// tag stand in the file, so that the outlines can send the model to the
// line tools. The parser's tree knows no lines, so the start tags of the
// source are matched to the tree's elements in order.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "htmldom/document.h"

namespace tevako::kernel::tool::page {

// The lines of one start tag of the source.
struct srcSpan {
  std::string tag;  // lower-cased tag name
  int start = 0;    // 1-based line of the start tag
  int end = 0;      // 1-based line of the matching end tag; start when none
};

// One span per start tag (and self-closing tag) of `text`, in source order.
// An end tag closes the nearest open span of its name (and every span
// opened after it); tags that never hold content are never open.
std::vector<srcSpan> sourceSpans(std::string_view text);

// The spans of `elements` (in document order): an element takes the next
// unused span when that span has its tag name (ASCII lower-cased), and
// otherwise gets a span with start and end 0 and leaves the span for the
// elements after it. Elements the parser supplied (a missing head, body or
// tbody) thus stay without lines. The result has one entry per element.
std::vector<srcSpan> alignSpans(const std::vector<htmldom::Node*>& elements, const std::vector<srcSpan>& spans);

// The span of every element of `doc` that alignSpans gives lines to.
std::unordered_map<const htmldom::Node*, srcSpan> sourceLineIndex(const htmldom::Document& doc, std::string_view text);

}  // namespace tevako::kernel::tool::page
