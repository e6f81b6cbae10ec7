// Any bytes give a page summary within its limits, the same summary twice,
// and a document tree whose source ranges lie inside the source:
// - every list text keeps its byte limit, and cuts never split a character
//   of valid text;
// - colours are at most five "#rrggbb" in lower case, never white or black;
// - every node's span, start tag, end tag and attribute span lies inside the
//   source, an element's tags inside its span, parents before children.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "htmldom/source_tree.h"
#include "localfs/page_extract.h"

namespace htmldom = tevako::htmldom;
namespace localfs = tevako::localfs;
namespace text = tevako::core::text;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool within(htmldom::Span inner, htmldom::Span outer) {
  return inner.begin <= inner.end && outer.begin <= inner.begin && inner.end <= outer.end;
}

void checkColors(std::string_view colors) {
  int n = 0;
  while (!colors.empty()) {
    std::string_view c = colors.substr(0, 7);
    check(c.size() == 7 && c[0] == '#' && c != "#ffffff" && c != "#000000");
    for (char d : c.substr(1)) check((d >= '0' && d <= '9') || (d >= 'a' && d <= 'f'));
    ++n;
    colors.remove_prefix(7);
    if (!colors.empty()) {
      check(colors.starts_with(", "));
      colors.remove_prefix(2);
    }
  }
  check(n <= 5);
}

void checkTree(std::string_view src) {
  auto parsed = htmldom::SourceTree::parse(src);
  if (!parsed.ok()) return;
  const htmldom::SourceTree& doc = *parsed;
  const htmldom::Span all{0, src.size()};
  check(doc.source() == src);
  for (htmldom::SourceId id = 0; id < doc.size(); ++id) {
    const htmldom::SourceNode& n = doc[id];
    check(within(n.span, all));
    check(id == 0 ? n.parent == htmldom::kNoSource : n.parent < id);
    if (!n.isElement()) continue;
    if (!n.implied) check(within(n.startTag, n.span));
    if (!n.endTag.empty()) check(within(n.endTag, n.span));
    for (const htmldom::SourceAttribute& a : doc.attributes(id)) {
      check(within(a.span, all));
      check(within(a.valueSpan, all));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  const localfs::PageExtract e = localfs::ExtractPageMeta(src);
  check(e.Skeleton.size() <= 120 && e.QuotationUUIDs.size() <= 200 && e.Fonts.size() <= 120 &&
        e.CSSVars.size() <= 180 && e.Links.size() <= 240 && e.Images.size() <= 240);
  checkColors(e.Colors);
  if (text::validUtf8(src)) {
    for (const std::string* t : {&e.Title, &e.Skeleton, &e.QuotationUUIDs, &e.Fonts, &e.CSSVars, &e.Links, &e.Images}) {
      check(text::validUtf8(*t));
    }
  }
  const localfs::PageExtract again = localfs::ExtractPageMeta(src);
  check(again.Title == e.Title && again.Skeleton == e.Skeleton && again.Colors == e.Colors &&
        again.Fonts == e.Fonts && again.Links == e.Links && again.Images == e.Images);
  checkTree(src);
  return 0;
}
