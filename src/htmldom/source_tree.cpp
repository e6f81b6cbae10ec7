#include "htmldom/source_tree.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/unescape.h"
#include "htmldom/internal/gumbo.h"

namespace tevako::htmldom {

namespace {

using internal::equalAsciiFold;
using internal::lowerAscii;

// Turns the parser's tree into ours. Pointers into the parser's input are
// turned into offsets of the document's own copy of the source.
class Converter {
 public:
  Converter(std::string_view source, std::vector<SourceNode>& nodes, std::vector<SourceAttribute>& attributes,
            std::vector<std::unique_ptr<char[]>>& storage)
      : source_(source), nodes_(nodes), attributes_(attributes), arena_(storage, source.size() + 1024) {
    // Rough counts of a typical page, so that the arrays rarely grow.
    nodes_.reserve(source.size() / 24 + 16);
    attributes_.reserve(source.size() / 64 + 8);
  }

  void run(const GumboNode* document) {
    // An explicit stack: a page may nest deeper than the thread's stack.
    struct Pending {
      const GumboNode* node;
      SourceId parent;
    };
    std::vector<Pending> stack{{document, kNoSource}};
    while (!stack.empty()) {
      Pending p = stack.back();
      stack.pop_back();
      const SourceId id = add(*p.node, p.parent);
      const GumboVector* kids = internal::childrenOf(*p.node);
      if (!kids) continue;
      // Pushed last to first, so the first child comes off the stack next and
      // ids follow document order.
      for (unsigned i = kids->length; i-- > 0;) {
        stack.push_back({static_cast<const GumboNode*>(kids->data[i]), id});
      }
    }
    spanElements();
  }

 private:

  // The offset of `p` in the source, when it points into it.
  std::optional<size_t> offsetOf(const char* p) const {
    if (!p || p < source_.data() || p > source_.data() + source_.size()) return std::nullopt;
    return static_cast<size_t>(p - source_.data());
  }
  Span spanOf(const GumboStringPiece& piece) const {
    if (piece.length == 0) return {};
    auto at = offsetOf(piece.data);
    if (!at || piece.length > source_.size() - *at) return {};
    return {*at, *at + piece.length};
  }
  size_t clampOffset(unsigned offset) const { return std::min<size_t>(offset, source_.size()); }

  SourceId add(const GumboNode& g, SourceId parent) {
    const SourceId id = static_cast<SourceId>(nodes_.size());
    nodes_.emplace_back();
    SourceNode& n = nodes_.back();
    n.parent = parent;
    switch (g.type) {
      case GUMBO_NODE_DOCUMENT:
        n.kind = SourceKind::kDocument;
        n.span = {0, source_.size()};
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        fillElement(g, n);
        break;
      default:
        fillText(g, n);
        break;
    }
    if (parent != kNoSource) {
      SourceNode& up = nodes_[parent];
      n.prevSibling = up.lastChild;
      if (up.lastChild != kNoSource) {
        nodes_[up.lastChild].nextSibling = id;
      } else {
        up.firstChild = id;
      }
      up.lastChild = id;
    }
    return id;
  }

  void fillText(const GumboNode& g, SourceNode& n) {
    switch (g.type) {
      case GUMBO_NODE_CDATA:
        n.kind = SourceKind::kCData;
        break;
      case GUMBO_NODE_COMMENT:
        n.kind = SourceKind::kComment;
        break;
      case GUMBO_NODE_WHITESPACE:
        n.kind = SourceKind::kWhitespace;
        break;
      default:
        n.kind = SourceKind::kText;
        break;
    }
    const GumboText& t = g.v.text;
    n.text = arena_.copy(t.text);
    n.span = spanOf(t.original_text);
    if (n.span.empty()) n.span.begin = n.span.end = clampOffset(t.start_pos.offset);
  }

