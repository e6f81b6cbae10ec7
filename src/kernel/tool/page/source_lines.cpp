#include "kernel/tool/page/source_lines.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "htmldom/tokenizer.h"

namespace tevako::kernel::tool::page {

namespace {

// Start tags that open no span: the void elements and param. This is wider
// than the page model's void set on purpose: a stray </param> must not
// close anything here either.
constexpr std::array<std::string_view, 14> kNeverOpen = {"br",   "hr",    "col",   "img",   "wbr",
                                                         "area", "link",  "base",  "meta",  "param",
                                                         "embed", "track", "input", "source"};

bool neverOpen(std::string_view tag) { return std::find(kNeverOpen.begin(), kNeverOpen.end(), tag) != kNeverOpen.end(); }

}  // namespace

std::vector<srcSpan> sourceSpans(std::string_view text) {
  std::vector<srcSpan> spans;
  std::vector<size_t> open;  // indexes into spans, innermost last
  htmldom::Tokenizer tz(text);
  int line = 1;
  size_t counted = 0;  // line breaks are counted up to here
  for (htmldom::Token t = tz.next(); t.kind != htmldom::TokenKind::kEnd; t = tz.next()) {
    line += static_cast<int>(std::count(text.begin() + counted, text.begin() + t.offset, '\n'));
    counted = t.offset;
    switch (t.kind) {
      case htmldom::TokenKind::kStartTag:
      case htmldom::TokenKind::kSelfClosingTag:
        spans.push_back({t.name, line, line});
        if (t.kind == htmldom::TokenKind::kStartTag && !neverOpen(t.name)) open.push_back(spans.size() - 1);
        break;
      case htmldom::TokenKind::kEndTag:
        for (size_t i = open.size(); i-- > 0;) {
          if (spans[open[i]].tag != t.name) continue;
          spans[open[i]].end = line;
          open.resize(i);
          break;
        }
        break;
      default:
        break;
    }
  }
  return spans;
}

std::vector<srcSpan> alignSpans(const std::vector<htmldom::Node*>& elements, const std::vector<srcSpan>& spans) {
  std::vector<srcSpan> out;
  out.reserve(elements.size());
  size_t cursor = 0;
  for (const htmldom::Node* e : elements) {
    // Foreign elements carry their adjusted name ("linearGradient") while
    // the spans are lower-cased; one such element must not stop the
    // alignment of everything after it.
    std::string tag = core::text::lowerAscii(e->data);
    if (cursor < spans.size() && spans[cursor].tag == tag) {
      out.push_back(spans[cursor++]);
    } else {
      out.push_back({std::move(tag), 0, 0});
    }
  }
  return out;
}

std::unordered_map<const htmldom::Node*, srcSpan> sourceLineIndex(const htmldom::Document& doc,
                                                                   std::string_view text) {
  const std::vector<htmldom::Node*> elements = doc.Elements();
  std::vector<srcSpan> aligned = alignSpans(elements, sourceSpans(text));
  std::unordered_map<const htmldom::Node*, srcSpan> index;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (aligned[i].start > 0) index.emplace(elements[i], std::move(aligned[i]));
  }
  return index;
}

}  // namespace tevako::kernel::tool::page
