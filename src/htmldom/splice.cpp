#include "htmldom/splice.h"

#include <optional>

#include "core/text.h"
#include "htmldom/document.h"
#include "htmldom/html5.h"
#include "htmldom/internal/page.h"

namespace tevako::htmldom {

namespace internal {

// The element's own bytes in the text it was parsed from, as the parser
// saw them: its start tag through its own end tag. The parser knows where
// every tag came from, so no second reading of the text can disagree with
// it; elements that the parser supplied or closed on its own have none.
std::optional<Span> sourceRange(const Node* element) {
  if (!element || !element->isElement() || !element->hasSource) return std::nullopt;
  return element->source;
}

std::optional<Span> ownLines(std::string_view s, Span range) {
  const size_t nl = range.begin == 0 ? std::string_view::npos : s.rfind('\n', range.begin - 1);
  const size_t lineStart = nl == std::string_view::npos ? 0 : nl + 1;
  if (!core::text::trim(s.substr(lineStart, range.begin - lineStart)).empty()) return std::nullopt;
  const size_t br = s.find('\n', range.end);
  const size_t lineEnd = br == std::string_view::npos ? s.size() : br + 1;
  if (!core::text::trim(s.substr(range.end, lineEnd - range.end)).empty()) return std::nullopt;
  return Span{lineStart, lineEnd};
}

std::string canonical(std::string_view text) {
  auto tree = parseDocument(text);
  if (!tree.ok()) return std::string(1, '\0') + std::string(text);
  return foldSpace(render(*(*tree)->root()));
}

// Whether a splice parses to the same document as the changed tree, whose
// rendered text this holds: sameDOM of the two texts, with the forms of the
// rendered text made once. When the splice, parsed and rendered, already
// reads as the rendered text (white space folded), it parses to the changed
// tree itself, and the rendered text need not be parsed again to prove it;
// only otherwise is it parsed for the full comparison.
class SameDOM {
 public:
  explicit SameDOM(std::string_view rendered) : rendered_(rendered) {}

  bool operator()(std::string_view splice) {
    const std::string ofSplice = canonical(splice);
    if (!folded_) folded_ = foldSpace(rendered_);
    if (ofSplice == *folded_) return true;
    if (!canonical_) canonical_ = canonical(rendered_);
    return ofSplice == *canonical_;
  }

 private:
  std::string_view rendered_;
  std::optional<std::string> folded_;
  std::optional<std::string> canonical_;
};

}  // namespace internal

namespace {

std::string without(std::string_view s, Span cut) {
  std::string out;
  out.reserve(s.size() - cut.size());
  out.append(s.substr(0, cut.begin));
  out.append(s.substr(cut.end));
  return out;
}

}  // namespace

core::Result<SourceEdit> ReplaceInSource(std::string_view page, std::string_view number, std::string_view fragment) {
  TEVAKO_ASSIGN_OR_RETURN(Document doc, Parse(page));
  const Found f = doc.Find(number);
  const std::optional<Span> range = f.found ? internal::sourceRange(f.node) : std::nullopt;
  TEVAKO_RETURN_IF_ERROR(doc.Replace(number, fragment));
  TEVAKO_ASSIGN_OR_RETURN(const std::string prepared, internal::prepareFragment(fragment));
  std::string rendered = doc.HTML();
  if (range) {
    std::string splice;
    splice.reserve(page.size() - range->size() + prepared.size());
    splice.append(page.substr(0, range->begin));
    splice.append(prepared);
    splice.append(page.substr(range->end));
    if (internal::SameDOM(rendered)(splice)) {
      return SourceEdit{std::move(splice), true, range->begin, range->begin + prepared.size()};
    }
  }
  return SourceEdit{std::move(rendered), false, 0, 0};
}

core::Result<SourceEdit> DeleteInSource(std::string_view page, std::string_view number) {
  TEVAKO_ASSIGN_OR_RETURN(Document doc, Parse(page));
  const Found f = doc.Find(number);
  const std::optional<Span> range = f.found ? internal::sourceRange(f.node) : std::nullopt;
  TEVAKO_RETURN_IF_ERROR(doc.Delete(number));
  std::string rendered = doc.HTML();
  internal::SameDOM sameDOM(rendered);
  if (range) {
    if (const std::optional<Span> lines = internal::ownLines(page, *range)) {
      std::string cut = without(page, *lines);
      if (sameDOM(cut)) return SourceEdit{std::move(cut), true, lines->begin, lines->begin};
    }
    std::string cut = without(page, *range);
    if (sameDOM(cut)) return SourceEdit{std::move(cut), true, range->begin, range->begin};
  }
  return SourceEdit{std::move(rendered), false, 0, 0};
}

}  // namespace tevako::htmldom