  void fillElement(const GumboNode& g, SourceNode& n) {
    const GumboElement& e = g.v.element;
    n.kind = SourceKind::kElement;
    n.ns = e.tag_namespace == GUMBO_NAMESPACE_SVG      ? Namespace::kSVG
           : e.tag_namespace == GUMBO_NAMESPACE_MATHML ? Namespace::kMathML
                                                      : Namespace::kHTML;
    // A clone made by the parser points at the start tag of the element it
    // copies; that tag is not its own.
    const Span tag = spanOf(e.original_tag);
    n.implied = tag.empty() || (g.parse_flags & internal::kNotFromSource) != 0;
    if (!n.implied) n.startTag = tag;
    {
      std::string scratch;
      const std::string_view name = internal::elementName(e, scratch);
      n.name = name.data() == scratch.data() ? arena_.copy(name) : name;
    }
    // The parser records the token that closed an element as its end tag
    // even when that was another element's end tag ("</div>" closing a <p>).
    const Span end = spanOf(e.original_end_tag);
    if (!end.empty() && internal::endTagNames(source_.substr(end.begin, end.size()), n.name)) n.endTag = end;
    n.span.begin = n.span.end = n.implied ? clampOffset(e.start_pos.offset) : n.startTag.begin;
    n.firstAttribute = static_cast<uint32_t>(attributes_.size());
    n.attributeCount = e.attributes.length;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      SourceAttribute& out = attributes_.emplace_back();
      out.name = arena_.copy(a->name);
      out.value = arena_.copy(a->value);
      const Span name = spanOf(a->original_name);
      if (!name.empty()) {
        out.valueSpan = valueAfter(name.end);
        out.span = {name.begin, out.valueSpan.empty() ? name.end : out.valueSpan.end};
      }
    }
  }

  // The value written after an attribute name that ends at `at`, quotes
  // included, as the tokenizer reads it; empty when there is no "=". Read
  // from the source because the parser's own value position is off for an
  // unquoted value that begins with a character reference.
  Span valueAfter(size_t at) const {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    const std::string_view s = source_;
    size_t i = at;
    while (i < s.size() && space(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') return {};
    ++i;
    while (i < s.size() && space(s[i])) ++i;
    if (i >= s.size() || s[i] == '>') return {};
    const size_t begin = i;
    if (s[i] == '"' || s[i] == '\'') {
      size_t close = s.find(s[i], i + 1);
      return {begin, close == std::string_view::npos ? s.size() : close + 1};
    }
    while (i < s.size() && !space(s[i]) && s[i] != '>') ++i;
    return {begin, i};
  }

  // An element spans its own tags and everything inside it. Children have
  // larger ids than their parents, so a pass from the last id to the first
  // sees every child before its parent.
  void spanElements() {
    for (size_t i = nodes_.size(); i-- > 0;) {
      SourceNode& n = nodes_[i];
      if (n.kind != SourceKind::kElement) continue;
      bool any = !n.implied;
      Span s = n.startTag;
      auto widen = [&](Span part) {
        if (part.empty()) return;
        if (!any) {
          s = part;
          any = true;
          return;
        }
        s.begin = std::min(s.begin, part.begin);
        s.end = std::max(s.end, part.end);
      };
      for (SourceId c = n.firstChild; c != kNoSource; c = nodes_[c].nextSibling) widen(nodes_[c].span);
      widen(n.endTag);
      if (any) n.span = s;
    }
  }

  std::string_view source_;
  std::vector<SourceNode>& nodes_;
  std::vector<SourceAttribute>& attributes_;
  internal::Arena arena_;
};

}  // namespace

bool SourceNode::is(std::string_view tag) const {
  return kind == SourceKind::kElement && ns == Namespace::kHTML && equalAsciiFold(name, tag);
}

core::Result<SourceTree> SourceTree::parse(std::string_view source) {
  // The parser counts offsets in unsigned int.
  if (source.size() >= std::numeric_limits<unsigned int>::max()) {
    return core::Error("HTML source too large to parse (4 GiB or more)");
  }
  SourceTree doc;
  doc.source_.assign(source);
  // The parser's tree lives in the pool and goes with it, without a walk to
  // free it: everything the document keeps is copied out first.
  internal::ParserPool pool;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &internal::ParserPool::allocate;
  options.deallocator = &internal::ParserPool::deallocate;
  options.userdata = &pool;
  // The parse errors are never read; recording them costs time and memory.
  options.max_errors = 0;
  const GumboOutput* out = gumbo_parse_with_options(&options, doc.source_.data(), doc.source_.size());
  if (!out || !out->document) return core::Error("HTML parser failed");
  const GumboDocument& d = out->document->v.document;
  if (d.has_doctype) {
    doc.doctype_ = Doctype{d.name ? d.name : "", d.public_identifier ? d.public_identifier : "",
                           d.system_identifier ? d.system_identifier : ""};
  }
  Converter(doc.source_, doc.nodes_, doc.attributes_, doc.storage_).run(out->document);
  return doc;
}

SourceTree::~SourceTree() = default;

const SourceAttribute* SourceTree::attribute(SourceId id, std::string_view name) const {
  const auto attrs = attributes(id);
  for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
    if (equalAsciiFold(it->name, name)) return &*it;
  }
  return nullptr;
}

std::string_view SourceTree::attributeValue(SourceId id, std::string_view name) const {
  const SourceAttribute* a = attribute(id, name);
  return a ? a->value : std::string_view();
}

namespace {

bool tagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Occurrences of `word` in `text`, ASCII case-insensitively (overlaps
// counted), stopping at `enough`.
size_t countFolded(std::string_view text, std::string_view word, size_t enough) {
  size_t n = 0;
  for (size_t i = 0; n < enough && i + word.size() <= text.size(); ++i) {
    if (equalAsciiFold(text.substr(i, word.size()), word)) ++n;
  }
  return n;
}

// Calls `visit(name, value)` for each attribute a start tag writes, in order,
// as the HTML tokenizer splits it: `value` is what follows "=", quotes
// included, empty for a bare attribute.
template <class Visit>
void eachWrittenAttribute(std::string_view tag, Visit visit) {
  size_t i = 1;  // past "<"
  while (i < tag.size() && !tagSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
  for (;;) {
    while (i < tag.size() && (tagSpace(tag[i]) || tag[i] == '/')) ++i;
    if (i >= tag.size() || tag[i] == '>') return;
    const size_t nameBegin = i++;  // a first "=" belongs to the name
    while (i < tag.size() && !tagSpace(tag[i]) && tag[i] != '/' && tag[i] != '>' && tag[i] != '=') ++i;
    const std::string_view name = tag.substr(nameBegin, i - nameBegin);
    size_t after = i;
    while (after < tag.size() && tagSpace(tag[after])) ++after;
    std::string_view value;
    if (after < tag.size() && tag[after] == '=') {
      i = after + 1;
      while (i < tag.size() && tagSpace(tag[i])) ++i;
      const size_t begin = i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const size_t close = tag.find(tag[i], i + 1);
        i = close == std::string_view::npos ? tag.size() : close + 1;
      } else {
        while (i < tag.size() && !tagSpace(tag[i]) && tag[i] != '>') ++i;
      }
      value = tag.substr(begin, i - begin);
    }
    visit(name, value);
  }
}

}  // namespace

std::string_view SourceTree::lastWrittenValue(SourceId id, std::string_view name, std::string& scratch) const {
  const SourceNode& n = nodes_[id];
  const std::string_view tag = raw(n.startTag);
  // Only a tag that names the attribute twice can repeat it; for the others
  // the tree's value is the written one.
  if (name.empty() || countFolded(tag, name, 2) < 2) return attributeValue(id, name);
  size_t seen = 0;
  std::string_view last;
  eachWrittenAttribute(tag, [&](std::string_view attr, std::string_view value) {
    if (!equalAsciiFold(attr, name)) return;
    ++seen;
    last = value;
  });
  if (seen < 2) return attributeValue(id, name);
  if (last.size() >= 2 && (last.front() == '"' || last.front() == '\'') && last.back() == last.front()) {
    last = last.substr(1, last.size() - 2);
  } else if (!last.empty() && (last.front() == '"' || last.front() == '\'')) {
    last.remove_prefix(1);  // a quote the tag never closed
  }
  scratch = core::text::htmlUnescape(last);
  return scratch;
}

SourceId SourceTree::next(SourceId id, bool skipChildren) const {
  const SourceNode& n = nodes_[id];
  if (!skipChildren && n.firstChild != kNoSource) return n.firstChild;
  for (SourceId cur = id; cur != kNoSource; cur = nodes_[cur].parent) {
    if (nodes_[cur].nextSibling != kNoSource) return nodes_[cur].nextSibling;
  }
  return kNoSource;
}

}  // namespace tevako::htmldom
